// The screen frame: tabs, layouts, the one-second clock and the station card.
import { state, save } from './state.js';
import { $ } from './dom.js';
import { pad, utcParts, fmtDate, tstr } from './dates.js';
import { hooks } from './hooks.js';

export const TABS = 8;

// Redraws the frame asks for but does not own. The wiring hangs the views here, so
// a module low in the page can say "this changed, redraw what shows it"
// without importing the views above it:
// - redraw: the log changed (table, counters, squares, heard list);
// - bandReset: the counters go back to the entry line's band;
// - moon: the Moon panel (true: now, false: when its second is due);
// - tab4, tab8: the export tab, the Moon table was opened.
export const frameHooks = hooks('layout', 'tab2', 'tab4', 'ownLoc', 'redraw', 'bandReset', 'moon', 'tab8');
const runFrameHooks = frameHooks.run;

export const redraw = () => runFrameHooks('redraw');
export const resetShownBand = () => runFrameHooks('bandReset');
export const moonRedraw = (force) => runFrameHooks('moon', force);

let curTab = 0;

// The tab shown now (1 to 8), 0 before the first showTab.
export const tabShown = () => curTab;

const scrollOf = {};

export function showTab(n) {
  n = Number(n);
  if (!(n >= 1 && n <= TABS)) return;
  // The tabs share one scrolling area: each tab is opened where it was left.
  const views = $('views');
  if (views && curTab) scrollOf[curTab] = views.scrollTop;
  curTab = n;
  for (let i = 1; i <= TABS; i++) {
    const v = $('v' + i),
      b = $('tb' + i);
    if (v) v.hidden = i !== n;
    if (b) b.classList.toggle('on', i === n);
  }
  if (views) views.scrollTop = scrollOf[n] ?? 0;
  if (n === 1) {
    const c = $('call');
    if (c) c.focus();
  } else if (n === 2) {
    runFrameHooks('tab2');
  } else if (n === 4) {
    runFrameHooks('tab4');
  } else if (n === 8) {
    // Copy the entry line's locator into the table's empty DX-locator field
    // when it is valid, then rebuild the table.
    runFrameHooks('tab8');
  }
}

export function tabsInit() {
  for (let i = 1; i <= TABS; i++) {
    const b = $('tb' + i);
    if (b) b.addEventListener('click', () => showTab(i));
  }
}

// ---- clock -----------------------------------------------------------------

export function tick() {
  const now = new Date();
  const u = utcParts(now);
  $('utc').textContent = pad(now.getUTCHours()) + ':' + pad(now.getUTCMinutes()) + ':' + pad(now.getUTCSeconds());
  $('utcdate').textContent = fmtDate(u.date);
  const q = $('in_qtr');
  if (q) {
    // The date part lets a copied row carry its date; the style sheet hides it.
    const d = document.createElement('span');
    d.className = 'dpart';
    d.textContent = u.date + ' ';
    q.replaceChildren(d, tstr(u.time));
  }
  moonRedraw(false);
}

// ---- layouts ---------------------------------------------------------------

export function applyLayout() {
  const l = state.layout;
  for (const el of [document.documentElement, document.body]) {
    el.classList.toggle('lay-tac', l === 'tac');
    el.classList.toggle('lay-win', l === 'win');
  }
  for (const h of document.querySelectorAll('.qtrh')) h.textContent = 'QTR';
  tick();
  runFrameHooks('layout');
}

export function layoutInit() {
  const sel = $('layout');
  sel.value = state.layout;
  sel.addEventListener('change', () => {
    const v = sel.value;
    state.layout = v === 'tac' || v === 'win' ? v : 'tucnak';
    state.layoutSet = true;
    save();
    applyLayout();
  });
  applyLayout();
}

// ---- station card ----------------------------------------------------------

export function stationFill() {
  $('mycall').value = state.my.call || '';
  $('myloc').value = state.my.loc || '';
}

export function stationWire() {
  const call = $('mycall'),
    loc = $('myloc');
  for (const [el, key] of [
    [call, 'call'],
    [loc, 'loc'],
  ]) {
    el.addEventListener('change', () => {
      const v = el.value.trim().toUpperCase();
      el.value = v;
      state.my[key] = v;
      save();
    });
  }
  loc.addEventListener('input', () => {
    // The counters and the Moon box use the field as typed, before it is committed.
    runFrameHooks('ownLoc');
    moonRedraw(true);
  });
}
