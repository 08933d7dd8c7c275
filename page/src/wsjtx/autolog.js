// QSOs logged in WSJT-X, MSHV or JTDX: stored at once with Moon data (or put
// into the entry line), once even when they arrive both as QSO Logged and as
// Logged ADIF; and the alarm when the station just selected was worked before.
// Fed by the WSJT-X client's hooks.
import { state, savedMsg, live, setEntry } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { utcParts, fmtTime } from '../core/dates.js';
import { showTab, resetShownBand, moonRedraw } from '../core/frame.js';
import { bandFromFreq } from '../core/bands.js';
import { bandChanged, modeChanged } from '../log/bandbox.js';
import { loc2ll } from '../moon/geo.js';
import { freqMHz } from '../core/active.js';
import { logIndex, sameQsoOf, callFacts } from '../log/logindex.js';
import { qsoCalc } from '../log/flags.js';
import { editId, endEdit, clearForm, previewQso, entryHooks } from '../log/entry.js';
import { opAdd } from '../log/model.js';
import { log, run } from '../log/logstore.js';
import { moonStamp } from '../moon/stamp.js';
import { udp, udpMode, ensureMode, mhzText } from './client.js';
import { num } from '../core/numfmt.js';
import { hooks } from '../core/hooks.js';
import { makeQso, pwrText } from '../core/qso.js';

// The locator list fills these in: a locator for a call, and learning one.
export const autologHooks = hooks('cwLookup', 'cwUpdate');

const text = (v) => String(v ?? '').trim();

export function udpLog(o) {
  const call = text(o.call).toUpperCase();
  if (!call) return;

  let digits = String(o.on ?? '').replace(/\D/g, '');
  if (digits.length < 12) {
    const now = utcParts(new Date());
    digits = now.date + now.time;
  }
  digits = (digits + '00').slice(0, 14);

  const mhz = o.hz > 0 ? Number((o.hz / 1e6).toFixed(6)) : freqMHz();
  const band = bandFromFreq(mhz) || state.band || live.band;
  const mode = udpMode(o.mode, o.sub, o.id);
  const q = makeQso({
    call,
    date: digits.slice(0, 8),
    time: digits.slice(8, 14),
    freq: mhzText(mhz),
    band,
    mode,
    rsts: text(o.rsts),
    rstr: text(o.rstr),
    loc: text(o.grid).toUpperCase(),
    name: text(o.name),
    comment: text(o.comment),
    pwr: pwrText(o.pwr),
    src: o.src,
  });

  // The same QSO sent twice (logged and ADIF, a resend, or typed by hand):
  // left out, and said, so that a QSO the log lacks never goes unnoticed.
  const same = sameQsoOf(logIndex(log.qsos), q);
  if (same) {
    logMsg(refusedText(o.src, q, same), 'warn');
    return;
  }

  if (!loc2ll(q.loc)) q.loc = autologHooks.ask('cwLookup', call) || q.loc;

  if (state.udp.auto === false) {
    if (editId != null) endEdit();
    ensureMode(mode);
    if (band !== live.band) {
      setEntry('band', band);
      bandChanged(true);
    }
    setEntry('freq', q.freq);
    if (live.mode !== mode) {
      setEntry('mode', mode);
      modeChanged();
    }
    setEntry('call', call);
    $('call').dispatchEvent(new Event('input', { bubbles: true }));
    for (const id of ['rsts', 'rstr', 'loc', 'name', 'comment']) $(id).value = q[id];
    entryHooks.run('locUser', true);
    entryHooks.run('hideSuggest');
    showTab(1);
    previewQso();
    moonRedraw(true);
    logMsg('QSO fra ' + o.src + ': ' + call + ' står i indtastningslinjen. Tryk Enter for at gemme.');
    return;
  }

  moonStamp(q);
  const op = opAdd(log, q);
  resetShownBand();
  run(op).then(() => tellLogged(op.q, o.src, band, mode));
  autologHooks.run('cwUpdate', call, q.loc);
  if (live.call.trim().toUpperCase() === call && editId == null) {
    clearForm();
    udp.lastFill = call;
  }
}

// Why a QSO from WSJT-X was not logged: the QSO of the log it repeats.
export function refusedText(src, q, same) {
  return (
    'Ikke logget fra ' +
    src +
    ': ' +
    q.call +
    ' ' +
    q.band +
    ' ' +
    q.mode +
    ' · allerede logget kl. ' +
    fmtTime(String(same.time ?? '').slice(0, 4)) +
    ' UTC som ' +
    same.call +
    ' ' +
    (same.band || '?') +
    ' ' +
    same.mode +
    ' (samme station, bånd og modegruppe inden for 3 minutter).'
  );
}

function tellLogged(q, src, band, mode) {
  const flg = (qsoCalc().get(q.id) || {}).flg || '';
  let m = 'Logget fra ' + src + ': ' + q.call;
  if (q.loc) m += ' ' + q.loc;
  m += ' ' + band + ' ' + mode;
  if (q.rsts || q.rstr) m += ' ' + (q.rsts || '-') + '/' + (q.rstr || '-');
  if (q.el != null) m += ' · EL ' + num(q.el) + '°';
  if (q.dxel != null) m += ' · DX-EL ' + num(q.dxel) + '°';
  if (flg === 'D') m += ' · DUPE';
  if (flg === 'N') m += ' · nyt felt';
  const [line, unsaved] = savedMsg(m);
  logMsg(line, unsaved || flg === 'D' ? 'warn' : undefined);
}

export function udpDupeCheck(e, f, mode) {
  const dx = text(e.dxcall).toUpperCase();
  if (!dx) {
    udp.lastAlarm = '';
    return;
  }
  if (dx === udp.lastAlarm) return;
  udp.lastAlarm = dx;
  if (state.udp.dupe === false) return;
  const band = (f && bandFromFreq(f)) || live.band;
  if (callFacts(logIndex(log.qsos), dx, band, mode, !!state.opt.dupeBand, null).dup) dupeAlarm(dx);
}

let alarmT = null;
let alarmCtx = null;

export function dupeAlarm(call) {
  const o = $('dupealarm');
  const esc = String(call).replace(/&/g, '&amp;').replace(/</g, '&lt;');
  o.innerHTML = '<div class="da-big">DUBLET</div><div class="da-small">' + esc + ' er allerede kørt</div>';
  o.classList.remove('fading');
  o.hidden = false;
  clearTimeout(alarmT);
  alarmT = setTimeout(() => {
    o.classList.add('fading');
    alarmT = setTimeout(() => {
      o.hidden = true;
      o.classList.remove('fading');
      alarmT = null;
    }, 650);
  }, 2200);
  dupeBeep();
}

export function dupeBeep() {
  try {
    const AC = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!AC) return;
    alarmCtx ??= new AC();
    if (alarmCtx.state === 'suspended') alarmCtx.resume();
    const u = 1.2 / 20;
    let t = alarmCtx.currentTime + 0.05;
    for (const n of [3, 1, 1]) {
      const osc = alarmCtx.createOscillator();
      const g = alarmCtx.createGain();
      osc.frequency.value = 700;
      osc.connect(g).connect(alarmCtx.destination);
      g.gain.setValueAtTime(0, t);
      g.gain.linearRampToValueAtTime(0.35, t + 0.005);
      g.gain.setValueAtTime(0.35, t + n * u - 0.005);
      g.gain.linearRampToValueAtTime(0, t + n * u);
      osc.start(t);
      osc.stop(t + n * u + 0.01);
      t += n * u + u;
    }
  } catch {
    // no sound; the overlay still shows
  }
}
