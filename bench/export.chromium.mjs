// Export and import speed in headless Chromium (Debian's), with the modules
// bundled the way the page bundles them. Prints medians, never fails on a
// number.   node bench/export.chromium.mjs [runs]
//
//   ADIF export    adif() of a 20,000-QSO log
//   ADIF import    adifImport() of that export, given its bytes as the page
//                  reads a file, into an empty log, Moon data
//                  stamped for every QSO as the page does; also without the
//                  Moon data, and into the full log (every record a duplicate)
//   Cabrillo       cabRows() and buildEdi() of a 5,000-QSO log
//   CSV            csv() of the 20,000-QSO log
import { build } from 'esbuild';
import { launchChromium, median, threadClock } from './chromium.mjs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg, cpus } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2]) || 9;

const entry = `
import { adif } from './page/src/files/adifwrite.js';
import { adifImport } from './page/src/files/adifimport.js';
import { cabRows, buildEdi, csv } from './page/src/files/cabrillo.js';
import { stampMoon } from './page/src/moon/stamp.js';
import { VHF, MODES } from './page/src/core/bands.js';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const EDI = { TName: 'ARRL-EME', Ops: 'oz1abc', cOp: 'SINGLE-OP', cBand: 'ALL', cMode: 'MIXED', cPow: 'HIGH',
  RName: 'Jens Hansen', RAdr1: 'Månevej 1', RCity: 'Aarhus', RCoun: 'Denmark', Soap: 'Fine' };

// A deterministic log, newest first: n QSOs one minute apart on the VHF
// bands, a mix of modes, Danish letters in some names, Moon data on all.
function makeLog(n) {
  let s = 12345;
  const rnd = (k) => { s = (s * 1103515245 + 12345) & 0x7fffffff; return s % k; };
  const L = 'ABCDEFGHIJKLMNOPQR', X = 'ABCDEFGHIJKLMNOPQRSTUVWX';
  const names = ['Jørgen', 'Åse', 'Bo', 'Kærsgaard', 'Joe', '', '', ''];
  const t0 = Date.UTC(2024, 9, 1);
  const out = [];
  for (let i = 0; i < n; i++) {
    const d = new Date(t0 + i * 60000);
    const date = d.toISOString().slice(0, 10).replace(/-/g, '');
    const time = d.toISOString().slice(11, 19).replace(/:/g, '');
    const band = VHF[rnd(VHF.length)];
    const mode = MODES[rnd(MODES.length)];
    out.push({
      id: 'b' + i.toString(36), call: 'K' + rnd(10) + L[rnd(18)] + L[rnd(18)] + L[rnd(18)] + (rnd(20) ? '' : '/P'),
      date, time, freq: String(144 + rnd(1000) / 1000), band, mode,
      rsts: mode === 'CW' ? 'O' : String(-10 - rnd(20)), rstr: mode === 'CW' ? 'RO' : String(-10 - rnd(20)),
      loc: L[rnd(18)] + L[rnd(18)] + rnd(10) + rnd(10) + X[rnd(24)] + X[rnd(24)], name: names[rnd(names.length)],
      qth: rnd(3) ? '' : 'Ærøskøbing', comment: rnd(4) ? '' : 'good signal, QSB', qst: rnd(10) ? 'Y' : 'N',
      az: 123.4, el: 21.5, dxaz: 200.1, dxel: 12.3, dop: -1234,
    });
  }
  return out.reverse();
}

const log20k = makeLog(20000);
const log5k = makeLog(5000);
const text20k = adif(log20k, MY);
// The saved bytes, as FileReader.readAsArrayBuffer gives them to the import.
const read20k = new TextEncoder().encode(text20k);

// Each operation on its own, so the page's clock or the renderer's CPU time
// can be read around it.
const ops = {
  adifExport: () => adif(log20k, MY).length,
  adifImport: () => adifImport(read20k, [], { band: '2m', stamp: (q) => stampMoon(q, MY.loc, 144) }).add,
  adifImportNoMoon: () => adifImport(read20k, [], { band: '2m' }).add,
  adifImportDupes: () => adifImport(read20k, log20k.slice(), { band: '2m' }).dup,
  cabrillo: () => buildEdi({ call: MY.call, loc: MY.loc, edi: EDI,
    rows: cabRows(log5k, { cBand: 'ALL', cMode: 'MIXED' }, {}) }).n,
  csv: () => csv(log20k).length,
};
globalThis.exportOp = (name) => {
  const t = performance.now();
  const r = ops[name]();
  return [performance.now() - t, r];
};
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: resolve(here, '..'), loader: 'js' },
  bundle: true, format: 'iife', target: 'es2022', minify: true, charset: 'utf8', write: false,
});

const ms = (x) => x.toFixed(1).padStart(7) + ' ms';

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><meta charset="utf-8"><title>export bench</title>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const threadMs = await threadClock(page);
  const rows = [
    ['adifExport', 'ADIF export, 20,000 QSO', 300, (r) => `${(r / 1048576).toFixed(1)} Mi characters`],
    ['adifImport', 'ADIF import, 20,000 QSO, with Moon data', 300, (r) => `${r} added`],
    ['adifImportNoMoon', 'ADIF import, 20,000 QSO, no Moon data', null, null],
    ['adifImportDupes', 'ADIF import into the same log (all dupes)', null, (r) => `${r} duplicates`],
    ['cabrillo', 'Cabrillo build, 5,000 QSO', 50, (r) => `${r} QSO lines`],
    ['csv', 'CSV export, 20,000 QSO', null, null],
  ];
  console.log(`chromium ${browser.version()}, median of ${runs} runs; wall = the page's clock, `
    + 'cpu = the renderer main thread (ThreadTime)');
  console.log(`load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores`);
  for (const [op, what, goal, note] of rows) {
    // One warm-up run: the first pays for compiling.
    await page.evaluate((n) => globalThis.exportOp(n), op);
    const wall = [], cpu = [];
    let res;
    for (let i = 0; i < runs; i++) {
      const c0 = await threadMs();
      const [w, r] = await page.evaluate((n) => globalThis.exportOp(n), op);
      cpu.push((await threadMs()) - c0);
      wall.push(w);
      res = r;
    }
    const mw = median(wall), mc = median(cpu);
    const best = Number.isFinite(mc) ? mc : mw;
    console.log(`  ${what.padEnd(44)} wall ${ms(mw)}  cpu ${ms(mc)}`
      + (goal ? `   goal < ${goal} ms: ${best < goal ? 'met' : 'NOT met'} (cpu)` : '')
      + (note ? `   (${note(res)})` : ''));
  }
} finally {
  await browser.close();
}
