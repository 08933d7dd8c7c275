// What the log table shows, without the DOM: which QSOs of a band are rows,
// the text a search looks in, the count line, a row's tooltip and remark,
// and where the list cursor goes on a key.
import { fmtDate, fmtTime } from '../core/dates.js';
import { fmtHz, dk1 } from '../moon/ephemeris.js';
import { num } from '../core/numfmt.js';

// HH:MM:SS; a time stored as HHMM has the seconds 00.
export function hms(t) {
  const s = String(t ?? '');
  return fmtTime(s.length === 4 ? s + '00' : s);
}

// The fields a search looks in, joined by blanks and lower-cased. The date
// and time are in the form the operator reads them, so "-12-" finds December
// and "23:5" the last minutes of an hour.
export function searchText(q) {
  return [q.call, q.name, q.qth, q.band, q.mode, q.loc, q.comment, q.freq, q.rsts, q.rstr, fmtDate(q.date), hms(q.time)]
    .map((v) => v ?? '')
    .join(' ')
    .toLowerCase();
}

// Each QSO's search text, made once: a keystroke in the search field then
// only compares texts. A logged QSO is never changed in place (an edit
// stores a new record), so the text stays true while the record lives.
const texts = new WeakMap();
function textOf(q) {
  let t = texts.get(q);
  if (t === undefined) texts.set(q, (t = searchText(q)));
  return t;
}

// The search texts made ahead, a slice at a time while the browser is idle:
// the first keystroke in the search field then finds them made (at 20,000
// QSOs making them all takes longer than a frame).
// A page that is never idle (a busy start, WSJT-X decodes) still gets a
// slice every 100 ms.
export function warmSearch(qsos) {
  const idle = globalThis.requestIdleCallback
    ? (fn) => globalThis.requestIdleCallback(fn, { timeout: 100 })
    : (fn) => setTimeout(() => fn({ timeRemaining: () => 8 }), 50);
  let i = 0;
  const slice = () => {
    const end = Math.min(qsos.length, i + 500);
    for (; i < end; i++) if (qsos[i]) textOf(qsos[i]);
  };
  const step = (deadline) => {
    if (deadline.didTimeout) slice();
    while (i < qsos.length && deadline.timeRemaining() > 1) slice();
    if (i < qsos.length) idle(step);
  };
  idle(step);
}

// The band's QSOs are those on the band and those without one (shown on
// every band). total: how many the band has; rows: those matching the
// search text (trimmed, any case), in log order.
// `narrow`: { band, s, total, rows }, an earlier answer; when the search
// text now holds that one's (a key typed on), only its rows are looked at.
export function pickRows(qsos, band, search, narrow) {
  const s = searchKey(search);
  if (narrow && narrow.band === band && narrow.s && s.includes(narrow.s)) {
    return { total: narrow.total, rows: narrow.rows.filter((q) => textOf(q).includes(s)) };
  }
  const rows = [];
  let total = 0;
  for (const q of qsos) {
    if (q.band && q.band !== band) continue;
    total++;
    if (!s || textOf(q).includes(s)) rows.push(q);
  }
  return { total, rows };
}

export const searchKey = (search) =>
  String(search ?? '')
    .trim()
    .toLowerCase();

// One QSO as pickRows judges it: [on the band, a row] (s from searchKey).
export function rowOf(q, band, s) {
  const on = !q.band || q.band === band;
  return [on, on && (!s || textOf(q).includes(s))];
}

export function countText(shown, total, band) {
  return (shown === total ? num(total) : num(shown) + ' af ' + num(total)) + ' QSO på ' + band;
}

const NUMTEXT = /^[-+]?\d+(?:[.,](\d*))?$/;

// A stored number (or a number kept as text, such as the frequency) as the
// screen shows numbers: "1.296,050", "−3"; the decimals it has are kept.
// Anything else is shown as it is, and nothing stays empty.
export function cellNum(v) {
  if (v == null || v === '') return '';
  if (typeof v === 'number') return num(v);
  const s = String(v).trim(),
    m = NUMTEXT.exec(s);
  return m ? num(Number(s.replace(',', '.')), m[1] ? m[1].length : 0) : String(v);
}

export function rowTitle(q) {
  let t = fmtDate(q.date) + ' ' + hms(q.time) + ' UTC · ' + cellNum(q.freq) + ' MHz';
  if (q.az != null && q.el != null) t += ' · måne Az ' + cellNum(q.az) + '° El ' + cellNum(q.el) + '°';
  if (q.dop != null) t += ' · Doppler ' + fmtHz(q.dop);
  if (typeof q.spo === 'number') t += ' · pol.-forskydning ' + dk1(q.spo) + '°';
  if (typeof q.dgrd === 'number') t += ' · degr. ' + dk1(q.dgrd) + ' dB';
  return t;
}

export function remark(q) {
  return [q.name, q.qth, q.comment].filter((v) => v != null && v !== '').join(' · ');
}

const STEP = { ArrowUp: -1, ArrowDown: 1, PageUp: -10, PageDown: 10 };

// The id the cursor moves to from `cur` among the drawn rows `ids` on a
// list key, or undefined for a key that does not move it. The cursor stops
// at the first and the last row.
export function cursorStep(ids, cur, key) {
  if (!ids.length) return undefined;
  let i;
  if (key === 'Home') i = 0;
  else if (key === 'End') i = ids.length - 1;
  else if (key in STEP) {
    const at = ids.indexOf(cur);
    i = at < 0 ? 0 : Math.min(ids.length - 1, Math.max(0, at + STEP[key]));
  } else return undefined;
  return ids[i];
}
