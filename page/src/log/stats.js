// The counters of the active band (status line, the five boxes, "Næste nr.")
// and tab 2, the worked squares of a band with the calls in each. Nothing is
// stored: every figure comes from the log each time the log is drawn.
import { state, live } from '../core/state.js';
import { $ } from '../core/dom.js';
import { nextTask } from '../core/nexttask.js';
import { EDIBAND } from '../core/bands.js';
import { scoreBand, square, num } from './judge.js';
import { myLoc } from '../core/active.js';
import { qsoCalc, calcVersion, calcChangesSince } from './flags.js';
import { showTab, tabShown, redraw } from '../core/frame.js';
import { bandsInLog as inLog, curBandOf, nextNr, cntText, squareRows, noSquaresText, sumText } from './squares.js';
import { log } from './logstore.js';

// The band chosen in tab 2's own selector; null: follow the active band.
export let mapBand = null;

// A band change, a save from the entry line, automatic logging, an import
// and a new contest bring tab 2 back to the active band.
export function resetMapBand() {
  mapBand = null;
}

const selBand = () => live.band || '';

export function bandsInLog() {
  return inLog(log.qsos, selBand());
}

export function curBand() {
  return curBandOf(mapBand, bandsInLog(), selBand());
}

// The counters and tab 2 usually show the same band: one score serves both.
function scoreOf(calc, band, memo) {
  let s = memo?.get(band);
  if (!s) {
    s = scoreBand(log.qsos, calc, band);
    memo?.set(band, s);
  }
  return s;
}

// The figures of the counters' band, kept per band with the version of the
// flags they were counted from. What changed since (QSOs logged, edited or
// deleted here or in another window, and the flags that changed with them)
// is taken out and counted in alone, so neither a QSO nor Alt+B there and
// back walks the whole log again.
const tops = new Map();
function topFigures(calc, band) {
  let top = tops.get(band);
  const since = top && top.calc === calc ? calcChangesSince(top.v) : null;
  if (!since) {
    if (top?.calc !== calc) for (const [b, t] of tops) if (t.calc !== calc) tops.delete(b);
    const s = scoreBand(log.qsos, calc, band);
    top = { calc, band, s, km: kmOf(log.qsos, calc, band), nr: nextNr(log.qsos, band) - 1 };
    tops.set(band, top);
  } else {
    for (const c of since) {
      for (const [q, r] of c.was) countOne(top, q, r, -1);
      for (const [q, r] of c.now) countOne(top, q, r, 1);
    }
  }
  top.v = calcVersion();
  return top;
}

// The sum and the number of distances that avgKm averages.
function kmOf(qsos, calc, band) {
  const km = { sum: 0, n: 0 };
  for (const q of qsos) if (!q.band || q.band === band) addKm(km, calc.get(q.id), 1);
  return km;
}

function addKm(km, r, d) {
  if (!r || r.flg === 'D' || !(r.km > 0)) return;
  km.sum += d * r.km;
  km.n += d;
}

// One QSO with its result r counted in (d 1) or out (d -1), as scoreBand,
// avgKm and nextNr count it.
function countOne(t, q, r, d) {
  if (q.band && q.band !== t.band) return;
  t.nr += d;
  addKm(t.km, r, d);
  if (q.band !== t.band || !t.band) return;
  const flg = r ? r.flg : '';
  if (flg === 'U') t.s.inc += d;
  else if (flg === 'D') t.s.dupes += d;
  else {
    t.s.valid += d;
    const sq = square(q.loc);
    if (sq) {
      const n = (t.s.wwl.get(sq) || 0) + d;
      if (n > 0) t.s.wwl.set(sq, n);
      else t.s.wwl.delete(sq);
    }
    t.s.wwlN = t.s.wwl.size;
  }
}

// calc: the flags of qsoCalc when the caller has them already.
export function renderTop(calc, memo) {
  calc ??= qsoCalc();
  const band = selBand();
  const t = topFigures(calc, band);
  const s = t.s;
  memo?.set(band, s);
  $('sc_band').textContent = band ? band + ' ' + (EDIBAND[band] || '') : '-';
  const call = (state.my.call || $('mycall')?.value || '').trim().toUpperCase() || '-';
  $('st_call').textContent = call + '  ' + (myLoc() || '-');
  $('st_cnt').textContent = cntText(band, s);
  $('sc_qso').textContent = num(s.valid);
  $('sc_wwl').textContent = num(s.wwlN);
  $('sc_avg').textContent = num(t.km.n ? Math.round(t.km.sum / t.km.n) : 0);
  $('sc_dup').textContent = num(s.dupes);
  $('sc_inc').textContent = num(s.inc);
  $('tu_big').textContent = t.nr + 1;
}

// The markup the squares list was last drawn from.
let listHtml = '';

export function renderMap(calc, memo) {
  const sel = $('m_band');
  if (!sel) return;
  calc ??= qsoCalc();
  const bands = bandsInLog();
  const band = curBandOf(mapBand, bands, selBand());
  if (bands.join('|') !== [...sel.options].map((o) => o.value).join('|')) {
    sel.replaceChildren(...bands.map((b) => new Option(b, b)));
  }
  sel.value = band;
  const s = scoreOf(calc, band, memo);
  const rows = squareRows(log.qsos, band, s, myLoc(), calc);
  const html = rows.length ? rows.map(squareRow).join('') : '<div class="muted">' + esc(noSquaresText(band)) + '</div>';
  // Most redraws leave the squares as they were: then the list stays.
  if (html !== listHtml) $('m_list').innerHTML = html;
  listHtml = html;
  $('m_sum').textContent = sumText(s.wwlN, band);
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
const esc = (v) => String(v ?? '').replace(/[&<>"]/g, (c) => ESC[c]);

// Markup in one go: a big log can have a few hundred squares.
function squareRow(r) {
  return (
    '<div class="sqrow" data-sq="' +
    esc(r.sq) +
    '"><span class="sq"><b>' +
    esc(r.sq) +
    '</b>' +
    (r.own ? ' (dit felt)' : '') +
    '</span><span class="sqn">' +
    r.n +
    ' QSO</span>' +
    '<span class="sqcalls muted">' +
    esc(r.calls.join(', ')) +
    (r.other.length ? ' · ikke talt: ' + esc(r.other.map((o) => o.call + ' (' + o.why + ')').join(', ')) : '') +
    '</span></div>'
  );
}

// Tab 2 is drawn when it is shown (and while it is shown): a save or a band
// change on tab 1 does not wait for a view nobody sees.
export function refreshStats(calc) {
  calc ??= qsoCalc();
  const memo = new Map();
  renderTop(calc, memo);
  if (tabShown() === 2) renderMap(calc, memo);
}

// After a change of the log or the band the counters follow in a task of their
// own: the frame that shows the new row and the emptied entry line does not
// wait for their walks over the log (the browser paints first after a key).
let statsQueued = false;
export function refreshStatsSoon() {
  if (statsQueued) return;
  statsQueued = true;
  nextTask(() => {
    statsQueued = false;
    refreshStats();
  });
}

// The log's search looks in the locator among other fields, so the square
// as search text lists its QSOs on the active band.
function showSquare(sq) {
  $('search').value = sq;
  redraw();
  showTab(1);
}

export function mapInit() {
  const sel = $('m_band');
  sel.addEventListener('change', () => {
    mapBand = sel.value || null;
    refreshStats();
  });
  $('m_list').addEventListener('click', (e) => {
    const row = e.target.closest('.sqrow');
    if (row) showSquare(row.dataset.sq);
  });
}
