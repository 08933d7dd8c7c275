// A busy period on 2m: 100 decodes in one burst from a WSJT-X stand-in over
// real UDP, through build/qx-testserver, into the real page in Debian's
// headless Chromium with a log of 5,000 QSOs. Measured: from the last
// datagram sent to the paint that shows the burst's last call (Element
// Timing's renderTime of its row), and its two parts: to the page's poll
// that brought the last decodes answered (Resource Timing), and from there
// to the paint (the page's own work: judging, drawing, the frame). Both ends read the same wall clock
// (performance.timeOrigin + performance.now()). Each burst is a new period
// with calls of its own, so the list grows to its 400 rows (four periods);
// half of the calls are in the log. With and without the marks in WSJT-X.
// Then WSJT-X itself (page/test/e2e/wsjtx-real.mjs, under Xvfb) decodes
// recordings made by jt65sim, one station each: from its Decode datagram
// (taken at a UDP relay on its way to the backend, which also carries the
// marks back) to the paint that shows that station's row, same log.
// Prints medians with the load average, never fails on a number.
//   node bench/heard.chromium.mjs [bursts] [recordings]   (recordings 0: no WSJT-X)
import { launchChromium, median } from './chromium.mjs';
import { wsjtxPeer, Reader } from '../page/test/e2e/wsjtx-peer.mjs';
import { realWsjtx } from '../page/test/e2e/wsjtx-real.mjs';
import dgram from 'node:dgram';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const bursts = Number(process.argv[2]) || 12;
const recordings = process.argv[3] === undefined ? 5 : Number(process.argv[3]);
const bin = process.env.QX_TESTSERVER || resolve(here, '../build/qx-testserver');
const now = () => performance.timeOrigin + performance.now();
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');

const L = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const grid = (i) => L[i % 18] + L[(i * 7) % 18] + (i % 10) + ((i * 3) % 10);
// Distinct for every i below 6,760.
const logCall = (i) => 'DL' + (i % 10) + L[Math.floor(i / 10) % 26] + L[Math.floor(i / 260) % 26] + 'X';

// 5,000 QSOs on 2m, newest first: 2,500 stations, digital and CW.
function makeLog(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const d = new Date(Date.UTC(2026, 10, 28) + i * 9000).toISOString();
    out.push({ id: 'b' + i.toString(36), call: logCall(i % 2500), date: d.slice(0, 10).replace(/-/g, ''),
      time: d.slice(11, 19).replace(/:/g, ''), freq: '144.120', band: '2m', mode: i % 3 ? 'Q65B' : 'CW',
      rsts: '-21', rstr: '-19', loc: grid(i % 2500), name: '', qth: '', comment: '', qst: 'Y' });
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

// The page with the 5,000-QSO log, listening for WSJT-X on `udpPort`.
async function openPage(udpPort, udp) {
  const context = await browser.newContext({ baseURL: server.url, viewport: { width: 1180, height: 820 } });
  const page = await context.newPage();
  await page.goto('/api/ping');
  await page.evaluate((doc) => localStorage.setItem('varovo-eme-v1', doc), JSON.stringify({
    qsos: makeLog(5000), my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '2m', mode: 'Q65B',
    udp: { port: udpPort, ...udp } }));
  await page.goto('/');
  await page.waitForFunction(() => document.documentElement.dataset.log === 'ready');
  await page.locator('#udp_stat').filter({ hasText: 'Lytter på' }).waitFor({ state: 'attached' });
  return { context, page };
}

// The page tells when `call` was painted in the heard list: its row is
// marked for Element Timing the moment it is put in (before any frame), and
// the entry's renderTime is the paint that showed it. Gives [paint, the
// last poll answered before it], both on the wall clock.
const paintOf = (page, call) => page.evaluate((call) => new Promise((done) => {
  const rows = document.getElementById('heard_rows');
  performance.clearResourceTimings();
  new PerformanceObserver((list, po) => {
    for (const e of list.getEntries()) {
      if (e.identifier !== call) continue;
      po.disconnect();
      const paint = e.renderTime || e.loadTime;
      // The poll that brought the decode: the last one answered before the paint.
      const polls = performance.getEntriesByType('resource')
        .filter((r) => r.name.includes('/api/udp/events') && r.responseEnd <= paint);
      const got = polls.length ? Math.max(...polls.map((r) => r.responseEnd)) : NaN;
      done([performance.timeOrigin + paint, performance.timeOrigin + got]);
    }
  }).observe({ type: 'element' });
  const obs = new MutationObserver(() => {
    const row = rows.querySelector('.hrow[data-call="' + call + '"] .hd-c');
    if (!row) return;
    obs.disconnect();
    row.setAttribute('elementtiming', call);
  });
  obs.observe(rows, { childList: true });
}), call);

// A UDP relay: WSJT-X sends to `port`, the relay passes each datagram on to
// the backend at `to` and what comes back to WSJT-X; `onDecode(message, at)`
// hears each Decode datagram the moment it arrives.
async function relay(to, onDecode) {
  const front = dgram.createSocket('udp4'), back = dgram.createSocket('udp4');
  await Promise.all([front, back].map((s) => new Promise((res) => s.bind(0, '127.0.0.1', res))));
  let wsjtx = null;
  front.on('message', (buf, from) => {
    const at = now();
    wsjtx = from;
    back.send(buf, to, '127.0.0.1');
    const r = new Reader(buf);
    try {
      r.u32(); r.u32();
      if (r.u32() !== 2) return;
      r.utf8(); r.bool(); r.u32(); r.i32(); r.f64(); r.u32(); r.utf8();
      onDecode(r.utf8() ?? '', at);
    } catch { /* not a whole Decode */ }
  });
  back.on('message', (buf) => { if (wsjtx) front.send(buf, wsjtx.port, wsjtx.address); });
  return {
    port: front.address().port,
    close: () => Promise.all([front, back].map((s) => new Promise((res) => s.close(res)))),
  };
}

// A period's time as a recording's name gives it: minutes of the day as HHMM.
const hhmm = (m) => String(Math.floor(m / 60) % 24).padStart(2, '0') + String(m % 60).padStart(2, '0');

async function wsjtxItself() {
  const udpPort = 30000 + Math.floor(Math.random() * 20000);
  const { context, page } = await openPage(udpPort, { fill: false, mark: true });
  const arrived = new Map();
  const hop = await relay(udpPort, (message, at) => {
    const call = message.trim().split(/\s+/)[1];
    if (call && !arrived.has(call)) arrived.set(call, at);
  });
  const wsjtx = await realWsjtx({ port: hop.port, call: 'OZ1ABC', grid: 'JO65HP' });
  try {
    await wsjtx.dial('144.120');
    const times = [], drawn = [];
    for (let i = 0; i < recordings; i++) {
      // Half of them in the log.
      const call = i % 2 ? logCall(i) : 'K' + i + 'QX';
      const painted = paintOf(page, call);
      // Real squares: JT65 reads the far north (a second letter R) as a prefix.
      const square = ['FN20', 'EM13', 'IO91', 'JO62', 'KP20', 'QF56', 'PM95', 'FN42', 'EL29', 'GG87'][i % 10];
      await wsjtx.open(await wsjtx.wav('OZ1ABC ' + call + ' ' + square, hhmm(180 + i)));
      // A recording WSJT-X failed to decode is told and left out.
      const got = await Promise.race([painted, new Promise((res) => setTimeout(res, 60_000, null))]);
      if (!got) {
        console.log(`  no row for ${call} within 60 s (decoded by WSJT-X: ${arrived.has(call) ? 'yes' : 'no'})`);
        continue;
      }
      const [paintAt, polledAt] = got;
      times.push(paintAt - arrived.get(call));
      drawn.push(paintAt - polledAt);
    }
    console.log(`WSJT-X itself: its Decode datagram to the heard row painted, 5,000 QSO log, marks on: `
      + `median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms `
      + `(${times.length} of ${recordings} recordings decoded by it), load average ${load()}`);
    console.log(`  of which: poll answered to painted median ${median(drawn).toFixed(1)} ms`);
  } finally {
    await wsjtx.stop();
    await hop.close();
    await context.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'qx-bench-'));
const server = await startServer(dir);
const browser = await launchChromium();
try {
  console.log(`chromium ${browser.version()}, load average ${load()} on ${cpus().length} cores`);
  for (const mark of [false, true]) {
    const udpPort = 30000 + Math.floor(Math.random() * 20000);
    const { context, page } = await openPage(udpPort, { fill: false, mark });
    const peer = await wsjtxPeer(udpPort);
    const times = [], polled = [], drawn = [];
    for (let b = 0; b < bursts; b++) {
      const calls = Array.from({ length: 100 }, (_, i) => (i % 2 ? logCall(b * 100 + i) : 'K' + (i % 10) + L[b % 26] + L[i % 26] + L[(i * 3 + b) % 26]));
      const last = calls.at(-1);
      const painted = paintOf(page, last);
      await page.waitForTimeout(300);
      const time = (12 * 60 + b) * 60000;
      let sentAt = 0;
      for (let i = 0; i < calls.length; i++) {
        await peer.decode({ time, snr: -10 - (i % 20), df: 300 + i * 20, message: 'CQ ' + calls[i] + ' ' + grid(b * 100 + i) });
        sentAt = now();
      }
      const [paintAt, polledAt] = await painted;
      times.push(paintAt - sentAt);
      polled.push(polledAt - sentAt);
      drawn.push(paintAt - polledAt);
      if (mark) await peer.drain(200);
    }
    const rows = await page.locator('#heard_rows .hrow').count();
    console.log(`100 decodes, last datagram to heard list painted, 5,000 QSO log, marks ${mark ? 'on ' : 'off'}: `
      + `median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms `
      + `(${bursts} bursts, ${rows} rows at the end), load average ${load()}`);
    console.log(`  of which: last datagram to its poll answered in the page median ${median(polled).toFixed(1)} ms, `
      + `poll answered to painted median ${median(drawn).toFixed(1)} ms`);
    await peer.stop();
    await context.close();
  }
  if (recordings > 0) await wsjtxItself();
} finally {
  await browser.close();
  server.child.kill();
  rmSync(dir, { recursive: true, force: true });
}
