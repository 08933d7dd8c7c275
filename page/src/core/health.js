// Whether the program behind the page answers. A small ping every half
// second: a refused connection (the program ended) is known at once, a
// program that hangs after two pings' time. The features listen through
// `healthHooks` (filled in app/wiring.js): 'down' with the reason to show,
// 'up' when it answers again, so each sends the program what it needs.
import { hooks } from './hooks.js';
import { $, logMsg } from './dom.js';
import { worker } from './worker.js';

export const DOWN_TEXT = 'Programmet svarer ikke. Start Qx EME logbook igen; siden venter og fortsætter af sig selv.';
export const BACK_TEXT = 'Programmet svarer igen. UDP, keyer, radio og rotor er sendt til det.';

const EVERY_MS = 500;
const WAIT_MS = 1400;

export const healthHooks = hooks('down', 'up');

// The status line and the message area: the first thing said, the first
// place the operator looks.
function show(up) {
  const st = $('st_prog');
  if (st) {
    st.hidden = up;
    st.textContent = up ? '' : 'Programmet svarer ikke';
    st.title = up ? '' : DOWN_TEXT;
  }
  logMsg(up ? BACK_TEXT : DOWN_TEXT, up ? undefined : 'warn');
}

export const health = { up: true, running: false, timer: null, downAt: 0 };

// The reason the program cannot do anything now, or '' while it answers.
export const apiDown = () => (health.up ? '' : DOWN_TEXT);

// The ping runs in a worker with its own clock: a page whose timers are
// held or jump (a throttled tab, a test's clock) must not think the program
// gone while its answer is on the way. 'ok', 'late' (no answer in time) or
// 'gone' (refused: nothing listens any more).
async function pingJob(url, ms) {
  try {
    const r = await fetch(url, { cache: 'no-store', signal: AbortSignal.timeout(ms) });
    return r.ok ? 'ok' : 'gone';
  } catch (e) {
    return e?.name === 'TimeoutError' ? 'late' : 'gone';
  }
}
const pinger = worker({ pingJob });
const pingOnce = () => pinger('pingJob', location.origin + '/api/ping', WAIT_MS).catch(() => 'gone');

// A program that ended refuses at once; one late answer on a busy machine
// is asked once more before the page says the program is gone.
async function ping() {
  const first = await pingOnce();
  if (first !== 'late') return first === 'ok';
  return (await pingOnce()) === 'ok';
}

let checking = false;

// One ping now (also when another request just failed), then the next in
// its turn.
export async function healthCheck() {
  if (!health.running || checking) return;
  checking = true;
  clearTimeout(health.timer);
  const ok = await ping();
  checking = false;
  if (ok !== health.up) {
    health.up = ok;
    show(ok);
    if (ok) healthHooks.run('up');
    else {
      health.downAt = Date.now();
      healthHooks.run('down', DOWN_TEXT);
    }
  }
  health.timer = setTimeout(healthCheck, EVERY_MS);
}

// Started once the first ping found the program.
export function healthStart() {
  if (health.running) return;
  health.running = true;
  health.up = true;
  health.timer = setTimeout(healthCheck, EVERY_MS);
}
