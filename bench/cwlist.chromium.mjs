// The locator list at contest size in headless Chromium (Debian's): a
// generated CALL3.TXT of 130,000 lines, in the real page (page/index.html,
// the style sheet and every module, bundled as the page bundles them, with
// the list's modules also reachable from here). Prints medians, never fails.
//   node bench/cwlist.chromium.mjs [runs]
// 1. Parsing the file and storing it in IndexedDB (the store written and
//    read back), as opening the file does.
// 2. One keystroke in the call field with the box open: the input event's
//    handlers (duplicate line, hint, call box) and the layout of the box.
// 3. One keystroke in the LOC field: hint, LOC box, layout.
// 4. The drill view of the busiest square (more than 500 stations).
// The page is served by request interception (no socket is opened); /api/*
// answers 404, so the page runs in browser-only mode.
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg, cpus } from 'node:os';
import { launchChromium, median, threadClock } from './chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const runs = Number(process.argv[2]) || 15;
const LINES = 130000;
const ms = (v) => v.toFixed(2) + ' ms';

// Calls unique, spread over the world's prefixes; locators crowded in the
// busy areas of Europe and North America as in the real file. Deterministic.
function makeCall3(n) {
  let s = 20261215;
  const rnd = (k) => { s = (Math.imul(s, 1103515245) + 12345) >>> 0; return (s >>> 8) % k; };
  const L = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', F = 'ABCDEFGHIJKLMNOPQR', X = 'ABCDEFGHIJKLMNOPQRSTUVWX';
  const pre = ['K', 'W', 'N', 'AA', 'KB', 'DL', 'DK', 'DJ', 'OZ', 'G', 'M', 'PA', 'ON', 'SM', 'OH', 'LA', 'JA', 'JH',
    'VK', 'ZS', 'I', 'IK', 'F', 'EA', 'OK', 'OM', 'SP', 'SQ', 'UA', 'RA', 'HA', 'YO', 'LZ', 'S5', '9A', 'VE', 'PY', 'LU'];
  const busy = ['JO62', 'JO31', 'JN58', 'FN20', 'FN31', 'JO65', 'IO91', 'JN49', 'EM12', 'KO85'];
  const seen = new Set();
  const out = ['// Version: 26.12.15', '// generated for the benchmark'];
  while (out.length < n) {
    const call = pre[rnd(pre.length)] + rnd(10) + L[rnd(26)] + L[rnd(26)] + (rnd(3) ? L[rnd(26)] : '');
    if (seen.has(call)) continue;
    seen.add(call);
    // Square: a busy one with a skewed weight, or anywhere.
    const r = rnd(100);
    const sq = r < 30 ? busy[Math.min(rnd(busy.length), rnd(busy.length))]
      : F[rnd(18)] + F[rnd(18)] + rnd(10) + rnd(10);
    const loc = rnd(8) ? sq + X[rnd(24)] + X[rnd(24)] : sq;
    out.push(call + ',' + loc + ',EME,,,,,,');
  }
  return out.join('\r\n') + '\r\n';
}

const text = makeCall3(LINES);
const bundle = await build({
  stdin: {
    contents: `import './page/src/app/main.js';
import * as cwl from './page/src/calllist/list.js';
import * as cws from './page/src/calllist/store.js';
import * as sug from './page/src/calllist/suggest.js';
import * as sgi from './page/src/calllist/sgindex.js';
globalThis.qx = { cwl, cws, sug, sgi };`,
    resolveDir: root, loader: 'js',
  },
  bundle: true, format: 'iife', target: 'es2022', charset: 'utf8', minify: true, write: false,
});
const parts = readFileSync(resolve(root, 'page/index.html'), 'utf8').split(/<!--(?:STYLE|SCRIPT)-->/);
const html = parts[0] + '<style>' + readFileSync(resolve(root, 'page/style.css'), 'utf8') + '</style>' + parts[1]
  + '<script>' + bundle.outputFiles[0].text + '</script>' + parts[2];

const browser = await launchChromium();
try {
  const where = `chromium ${browser.version()}, load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`;
  const ctx = await browser.newContext();
  const origin = 'http://qx-bench.invalid';
  await ctx.route('**/*', (r) => {
    const u = new URL(r.request().url());
    if (u.origin !== origin) return r.abort();
    if (u.pathname === '/') return r.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    return r.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
  });
  const page = await ctx.newPage();
  await page.goto(origin + '/api/none');
  await page.evaluate((doc) => localStorage.setItem('varovo-eme-v1', JSON.stringify(doc)),
    { qsos: [], my: { call: 'OZ1ABC', loc: 'JO65HP' } });
  await page.goto(origin + '/');
  await page.locator('#call').waitFor();
  await page.evaluate((t) => { globalThis.benchText = t; }, text);
  const threadMs = await threadClock(page);

  // ---- 1. parse and store ---------------------------------------------------
  const load = { parse: [], store: [], all: [], cpu: [] };
  for (let k = 0; k < Math.min(runs, 7); k++) {
    const c0 = await threadMs();
    const r = await page.evaluate(async () => {
      const { cwl, cws } = globalThis.qx;
      const t0 = performance.now();
      cwl.cwParse(globalThis.benchText);
      const t1 = performance.now();
      await cws.cwPersist(true);
      const back = await cws.idbGet('cw');
      const t2 = performance.now();
      if (!back || back.text.length < 1000) throw new Error('not stored');
      return [t1 - t0, t2 - t1, cwl.cw.n];
    });
    load.cpu.push((await threadMs()) - c0);
    load.parse.push(r[0]);
    load.store.push(r[1]);
    load.all.push(r[0] + r[1]);
    load.n = r[2];
  }
  console.log(`${where}`);
  console.log(`CALL3.TXT of ${LINES} lines (${(text.length / 1e6).toFixed(1)} MB, ${load.n} calls): parse `
    + `${ms(median(load.parse))}, store ${ms(median(load.store))}, together ${ms(median(load.all))} wall, `
    + `${ms(median(load.cpu))} main-thread cpu (goal < 400 ms; median of ${load.all.length})`);

  // The page's own way in, once: the file input, until the status line
  // counts the calls.
  const viaInput = await page.evaluate(async (name) => {
    const inp = document.getElementById('cwFile');
    const dt = new DataTransfer();
    dt.items.add(new File([globalThis.benchText], name, { type: 'text/plain' }));
    inp.files = dt.files;
    const t0 = performance.now();
    const stat = document.getElementById('cwstat');
    inp.dispatchEvent(new Event('change'));
    while (!stat.textContent.includes('(' + name + ')')) await new Promise((r) => setTimeout(r, 1));
    return performance.now() - t0;
  }, 'CALL3-bench.TXT');
  console.log(`opening it through the file input until the status line shows it: ${ms(viaInput)} wall (once)`);
  // The operator looks at the list for a moment: the caches are built while idle.
  await page.waitForTimeout(1500);

  // ---- keystrokes -------------------------------------------------------------
  // Each sample: the input handlers of a run of keystrokes and the layout
  // of the box they leave, per keystroke.
  async function keys(id, steps) {
    const wall = [], cpu = [];
    const first = await page.evaluate(([id, steps]) => {
      const el = document.getElementById(id);
      el.focus();
      const t = performance.now();
      el.value = steps[0];
      el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
      void document.getElementById('sugg').offsetHeight;
      return performance.now() - t;
    }, [id, steps]);
    for (let k = 0; k < runs; k++) {
      const c0 = await threadMs();
      wall.push(await page.evaluate(([id, steps]) => {
        const el = document.getElementById(id);
        const t = performance.now();
        for (const s of steps) {
          el.value = s;
          el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
          void document.getElementById('sugg').offsetHeight;
        }
        return (performance.now() - t) / steps.length;
      }, [id, steps]));
      cpu.push(((await threadMs()) - c0) / steps.length);
    }
    const shown = await page.evaluate(() => {
      const b = document.getElementById('sugg');
      return b.hidden ? 'box hidden' : (b.querySelector('.sg-h')?.textContent ?? '') + ' · '
        + b.querySelectorAll('.sg-i').length + ' rows';
    });
    return { first, wall: median(wall), cpu: median(cpu), shown };
  }

  const callSteps = ['DL', 'DL1', 'DL1A', 'DL1', 'DL', 'OZ', 'OZ1', 'K1', 'K1A', 'K1'];
  const c = await keys('call', callSteps);
  console.log(`one keystroke in the call field, box open (${callSteps.join(' ')}): first ${ms(c.first)} `
    + `(caches warmed while idle after the load), median ${ms(c.wall)} wall, ${ms(c.cpu)} cpu (goal < 8 ms; last box: ${c.shown})`);

  await page.evaluate(() => { const e = document.getElementById('call'); e.value = ''; e.dispatchEvent(new Event('input', { bubbles: true })); });
  const locSteps = ['JO', 'JO6', 'JO62', 'JO62A', 'JO62', 'JO6', 'JO', 'FN', 'FN2', 'FN20'];
  const l = await keys('loc', locSteps);
  console.log(`one keystroke in the LOC field (${locSteps.join(' ')}): first ${ms(l.first)} `
    + `(caches warmed while idle after the load), median ${ms(l.wall)} wall, ${ms(l.cpu)} cpu (goal < 8 ms; last box: ${l.shown})`);

  // A line added by logging a new locator: the first keystrokes after it.
  const added = await page.evaluate(() => {
    const { cws } = globalThis.qx;
    cws.cwUpdate('ZZ9NEW', 'JO62AA');
    const out = [];
    for (const [id, v] of [['call', 'ZZ'], ['loc', 'JO6']]) {
      const el = document.getElementById(id);
      el.focus();
      const t = performance.now();
      el.value = v;
      el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
      void document.getElementById('sugg').offsetHeight;
      out.push(performance.now() - t);
    }
    return out;
  });
  console.log(`after a line added by logging, the first keystroke: call field ${ms(added[0])}, LOC field ${ms(added[1])} wall (once)`);

  // ---- 4. drill views: the busiest square, and one of about 600 lines -------
  const picks = await page.evaluate(() => {
    const per = new Map();
    for (const [loc, n] of globalThis.qx.sgi.sgLocs()) per.set(loc.slice(0, 4), (per.get(loc.slice(0, 4)) || 0) + n);
    const all = [...per].sort((a, b) => b[1] - a[1]);
    const near = [...all].sort((a, b) => Math.abs(a[1] - 600) - Math.abs(b[1] - 600))[0];
    return [all[0], near];
  });
  for (const [key, lines] of picks) {
    const dWall = [], dCpu = [];
    for (let k = 0; k < runs; k++) {
      dWall.push(await page.evaluate((key) => {
        const { sug } = globalThis.qx;
        sug.sgLoc();
        const t = performance.now();
        sug.sgDrill(key);
        void document.getElementById('sugg').offsetHeight;
        return performance.now() - t;
      }, key));
      // CPU: the view, the rows drawn after the frame, and the way back.
      const c0 = await threadMs();
      await page.evaluate((key) => new Promise((res) => {
        globalThis.qx.sug.sgDrill(key);
        requestAnimationFrame(() => setTimeout(() => setTimeout(() => { globalThis.qx.sug.sgLoc(); res(); }, 0), 0));
      }), key);
      dCpu.push((await threadMs()) - c0);
    }
    const head = await page.evaluate((key) => {
      globalThis.qx.sug.sgDrill(key);
      return document.querySelector('#sugg .sg-h').textContent;
    }, key);
    console.log(`drill view of ${key} (${lines} lines): median ${ms(median(dWall))} wall until the nearest rows are `
      + `laid out, ${ms(median(dCpu))} cpu with all rows, the way back and the frames drawn meanwhile (goal < 8 ms; "${head}")`);
  }
  await ctx.close();
} finally {
  await browser.close();
}
