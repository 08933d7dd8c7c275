// The flags and distances of the whole log (judge.js's qsoCalc) as the page
// shows them now: one cache that the entry line, the table, the counters,
// the heard list and automatic logging all read, so they judge alike.
import { state } from '../core/state.js';
import { myLoc } from '../core/active.js';
import * as judge from './judge.js';
import { logDiff, fewChanged } from './logindex.js';
import { log } from './logstore.js';

// Map id -> { km, flg } over the whole log, with the current options and the
// own locator as the screen shows it (an uncommitted own-locator field counts).
// Kept while the log holds the same QSOs and the options and the locator are
// the same: a band change, the search or a keystroke does not judge it anew.
// QSOs logged since (put in front) are judged alone and added to the same
// map: only an edit, a deletion or another option walks the whole log.
// A few QSOs changed elsewhere (an edit, a deletion, another window's QSO)
// are judged again with the QSOs they share a duplicate slot or a square with.
let calcSnap = null,
  calcKey = '',
  calcMade = null;
export function qsoCalc() {
  const key = (state.opt.dupeBand ? 'band|' : 'mode|') + myLoc();
  const n = key === calcKey ? logDiff(calcSnap, log.qsos) : -1;
  if (n === 0) return calcMade;
  let got = null;
  if (n > 0) {
    const qs = log.qsos.slice(0, n);
    if (judge.qsoCalcMore(calcMade, qs, state.opt, myLoc()))
      got = { was: [], now: qs.map((q) => [q, calcMade.get(q.id)]) };
  } else if (key === calcKey) {
    const few = fewChanged(calcSnap, log.qsos);
    if (few) got = judge.qsoCalcChange(calcMade, log.qsos, few.gone, few.came, state.opt, myLoc());
  }
  calcV++;
  if (got) {
    calcLog.push({ v: calcV, ...got });
    if (calcLog.length > CALC_LOG) calcLog.shift();
  } else {
    calcMade = judge.qsoCalc(log.qsos, state.opt, myLoc());
    calcKey = key;
    calcLog.length = 0;
  }
  calcSnap = log.qsos.slice();
  return calcMade;
}

// What each update of the flags since the last whole walk changed, for the
// counters (stats.js) that follow the same flags: { v, was, now }, [QSO,
// result] pairs as in judge.qsoCalcChange. calcVersion(): the flags' version now.
let calcV = 0;
const calcLog = [];
const CALC_LOG = 100;
export const calcVersion = () => calcV;

// The changes after version `v` (an empty list when none), or null when a
// whole walk came since or they are no longer kept.
export function calcChangesSince(v) {
  if (v === calcV) return [];
  const i = calcLog.findIndex((c) => c.v === v + 1);
  return i < 0 ? null : calcLog.slice(i);
}
