// Speed of the judging rules and of the entry line in headless Chromium
// (Debian's). Prints medians, never fails on a number.
//   node bench/entry.chromium.mjs [runs]
// 1. qsoCalc over a log of 20,000 QSOs: judge.js bundled alone, as the page
//    bundles it; the first call (cold caches) and the median of later calls.
// 2. One keystroke in the call field of the real page (built from page/src)
//    with 5,000 QSOs in the log: the time of the input event's handlers,
//    which redraw the duplicate line and the preview.
// The page is served to the browser by request interception (no socket is
// opened); /api/ping answers 404, so the page runs in browser-only mode.
import { build } from 'esbuild';
import { chromium } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const runs = Number(process.argv[2]) || 15;

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const ms = (v) => v.toFixed(3) + ' ms';

// A contest-like log, newest first: a few thousand stations, most of them
// worked once or twice, on 2m and 70cm, mixed modes, a few incomplete QSOs
// and QSOs without a locator. Deterministic.
function makeLog(n) {
  let seed = 12345;
  const rnd = (k) => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed >>> 8) % k; };
  const L = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
  const pre = ['K', 'W', 'N', 'DL', 'OZ', 'G', 'PA', 'SM', 'OH', 'JA', 'VK', 'ZS', 'I', 'F', 'EA', 'OK', 'SP', 'UA'];
  const calls = Array.from({ length: Math.max(50, Math.floor(n * 0.6)) }, () => {
    let c = pre[rnd(pre.length)] + rnd(10) + L[rnd(26)] + L[rnd(26)] + (rnd(2) ? L[rnd(26)] : '');
    if (rnd(20) === 0) c += '/P';
    if (rnd(30) === 0) c = 'OH0/' + c;
    return c;
  });
  const locOf = new Map();
  const modes = ['CW', 'Q65A', 'Q65B', 'JT65B', 'SSB'];
  const out = [];
  const t0 = Date.UTC(2026, 10, 28, 0, 0, 0);
  for (let i = 0; i < n; i++) {
    const call = calls[rnd(calls.length)];
    if (!locOf.has(call)) {
      locOf.set(call, rnd(15) === 0 ? '' : L[rnd(18)] + L[rnd(18)] + rnd(10) + rnd(10) + L[rnd(24)] + L[rnd(24)]);
    }
    const d = new Date(t0 + i * 9000);
    const p = (v) => String(v).padStart(2, '0');
    out.push({
      id: 'b' + i.toString(36),
      call,
      date: d.getUTCFullYear() + p(d.getUTCMonth() + 1) + p(d.getUTCDate()),
      time: p(d.getUTCHours()) + p(d.getUTCMinutes()) + p(d.getUTCSeconds()),
      freq: '144.120', band: rnd(4) ? '2m' : '70cm', mode: modes[rnd(modes.length)],
      rsts: 'O', rstr: 'RO', loc: locOf.get(call), name: rnd(3) ? '' : 'Op' + rnd(100), qth: '', comment: '',
      qst: rnd(12) === 0 ? 'N' : 'Y', az: 120.5, el: 22.1, dxaz: 80.2, dxel: 14.3, dop: -210,
    });
  }
  return out.reverse();
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const tmp = mkdtempSync(join(tmpdir(), 'qx-entry-bench-'));
try {
  const where = `chromium ${browser.version()}`;

  // ---- 1. qsoCalc over 20,000 QSOs ----------------------------------------
  const bundle = await build({
    stdin: {
      contents: `import * as judge from './page/src/log/judge.js'; globalThis.judge = judge;`,
      resolveDir: root, loader: 'js',
    },
    bundle: true, format: 'iife', target: 'es2022', minify: true, write: false,
  });
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>judge bench</title>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const calc = await page.evaluate(([log, runs]) => {
    const { qsoCalc } = globalThis.judge;
    let t = performance.now();
    let r = qsoCalc(log, {}, 'JO65HP');
    const cold = performance.now() - t;
    const warm = [];
    // The page clock is coarse (0.1 ms): each sample is the mean of 10 calls.
    for (let k = 0; k < runs; k++) {
      t = performance.now();
      for (let i = 0; i < 10; i++) r = qsoCalc(log, {}, 'JO65HP');
      warm.push((performance.now() - t) / 10);
    }
    const flags = {};
    for (const v of r.values()) flags[v.flg || '-'] = (flags[v.flg || '-'] || 0) + 1;
    return { cold, warm, flags };
  }, [makeLog(20000), runs]);
  // CPU time of the renderer's main thread (DevTools metric ThreadTime),
  // which a loaded machine disturbs less than the wall clock.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadMs = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = metrics.find((x) => x.name === 'ThreadTime');
    return m ? m.value * 1000 : NaN;
  };
  await page.evaluate((log) => { globalThis.benchLog = log; }, makeLog(20000));
  const cpu = [];
  for (let k = 0; k < runs; k++) {
    const t0 = await threadMs();
    await page.evaluate(() => { for (let i = 0; i < 10; i++) globalThis.judge.qsoCalc(globalThis.benchLog, {}, 'JO65HP'); });
    cpu.push(((await threadMs()) - t0) / 10);
  }
  await page.close();
  console.log(`${where}: qsoCalc, 20,000 QSOs: first call ${ms(calc.cold)}, median ${ms(median(calc.warm))} wall,`
    + ` ${ms(median(cpu))} cpu (goal < 5 ms; ${runs} samples of 10 calls; flags ${JSON.stringify(calc.flags)})`);

  // ---- 2. one keystroke in the call field, 5,000 QSOs ------------------------
  const html = join(tmp, 'index.html');
  execFileSync(process.execPath, [resolve(root, 'page/build.mjs'), html], { stdio: 'ignore' });
  const body = readFileSync(html);
  const ctx = await browser.newContext();
  const origin = 'http://qx-bench.invalid';
  await ctx.route('**/*', (r) => {
    const u = new URL(r.request().url());
    if (u.origin !== origin) return r.abort();
    if (u.pathname === '/') return r.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body });
    return r.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
  });
  const p2 = await ctx.newPage();
  await p2.goto(origin + '/api/none');
  await p2.evaluate((doc) => localStorage.setItem('varovo-eme-v1', JSON.stringify(doc)),
    { qsos: makeLog(5000), my: { call: 'OZ1ABC', loc: 'JO65HP' }, opt: { minEl: 0 } });
  await p2.goto(origin + '/');
  await p2.locator('#call').waitFor();
  const key = await p2.evaluate((runs) => {
    const call = document.getElementById('call');
    call.focus();
    // Typing K1JT/P character by character and deleting it again: every
    // step is one input event on the field, as a keystroke gives.
    const steps = [];
    const word = 'K1JT/P';
    for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
    for (let i = word.length - 1; i >= 0; i--) steps.push(word.slice(0, i));
    const per = [];
    for (let k = 0; k < runs; k++) {
      const t = performance.now();
      for (const s of steps) {
        call.value = s;
        call.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
      }
      per.push((performance.now() - t) / steps.length);
    }
    return { per, dupe: (call.value = 'K1JT', call.dispatchEvent(new Event('input', { bubbles: true })),
      document.getElementById('dupe').textContent) };
  }, runs);
  const cdp2 = await ctx.newCDPSession(p2);
  await cdp2.send('Performance.enable');
  const thread2 = async () => {
    const { metrics } = await cdp2.send('Performance.getMetrics');
    const m = metrics.find((x) => x.name === 'ThreadTime');
    return m ? m.value * 1000 : NaN;
  };
  const keyCpu = [];
  for (let k = 0; k < runs; k++) {
    const t0 = await thread2();
    await p2.evaluate(() => {
      const call = document.getElementById('call');
      for (const s of ['K', 'K1', 'K1J', 'K1JT', 'K1JT/', 'K1JT/P', 'K1JT/', 'K1JT', 'K1J', 'K1', 'K', '']) {
        call.value = s;
        call.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
      }
    });
    keyCpu.push(((await thread2()) - t0) / 12);
  }
  console.log(`${where}: one keystroke in the call field, 5,000 QSOs (duplicate line and preview): median `
    + `${ms(median(key.per))} wall, ${ms(median(keyCpu))} cpu (goal < 4 ms; ${runs} samples of 12 keystrokes;`
    + ` dupe line for K1JT: ${JSON.stringify(key.dupe)})`);
  await ctx.close();
} finally {
  await browser.close();
  rmSync(tmp, { recursive: true, force: true });
}
