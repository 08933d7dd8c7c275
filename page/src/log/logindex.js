// What the entry line asks of the log on every keystroke, answered from
// indexes instead of walks over the log: the QSOs of a base call, and how
// many complete QSOs a band has in a square. No DOM and no state: the caller
// passes the log. The indexes are made from the log when it has changed
// (logChanged, or a different array or length than they were made from), so
// a keystroke costs the same at 50 QSOs and at 20,000.
import { baseCall } from './judge.js';
import { modeGrp } from './bands.js';

// The square key of a logged locator: its first four characters, upper-cased
// (the locator need not be valid, as a typed one is compared with it).
const sqKey = (loc) => (typeof loc === 'string' && loc.length >= 4 ? loc.slice(0, 4).toUpperCase() : '');

// byBase: base call -> the QSOs with it, in log order (newest first);
// squares: band -> square -> number of complete QSOs on the band in it;
// byId: id -> QSO.
export function buildIndex(qsos) {
  const byBase = new Map(), squares = new Map(), byId = new Map();
  for (const q of qsos) {
    byId.set(q.id, q);
    const base = baseCall(q.call);
    const list = byBase.get(base);
    if (list) list.push(q);
    else byBase.set(base, [q]);
    if (q.qst === 'N') continue;
    const sq = sqKey(q.loc);
    if (!sq) continue;
    const band = q.band || '';
    let m = squares.get(band);
    if (!m) squares.set(band, m = new Map());
    m.set(sq, (m.get(sq) || 0) + 1);
  }
  return { byBase, squares, byId };
}

let made = null, madeFor = null, madeLen = -1, stale = true;

// The log has changed (a save, an edit, a delete, an import, another log).
export function logChanged() { stale = true; }

// The index of `qsos`, made anew only when the log changed since.
export function logIndex(qsos) {
  if (stale || made === null || madeFor !== qsos || madeLen !== qsos.length) {
    made = buildIndex(qsos);
    madeFor = qsos;
    madeLen = qsos.length;
    stale = false;
  }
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
