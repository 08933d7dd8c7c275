// What the entry line, the heard list and automatic logging ask of the log,
// answered from indexes instead of walks over the log: the QSOs of a
// station, and the complete QSOs a band has in a square. The rules asked
// are judge.js's. No DOM and no state: the caller
// passes the log. The indexes are made from the log when it has changed, and
// a QSO logged is added to them, so a keystroke costs the same at 50 QSOs and
// at 20,000.
import { baseCall, sameQso, countsSquare } from './judge.js';
import { modeGrp } from '../core/bands.js';
import { goesBefore } from './model.js';

// The square key of a logged locator: its first four characters, upper-cased
// (the locator need not be valid, as a typed one is compared with it).
const sqKey = (loc) => (typeof loc === 'string' && loc.length >= 4 ? loc.slice(0, 4).toUpperCase() : '');

// byBase: base call -> the QSOs with it, in log order (newest first);
// squares: band -> square -> the complete QSOs on the band in it;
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
  if (!m) squares.set(band, (m = new Map()));
  const l = m.get(sq);
  if (!l) m.set(sq, [q]);
  else if (newest) l.unshift(q);
  else l.push(q);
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

// Takes q out of the index.
function drop({ byBase, squares, byId }, q) {
  if (byId.get(q.id) === q) byId.delete(q.id);
  const base = baseCall(q.call);
  const list = byBase.get(base);
  const i = list ? list.indexOf(q) : -1;
  if (i >= 0) {
    list.splice(i, 1);
    if (!list.length) byBase.delete(base);
  }
  if (q.qst === 'N') return;
  const sq = sqKey(q.loc);
  const m = sq && squares.get(q.band || '');
  if (!m) return;
  const l = m.get(sq);
  const j = l ? l.indexOf(q) : -1;
  if (j < 0) return;
  l.splice(j, 1);
  if (!l.length) m.delete(sq);
}

// Puts q into the index where the log's order has it among its base call's QSOs.
function insert(idx, q) {
  add(idx, q, false);
  const list = idx.byBase.get(baseCall(q.call));
  list.pop();
  let i = 0;
  while (i < list.length && goesBefore(list[i], q)) i++;
  list.splice(i, 0, q);
}

// What differs between `snap` and `qsos` when only a few QSOs do (an edit, a
// deletion, another window's QSO put in its place, a QSO moved far by an
// edit of its date): { gone, came }, or null when more than FEW changed.
// Both are in the log's order, so one walk over the stretch that differs,
// comparing objects, sorts them out; only where they differ is the order
// asked.
const FEW = 50;
export function fewChanged(snap, qsos) {
  if (!snap || Math.abs(qsos.length - snap.length) > FEW) return null;
  let a = 0;
  while (a < snap.length && a < qsos.length && snap[a] === qsos[a]) a++;
  let e1 = snap.length,
    e2 = qsos.length;
  while (e1 > a && e2 > a && snap[e1 - 1] === qsos[e2 - 1]) {
    e1--;
    e2--;
  }
  const gone = [],
    came = [];
  for (let i = a, j = a; i < e1 || j < e2; ) {
    const x = snap[i],
      y = qsos[j];
    if (i < e1 && j < e2 && x === y) {
      i++;
      j++;
      continue;
    }
    if (j >= e2 || (i < e1 && goesBefore(x, y))) gone.push(snap[i++]);
    else if (i >= e1 || goesBefore(y, x)) came.push(qsos[j++]);
    else if (x.id === y.id) {
      gone.push(snap[i++]);
      came.push(qsos[j++]);
    } // changed in place
    // Two QSOs of the same moment and order: x is gone unless the log holds it further on.
    else if (qsos.indexOf(x, j) < 0) gone.push(snap[i++]);
    else came.push(qsos[j++]);
    if (gone.length + came.length > FEW) return null;
  }
  return { gone, came };
}

let made = null,
  snap = null;

// The index of `qsos`: QSOs put in front are added, a few QSOs changed
// elsewhere are taken out and put in; any other change makes it anew.
export function logIndex(qsos) {
  const n = logDiff(snap, qsos);
  if (n === 0) return made;
  if (n > 0) for (let i = n - 1; i >= 0; i--) add(made, qsos[i], true);
  else {
    const few = made && fewChanged(snap, qsos);
    if (!few) made = buildIndex(qsos);
    else {
      for (const q of few.gone) drop(made, q);
      for (const q of few.came) insert(made, q);
    }
  }
  snap = qsos.slice();
  return made;
}

// What the log holds on a call: count and last (newest) of every QSO with
// its base call, and dup, the newest complete QSO that makes it a duplicate
// on `band` and `mode` (any mode with perBand). The QSO `skipId` (the one
// being edited) is left out.
export function callFacts(idx, call, band, mode, perBand, skipId) {
  const list = idx.byBase.get(baseCall(call));
  let dup = null,
    last = null,
    count = 0;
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

// Whether square `sq` (four characters, upper case) already counts on
// `band`: some QSO other than `skipId` (the one being edited) in it has a
// flag that counts its square in `calc` (the flags of qsoCalc), exactly as
// the counters count it. A duplicate's square does not count.
export function squareWorked(idx, band, sq, skipId, calc) {
  const l = idx.squares.get(band || '')?.get(sq);
  if (l) for (const q of l) if (q.id !== skipId && countsSquare(calc.get(q.id)?.flg)) return true;
  return false;
}

// The QSO of the log that q repeats by the three-minute rule (judge.js,
// sameQso), or null.
export function sameQsoOf(idx, q) {
  const list = idx.byBase.get(baseCall(q.call));
  if (list) for (const x of list) if (x.id !== q.id && sameQso(x, q)) return x;
  return null;
}
