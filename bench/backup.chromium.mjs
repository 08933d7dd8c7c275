// What the automatic copy of the log costs the page's thread for a 5,000-QSO
// log: the ADIF text built and turned into the bytes handed to fetch (the
// upload itself runs off the page's thread). Headless Chromium (Debian's),
// modules bundled as the page bundles them; prints medians, never fails.
//   node bench/backup.chromium.mjs [runs]
import { build } from 'esbuild';
import { launchChromium, median, threadClock } from './chromium.mjs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg, cpus } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2]) || 15;

const entry = `
import { adif } from './page/src/files/adifwrite.js';
import { VHF, MODES } from './page/src/core/bands.js';
const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
function makeLog(n) {
  let s = 4711;
  const rnd = (k) => { s = (s * 1103515245 + 12345) & 0x7fffffff; return s % k; };
  const L = 'ABCDEFGHIJKLMNOPQR', X = 'ABCDEFGHIJKLMNOPQRSTUVWX';
  const out = [];
  for (let i = 0; i < n; i++) {
    const d = new Date(Date.UTC(2024, 9, 1) + i * 60000).toISOString();
    const mode = MODES[rnd(MODES.length)];
    out.push({ id: 'b' + i.toString(36), call: 'K' + rnd(10) + L[rnd(18)] + L[rnd(18)] + L[rnd(18)],
      date: d.slice(0, 10).replace(/-/g, ''), time: d.slice(11, 19).replace(/:/g, ''), freq: '1296.050',
      band: VHF[rnd(VHF.length)], mode, rsts: mode === 'CW' ? 'O' : '-21', rstr: mode === 'CW' ? 'RO' : '-19',
      loc: L[rnd(18)] + L[rnd(18)] + rnd(10) + rnd(10) + X[rnd(24)] + X[rnd(24)], name: rnd(3) ? '' : 'Jørgen',
      qth: '', comment: rnd(4) ? '' : 'good signal', qst: 'Y', az: 123.4, el: 21.5, dxaz: 200.1, dxel: 12.3, dop: -1234 });
  }
  return out.reverse();
}
const log = makeLog(5000);
globalThis.backupOp = () => {
  const t = performance.now();
  const bytes = new TextEncoder().encode(adif(log, MY));
  return [performance.now() - t, bytes.length];
};
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: resolve(here, '..'), loader: 'js' },
  bundle: true, format: 'iife', target: 'es2022', minify: true, charset: 'utf8', write: false,
});
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><meta charset="utf-8"><title>backup bench</title>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const threadMs = await threadClock(page);
  await page.evaluate(() => globalThis.backupOp());
  const wall = [], cpu = [];
  let size = 0;
  for (let i = 0; i < runs; i++) {
    const c0 = await threadMs();
    const [w, n] = await page.evaluate(() => globalThis.backupOp());
    cpu.push((await threadMs()) - c0);
    wall.push(w);
    size = n;
  }
  console.log(`chromium ${browser.version()}, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores`);
  console.log(`automatic copy, 5,000 QSO (${(size / 1024).toFixed(0)} KiB): wall ${median(wall).toFixed(1)} ms, `
    + `cpu ${median(cpu).toFixed(1)} ms (median of ${runs}; goal < 50 ms on the page's thread)`);
} finally {
  await browser.close();
}
