// An ADIF import of 10,000 records into a log of 20,000 QSOs, in headless
// Chromium (Debian's) against the real service (build/qx-testserver on a
// free port of 127.0.0.1), the log in the browser's real database on disk
// and the journal on disk: from the file chosen to the import's message
// shown, and to every operation done (the store's commit and the journal's
// synced append). Each run is a fresh profile and service. Prints the
// medians and the load average; never fails on a number.
//   node bench/import.chromium.mjs [runs] [log] [records]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchProfile, median } from './chromium.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.argv[2]) || 3;
const N = Number(process.argv[3]) || 20000;
const M = Number(process.argv[4]) || 10000;
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const ms = (v) => v.toFixed(0) + ' ms';

// The log the page holds: n QSOs 37 s apart from t0, newest first.
function makeQsos(n, t0) {
  const modes = ['CW', 'Q65A', 'Q65B', 'JT65B'];
  const out = [];
  for (let i = 0; i < n; i++) {
    const st = (i * 7919) % 1500;
    const d = new Date(t0 + (n - i) * 37000).toISOString();
    out.push({
      id: 'b' + i.toString(36), call: 'K' + st + 'X', date: d.slice(0, 10).replace(/-/g, ''), time: d.slice(11, 19).replace(/:/g, ''),
      freq: '144.120', band: i % 10 ? '2m' : '70cm', mode: modes[i % 4], rsts: 'O', rstr: 'RO', loc: 'JO' + (st % 90 + 10) + 'AA',
      name: 'Op' + st, qth: '', comment: '', qst: 'Y', az: 123.4, el: 21.5, dxaz: 80.2, dxel: 12.1, dop: -321,
    });
  }
  return out;
}

// The file: m records of other stations, a minute apart, a few of them
// repeating a QSO of the log (left out as already there).
function makeAdif(m, log) {
  const f = (tag, v) => `<${tag}:${Buffer.byteLength(v)}>${v} `;
  let text = 'bench\n<ADIF_VER:5>3.1.4 <EOH>\n';
  const t0 = Date.UTC(2025, 0, 1);
  for (let i = 0; i < m; i++) {
    const q = i % 1000 === 0 ? log[i % log.length] : null;
    const d = new Date(t0 + i * 60000).toISOString();
    text += f('CALL', q ? q.call : 'DL' + (i % 900) + 'ZZ') + f('QSO_DATE', q ? q.date : d.slice(0, 10).replace(/-/g, ''))
      + f('TIME_ON', q ? q.time : d.slice(11, 19).replace(/:/g, '')) + f('BAND', q ? q.band : '2m')
      + f('FREQ', q ? q.freq : '144.120') + f('MODE', q ? q.mode : 'CW') + f('RST_SENT', 'O') + f('RST_RCVD', 'O')
      + f('GRIDSQUARE', 'JO' + (i % 90 + 10) + 'AA') + f('QSO_COMPLETE', 'Y') + '<EOR>\n';
  }
  return Buffer.from(text, 'utf8');
}

// In the page: when the entry line is usable, and the moment the file
// chooser's change event comes.
const probe = () => {
  globalThis.__import = { ready: 0, chosen: 0 };
  new MutationObserver(() => {
    if (!globalThis.__import.ready && document.documentElement.dataset.log === 'ready') globalThis.__import.ready = performance.now();
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-log'] });
  addEventListener('change', (e) => { if (e.target.id === 'imFile') globalThis.__import.chosen = performance.now(); }, true);
};

async function oneRun(log, file) {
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
  const ctx = await launchProfile(join(dir, 'profile'), { viewport: { width: 1400, height: 900 } });
  try {
    await ctx.addInitScript(probe);
    const p = await ctx.newPage();
    await p.goto(url + '/api/ping');
    await p.evaluate((doc) => localStorage.setItem('varovo-eme-v1', doc),
      JSON.stringify({ qsos: log, my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '2m', mode: 'CW', layoutSet: true, layout: 'win' }));
    await p.goto(url + '/');
    await p.waitForFunction(() => globalThis.__import.ready > 0, null, { timeout: 120_000 });
    await p.waitForFunction(() => document.documentElement.dataset.ops === '0' || !document.documentElement.dataset.ops);
    await p.waitForTimeout(3000); // the journal written whole from the moved log
    await p.locator('#tb4').click();
    const told = p.evaluate(() => new Promise((done) => {
      const box = document.getElementById('msgs');
      const mo = new MutationObserver(() => {
        const t = box.lastElementChild?.textContent || '';
        if (t.includes('Importerede')) { mo.disconnect(); done([performance.now(), t]); }
      });
      mo.observe(box, { childList: true, subtree: true });
    }));
    const [chooser] = await Promise.all([p.waitForEvent('filechooser'), p.locator('#imAdif').click()]);
    await chooser.setFiles({ name: 'import.adi', mimeType: 'text/plain', buffer: file });
    const [shown, text] = await told;
    await p.waitForFunction(() => document.documentElement.dataset.ops === '0', null, { timeout: 120_000, polling: 5 });
    const done = await p.evaluate(() => performance.now());
    const chosen = await p.evaluate(() => globalThis.__import.chosen);
    return { shown: shown - chosen, done: done - chosen, text };
  } finally {
    await ctx.close();
    server.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
}

const log = makeQsos(N, Date.UTC(2024, 10, 1));
const file = makeAdif(M, log);
const shown = [],
  done = [];
let text = '';
const before = load();
for (let i = 0; i < RUNS; i++) {
  const r = await oneRun(log, file);
  shown.push(r.shown);
  done.push(r.done);
  text = r.text;
}
console.log(`ADIF import of ${M} records into a log of ${N} QSOs, median of ${RUNS} runs (load average ${before} before, ${load()} after):`);
console.log(`  file chosen to the message shown: ${ms(median(shown))} (max ${ms(Math.max(...shown))}); goal 1,000 ms`);
console.log(`  file chosen to the store and the journal done: ${ms(median(done))} (max ${ms(Math.max(...done))})`);
console.log(`  the message: ${text.replace(/^\d\d:\d\d(:\d\d)? /, '')}`);
