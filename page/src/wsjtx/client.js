// The WSJT-X / MSHV / JTDX client: the UDP settings card, the long-poll loop
// on the backend's event queue, and what each event does to band, mode and
// entry line. Logged QSOs and statuses go on to automatic logging (udpHooks).
import { state, save, hasApi, live, setEntry } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { bandFromFreq, freqShown } from '../core/bands.js';
import { bandChanged, modeChanged } from '../log/bandbox.js';
import { loc2ll } from '../moon/geo.js';
import { adifParse } from '../files/adifread.js';
import { adifFault } from '../files/adiffields.js';
import { udpMode as modeOf } from '../files/adifmodes.js';
import { editId, entryHooks } from '../log/entry.js';
import { moonRedraw } from '../core/frame.js';
import { GUARD } from '../core/http.js';
import { num } from '../core/numfmt.js';
import { hooks } from '../core/hooks.js';
import { healthCheck } from '../core/health.js';
import { sysText } from '../core/syserr.js';
import { fieldNumber } from '../core/fields.js';

const NO_API =
  'UDP kræver exe-versionen af programmet. I browseren kan loggen ikke tage imod data fra WSJT-X eller MSHV.';
const DEF_HOST = '127.0.0.1';
const DEF_PORT = 2237;

// Run-time state of the client; never saved.
export const udp = { seq: 0, polling: false, status: {}, lastFill: '', lastAlarm: '', lastAt: 0, retry: null };

// The client delivers; automatic logging consumes. Each slot is a list of
// functions, called in order:
//   logged(qso)            a program logged a QSO (fields as udpLog takes them)
//   status(e, mhz, mode)   a status arrived (the dupe alarm looks at its DX call)
//   alarmTest()            the card's button to hear the dupe alarm
//   decode(e)              a program decoded a message (the heard list)
//   settings()             the heard list's options changed
export const udpHooks = hooks('logged', 'status', 'alarmTest', 'decode', 'settings');
const runUdpHooks = udpHooks.run;

export function udpDefaults() {
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  if (!isObj(state.udp)) state.udp = {};
  const u = state.udp;
  for (const k of ['enabled', 'auto', 'fill', 'dupe']) if (u[k] == null) u[k] = true;
  // Other computers may send only when the operator says so; the logbook
  // asks WSJT-X for nothing unless told to.
  u.lan = u.lan === true;
  u.reply = u.reply === true;
  u.mark = u.mark === true;
  if (typeof u.host !== 'string' || !u.host) u.host = DEF_HOST;
  if (!(typeof u.port === 'number' && u.port > 0)) u.port = DEF_PORT;
  return u;
}

// The program's mode as the log writes it, with the sub-mode letter the
// program's last status gave when the event itself leaves it out.
export const udpMode = (mode, sub, id) => modeOf(mode, sub, id, udp.status);

export function udpProg(e) {
  const id = e && e.id != null ? String(e.id) : '';
  return id || 'WSJT-X';
}

export function ensureMode(m) {
  const sel = $('mode');
  if (m && ![...sel.options].some((o) => o.value === m)) sel.add(new Option(m, m));
}

// The listener's failure with the system's words in Danish and what to do.
export function udpStatusText(text) {
  const m = /^Kan ikke lytte på (\S+) \((.*)\)\./.exec(String(text));
  const step = m ? sysText(m[2], 'udp', m[1]) : '';
  return step ? 'Kan ikke lytte på ' + m[1] + '. ' + step : text;
}

export function udpStat(text, ok) {
  if (!ok) text = udpStatusText(text);
  const s = $('udp_stat');
  s.textContent = text;
  s.className = 'msgline ' + (ok ? 'good' : 'warn');
  const st = $('st_udp');
  st.textContent = ok ? 'UDP ' + state.udp.port : state.udp.enabled ? 'UDP fejl' : '';
  st.classList.toggle('good', !!ok);
  st.classList.toggle('warn', !ok);
  st.title = text;
}

// What the card says of datagrams refused from the network, and of an
// address only this computer can send to while the network is allowed.
export const refusedText = (count, from) =>
  count +
  (count === 1 ? ' datagram' : ' datagrammer') +
  ' fra ' +
  from +
  ' er afvist, fordi afsendere på netværket ikke er tilladt. Kører WSJT-X på ' +
  from +
  ', så sæt flueben i "Tillad afsendere på netværket".';
export const LOOPBACK_ONLY =
  'Med ' +
  DEF_HOST +
  ' hører logbogen kun denne computer. Skriv 0.0.0.0 som IP-adresse for at modtage fra WSJT-X på en anden computer.';
const isLoopback = (host) => /^127\./.test(host) || host === 'localhost';

// What a settings field could not take, on the card until the next change.
export function fieldLine(id, text) {
  const el = $(id);
  if (!el) return;
  el.textContent = text;
  el.hidden = !text;
}

function netLine(text) {
  const el = $('udp_net');
  if (!el) return;
  el.textContent = text;
  el.hidden = !text;
}

export function udpNoApi() {
  udpStat(NO_API, false);
  $('st_udp').textContent = '';
}

export async function udpConfig() {
  if (!hasApi) return udpNoApi();
  const u = state.udp;
  try {
    const r = await fetch('/api/udp/config', {
      method: 'POST',
      headers: { ...GUARD, 'Content-Type': 'application/json' },
      body: JSON.stringify({ enabled: !!u.enabled, host: u.host, port: u.port, lan: !!u.lan }),
    });
    const j = await r.json();
    const status = j && typeof j.status === 'string' ? j.status : '';
    udpStat(status, status.startsWith('Lytter'));
    netLine(u.enabled && u.lan && isLoopback(u.host) ? LOOPBACK_ONLY : '');
    if (!udp.polling) {
      udp.seq = Number(j?.seq) || 0;
      udpPoll();
    }
  } catch {
    udpStat('Kunne ikke starte UDP.', false);
  }
}

// The program stopped answering: nothing is heard until it is back.
export function udpDown(reason) {
  if (!hasApi || !state.udp.enabled) return;
  udpStat(reason, false);
  $('st_udp').textContent = 'UDP stoppet';
  udp.status = {};
}

// A restarted program starts with UDP off: the settings go again, and a
// poll waiting out its retry starts now.
export function udpBack() {
  if (!hasApi) return;
  udpConfig();
  if (udp.retry) udpPoll();
}

// Sends requests to the program whose decodes are shown: { id, reply } or
// { id, highlight }. Gives '' when they went, else the reason in Danish.
export async function udpSend(body) {
  if (!hasApi) return NO_API;
  try {
    const r = await fetch('/api/udp/send', {
      method: 'POST',
      headers: { ...GUARD, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const j = await r.json().catch(() => null);
    if (r.ok && j?.ok) return '';
    return typeof j?.error === 'string' ? j.error : 'UDP-forespørgslen blev afvist (' + r.status + ').';
  } catch {
    return 'UDP-forespørgslen kunne ikke sendes.';
  }
}

export async function udpPoll() {
  clearTimeout(udp.retry);
  udp.retry = null;
  udp.polling = true;
  let j;
  try {
    const r = await fetch('/api/udp/events?since=' + udp.seq, { headers: GUARD, cache: 'no-store' });
    if (!r.ok) throw new Error('poll ' + r.status);
    j = await r.json();
  } catch {
    // The program may have ended: the health check knows at once, and its
    // return restarts the poll (udpBack) without waiting for this timer.
    healthCheck();
    udp.retry = setTimeout(udpPoll, 3000);
    return;
  }
  for (const e of Array.isArray(j?.events) ? j.events : []) {
    try {
      udpEvent(e);
    } catch {
      // one bad event must not stop the others
    }
  }
  // Also when smaller: a restarted backend counts from 1 again.
  udp.seq = Number(j?.seq) || 0;
  // At once: the first datagram of a burst (a period's decodes) ends the
  // poll, and the rest are waiting. A poll with nothing new waits in the
  // backend.
  setTimeout(udpPoll, 0);
}

const last = (text) => {
  $('udp_last').textContent = text;
};

export function udpEvent(e) {
  if (!e) return;
  const prog = udpProg(e);
  switch (e.type) {
    case 'state':
      udpStat(e.text, e.ok);
      logMsg(e.ok ? e.text : udpStatusText(e.text), e.ok ? undefined : 'warn');
      break;
    case 'refused':
      netLine(refusedText(Number(e.count) || 1, String(e.from ?? '')));
      break;
    case 'heartbeat':
      udp.lastAt = Date.now();
      if (!(e.id in udp.status)) {
        udp.status[e.id] = {};
        last('Forbindelse fra ' + prog + (e.version ? ' ' + e.version : '') + '.');
      }
      break;
    case 'close':
      delete udp.status[e.id];
      last(prog + ' er lukket.');
      break;
    case 'status':
      udp.lastAt = Date.now();
      udpStatus(e);
      break;
    case 'decode':
      runUdpHooks('decode', e);
      break;
    case 'logged': {
      const hz = Number(e.freq);
      runUdpHooks('logged', {
        src: prog,
        call: e.call,
        grid: e.grid,
        hz: Number.isFinite(hz) ? hz : 0,
        mode: e.mode,
        sub: '',
        rsts: e.rsts,
        rstr: e.rstr,
        name: e.name,
        comment: e.comment,
        pwr: e.power,
        on: e.on || e.off,
        id: e.id,
      });
      break;
    }
    case 'adif': {
      const a = adifParse(e.adif || '');
      // A record cut short or with an impossible call, date or time is no
      // QSO: logging it would store a broken one.
      if (!a) {
        logMsg(prog + ': Logged ADIF afvist: et felt er længere end resten af teksten.', 'warn');
        break;
      }
      if (!a.CALL) break;
      if (adifFault({ ...a, QSO_DATE: a.QSO_DATE || '20000101', TIME_ON: a.TIME_ON || '0000' })) {
        logMsg(prog + ': Logged ADIF afvist: ugyldigt kaldesignal, dato eller klokkeslæt.', 'warn');
        break;
      }
      const mhz = a.FREQ ? Number(String(a.FREQ).replace(',', '.')) : 0;
      runUdpHooks('logged', {
        src: prog,
        call: a.CALL,
        grid: a.GRIDSQUARE,
        hz: Number.isFinite(mhz) ? mhz * 1e6 : 0,
        mode: a.MODE,
        sub: a.SUBMODE,
        rsts: a.RST_SENT,
        rstr: a.RST_RCVD,
        name: a.NAME,
        comment: a.COMMENT,
        pwr: a.TX_PWR,
        on: (a.QSO_DATE || '') + (String(a.TIME_ON || '').slice(0, 6) + '00'),
        id: e.id,
      });
      break;
    }
    default:
      break;
  }
}

// Frequency in MHz with at most six decimals and no trailing zeros.
export const mhzText = (f) => String(Number(f.toFixed(6)));

// Band, frequency (MHz) and mode from a radio's report: WSJT-X's status or
// the rig through rigctld. A null mode leaves the mode selector alone.
export function followRadio(f, mode) {
  const b = f ? bandFromFreq(f) : '';
  if (b && b !== live.band) {
    setEntry('band', b);
    bandChanged(true);
  }
  if (b) setEntry('freq', freqShown(mhzText(f)));
  if (mode != null) {
    ensureMode(mode);
    if (live.mode !== mode) {
      setEntry('mode', mode);
      modeChanged();
    }
  }
  moonRedraw(true);
}

// WSJT-X counts as reporting while it has said something (status or
// heartbeat, every 15 s at the least) within this time and not closed.
const REPORTING_MS = 30000;

// True while a WSJT-X status fills band and mode: the rig then waits.
export const udpReporting = () =>
  !!state.udp?.fill && Object.keys(udp.status).length > 0 && Date.now() - udp.lastAt < REPORTING_MS;

// True while the last status of any program says it transmits (a program
// that fell silent mid-transmission holds nothing for ever).
export const udpTransmitting = () =>
  Date.now() - udp.lastAt < REPORTING_MS && Object.values(udp.status).some((s) => s && s.transmitting === true);

export function udpStatus(e) {
  const prev = udp.status[e.id] || {};
  udp.status[e.id] = e;
  const f = (Number(e.dial) || 0) / 1e6;
  const mode = udpMode(e.mode, e.submode, e.id);
  runUdpHooks('status', e, f, mode);

  const dxcall = String(e.dxcall ?? '').trim();
  const dxgrid = String(e.dxgrid ?? '').trim();
  last(
    udpProg(e) +
      ': ' +
      mode +
      ' · ' +
      (f ? num(f, 3) + ' MHz' : '-') +
      (dxcall ? ' · DX ' + dxcall + (dxgrid ? ' ' + dxgrid : '') : '') +
      (e.transmitting === true ? ' · sender' : ''),
  );
  if (!state.udp.fill || editId != null) return;

  // The previous status's mode by the same rule, read with the status that
  // was current then.
  const prevF = (Number(prev.dial) || 0) / 1e6;
  const prevMode = prev.mode == null ? '' : modeOf(prev.mode, prev.submode, e.id, { [e.id]: prev });
  if ((f && f !== prevF) || mode !== prevMode) followRadio(f, mode);

  const dx = dxcall.toUpperCase();
  const typed = live.call.trim().toUpperCase();
  if (dx && dx !== udp.lastFill) {
    if (!typed || typed === udp.lastFill) fillDx(dx, dxgrid);
    udp.lastFill = dx;
  } else if (!dx && udp.lastFill && typed === udp.lastFill) {
    udp.lastFill = '';
  }
}

// The DX call (and its locator, when valid) into the entry line, as the
// operator would type them.
export function fillDx(call, grid) {
  const callEl = $('call');
  setEntry('call', call);
  callEl.dispatchEvent(new Event('input', { bubbles: true }));
  const g = String(grid ?? '')
    .trim()
    .toUpperCase();
  if (loc2ll(g)) {
    $('loc').value = g;
    entryHooks.run('locUser', true);
    $('loc').dispatchEvent(new Event('input', { bubbles: true }));
  }
  entryHooks.run('hideSuggest');
}

export function udpInit() {
  const u = udpDefaults();
  $('udp_on').checked = !!u.enabled;
  $('udp_host').value = u.host;
  $('udp_port').value = String(u.port);
  $('udp_lan').checked = u.lan;
  $('udp_auto').checked = !!u.auto;
  $('udp_fill').checked = !!u.fill;
  $('udp_dupe').checked = !!u.dupe;
  $('udp_reply').checked = u.reply;
  $('udp_mark').checked = u.mark;

  const listen = () => {
    const u = state.udp;
    u.enabled = $('udp_on').checked;
    u.lan = $('udp_lan').checked;
    u.host = $('udp_host').value.trim() || DEF_HOST;
    const p = fieldNumber($('udp_port').value, { min: 1, max: 65535, integer: true }, DEF_PORT, 'Port');
    u.port = p.value;
    $('udp_port').value = String(u.port);
    fieldLine('udp_fld', p.said);
    save();
    udpConfig();
  };
  for (const id of ['udp_on', 'udp_host', 'udp_port', 'udp_lan']) $(id).addEventListener('change', listen);
  for (const [id, key] of [
    ['udp_auto', 'auto'],
    ['udp_fill', 'fill'],
    ['udp_dupe', 'dupe'],
    ['udp_reply', 'reply'],
    ['udp_mark', 'mark'],
  ]) {
    $(id).addEventListener('change', () => {
      state.udp[key] = $(id).checked;
      save();
      runUdpHooks('settings');
    });
  }
  $('udp_dupetest').addEventListener('click', () => runUdpHooks('alarmTest'));
}
