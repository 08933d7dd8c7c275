// The log table of tab 1: the rows of the active band, the search field, the
// list mode with its keyboard cursor, editing by double click or Enter and
// the two-step delete. render() is also the page's general redraw after any
// change of the log (the frame's redraw hook): it brings the counters, the
// squares and the entry line's lookups along.
import { state, live } from '../core/state.js';
import { $ } from '../core/dom.js';
import { tstr } from '../core/dates.js';
import { shownReport } from '../core/numfmt.js';
import { log, run } from './logstore.js';
import { opDel, goesBefore, subscribe } from './model.js';
import * as entry from './entry.js';
import { num } from './judge.js';
import { tabShown } from '../core/frame.js';
import { refreshStatsSoon } from './stats.js';
import { pickRows, searchKey, rowOf, countText, rowTitle, remark, cursorStep, cellNum } from './tablerows.js';

const NO_MATCH = 'Ingen QSO matcher søgningen.';
const NO_QSO = 'Ingen QSO endnu. Skriv et kaldesignal i linjen nederst og tryk Enter.';
const DEL_MS = 3500;

// The ids of the table's rows, top to bottom (the band's QSOs that match the
// search, every one of them), and the elements of the rows drawn now.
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
    kmTexts.set(km, (t = num(km)));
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
  return (
    '<tr data-id="' +
    esc(q.id) +
    '" title="' +
    esc(rowTitle(q)) +
    '"' +
    (sel ? ' class="sel"' : '') +
    '>' +
    '<td><span class="dpart">' +
    esc(q.date) +
    ' </span>' +
    esc(tstr(q.time)) +
    '</td>' +
    '<td class="call">' +
    esc(q.call) +
    '</td>' +
    '<td>' +
    esc(q.mode) +
    '</td>' +
    '<td>' +
    (q.rsts ? esc(shownReport(q.rsts)) : '-') +
    '</td>' +
    '<td>' +
    (q.rstr ? esc(shownReport(q.rstr)) : '-') +
    '</td>' +
    '<td>' +
    (q.qst === 'N' ? '<span class="f-U">Nej</span>' : 'Ja') +
    '</td>' +
    '<td>' +
    esc(q.loc) +
    '</td>' +
    '<td class="num">' +
    km +
    '</td>' +
    '<td class="num">' +
    esc(cellNum(q.el)) +
    '</td>' +
    '<td class="num">' +
    esc(cellNum(q.dxel)) +
    '</td>' +
    '<td class="f-' +
    (flg || 'x') +
    '">' +
    esc(flg) +
    '</td>' +
    '<td class="rmk"><span class="rm muted">' +
    esc(rm) +
    '</span>' +
    '<a class="lnk" data-a="ret">Ret</a>' +
    (del ? '<a class="lnk warn" data-a="del">Bekræft</a>' : '<a class="lnk" data-a="del">Slet</a>') +
    '</td></tr>'
  );
}

// The rows of the last draw by QSO id, with the markup each was made from.
// Every draw works out each drawn row's markup anew; a row whose markup is
// unchanged keeps its element, so scrolling or a redraw after one new QSO
// makes only the rows that changed.
let rowCache = new Map();

// Puts rows[from..to) into body, in order; returns their elements.
function drawRows(body, rows, from, to, markup) {
  const n = to - from;
  const next = new Map();
  const trs = new Array(n);
  const fresh = [];
  let html = '';
  for (let i = 0; i < n; i++) {
    const id = rows[from + i].id;
    const h = markup(rows[from + i]);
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
    const c = next.get(rows[from + i].id);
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

// ---- the rows in view ----------------------------------------------------------
//
// The table keeps its rows as data (`tableRows`, top to bottom) and puts into
// the document only those in the scrolling box's view plus a margin, with
// the height of the rest as padding above and below them. Every row has the
// same height (the style sheet fixes it), so a row's place is its index times
// that height, and drawing costs the same at 50 QSOs and at 20,000.

// Rows drawn beyond each edge of the view, so a wheel step or a page key
// finds its rows already there.
const MARGIN = 12;

let tableRows = [];
// The flags and distances the rows were drawn with.
let tableCalc = new Map();
// Row and header height in pixels, measured in the layout they were measured in.
let rowH = 0,
  headH = 0,
  measuredFor = null;
// The box's inner height and scroll offset, kept from its own events so that
// drawing never has to ask the browser for a layout.
let viewH = 0,
  scrollY = 0;
// The rows now in the document: tableRows[drawnFrom..drawnTo).
let drawnFrom = 0,
  drawnTo = 0;
// The draw of the margin that a search keystroke left for after its frame.
let marginTimer = 0;

const ROW_GUESS = 20;
const rowHeight = () => rowH || ROW_GUESS;
// Hidden (another tab shown): drawn as if the box filled the window.
const viewHeight = () => viewH || window.innerHeight;

// The first and last+1 row index that the view shows at offset y.
function inView(y) {
  const h = rowHeight(),
    n = tableRows.length;
  const first = Math.min(n, Math.max(0, Math.floor(y / h)));
  const last = Math.min(n, Math.max(first, Math.ceil((y + viewHeight()) / h)));
  return [first, last];
}

function rowMarkup(q) {
  return rowHtml(q, tableCalc.get(q.id), q.id === entry.editId, q.id === pendingDel);
}

// Draws the rows around the view at scroll offset scrollY, `margin` rows
// beyond each edge.
function drawWindow(margin = MARGIN) {
  const body = $('logrows');
  if (!body) return;
  clearTimeout(marginTimer);
  const n = tableRows.length;
  const [first, last] = inView(scrollY);
  const from = Math.max(0, first - margin),
    to = Math.min(n, last + margin);
  const trs = drawRows(body, tableRows, from, to, rowMarkup);
  drawnFrom = from;
  drawnTo = to;
  rowEls = new Map();
  for (let i = 0; i < trs.length; i++) rowEls.set(tableRows[from + i].id, trs[i]);
  if (!rowH && trs.length && measure(trs[0])) return drawWindow(margin);
  const h = rowHeight();
  body.style.paddingTop = from * h + 'px';
  body.style.paddingBottom = (n - to) * h + 'px';
  applyCursor(false);
}

// A search keystroke draws the rows in view alone, and those beyond its
// edges once the browser has shown them: laying out, painting and
// rasterising the rows is most of the time from the key to the rows on
// screen, and the margin adds MARGIN rows at each edge to those in view.
function drawViewFirst() {
  drawWindow(0);
  requestAnimationFrame(() => {
    clearTimeout(marginTimer);
    marginTimer = setTimeout(drawWindow, 0);
  });
}

// The row height of the layout in force, taken from a drawn row once per
// layout (false while the table is not displayed).
function measure(tr) {
  const h = tr.getBoundingClientRect().height;
  if (!(h > 0)) return false;
  rowH = h;
  headH = $('qhead').getBoundingClientRect().height;
  measuredFor = state.layout;
  return true;
}

// Whether the rows drawn cover the view at offset y.
function covered(y) {
  const [first, last] = inView(y);
  return first >= drawnFrom && last <= drawnTo;
}

function onScroll() {
  scrollY = $('loglist').scrollTop;
  if (!covered(scrollY)) drawWindow();
}

// The box appears (its tab is shown) or changes its size. The first time the
// rows are displayed, their height is measured.
function onResize(entries) {
  const h = entries[entries.length - 1].contentRect.height;
  if (h === viewH && rowH) return;
  viewH = h;
  if (!rowH || !covered(scrollY)) drawWindow();
}

// The table alone: the rows of the band and the search, the count line and
// the note, drawn with calc (the flags and distances of qsoCalc).
function drawTable(calc, typed = false) {
  const body = $('logrows'),
    note = $('lognote');
  if (!body) return;
  if (measuredFor !== state.layout) rowH = 0;
  const band = live.band;
  // A key typed on in the search field looks only among the rows picked
  // last, while the log is as they were picked from.
  const narrow =
    typed && pickedVer === logVer ? { band: tableBand, s: tableSearch, total: tableTotal, rows: tableRows } : null;
  const { total, rows } = pickRows(state.qsos, band, $('search').value, narrow);
  pickedVer = logVer;
  $('count').textContent = countText(rows.length, total, band);
  tableRows = rows;
  tableCalc = calc;
  tableTotal = total;
  tableBand = band;
  tableSearch = searchKey($('search').value);
  shownIds = rows.map((q) => q.id);

  // Where the browser will put the scroll offset for the new height.
  const noteH = rows.length ? 0 : ROW_GUESS;
  scrollY = Math.max(0, Math.min(scrollY, headH + rows.length * rowHeight() + noteH - viewHeight()));
  if (typed) drawViewFirst();
  else drawWindow();
  showNote(note, total);
  if (listMode && !shownIds.includes(listCur)) leaveList(true);
}

function showNote(note, total) {
  if (!tableRows.length) {
    note.textContent = total ? NO_MATCH : NO_QSO;
    note.hidden = false;
  } else if (!note.hidden) {
    note.textContent = '';
    note.hidden = true;
  }
}

// What the table was last drawn for: the band's number of QSOs, the band
// and the search (as searchKey has it).
let tableTotal = 0,
  tableBand = '',
  tableSearch = '';

// The log's changes counted, and the count the rows were picked at.
let logVer = 0,
  pickedVer = -1;
subscribe(log, () => {
  logVer++;
});

// Where q goes among the table's rows (which are in the log's order).
function rowIndexFor(q) {
  let lo = 0,
    hi = tableRows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (goesBefore(tableRows[mid], q)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// An operation on a few QSOs (another window's, as a rule): only their rows
// are taken out and put in, the flags of a QSO logged since are added to
// the others', and the counters count what changed. The entry line, an open
// edit, the search, the tab and the list cursor are not touched; the rows in
// view stay in view unless the list is at its top, where the newest QSO
// appears. `before`: id -> the QSO as it was before the operation.
const FEW = 50;
export function applyChange(before) {
  const band = live.band,
    s = searchKey($('search').value);
  if (
    !$('logrows') ||
    band !== tableBand ||
    s !== tableSearch ||
    before.size > FEW ||
    measuredFor !== state.layout ||
    !rowH
  ) {
    render();
    return;
  }
  tableCalc = entry.qsoCalc();
  const top = Math.floor(scrollY / rowH);
  let shift = 0,
    cursorGone = false;
  for (const [id, old] of before) {
    if (old) {
      const [on, row] = rowOf(old, band, s);
      if (on) tableTotal--;
      const i = row ? shownIds.indexOf(id) : -1;
      if (i >= 0) {
        tableRows.splice(i, 1);
        shownIds.splice(i, 1);
        if (i < top) shift--;
        if (id === listCur) cursorGone = true;
      }
    }
    const q = log.byId.get(id);
    if (!q) continue;
    const [on, row] = rowOf(q, band, s);
    if (on) tableTotal++;
    if (!row) continue;
    const i = rowIndexFor(q);
    tableRows.splice(i, 0, q);
    shownIds.splice(i, 0, q.id);
    if (i < top) shift++;
    if (id === listCur) cursorGone = false;
  }
  $('count').textContent = countText(tableRows.length, tableTotal, band);
  if (shift && scrollY > 0) scrollY = Math.max(0, scrollY + shift * rowH);
  drawWindow();
  if (shift && scrollY > 0) $('loglist').scrollTop = scrollY;
  showNote($('lognote'), tableTotal);
  if (listMode && cursorGone) leaveList(true);
  refreshStatsSoon();
}

export function render() {
  drawTable(entry.qsoCalc());
  refreshStatsSoon();
}

// The rows again with the flags of the last render: for what changes only
// the table (the search, a delete waiting for its confirmation).
export function redrawTable() {
  drawTable(tableCalc);
}

function searchTyped() {
  drawTable(tableCalc, true);
}

// ---- list mode -------------------------------------------------------------

let cursorEl = null;

export function applyCursor(scroll) {
  if (scroll && listMode) scrollToRow(shownIds.indexOf(listCur));
  const el = listMode ? rowEls.get(listCur) || null : null;
  if (el === cursorEl) return;
  if (cursorEl) cursorEl.classList.remove('cursor');
  cursorEl = el;
  if (el) el.classList.add('cursor');
}

// Just as far as needed to show row i; the sticky header hides the top of
// the box.
function scrollToRow(i) {
  if (i < 0) return;
  const box = $('loglist');
  if (!rowH) drawWindow();
  const h = rowHeight();
  const top = i * h,
    bottom = headH + (i + 1) * h;
  let y = scrollY;
  if (top < y) y = top;
  else if (bottom > y + box.clientHeight) y = bottom - box.clientHeight;
  if (y === scrollY) return;
  box.scrollTop = y;
  scrollY = box.scrollTop;
  if (!covered(scrollY)) drawWindow();
}

export function enterList() {
  if (!shownIds.length) return false;
  listMode = true;
  const editId = entry.editId;
  listCur = editId != null && shownIds.includes(editId) ? editId : shownIds[0];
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
  const q = log.byId.get(id);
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
  if (e.key === 'Delete' || (e.key === 'Enter' && pendingDel != null && pendingDel === listCur)) {
    // The two steps of "Slet" and "Bekræft" from the keyboard.
    e.preventDefault();
    askDelete(listCur);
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

// The first call makes the row's link "Bekræft" for DEL_MS; a second call for
// the same row within that time deletes the QSO.
function askDelete(id) {
  clearTimeout(delTimer);
  if (pendingDel === id) {
    pendingDel = null;
    // The cursor goes on to the row that takes the deleted one's place (at
    // the bottom, the row above), so the keyboard can go on from there.
    if (listMode && listCur === id) {
      const k = shownIds.indexOf(id);
      listCur = shownIds[k + 1] ?? shownIds[k - 1] ?? null;
    }
    const inTable = document.activeElement === $('loglist');
    if (log.byId.has(id)) run(opDel(log, id));
    render();
    if (inTable && !listMode) $('call')?.focus();
    return;
  }
  pendingDel = id;
  drawWindow();
  delTimer = setTimeout(() => {
    if (pendingDel !== id) return;
    pendingDel = null;
    drawWindow();
  }, DEL_MS);
}

// A press on a row while the keyboard is in the entry line leaves it there:
// the operator who clicks a row and types on is still typing the call.
let keepEntry = false;

function onRowDown(e) {
  keepEntry = !!document.activeElement?.closest?.('#entry');
  if (keepEntry && e.target.closest('tr[data-id]')) e.preventDefault();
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
  if (keepEntry) return;
  listMode = true;
  listCur = id;
  applyCursor(false);
  $('loglist').focus({ preventScroll: true });
}

function onRowDblClick(e) {
  const tr = e.target.closest('tr[data-id]');
  if (!tr || e.target.closest('[data-a]')) return;
  // A first click of the pair may have entered list mode; the focus goes to
  // the entry line now.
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
  s.addEventListener('input', searchTyped);
  s.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === 'Escape') {
      // Only the search: an edit in progress stays.
      e.preventDefault();
      e.stopPropagation();
      s.value = '';
      redrawTable();
      $('call')?.focus();
    } else if (e.key === 'ArrowDown' || e.key === 'Enter') {
      e.preventDefault();
      enterList();
    }
  });
}

export function listKeysWire() {
  const box = $('loglist'),
    body = $('logrows');
  box.addEventListener('keydown', onListKey);
  box.addEventListener('scroll', onScroll, { passive: true });
  new ResizeObserver(onResize).observe(box);
  body.addEventListener('mousedown', onRowDown);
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
