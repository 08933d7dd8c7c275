// Another window's change reaching this one, in headless Chromium (Debian's):
// two pages of one profile on a log of 5,000 QSOs; one saves a new QSO, the
// other takes the stored document in from the storage event and redraws.
// Timed on the receiving window's main thread, from the event's first
// listener to its last. Prints medians, never fails on a number.
//   node bench/sync.chromium.mjs [runs]
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, median, threadClock } from './chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const runs = Number(process.argv[2]) || 15;
const N = 5000;

const entry = `
import './page/src/app/main.js';
import { state, save } from './page/src/core/state.js';
globalThis.bench = { state: () => state, save };
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: root, loader: 'js' },
  bundle: true, format: 'iife', target: 'es2022', charset: 'utf8', minify: true, write: false,
});
const html = readFileSync(resolve(root, 'page/index.html'), 'utf8')
  .replace('<!--STYLE-->', () => '<style>' + readFileSync(resolve(root, 'page/style.css'), 'utf8') + '</style>')
  .replace('<!--SCRIPT-->', () => '<script>' + bundle.outputFiles[0].text + '</script>');

function makeLog(n) {
  const modes = ['CW', 'Q65A', 'Q65B', 'JT65B'];
  const qsos = [];
  const t0 = Date.UTC(2024, 10, 1);
  for (let i = 0; i < n; i++) {
    const st = (i * 7919) % 1500, d = new Date(t0 + (n - i) * 37000), iso = d.toISOString();
    qsos.push({
      id: d.getTime().toString(36) + i.toString(36), call: 'K' + st + 'X', date: iso.slice(0, 10).replace(/-/g, ''),
      time: iso.slice(11, 19).replace(/:/g, ''), freq: '144.120', band: '2m', mode: modes[i % 4], rsts: 'O', rstr: 'RO',
      loc: 'JO' + (st % 10) + ((st >> 3) % 10) + 'AB', name: 'Op' + st, qth: '', comment: '', qst: 'Y',
      az: 123.4, el: 21.5, dxaz: 80.2, dxel: 12.1, dop: -321,
    });
  }
  return qsos;
}

const doc = { qsos: makeLog(N), my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '2m', mode: 'CW', layoutSet: true, layout: 'win' };
const ORIGIN = 'http://qx.bench';

const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // Nothing leaves the machine: the page and its one probe are answered here.
  await context.route(ORIGIN + '/**', (r) => (r.request().url().endsWith('/')
    ? r.fulfill({ contentType: 'text/html; charset=utf-8', body: html })
    : r.fulfill({ status: 404, body: '' })));
  await context.addInitScript(([k, v]) => {
    if (!localStorage.getItem(k)) localStorage.setItem(k, v);
    // The first storage listener: registered before the page's own.
    addEventListener('storage', (e) => { if (e.key === k) globalThis.t0 = performance.now(); });
  }, ['varovo-eme-v1', JSON.stringify(doc)]);
  const [a, b] = [await context.newPage(), await context.newPage()];
  for (const p of [a, b]) {
    await p.goto(ORIGIN + '/');
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  // The last listener, after the page's: the script's time, then the same
  // with the layout forced (what the operator waits for).
  await b.evaluate(() => {
    addEventListener('storage', (e) => {
      if (e.key !== 'varovo-eme-v1') return;
      const t1 = performance.now();
      void document.getElementById('loglist').scrollHeight;
      globalThis.done?.({ script: t1 - globalThis.t0, layout: performance.now() - globalThis.t0 });
    });
  });
  const cpu = await threadClock(b);

  const samples = [];
  for (let i = 0; i < runs; i++) {
    const got = b.evaluate(() => new Promise((r) => { globalThis.done = r; }));
    const c0 = await cpu();
    await a.evaluate((k) => {
      const s = globalThis.bench.state();
      s.qsos.unshift({ ...s.qsos[0], id: 'bench' + k, call: 'OZ' + k + 'NEW', time: '235959' });
      globalThis.bench.save();
    }, i);
    const r = await got;
    r.cpu = (await cpu()) - c0;
    samples.push(r);
  }
  const rows = await b.evaluate(() => document.querySelectorAll('#logrows > tr').length);
  const f = (x) => (Number.isFinite(x) ? x.toFixed(2) : '-').padStart(8);
  console.log(`another window's change, chromium ${browser.version()}, ${N} QSOs (${rows} rows drawn), median of ${runs}, ms`);
  console.log('taking the change in, script      ' + f(median(samples.map((s) => s.script))));
  console.log('  the same + layout               ' + f(median(samples.map((s) => s.layout))));
  console.log('  receiving page\'s main-thread CPU' + f(median(samples.map((s) => s.cpu))));
  console.log('(goal: under 50 ms on the receiving window\'s main thread; the CPU figure also holds');
  console.log(' the frame drawn after the change and the sampling round trip.)');
} finally {
  await browser.close();
}
