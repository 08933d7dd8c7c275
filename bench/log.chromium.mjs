// Speed of the log table's redraw in headless Chromium (Debian's): render()
// of a band with 5,000 QSOs, as the page runs it (the whole page bundled from
// page/src, the log seeded through local storage). Prints medians, never
// fails on a number.   node bench/log.chromium.mjs [runs]
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const runs = Number(process.argv[2]) || 25;
const N = 5000;

// The page's own entry plus handles on the parts being timed.
const entry = `
import './page/src/app/main.js';
import { render } from './page/src/log/table.js';
import { refreshStats } from './page/src/log/stats.js';
import { qsoCalc } from './page/src/log/entry.js';
import { state } from './page/src/core/state.js';
// Every row's markup changes (the time written HH.MM instead of HH:MM, as in
// the DOS layout), so the next render makes all rows anew, as after a band
// change. The style sheet is left alone.
const flip = () => { state.layout = state.layout === 'tac' ? 'win' : 'tac'; };
globalThis.bench = { render, refreshStats, qsoCalc, state: () => state, flip };
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: root, loader: 'js' },
  bundle: true, format: 'iife', target: 'es2022', charset: 'utf8', minify: true, write: false,
});
const shell = readFileSync(resolve(root, 'page/index.html'), 'utf8');
const style = readFileSync(resolve(root, 'page/style.css'), 'utf8');
const html = shell.replace('<!--STYLE-->', () => '<style>' + style + '</style>')
  .replace('<!--SCRIPT-->', () => '<script>' + bundle.outputFiles[0].text + '</script>');

// A contest-like log: 1500 stations worked again and again across
// modes, some incomplete, some without locator, newest first.
function makeLog(n) {
  const L = 'ABCDEFGHIJKLMNOPQR', S = 'ABCDEFGHIJKLMNOPQRSTUVWX', modes = ['CW', 'Q65A', 'Q65B', 'JT65B'];
  let seed = 12345;
  const rnd = (k) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % k; };
  const qsos = [];
  const t0 = Date.UTC(2024, 10, 1);
  for (let i = 0; i < n; i++) {
    const st = rnd(1500), sq = st % 300;
    const d = new Date(t0 + (n - i) * 37000);
    const iso = d.toISOString();
    // About 300 squares, as a big station works them on one band.
    const loc = st % 17 === 0 ? '' : L[sq % 18] + L[(sq >> 3) % 18] + (sq % 10) + ((sq >> 2) % 10) + S[st % 24] + S[(st >> 1) % 24];
    qsos.push({
      id: d.getTime().toString(36) + i.toString(36), call: 'K' + st + 'X' + (st % 7 ? '' : '/P'),
      date: iso.slice(0, 10).replace(/-/g, ''), time: iso.slice(11, 19).replace(/:/g, ''),
      freq: '144.120', band: '2m', mode: modes[rnd(4)], rsts: 'O', rstr: 'RO', loc,
      name: st % 3 ? 'Op' + st : '', qth: '', comment: st % 5 ? '' : 'tnx', qst: rnd(20) ? 'Y' : 'N',
      az: 123.4, el: 21.5, dxaz: 80.2, dxel: 12.1, dop: -321,
    });
  }
  return qsos;
}

const doc = { qsos: makeLog(N), my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '2m', mode: 'CW', layoutSet: true, layout: 'win' };
const ORIGIN = 'http://qx.bench';

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // Nothing leaves the machine: the page and its one probe are answered here.
  await page.route(ORIGIN + '/**', (r) => (r.request().url().endsWith('/')
    ? r.fulfill({ contentType: 'text/html; charset=utf-8', body: html })
    : r.fulfill({ status: 404, body: '' })));
  await page.addInitScript(([k, v]) => { if (!localStorage.getItem(k)) localStorage.setItem(k, v); },
    ['varovo-eme-v1', JSON.stringify(doc)]);
  await page.goto(ORIGIN + '/');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

  // The machine is shared: beside the wall clock, the renderer's main-thread
  // CPU time (DevTools metric ThreadTime), which other processes disturb less.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const NAMES = ['ThreadTime'];
  const metrics = async () => {
    const { metrics: m } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(NAMES.map((n) => [n, (m.find((x) => x.name === n)?.value ?? NaN) * 1000]));
  };
  const med = (a) => { const v = [...a].sort((x, y) => x - y); return v[v.length >> 1]; };

  // One sample: `reps` calls of what, each followed by a forced layout when
  // asked; figures per call.
  async function sample(what, search, layout, reps) {
    const m0 = await metrics();
    const wall = await page.evaluate(([what, search, layout, reps]) => {
      const b = globalThis.bench;
      let box = document.getElementById('loglist');
      // The reference: the same number of rows and cells, plain text, no
      // style sheet rules of the page.
      let bare;
      if (what === 'bare') {
        const host = document.createElement('div');
        host.style.cssText = 'position:fixed;left:0;top:0;width:1300px;height:500px;overflow:auto;visibility:hidden';
        host.innerHTML = '<table style="table-layout:fixed;width:1200px"><tbody></tbody></table>';
        document.body.append(host);
        box = host;
        const tb = host.querySelector('tbody');
        let h = '';
        for (let i = 0; i < 1000; i++) h += '<tr>' + '<td>x</td>'.repeat(12) + '</tr>';
        bare = () => { tb.innerHTML = h; };
      }
      document.getElementById('search').value = search;
      let k = 0;
      const oneMore = () => {
        // A save from the entry line: one QSO more at the top, then the redraw.
        const q = { ...b.state().qsos[0], id: 'bench' + Date.now().toString(36) + (k++), call: 'OZ' + k + 'NEW' };
        b.state().qsos.unshift(q);
        b.render();
      };
      const fn = what === 'render' ? b.render : what === 'fresh' ? () => { b.flip(); b.render(); }
        : what === 'save' ? oneMore : what === 'stats' ? () => b.refreshStats() : what === 'bare' ? bare : b.qsoCalc;
      const t = performance.now();
      for (let i = 0; i < reps; i++) {
        fn();
        if (layout) void box.scrollHeight;
      }
      const ms = (performance.now() - t) / reps;
      if (what === 'bare') box.remove();
      return ms;
    }, [what, search, layout, reps]);
    const m1 = await metrics();
    const per = Object.fromEntries(NAMES.map((n) => [n, (m1[n] - m0[n]) / reps]));
    return { wall, ...per };
  }
  async function measure(what, search, layout, reps = 3) {
    const all = [];
    for (let i = 0; i < runs; i++) all.push(await sample(what, search, layout, reps));
    return Object.fromEntries(['wall', ...NAMES].map((k) => [k, med(all.map((x) => x[k]))]));
  }

  // "render()" alone is the script's own time (its CPU figure also carries a
  // share of the frame drawn after each sample); "+ layout" forces the
  // layout after every call, which is what the operator waits for.
  const rows = await page.evaluate(() => document.querySelectorAll('#logrows > tr').length);
  const cases = [
    ['render(), all rows new', 'fresh', '', false],
    ['  the same + layout', 'fresh', '', true],
    ['render(), nothing changed', 'render', '', false],
    ['render(), one QSO saved', 'save', '', false],
    ['  the same + layout', 'save', '', true],
    ['render(), search "k12" + layout', 'render', 'k12', true],
    ['  qsoCalc()', 'calc', '', false],
    ['  refreshStats()', 'stats', '', false],
    ['bare 1000x12 table+layout', 'bare', '', true],
  ];
  const f = (x) => (Number.isFinite(x) ? x.toFixed(2) : '-').padStart(8);
  console.log(`log table, chromium ${browser.version()}, ${N} QSOs on the band (${rows} rows drawn), median of ${runs} samples, ms per call`);
  console.log('                                    wall     cpu');
  for (const [label, what, search, layout] of cases) {
    const r = await measure(what, search, layout);
    console.log(label.padEnd(32) + f(r.wall) + f(r.ThreadTime));
  }
  const sr = await page.evaluate(() => document.querySelectorAll('#logrows > tr').length);
  console.log(`("k12" draws ${sr} rows; goal for render(): under 16 ms. The bare table is a yardstick for`);
  console.log(` this machine's speed at the moment: compare the rows above with it when the machine is busy.)`);
} finally {
  await browser.close();
}
