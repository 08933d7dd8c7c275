// How soon the page knows the program is gone, and how soon it hears WSJT-X
// again once the program is back: the real page in Debian's headless
// Chromium against build/qx-testserver, stopped with SIGTERM and started
// again on the same port and folder. Goals: the status line says so within
// 2 s of the end; the first datagram after the restart is shown within 3 s
// of the program's start. Prints medians with the load average, never fails.
//   node bench/health.chromium.mjs [runs]
import { launchChromium, median } from './chromium.mjs';
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { heartbeat, status } from '../page/test/e2e/wsjtx-peer.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2]) || 5;
const bin = process.env.QX_TESTSERVER || resolve(here, '../build/qx-testserver');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startServer(dir, port = 0) {
  const child = spawn(bin, ['--port', String(port), '--dir', dir], { stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, LUNABOOK_NOBROWSER: '1', XDG_DATA_HOME: dir } });
  const line = await new Promise((res, rej) => {
    child.on('error', rej);
    child.stdout.once('data', (d) => res(String(d)));
  });
  const m = /listening 127\.0\.0\.1:(\d+)/.exec(line);
  if (!m) throw new Error('no start: ' + line);
  return { child, port: Number(m[1]), url: 'http://127.0.0.1:' + m[1] };
}
const stop = (child) => new Promise((r) => { child.once('exit', r); child.kill('SIGTERM'); });

const dir = mkdtempSync(join(tmpdir(), 'qx-bench-'));
const udpPort = 40000 + Math.floor(Math.random() * 20000);
const sock = createSocket('udp4');
const send = (buf) => new Promise((r) => sock.send(buf, udpPort, '127.0.0.1', () => r()));
let server = await startServer(dir);
const browser = await launchChromium();
try {
  console.log(`chromium ${browser.version()}, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores`);
  const context = await browser.newContext({ baseURL: server.url });
  const page = await context.newPage();
  await page.goto('/api/ping');
  await page.evaluate((doc) => localStorage.setItem('varovo-eme-v1', doc),
    JSON.stringify({ my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '2m', mode: 'JT65B', udp: { port: udpPort, fill: false } }));
  await page.goto('/');
  await page.waitForFunction((p) => document.getElementById('udp_stat').textContent === 'Lytter på 127.0.0.1:' + p, udpPort);
  const down = [], back = [];
  for (let i = 0; i < runs; i++) {
    await sleep(1500);
    const t0 = performance.now();
    await stop(server.child);
    await page.waitForFunction(() => !document.getElementById('st_prog').hidden, null, { polling: 10, timeout: 30000 });
    down.push(performance.now() - t0);
    await sleep(500);
    const t1 = performance.now();
    server = await startServer(dir, server.port);
    const call = 'K' + i + 'BCH';
    // WSJT-X sends every 15 s; here as often as the loop goes, until the page shows it.
    for (;;) {
      await send(heartbeat());
      await send(status({ dxcall: call }));
      const shown = await page.evaluate((c) => document.getElementById('udp_last').textContent.includes('DX ' + c), call);
      if (shown) break;
      if (performance.now() - t1 > 30000) throw new Error('nothing shown after the restart');
      await sleep(20);
    }
    back.push(performance.now() - t1);
  }
  const fmt = (xs) => `median ${median(xs).toFixed(0)} ms, min ${Math.min(...xs).toFixed(0)} ms, max ${Math.max(...xs).toFixed(0)} ms`;
  console.log(`program ended to "Programmet svarer ikke": ${fmt(down)} (goal 2000 ms, ${runs} runs)`);
  console.log(`program started to the first datagram shown: ${fmt(back)} (goal 3000 ms, includes the program's own start)`);
  console.log(`load average after: ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  await context.close();
} finally {
  sock.close();
  await browser.close();
  await stop(server.child).catch(() => {});
  rmSync(dir, { recursive: true, force: true });
}
