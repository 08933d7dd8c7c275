// The operator's side of the CW keyer: settings and macros, sending with
// restart or queue, repetition with a pause, the speed keys, the two
// transports (the backend's timeline player, or Web Serial lines switched
// here), the keyer tab and the macro bar under the entry line.
import { state, save, hasApi, live } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { ckExpand, ckSegments, ckLevels, ckTimeline } from './morse.js';
import { GUARD } from '../core/http.js';
import { readNumber, num as shown } from '../core/numfmt.js';
import { hooks } from '../core/hooks.js';

// The keyer's text window (Ctrl+K) sits on top of the keyer and is hung
// here by the wiring: textWindowBuild makes the window (before the keyer
// first refreshes it), textWindowOpen shows it.
// inList asks whether the log's list has the keys (then F-keys are the
// list's); turn turns the antenna to the DX locator (Ctrl+A, the button).
export const keyerHooks = hooks('textWindowBuild', 'textWindowOpen', 'inList', 'turn');
const runKeyerHooks = keyerHooks.run;

export const CK_DEF = [
  { n: 'CQ EME', t: 'CQ CQ CQ DE %m %m %m %G' },
  { n: 'Kald', t: '%c %c %c DE %m %m %m' },
  { n: 'Kald + O', t: '%c DE %m %m OOO OOO' },
  { n: 'RO', t: '%c DE %m RO RO RO' },
  { n: 'RRR', t: 'RRR RRR RRR DE %m' },
  { n: '73', t: 'TNX QSO 73 DE %m TU <SK>' },
  { n: 'QRZ', t: 'QRZ DE %m %m' },
  { n: 'Mit kald', t: '%m %m %m %m' },
  { n: 'Loc', t: '%l %l DE %m' },
];

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Repairs state.keyer in `s` (the freshly loaded state by default).
export function ckDefaults(s = state) {
  if (s.keyer === null || typeof s.keyer !== 'object' || Array.isArray(s.keyer)) s.keyer = {};
  const k = s.keyer;
  const fix = (f, ok, d) => { if (!ok(k[f])) k[f] = d; };
  fix('wpm', (v) => isNum(v) && v >= 5, 15);
  fix('weight', (v) => isNum(v) && v >= 30 && v <= 70, 50);
  fix('wmin', (v) => isNum(v) && v >= 5 && v <= 60, 5);
  fix('wmax', (v) => isNum(v) && v >= k.wmin && v <= 60, 60);
  fix('cgap', (v) => isNum(v) && v >= 3 && v <= 12, 4);
  fix('wgap', (v) => isNum(v) && v >= 7 && v <= 24, 9);
  fix('native', (v) => typeof v === 'boolean', true);
  fix('com', (v) => typeof v === 'string', 'COM12');
  fix('line', (v) => !!v, 'DTR');
  fix('ptt', (v) => !!v, 'NONE');
  fix('lead', (v) => isNum(v) && v >= 0, 50);
  fix('tail', (v) => isNum(v) && v >= 0, 50);
  fix('rep', (v) => isNum(v) && v >= 0, 4);
  fix('cut', (v) => v != null, false);
  // Ten macros is an older layout whose first nine are F4 to F12.
  if (Array.isArray(k.macros) && k.macros.length === 10) k.macros = k.macros.slice(0, 9);
  if (!Array.isArray(k.macros) || k.macros.length !== 9) k.macros = CK_DEF.map((m) => ({ ...m }));
  return k;
}

const K = () => state.keyer;

// ---- sending state --------------------------------------------------------------

export let ckPort = null;
let ckQueue = [];
let ckRunning = false;
let ckRep = null;
let ckTimer = null;
let ckReset = false;
let ckWake = null;
// Ends the backend loop's current wait when text is queued.
let ckNudge = null;
let ckChain = Promise.resolve();
let ckDiag = { late: 0, sig: 0, q: 0, n: 0 };

export const ckIsNative = () => !!(ckPort && ckPort.native);
// Something queued, running or repeating: Esc stops it.
export const ckBusy = () => ckQueue.length > 0 || ckRunning || !!ckRep;

const vars = () => ({
  call: live.call, rsts: $('rsts')?.value,
  myCall: state.my.call, myLoc: state.my.loc, cut: !!K().cut,
});
const expand = (t) => ckExpand(t, vars());
const dot = () => 1200 / K().wpm;

export function ckStat(t) {
  for (const id of ['ck_stat', 'cwp_st']) { const e = $(id); if (e) e.textContent = t; }
}

export function ckInfo() {
  const f = $('fstat');
  if (f) f.textContent = ckPort ? 'port OK' : 'ingen port';
}

export function ckRefresh() {
  for (const id of ['ck_wpm', 'cwp_wpm']) { const e = $(id); if (e) e.textContent = String(K().wpm); }
  const w = $('ck_speed');
  if (w && document.activeElement !== w) w.value = String(K().wpm);
}

export function ckWpm(d) {
  const k = K();
  k.wpm = Math.min(k.wmax, Math.max(k.wmin, k.wpm + d));
  save();
  ckRefresh();
}

// Removes %G and %T (with a pause number after the first %T); null pause
// means the setting.
export function ckRepParse(text) {
  const t = String(text);
  const rep = /%g/i.test(t);
  const m = /%t(\d+(?:[.,]\d+)?)?/i.exec(t);
  const pause = m && m[1] ? Number(m[1].replace(',', '.')) : null;
  const clean = t.replace(/%g/gi, '').replace(/%t(\d+(?:[.,]\d+)?)?/gi, '').replace(/\s+$/, '');
  return { rep, pause, clean };
}

export function ckCancelRep(msg) {
  const was = !!ckRep;
  if (ckTimer) ckTimer();
  ckTimer = null;
  ckRep = null;
  if (was && msg) ckStat(msg);
}

export function ckSchedule() {
  if (!ckRep || ckQueue.length || ckTimer) return;
  const r = ckRep;
  ckTimer = ckAfter(r.pause * 1000, () => {
    ckTimer = null;
    if (ckRep === r) ckPlay(r.text);
  }, ckIsNative());
}

export function ckSend(text, queue) {
  // A fresh state has no mode yet; the entry line then shows its first one.
  const mode = state.mode || live.mode || '';
  if (mode !== 'CW') {
    const m = 'Mode er ' + (mode || '?') + '. Skift til CW (Alt+M) for at sende CW.';
    ckStat(m);
    logMsg(m);
    return false;
  }
  ckCancelRep();
  const { rep, pause, clean } = ckRepParse(text);
  const exp = expand(clean);
  if (!ckSegments(exp, K()).length) return false;
  if (!ckPort) {
    ckStat('Ingen port forbundet. Tryk Forbind port under 7:CW-keyer.');
    return false;
  }
  if (!queue && ckRunning) {
    ckQueue = [];
    ckKey(false);
    ckReset = true;
    if (ckWake) ckWake();
    if (ckNudge) ckNudge();
  }
  const p = pause == null ? K().rep : pause;
  if (rep) ckRep = { text: clean, pause: p };
  const f = $('fstat');
  if (f) f.textContent = 'sender ' + K().wpm + ' WPM: ' + exp + (rep ? ' (gentager, Esc stopper)' : '');
  ckStat('Sender ' + K().wpm + ' WPM: ' + exp + (rep ? '. Gentager med ' + p + ' s pause. Esc stopper.' : ''));
  ckPlay(clean);
  return true;
}

export function ckPlay(clean) {
  ckQueue.push(...ckSegments(expand(clean), K()));
  if (ckNudge) ckNudge();
  // A failed request ends the loop (its finally cleans up); nothing to tell.
  ckRun().catch(() => {});
}

export function ckStop() {
  ckCancelRep();
  ckQueue = [];
  ckKey(false);
  if (ckIsNative()) cwApi('cw-stop?' + idleQuery()).catch(() => {}).finally(ckCheckSafe);
  ckStat('Stoppet.');
  ckInfo();
}

// ---- waiting ---------------------------------------------------------------------

// The browser runs a hidden or minimized page's timers at most once a second,
// and after five minutes once a minute: CW elements and repetition pauses
// would stretch to that. A worker's timers are not throttled so; the
// backend's clock (a long poll that answers after the pause) is not the
// browser's at all.
let worker = null;
let workerSeq = 0;
const workerDone = new Map();

function workerAfter(ms, fn) {
  try {
    if (!worker) {
      const src = 'const t={};onmessage=(e)=>{const[i,ms]=e.data;if(ms<0){clearTimeout(t[i]);delete t[i];return;}'
        + 't[i]=setTimeout(()=>{delete t[i];postMessage(i);},ms);};';
      worker = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
      worker.onmessage = (e) => { const f = workerDone.get(e.data); workerDone.delete(e.data); f?.(); };
    }
    const id = ++workerSeq;
    workerDone.set(id, fn);
    worker.postMessage([id, ms]);
    return () => { if (workerDone.delete(id)) worker.postMessage([id, -1]); };
  } catch {
    // No workers here (a page opened as a file may refuse them).
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  }
}

// Calls `fn` after `ms` without the page's throttled timers; returns a
// function that cancels it. With `fromEnd` the backend counts the time from
// the end of its last playback (PTT off), which the page learns of late.
export function ckAfter(ms, fn, fromEnd = false) {
  if (!hasApi) return workerAfter(ms, fn);
  const ac = new AbortController();
  let done = false;
  const t0 = performance.now();
  const fire = () => { if (!done) { done = true; fn(); } };
  let cancelRest = null;
  cwApi('cw-wait?pause=' + Math.max(0, Math.round(ms)) + (fromEnd ? '&from=end' : ''), null, ac.signal).then((r) => {
    if (!r.ok) throw new Error(String(r.status));
    fire();
  }).catch(() => {
    // Not cancelled, and the backend did not answer as it should: the rest
    // of the pause on a worker.
    if (!done) cancelRest = workerAfter(Math.max(0, ms - (performance.now() - t0)), fire);
  });
  return () => { done = true; ac.abort(); cancelRest?.(); };
}

export function ckSleepUntil(t) {
  const ms = t - performance.now();
  if (ms <= 1) return Promise.resolve();
  return new Promise((res) => {
    const cancel = workerAfter(ms - 1, () => { ckWake = null; res(); });
    ckWake = () => { cancel(); ckWake = null; res(); };
  });
}

// A pause that Esc or a new text may end early.
function pause(ms, fromEnd) {
  return new Promise((res) => {
    const cancel = ckAfter(ms, () => { ckWake = null; res(); }, fromEnd);
    ckWake = () => { cancel(); ckWake = null; res(); };
  });
}

// ---- Web Serial lines --------------------------------------------------------

function signals(req) {
  const port = ckPort;
  if (!port || ckIsNative()) return;
  const asked = performance.now();
  ckChain = ckChain.then(async () => {
    const t0 = performance.now();
    ckDiag.q = Math.max(ckDiag.q, t0 - asked);
    try { await port.setSignals(req); } catch { /* the loop keeps its timing */ }
    ckDiag.sig = Math.max(ckDiag.sig, performance.now() - t0);
    ckDiag.n++;
  });
}

export function ckKey(on) {
  if (!ckPort) return;
  const k = K();
  const lv = on !== !!k.inv;
  const req = {};
  if (k.line !== 'RTS') req.dataTerminalReady = lv;
  if (k.line !== 'DTR') req.requestToSend = lv;
  signals(req);
}

export function ckPtt(on) {
  if (!ckPort) return;
  const k = K();
  if (!k.ptt || k.ptt === 'NONE' || k.ptt === k.line || k.line === 'BEGGE') return;
  const lv = on !== !!k.pinv;
  signals(k.ptt === 'DTR' ? { dataTerminalReady: lv } : { requestToSend: lv });
}

// ---- the Web Serial loop -------------------------------------------------------

function afterLoop() {
  ckRunning = false;
  ckInfo();
  ckSchedule();
  setTimeout(ckShowDiag, 300);
}

export async function ckRun() {
  if (ckIsNative()) return ckRunNative();
  if (ckRunning) return;
  ckRunning = true;
  ckDiag = { late: 0, sig: 0, q: 0, n: 0 };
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
      if (n > due) { ckDiag.late = Math.max(ckDiag.late, n - due); due = n; }
    };
    await ckSleepUntil(due);
    moveLate();
    const onReset = async () => {
      ckReset = false;
      owe = 0;
      lastOn = performance.now();
      due = lastOn + 3 * dot();
      await ckSleepUntil(due);
      moveLate();
    };
    for (;;) {
      while (ckQueue.length) {
        const s = ckQueue.shift();
        if (!s.on && !ckQueue.some((x) => x.on)) {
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
        await ckSleepUntil(due);
        if (ckReset) { await onReset(); continue; }
        moveLate();
        if (s.on) lastOn = due;
      }
      await ckSleepUntil(lastOn + (k.tail ?? 50));
      if (ckReset) await onReset();
      if (!ckQueue.length) break;
      if (due < performance.now()) due = performance.now();
    }
  } finally {
    ckKey(false);
    ckPtt(false);
    afterLoop();
  }
}

// ---- the backend transport -----------------------------------------------------

export function cwApi(path, body, signal) {
  return fetch('/api/' + path, {
    method: 'POST',
    headers: body == null ? GUARD : { ...GUARD, 'Content-Type': 'application/json' },
    body,
    signal,
  });
}

// The line that holds PTT, for the backend's release order (key up first,
// then PTT off); 'none' when PTT is not used.
function pttLine() {
  const k = K();
  if (!k.ptt || k.ptt === 'NONE' || k.ptt === k.line || k.line === 'BEGGE') return 'none';
  return k.ptt === 'DTR' ? 'dtr' : 'rts';
}

const idleQuery = () => {
  const l = ckLevels(false, false, K());
  return 'd=' + l.d + '&r=' + l.r + '&ptt=' + pttLine();
};

// ---- lines that may hold the transmitter keyed --------------------------------

// The backend reports `safe` false while a port error keeps it from writing
// the lines idle; it keeps trying by itself. Until it succeeds the page
// shows a red line with a button that asks once more, asks the backend
// again every few hundred ms, and sends cw-stop when the page goes away.
export let ckUnsafe = false;
let safeTimer = null;
let safeAsking = false;

let safeErr = null; // the port's error while the lines are in doubt, else null

const safeText = () => (safeErr == null ? '' : 'Senderen kan stå tændt: tast og PTT kunne ikke slippes'
  + (safeErr ? ' (' + safeErr + ')' : '') + '. Programmet prøver igen hele tiden. Sluk senderen, hvis den sender.');

function showSafe(err) {
  safeErr = err;
  for (const id of ['ck_safe', 'fsafe']) {
    const box = $(id);
    if (!box) continue;
    box.hidden = err == null;
    const t = box.querySelector('.cksafe-text');
    if (t) t.textContent = safeText();
  }
}

export async function ckCheckSafe() {
  if (!hasApi || safeAsking) return;
  clearTimeout(safeTimer);
  safeTimer = null;
  safeAsking = true;
  let j = null;
  try {
    const r = await fetch('/api/cw-status', { headers: GUARD, cache: 'no-store' });
    if (r.ok) j = await r.json();
  } catch {
    j = null;
  }
  safeAsking = false;
  if (j && j.safe === false) {
    if (!ckUnsafe) logMsg('Senderen kan stå tændt: porten tog ikke imod slip af tast og PTT.');
    ckUnsafe = true;
    showSafe(String(j.err ?? ''));
  } else if (j && ckUnsafe) {
    ckUnsafe = false;
    showSafe(null);
    ckStat('Tast og PTT er sluppet.');
  }
  // Without an answer the doubt stays, and so does the asking.
  if (ckUnsafe) safeTimer = setTimeout(ckCheckSafe, 300);
}

// The red line's button: the lines idle once more, at once.
export function ckRelease() {
  cwApi('cw-stop?' + idleQuery()).catch(() => {}).finally(ckCheckSafe);
}

function safeLine(id) {
  const box = el('div', { id, className: 'warn cksafe', hidden: safeErr == null });
  box.style.fontWeight = 'bold';
  const b = el('button', { type: 'button', className: 'danger', textContent: 'Slip tast og PTT' });
  b.addEventListener('click', ckRelease);
  box.append(el('span', { className: 'cksafe-text', textContent: safeText() }), ' ', b);
  return box;
}

// While a playback runs the loop keeps one /api/cw-wait open: it answers when
// the playback ends (no timer of the page measures anything), and its
// connection closing tells the backend that the page is gone.
export async function ckRunNative() {
  if (ckRunning) return;
  ckRunning = true;
  ckDiag = { late: 0, sig: 0, q: 0, n: 0, err: '' };
  const idle = idleQuery();
  let all = [];
  let started = false;
  let wait = null;
  try {
    for (;;) {
      if (ckReset) {
        ckReset = false;
        await cwApi('cw-stop?' + idle);
        wait = null;
        all = [];
        started = false;
        await pause(3 * dot(), true);
        continue;
      }
      if (ckQueue.length) {
        const add = ckQueue;
        ckQueue = [];
        if (started) {
          const tl = ckTimeline([...all, ...add], K());
          if (tl) {
            const r = await cwApi('cw-play?extend=1', JSON.stringify(tl));
            if (r.status === 409) { all = add; started = false; } else all = [...all, ...add];
          } else all = [...all, ...add];
        } else all = add;
        if (!started) {
          const tl = ckTimeline(all, K());
          if (tl) {
            await cwApi('cw-play', JSON.stringify(tl));
            started = true;
            wait = null;
          }
        }
      }
      if (!started) {
        if (!ckQueue.length) break;
        all = [];
        continue;
      }
      if (!wait) {
        wait = cwApi('cw-wait').then((r) => r.json()).then((j) => ({ j }), () => ({ j: null }));
      }
      const nudged = new Promise((res) => { ckNudge = res; });
      const got = await Promise.race([wait, nudged]);
      ckNudge = null;
      if (!got) continue; // text queued or a restart: the same wait goes on
      wait = null;
      const j = got.j;
      if (j && isNum(j.late)) ckDiag.late = Math.max(ckDiag.late, j.late);
      if (j && j.err) ckDiag.err = String(j.err);
      if (j && j.safe === false) ckCheckSafe();
      // An answer that is not a status counts as the end of the playback.
      if (!j || !j.busy) {
        started = false;
        if (!ckQueue.length) break;
        all = [];
      }
    }
    ckDiag.n = 1;
  } finally {
    ckNudge = null;
    cwApi('cw-stop?' + idle).catch(() => {}).finally(ckCheckSafe);
    afterLoop();
  }
}

// A page that goes away (reload, closed window) stops its sending at once,
// and asks once more for lines that may still be keyed; a crash is caught
// by the backend when the wait's connection closes.
function ckPageHide() {
  const sending = !!ckPort && (ckRunning || !!ckRep || ckQueue.length > 0);
  if (!sending && !ckUnsafe) return;
  ckCancelRep();
  ckQueue = [];
  if (ckIsNative() || (ckUnsafe && hasApi)) {
    fetch('/api/cw-stop?' + idleQuery(), { method: 'POST', headers: GUARD, keepalive: true }).catch(() => {});
  } else {
    ckKey(false);
    ckPtt(false);
  }
}

// ---- connecting -------------------------------------------------------------------

export async function ckConnectNative() {
  const name = String(K().com ?? '').trim().toUpperCase();
  if (!/^COM\d{1,3}$/.test(name)) {
    ckStat('Skriv COM-portens navn (fx COM12) i feltet "COM-port til tastning".');
    return;
  }
  const l = ckLevels(false, false, K());
  let r;
  try {
    r = await cwApi('cw-open?port=' + encodeURIComponent(name) + '&d=' + l.d + '&r=' + l.r + '&ptt=' + pttLine());
  } catch {
    ckStat('Kunne ikke kontakte programmet.');
    return;
  }
  if (!r.ok) {
    const t = (await r.text().catch(() => '')).trim();
    ckStat('Kunne ikke åbne ' + name + ': ' + t + ' (er den i brug i et andet program, fx TUCNAK?)');
    return;
  }
  ckPort = {
    native: true,
    setSignals: async () => {},
    close: () => cwApi('cw-close'),
  };
  ckInfo();
  ckStat('Forbundet til ' + name + ' via programmet (præcis timing). Tastelinje: ' + K().line + '.');
  ckCheckSafe();
}

export async function ckOpen(port) {
  await port.open({ baudRate: 9600 });
  ckPort = port;
  ckKey(false);
  ckPtt(false);
  ckInfo();
}

export async function ckConnect() {
  if (K().native && hasApi) return ckConnectNative();
  const serial = navigator.serial;
  if (!serial) {
    ckStat('Web Serial findes ikke i denne browser. Brug Edge eller Chrome på en pc.');
    return;
  }
  if (ckPort) {
    try { await ckPort.close(); } catch { /* closing a gone port */ }
    ckPort = null;
  }
  let port;
  try {
    port = await serial.requestPort();
  } catch {
    ckPort = null;
    ckInfo();
    ckStat('Ingen port valgt.');
    return;
  }
  try {
    await ckOpen(port);
    ckStat('Port forbundet. Tastelinje: ' + K().line + '.');
  } catch {
    ckPort = null;
    ckInfo();
    ckStat('Kunne ikke åbne porten (er den i brug i et andet program?).');
  }
}

export async function ckDisconnect() {
  ckStop();
  if (ckPort) {
    const p = ckPort;
    ckPort = null;
    try { await p.close(); } catch { /* already gone */ }
  }
  ckStat('Port afbrudt.');
  ckInfo();
  ckCheckSafe();
}

// Start-up: called after a successful ping.
export function ckAutoConnect() {
  const k = K();
  if (!ckPort && k.native && String(k.com ?? '').trim()) setTimeout(ckConnectNative, 300);
  // A page before this one may have left lines in doubt.
  ckCheckSafe();
}

// ---- timing report ------------------------------------------------------------------

export function ckShowDiag() {
  const el = $('ck_diag');
  if (!el) return;
  const d = ckDiag;
  if ('err' in d) {
    if (!d.n) return;
    let t = 'Timing sidste afsendelse (tastning i programmet): største forsinkelse ' + d.late.toFixed(1) + ' ms';
    let warn = d.late > 3;
    t += warn ? '. Højere end forventet.' : '. Det er fint.';
    if (d.err) {
      t += ' FEJL på seriel port: ' + d.err + '.';
      warn = true;
    }
    el.textContent = t;
    el.classList.toggle('warn', warn);
    return;
  }
  if (!d.n) return;
  const a = Math.round(d.late), b = Math.round(d.sig), c = Math.round(d.q);
  const warn = a > 8 || b > 8 || c > 8;
  el.textContent = 'Timing sidste afsendelse: største forsinkelse i programmet ' + a + ' ms, porten svarede maks. på '
    + b + ' ms, ventetid i kø maks. ' + c + ' ms'
    + (warn ? '. Høje tal (over ca. 8 ms) giver ujævn CW, ofte pga. travl pc eller langsom USB-adapter.' : '. Det er fint.');
  el.classList.toggle('warn', warn);
}

// ---- keys ---------------------------------------------------------------------------

// F4 to F12: macros 1 to 9, restarting what is being sent.
export function ckFKey(e) {
  const m = /^F(\d+)$/.exec(e.key);
  if (!m || e.altKey || e.ctrlKey || e.metaKey) return false;
  const i = Number(m[1]) - 4;
  if (i < 0 || i > 8) return false;
  e.preventDefault();
  ckSend(K().macros[i].t, false);
  return true;
}

// PgUp / PgDn: speed, unless the focus belongs to a list or a text area.
export function ckPgKey(e) {
  if (e.key !== 'PageUp' && e.key !== 'PageDown') return false;
  if (e.altKey || e.ctrlKey) return false;
  const a = document.activeElement;
  if (keyerHooks.any('inList')) return false;
  if (a && (a.tagName === 'SELECT' || a.tagName === 'TEXTAREA' || a.closest?.('#loglist'))) return false;
  e.preventDefault();
  ckWpm(e.key === 'PageUp' ? 1 : -1);
  return true;
}

// ---- the macro bar and the keyer tab ----------------------------------------------

const el = (tag, props = {}, ...kids) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...kids);
  return e;
};
const toCall = () => $('call')?.focus();

export function ckBar() {
  const bar = $('fbar');
  if (!bar) return;
  const btn = (text, title, fn, cls) => {
    const b = el('button', { type: 'button', textContent: text, title: title || '' });
    if (cls) b.className = cls;
    b.addEventListener('click', fn);
    return b;
  };
  const kids = K().macros.map((m, i) => btn('F' + (i + 4) + ' ' + m.n, m.t, () => { ckSend(K().macros[i].t, false); toCall(); }));
  kids.push(el('span', { className: 'muted', textContent: 'WPM' }),
    btn('−', 'Langsommere (PgDn)', () => { ckWpm(-1); toCall(); }),
    el('b', { id: 'ck_wpm', className: 'ckwpm', textContent: String(K().wpm) }),
    btn('+', 'Hurtigere (PgUp)', () => { ckWpm(1); toCall(); }),
    btn('Stop', '', () => { ckStop(); toCall(); }, 'danger'),
    btn('CW-tekst', 'Skriv fri CW-tekst (Ctrl+K)', () => runKeyerHooks('textWindowOpen')),
    btn('Drej ant.', 'Drej antennen mod locatoren (Ctrl+A)', () => { runKeyerHooks('turn'); toCall(); }),
    el('span', { id: 'fstat', className: 'muted fstat' }));
  bar.replaceChildren(...kids);
  // Its own line under the bar, in sight whatever the bar holds.
  if (!$('fsafe')) bar.after(safeLine('fsafe'));
  ckInfo();
}

// A keyer field's text read as the other number fields are: { value } or
// { error }, never a part of the text.
const readIn = (lo, hi, integer) => (t) => readNumber(t, { min: lo, max: hi, integer });

export function ckInit() {
  ckDefaults();
  const k = K();
  const card = $('card_keyer');
  if (card) buildTab(card);
  runKeyerHooks('textWindowBuild');
  ckBar();
  ckRefresh();
  window.addEventListener('pagehide', ckPageHide);
  if (!navigator.serial) ckStat('Web Serial findes ikke her. Brug Edge eller Chrome på pc for at taste radioen.');
  else {
    navigator.serial.addEventListener?.('disconnect', () => {
      ckPort = null;
      ckInfo();
      ckStat('Porten blev afbrudt.');
    });
    navigator.serial.getPorts?.().then(async (ports) => {
      if (!ports.length || ckPort) return;
      await ckOpen(ports[0]);
      ckStat('Port forbundet automatisk.');
    }).catch(() => {});
  }
  return k;
}

function buildTab(card) {
  const k = K();
  const fld = (label, input) => el('label', { className: 'fld' }, el('span', { textContent: label }), input);
  const chk = (id, label, f, after) => {
    const i = el('input', { type: 'checkbox', id, checked: !!k[f] });
    i.addEventListener('change', () => { K()[f] = i.checked; save(); after?.(); });
    return el('label', { className: 'chk' }, i, ' ' + label);
  };
  const sel = (id, label, f, opts, after) => {
    const s = el('select', { id });
    for (const [v, t] of opts) s.append(el('option', { value: v, textContent: t }));
    s.value = k[f];
    s.addEventListener('change', () => { K()[f] = s.value; save(); after?.(s.value); });
    return fld(label, s);
  };
  // A number field, shown in the Danish form: `take` reads its text
  // ({ value } or { error }); `bad` says what a refused value does besides
  // the message ('ignore' leaves the text, 'reset' shows the kept value).
  const num = (id, label, f, integer, take, bad, after) => {
    const i = el('input', { id, size: 6, inputMode: integer ? 'numeric' : 'decimal', autocomplete: 'off',
      value: shown(k[f]) });
    i.addEventListener('change', () => {
      const r = take(i.value);
      if (r.error) {
        ckStat(label + ': ' + r.error);
        if (bad === 'reset') i.value = shown(K()[f]);
        return;
      }
      K()[f] = r.value; save(); after?.(r.value);
      i.value = shown(r.value);
    });
    return fld(label, i);
  };
  const intIn = (lo, hi) => readIn(lo, hi, true);
  const realIn = (lo, hi) => readIn(lo, hi, false);

  const native = chk('ck_native', 'Tast via programmet (præcis timing, anbefalet)', 'native', () => {
    ckStat(K().native ? 'Tastning via programmet. Tryk Forbind port.'
      : 'Tastning via browserens serielle port (mindre præcis). Tryk Forbind port.');
    if (ckPort) ckDisconnect();
  });
  const com = el('input', { id: 'ck_com', size: 6, value: k.com });
  com.addEventListener('change', () => { K().com = com.value.trim().toUpperCase(); com.value = K().com; save(); });
  const idleKey = () => ckKey(false);
  const idlePtt = () => ckPtt(false);
  const speed = el('input', { id: 'ck_speed', size: 4, inputMode: 'numeric', autocomplete: 'off', value: String(k.wpm) });
  const wpmIn = readIn(5, 60, true);
  speed.addEventListener('input', () => {
    const r = wpmIn(speed.value);
    if (!r.error) { K().wpm = r.value; save(); ckRefresh(); }
  });
  speed.addEventListener('blur', () => {
    const r = wpmIn(speed.value);
    if (r.error) ckStat('Hastighed (WPM): ' + r.error);
    if (r.error || r.value !== K().wpm) speed.value = String(K().wpm);
    ckRefresh();
  });

  const b = (text, fn, cls) => {
    const x = el('button', { type: 'button', textContent: text });
    if (cls) x.className = cls;
    x.addEventListener('click', fn);
    return x;
  };
  const rows = K().macros.map((m, i) => {
    const n = el('input', { id: 'ck_mn' + i, maxLength: 16, value: m.n });
    const t = el('input', { id: 'ck_mt' + i, value: m.t, autocapitalize: 'characters', spellcheck: false });
    n.addEventListener('input', () => { K().macros[i].n = n.value; save(); ckBar(); });
    t.addEventListener('input', () => { K().macros[i].t = t.value; save(); ckBar(); });
    return el('div', { className: 'ckrow' }, el('span', { className: 'ckkey', textContent: 'F' + (i + 4) }), n, t);
  });
  const now = el('input', { id: 'ck_now', placeholder: 'fx CQ TEST DE %m' });
  now.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); ckSend(now.value, false); }
  });

  const wgapFld = num('ck_wgap', 'Mellemrum mellem ord (priklængder, standard 7)', 'wgap', false, realIn(7, 24), 'reset');
  card.replaceChildren(
    el('h2', { textContent: 'CW-keyer' }),
    el('div', { className: 'ckbtns' },
      b('Forbind port', ckConnect), b('Afbryd', ckDisconnect),
      b('Test (VVV)', () => ckSend('VVV', false)), b('Stop (Esc)', ckStop, 'danger')),
    el('div', { id: 'ck_stat', className: 'ckstat' }),
    safeLine('ck_safe'),
    el('div', { id: 'ck_diag', className: 'ckdiag' }),
    el('div', { className: 'ckset' },
      native,
      fld('COM-port til tastning (fx COM12)', com),
      sel('ck_line', 'Tastelinje', 'line', [['DTR', 'DTR'], ['RTS', 'RTS'], ['BEGGE', 'DTR + RTS']]),
      chk('ck_inv', 'Inverteret', 'inv', idleKey),
      sel('ck_ptt', 'PTT-linje', 'ptt', [['NONE', 'Ingen'], ['RTS', 'RTS'], ['DTR', 'DTR']], (v) => {
        idlePtt();
        if (v === K().line) ckStat('PTT og tast bruger samme linje. Vælg en anden linje til PTT.');
      }),
      chk('ck_pinv', 'PTT inverteret', 'pinv', idlePtt),
      num('ck_lead', 'PTT før første tegn (ms)', 'lead', true, intIn(0, 1000), 'ignore'),
      num('ck_tail', 'PTT efter sidste tegn (ms)', 'tail', true, intIn(0, 1000), 'ignore'),
      fld('Hastighed (WPM)', speed),
      num('ck_weight', 'Weight (30–70, standard 50)', 'weight', true, intIn(30, 70), 'reset'),
      num('ck_wmin', 'PgUp/PgDn fra WPM', 'wmin', true, (t) => intIn(5, K().wmax)(t), 'reset'),
      num('ck_wmax', 'PgUp/PgDn til WPM', 'wmax', true, (t) => intIn(K().wmin, 60)(t), 'reset'),
      num('ck_cgap', 'Mellemrum mellem tegn (priklængder, standard 3)', 'cgap', false, realIn(3, 12), 'reset', (v) => {
        if (K().wgap < v + 3) {
          K().wgap = Math.max(7, v + 3);
          save();
          $('ck_wgap').value = shown(K().wgap);
        }
      }),
      wgapFld,
      num('ck_rep', 'Pause ved gentagelse (sek)', 'rep', false, realIn(0, 120), 'ignore'),
      chk('ck_cut', 'Forkortede tal (0=T, 9=N)', 'cut')),
    el('div', { className: 'ckrow ckhead' }, el('span', { textContent: 'Knap' }), el('span'), el('span', { textContent: 'Tekst' })),
    ...rows,
    fld('Send tekst nu (Enter sender)', now),
    el('p', { className: 'note', textContent:
      'Variabler: %c modstationens kaldesignal, %m dit kaldesignal, %r sendt rapport, %l din locator, %n intet. '
      + 'Prosigns skrives i vinkelparenteser, fx <SK> eller <AR>. F4 til F12 sender makroerne, F3 rydder indtastningen, '
      + 'PgUp/PgDn ændrer hastigheden, Esc stopper. Et nyt tryk afbryder det, der sendes, og starter forfra; '
      + 'tekst fra CW-vinduet sættes i kø efter det, der sendes. %G gentager makroen, %T8 giver 8 sekunders pause '
      + '(ellers pausen herover). PTT: PTT til, ventetid, tastning, efterløb, PTT fra; PTT er fra i pauserne mellem gentagelser. '
      + 'Via programmet tastes porten af exe-versionen (luk andre programmer, der bruger porten); via browseren kræves Edge eller Chrome. '
      + 'Radioen giver medhørstonen. Mellemrum måles i priklængder (standard 3 og 7); weight 50 er standard.' }));
}
