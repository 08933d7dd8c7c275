// The locator list: callsign -> known locators with the date each was
// entered, read from a Tucnak call/locator file or a CALL3.TXT. No DOM here;
// cwstore.js keeps it in IndexedDB, writes it back and draws tab 3.
//
// Lines read from a file are never rewritten: an entry keeps its `raw` text
// and is written back exactly so, and lines that cannot be read are kept as
// they are. Only lines this program adds are formatted, in the file's format.

const LOC = '[A-Ra-r]{2}[0-9]{2}(?:[A-Xa-x]{2})?';

// Tucnak: call, blanks, locator, blanks, 8-digit date, optional flags.
export const CWLINE = new RegExp('^[ \\t]*(\\S+)[ \\t]+(' + LOC + ')[ \\t]+([0-9]{8})(?:[ \\t]+(.*?))?[ \\t]*$');
// CALL3.TXT: call, comma, locator, then the end or a comma and anything.
export const C3LINE = new RegExp('^[ \\t]*([A-Za-z0-9/]+)[ \\t]*,[ \\t]*(' + LOC + ')[ \\t]*(?:$|,(.*)$)');
const COMMENT = /^[ \t]*\/\//;
const BLANK = /^[ \t]*$/;
const LOCRE = /^[A-R]{2}[0-9]{2}([A-X]{2})?$/;
const VERSION = /^\/\/[ \t]*Version:[ \t]*(\S+)/;

function fresh() {
  return { map: new Map(), lines: [], n: 0, ignored: 0, dirty: 0, name: 'CALL3.TXT', handle: null, denied: false, fmt: 'call3' };
}

// The one list of the page. Replaced in place so importers keep their binding.
export const cw = fresh();

export function cwReset() {
  Object.assign(cw, fresh());
}

function addEntry(e) {
  cw.lines.push(e);
  const list = cw.map.get(e.call);
  if (list) list.push(e);
  else {
    cw.map.set(e.call, [e]);
    cw.n++;
  }
}

export function cwParse(text) {
  cw.map = new Map();
  cw.lines = [];
  cw.n = 0;
  cw.ignored = 0;
  let tuc = 0, c3 = 0;
  for (const raw of String(text ?? '').split(/\r?\n/)) {
    if (BLANK.test(raw)) continue;
    if (COMMENT.test(raw)) {
      cw.lines.push({ raw });
      continue;
    }
    let m = CWLINE.exec(raw);
    if (m) {
      tuc++;
      addEntry({ raw, call: m[1].toUpperCase(), loc: m[2].toUpperCase(), date: m[3], flags: m[4] || '' });
      continue;
    }
    m = C3LINE.exec(raw);
    if (m) {
      c3++;
      addEntry({ raw, call: m[1].toUpperCase(), loc: m[2].toUpperCase(), date: '', flags: m[3] || '' });
      continue;
    }
    cw.lines.push({ raw });
    cw.ignored++;
  }
  cw.fmt = c3 > tuc ? 'call3' : 'tucnak';
}

export function cwFmt(e) {
  if (e.raw != null) return e.raw;
  if (cw.fmt === 'call3') return e.call + ',' + e.loc + ',EME,,,,,,';
  const call = e.call.length >= 15 ? e.call + ' ' : e.call.padEnd(15);
  return call + e.loc.padEnd(6) + ' ' + e.date + ' ' + (e.flags || '');
}

export function cwText() {
  let s = '';
  for (const l of cw.lines) s += cwFmt(l) + '\r\n';
  return s;
}

export const cwCount = () => cw.n;

// A portable call (prefix/HOME, HOME/P) falls back to its longest part of at
// least 3 characters that the list knows.
export function cwEntries(call) {
  call = String(call ?? '').trim().toUpperCase();
  if (!call) return undefined;
  const own = cw.map.get(call);
  if (own) return own;
  const parts = call.split('/').map((p, i) => [p, i]);
  parts.sort((a, b) => b[0].length - a[0].length || a[1] - b[1]);
  for (const [p] of parts) {
    if (p.length < 3) continue;
    const e = cw.map.get(p);
    if (e) return e;
  }
  return undefined;
}

// Newest date first (an empty date is oldest), then the longer locator; the
// earlier line on a full tie.
export function cwBest(entries) {
  let best = entries[0];
  for (const e of entries) {
    if (e.date > best.date || (e.date === best.date && e.loc.length > best.loc.length)) best = e;
  }
  return best;
}

export function cwLookup(call) {
  const e = cwEntries(call);
  return e && e.length ? cwBest(e) : undefined;
}

// Today's local calendar date: the operator writes the list in his own day,
// not the QSO's UTC day.
export function localDate(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + p(d.getMonth() + 1) + p(d.getDate());
}

// An entry with this locator, or a longer one in the same square, is known.
const knows = (entries, loc) => !!entries && entries.some((e) => e.loc.startsWith(loc));

// The list half of logging a locator: appends a line when `loc` is new for
// the call (or its home call). True when a line was added.
export function cwAdd(call, loc, date = localDate()) {
  loc = String(loc ?? '').trim().toUpperCase();
  call = String(call ?? '').trim().toUpperCase();
  if (!call || !LOCRE.test(loc)) return false;
  if (knows(cwEntries(call), loc)) return false;
  addEntry({ call, loc, date, flags: '' });
  cw.dirty++;
  return true;
}

// The version word of a CALL3.TXT header line, "1" without one.
export function c3Version(text) {
  for (const l of String(text ?? '').split(/\r?\n/)) {
    const m = VERSION.exec(l);
    if (m) return m[1];
  }
  return '1';
}

// Adds the lines of a CALL3.TXT whose call and locator are new to the list
// (exact callsign only); unreadable lines are left out. Returns the count.
export function cwMerge(text) {
  let added = 0;
  for (let raw of String(text ?? '').split('\n')) {
    if (raw.endsWith('\r')) raw = raw.slice(0, -1);
    if (BLANK.test(raw) || COMMENT.test(raw)) continue;
    const m = C3LINE.exec(raw);
    if (!m) continue;
    const call = m[1].toUpperCase(), loc = m[2].toUpperCase();
    if (knows(cw.map.get(call), loc)) continue;
    addEntry({ raw, call, loc, date: '', flags: '' });
    added++;
  }
  return added;
}
