// The QSO entry line at the bottom of tab 1: typing, the duplicate line, the
// preview, the field keys, saving a new QSO and editing a logged one. Also
// the page's view of the judging rules of judge.js (the wrappers below read
// `state`).
import { state, save, savedMsg, live, setEntry } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { utcParts, fmtDate, fmtTime } from '../core/dates.js';
import { showTab, tabShown, redraw, resetShownBand } from '../core/frame.js';
import { myLoc } from '../core/active.js';
import { readFreq, freqShown } from '../core/bands.js';
import { loc2ll, fullLoc } from '../moon/geo.js';
import { num, normReport, shownReport } from '../core/numfmt.js';
import { moonPos } from '../moon/ephemeris.js';
import { moonStamp } from '../moon/stamp.js';
import * as judge from './judge.js';
import { logIndex, callFacts, squareWorked } from './logindex.js';
import { qsoCalc } from './flags.js';
import { opAdd } from './model.js';
import { log, run } from './logstore.js';
import { MOON_FIELDS } from '../moon/stamp.js';
import { hooks } from '../core/hooks.js';
import { makeQso, pwrText } from '../core/qso.js';

// The id of the QSO shown in the entry line for editing, or null, and the
// QSO as it was when the edit was opened (what the edit changes is measured
// against it).
export let editId = null;
let editBase = null;

// Field order for Space / Shift+Space, and the free-text fields in which a
// space is typed once they hold text.
export const FIELDS = ['call', 'rsts', 'rstr', 'qst', 'loc', 'name', 'qth', 'comment'];
export const TEXTF = ['name', 'qth', 'comment'];
// While a QSO is edited, its date and time follow the comment in that order.
const EDIT_FIELDS = [...FIELDS, 'ed_date', 'ed_time'];
const fieldOrder = () => (editId != null ? EDIT_FIELDS : FIELDS);

// Features that come later hook into the entry line here; each slot is a
// list of functions, called in order.
//   callInput()            after each input in the call field, with the
//                          duplicate line up to date (keyer: end a repetition;
//                          locator list: the hint)
//   saved(call, locTyped, before)  after a QSO from the entry line is stored,
//                          with the locator as typed and, for an edit, the
//                          QSO as it was (locator list: cwUpdate)
//   locUser(flag)          the LOC field now holds the operator's own choice
//                          (true: an edit opened) or not (false: cleared, saved)
//   hideSuggest()          F3 (suggestion box: sgHide)
//   rstDefault()           the reports go back to the band's defaults (band box)
//   repList()              the report lists follow the mode (band box)
//   leaveList()            F3 leaves the log's list mode (log table)
export const entryHooks = hooks('callInput', 'saved', 'locUser', 'hideSuggest', 'rstDefault', 'repList', 'leaveList');
const runHooks = entryHooks.run;

const SAMPLE_LOC = 'JO65';
const PLACEHOLDERS = { name: 'navn', qth: 'QTH', comment: 'kommentar' };

// ---- judging with the page's state -------------------------------------------

export function dupeKey(q) {
  return judge.dupeKey(q, state.opt);
}

// ---- small helpers -------------------------------------------------------------

// Upper case as typed, with the caret where it was.
function upcase(el) {
  const v = el.value,
    u = v.toUpperCase();
  if (v === u) return;
  const a = el.selectionStart,
    b = el.selectionEnd;
  el.value = u;
  if (el.id in live) live[el.id] = u;
  if (a != null && document.activeElement === el) el.setSelectionRange(a, b);
}

function setLine(el, text, cls) {
  el.textContent = text;
  el.className = 'dupe' + (cls ? ' ' + cls : '');
}

const hhmm = (t) => fmtTime(String(t ?? '').slice(0, 4));

function resetPlaceholders() {
  $('loc').placeholder = SAMPLE_LOC;
  for (const [id, ph] of Object.entries(PLACEHOLDERS)) $(id).placeholder = ph;
}

// ---- duplicate line ------------------------------------------------------------

export function checkDupe() {
  const line = $('dupe');
  const call = live.call.trim().toUpperCase();
  if (!call) {
    setLine(line, '', '');
    return;
  }
  const band = live.band,
    mode = live.mode;
  const { dup, last, count } = callFacts(logIndex(log.qsos), call, band, mode, !!state.opt.dupeBand, editId);
  if (dup) {
    setLine(
      line,
      'Dupe: ' +
        dup.call +
        ' er allerede kørt komplet på ' +
        (band || '?') +
        ' ' +
        (dup.mode || '') +
        ' ' +
        fmtDate(dup.date) +
        ' kl. ' +
        hhmm(dup.time) +
        ' UTC.',
      'warn',
    );
  } else if (last) {
    setLine(
      line,
      'Kørt ' +
        count +
        ' gang' +
        (count > 1 ? 'e' : '') +
        ' før. Sidst ' +
        fmtDate(last.date) +
        ' på ' +
        (last.band || '?') +
        ' ' +
        (last.mode || '') +
        (last.name ? ' (' + last.name + ')' : ''),
      'good',
    );
    // Stay until the entry line is cleared.
    if (!$('name').value && last.name) $('name').placeholder = last.name;
    if (!$('qth').value && last.qth) $('qth').placeholder = last.qth;
  } else {
    setLine(line, 'Ny station i loggen', 'good');
  }
}

// ---- preview -------------------------------------------------------------------

export function previewQso() {
  const band = live.band,
    mode = live.mode;
  $('in_mode').textContent = mode;
  // In the band box: left alone unless it changes, so a keystroke does not
  // lay out the boxes again.
  const cls = mode + ' · ' + (live.freq || '-') + ' MHz',
    sc = $('sc_class');
  if (sc.textContent !== cls) sc.textContent = cls;

  const own = loc2ll(myLoc());
  const locTxt = $('loc').value.trim().toUpperCase();
  // Measured from the locator as it will be logged (completed), so the
  // preview shows the figures the saved QSO gets.
  const dx = loc2ll(fullLoc(locTxt));
  const now = Date.now();
  $('pv_el').textContent = own ? num(Math.round(moonPos(own, now).el)) : '';
  $('pv_dxel').textContent = dx ? num(Math.round(moonPos(dx, now).el)) : '';
  const km = judge.typedKm(myLoc(), locTxt);
  $('pv_km').textContent = km == null ? '' : num(km);

  let flg = '';
  const call = live.call.trim().toUpperCase();
  if (call) {
    if ($('qst').value === 'N') {
      flg = 'U';
    } else {
      // Against what is logged, by the rules the log's flags and the
      // counters follow: a duplicate's square does not count.
      const idx = logIndex(log.qsos);
      const dupe = !!callFacts(idx, call, band, mode, !!state.opt.dupeBand, editId).dup;
      const worked = !!dx && squareWorked(idx, band, locTxt.slice(0, 4), editId, qsoCalc());
      if (dupe) flg = 'D';
      else if (dx) flg = worked ? '' : 'N';
      else if (locTxt) flg = '!';
    }
  }
  const f = $('pv_flg');
  f.textContent = flg;
  f.className = 'f-' + (flg || 'x');
}

// ---- saving --------------------------------------------------------------------

const FLAG_END = { D: ' · DUPE', U: ' · ufuldstændig', '!': ' · mangler gyldig locator', N: ' · nyt felt' };

export function addQso(e) {
  if (e) e.preventDefault();
  const call = live.call.trim().toUpperCase();
  if (!call) return;
  // A frequency that is no number or lies off the band is never stored as
  // part of itself or under another band.
  const fr = readFreq(live.freq, live.band);
  if (fr.error) {
    logMsg(fr.error + ' QSO ikke gemt.', 'warn');
    $('freq').focus();
    return;
  }
  const now = utcParts(new Date());
  const myBefore = { ...state.my };
  const q = makeQso({
    call,
    date: now.date,
    time: now.time,
    freq: fr.text,
    band: live.band,
    mode: live.mode,
    rsts: normReport($('rsts').value),
    rstr: normReport($('rstr').value),
    loc: $('loc').value.trim().toUpperCase(),
    name: $('name').value.trim(),
    qth: $('qth').value.trim(),
    comment: $('comment').value.trim(),
    qst: $('qst').value,
    pwr: pwrText($('pwr').value),
  });
  state.my.call = $('mycall').value.trim().toUpperCase();
  state.my.loc = $('myloc').value.trim().toUpperCase();
  if (state.my.call !== myBefore.call || state.my.loc !== myBefore.loc) save();
  const locTyped = q.loc;

  let op,
    before = null;
  const edited = editId != null;
  if (edited) {
    const base = editBase;
    before = base;
    const d = $('ed_date').value.replace(/-/g, '');
    q.date = /^\d{8}$/.test(d) ? d : base.date;
    const t = $('ed_time').value.replace(/:/g, '');
    q.time = /^\d{4}(\d\d)?$/.test(t) ? (t + '00').slice(0, 6) : base.time;
    // The edit row's QSO: a locator left as it was stays as it was, and the
    // Moon data is computed anew only for a new moment, locator or frequency.
    if (q.loc === String(base.loc ?? '').toUpperCase()) q.loc = base.loc ?? '';
    else q.loc = fullLoc(q.loc);
    for (const k of MOON_FIELDS) if (base[k] !== undefined) q[k] = base[k];
    if (q.date !== base.date || q.time !== base.time || q.loc !== (base.loc ?? '') || q.freq !== (base.freq ?? ''))
      moonStamp(q);
    op = { k: 'edit', c: log.contest, id: base.id, base, row: { ...q, id: base.id } };
    endEdit();
  } else {
    q.loc = fullLoc(q.loc);
    moonStamp(q);
    op = opAdd(log, q);
  }
  // The counters follow the active band again; the row appears at once
  // (the log's subscribers draw it); the message waits until the store has it.
  resetShownBand();
  run(op).then((r) => tellSaved(r.op.q || q, edited, r.op.k === 'add' && edited));
  runHooks('saved', call, locTyped, before);

  setEntry('call', '');
  for (const id of ['name', 'qth', 'loc', 'comment']) $(id).value = '';
  resetPlaceholders();
  setLine($('dupe'), '', '');
  $('cwhint').textContent = '';
  runHooks('locUser', false);
  runHooks('rstDefault');

  previewQso();
  // Focusing the field that has the focus still costs a layout.
  if (document.activeElement !== $('call')) $('call').focus();
}

export const READDED = ' · var slettet og er gemt igen';

function tellSaved(q, edited, readded) {
  const r = qsoCalc().get(q.id) || { km: 0, flg: '' };
  let m = (edited && !readded ? 'Rettet ' : 'Gemt ') + q.call;
  if (q.loc) m += ' ' + q.loc;
  m += ' ' + q.mode;
  if (q.rsts || q.rstr) m += ' ' + shownReport(q.rsts || '-') + '/' + shownReport(q.rstr || '-');
  if (r.km > 0) m += ' · ' + num(r.km) + ' km';
  if (q.el != null) m += ' · EL ' + num(q.el) + '°';
  if (q.dxel != null) m += ' · DX-EL ' + num(q.dxel) + '°';
  m += FLAG_END[r.flg] || '';
  if (readded) m += READDED;
  const [line, unsaved] = savedMsg(m);
  logMsg(line, unsaved || r.flg === 'D' || r.flg === '!' ? 'warn' : undefined);
}

// ---- editing -------------------------------------------------------------------

function showEditUi(on) {
  $('editrow').hidden = !on;
  $('editbanner').hidden = !on;
  $('cancelEdit').hidden = !on;
  $('saveBtn').textContent = on ? 'Gem ændringer' : 'Gem QSO';
}

export function startEdit(q) {
  editId = q.id;
  editBase = q;
  setEntry('call', q.call || '');
  setEntry('freq', freqShown(q.freq));
  const band = $('band'),
    mode = $('mode');
  // Shown only: the active band stays what it was.
  if (q.band && [...band.options].some((o) => o.value === q.band)) setEntry('band', q.band);
  if (q.mode) {
    if (![...mode.options].some((o) => o.value === q.mode)) mode.add(new Option(q.mode, q.mode));
    setEntry('mode', q.mode);
  }
  for (const id of ['rsts', 'rstr', 'loc', 'name', 'qth', 'comment', 'pwr']) $(id).value = q[id] ?? '';
  for (const id of ['rsts', 'rstr']) $(id).value = shownReport($(id).value);
  $('qst').value = q.qst === 'N' ? 'N' : 'Y';
  runHooks('repList');
  $('ed_date').value = fmtDate(q.date);
  const t = String(q.time ?? '');
  $('ed_time').value = t.length >= 6 ? fmtTime(t.slice(0, 6)) : t.length >= 4 ? fmtTime(t.slice(0, 4)) + ':00' : '';
  runHooks('locUser', true);
  $('cwhint').textContent = '';
  showEditUi(true);
  showTab(1);
  checkDupe();
  previewQso();
  redraw();
  $('call').focus();
}

export function endEdit() {
  editId = null;
  editBase = null;
  showEditUi(false);
  setEntry('mode', state.mode || 'CW');
  runHooks('rstDefault');
  redraw();
}

export function clearForm() {
  setEntry('call', '');
  for (const id of ['name', 'qth', 'loc', 'comment']) $(id).value = '';
  resetPlaceholders();
  setLine($('dupe'), '', '');
  $('cwhint').textContent = '';
  runHooks('locUser', false);
  if (editId == null) runHooks('rstDefault');
  previewQso();
}

// Leaves an edit without saving and empties the line.
function cancelEdit() {
  if (editId != null) endEdit();
  clearForm();
  $('call').focus();
}

export function fClear() {
  if (tabShown() !== 1) showTab(1);
  runHooks('hideSuggest');
  if (editId != null) endEdit();
  clearForm();
  runHooks('leaveList');
  $('call').focus();
}

// ---- keys ----------------------------------------------------------------------

export function moveField(id, dir) {
  const order = fieldOrder();
  const i = order.indexOf(id);
  if (i < 0) return;
  const el = $(order[(i + dir + order.length) % order.length]);
  el.focus();
  // The field's text is selected, so what is typed replaces it (a report
  // default, a locator from the list) instead of running on after it. Date
  // and time fields select their first part by themselves.
  if (el.tagName === 'INPUT' && el.type === 'text') el.select();
}

function onFieldKey(e) {
  const t = e.target,
    id = t.id;
  if (!fieldOrder().includes(id) || e.ctrlKey || e.altKey) return;
  if (id === 'qst' && /^[jJnN]$/.test(e.key)) {
    e.preventDefault();
    t.value = e.key.toUpperCase() === 'J' ? 'Y' : 'N';
    previewQso();
  } else if (e.key === 'Tab') {
    e.preventDefault();
  } else if (e.key === ' ') {
    if (TEXTF.includes(id) && t.value !== '') return;
    e.preventDefault();
    moveField(id, e.shiftKey ? -1 : 1);
  } else if (e.key === 'Enter' && id === 'qst') {
    // A selector does not submit its form by itself.
    e.preventDefault();
    $('entry').requestSubmit();
  }
}

// Page-wide: F3 clears the line; Escape on tab 1 cancels an edit. Runs after
// the help, the suggestion box, the search field and the list have had
// their turn (they keep the keys they took).
function onPageKey(e) {
  if (e.key === 'F3' && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    fClear();
  } else if (e.key === 'Escape' && tabShown() === 1) {
    if (editId != null) {
      endEdit();
      clearForm();
    }
    $('call').focus();
  }
}

// ---- wiring --------------------------------------------------------------------

export function entryWire() {
  const form = $('entry'),
    call = $('call');
  resetPlaceholders();
  form.addEventListener('submit', addQso);
  form.addEventListener('input', previewQso);
  form.addEventListener('change', previewQso);
  call.addEventListener('input', () => {
    upcase(call);
    checkDupe();
    runHooks('callInput');
  });
  call.addEventListener('focus', () => call.select());
  for (const id of ['rsts', 'rstr']) $(id).addEventListener('input', (e) => upcase(e.target));

  const opt = $('opt_dupeband');
  opt.checked = !!state.opt.dupeBand;
  opt.addEventListener('change', () => {
    state.opt.dupeBand = opt.checked;
    save();
    checkDupe();
    previewQso();
    redraw();
  });
}

export function cancelEditWire() {
  $('cancelEdit').addEventListener('click', cancelEdit);
}

export function entryKeysWire() {
  $('entry').addEventListener('keydown', onFieldKey);
  document.addEventListener('keydown', onPageKey);
}
