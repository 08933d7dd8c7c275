// The antenna rotor through PstRotator or hamlib's rotctld: turn toward the
// entry line's locator or toward the Moon, follow the Moon every minute
// (holding a turn while the station transmits, or outside a chosen part of
// the minute). The page cannot send UDP or open TCP; the backend sends each
// command (/api/rotor) and reads rotctld's position back (/api/rotor/pos).
import { state, save, hasApi } from '../core/state.js';
import { $, say } from '../core/dom.js';
import { pad } from '../core/dates.js';
import { myLoc } from '../core/active.js';
import { loc2ll, fullLoc, bearing } from '../moon/geo.js';
import { moonAt, r1 } from '../moon/ephemeris.js';
import { minEl } from '../moon/stamp.js';
import { secondOf, inWindow, nextWindow } from './txwindow.js';
import { num, deg, readNumber } from '../core/numfmt.js';
import { hooks } from '../core/hooks.js';
import { sysText, sysInline } from '../core/syserr.js';
import { DOWN_TEXT } from '../core/health.js';

// The header the backend's guard wants on every call that changes something.
const GUARD = { 'X-Varovo': '1' };
const DEF_HOST = '127.0.0.1';
const DEF_PORT = 12000;
const DEF_RPORT = 4533;
const FOLLOW_MS = 60000;
// rotctld's position is read this often while following the Moon or while
// a turn may still be under way.
const POS_MS = 3000;
const TRACK_MS = 90000;
const WIN_FROM = 50;
const WIN_TO = 59;

const NO_OWN = 'Udfyld din egen locator under 6:Opsætning.';
const NO_DX = 'Indtast en gyldig locator, før antennen kan drejes.';
const NO_API = 'Antennestyring kræver exe-versionen af programmet.';

// The rotor card's message line. It keeps the last word until the next
// command: while following the Moon it tells what the last minute did.
function line(text) {
  const m = $('rot_msg');
  if (m) m.textContent = text;
}

const loud = (text) => {
  say(text);
  line(text);
};

const hamlib = () => state.rotor?.proto === 'rotctld';

// Host and port as sent, of the chosen protocol: the stored ones, the
// defaults where they are empty.
function target() {
  const r = state.rotor || {};
  if (hamlib()) {
    const host = String(r.rhost ?? '').trim() || DEF_HOST;
    const port = r.rport === '' || r.rport == null ? DEF_RPORT : r.rport;
    return { host, port, name: 'rotctld', proto: '&proto=rotctld' };
  }
  const host = String(r.host ?? '').trim() || DEF_HOST;
  const port = r.port === '' || r.port == null ? DEF_PORT : r.port;
  return { host, port, name: 'PstRotator', proto: '' };
}

const where = (t) => '&host=' + encodeURIComponent(t.host) + '&port=' + encodeURIComponent(t.port) + t.proto;

// POSTs one command; `out` reports the result. el is left out when it is
// not given.
export async function rotorSend(az, el, label, out) {
  const t = target();
  const q = 'az=' + encodeURIComponent(az) + (el == null ? '' : '&el=' + encodeURIComponent(el)) + where(t);
  let ok = false;
  let why = '';
  try {
    const r = await fetch('/api/rotor?' + q, { method: 'POST', headers: GUARD, cache: 'no-store' });
    ok = r.ok;
    if (!ok) why = sysText(await r.text().catch(() => ''), t.proto ? 'rotctld' : 'udp', t.host + ':' + t.port);
  } catch {
    why = DOWN_TEXT;
  }
  out(
    ok
      ? 'Antennen drejes mod ' + label + '.'
      : 'Kunne ikke sende til ' + t.name + ' (' + t.host + ':' + t.port + ').' + (why ? ' ' + why : ''),
  );
  if (ok && t.proto) {
    trackUntil = Date.now() + TRACK_MS;
    rotorPos();
  }
}

let trackUntil = 0;

// Reads rotctld's position into the card.
export async function rotorPos() {
  const el = $('rot_pos');
  if (!el || !hamlib() || !hasApi) return;
  const t = target();
  let j = null;
  let why = '';
  try {
    const r = await fetch('/api/rotor/pos?' + where(t).slice(1), { method: 'POST', headers: GUARD, cache: 'no-store' });
    if (r.ok) j = await r.json();
    // The backend's reason, without the address it starts with.
    else {
      const raw = (await r.text()).trim().replace(/^rotctld \S+: /, '');
      why = sysInline(raw) || raw;
    }
  } catch {
    why = 'programmet svarer ikke';
  }
  // Only numbers (JSON turns NaN into null) of a place an antenna can point.
  const az = j?.az,
    e = j?.el;
  const real = typeof az === 'number' && typeof e === 'number' && az >= 0 && az <= 360 && e >= 0 && e <= 90;
  if (j && !real) why = 'rotctld gav Az ' + String(az) + ', El ' + String(e);
  el.textContent = real
    ? 'Rotorens position: Az ' + deg(az, 1) + ' El ' + deg(e, 1)
    : 'Rotorens position kan ikke læses fra rotctld (' + t.host + ':' + t.port + ')' + (why ? ': ' + why : '') + '.';
}

// The program stopped answering: no command reaches the rotor.
export function rotorDown(reason) {
  if (!hasApi) return;
  line(reason);
  const el = $('rot_pos');
  if (el && hamlib()) el.textContent = 'Rotorens position kan ikke læses: programmet svarer ikke.';
}

// Back: the card says so, and rotctld's position is read again.
export function rotorBack() {
  if (!hasApi) return;
  line('Programmet svarer igen.');
  rotorPos();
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
  // rotctld takes the elevation as the rotor's own axis: 0 to 90 degrees.
  const az = r1(m.az),
    el = hamlib() ? Math.min(90, Math.max(0, r1(m.el))) : r1(m.el);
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

// sending: whether anything transmits now (WSJT-X, the keyer); a turn then
// waits. The wiring hangs the answers on it.
export const rotorHooks = hooks('sending');

let followTimer = null;
let holdTimer = null;
let posTimer = null;
let held = false;

// Why a follow turn must wait now, or '' when it may be made.
function holdReason(now) {
  const r = state.rotor || {};
  if (r.txHold !== false && rotorHooks.any('sending')) {
    return 'Drejningen venter, mens der sendes; antennen drejes, når der modtages.';
  }
  if (r.win === true) {
    const from = secondOf(r.winFrom, WIN_FROM),
      to = secondOf(r.winTo, WIN_TO);
    if (!inWindow(new Date(now).getUTCSeconds(), from, to)) {
      const at = new Date(nextWindow(now, from, to));
      return (
        'Drejningen venter til ' +
        pad(at.getUTCHours()) +
        ':' +
        pad(at.getUTCMinutes()) +
        ':' +
        pad(at.getUTCSeconds()) +
        ' UTC (sekund ' +
        from +
        '–' +
        to +
        ').'
      );
    }
  }
  return '';
}

// A follow-the-Moon turn: made now when allowed, else held and made at the
// next allowed moment (checked every second).
function followTurn() {
  const why = holdReason(Date.now());
  if (why) {
    held = true;
    return line(why);
  }
  held = false;
  return moonTurn(true);
}

function showProto() {
  const h = hamlib();
  const pst = $('rot_pst'),
    rc = $('rot_rc');
  if (pst) pst.hidden = h;
  if (rc) rc.hidden = !h;
  // The card and the help name the program chosen, and only that one.
  for (const n of document.querySelectorAll('.rotname')) n.textContent = h ? 'rotctld' : 'PstRotator';
  for (const n of document.querySelectorAll('[data-rot]')) n.hidden = n.dataset.rot !== (h ? 'rotctld' : 'pst');
  const pos = $('rot_pos');
  if (pos && !h) pos.textContent = '';
}

// Reads a whole-number field as the other number fields are read: what is
// refused is said on the card's line and gives the default, shown back in
// the field.
function wholeOf(el, min, max, def, what) {
  const r = readNumber(el.value, { min, max, integer: true });
  if (r.error) line(what + ': ' + r.error + ' Bruger ' + def + '.');
  const v = r.error ? def : r.value;
  el.value = String(v);
  return v;
}
const portOf = (el, def) => wholeOf(el, 1, 65535, def, 'Port');

// The rotor card on the settings tab and the follow-the-Moon timer.
export function rotorWire() {
  const host = $('rot_host'),
    port = $('rot_port'),
    follow = $('rot_follow');
  if (!host) return;
  host.value = state.rotor?.host ?? '';
  port.value = state.rotor?.port ?? '';
  host.addEventListener('change', () => {
    state.rotor.host = host.value.trim() || DEF_HOST;
    save();
  });
  port.addEventListener('change', () => {
    state.rotor.port = portOf(port, DEF_PORT);
    save();
  });

  // Protocol and rotctld's address: stored only once the operator sets them.
  const proto = $('rot_proto'),
    rhost = $('rot_rhost'),
    rport = $('rot_rport');
  if (proto) {
    proto.value = hamlib() ? 'rotctld' : 'pst';
    rhost.value = state.rotor?.rhost ?? '';
    rport.value = state.rotor?.rport ?? '';
    showProto();
    proto.addEventListener('change', () => {
      state.rotor.proto = proto.value === 'rotctld' ? 'rotctld' : 'pst';
      save();
      showProto();
      rotorPos();
    });
    rhost.addEventListener('change', () => {
      state.rotor.rhost = rhost.value.trim() || DEF_HOST;
      rhost.value = state.rotor.rhost;
      save();
    });
    rport.addEventListener('change', () => {
      state.rotor.rport = portOf(rport, DEF_RPORT);
      save();
    });
    $('rot_read').addEventListener('click', () => rotorPos());
  }

  // The follow-the-Moon holds.
  const tx = $('rot_txhold'),
    win = $('rot_win'),
    from = $('rot_wfrom'),
    to = $('rot_wto');
  if (tx) {
    tx.checked = state.rotor?.txHold !== false;
    win.checked = state.rotor?.win === true;
    from.value = String(secondOf(state.rotor?.winFrom, WIN_FROM));
    to.value = String(secondOf(state.rotor?.winTo, WIN_TO));
    tx.addEventListener('change', () => {
      state.rotor.txHold = tx.checked;
      save();
    });
    win.addEventListener('change', () => {
      state.rotor.win = win.checked;
      save();
    });
    for (const [el, key, def] of [
      [from, 'winFrom', WIN_FROM],
      [to, 'winTo', WIN_TO],
    ]) {
      el.addEventListener('change', () => {
        state.rotor[key] = wholeOf(el, 0, 59, def, 'Sekund');
        save();
      });
    }
  }

  $('rot_turn').addEventListener('click', () => rotorTurn());
  $('rot_moon').addEventListener('click', () => moonTurn(false));
  follow.checked = !!state.rotor?.follow;
  follow.addEventListener('change', () => {
    state.rotor.follow = follow.checked;
    save();
    if (follow.checked) followTurn();
    else if (held) {
      held = false;
      line('');
    }
  });
  if (followTimer == null) {
    followTimer = setInterval(() => {
      if (state.rotor?.follow) followTurn();
    }, FOLLOW_MS);
  }
  if (holdTimer == null) {
    holdTimer = setInterval(() => {
      if (held && state.rotor?.follow) followTurn();
    }, 1000);
  }
  if (posTimer == null) {
    posTimer = setInterval(() => {
      if (hamlib() && (state.rotor?.follow || Date.now() < trackUntil)) rotorPos();
    }, POS_MS);
  }
}
