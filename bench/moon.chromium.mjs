// Moon ephemeris speed in headless Chromium (Debian's), with the modules
// bundled the way the page bundles them. Prints medians, never fails on a
// number.   node bench/moon.chromium.mjs [runs]
import { build } from 'esbuild';
import { chromium } from '@playwright/test';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { formatMoonBench } from './moon.workload.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2]) || 15;

const entry = `
import { moonPos, moonAt } from './page/src/moon.js';
import { loc2ll } from './page/src/geo.js';
import { runMoonBench } from './bench/moon.workload.mjs';
globalThis.moonBench = (runs, reps) =>
  runMoonBench({ moonPos, moonAt }, loc2ll('JN58MM'), loc2ll('FN20'), () => performance.now(), runs, reps);
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: resolve(here, '..'), loader: 'js' },
  bundle: true, format: 'iife', target: 'es2022', minify: true, write: false,
});

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>moon bench</title>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  // The page's clock is coarse (0.1 ms), so each sample repeats the workload.
  const r = await page.evaluate(([n, reps]) => globalThis.moonBench(n, reps), [runs, 10]);
  console.log(formatMoonBench(`chromium ${browser.version()}`, r));
} finally {
  await browser.close();
}
