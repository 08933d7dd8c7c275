// Moon ephemeris speed in headless Chromium (Debian's), with the modules
// bundled the way the page bundles them. Prints medians, never fails on a
// number.   node bench/moon.chromium.mjs [runs]
// Wall-clock figures come from the page's own clock; the CPU-time figures
// from the renderer's main-thread time (DevTools metric ThreadTime), which a
// loaded machine disturbs less.
import { build } from 'esbuild';
import { launchChromium, threadClock } from './chromium.mjs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { formatMoonBench, median, STREAM } from './moon.workload.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2]) || 15;

const entry = `
import { moonPos, moonAt } from './page/src/moon/ephemeris.js';
import { loc2ll } from './page/src/moon/geo.js';
import { moonWorkloads, runMoonBench } from './bench/moon.workload.mjs';
const w = moonWorkloads({ moonPos, moonAt }, loc2ll('JN58MM'), loc2ll('FN20'));
globalThis.moonWork = w;
globalThis.moonBench = (runs, reps) => runMoonBench(w, () => performance.now(), runs, reps);
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: resolve(here, '..'), loader: 'js' },
  bundle: true, format: 'iife', target: 'es2022', minify: true, write: false,
});

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>moon bench</title>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const where = `chromium ${browser.version()}`;
  // The page's clock is coarse (0.1 ms), so each sample repeats the workload.
  const wall = await page.evaluate(([n, reps]) => globalThis.moonBench(n, reps), [runs, 10]);
  console.log(formatMoonBench(`${where} wall`, wall));

  const threadMs = await threadClock(page);
  const cpuPer = async (name, reps) => {
    const t0 = await threadMs();
    await page.evaluate(([f, n]) => { for (let i = 0; i < n; i++) globalThis.moonWork[f](); }, [name, reps]);
    return ((await threadMs()) - t0) / reps;
  };
  const win = [], tab = [], rate = [];
  for (let r = 0; r < runs; r++) {
    win.push(await cpuPer('windowSearch', 10));
    tab.push(await cpuPer('table', 10));
    rate.push(STREAM / await cpuPer('stream', 1));
  }
  const cpu = { moonPosPerMs: median(rate), windowSearchMs: median(win), tableMs: median(tab), runs };
  if (Number.isFinite(cpu.windowSearchMs)) console.log(formatMoonBench(`${where} cpu`, cpu));
  else console.log(`${where} cpu: no ThreadTime metric in this browser`);
} finally {
  await browser.close();
}
