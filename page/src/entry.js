// The QSO entry line at the bottom of tab 1, and the page's view of the
// judging rules of judge.js (the wrappers below read `state`).
import { state } from './state.js';
import { myLoc } from './active.js';
import * as judge from './judge.js';

// The id of the QSO shown in the entry line for editing, or null.
export let editId = null;

// Map id -> { km, flg } over the whole log, with the current options and the
// own locator as the screen shows it (an uncommitted own-locator field counts).
export function qsoCalc() {
  return judge.qsoCalc(state.qsos, state.opt, myLoc());
}

export function dupeKey(q) {
  return judge.dupeKey(q, state.opt);
}
