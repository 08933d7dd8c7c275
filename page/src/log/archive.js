// Tab 5 "Ny contest": a blank log for the next contest, the archive of
// earlier logs (kept in the browser's database, opened again by swapping
// it with the current log), and "Slet hele loggen" on tab 4. Each is an
// operation of the log model, committed before the message says it is done.
import { state, store, setAside, countAside } from '../core/state.js';
import { $, logMsg, say } from '../core/dom.js';
import { cleanQsos } from '../core/docmerge.js';
import { render } from './table.js';
import { resetMapBand } from './stats.js';
import { num } from '../core/numfmt.js';
import { endEdit, clearForm, editId } from './entry.js';
import { log, run } from './logstore.js';
import { opNew, opOpen, opClear, opArchiveDelete } from './model.js';

// Where an older page kept the archive (moved into the database at start).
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

// The archive an older page left in local storage, or null: entries that are
// no archived log, and QSOs in them that are no QSOs, are set aside (kept
// under their own key) and counted into the one warning at start.
export function arLegacy() {
  if (!store) return null;
  let text = null;
  try {
    text = store.getItem(AR_KEY);
  } catch {
    return null;
  }
  if (text == null) return null;
  let a;
  try {
    a = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(a)) return [];
  const bad = [],
    out = [];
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
    out.push(e);
  }
  if (bad.length) {
    countAside(bad.length);
    setAside(bad, 'arkiv');
  }
  return out;
}

export function arSay(t) {
  logMsg(t);
  const m = $('armsg');
  m.textContent = t;
  setTimeout(() => {
    if (m.textContent === t) m.textContent = '';
  }, 8000);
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
  const a = log.archive;
  if (!a.length) {
    const p = document.createElement('div');
    p.className = 'muted';
    p.textContent = 'Ingen arkiverede logs endnu.';
    list.replaceChildren(p);
    return;
  }
  list.replaceChildren(
    ...a.map((e) => {
      const row = document.createElement('div');
      row.className = 'arrow';
      const txt = document.createElement('div');
      const t = document.createElement('div');
      t.className = 'artitle';
      t.textContent = e.title;
      const n = document.createElement('div');
      n.className = 'muted';
      n.textContent = num(e.count) + ' QSO';
      txt.append(t, n);
      const btns = document.createElement('div');
      btns.className = 'arbtns';
      const id = String(e.id);
      btns.append(
        button('Åbn', 'open', id),
        id === arPending ? button('Bekræft', 'del', id, 'danger') : button('Slet', 'del', id),
      );
      row.append(txt, btns);
      return row;
    }),
  );
}

// The edited QSO belongs to the log that goes away: Enter must not log it
// again into the next one.
function dropEdit() {
  if (editId != null) {
    endEdit();
    clearForm();
  }
}

async function arOpen(id) {
  if (!log.archive.some((e) => String(e.id) === id)) return;
  const r = await run(opOpen(log, id, state.edi.TName));
  if (!r.ok) {
    arSay('Kunne ikke arkivere den nuværende log. Eksportér ADIF først.');
    return;
  }
  dropEdit();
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
  arPending = null;
  run(opArchiveDelete(id));
  renderArchive();
}

export async function newContest() {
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
  if (!log.qsos.length) {
    arSay('Loggen er allerede blank.');
    return;
  }
  const r = await run(opNew(log, state.edi.TName));
  if (!r.ok) {
    arSay('Kunne ikke arkivere loggen. Eksportér ADIF først, så den ikke går tabt.');
    return;
  }
  $('e_from').value = '';
  $('e_to').value = '';
  resetMapBand();
  if (editId != null) endEdit();
  clearForm();
  render();
  renderArchive();
  arSay('Ny blank log er klar. Den forrige log ligger i arkivet.');
}

export async function clearAll() {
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
  clearArmed = false;
  btn.textContent = CLEAR_LABEL;
  const r = await run(opClear(log));
  if (!r.ok) return;
  render();
  say('Loggen er slettet.');
}

export function arInit() {
  $('newc').addEventListener('click', newContest);
  $('clear').addEventListener('click', clearAll);
  $('arlist').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-act]');
    if (!b) return;
    if (b.dataset.act === 'open') arOpen(b.dataset.id);
    else arDelete(b.dataset.id);
  });
}
