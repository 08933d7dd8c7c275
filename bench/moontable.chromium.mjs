// The Moon views in headless Chromium (Debian's): building the 7-day Moon
// table of tab 8 with a DX locator (goal: under 30 ms), and one forced
// refresh of the Moon box with a window-cache miss (goal: under 5 ms).
// Prints medians, never fails on a number.
//   node bench/moontable.chromium.mjs [runs]
// The page's markup and style sheet are loaded without the page's own
// script (whose clock would run alongside); the Moon modules are bundled the
// way the page bundles them and called directly. Wall-clock figures come
// from the page's clock, CPU figures from the renderer's main-thread time
// (DevTools metric ThreadTime), which a loaded machine disturbs less.
import { build } from 'esbuild';
import { launchChromium, median, threadClock } from './chromium.mjs';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const runs = Number(process.argv[2]) || 15;


const entry = `
import { state } from './page/src/core/state.js';
import { moonTick } from './page/src/moon/panel.js';
import { moonTable } from './page/src/moon/table.js';
import { moonWindows } from './page/src/moon/windows.js';
import { loc2ll } from './page/src/moon/geo.js';
const $ = (id) => document.getElementById(id);
state.my.loc = 'JN58MM';
$('myloc').value = 'JN58MM';
$('freq').value = '1296.050';
$('mt_dx').value = 'FN20';
$('mt_per').value = '168';
$('mt_start').value = '2026-12-02T00:00';
// Two DX locators in turn: the one-entry window cache misses every time.
const dx = ['FN20', 'FN31'];
let i = 0;
globalThis.work = {
  table() { moonTable(); },
  // its 5-minute window search alone
  windows() { moonWindows(loc2ll('JN58MM'), loc2ll('FN20'), Date.UTC(2026, 11, 2), 168); },
  // The table as the operator sees it: built, then laid out.
  tableLaidOut() { moonTable(); return document.getElementById('mt_rows').offsetHeight; },
  panelMiss() { $('loc').value = dx[i++ & 1]; moonTick(true); },
  rows: () => document.querySelectorAll('#mt_rows > tr').length,
  sub: () => $('mn_sub').textContent,
};
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: root, loader: 'js' },
  bundle: true, format: 'iife', target: 'es2022', minify: true, write: false,
});

const shell = readFileSync(resolve(root, 'page/index.html'), 'utf8');
const css = readFileSync(resolve(root, 'page/style.css'), 'utf8');
const html = shell.replace('<!--STYLE-->', '<style>' + css + '</style>').replace('<!--SCRIPT-->', '')
  // the Moon table lives in a hidden view; show it so layout has work to do
  .replace('id="v8" hidden', 'id="v8"');

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent(html);
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const where = `chromium ${browser.version()}`;

  // Wall clock: the page's performance.now() is coarse (0.1 ms), so each
  // sample repeats the work and divides.
  const wall = await page.evaluate(([n]) => {
    const w = globalThis.work;
    const time = (fn, reps) => {
      const t0 = performance.now();
      for (let k = 0; k < reps; k++) fn();
      return (performance.now() - t0) / reps;
    };
    const coldTable = time(w.table, 1);
    const coldPanel = time(w.panelMiss, 1);
    for (let k = 0; k < 5; k++) { w.table(); w.panelMiss(); } // warm-up
    const table = [], laid = [], panel = [];
    for (let r = 0; r < n; r++) {
      table.push(time(w.table, 3));
      laid.push(time(w.tableLaidOut, 3));
      panel.push(time(w.panelMiss, 20));
    }
    const med = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    return { coldTable, coldPanel, table: med(table), laid: med(laid), panel: med(panel), rows: w.rows(), sub: w.sub() };
  }, [runs]);

  const threadMs = await threadClock(page);
  const cpuPer = async (name, reps) => {
    const t0 = await threadMs();
    await page.evaluate(([f, k]) => { for (let j = 0; j < k; j++) globalThis.work[f](); }, [name, reps]);
    return ((await threadMs()) - t0) / reps;
  };
  const cpuTable = [], cpuLaid = [], cpuWin = [], cpuPanel = [];
  for (let r = 0; r < runs; r++) {
    cpuWin.push(await cpuPer('windows', 5));
    cpuTable.push(await cpuPer('table', 5));
    cpuLaid.push(await cpuPer('tableLaidOut', 5));
    cpuPanel.push(await cpuPer('panelMiss', 40));
  }

  const ms = (x) => x.toFixed(3) + ' ms';
  console.log(`${where}: 7-day Moon table with a DX locator (${wall.rows} rows incl. day rows), median of ${runs}`);
  console.log(`  wall: build ${ms(wall.table)}, build and layout ${ms(wall.laid)}, first build after load ${ms(wall.coldTable)}  (goal < 30 ms)`);
  console.log(`  cpu:  build ${ms(median(cpuTable))}, build and layout ${ms(median(cpuLaid))}; of the build, the window search ${ms(median(cpuWin))}`);
  console.log(`${where}: forced Moon-box refresh with a window-cache miss, median of ${runs}`);
  console.log(`  wall: ${ms(wall.panel)}, first after load ${ms(wall.coldPanel)}  (goal < 5 ms)`);
  console.log(`  cpu:  ${ms(median(cpuPanel))}`);
  console.log(`  (last sub line: ${wall.sub})`);
} finally {
  await browser.close();
}
