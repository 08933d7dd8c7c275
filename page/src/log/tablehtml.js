// The log table's rows as markup, and putting them into the table's body so
// that a row whose markup did not change keeps its element.
import { tstr } from '../core/dates.js';
import { shownReport } from '../core/numfmt.js';
import { num } from './judge.js';
import { rowTitle, remark, cellNum } from './tablerows.js';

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
export function rowHtml(q, r, sel, del) {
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
    '<td class="num c-pwr">' +
    esc(q.pwr) +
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
export function drawRows(body, rows, from, to, markup) {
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
