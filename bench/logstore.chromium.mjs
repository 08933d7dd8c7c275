/* global __bench -- set up in the page by the benchmark itself */
// The log's store with a contest-size log, in headless Chromium (Debian's)
// against the real service (build/qx-testserver on a free port of 127.0.0.1):
//   - the first start after the update (the log moved from local storage),
//     and a start to a usable entry line;
//   - Enter to "Gemt …": the QSO committed in the browser's database and
//     synced in the journal on disk;
//   - another window's QSO taken in: main-thread time of the handler.
// Prints medians and the load average; never fails on a number.
//   node bench/logstore.chromium.mjs [qsos] [samples]
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const N = Number(process.argv[2]) || 20000;
const SAMPLES = Number(process.argv[3]) || 30;
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const fmt = (v) => v.toFixed(1) + ' ms';

function makeLog(n) {
  const modes = ['CW', 'Q65A', 'Q65B', 'JT65B'];
  const t0 = Date.UTC(2024, 10, 1);
  const out = [];
  for (let i = 0; i < n; i++) {
    const st = (i * 7919) % 1500;
    const d = new Date(t0 + (n - i) * 37000).toISOString();
    out.push({
      id: 'b' + i.toString(36), call: 'K' + st + 'X', date: d.slice(0, 10).replace(/-/g, ''), time: d.slice(11, 19).replace(/:/g, ''),
      freq: '144.120', band: '2m', mode: modes[i % 4], rsts: 'O', rstr: 'RO', loc: 'JO' + (st % 90 + 10) + 'AA',
      name: 'Op' + st, qth: '', comment: '', qst: 'Y', az: 123.4, el: 21.5, dxaz: 80.2, dxel: 12.1, dop: -321,
    });
  }
  return out;
}

const dir = mkdtempSync(join(tmpdir(), 'qx-bench-'));
const server = spawn(process.env.QX_TESTSERVER || resolve(root, 'build/qx-testserver'), ['--port', '0', '--dir', dir],
  { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, LUNABOOK_NOBROWSER: '1', XDG_DATA_HOME: dir } });
const url = await new Promise((res, rej) => {
  let out = '';
  server.stdout.on('data', (d) => {
    out += d;
    const m = /listening 127\.0\.0\.1:(\d+)/.exec(out);
    if (m) res('http://127.0.0.1:' + m[1]);
  });
  server.on('exit', () => rej(new Error('server ended')));
});

// In every page: when the log is ready (performance.now()), and the
// main-thread time of each handler of another window's message.
const probe = () => {
  globalThis.__bench = { ready: 0, bc: [] };
  new MutationObserver(() => {
    if (!__bench.ready && document.documentElement.dataset.log === 'ready') __bench.ready = performance.now();
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-log'] });
  const desc = Object.getOwnPropertyDescriptor(BroadcastChannel.prototype, 'onmessage');
  Object.defineProperty(BroadcastChannel.prototype, 'onmessage', {
    configurable: true,
    set(fn) {
      desc.set.call(this, (e) => { const t = performance.now(); fn.call(this, e); __bench.bc.push(performance.now() - t); });
    },
    get() { return desc.get.call(this); },
  });
};

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const ctx = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await ctx.addInitScript(probe);
  const a = await ctx.newPage();
  await a.goto(url + '/api/ping');
  await a.evaluate((doc) => localStorage.setItem('varovo-eme-v1', doc),
    JSON.stringify({ qsos: makeLog(N), my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '2m', mode: 'CW', layoutSet: true, layout: 'win' }));
  await a.goto(url + '/');
  await a.waitForFunction(() => __bench.ready > 0, null, { timeout: 120_000 });
  const moved = await a.evaluate(() => __bench.ready);
  const starts = [];
  for (let i = 0; i < 5; i++) {
    await a.reload();
    await a.waitForFunction(() => __bench.ready > 0, null, { timeout: 60_000 });
    starts.push(await a.evaluate(() => __bench.ready));
  }

  const b = await ctx.newPage();
  await b.goto(url + '/');
  await b.waitForFunction(() => __bench.ready > 0, null, { timeout: 60_000 });

  // Enter to the message that says the QSO is kept.
  const enter = [];
  for (let i = 0; i < SAMPLES; i++) {
    const call = 'DL' + i + 'ZZ';
    await a.locator('#call').fill(call);
    const ms = await a.evaluate((c) => new Promise((done) => {
      const box = document.getElementById('msgs');
      let t0 = 0;
      const mo = new MutationObserver(() => {
        if (box.lastElementChild?.textContent.includes('Gemt ' + c + ' ')) { mo.disconnect(); done(performance.now() - t0); }
      });
      mo.observe(box, { childList: true });
      t0 = performance.now();
      document.getElementById('entry').requestSubmit();
    }), call);
    enter.push(ms);
    await new Promise((r) => setTimeout(r, 50));
  }
  await b.waitForFunction((n) => __bench.bc.length >= n, SAMPLES, { timeout: 30_000 });
  const other = await b.evaluate(() => __bench.bc);

  const load = readFileSync('/proc/loadavg', 'utf8').trim();
  console.log(`log store, ${N} QSOs, load average ${load}`);
  console.log(`  first start (move from local storage) to a usable entry line: ${fmt(moved)}`);
  console.log(`  start to a usable entry line: median ${fmt(median(starts))} of ${starts.length}`);
  console.log(`  Enter to "Gemt" (database committed, journal synced): median ${fmt(median(enter))}, max ${fmt(Math.max(...enter))} of ${enter.length}`);
  console.log(`  another window's QSO taken in (handler's main-thread time): median ${fmt(median(other))}, max ${fmt(Math.max(...other))} of ${other.length}`);
} finally {
  await browser.close();
  server.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
