// How long a QSO takes to reach the automatic copy on disk: from the Enter
// that saves it to the moment EME-log-sikkerhedskopi.adi in the backend's save
// folder holds it. The real page in Debian's headless Chromium against
// build/qx-testserver, a log of 1,000 and of 5,000 QSOs, each QSO after a
// quiet spell (the case the copy writes at once). Prints medians, never fails.
//   node bench/backup-latency.chromium.mjs [runs]
import { launchChromium, median } from './chromium.mjs';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2]) || 7;
const bin = process.env.QX_TESTSERVER || resolve(here, '../build/qx-testserver');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function makeLog(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const d = new Date(Date.UTC(2024, 9, 1) + i * 60000).toISOString();
    out.push({ id: 'b' + i.toString(36), call: 'K' + (i % 10) + 'X' + String.fromCharCode(65 + (i % 26)) + i.toString(36).toUpperCase(),
      date: d.slice(0, 10).replace(/-/g, ''), time: d.slice(11, 19).replace(/:/g, ''), freq: '1296.050', band: '23cm',
      mode: 'Q65B', rsts: '-21', rstr: '-19', loc: 'FN20QD', name: '', qth: '', comment: '', qst: 'Y' });
  }
  return out.reverse();
}

async function startServer(dir) {
  const child = spawn(bin, ['--port', '0', '--dir', dir], { stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, LUNABOOK_NOBROWSER: '1', XDG_DATA_HOME: dir } });
  const line = await new Promise((res, rej) => {
    child.on('error', rej);
    child.stdout.once('data', (d) => res(String(d)));
  });
  return { child, url: 'http://' + /listening (\S+)/.exec(line)[1] };
}

const dir = mkdtempSync(join(tmpdir(), 'qx-bench-'));
const copy = join(dir, 'EME files', 'EME-log-sikkerhedskopi.adi');
const server = await startServer(dir);
const browser = await launchChromium();
try {
  console.log(`chromium ${browser.version()}, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores`);
  for (const size of [1000, 5000]) {
    rmSync(join(dir, 'EME files'), { recursive: true, force: true });
    const context = await browser.newContext({ baseURL: server.url });
    const page = await context.newPage();
    await page.goto('/api/ping');
    await page.evaluate((doc) => localStorage.setItem('varovo-eme-v1', doc),
      JSON.stringify({ qsos: makeLog(size), my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '23cm', mode: 'Q65B' }));
    await page.goto('/');
    await page.waitForSelector('html.api');
    while (!existsSync(copy)) await sleep(20); // the log written at start
    const times = [];
    for (let i = 0; i < runs; i++) {
      await sleep(2200); // a quiet spell
      const call = 'OZ' + (i + 1) + 'LAT';
      await page.locator('#call').fill(call);
      const t0 = performance.now();
      await page.locator('#call').press('Enter');
      for (;;) {
        let text = '';
        try { text = readFileSync(copy, 'latin1'); } catch { /* between rename steps */ }
        if (text.includes('<CALL:' + call.length + '>' + call + ' ')) break;
        await sleep(1);
      }
      times.push(performance.now() - t0);
    }
    console.log(`QSO to disk, ${size.toLocaleString('en')} QSO log: median ${median(times).toFixed(0)} ms, `
      + `min ${Math.min(...times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms (${runs} QSOs, from Enter to the file)`);
    await context.close();
  }
} finally {
  await browser.close();
  server.child.kill();
  rmSync(dir, { recursive: true, force: true });
}
