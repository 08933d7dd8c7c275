/* global __bench, __watch -- set up in the page by the benchmark itself */
// The log as operations at contest size, in headless Chromium (Debian's)
// against the real service (build/qx-testserver on a free port of 127.0.0.1),
// with the log in the browser's real database and the journal on disk:
//   - start-up to a usable entry line (and to the whole log read and the
//     journal replayed);
//   - Enter to the QSO durable, from the Enter keydown's own time stamp: in
//     the journal (the network stack has the answer, which the service sends
//     once the line is synced) and in the database (a worker's read, queued
//     behind the page's write, first finds it), with the profile on disk as
//     the operator's is; and to "Gemt …" shown, which also waits for the
//     page's thread to finish drawing the new row; once with the operator's
//     pause before Enter and nothing after it, once with a key pressed at
//     once after Enter;
//   - another window's add, edit and delete applied: the main-thread time of
//     the channel's handler, and of the handler together with the tasks it
//     left behind (the counters);
//   - a key pressed right after Enter, after Alt+B and after another window's
//     change: its input delay from Event Timing (processingStart − startTime;
//     a keydown under 16 ms from input to paint has no entry and counts as
//     "<16");
//   - 200,000 QSOs in the database (the log and an archive of nine contests):
//     start-up, a search keystroke from input to the next paint (Event
//     Timing duration; while the start writes the archived logs to the
//     archive's journal, and after) and "Start ny contest".
// Prints medians, maxima and the load average; never fails on a number.
//   [QX_PAGE=file.html] node bench/logops.chromium.mjs [qsos] [samples]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchProfile, median } from './chromium.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const N = Number(process.argv[2]) || 20000;
const SAMPLES = Number(process.argv[3]) || 20;
const ARCHIVED = 9;
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const ms = (v) => (v == null || Number.isNaN(v) ? '-' : v < 16 && v === -1 ? '<16' : v.toFixed(1) + ' ms');
// Input delays: null (no entry) counts as under 16 ms.
const delays = (xs) => {
  const known = xs.filter((x) => x != null);
  const worst = known.length ? Math.max(...known) : null;
  const under = xs.length - known.length + known.filter((x) => x < 16).length;
  const mid = median(xs.map((x) => x ?? 0));
  return `${under} of ${xs.length} under 16 ms, median ${mid < 16 ? '<16' : mid.toFixed(0) + ' ms'}, worst ${worst == null ? '<16' : worst.toFixed(0) + ' ms'}`;
};
// Each channel message's handler alone, and with the page's own tasks that
// started within 50 ms after it (the counters it left for a task of their own).
const applied = ({ bc, mp }) => [bc.map((m) => m.d),
  bc.map((m) => m.d + mp.filter((x) => x.t >= m.t && x.t <= m.t + m.d + 50).reduce((a, x) => a + x.d, 0))];
const stat = (all) => {
  const xs = all.filter((x) => x != null);
  return `median ${ms(median(xs))}, max ${ms(Math.max(...xs))} of ${xs.length}` + (xs.length < all.length ? ` (${all.length - xs.length} not seen)` : '');
};

function makeQsos(n, prefix, t0) {
  const modes = ['CW', 'Q65A', 'Q65B', 'JT65B'];
  const out = [];
  for (let i = 0; i < n; i++) {
    const st = (i * 7919) % 1500;
    const d = new Date(t0 + (n - i) * 37000).toISOString();
    out.push({
      id: prefix + i.toString(36), call: 'K' + st + 'X', date: d.slice(0, 10).replace(/-/g, ''), time: d.slice(11, 19).replace(/:/g, ''),
      freq: '144.120', band: i % 10 ? '2m' : '70cm', mode: modes[i % 4], rsts: 'O', rstr: 'RO', loc: 'JO' + (st % 90 + 10) + 'AA',
      name: 'Op' + st, qth: '', comment: '', qst: 'Y', az: 123.4, el: 21.5, dxaz: 80.2, dxel: 12.1, dop: -321,
    });
  }
  return out;
}

const dir = mkdtempSync(join(tmpdir(), 'qx-bench-'));
const server = spawn(process.env.QX_TESTSERVER || resolve(root, 'build/qx-testserver'), ['--port', '0', '--dir', dir],
  { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, LUNABOOK_NOBROWSER: '1', XDG_DATA_HOME: dir } });
const url = await new Promise((res, rej) => {
  let out = '';
  server.stdout.on('data', (d) => {
    out += d;
    const m = /listening 127\.0\.0\.1:(\d+)/.exec(out);
    if (m) res('http://127.0.0.1:' + m[1]);
  });
  server.on('exit', () => rej(new Error('server ended')));
});

// In every page: when the entry line is usable and when the whole log is
// read (performance.now(), from the navigation), the channel handler's
// times, Event Timing entries of keys, and the moment of each Enter keydown.
const probe = () => {
  globalThis.__bench = { entry: 0, ready: 0, bc: [], mp: [], keys: [], inputs: [], enter: 0 };
  new MutationObserver(() => {
    const d = document.documentElement.dataset;
    if (!__bench.entry && d.entry === 'ready') __bench.entry = performance.now();
    if (!__bench.ready && d.log === 'ready') __bench.ready = performance.now();
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-log', 'data-entry'] });
  const desc = Object.getOwnPropertyDescriptor(BroadcastChannel.prototype, 'onmessage');
  Object.defineProperty(BroadcastChannel.prototype, 'onmessage', {
    configurable: true,
    set(fn) {
      desc.set.call(this, (e) => {
        const t = performance.now();
        fn.call(this, e);
        __bench.bc.push({ t, d: performance.now() - t });
      });
    },
    get() { return desc.get.call(this); },
  });
  // The page's tasks of its own (the counters after a change run in one).
  const mdesc = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
  Object.defineProperty(MessagePort.prototype, 'onmessage', {
    configurable: true,
    set(fn) {
      mdesc.set.call(this, (e) => {
        const t = performance.now();
        fn.call(this, e);
        __bench.mp.push({ t, d: performance.now() - t });
      });
    },
    get() { return mdesc.get.call(this); },
  });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.name === 'keydown') __bench.keys.push({ start: e.startTime, delay: e.processingStart - e.startTime, duration: e.duration });
      // The page's own work on a typed key runs on its input event.
      if (e.name === 'input') __bench.inputs.push({ start: e.startTime, handler: e.processingEnd - e.processingStart });
    }
  }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  addEventListener('keydown', (e) => { if (e.key === 'Enter') __bench.enter = e.timeStamp; }, true);
};

// A worker that reads the database's newest QSO over and over: a read made
// after the page's write waits for its commit, so the first read that finds
// a new QSO tells when it was committed (to about a millisecond).
const watchDb = () => {
  const src = `
    const seen = new Map();
    let last = '';
    onmessage = (e) => postMessage(seen.get(e.data) ?? null);
    const r = indexedDB.open('varovo-eme-log');
    r.onsuccess = () => {
      const db = r.result;
      db.onversionchange = () => db.close();
      const poll = () => {
        const t = db.transaction('qsos', 'readonly');
        const c = t.objectStore('qsos').openCursor(last ? IDBKeyRange.lowerBound(last, true) : null, last ? 'next' : 'prev');
        c.onsuccess = () => {
          const cur = c.result;
          if (!cur) return;
          const first = !last;
          last = cur.key;
          if (first) return;
          seen.set(cur.value.call, performance.timeOrigin + performance.now());
          cur.continue();
        };
        t.oncomplete = () => setTimeout(poll, 1);
      };
      poll();
    };`;
  globalThis.__watch = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
};
// When the watcher saw the QSO of `call` committed, in ms after the Enter keydown.
const committed = (p, call) => p.evaluate((c) => new Promise((done) => {
  const w = __watch;
  w.onmessage = (e) => done(e.data == null ? null : e.data - performance.timeOrigin - __bench.enter);
  w.postMessage(c);
}), call);
// When the journal's answer to the last append reached the network stack, in ms after the Enter keydown.
const journaled = (p) => p.evaluate(() => {
  const r = performance.getEntriesByType('resource').filter((x) => x.name.includes('/api/journal/append')).at(-1);
  return r && r.startTime >= __bench.enter ? r.responseStart - __bench.enter : null;
});

const now = (p) => p.evaluate(() => performance.now());

// Waits until the browser's and the service's processes (this process's
// descendants) used under 5 % of a core over a second: the database's own
// work after a bulk write goes on for seconds after the page's. Gives the
// time waited (at most 60 s).
function cpuTicks() {
  const procs = new Map();
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      procs.set(Number(pid), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      /* gone */
    }
  }
  const mine = (pid) => {
    for (let p = pid; p > 1; p = procs.get(p)?.ppid ?? 0) if (p === process.pid) return true;
    return false;
  };
  let sum = 0;
  for (const [pid, { ticks }] of procs) if (pid !== process.pid && mine(pid)) sum += ticks;
  return sum;
}
async function idle() {
  const t0 = Date.now();
  let last = cpuTicks();
  while (Date.now() - t0 < 60_000) {
    await new Promise((r) => setTimeout(r, 1000));
    const t = cpuTicks();
    if (t - last < 5) break;
    last = t;
  }
  return Date.now() - t0;
}
const settle = (p) => p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
// The Event Timing entry of the first keydown after `t`: its delay (null: none, under 16 ms).
const keyAfter = async (p, t, what = 'delay') => {
  await settle(p);
  await p.waitForTimeout(50);
  return p.evaluate(([t, w]) => { const e = __bench.keys.find((k) => k.start >= t); return e ? e[w] : null; }, [t, what]);
};

async function started(p) {
  await p.waitForFunction(() => __bench.ready > 0 && __bench.entry > 0, null, { timeout: 120_000 });
  return p.evaluate(() => [__bench.entry, __bench.ready]);
}

// Restarts, each followed by typing in the entry line for 3 s from the
// moment it is usable (a key every 50 ms): the work left after a start
// (the log read, the journal replayed, the copy on disk) must not hold a key.
async function starts(p, n) {
  const entry = [], ready = [], keys = [];
  for (let i = 0; i < n; i++) {
    await p.reload();
    await p.waitForFunction(() => __bench.entry > 0, null, { timeout: 120_000 });
    await p.locator('#call').focus();
    const t = await now(p);
    for (let k = 0; k < 30; k++) await p.keyboard.press(k % 2 ? 'Backspace' : 'a', { delay: 25 });
    const [e, r] = await started(p);
    await settle(p);
    const seen = await p.evaluate((t) => __bench.keys.filter((k) => k.start >= t).map((k) => k.delay), t);
    keys.push(...seen, ...Array(Math.max(0, 30 - seen.length)).fill(null));
    entry.push(e);
    ready.push(r);
  }
  return { entry, ready, keys };
}

// Puts `n` archived logs of N QSOs each straight into the database.
async function archive(p, n) {
  for (let k = 0; k < n; k++) {
    await p.evaluate(async ([qs, a]) => {
      const db = await new Promise((res, rej) => { const r = indexedDB.open('varovo-eme-log'); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
      await new Promise((res, rej) => {
        const t = db.transaction(['arch', 'logs'], 'readwrite');
        const arch = t.objectStore('arch');
        for (const q of qs) arch.put({ k: a + '|' + q.id, a, q: { ...q, rev: 1, seq: 1 } });
        t.objectStore('logs').put({ id: a, title: 'Contest ' + a, count: qs.length, c: 'c' + a, at: Date.now() - 1e9 });
        t.oncomplete = res;
        t.onerror = () => rej(t.error);
      });
      db.close();
    }, [makeQsos(N, 'a' + k + '-', Date.UTC(2023, k, 1)), 'arch' + k]);
  }
}

const ctx = await launchProfile(join(dir, 'profile'), { viewport: { width: 1400, height: 900 } });
try {
  await ctx.addInitScript(probe);
  // QX_PAGE=file: that page instead of the one built into the server (a page
  // changed since the last build, or another version's).
  if (process.env.QX_PAGE) {
    const html = readFileSync(process.env.QX_PAGE);
    await ctx.route(url + '/', (r) => r.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html }));
  }
  const a = await ctx.newPage();
  await a.goto(url + '/api/ping');
  await a.evaluate((doc) => localStorage.setItem('varovo-eme-v1', doc),
    JSON.stringify({ qsos: makeQsos(N, 'b', Date.UTC(2024, 10, 1)), my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '2m', mode: 'CW', layoutSet: true, layout: 'win' }));
  await a.goto(url + '/');
  await started(a);
  await a.waitForFunction(() => document.documentElement.dataset.ops === '0' || !document.documentElement.dataset.ops);
  await a.waitForTimeout(3000); // the journal written whole from the moved log
  const st = await starts(a, 5);
  const loadStart = load();

  const b = await ctx.newPage();
  await b.goto(url + '/');
  await started(b);

  // "Gemt" shown for `call`, in ms after the Enter keydown.
  const gemt = (call) => a.evaluate((c) => new Promise((done) => {
    const box = document.getElementById('msgs');
    const mo = new MutationObserver(() => {
      if (box.lastElementChild?.textContent.includes('Gemt ' + c + ' ')) { mo.disconnect(); done(performance.now() - __bench.enter); }
    });
    mo.observe(box, { childList: true });
  }), call);

  // Enter to durable and to "Gemt": the call typed, a pause, Enter, and
  // nothing more until "Gemt" is shown.
  await a.evaluate(watchDb);
  const inJournal = [], inDb = [], enter = [];
  await a.locator('#call').focus();
  for (let i = 0; i < SAMPLES; i++) {
    const call = 'DL' + i + 'YY';
    await a.keyboard.type(call);
    await settle(a);
    await a.waitForTimeout(150);
    const wait = gemt(call);
    await a.keyboard.press('Enter');
    enter.push(await wait);
    inJournal.push(await journaled(a));
    inDb.push(await committed(a, call));
    await a.waitForTimeout(100);
  }

  await a.evaluate(() => __watch.terminate());

  // The same with a key pressed at once after Enter: its input delay, and
  // "Gemt" behind it.
  const enterKey = [], afterEnter = [];
  for (let i = 0; i < SAMPLES; i++) {
    const call = 'DL' + i + 'ZZ';
    await a.keyboard.type(call);
    const wait = gemt(call);
    await a.keyboard.press('Enter');
    const t = await now(a);
    await a.keyboard.press('a');
    enterKey.push(await wait);
    afterEnter.push(await keyAfter(a, t));
    await a.keyboard.press('Backspace');
    await a.waitForTimeout(30);
  }
  // Typing on after Enter, a key every 50 ms for 3 s: the automatic copy on
  // disk (the whole log as ADIF, 5 MB at 20,000 QSOs) is written in that
  // time. Every keydown's input delay.
  const typing = [];
  for (let i = 0; i < 4; i++) {
    await a.waitForTimeout(2500); // a quiet spell: the next change is copied at once
    const call = 'DL' + i + 'XX';
    await a.keyboard.type(call);
    const wait = gemt(call);
    await a.keyboard.press('Enter');
    const t = await now(a);
    for (let k = 0; k < 30; k++) await a.keyboard.press(k % 2 ? 'Backspace' : 'a', { delay: 25 });
    await wait;
    await settle(a);
    await a.waitForTimeout(50);
    const keys = await a.evaluate((t) => __bench.keys.filter((k) => k.start >= t).map((k) => k.delay), t);
    typing.push(...keys, ...Array(Math.max(0, 30 - keys.length)).fill(null));
  }

  await b.waitForFunction((n) => __bench.bc.length >= n, 2 * SAMPLES + 4, { timeout: 30_000 });
  await settle(b);
  const otherAdd = applied(await b.evaluate(() => __bench));

  // Alt+B and a key right after it.
  const afterAltB = [], altB = [];
  for (let i = 0; i < SAMPLES; i++) {
    const t0 = await now(a);
    await a.keyboard.press('Alt+b');
    const t = await now(a);
    await a.keyboard.press('a');
    altB.push(await keyAfter(a, t0, 'duration'));
    afterAltB.push(await keyAfter(a, t));
    await a.keyboard.press('Backspace');
    await a.keyboard.press('Alt+Shift+b');
    await settle(a);
  }

  // Another window's edit and delete (sent on the channel as a window sends
  // them), and a key pressed in this window right after each change.
  const contest = await a.evaluate(async () => {
    const db = await new Promise((res) => { const r = indexedDB.open('varovo-eme-log'); r.onsuccess = () => res(r.result); });
    const v = await new Promise((res) => { const r = db.transaction('meta').objectStore('meta').get('contest'); r.onsuccess = () => res(r.result.v); });
    db.close();
    return v;
  });
  await b.evaluate(() => { __bench.bc.length = 0; __bench.mp.length = 0; });
  await b.locator('#call').focus();
  const afterOther = [];
  const ids = makeQsos(N, 'b', 0).slice(100, 100 + 2 * SAMPLES).map((q) => q.id);
  for (let i = 0; i < SAMPLES; i++) {
    for (const kind of ['edit', 'del']) {
      const id = ids[2 * i + (kind === 'del' ? 1 : 0)];
      await a.evaluate(([kind, id, c]) => {
        const ch = new BroadcastChannel('varovo-eme-log');
        const op = kind === 'del' ? { k: 'del', c, id, rev: 9 }
          : { k: 'edit', c, id, rev: 9, ch: ['name'], over: {}, q: { id, call: 'K1EDIT', date: '20241101', time: '000000', band: '2m', mode: 'CW', name: 'Edited', qst: 'Y', loc: 'JO30AA', rev: 9, seq: 1 } };
        ch.postMessage({ from: 'bench', op });
        ch.close();
      }, [kind, id, contest]);
      const t = await now(b);
      await b.keyboard.press('a');
      afterOther.push(await keyAfter(b, t));
      await b.keyboard.press('Backspace');
    }
  }
  await b.waitForFunction((n) => __bench.bc.length >= n, 2 * SAMPLES, { timeout: 30_000 });
  await settle(b);
  const otherEd = applied(await b.evaluate(() => __bench));
  await b.close();

  console.log(`log as operations, ${N} QSOs, load average at start ${loadStart}, now ${load()}`);
  console.log(`  start to a usable entry line: ${stat(st.entry)}; to the whole log read and the journal replayed: ${stat(st.ready)}`);
  console.log(`  input delay of keys typed for 3 s from the entry line usable: ${delays(st.keys)}`);
  console.log(`  Enter to the QSO synced in the journal on disk: ${stat(inJournal)}; committed in the database: ${stat(inDb)}`);
  console.log(`  Enter to "Gemt" shown: ${stat(enter)}; with a key pressed at once after Enter: ${stat(enterKey)}`);
  console.log(`  another window's QSO applied: handler ${stat(otherAdd[0])}; with the tasks it left ${stat(otherAdd[1])}`);
  console.log(`  another window's edit/delete applied: handler ${stat(otherEd[0])}; with the tasks it left ${stat(otherEd[1])}`);
  console.log(`  input delay of a key right after Enter: ${delays(afterEnter)}`);
  console.log(`  input delay of keys typed on for 3 s after Enter (the copy on disk written meanwhile): ${delays(typing)}`);
  console.log(`  input delay of a key right after Alt+B: ${delays(afterAltB)} (Alt+B itself, input to paint: ${delays(altB)})`);
  console.log(`  input delay of a key right after another window's change: ${delays(afterOther)}`);

  // Search keystrokes, input to the next paint.
  async function searchKeys(p) {
    await p.locator('#search').focus();
    const out = [];
    out.handlers = [];
    for (const word of ['k1', 'k12', 'jo3', 'op7', 'q65', 'k9']) {
      for (const ch of word) {
        const t = await now(p);
        await p.keyboard.press(ch);
        out.push(await keyAfter(p, t, 'duration'));
        out.handlers.push(await p.evaluate((t) => __bench.inputs.find((k) => k.start >= t)?.handler ?? null, t));
      }
      await p.keyboard.press('Control+a');
      await p.keyboard.press('Backspace');
      await settle(p);
    }
    await p.keyboard.press('Escape');
    return out;
  }
  const search20k = await searchKeys(a);
  console.log(`  search keystroke, input to next paint: ${delays(search20k)} (50 ms: ${search20k.filter((x) => x == null || x <= 50).length} of ${search20k.length} within; the page's handler: ${delays(search20k.handlers)})`);

  // 200,000 QSOs: the log and nine archived contests of the same size.
  await archive(a, ARCHIVED);
  const big = await starts(a, 3);
  // Right after a start the archived logs the file lacks are still being
  // written to the archive's journal (a worker's work): once while it runs,
  // once after.
  const search = await searchKeys(a);
  await a.waitForFunction(() => document.documentElement.dataset.ops === '0', null, { timeout: 120_000 });
  const waited = await idle();
  const searchDone = await searchKeys(a);
  await a.locator('#tb5').click();
  await a.locator('#newc').click();
  const nc = await a.evaluate(() => new Promise((done) => {
    const box = document.getElementById('msgs');
    const t0 = performance.now();
    const mo = new MutationObserver(() => {
      const t = box.lastElementChild?.textContent || '';
      if (/Ny blank log er klar|Kunne ikke arkivere/.test(t)) { mo.disconnect(); done([performance.now() - t0, t]); }
    });
    mo.observe(box, { childList: true });
    document.getElementById('newc').click();
  }));
  const archived = await a.locator('#arlist [data-act="open"]').count();
  await a.locator('#tb1').click();
  await a.locator('#search').focus();
  const search2 = [];
  for (const ch of 'k12') {
    const t = await now(a);
    await a.keyboard.press(ch);
    search2.push(await keyAfter(a, t, 'duration'));
  }
  console.log(`  ${N * (ARCHIVED + 1)} QSOs in the database (load average ${load()}):`);
  console.log(`    start to a usable entry line: ${stat(big.entry)}; to the whole log read: ${stat(big.ready)}`);
  console.log(`    input delay of keys typed for 3 s from the entry line usable: ${delays(big.keys)}`);
  for (const [when, xs] of [['while the start writes the archive to disk', search], [`after that, once the browser and the service were idle (${(waited / 1000).toFixed(1)} s later)`, searchDone]])
    console.log(`    search keystroke ${when}, input to next paint: ${delays(xs)} (50 ms goal: ${xs.filter((x) => x == null || x <= 50).length} of ${xs.length} within; the page's handler: ${delays(xs.handlers)})`);
  console.log(`    "Start ny contest": ${ms(nc[0])} to "${nc[1].replace(/^\d\d:\d\d /, '').slice(0, 40)}…", ${archived} logs in the archive`);
  console.log(`    search keystroke in the new log: ${delays(search2)}`);
} finally {
  await ctx.close();
  server.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
