// What the parts of the log's store share (logstore.js, journal.js,
// archjournal.js, move.js): the page's one log, the open database and its
// transactions, the messages to the operator and the count of operations
// on their way to the store and the journal.
import * as M from './model.js';
import * as idb from './idb.js';
import { idbAsk } from './archdisk.js';
import { hooks } from '../core/hooks.js';

export const log = M.createLog();

let db = null;
export const setDb = (d) => {
  db = d;
};
export const hasDb = () => !!db;

// The store's transactions (idb.js) on this window's database.
export const tx = (stores, fn, mode, writeOnly) => idb.tx(db, stores, fn, mode, writeOnly);
export const readAll = () => idb.readAll(db);
// A request's result (the worker's archive jobs use the same function).
export const rq = idbAsk;

// How often a journal's rewrite is tried when another window writes meanwhile.
export const COMPACT_TRIES = 3;

// The journal is rewritten from the log once it is larger than this (a
// number under the key below in local storage overrides it, for trying the
// rewrite with a small log).
export const JOURNAL_MAX = 4 * 1024 * 1024;
export const journalMax = () => {
  let v = NaN;
  try {
    v = Number(globalThis.localStorage?.getItem('varovo-eme-journal-max'));
  } catch {
    v = NaN;
  }
  return v > 0 ? v : JOURNAL_MAX;
};

// Hooks the page fills in: messages to the operator.
export const storeHooks = hooks('say', 'warn', 'failed', 'ok');

// Operations not yet committed, shown on the document element as data-ops
// (the end-to-end tests wait for 0 before they read the store).
let inFlight = 0;
export function busy(d) {
  inFlight += d;
  const el = globalThis.document?.documentElement;
  if (el) el.dataset.ops = String(inFlight);
  if (!inFlight && settledWaiters.length) for (const r of settledWaiters.splice(0)) r();
}

// Resolves once no operation of this window is on its way to the store and
// the journal. The disk copy waits for it: its few megabytes of ADIF would
// otherwise be built and sent while the QSO just entered is being saved.
let settledWaiters = [];
export const whenSettled = () => (inFlight ? new Promise((r) => settledWaiters.push(r)) : Promise.resolve());
