// What the keyer sends: the queue of elements, the one loop that plays it on
// the open port's transport, a new text that restarts the sending or queues
// after it, the repetition of a macro with a pause (%G, %T) and its end.
import { state, live, hasApi } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { ckExpand, ckSegments } from './morse.js';
import { K } from './settings.js';
import { link, ckIsNative } from './port.js';
import { ckStat, ckInfo, ckShowDiag } from './status.js';
import { ckKey, ckPtt, serialRun } from './serial.js';
import { nativeRun, ckAfter, ckRelease, releaseOnLeave, ckUnsafe } from './native.js';
import { apiDown } from '../core/health.js';

// The sending's state, in one place; the transports' loops get it to drain
// the queue and to listen for a restart.
const q = {
  queue: [], // elements not yet handed to the transport
  running: false, // a transport's loop runs
  rep: null, // the repeated text and its pause (s), while repeating
  timer: null, // cancels the pause before the next repetition
  reset: false, // a new text: the loop lets the key go and starts over
  wake: null, // ends the loop's current wait early
  nudge: null, // ends the backend loop's current wait when text is queued
  said: '', // the "Sender …" line while it stands
  sent: '', // what that line names
};

// Something queued, running or repeating: Esc stops it.
export const ckBusy = () => q.queue.length > 0 || q.running || !!q.rep;

const vars = () => ({
  call: live.call,
  rsts: $('rsts')?.value,
  myCall: state.my.call,
  myLoc: state.my.loc,
  cut: !!K().cut,
});
const expand = (t) => ckExpand(t, vars());

// Removes %G and %T (with a pause number after the first %T); null pause
// means the setting.
export function ckRepParse(text) {
  const t = String(text);
  const rep = /%g/i.test(t);
  const m = /%t(\d+(?:[.,]\d+)?)?/i.exec(t);
  const pause = m && m[1] ? Number(m[1].replace(',', '.')) : null;
  const clean = t
    .replace(/%g/gi, '')
    .replace(/%t(\d+(?:[.,]\d+)?)?/gi, '')
    .replace(/\s+$/, '');
  return { rep, pause, clean };
}

export function ckCancelRep(msg) {
  const was = !!q.rep;
  if (q.timer) q.timer();
  q.timer = null;
  q.rep = null;
  if (was && msg) ckStat(msg);
}

function ckSchedule() {
  if (!q.rep || q.queue.length || q.timer) return;
  const r = q.rep;
  q.timer = ckAfter(
    r.pause * 1000,
    () => {
      q.timer = null;
      if (q.rep === r) ckPlay(r.text);
    },
    ckIsNative(),
  );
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
  if (!link.port) {
    ckStat('Ingen port forbundet. Tryk Forbind port under 7:CW-keyer.');
    return false;
  }
  // The program's port keys nothing while the program is gone.
  const down = link.port.native ? apiDown() : '';
  if (down) {
    ckStat('Intet sendt. ' + down);
    logMsg('CW ikke sendt. ' + down, 'warn');
    return false;
  }
  if (!queue && q.running) {
    q.queue = [];
    ckKey(false);
    q.reset = true;
    if (q.wake) q.wake();
    if (q.nudge) q.nudge();
  }
  const p = pause == null ? K().rep : pause;
  if (rep) q.rep = { text: clean, pause: p };
  const f = $('fstat');
  if (f) f.textContent = 'sender ' + K().wpm + ' WPM: ' + exp + (rep ? ' (gentager, Esc stopper)' : '');
  q.said = 'Sender ' + K().wpm + ' WPM: ' + exp + (rep ? '. Gentager med ' + p + ' s pause. Esc stopper.' : '');
  q.sent = K().wpm + ' WPM: ' + exp;
  ckStat(q.said);
  ckPlay(clean);
  return true;
}

function ckPlay(clean) {
  q.queue.push(...ckSegments(expand(clean), K()));
  if (q.nudge) q.nudge();
  // A failed request ends the loop (its finally cleans up); nothing to tell.
  run().catch(() => {});
}

// One loop at a time, on the transport of the open port; when it ends the
// next repetition is timed from there.
function run() {
  const native = ckIsNative();
  if (q.running) return Promise.resolve();
  q.running = true;
  return (native ? nativeRun : serialRun)(q, ended);
}

function ended() {
  q.running = false;
  // The "Sender …" line goes with the sending, unless a repetition or a
  // queued text goes on (or another line has taken its place).
  if (q.said && !q.rep && !q.queue.length && $('ck_stat')?.textContent === q.said) {
    const down = apiDown();
    ckStat(down ? 'Afbrudt: ' + q.sent + '. ' + down : 'Sendt: ' + q.sent + '.');
  }
  if (!q.rep) q.said = '';
  ckInfo();
  ckSchedule();
  setTimeout(ckShowDiag, 300);
}

export function ckStop() {
  ckCancelRep();
  q.queue = [];
  ckKey(false);
  if (ckIsNative()) ckRelease();
  ckStat('Stoppet.');
  ckInfo();
}

// A page that goes away (reload, closed window) stops its sending at once,
// and asks once more for lines that may still be keyed; a crash is caught
// by the backend when the wait's connection closes.
export function ckPageHide() {
  const sending = !!link.port && (q.running || !!q.rep || q.queue.length > 0);
  if (!sending && !ckUnsafe) return;
  ckCancelRep();
  q.queue = [];
  if (ckIsNative() || (ckUnsafe && hasApi)) releaseOnLeave();
  else {
    ckKey(false);
    ckPtt(false);
  }
}
