// Tab 5 "Ny contest": a blank log for the next contest, the archive of
// earlier logs in local storage (opened again by swapping it with the current
// log), and "Slet hele loggen" on tab 4.
import { state, store, save, $, fmtDate, logMsg, say, setAside, countAside, asideText } from '../app/state.js';
import { cleanQsos } from '../app/docmerge.js';
import { render } from './table.js';
import { resetMapBand } from './stats.js';
import { endEdit, clearForm, editId } from './entry.js';

export const AR_KEY = 'varovo-eme-archive-v1';
const ARM_MS = 4000;
const PENDING_MS = 3500;

const NC_LABEL = 'Start ny contest (blank log)';
const NC_ARMED = 'Tryk igen: arkivér og start blank log';
const CLEAR_LABEL = 'Slet hele loggen';
const CLEAR_ARMED = 'Tryk igen for at slette alt';

// The id of the entry whose "Slet" awaits its "Bekræft", or null.
export let arPending = null;
let ncArmed = false;
let clearArmed = false;

// Read afresh for every operation: there is no copy in memory to go stale.
// Entries that are no archived log, and QSOs in them that are no QSOs, are
// set aside (kept under their own key) rather than stopping the page.
export function arLoad() {
  if (!store) return [];
  let a;
  try {
    a = JSON.parse(store.getItem(AR_KEY));
  } catch {
    return [];
  }
  if (!Array.isArray(a)) return [];
  const bad = [], out = [];
  for (const e of a) {
    if (e === null || typeof e !== 'object' || Array.isArray(e) || !Array.isArray(e.qsos)) {
      bad.push(e);
      continue;
    }
    const c = cleanQsos(e.qsos);
    if (c.bad.length) {
      e.qsos = c.ok;
      bad.push(...c.bad);
    }
    if (typeof e.id !== 'string' && typeof e.id !== 'number') e.id = 'a' + Math.random().toString(36).slice(2, 10);
    if (typeof e.title !== 'string') e.title = 'Log';
    e.count = e.qsos.length;
    out.push(e);
  }
  if (bad.length) {
    // Counted into the one warning at start; told once if found later.
    if (!arLoaded) countAside(bad.length);
    else if (!arWarned) logMsg(asideText(bad.length), 'warn');
    arWarned = true;
    // Written back cleaned only once the bad records are safe elsewhere.
    if (setAside(bad, 'arkiv')) arWrite(out);
  }
  return out;
}

// Archive entries this window added that the store has not yet been seen to
// hold: another window's write made from an older read must not drop them.
const arMine = new Map();
let arLoaded = false;   // the start-up drawing is done
let arWarned = false;

function arWrite(a) {
  try {
    store.setItem(AR_KEY, JSON.stringify(a));
    return true;
  } catch {
    return false;
  }
}

// Writes the archive; entries another window added meanwhile are kept.
// `removed`: the ids this operation took out.
export function arSave(a, removed = []) {
  if (!store) return false;
  const have = new Set(a.map((e) => String(e.id)));
  const gone = new Set(removed.map(String));
  for (const e of arLoad()) {
    const id = String(e.id);
    if (!have.has(id) && !gone.has(id)) { a.push(e); have.add(id); }
  }
  return arWrite(a);
}

// Another window wrote the archive: anything of this window's it lacks is
// put back, and the list is drawn again.
function arStored(text) {
  let a;
  try { a = JSON.parse(text); } catch { a = null; }
  const ids = new Set(Array.isArray(a) ? a.map((e) => String(e?.id)) : []);
  const lost = [];
  for (const [id, e] of arMine) {
    if (ids.has(id)) arMine.delete(id);
    else lost.push(e);
  }
  if (lost.length) {
    const cur = arLoad();
    for (const e of lost) if (!cur.some((x) => String(x.id) === String(e.id))) cur.unshift(e);
    arWrite(cur);
  }
  renderArchive();
}

// The current log at the front of the archive; the log itself stays. True
// when there was nothing to archive or the archive was written.
export function arArchiveCurrent() {
  const qsos = state.qsos;
  if (!qsos.length) return true;
  const oldest = String(qsos[qsos.length - 1].date ?? '');
  const a = arLoad();
  const e = {
    id: Date.now().toString(36),
    title: (state.edi.TName || 'Log') + ' ' + (oldest.length === 8 ? fmtDate(oldest) : ''),
    count: qsos.length,
    qsos,
  };
  a.unshift(e);
  if (!arSave(a)) return false;
  arMine.set(e.id, e);
  return true;
}

export function arSay(t) {
  logMsg(t);
  const m = $('armsg');
  m.textContent = t;
  setTimeout(() => { if (m.textContent === t) m.textContent = ''; }, 8000);
}

function button(text, act, id, cls) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.dataset.act = act;
  b.dataset.id = id;
  if (cls) b.className = cls;
  return b;
}

export function renderArchive() {
  const list = $('arlist');
  const a = arLoad();
  arLoaded = true;
  if (!a.length) {
    const p = document.createElement('div');
    p.className = 'muted';
    p.textContent = 'Ingen arkiverede logs endnu.';
    list.replaceChildren(p);
    return;
  }
  list.replaceChildren(...a.map((e) => {
    const row = document.createElement('div');
    row.className = 'arrow';
    const txt = document.createElement('div');
    const t = document.createElement('div');
    t.className = 'artitle';
    t.textContent = e.title;
    const n = document.createElement('div');
    n.className = 'muted';
    n.textContent = e.count + ' QSO';
    txt.append(t, n);
    const btns = document.createElement('div');
    btns.className = 'arbtns';
    const id = String(e.id);
    btns.append(button('Åbn', 'open', id),
      id === arPending ? button('Bekræft', 'del', id, 'danger') : button('Slet', 'del', id));
    row.append(txt, btns);
    return row;
  }));
}

function arOpen(id) {
  if (!arArchiveCurrent()) {
    arSay('Kunne ikke arkivere den nuværende log. Eksportér ADIF først.');
    return;
  }
  const a = arLoad();
  const i = a.findIndex((e) => String(e.id) === id);
  if (i < 0) return;
  const [entry] = a.splice(i, 1);
  arSave(a, [id]);
  arMine.delete(String(id));
  state.qsos = Array.isArray(entry.qsos) ? entry.qsos : [];
  // The edited QSO belongs to the log that went into the archive: Enter must
  // not log it again into this one.
  if (editId != null) {
    endEdit();
    clearForm();
  }
  save();
  render();
  renderArchive();
  arSay('Arkiveret log er åbnet.');
}

function arDelete(id) {
  if (arPending !== id) {
    arPending = id;
    renderArchive();
    setTimeout(() => {
      if (arPending === id) {
        arPending = null;
        renderArchive();
      }
    }, PENDING_MS);
    return;
  }
  arSave(arLoad().filter((e) => String(e.id) !== id), [id]);
  arMine.delete(String(id));
  arPending = null;
  renderArchive();
}

export function newContest() {
  const btn = $('newc');
  if (!ncArmed) {
    ncArmed = true;
    btn.textContent = NC_ARMED;
    setTimeout(() => {
      ncArmed = false;
      btn.textContent = NC_LABEL;
    }, ARM_MS);
    return;
  }
  ncArmed = false;
  btn.textContent = NC_LABEL;
  if (!state.qsos.length) {
    arSay('Loggen er allerede blank.');
    return;
  }
  if (!arArchiveCurrent()) {
    arSay('Kunne ikke arkivere loggen. Eksportér ADIF først, så den ikke går tabt.');
    return;
  }
  state.qsos = [];
  $('e_from').value = '';
  $('e_to').value = '';
  resetMapBand();
  if (editId != null) endEdit();
  clearForm();
  save();
  render();
  renderArchive();
  arSay('Ny blank log er klar. Den forrige log ligger i arkivet.');
}

export function clearAll() {
  const btn = $('clear');
  if (!clearArmed) {
    clearArmed = true;
    btn.textContent = CLEAR_ARMED;
    setTimeout(() => {
      clearArmed = false;
      btn.textContent = CLEAR_LABEL;
    }, ARM_MS);
    return;
  }
  state.qsos = [];
  save();
  clearArmed = false;
  btn.textContent = CLEAR_LABEL;
  render();
  say('Loggen er slettet.');
}

export function arInit() {
  window.addEventListener('storage', (e) => {
    if (e.key === AR_KEY && e.storageArea === store && e.newValue != null) arStored(e.newValue);
  });
  $('newc').addEventListener('click', newContest);
  $('clear').addEventListener('click', clearAll);
  $('arlist').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-act]');
    if (!b) return;
    if (b.dataset.act === 'open') arOpen(b.dataset.id);
    else arDelete(b.dataset.id);
  });
}
