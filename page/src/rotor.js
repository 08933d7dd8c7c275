// The antenna rotor through PstRotator: turn toward the entry line's locator
// or toward the Moon, follow the Moon every minute. The page cannot send UDP;
// the backend sends one datagram per request (/api/rotor).
import { state, save, $, say, hasApi } from './state.js';
import { myLoc } from './active.js';
import { loc2ll, fullLoc, bearing } from './geo.js';
import { moonAt, r1 } from './moon.js';
import { minEl } from './moonstamp.js';
import { num, deg } from './numfmt.js';

// The header the backend's guard wants on every call that changes something.
const GUARD = { 'X-Varovo': '1' };
const DEF_HOST = '127.0.0.1';
const DEF_PORT = 12000;
const FOLLOW_MS = 60000;

const NO_OWN = 'Udfyld din egen locator under 6:Opsætning.';
const NO_DX = 'Indtast en gyldig locator, før antennen kan drejes.';
const NO_API = 'Antennestyring kræver exe-versionen af programmet.';

// The rotor card's message line. It keeps the last word until the next
// command: while following the Moon it tells what the last minute did.
function line(text) {
  const m = $('rot_msg');
  if (m) m.textContent = text;
}

const loud = (text) => { say(text); line(text); };

// Host and port as sent: the stored ones, the defaults where they are empty.
function target() {
  const r = state.rotor || {};
  const host = String(r.host ?? '').trim() || DEF_HOST;
  const port = r.port === '' || r.port == null ? DEF_PORT : r.port;
  return { host, port };
}

// POSTs one command; `out` reports the result. el is left out when it is
// not given.
export async function rotorSend(az, el, label, out) {
  const { host, port } = target();
  const q = 'az=' + encodeURIComponent(az) + (el == null ? '' : '&el=' + encodeURIComponent(el))
    + '&host=' + encodeURIComponent(host) + '&port=' + encodeURIComponent(port);
  let ok = false;
  try {
    const r = await fetch('/api/rotor?' + q, { method: 'POST', headers: GUARD, cache: 'no-store' });
    ok = r.ok;
  } catch {
    ok = false;
  }
  out(ok ? 'Antennen drejes mod ' + label + '.' : 'Kunne ikke sende til PstRotator (' + host + ':' + port + ').');
}

// Toward the Moon; quiet (the follow timer) writes only the card's line.
export function moonTurn(quiet) {
  const out = quiet ? line : loud;
  const own = loc2ll(myLoc());
  if (!own) return out(NO_OWN);
  const m = moonAt(own, Date.now());
  const me = minEl();
  // Below the minimum the antenna stays where it is.
  if (m.el < me) return out('Månen er under ' + num(me) + '° elevation (El ' + deg(m.el, 1) + ').');
  if (!hasApi) return out(NO_API);
  const az = r1(m.az), el = r1(m.el);
  return rotorSend(az, el, 'månen, Az ' + deg(m.az, 1) + ' El ' + deg(m.el, 1), out);
}

// Toward the locator in the entry line, short path from the own locator.
export function rotorTurn() {
  const loc = fullLoc($('loc')?.value);
  const dx = loc2ll(loc);
  const own = loc2ll(myLoc());
  if (!own) return loud(NO_OWN);
  if (!dx) return loud(NO_DX);
  if (!hasApi) return loud(NO_API);
  const az = r1(bearing(own, dx));
  return rotorSend(az, null, deg(az, 0) + ' (' + loc + ')', loud);
}

let followTimer = null;

// The rotor card on the settings tab and the follow-the-Moon timer.
export function rotorWire() {
  const host = $('rot_host'), port = $('rot_port'), follow = $('rot_follow');
  if (!host) return;
  host.value = state.rotor?.host ?? '';
  port.value = state.rotor?.port ?? '';
  host.addEventListener('change', () => {
    state.rotor.host = host.value.trim() || DEF_HOST;
    save();
  });
  port.addEventListener('change', () => {
    const t = port.value.trim();
    const n = /^\d+$/.test(t) ? Number(t) : NaN;
    state.rotor.port = n >= 1 && n <= 65535 ? n : DEF_PORT;
    port.value = String(state.rotor.port);
    save();
  });
  $('rot_turn').addEventListener('click', () => rotorTurn());
  $('rot_moon').addEventListener('click', () => moonTurn(false));
  follow.checked = !!state.rotor?.follow;
  follow.addEventListener('change', () => {
    state.rotor.follow = follow.checked;
    save();
    if (follow.checked) moonTurn(true);
  });
  if (followTimer == null) {
    followTimer = setInterval(() => { if (state.rotor?.follow) moonTurn(true); }, FOLLOW_MS);
  }
}
