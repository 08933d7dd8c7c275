// The locator list's indexes for the suggestions: the calls as one text,
// the locators by field, the lines by square. Built while the page is idle
// after a load, and kept up to date line by line as logging adds to the list.
import { cw } from './list.js';

// Rebuilt when the list changes: a new list is a new map (load, restore),
// and a merge or an added line changes the counts. A line added by logging
// is put into them as it is (sgAdded), and after a load they are built while
// the page is idle: at contest size a rebuild takes longer than a keystroke
// may.
// A mended line changes neither count: `mended` tells of it.
const tag = () => cw.n + ':' + cw.lines.length + ':' + cw.mended;
const fresh = (c) => c.n === tag() && c.map === cw.map;
// The calls also as one text, a call per line: one search through it finds
// every call containing the typed text far faster than a test per call.
const keysC = { n: '', map: null, keys: [], text: '' };
// The locators also by field (first two characters): a typed locator is
// looked for among its own field's only.
const locsC = { n: '', map: null, locs: new Map(), fields: new Map() };
// The list's lines by square (first four characters), for the drill view.
const sqC = { n: '', map: null, sq: new Map() };

const push = (m, k, v) => {
  const a = m.get(k);
  if (a) a.push(v);
  else m.set(k, [v]);
};

// The list's calls.
export function sgKeys() {
  if (!fresh(keysC)) {
    keysC.keys = [...cw.map.keys()];
    keysC.n = tag();
    keysC.map = cw.map;
    keysC.text = '\n' + keysC.keys.join('\n') + '\n';
  }
  return keysC.keys;
}

// The calls as one text, a call per line (with a line feed before the first).
export function callText() {
  sgKeys();
  return keysC.text;
}

// Each locator of the list with how many lines have it.
export function sgLocs() {
  if (!fresh(locsC)) {
    const m = new Map();
    for (const e of cw.lines) if (e.loc) m.set(e.loc, (m.get(e.loc) || 0) + 1);
    const f = new Map();
    for (const loc of m.keys()) push(f, loc.slice(0, 2), loc);
    locsC.locs = m;
    locsC.n = tag();
    locsC.map = cw.map;
    locsC.fields = f;
  }
  return locsC.locs;
}

// The list's locators in one field (the first two characters).
export function locsOfField(field) {
  sgLocs();
  return locsC.fields.get(field) || [];
}

export const byCall = (a, b) => (a.call < b.call ? -1 : a.call > b.call ? 1 : 0);

// The list's lines by square (the first four characters), in call order.
export function squares() {
  if (!fresh(sqC)) {
    const m = new Map();
    for (const e of cw.lines) if (e.loc) push(m, e.loc.slice(0, 4), e);
    // In call order (a call's own lines in list order, the sort is stable):
    // a drill view is then one walk, without sorting a busy square anew.
    for (const a of m.values()) a.sort(byCall);
    sqC.sq = m;
    sqC.n = tag();
    sqC.map = cw.map;
  }
  return sqC.sq;
}

// The list's newest line `e` was just added: caches that were up to date
// before it take it in; others are rebuilt when next used.
export function sgAdded(e) {
  const newCall = cw.map.get(e.call)?.length === 1;
  const before = cw.n - (newCall ? 1 : 0) + ':' + (cw.lines.length - 1);
  const was = (c) => c.n === before && c.map === cw.map;
  if (was(keysC)) {
    if (newCall) {
      keysC.keys.push(e.call);
      keysC.text += e.call + '\n';
    }
    keysC.n = tag();
  }
  if (was(locsC)) {
    const n = locsC.locs.get(e.loc) || 0;
    locsC.locs.set(e.loc, n + 1);
    if (!n) push(locsC.fields, e.loc.slice(0, 2), e.loc);
    locsC.n = tag();
  }
  if (was(sqC)) {
    const k = e.loc.slice(0, 4),
      a = sqC.sq.get(k);
    if (!a) sqC.sq.set(k, [e]);
    else {
      // After the call's own lines: the newest line is the last in list order.
      let lo = 0,
        hi = a.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (byCall(a[mid], e) <= 0) lo = mid + 1;
        else hi = mid;
      }
      a.splice(lo, 0, e);
    }
    sqC.n = tag();
  }
}

let warmT = 0;
const idle = (f) => (globalThis.requestIdleCallback ? requestIdleCallback(f, { timeout: 2000 }) : setTimeout(f, 50));

// One cache per idle moment, so that none of them delays a key for long.
export function warm() {
  const gen = ++warmT;
  const steps = [sgKeys, sgLocs, squares];
  const next = () => {
    if (gen !== warmT || !steps.length) return;
    steps.shift()();
    idle(next);
  };
  idle(next);
}
