// The locator list at work in the entry line: the hint above it (the list's
// locator for the typed call) and the suggestion box that opens just above
// the call or LOC field. Everything works from the keyboard; the mouse too.
// What it searches is indexed in sgindex.js.
import { $ } from '../core/dom.js';
import { live } from '../core/state.js';
import { cw, cwEntries, cwBest } from './list.js';
import { callText, sgLocs, locsOfField, squares, byCall, warm } from './sgindex.js';
import { previewQso } from '../log/entry.js';

const MAX = 60;
const MAX_DRILL = 500;

export const sg = {
  items: [],
  cur: -1,
  input: null,
  kind: '',
  view: 'list',
  key: '',
  head: '',
  keep: false,
};

// The LOC field holds the operator's own choice: the hint leaves it alone.
export let locUser = false;
export const setLocUser = (v) => {
  locUser = !!v;
};

const up = (el) => el.value.trim().toUpperCase();
const ymd = (d) => (d && d.length === 8 ? d.slice(0, 4) + '-' + d.slice(4, 6) + '-' + d.slice(6) : '');
const dated = (text, d) => (d ? text + ' ' + ymd(d) : text);
const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

// ---- the hint --------------------------------------------------------------------

// True when it changed the LOC field. `keepLoc`: only the hint follows (an
// input in the LOC field itself: an emptied field stays empty while the
// operator types a new locator).
export function cwSuggest(keepLoc) {
  const callEl = $('call'),
    locEl = $('loc'),
    hint = $('cwhint');
  if (!callEl || !locEl || !hint) return false;
  const call = live.call.trim().toUpperCase();
  const entries = call ? cwEntries(call) : undefined;
  const before = locEl.value;
  if (entries && entries.length) {
    const best = cwBest(entries);
    if (!keepLoc && (!locUser || !locEl.value.trim())) {
      locEl.value = best.loc;
      locUser = false;
    }
    const others = [];
    for (const e of entries) if (e.loc !== best.loc && !others.includes(e.loc)) others.push(e.loc);
    let s = 'Locator fra listen: ' + best.loc;
    if (best.date) s += ' (indtastet ' + ymd(best.date) + ')';
    if (best.call !== call) s += ', fra ' + best.call;
    if (others.length) s += '. Andre i listen: ' + others.slice(0, 4).join(', ');
    if (up(locEl) !== best.loc) s += '. Afviger, og den nye værdi føjes til listen.';
    hint.textContent = s;
    hint.className = 'cwhint good';
  } else {
    if (!keepLoc && !locUser) locEl.value = '';
    hint.textContent = call && cw.n > 0 ? 'Ikke i listen. Indtast locator, så føjes den til.' : '';
    hint.className = 'cwhint';
  }
  return locEl.value !== before;
}

// ---- the box -----------------------------------------------------------------------

export function sgHide() {
  restGen++;
  sg.items = [];
  sg.cur = -1;
  sg.input = null;
  sg.kind = '';
  sg.view = 'list';
  sg.key = '';
  sg.head = '';
  sg.keep = false;
  const box = $('sugg');
  if (box) {
    box.hidden = true;
    box.textContent = '';
  }
}

export function sgShow(input, kind, items, head) {
  sg.input = input;
  sg.kind = kind;
  sg.items = items;
  sg.cur = -1;
  sg.view = 'list';
  sg.key = '';
  sgRender(head, false);
}

// The rows nearest the field are drawn at once; the rest of a long drill
// view follows after the next frame, out of the keystroke's way.
const NOW_ROWS = 60;
let restGen = 0;

const row = (i) => {
  const it = sg.items[i];
  return (
    '<div class="sg-i' +
    (i === sg.cur ? ' sel' : '') +
    '" data-i="' +
    i +
    '"><b>' +
    esc(it.t) +
    '</b>' +
    (it.s ? '<span>' + esc(it.s) + '</span>' : '') +
    '</div>'
  );
};
const rows = (from, to) => {
  let h = '';
  for (let i = from; i < to; i++) h += row(i);
  return h;
};

// Into view, and not under the header, which stays on top while scrolling.
function reveal(box, row) {
  if (!row) return;
  row.scrollIntoView({ block: 'nearest' });
  const h = box.querySelector('.sg-h');
  const over = h ? h.getBoundingClientRect().bottom - row.getBoundingClientRect().top : 0;
  if (over > 0) box.scrollTop -= over;
}

export function sgRender(head, keep) {
  const box = $('sugg');
  if (!box || !sg.input) return;
  sg.head = head;
  const gen = ++restGen,
    n = sg.items.length;
  const top = box.scrollTop;
  // The box is a reversed column: item 0 first in the markup and at the
  // bottom next to the field, the header last in the markup and on top.
  const now = keep ? n : Math.min(n, NOW_ROWS);
  box.innerHTML = rows(0, now) + (head ? '<div class="sg-h">' + esc(head) + '</div>' : '');
  box.hidden = false;
  const r = sg.input.getBoundingClientRect();
  const w = box.offsetWidth,
    vw = document.documentElement.clientWidth;
  box.style.left = Math.max(4, Math.min(r.left, vw - 4 - w)) + 'px';
  box.style.bottom = window.innerHeight - r.top + 3 + 'px';
  if (keep) {
    box.scrollTop = top;
    reveal(box, box.querySelector('.sg-i.sel'));
  } else {
    box.scrollTop = 0; // the bottom: item 0 in sight
  }
  if (now < n) {
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (gen !== restGen) return;
        const h = box.querySelector('.sg-h');
        const more = rows(now, n);
        if (h) h.insertAdjacentHTML('beforebegin', more);
        else box.insertAdjacentHTML('beforeend', more);
      }, 0),
    );
  }
}

// ---- the call field --------------------------------------------------------------

export function sgCalls() {
  const el = $('call');
  const t = live.call.trim().toUpperCase();
  if (t.length < 2) return sgHide();
  // The best 60 by score, length, code, kept in order while searching: with
  // two letters typed, thousands of calls can match.
  const best = [];
  let count = 0,
    only = '';
  const before = (a, sa, b, sb) => sa - sb || a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
  const text = callText();
  for (let at = text.indexOf(t); at >= 0; ) {
    const start = text.lastIndexOf('\n', at) + 1,
      end = text.indexOf('\n', at);
    const c = text.slice(start, end);
    at = text.indexOf(t, end);
    count++;
    only = c;
    const sc = c === t ? 0 : c.startsWith(t) ? 1 : 2;
    if (best.length === MAX && before(c, sc, best[MAX - 1][0], best[MAX - 1][1]) >= 0) continue;
    let lo = 0,
      hi = best.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (before(best[mid][0], best[mid][1], c, sc) <= 0) lo = mid + 1;
      else hi = mid;
    }
    best.splice(lo, 0, [c, sc]);
    if (best.length > MAX) best.pop();
  }
  if (count === 0 || (count === 1 && only === t)) return sgHide();
  const items = best.map(([c]) => {
    const loc = cwBest(cw.map.get(c)).loc;
    return { t: c, s: loc, call: c, loc };
  });
  const head =
    count > MAX
      ? count + ' kald i listen, viser de 60 første (rul med musen)'
      : count + ' i listen' + (count > 8 ? ' (rul med musen)' : '');
  sgShow(el, 'call', items, head);
}

// ---- the LOC field ---------------------------------------------------------------

export function sgLoc() {
  const el = $('loc');
  const t = up(el),
    call = live.call.trim().toUpperCase();
  const items = [];
  const known = new Set();
  const entries = call ? cwEntries(call) : undefined;
  if (entries) {
    const order = entries.map((e, i) => [e, i]);
    order.sort((a, b) => (a[0].date < b[0].date ? 1 : a[0].date > b[0].date ? -1 : b[1] - a[1]));
    for (const [e] of order) {
      if (known.has(e.loc) || (t && !e.loc.startsWith(t)) || e.loc === t) continue;
      known.add(e.loc);
      items.push({ t: e.loc, s: dated('til ' + e.call, e.date), loc: e.loc, act: 'use' });
    }
  }
  const kn = items.length;
  if (t.length >= 2 && t.length <= 6) {
    let total = 0;
    const sums = new Map();
    const counts = sgLocs();
    for (const loc of locsOfField(t.slice(0, 2))) {
      if (!loc.startsWith(t)) continue;
      const n = counts.get(loc);
      total += n;
      const key = t.length < 4 ? loc.slice(0, 4) : loc;
      if (key === t && t.length < 6) continue;
      if (key !== t && known.has(key)) continue;
      sums.set(key, (sums.get(key) || 0) + n);
    }
    if (t.length === 4 && total > 0)
      items.push({ t: t + ' (hele feltet)', s: total + ' kald ›', key: t, act: 'drill' });
    const keys = [...sums].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
    for (const [key, n] of keys) {
      if (items.length >= MAX) break;
      items.push({ t: key, s: n + ' kald ›', key, act: 'drill' });
    }
  }
  items.length = Math.min(items.length, MAX);
  if (!items.length) return sgHide();
  const head =
    (kn > 0 ? 'locatorer for ' + call + ' og i listen' : 'locatorer i listen') +
    ' · klik for at se kaldene' +
    (items.length > 8 ? ' (rul med musen)' : '');
  sgShow(el, 'loc', items, head);
}

export function sgDrill(key) {
  // Per call its line with the latest date (an equal date does not replace),
  // in call order.
  const lines = key.length >= 4 ? squares().get(key.slice(0, 4)) || [] : cw.lines.filter((e) => e.loc).sort(byCall);
  const best = [];
  for (const e of lines) {
    if (!e.loc.startsWith(key)) continue;
    const last = best[best.length - 1];
    if (last && last.call === e.call) {
      if (e.date > last.date) best[best.length - 1] = e;
    } else best.push(e);
  }
  const n = best.length;
  const items = [
    { t: '‹ Tilbage til locatorer', act: 'back' },
    { t: 'Brug ' + key + ' som locator', loc: key, act: 'use' },
  ];
  for (const e of best.slice(0, MAX_DRILL))
    items.push({ t: e.call, s: dated(e.loc, e.date), call: e.call, loc: e.loc, act: 'pick' });
  sg.input = $('loc');
  sg.kind = 'loc';
  sg.items = items;
  sg.cur = -1;
  sg.view = 'drill';
  sg.key = key;
  sgRender(
    n +
      ' kald i ' +
      key +
      (n > MAX_DRILL ? ' (viser 500)' : '') +
      ' · klik for at vælge kald og locator · Esc går tilbage',
    false,
  );
}

// ---- taking an item -----------------------------------------------------------------

function fill(id, value) {
  const el = $(id);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

// A call taken from the box brings the list's locator with it.
function takeCall(call) {
  locUser = false;
  fill('call', call);
}

// The id of the field to go to next, or nothing when the box stays open.
export function sgAccept(i) {
  const it = sg.input ? sg.items[i] : undefined;
  if (!it) return undefined;
  let next;
  if (it.act === 'back') {
    sgLoc();
    return undefined;
  } else if (it.act === 'drill') {
    sgDrill(it.key);
    return undefined;
  } else if (it.act === 'pick') {
    takeCall(it.call);
    fill('loc', it.loc);
    next = 'rsts';
  } else if (sg.kind === 'call') {
    takeCall(it.call);
    next = 'rsts';
  } else {
    fill('loc', it.loc);
    next = 'name';
  }
  sgHide();
  return next;
}

// ---- keys and mouse ---------------------------------------------------------------

function select(i) {
  const box = $('sugg');
  const was = box.querySelector('.sg-i.sel'),
    now = box.querySelector('.sg-i[data-i="' + i + '"]');
  sg.cur = i;
  // Only the highlight moves, unless the row is not drawn yet.
  if (i >= 0 && !now) return sgRender(sg.head, true);
  was?.classList.remove('sel');
  now?.classList.add('sel');
  reveal(box, now);
}

function onKey(e) {
  if (!sg.input || e.target !== sg.input || e.ctrlKey || e.altKey || e.metaKey) return;
  const it = sg.items[sg.cur];
  let handled = true;
  switch (e.key) {
    case 'ArrowUp':
      select(Math.min(sg.cur + 1, sg.items.length - 1));
      break;
    case 'ArrowDown':
      if (sg.cur >= 0) select(sg.cur - 1);
      else handled = false;
      break;
    case 'ArrowRight':
      if (it && it.act === 'drill') sgDrill(it.key);
      else handled = false;
      break;
    case 'ArrowLeft':
      if (sg.view === 'drill' && it) sgLoc();
      else handled = false;
      break;
    case 'Enter':
      if (it) {
        const next = sgAccept(sg.cur);
        if (next) $(next).focus();
      } else handled = false;
      break;
    case ' ':
      // Taken here, then on to the entry line, which moves to the next field.
      if (it && !e.shiftKey) {
        if (it.act === 'back') sgHide();
        else {
          if (it.act === 'drill') sg.items[sg.cur] = { ...it, loc: it.key, act: 'use' };
          sgAccept(sg.cur);
        }
      }
      return;
    case 'Escape':
      if (sg.view === 'drill') sgLoc();
      else sgHide();
      break;
    default:
      handled = false;
  }
  if (handled) {
    e.preventDefault();
    e.stopPropagation();
  }
}

function onBoxDown(e) {
  const row = e.target.closest('.sg-i');
  if (!row) {
    // Header or scroll bar: the field gets its focus back at once.
    sg.keep = true;
    return;
  }
  e.preventDefault();
  const field = sg.input;
  const next = sgAccept(Number(row.dataset.i));
  if (next) $(next).focus();
  else field?.focus();
}

function onBlur(e) {
  if (sg.input !== e.target) return;
  if (sg.keep) {
    sg.keep = false;
    e.target.focus();
    return;
  }
  sgHide();
}

// The locator list was loaded, restored or merged: the hint for what is
// typed now, and the index for what is typed next.
export function sgListChanged() {
  if (cwSuggest()) previewQso();
  warm();
}

export function sgInit() {
  const box = $('sugg'),
    callEl = $('call'),
    locEl = $('loc');
  if (!box || !callEl || !locEl) return;
  locEl.addEventListener('input', () => {
    locUser = locEl.value.trim() !== '';
    cwSuggest(true);
    sgLoc();
  });
  // After the focus has settled; a box already open here (the field got
  // its focus back from the box) stays as it is.
  locEl.addEventListener('focus', () =>
    setTimeout(() => {
      if (document.activeElement === locEl && sg.input !== locEl) sgLoc();
    }, 0),
  );
  callEl.addEventListener('blur', onBlur);
  locEl.addEventListener('blur', onBlur);
  box.addEventListener('mousedown', onBoxDown);
  $('entry').addEventListener('keydown', onKey, true);
}
