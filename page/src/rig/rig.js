// The radio through hamlib's rigctld: the card "Radio (hamlib rigctld)" on
// tab 6 and the poll of the backend's last reading. The backend keeps the
// connection and reads the rig; the page takes each new reading through the
// same path as a WSJT-X status, unless WSJT-X is reporting (it knows the
// digital mode).
import { state, save, hasApi } from '../core/state.js';
import { $ } from '../core/dom.js';
import { GUARD } from '../core/http.js';
import { editId } from '../log/entry.js';
import { rigMode } from './rigrules.js';
import { bandFromFreq } from '../core/bands.js';
import { num } from '../core/numfmt.js';
import { hooks } from '../core/hooks.js';
import { sysInline, sysText } from '../core/syserr.js';
import { fieldNumber } from '../core/fields.js';
import { apiDown } from '../core/health.js';

// udpReporting: whether WSJT-X reports the radio (then it leads, not rigctld);
// follow(mhz, mode): the entry line takes the radio's frequency and mode.
export const rigHooks = hooks('udpReporting', 'follow');

const DEF_HOST = '127.0.0.1';
const DEF_PORT = 4532;
const DEF_INTERVAL = 1;
const NO_API = 'Radiostyring kræver exe-versionen af programmet.';
const SRC_RIG = 'Bånd og frekvens følger radioen (rigctld).';
const SRC_UDP = 'Bånd og frekvens følger WSJT-X, så længe det sender status.';
const SRC_OFF = 'Bånd og frekvens følger ikke radioen.';
const SRC_NONE = 'Ingen brugbar læsning fra radioen: bånd og frekvens er ikke ændret.';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function rigDefaults(s = state) {
  if (!isObj(s.rig)) s.rig = {};
  const r = s.rig;
  if (typeof r.on !== 'boolean') r.on = false;
  if (typeof r.host !== 'string' || !r.host.trim()) r.host = DEF_HOST;
  if (!(Number.isInteger(r.port) && r.port >= 1 && r.port <= 65535)) r.port = DEF_PORT;
  if (!(typeof r.interval === 'number' && r.interval >= 0.5 && r.interval <= 5)) r.interval = DEF_INTERVAL;
  return r;
}

// Run-time state; never saved. `applied` is the reading last put into the
// band box, so the operator's own change stands until the rig changes.
export const rig = { seq: -1, timer: null, gen: 0, applied: '', src: '' };

// The program's text with the system's words in Danish and what to do
// after them; the status line says the radio is lost while it is on.
function stat(text, ok) {
  const s = $('rig_stat');
  if (!s) return;
  const addr = state.rig.host + ':' + state.rig.port;
  const step = ok ? '' : sysText(text, 'rigctld', addr);
  const shown = ok ? text : (sysInline(text) || text) + (step ? ' ' + step : '');
  s.textContent = shown;
  s.className = 'msgline ' + (ok ? 'good' : 'warn');
  const st = $('st_rig');
  if (st) {
    const lost = !ok && !!state.rig.on && hasApi;
    st.hidden = !lost;
    st.textContent = lost ? 'Radio: ingen forbindelse' : '';
    st.title = lost ? shown : '';
  }
}

function source(text) {
  const s = $('rig_src');
  if (s && s.textContent !== text) s.textContent = text;
}

// A reading from the backend: band, frequency and mode follow it when it is
// new and WSJT-X is not reporting.
export function rigReading(j) {
  if (!state.rig.on) return source(SRC_OFF);
  if (rigHooks.any('udpReporting')) {
    rig.applied = ''; // when WSJT-X falls silent, the rig's reading is taken again
    return source(SRC_UDP);
  }
  const hz = Number(j?.hz);
  if (!(Number(j?.seq) > 0) || !(hz > 0)) return source(SRC_NONE);
  // Only a frequency inside a band the log knows moves the band.
  if (!bandFromFreq(hz / 1e6)) {
    return source(
      'Radioen melder ' +
        num(hz / 1e6, 6)
          .replace(/0+$/, '')
          .replace(/,$/, '') +
        ' MHz, som ikke ligger i et bånd, loggen kender. ' +
        'Bånd og frekvens er ikke ændret.',
    );
  }
  source(SRC_RIG);
  if (editId != null) return;
  const mode = rigMode(j.mode);
  const key = hz + ' ' + mode;
  if (key === rig.applied) return;
  rig.applied = key;
  rigHooks.run('follow', hz / 1e6, mode || null);
}

async function poll(gen) {
  if (gen !== rig.gen) return;
  let j = null;
  try {
    const r = await fetch('/api/rig/state', { headers: GUARD, cache: 'no-store' });
    if (r.ok) j = await r.json();
  } catch {
    j = null;
  }
  if (gen !== rig.gen) return;
  if (j) {
    stat(String(j.text ?? ''), !!j.connected);
    // Errors, silence and garbage give no reading: nothing is taken.
    if (j.connected) rigReading(j);
    else if (state.rig.on && !rigHooks.any('udpReporting')) source(SRC_NONE);
  } else {
    stat(apiDown() || 'Ingen svar fra programmet.', false);
  }
  // The next poll only after this one was answered.
  rig.timer = setTimeout(() => poll(gen), state.rig.interval * 1000);
}

// The program stopped answering: the band box no longer follows the radio.
export function rigDown(reason) {
  if (!hasApi || !state.rig.on) return;
  stat(reason, false);
  source('Bånd og frekvens følger ikke radioen, mens programmet ikke svarer.');
}

// Sends the card's settings to the backend and (re)starts the poll.
export async function rigConfig() {
  const gen = ++rig.gen;
  clearTimeout(rig.timer);
  rig.applied = '';
  const r = state.rig;
  source(r.on ? SRC_RIG : SRC_OFF);
  if (!r.on) stat('', true);
  if (!hasApi) {
    if (r.on) stat(NO_API, false);
    return;
  }
  try {
    const res = await fetch('/api/rig/config', {
      method: 'POST',
      headers: { ...GUARD, 'Content-Type': 'application/json' },
      body: JSON.stringify({ enabled: !!r.on, host: r.host, port: r.port, interval: r.interval }),
    });
    const j = await res.json();
    if (gen !== rig.gen) return;
    stat(String(j?.text ?? ''), !!j?.connected);
  } catch {
    if (gen === rig.gen) stat('Kunne ikke starte forbindelsen til rigctld.', false);
    return;
  }
  if (r.on) poll(gen);
}

export function rigInit() {
  // Registered here, not when the module is first read: the state module
  // may not be ready then. Later loads (an archived log opened) fill it too.
  const r = rigDefaults();
  const on = $('rig_on'),
    host = $('rig_host'),
    port = $('rig_port'),
    iv = $('rig_iv');
  if (!on) return;
  on.checked = r.on;
  host.value = r.host;
  port.value = String(r.port);
  iv.value = num(r.interval);
  source(r.on ? SRC_RIG : SRC_OFF);
  const apply = () => {
    const s = state.rig;
    s.on = on.checked;
    s.host = host.value.trim() || DEF_HOST;
    host.value = s.host;
    const p = fieldNumber(port.value, { min: 1, max: 65535, integer: true }, DEF_PORT, 'Port');
    s.port = p.value;
    port.value = String(s.port);
    const t = fieldNumber(iv.value, { min: 0.5, max: 5, bound: true }, DEF_INTERVAL, 'Interval');
    s.interval = t.value;
    iv.value = num(s.interval);
    const said = [p.said, t.said].filter(Boolean).join(' ');
    const fl = $('rig_fld');
    if (fl) {
      fl.textContent = said;
      fl.hidden = !said;
    }
    save();
    rigConfig();
  };
  for (const el of [on, host, port, iv]) el.addEventListener('change', apply);
}
