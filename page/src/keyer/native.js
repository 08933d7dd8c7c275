// The keyer through the backend: it holds the port and plays whole timelines
// on its lines, its clock times the pauses, and it tells when a port error
// may have left the transmitter keyed.
import { hasApi } from '../core/state.js';
import { logMsg } from '../core/dom.js';
import { GUARD } from '../core/http.js';
import { ckLevels, ckTimeline } from './morse.js';
import { K, dot, isNum } from './settings.js';
import { link } from './port.js';
import { ckStat, ckInfo, showSafe } from './status.js';
import { workerAfter } from './serial.js';
import { sysText } from '../core/syserr.js';
import { DOWN_TEXT } from '../core/health.js';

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

// ---- waiting ---------------------------------------------------------------------

// Calls `fn` after `ms` without the page's throttled timers; returns a
// function that cancels it. With `fromEnd` the backend counts the time from
// the end of its last playback (PTT off), which the page learns of late.
export function ckAfter(ms, fn, fromEnd = false) {
  if (!hasApi) return workerAfter(ms, fn);
  const ac = new AbortController();
  let done = false;
  const t0 = performance.now();
  const fire = () => {
    if (!done) {
      done = true;
      fn();
    }
  };
  let cancelRest = null;
  cwApi('cw-wait?pause=' + Math.max(0, Math.round(ms)) + (fromEnd ? '&from=end' : ''), null, ac.signal)
    .then((r) => {
      if (!r.ok) throw new Error(String(r.status));
      fire();
    })
    .catch(() => {
      // Not cancelled, and the backend did not answer as it should: the rest
      // of the pause on a worker.
      if (!done) cancelRest = workerAfter(Math.max(0, ms - (performance.now() - t0)), fire);
    });
  return () => {
    done = true;
    ac.abort();
    cancelRest?.();
  };
}

// A pause that Esc or a new text may end early (the queue's wake).
function pause(q, ms, fromEnd) {
  return new Promise((res) => {
    const cancel = ckAfter(
      ms,
      () => {
        q.wake = null;
        res();
      },
      fromEnd,
    );
    q.wake = () => {
      cancel();
      q.wake = null;
      res();
    };
  });
}

// ---- lines that may hold the transmitter keyed --------------------------------

// The backend reports `safe` false while a port error keeps it from writing
// the lines idle; it keeps trying by itself. Until it succeeds the page
// shows a red line with a button that asks once more, asks the backend
// again every few hundred ms, and sends cw-stop when the page goes away.
export let ckUnsafe = false;
let safeTimer = null;
let safeAsking = false;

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

// The lines idle once more, at once (Esc, the red line's button).
export function ckRelease() {
  cwApi('cw-stop?' + idleQuery())
    .catch(() => {})
    .finally(ckCheckSafe);
}

// The same from a page that goes away: the request outlives the page.
export function releaseOnLeave() {
  fetch('/api/cw-stop?' + idleQuery(), { method: 'POST', headers: GUARD, keepalive: true }).catch(() => {});
}

// ---- the loop --------------------------------------------------------------------

// While a playback runs the loop keeps one /api/cw-wait open: it answers when
// the playback ends (no timer of the page measures anything), and its
// connection closing tells the backend that the page is gone. `q` is the
// sending queue's state (elements, restart flag, wake and nudge); `done` is
// told in the end.
export async function nativeRun(q, done) {
  link.diag = { late: 0, sig: 0, q: 0, n: 0, err: '' };
  const idle = idleQuery();
  let all = [];
  let started = false;
  let wait = null;
  try {
    for (;;) {
      if (q.reset) {
        q.reset = false;
        await cwApi('cw-stop?' + idle);
        wait = null;
        all = [];
        started = false;
        await pause(q, 3 * dot(), true);
        continue;
      }
      if (q.queue.length) {
        const add = q.queue;
        q.queue = [];
        if (started) {
          const tl = ckTimeline([...all, ...add], K());
          if (tl) {
            const r = await cwApi('cw-play?extend=1', JSON.stringify(tl));
            if (r.status === 409) {
              all = add;
              started = false;
            } else all = [...all, ...add];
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
        if (!q.queue.length) break;
        all = [];
        continue;
      }
      if (!wait) {
        wait = cwApi('cw-wait')
          .then((r) => r.json())
          .then(
            (j) => ({ j }),
            () => ({ j: null }),
          );
      }
      const nudged = new Promise((res) => {
        q.nudge = res;
      });
      const got = await Promise.race([wait, nudged]);
      q.nudge = null;
      if (!got) continue; // text queued or a restart: the same wait goes on
      wait = null;
      const j = got.j;
      if (j && isNum(j.late)) link.diag.late = Math.max(link.diag.late, j.late);
      if (j && j.err) link.diag.err = String(j.err);
      if (j && j.safe === false) ckCheckSafe();
      // An answer that is not a status counts as the end of the playback.
      if (!j || !j.busy) {
        started = false;
        if (!q.queue.length) break;
        all = [];
      }
    }
    link.diag.n = 1;
  } finally {
    q.nudge = null;
    cwApi('cw-stop?' + idle)
      .catch(() => {})
      .finally(ckCheckSafe);
    done();
  }
}

// ---- connecting -------------------------------------------------------------------

export async function ckConnectNative() {
  const name = String(K().com ?? '')
    .trim()
    .toUpperCase();
  if (!/^COM\d{1,3}$/.test(name)) {
    ckStat('Skriv COM-portens navn (fx COM12) i feltet "COM-port til tastning".');
    return;
  }
  const l = ckLevels(false, false, K());
  let r;
  try {
    r = await cwApi('cw-open?port=' + encodeURIComponent(name) + '&d=' + l.d + '&r=' + l.r + '&ptt=' + pttLine());
  } catch {
    ckStat('Kunne ikke åbne ' + name + '. ' + DOWN_TEXT);
    return;
  }
  if (!r.ok) {
    const t = (await r.text().catch(() => '')).trim();
    ckStat('Kunne ikke åbne ' + name + '. ' + (sysText(t, 'keyer', name) || t + '.'));
    return;
  }
  link.port = {
    native: true,
    setSignals: async () => {},
    close: () => cwApi('cw-close'),
  };
  ckInfo();
  ckStat('Forbundet til ' + name + ' via programmet (præcis timing). Tastelinje: ' + K().line + '.');
  ckCheckSafe();
}

// The program stopped answering: a port it held is gone with it.
export function ckDown(reason) {
  if (!link.port?.native) return;
  ckStat(reason);
  ckInfo();
}

// Back: the port it held is opened again (a restarted program holds none).
export function ckBack() {
  if (link.port?.native) {
    link.port = null;
    ckConnectNative();
  } else ckAutoConnect();
}

// Start-up: called after a successful ping.
export function ckAutoConnect() {
  const k = K();
  if (!link.port && k.native && String(k.com ?? '').trim()) setTimeout(ckConnectNative, 300);
  // A page before this one may have left lines in doubt.
  ckCheckSafe();
}
