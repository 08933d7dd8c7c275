// The state document (settings and station, not the log): how it is kept in
// local storage, merged with other windows' saves and set aside when damaged.
//
// `state` is a live binding: load() replaces the whole object, so other
// modules must read it through the import each time (never keep a copy).
//
// Several windows may show the same log (a second start of the program, a
// second tab). Each keeps the document in memory; the store is the meeting
// point. Every write carries a revision number and the tags of the last
// writes it contains, so a window can tell whether what it finds in the store
// already holds its own changes, and merge them in when it does not.
import { mergeDocs, sanitizeDoc, sameJson } from './docmerge.js';
import { nextTask } from './nexttask.js';
import { $, logMsg } from './dom.js';
import { hooks } from './hooks.js';

export const STATE_KEY = 'varovo-eme-v1';
// Records of a stored log that are not QSOs, kept aside instead of dropped.
export const ASIDE_KEY = 'varovo-eme-tilside-v1';

// Local storage, or null when the browser refuses it (private mode, blocked
// cookies, a file opened with storage off). Probed once when the script runs.
// A store that reads but refuses the test write is full, not missing: the
// settings in it still count.
function probeStore() {
  let s;
  try {
    s = globalThis.localStorage;
    if (!s) return null;
    s.getItem(STATE_KEY);
  } catch {
    return null;
  }
  return s;
}

export let store = probeStore();

// False from a failed save of the log (its database refused an operation)
// until the next one succeeds. The operator is told once per run of failures, and
// the status line carries a mark for as long as it lasts.
export let saveOk = true;

// Lets unit tests run load() and save() against a storage of their own.
export function setStore(s, full = false) {
  store = s;
  saveOk = !full;
  last = null;
}

// True once the backend answered the start-up probe.
export let hasApi = false;
export function setHasApi(v) {
  hasApi = !!v;
}

// The log itself lives in IndexedDB and in the log model (log/logstore.js,
// log/model.js); the document keeps the settings.

function initialState() {
  return {
    my: { call: '', loc: '' },
    edi: {},
    map: { extra: [] },
    freqs: {},
    keyer: null,
    rotor: null,
    opt: {},
  };
}

export let state = initialState();

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// fill: defaults that features fill in after every load, each called with
// the freshly loaded state (the keyer's, the radio's).
// synced: the state was replaced by another window's change; the views
// redraw from it, keeping what the operator has in hand.
// diskCopy: whether the copy on disk is being kept (asked when the store
// refuses the log; without the program there is none).
// written: this window's settings went into the store (the copy on disk follows).
export const stateHooks = hooks('fill', 'synced', 'diskCopy', 'written');

// The defaults a document written by an older page may lack.
function fill(st) {
  // The log is never part of the document (an older page wrote it there).
  delete st.qsos;
  if (!isObj(st.my)) st.my = { call: '', loc: '' };
  if (typeof st.my.call !== 'string') st.my.call = '';
  if (typeof st.my.loc !== 'string') st.my.loc = '';
  if (!isObj(st.edi)) st.edi = {};
  if (!isObj(st.map)) st.map = {};
  if (!Array.isArray(st.map.extra)) st.map.extra = [];
  if (!isObj(st.freqs)) st.freqs = {};
  if (!isObj(st.rotor)) st.rotor = {};
  if (st.rotor.host == null) st.rotor.host = '127.0.0.1';
  if (st.rotor.port == null) st.rotor.port = 12000;
  if (!isObj(st.opt)) st.opt = {};
  if (st.opt.minEl == null) st.opt.minEl = 0;
  stateHooks.run('fill', st);
  // Documents from before the layout choice start in the Windows layout.
  if (st.layoutSet !== true) st.layout = 'win';
  else if (st.layout !== 'tac' && st.layout !== 'win') st.layout = 'tucnak';
  return st;
}

// ---- records set aside -----------------------------------------------------

// How many records the last load set aside (for the one warning at start).
export let setAsideCount = 0;

export function countAside(n) {
  setAsideCount += n;
}

export const asideText = (n) =>
  n +
  (n === 1 ? ' beskadiget post' : ' beskadigede poster') +
  " i browserens lager er lagt til side (ikke slettet). Alle andre QSO'er er her, og en ADIF-eksport af loggen er sikker.";

// Appends records to the set-aside list with the time they were set aside;
// a record already there is not added twice (a store that cannot be written
// meets the same damaged document at every start). True when stored.
export function setAside(recs, from) {
  if (!recs.length || !store) return !recs.length;
  let list = null;
  try {
    list = JSON.parse(store.getItem(ASIDE_KEY));
  } catch {
    list = null;
  }
  if (!Array.isArray(list)) list = [];
  const have = new Map();
  for (const e of list) {
    const k = JSON.stringify(e?.rec);
    have.set(k, (have.get(k) || 0) + 1);
  }
  const at = new Date().toISOString();
  for (const rec of recs) {
    const k = JSON.stringify(rec);
    const n = have.get(k) || 0;
    if (n) {
      have.set(k, n - 1);
      continue;
    }
    list.push({ at, from, rec });
  }
  try {
    store.setItem(ASIDE_KEY, JSON.stringify(list));
    return true;
  } catch {
    return false;
  }
}

// ---- reading the store -----------------------------------------------------

// The log and the archive of a document written before the log moved to
// IndexedDB: moved over at start, and the old keys removed once the moved
// copy reads back equal.
export let legacy = null;
// A stored document that cannot be read (cut short, `qsos` not a list):
// { text, n } with n the records it seems to hold. It is set aside before
// anything writes over it.
export let damaged = null;

// How many QSO records a text seems to hold (a cut document cannot be
// parsed): its calls, less the own one.
export const countRecords = (text) => (String(text).match(/(?<!"my":\{)"call"\s*:/g) || []).length;

// A stored text as a document of settings, or null. A log in it (written by
// an older page) goes to `legacy`, its damaged QSOs set aside.
function readDoc(text, from) {
  let doc = null;
  try {
    doc = JSON.parse(text);
  } catch {
    doc = null;
  }
  if (!isObj(doc) || ('qsos' in doc && !Array.isArray(doc.qsos))) return null;
  doc.badCount = 0;
  if (Array.isArray(doc.qsos)) {
    const bad = sanitizeDoc(doc);
    if (bad.length) setAside(bad, from);
    doc.badCount = bad.length;
  }
  return doc;
}

// Stored documents of settings never hold the log.
const noLog = (d) => ({ ...d, qsos: [] });

// What this window knows of the store:
//   text  the document it last wrote or took from the store
//   tag   the tag of its last write (null when the store was taken as is)
//   base  the text of the last document of another window (or of the store
//         at load) its state was built on; its own changes since then are
//         what a merge must carry over while the store lacks its last write
let last = null;
const winId = Math.random().toString(36).slice(2, 8);
let seq = 0;
const KEEP_TAGS = 32;

function meta(doc) {
  const rev = Number.isFinite(doc.rev) ? doc.rev : 0;
  const revs = Array.isArray(doc.revs) ? doc.revs.filter((t) => typeof t === 'string') : [];
  return { rev, revs };
}

// True when the browser's profile held no settings at all at load.
export let freshProfile = false;

export function load() {
  let doc = null,
    text = null;
  legacy = null;
  damaged = null;
  if (store) {
    try {
      text = store.getItem(STATE_KEY);
    } catch {
      text = null;
    }
    doc = text == null ? null : readDoc(text, 'log');
    if (text != null && !doc) {
      damaged = { text, n: countRecords(text) };
      // The settings of a document whose log is no list still count.
      let d = null;
      try {
        d = JSON.parse(text);
      } catch {
        d = null;
      }
      if (isObj(d)) {
        delete d.qsos;
        doc = d;
        doc.badCount = 0;
      }
    }
  }
  freshProfile = text == null;
  setAsideCount = doc ? doc.badCount : 0;
  if (doc) {
    delete doc.badCount;
    if (Array.isArray(doc.qsos)) legacy = { qsos: doc.qsos };
    delete doc.qsos;
  }
  state = fill(doc || initialState());
  last = doc && !damaged ? { text, newest: newestOf(doc), base: text } : null;
  return state;
}

// A stored text as a filled document for comparing, without setting aside.
function quietDoc(text) {
  let doc = null;
  try {
    doc = JSON.parse(text);
  } catch {
    doc = null;
  }
  if (!isObj(doc)) return fill(initialState());
  return fill(noLog(doc));
}

const newestOf = (doc) => {
  const r = meta(doc).revs;
  return r.length ? r[r.length - 1] : null;
};

// False while this window holds changes the store has not taken (failed saves).
let clean = true;

// Takes another window's document (`theirs`, stored as `text`) into this
// window. When the store lacks changes of this window, they are applied to
// `theirs`; the result is the new state. Returns true when the state holds
// changes `theirs` lacks (it must be written).
function takeIn(theirs, text, force) {
  const descends = !last || !last.newest || meta(theirs).revs.includes(last.newest);
  if (descends && clean && !force) {
    state = fill(theirs);
    last = { text, newest: newestOf(theirs), base: text };
    return false;
  }
  const base = last ? quietDoc(descends ? last.text : last.base) : fill(initialState());
  const merged = fill(mergeDocs(noLog(base), noLog(state), noLog(theirs)));
  const own = !sameJson(merged, fill(theirs));
  state = merged;
  last = { text, newest: newestOf(theirs), base: text };
  clean = !own;
  return own;
}

export const SAVE_FAIL = 'Loggen kunne ikke gemmes i browserens lager. Eksportér ADIF nu, så intet går tabt.';

// The status line's mark while the store refuses the log.
export const NOT_SAVED = 'Ikke gemt i browseren';

function markStore() {
  const el = globalThis.document?.getElementById('st_store');
  if (el) el.hidden = saveOk || !store;
}

export const UNSAVED_DISK = 'IKKE GEMT I BROWSEREN: findes kun i dette vindue og i sikkerhedskopien på disken.';
export const UNSAVED_EXPORT = 'IKKE GEMT I BROWSEREN: findes kun i dette vindue. Eksportér ADIF nu!';

// A message about a QSO just saved, told the truth while the store refuses
// the log: [text, warn].
export function savedMsg(text) {
  if (saveOk || !store) return [text, false];
  // Never "Gemt" for what the store refused.
  return [
    text.replace(/^Gemt /, 'Logget ') +
      ' · ' +
      ((stateHooks.ask('diskCopy') ?? hasApi) ? UNSAVED_DISK : UNSAVED_EXPORT),
    true,
  ];
}

let syncQueued = false;
function queueSync() {
  if (syncQueued) return;
  syncQueued = true;
  // After the caller of save() has finished with the state it changed.
  queueMicrotask(() => {
    syncQueued = false;
    stateHooks.run('synced');
  });
}

function storedText() {
  try {
    return store.getItem(STATE_KEY);
  } catch {
    return null;
  }
}

function write() {
  const cur = storedText();
  if (cur !== null && cur !== last?.text) {
    // Another window wrote since this one last looked: its change is kept,
    // and this window's change is applied on top of it.
    const theirs = readDoc(cur, 'log');
    if (theirs) {
      delete theirs.badCount;
      takeIn(theirs, cur, true);
      queueSync();
    }
  }
  const { rev, revs } = meta(state);
  const tag = winId + '.' + ++seq;
  state.rev = rev + 1;
  state.revs = [...revs, tag].slice(-KEEP_TAGS);
  const { qsos, ...doc } = state;
  const text = JSON.stringify(doc);
  try {
    store.setItem(STATE_KEY, text);
  } catch {
    clean = false;
    if (!settingsWarned) logMsg(SETTINGS_FAIL, 'warn');
    settingsWarned = true;
    return;
  }
  // The base stays the last document of another window (or of the store at
  // load) this state was built on, until another window's write is seen to
  // contain this one.
  last = { text, newest: tag, base: last ? last.base : cur !== null ? cur : text };
  clean = true;
  settingsWarned = false;
}

export const SETTINGS_FAIL = 'Indstillingerne kunne ikke gemmes i browserens lager (fuldt). Loggen gemmes stadig.';
let settingsWarned = false;

// The log's store took an operation (true) or refused one (false): the mark
// and the warning follow it.
export function logSaved(ok) {
  if (ok === saveOk) return;
  saveOk = ok;
  if (!ok) logMsg(SAVE_FAIL, 'warn');
  markStore();
}

// The store holds the whole document as one text, so a write costs time in
// proportion to the log (tens of ms at contest size). It runs in a task of
// its own after the one that made the change: after a key press the browser
// paints first, and the changes of one task go in one write. Leaving the page
// writes what is waiting.
let pending = false;
const afterWrite = [];

// While a damaged stored document is not yet set aside, nothing is written
// over it.
let held = false;
export function releaseDamaged() {
  damaged = null;
  if (held) {
    held = false;
    save();
  }
}

function flush() {
  if (!pending) return;
  if (damaged) {
    held = true;
    pending = false;
    return;
  }
  pending = false;
  if (store) write();
  markStore();
  stateHooks.run('written');
  for (const fn of afterWrite.splice(0)) fn();
}

// Saves the state; `then` runs once the store has taken it or refused it
// (what saveOk says is then true of this change).
export function save(then) {
  if (then) afterWrite.push(then);
  if (pending) return;
  pending = true;
  // Without a page (the unit tests) there is no frame to wait for.
  if (!globalThis.document) flush();
  else nextTask(flush);
}

// Another window wrote the log: take it in and redraw.
export function takeStored(text) {
  // This window's waiting change goes first: the write merges the other
  // window's document into it.
  flush();
  if (!store || text == null || text === last?.text) return false;
  const theirs = readDoc(text, 'log');
  if (!theirs) return false;
  const n = theirs.badCount;
  delete theirs.badCount;
  if (n) logMsg(asideText(n), 'warn');
  // An older write than one this window already holds (events can cross).
  const newest = newestOf(theirs);
  if (newest && meta(state).revs.includes(newest)) return false;
  if (takeIn(theirs, text, false)) write();
  markStore();
  stateHooks.run('synced');
  return true;
}

// Wires the store's event: every other window's write of the log arrives here.
export function syncInit() {
  markStore();
  globalThis.addEventListener?.('pagehide', flush);
  globalThis.addEventListener?.('storage', (e) => {
    if (e.key === STATE_KEY && e.storageArea === store) takeStored(e.newValue);
  });
}
// ---- the entry line's active values ------------------------------------------

// What the entry line holds right now, in this window alone (never saved, and
// never taken from another window's document): the call as typed, the band
// and mode its selectors show (during an edit: the edited QSO's) and the
// frequency field's text. The entry line writes it as the operator types and
// whenever code sets one of those fields (setEntry); every other module
// reads it here instead of asking the elements.
export const live = { call: '', band: '', mode: '', freq: '' };
const LIVE = new Set(Object.keys(live));

// Sets a field of the entry line and `live` together. A selector takes only
// a value among its options: `live` holds what it shows.
export function setEntry(id, v) {
  const el = globalThis.document?.getElementById(id);
  if (!el) {
    live[id] = v;
    return;
  }
  if (el.value !== v) el.value = v;
  live[id] = el.value;
}

// The operator's typing (and input events code sends) reaches `live` before
// any field's own listener runs.
export function liveWire() {
  for (const id of LIVE) live[id] = $(id)?.value ?? '';
  const take = (e) => {
    const id = e.target?.id;
    if (LIVE.has(id)) live[id] = e.target.value;
  };
  document.addEventListener('input', take, true);
  document.addEventListener('change', take, true);
}
