// The keyer through the browser's Web Serial port: timers that a hidden page
// does not slow down, the key and PTT lines switched from here, the loop
// that plays the queued elements on them, and opening the port.
import { K, dot } from './settings.js';
import { link, ckIsNative } from './port.js';
import { ckStat, ckInfo } from './status.js';

// ---- waiting ---------------------------------------------------------------------

// The browser runs a hidden or minimized page's timers at most once a second,
// and after five minutes once a minute: CW elements and repetition pauses
// would stretch to that. A worker's timers are not throttled so; the
// backend's clock (a long poll that answers after the pause) is not the
// browser's at all.
let worker = null;
let workerSeq = 0;
const workerDone = new Map();

export function workerAfter(ms, fn) {
  try {
    if (!worker) {
      const src =
        'const t={};onmessage=(e)=>{const[i,ms]=e.data;if(ms<0){clearTimeout(t[i]);delete t[i];return;}' +
        't[i]=setTimeout(()=>{delete t[i];postMessage(i);},ms);};';
      worker = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
      worker.onmessage = (e) => {
        const f = workerDone.get(e.data);
        workerDone.delete(e.data);
        f?.();
      };
    }
    const id = ++workerSeq;
    workerDone.set(id, fn);
    worker.postMessage([id, ms]);
    return () => {
      if (workerDone.delete(id)) worker.postMessage([id, -1]);
    };
  } catch {
    // No workers here (a page opened as a file may refuse them).
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  }
}

// Until `t` (performance.now()); the queue's wake ends it early.
function sleepUntil(q, t) {
  const ms = t - performance.now();
  if (ms <= 1) return Promise.resolve();
  return new Promise((res) => {
    const cancel = workerAfter(ms - 1, () => {
      q.wake = null;
      res();
    });
    q.wake = () => {
      cancel();
      q.wake = null;
      res();
    };
  });
}

// ---- the lines -----------------------------------------------------------------------

// Requests go to the port one after the other, so that a slow answer delays
// the lines but never reorders them.
let chain = Promise.resolve();

function signals(req) {
  const port = link.port;
  if (!port || ckIsNative()) return;
  const asked = performance.now();
  chain = chain.then(async () => {
    const t0 = performance.now();
    link.diag.q = Math.max(link.diag.q, t0 - asked);
    try {
      await port.setSignals(req);
    } catch {
      /* the loop keeps its timing */
    }
    link.diag.sig = Math.max(link.diag.sig, performance.now() - t0);
    link.diag.n++;
  });
}

export function ckKey(on) {
  if (!link.port) return;
  const k = K();
  const lv = on !== !!k.inv;
  const req = {};
  if (k.line !== 'RTS') req.dataTerminalReady = lv;
  if (k.line !== 'DTR') req.requestToSend = lv;
  signals(req);
}

export function ckPtt(on) {
  if (!link.port) return;
  const k = K();
  if (!k.ptt || k.ptt === 'NONE' || k.ptt === k.line || k.line === 'BEGGE') return;
  const lv = on !== !!k.pinv;
  signals(k.ptt === 'DTR' ? { dataTerminalReady: lv } : { requestToSend: lv });
}

// ---- the loop ------------------------------------------------------------------------

// Plays the queue `q` (the sending queue's state: its elements, the restart
// flag and the wake of the current wait) on the lines until it is empty;
// `done` is told in the end, after key and PTT are let go.
export async function serialRun(q, done) {
  link.diag = { late: 0, sig: 0, q: 0, n: 0 };
  const k = K();
  try {
    ckPtt(true);
    let due = performance.now() + (k.lead ?? 50);
    let lastOn = performance.now();
    let owe = 0;
    // A wait that ended late moves the rest of the sending: the element
    // after it keeps its whole length, and the lateness is what is reported.
    const moveLate = () => {
      const n = performance.now();
      if (n > due) {
        link.diag.late = Math.max(link.diag.late, n - due);
        due = n;
      }
    };
    await sleepUntil(q, due);
    moveLate();
    const onReset = async () => {
      q.reset = false;
      owe = 0;
      lastOn = performance.now();
      due = lastOn + 3 * dot();
      await sleepUntil(q, due);
      moveLate();
    };
    for (;;) {
      while (q.queue.length) {
        const s = q.queue.shift();
        if (!s.on && !q.queue.some((x) => x.on)) {
          if (!owe) ckKey(false);
          owe += s.u;
          continue;
        }
        if (owe) {
          due += owe * dot();
          owe = 0;
          if (due < performance.now()) due = performance.now();
        }
        moveLate();
        ckKey(s.on);
        due += s.u * dot();
        await sleepUntil(q, due);
        if (q.reset) {
          await onReset();
          continue;
        }
        moveLate();
        if (s.on) lastOn = due;
      }
      await sleepUntil(q, lastOn + (k.tail ?? 50));
      if (q.reset) await onReset();
      if (!q.queue.length) break;
      if (due < performance.now()) due = performance.now();
    }
  } finally {
    ckKey(false);
    ckPtt(false);
    done();
  }
}

// ---- the port --------------------------------------------------------------------------

export async function ckOpen(port) {
  await port.open({ baudRate: 9600 });
  link.port = port;
  ckKey(false);
  ckPtt(false);
  ckInfo();
}

// The operator picks a port in the browser's list (a port opened before is
// closed first).
export async function serialConnect() {
  const serial = navigator.serial;
  if (!serial) {
    ckStat('Web Serial findes ikke i denne browser. Brug Edge eller Chrome på en pc.');
    return;
  }
  if (link.port) {
    try {
      await link.port.close();
    } catch {
      /* closing a gone port */
    }
    link.port = null;
  }
  let port;
  try {
    port = await serial.requestPort();
  } catch {
    link.port = null;
    ckInfo();
    ckStat('Ingen port valgt.');
    return;
  }
  try {
    await ckOpen(port);
    ckStat('Port forbundet. Tastelinje: ' + K().line + '.');
  } catch {
    link.port = null;
    ckInfo();
    ckStat('Kunne ikke åbne porten (er den i brug i et andet program?).');
  }
}

// Start-up: a port this page was given before opens by itself, and a port
// pulled out is told.
export function serialWatch() {
  if (!navigator.serial) ckStat('Web Serial findes ikke her. Brug Edge eller Chrome på pc for at taste radioen.');
  else {
    navigator.serial.addEventListener?.('disconnect', () => {
      link.port = null;
      ckInfo();
      ckStat('Porten blev afbrudt.');
    });
    navigator.serial
      .getPorts?.()
      .then(async (ports) => {
        if (!ports.length || link.port) return;
        await ckOpen(ports[0]);
        ckStat('Port forbundet automatisk.');
      })
      .catch(() => {});
  }
}
