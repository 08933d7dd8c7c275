// Key press to next painted frame in the real page, as the operator feels it:
// the browser's Event Timing (PerformanceEventTiming.duration of each
// keydown, from the input to the next paint, style, layout and paint of
// everything the handlers touched included), in headless Chromium (Debian's)
// with generated contest logs of 0, 5,000 and 20,000 QSOs on the active band.
// Prints the median, the 95th percentile and the worst per interaction and
// log size, and the median's ratio to the empty log. Never fails on a number.
//
//   node bench/inp.chromium.mjs [--root DIR] [--sizes 0,5000,20000] [--samples N]
//
// --root: the checkout whose page is measured (default: this one); its
// page/build.mjs builds the page, so the same benchmark times any version.
// The observer has durationThreshold 16: a keydown below 16 ms is reported
// by no entry and counted as "<16" (as 16 in the ratios). Durations come
// from the browser rounded to 8 ms.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf('--' + name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : def;
};
const root = resolve(opt('root', resolve(here, '..')));
const sizes = opt('sizes', '0,5000,20000').split(',').map(Number);
// Samples per interaction and log size (each typed word gives several).
const samples = Number(opt('samples', 40));

// A contest log, newest first: stations worked on 2m in several modes (some
// twice, as dupes or in another mode), a tenth on 70cm, a few incomplete or
// without locator. Deterministic. Kept lean, so 20,000 fit local storage.
function makeLog(n) {
  let seed = 4711;
  const rnd = (k) => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed >>> 8) % k; };
  const L = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
  const pre = ['K', 'W', 'N', 'DL', 'OZ', 'G', 'PA', 'SM', 'OH', 'JA', 'VK', 'ZS', 'I', 'F', 'EA', 'OK', 'SP', 'UA'];
  const calls = Array.from({ length: Math.max(50, Math.floor(n * 0.7)) }, () =>
    pre[rnd(pre.length)] + rnd(10) + L[rnd(26)] + L[rnd(26)] + (rnd(2) ? L[rnd(26)] : '') + (rnd(25) ? '' : '/P'));
  const locOf = new Map();
  const modes = ['CW', 'Q65A', 'Q65B', 'JT65B'];
  const out = [];
  const t0 = Date.UTC(2026, 10, 28);
  const p = (v) => String(v).padStart(2, '0');
  for (let i = 0; i < n; i++) {
    const call = calls[rnd(calls.length)];
    if (!locOf.has(call)) locOf.set(call, rnd(20) ? L[rnd(18)] + L[rnd(18)] + rnd(10) + rnd(10) + L[rnd(24)] + L[rnd(24)] : '');
    const d = new Date(t0 + i * 4000);
    out.push({
      id: 'b' + i.toString(36), call,
      date: d.getUTCFullYear() + p(d.getUTCMonth() + 1) + p(d.getUTCDate()),
      time: p(d.getUTCHours()) + p(d.getUTCMinutes()) + p(d.getUTCSeconds()),
      freq: '144.120', band: rnd(10) ? '2m' : '70cm', mode: modes[rnd(modes.length)],
      rsts: 'O', rstr: 'O', loc: locOf.get(call), name: rnd(4) ? '' : 'Op', qth: '', comment: '',
      qst: rnd(15) ? 'Y' : 'N', az: 120.5, el: 22.1, dxaz: 80.2, dxel: 14.3, dop: -210,
    });
  }
  return out.reverse();
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)] : NaN;
};
const fmt = (v) => (Number.isNaN(v) ? '-' : v < 16 ? '<16' : String(Math.round(v)));

const tmp = mkdtempSync(join(tmpdir(), 'qx-inp-bench-'));
const browser = await launchChromium();
try {
  const file = join(tmp, 'index.html');
  execFileSync(process.execPath, [resolve(root, 'page/build.mjs'), file], { stdio: 'ignore' });
  const html = readFileSync(file);
  const origin = 'http://qx-bench.invalid';

  // One page with a log of n QSOs; returns { name: [ms per sample] }.
  async function run(n) {
    const ctx = await browser.newContext({ viewport: { width: 1180, height: 820 } });
    // Nothing leaves the machine: the page is answered here, /api/ping with
    // 404 (browser-only mode).
    await ctx.route('**/*', (r) => {
      const u = new URL(r.request().url());
      if (u.origin !== origin) return r.abort();
      if (u.pathname === '/') return r.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
      return r.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
    });
    const page = await ctx.newPage();
    await page.goto(origin + '/none');
    const doc = { qsos: makeLog(n), my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '2m', mode: 'CW', opt: { minEl: 0 } };
    const stored = await page.evaluate((text) => {
      try { localStorage.setItem('varovo-eme-v1', text); return true; } catch { return false; }
    }, JSON.stringify(doc));
    if (!stored) console.log(`(${n} QSOs do not fit local storage here: the page starts empty)`);
    await page.addInitScript(() => {
      globalThis.benchEntries = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.name === 'keydown') globalThis.benchEntries.push([e.startTime, e.duration]);
      }).observe({ type: 'event', durationThreshold: 16, buffered: true });
    });
    await page.goto(origin + '/');
    await page.locator('#call').waitFor();
    await page.waitForTimeout(500);
    const kb = page.keyboard;
    const out = {};
    const now = () => page.evaluate(() => performance.now());
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));

    // Presses `key` (a Playwright key name) as one sample of `name`: the
    // keydown whose time falls between this press and the next.
    const marks = [];
    async function press(name, key) {
      marks.push([name, await now()]);
      await kb.press(key);
      await settle();
    }
    const word = async (name, text) => { for (const ch of text) await press(name, ch); };
    const clear = async () => { await kb.press('F3'); await settle(); };

    const CALLS = ['DL1ABC', 'K1JT', 'OZ7XX', 'SM6CKU', 'W5ZN', 'JA6AA', 'G4ABC', 'PA3CSG'];
    const LOCS = ['JO30LS', 'FN20QI', 'JO55', 'JO67AA', 'EM25', 'PM53', 'IO91', 'JO22'];
    const perWord = (w) => Math.max(1, Math.ceil(samples / w));

    // Typing a call; Space on to LOC, typing the locator; Enter saves.
    await page.locator('#call').focus();
    for (let i = 0; i < perWord(6); i++) {
      await word('call keystroke', CALLS[i % CALLS.length]);
      for (let k = 0; k < 4; k++) await press('Space to next field', ' ');
      await word('LOC keystroke', LOCS[i % LOCS.length]);
      if (i < Math.ceil(samples / 4)) await press('Enter (save)', 'Enter');
      else await clear();
    }
    // The search field.
    await page.locator('#search').focus();
    for (let i = 0; i < perWord(3); i++) {
      await word('search keystroke', ['k1', 'dl1', 'jo3', 'oz7', 'sm', 'q65'][i % 6]);
      await kb.press('Control+a');
      await kb.press('Backspace');
      await settle();
    }
    await kb.press('Escape');
    // Band changes, there and back (2m has nearly all QSOs).
    await page.locator('#call').focus();
    for (let i = 0; i < Math.ceil(samples / 2); i++) {
      await press('Alt+B band change', 'Alt+b');
      await press('Alt+B band change', 'Alt+Shift+b');
    }
    // List mode: arrows down and up through the log.
    await kb.press('Control+f');
    await kb.press('ArrowDown');
    await settle();
    for (let i = 0; i < samples; i++) await press('arrow in list mode', i < samples / 2 ? 'ArrowDown' : 'ArrowUp');
    marks.push(['', await now()]);

    await page.waitForTimeout(300);
    const entries = await page.evaluate(() => globalThis.benchEntries);
    for (let i = 0; i + 1 < marks.length; i++) {
      const [name, t0] = marks[i], t1 = marks[i + 1][1];
      let d = 0;
      for (const [t, dur] of entries) if (t >= t0 && t < t1) d = Math.max(d, dur);
      (out[name] ??= []).push(d);
    }
    const rows = await page.evaluate(() => document.querySelectorAll('#logrows > tr').length);
    const count = await page.locator('#count').textContent();
    await ctx.close();
    return { out, rows, count };
  }

  const results = [];
  for (const n of sizes) {
    const r = await run(n);
    results.push([n, r]);
    console.log(`${n} QSOs: count line "${r.count}", ${r.rows} rows in the document`);
  }
  const names = Object.keys(results[0][1].out);
  const base = results.find(([n]) => n === 0)?.[1].out;
  console.log(`\nkeydown to next paint (Event Timing), chromium ${browser.version()}, ms: median / p95 / worst (samples)`);
  console.log('interaction'.padEnd(22) + results.map(([n]) => (n + ' QSOs').padStart(24)).join('') + '   median ratio to empty');
  for (const name of names) {
    let line = name.padEnd(22);
    const ratios = [];
    for (const [, r] of results) {
      const xs = r.out[name] || [];
      line += `${fmt(pct(xs, 0.5))} / ${fmt(pct(xs, 0.95))} / ${fmt(Math.max(...xs))} (${xs.length})`.padStart(24);
      if (base?.[name]) ratios.push((Math.max(16, pct(xs, 0.5)) / Math.max(16, pct(base[name], 0.5))).toFixed(1) + '×');
    }
    console.log(line + '   ' + ratios.join(' '));
  }
} finally {
  await browser.close();
  rmSync(tmp, { recursive: true, force: true });
}
