// The state document and the small helpers every part of the page uses.
//
// `state` is a live binding: load() replaces the whole object, so other
// modules must read it through the import each time (never keep a copy).

export const STATE_KEY = 'varovo-eme-v1';

// Local storage, or null when the browser refuses it (private mode, blocked
// cookies, a file opened with storage off). Probed once when the script runs.
function probeStore() {
  try {
    const s = globalThis.localStorage;
    s.setItem('t', '1');
    s.removeItem('t');
    return s;
  } catch {
    return null;
  }
}

export let store = probeStore();

// Lets unit tests run load() and save() against a storage of their own.
export function setStore(s) { store = s; }

// True once the backend answered the start-up probe.
export let hasApi = false;
export function setHasApi(v) { hasApi = !!v; }

function initialState() {
  return {
    qsos: [],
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

// Defaults that later features fill in after every load (the keyer registers
// ckDefaults here). Each is called with the freshly loaded state.
export const fillers = [];
export function addFiller(fn) { fillers.push(fn); }

export function load() {
  let doc = null;
  if (store) {
    try { doc = JSON.parse(store.getItem(STATE_KEY)); } catch { doc = null; }
  }
  // Only a document with a log list replaces the state; anything else
  // (nothing stored, broken text, a foreign object) gives the start state,
  // and the stored text stays until the next save overwrites it.
  state = isObj(doc) && Array.isArray(doc.qsos) ? doc : initialState();
  // A document written by an older page may lack these.
  if (!isObj(state.my)) state.my = { call: '', loc: '' };
  if (typeof state.my.call !== 'string') state.my.call = '';
  if (typeof state.my.loc !== 'string') state.my.loc = '';
  if (!isObj(state.edi)) state.edi = {};
  if (!isObj(state.map)) state.map = {};
  if (!Array.isArray(state.map.extra)) state.map.extra = [];
  if (!isObj(state.freqs)) state.freqs = {};
  if (!isObj(state.rotor)) state.rotor = {};
  if (state.rotor.host == null) state.rotor.host = '127.0.0.1';
  if (state.rotor.port == null) state.rotor.port = 12000;
  if (!isObj(state.opt)) state.opt = {};
  if (state.opt.minEl == null) state.opt.minEl = 0;
  for (const fill of fillers) fill(state);
  // Documents from before the layout choice start in the Windows layout.
  if (state.layoutSet !== true) state.layout = 'win';
  else if (state.layout !== 'tac' && state.layout !== 'win') state.layout = 'tucnak';
  return state;
}

export const SAVE_FAIL = 'Loggen kunne ikke gemmes i browserens lager. Eksportér ADIF nu, så intet går tabt.';

// False from a failed save until the next one succeeds. The operator is told
// once per run of failures: the QSOs stay in memory, but only an export keeps
// them if the window closes now.
export let saveOk = true;

// Called after every save, whether storage took the document or not (the
// copy on disk matters most when it did not).
const saveHooks = [];
export function addSaveHook(fn) { saveHooks.push(fn); }

export function save() {
  if (store) {
    try {
      store.setItem(STATE_KEY, JSON.stringify(state));
      saveOk = true;
    } catch {
      if (saveOk) {
        saveOk = false;
        logMsg(SAVE_FAIL, 'warn');
      }
    }
  }
  for (const fn of saveHooks) fn();
}

// ---- helpers ---------------------------------------------------------------

export const $ = (id) => document.getElementById(id);

export const pad = (n) => (n < 10 ? '0' : '') + n;

export function utcParts(d) {
  return {
    date: d.getUTCFullYear() + pad(d.getUTCMonth() + 1) + pad(d.getUTCDate()),
    time: pad(d.getUTCHours()) + pad(d.getUTCMinutes()) + pad(d.getUTCSeconds()),
  };
}

export function fmtDate(s) {
  s = String(s ?? '');
  return s.length < 8 ? '' : s.slice(0, 4) + '-' + s.slice(4, 6) + '-' + s.slice(6, 8);
}

export function fmtTime(s) {
  s = String(s ?? '');
  const hm = s.slice(0, 2) + ':' + s.slice(2, 4);
  return s.length >= 6 ? hm + ':' + s.slice(4, 6) : hm;
}

export const isTac = () => state.layout === 'tac';

export function tstr(t) {
  const hm = fmtTime(String(t ?? '').slice(0, 4));
  return isTac() ? hm.replace(':', '.') : hm;
}

const MSG_LINES = 4;

export function logMsg(text, cls) {
  const box = $('msgs');
  if (!box) return;
  const d = new Date();
  const line = document.createElement('div');
  line.className = 'ml' + (cls ? ' ' + cls : '');
  line.textContent = pad(d.getHours()) + ':' + pad(d.getMinutes()) + ' ' + text;
  box.appendChild(line);
  while (box.children.length > MSG_LINES) box.firstElementChild.remove();
}

export function say(text) {
  logMsg(text);
  const m = $('msg');
  if (!m) return;
  m.textContent = text;
  setTimeout(() => { if (m.textContent === text) m.textContent = ''; }, 5000);
}

export { showTab } from './shell.js';
