// The log table of tab 1: the rows of the active band, the search field, the
// list mode with its keyboard cursor, editing by double click or Enter and
// the two-step delete. render() is also the page's general redraw after any
// change of the log: it brings the counters and squares along.
import { state, save, $, tstr } from './state.js';
import * as entry from './entry.js';
import { num } from './judge.js';
import { tabShown } from './shell.js';
import { refreshStats } from './stats.js';
import { ROW_CAP, pickRows, countText, rowTitle, remark, cursorStep, cellNum } from './logrows.js';
import { refreshEdiBands } from './exports.js';

const NO_MATCH = 'Ingen QSO matcher søgningen.';
const NO_QSO = 'Ingen QSO endnu. Skriv et kaldesignal i linjen nederst og tryk Enter.';
const CAPPED = 'Viser de seneste ' + ROW_CAP + '. Brug søgning eller eksport for resten.';
const DEL_MS = 3500;

// The rows drawn by the last render, top to bottom, and their elements.
export let shownIds = [];
export let rowEls = new Map();
// The keyboard cursor is active in the table.
export let listMode = false;
export let listCur = null;
// The row whose delete link waits for its second click.
export let pendingDel = null;
let delTimer = 0;

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
const ESC_ANY = /[&<>"]/;
// Nearly every field is plain text: those are returned as they are.
const esc = (v) => {
  const s = String(v ?? '');
  return ESC_ANY.test(s) ? s.replace(/[&<>"]/g, (c) => ESC[c]) : s;
};

// A log repeats the same few hundred distances; each is formatted once.
const kmTexts = new Map();
function kmText(km) {
  let t = kmTexts.get(km);
  if (t === undefined) {
    if (kmTexts.size > 5000) kmTexts.clear();
    kmTexts.set(km, t = num(km));
  }
  return t;
}

// One row as markup. Making the elements is most of a redraw's time, so a
// row has no element that the style sheet can do without (the call is bold
// by its cell's class), and new rows are made in one parse.
function rowHtml(q, r, sel, del) {
  const km = r && r.km > 0 ? kmText(r.km) : '-';
  const flg = (r && r.flg) || '';
  const rm = remark(q);
  return '<tr data-id="' + esc(q.id) + '" title="' + esc(rowTitle(q)) + '"' + (sel ? ' class="sel"' : '') + '>'
    + '<td><span class="dpart">' + esc(q.date) + ' </span>' + esc(tstr(q.time)) + '</td>'
    + '<td class="call">' + esc(q.call) + '</td>'
    + '<td>' + esc(q.mode) + '</td>'
    + '<td>' + (q.rsts ? esc(q.rsts) : '-') + '</td>'
    + '<td>' + (q.rstr ? esc(q.rstr) : '-') + '</td>'
    + '<td>' + (q.qst === 'N' ? '<span class="f-U">Nej</span>' : 'Ja') + '</td>'
    + '<td>' + esc(q.loc) + '</td>'
    + '<td class="num">' + km + '</td>'
    + '<td class="num">' + esc(cellNum(q.el)) + '</td>'
    + '<td class="num">' + esc(cellNum(q.dxel)) + '</td>'
    + '<td class="f-' + (flg || 'x') + '">' + esc(flg) + '</td>'
    + '<td class="rmk"><span class="rm muted">' + esc(rm) + '</span>'
    + '<a class="lnk" data-a="ret">Ret</a>'
    + (del ? '<a class="lnk warn" data-a="del">Bekræft</a>' : '<a class="lnk" data-a="del">Slet</a>')
    + '</td></tr>';
}

// The rows of the last draw by QSO id, with the markup each was made from.
// Every redraw works out each row's markup anew; a row whose markup is
// unchanged keeps its element, so a redraw after one new QSO, a delete or a
// narrower search makes only the rows that changed instead of a thousand.
let rowCache = new Map();

// Puts the first n rows into body, in order; returns their elements.
function drawRows(body, rows, n, markup) {
  const next = new Map();
  const trs = new Array(n);
  const fresh = [];
  let html = '';
  for (let i = 0; i < n; i++) {
    const id = rows[i].id;
    const h = markup(rows[i]);
    const old = rowCache.get(id);
    // An id met twice (a damaged log) gets an element of its own.
    if (old && old.h === h && !next.has(id)) trs[i] = old.tr;
    else {
      fresh.push(i);
      html += h;
    }
    if (!next.has(id)) next.set(id, { h, tr: null });
  }
  if (fresh.length) {
    const tmp = document.createElement('tbody');
    tmp.innerHTML = html;
    const made = [...tmp.children];
    for (let k = 0; k < fresh.length; k++) trs[fresh[k]] = made[k];
  }
  // Bring the body into this order, moving kept rows only where needed.
  let cur = body.firstElementChild;
  for (let i = 0; i < n; i++) {
    const tr = trs[i];
    if (tr === cur) cur = cur.nextElementSibling;
    else body.insertBefore(tr, cur);
    const c = next.get(rows[i].id);
    if (!c.tr) c.tr = tr;
  }
  while (cur) {
    const after = cur.nextElementSibling;
    cur.remove();
    cur = after;
  }
  rowCache = next;
  return trs;
}

export function render() {
  shownIds = [];
  rowEls = new Map();
  refreshEdiBands();
  const calc = entry.qsoCalc();
  refreshStats(calc);

  const body = $('logrows'), note = $('lognote');
  if (!body) return;
  const band = $('band').value;
  const { total, rows } = pickRows(state.qsos, band, $('search').value);
  $('count').textContent = countText(rows.length, total, band);

  if (!rows.length) {
    body.textContent = '';
    rowCache = new Map();
    note.textContent = total ? NO_MATCH : NO_QSO;
    note.hidden = false;
    if (listMode) leaveList(true);
    return;
  }

  const n = Math.min(rows.length, ROW_CAP);
  const editId = entry.editId;
  const trs = drawRows(body, rows, n, (q) => rowHtml(q, calc.get(q.id), q.id === editId, q.id === pendingDel));
  for (let i = 0; i < n; i++) {
    shownIds.push(rows[i].id);
    rowEls.set(rows[i].id, trs[i]);
  }

  if (listMode) {
    if (rowEls.has(listCur)) applyCursor(false);
    else leaveList(true);
  }
  note.textContent = rows.length > ROW_CAP ? CAPPED : '';
  note.hidden = rows.length <= ROW_CAP;
}

// ---- list mode -------------------------------------------------------------

let cursorEl = null;

export function applyCursor(scroll) {
  if (cursorEl) cursorEl.classList.remove('cursor');
  cursorEl = listMode ? rowEls.get(listCur) || null : null;
  if (!cursorEl) return;
  cursorEl.classList.add('cursor');
  if (scroll) scrollToRow(cursorEl);
}

// Just as far as needed; the sticky header hides the top of the box.
function scrollToRow(tr) {
  const box = $('loglist');
  const b = box.getBoundingClientRect(), r = tr.getBoundingClientRect();
  const top = b.top + box.clientTop + $('qhead').offsetHeight;
  const bottom = b.top + box.clientTop + box.clientHeight;
  if (r.top < top) box.scrollTop -= top - r.top;
  else if (r.bottom > bottom) box.scrollTop += r.bottom - bottom;
}

export function enterList() {
  if (!shownIds.length) return false;
  listMode = true;
  const editId = entry.editId;
  listCur = editId != null && rowEls.has(editId) ? editId : shownIds[0];
  applyCursor(true);
  $('loglist').focus({ preventScroll: true });
  return true;
}

// keepFocus: the caller moves the focus itself (or must not move it).
export function leaveList(keepFocus) {
  listMode = false;
  listCur = null;
  applyCursor(false);
  if (!keepFocus) $('call')?.focus();
}

function editRow(id) {
  const q = state.qsos.find((x) => x.id === id);
  if (q) entry.startEdit(q);
}

function onListKey(e) {
  if (!listMode || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    leaveList();
    return;
  }
  if (e.key === 'Enter') {
    e.preventDefault();
    const id = listCur;
    leaveList(true);
    editRow(id);
    return;
  }
  const next = cursorStep(shownIds, listCur, e.key);
  if (next === undefined) return;
  e.preventDefault();
  listCur = next;
  applyCursor(true);
}

// ---- row actions -------------------------------------------------------------

function askDelete(id) {
  if (pendingDel === id) {
    clearTimeout(delTimer);
    pendingDel = null;
    const i = state.qsos.findIndex((x) => x.id === id);
    if (i >= 0) state.qsos.splice(i, 1);
    save();
    render();
    return;
  }
  clearTimeout(delTimer);
  pendingDel = id;
  render();
  delTimer = setTimeout(() => {
    if (pendingDel !== id) return;
    pendingDel = null;
    // Only this row's link changes; a full redraw would gain nothing.
    const a = rowEls.get(id)?.querySelector('[data-a="del"]');
    if (a) {
      a.textContent = 'Slet';
      a.classList.remove('warn');
    }
  }, DEL_MS);
}

function onRowClick(e) {
  const tr = e.target.closest('tr[data-id]');
  if (!tr) return;
  const id = tr.dataset.id;
  const a = e.target.closest('[data-a]');
  if (a) {
    e.preventDefault();
    if (a.dataset.a === 'ret') editRow(id);
    else askDelete(id);
    return;
  }
  listMode = true;
  listCur = id;
  applyCursor(false);
  $('loglist').focus({ preventScroll: true });
}

function onRowDblClick(e) {
  const tr = e.target.closest('tr[data-id]');
  if (!tr || e.target.closest('[data-a]')) return;
  // The first click of the pair entered list mode; the focus goes to the
  // entry line now.
  leaveList(true);
  editRow(tr.dataset.id);
}

// ---- search field ------------------------------------------------------------

export function focusSearch() {
  const s = $('search');
  s.focus();
  s.select();
}

export function searchWire() {
  const s = $('search');
  s.addEventListener('input', render);
  s.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === 'Escape') {
      // Only the search: an edit in progress stays.
      e.preventDefault();
      e.stopPropagation();
      s.value = '';
      render();
      $('call')?.focus();
    } else if (e.key === 'ArrowDown' || e.key === 'Enter') {
      e.preventDefault();
      enterList();
    }
  });
}

export function listKeysWire() {
  const box = $('loglist'), body = $('logrows');
  box.addEventListener('keydown', onListKey);
  body.addEventListener('click', onRowClick);
  body.addEventListener('dblclick', onRowDblClick);
  document.addEventListener('keydown', (e) => {
    if (tabShown() !== 1) return;
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'f' || e.key === 'F' || e.code === 'KeyF')) {
      e.preventDefault();
      focusSearch();
    } else if (e.key === 'Escape' && listMode) {
      // Escape on tab 1 also cancels an edit (entry line); the key is
      // left for that handler.
      leaveList();
    }
  });
}
