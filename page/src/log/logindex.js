// What the entry line asks of the log on every keystroke, answered from
// indexes instead of walks over the log: the QSOs of a base call, and how
// many complete QSOs a band has in a square. No DOM and no state: the caller
// passes the log. The indexes are made from the log when it has changed, and
// a QSO logged is added to them, so a keystroke costs the same at 50 QSOs and
// at 20,000.
import { baseCall } from './judge.js';
import { modeGrp } from './bands.js';

// The square key of a logged locator: its first four characters, upper-cased
// (the locator need not be valid, as a typed one is compared with it).
const sqKey = (loc) => (typeof loc === 'string' && loc.length >= 4 ? loc.slice(0, 4).toUpperCase() : '');

// byBase: base call -> the QSOs with it, in log order (newest first);
// squares: band -> square -> number of complete QSOs on the band in it;
// byId: id -> QSO.
export function buildIndex(qsos) {
  const idx = { byBase: new Map(), squares: new Map(), byId: new Map() };
  for (const q of qsos) add(idx, q, false);
  return idx;
}

// Adds q to the index, after the QSOs of its base call or (newest) before them.
function add({ byBase, squares, byId }, q, newest) {
  byId.set(q.id, q);
  const base = baseCall(q.call);
  const list = byBase.get(base);
  if (!list) byBase.set(base, [q]);
  else if (newest) list.unshift(q);
  else list.push(q);
  if (q.qst === 'N') return;
  const sq = sqKey(q.loc);
  if (!sq) return;
  const band = q.band || '';
  let m = squares.get(band);
  if (!m) squares.set(band, m = new Map());
  m.set(sq, (m.get(sq) || 0) + 1);
}

// How the log `qsos` differs from `snap`, a copy of it taken earlier: 0 when
// it holds the same QSOs in the same places, n > 0 when n QSOs were put in
// front (logged), -1 otherwise. A logged QSO is never changed in place (an
// edit puts a new object in its place), so comparing the objects is enough,
// and it costs far less than any walk that reads them.
export function logDiff(snap, qsos) {
  if (!snap) return -1;
  const n = qsos.length - snap.length;
  if (n < 0) return -1;
  for (let i = 0; i < snap.length; i++) if (qsos[i + n] !== snap[i]) return -1;
  return n;
}

let made = null, snap = null;

// The index of `qsos`: made anew when the log changed otherwise than by
// QSOs put in front, which are added.
export function logIndex(qsos) {
  const n = logDiff(snap, qsos);
  if (n === 0) return made;
  if (n < 0) made = buildIndex(qsos);
  else for (let i = n - 1; i >= 0; i--) add(made, qsos[i], true);
  snap = qsos.slice();
  return made;
}

// What the log holds on a call: count and last (newest) of every QSO with
// its base call, and dup, the newest complete QSO that makes it a duplicate
// on `band` and `mode` (any mode with perBand). The QSO `skipId` (the one
// being edited) is left out.
export function callFacts(idx, call, band, mode, perBand, skipId) {
  const list = idx.byBase.get(baseCall(call));
  let dup = null, last = null, count = 0;
  if (!list) return { dup, last, count };
  const grp = modeGrp(mode);
  for (const q of list) {
    if (q.id === skipId) continue;
    count++;
    if (!last) last = q;
    if (!dup && q.band === band && q.qst !== 'N' && (perBand || modeGrp(q.mode) === grp)) dup = q;
  }
  return { dup, last, count };
}

// Whether a complete QSO on `band` other than the one with id `skipId` (the
// QSO being edited) has a locator in square `sq` (four characters, upper case).
export function squareWorked(idx, band, sq, skipId) {
  let n = idx.squares.get(band || '')?.get(sq) || 0;
  const skip = skipId == null ? undefined : idx.byId.get(skipId);
  if (skip && skip.qst !== 'N' && (skip.band || '') === (band || '') && sqKey(skip.loc) === sq) n--;
  return n > 0;
}
