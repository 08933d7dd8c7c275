// The locator list: callsign -> known locators with the date each was
// entered, read from a Tucnak call/locator file or a CALL3.TXT. No DOM here;
// store.js keeps it in IndexedDB, writes it back and draws tab 3.
//
// Lines read from a file are never rewritten: an entry keeps its `raw` text
// and is written back exactly so, and lines that cannot be read are kept as
// they are. Only lines this program adds are formatted, in the file's format.
//
// The operator's file is kept as the bytes it held when it was read or last
// written (`file`), with its encoding and line end: writing it back is those
// bytes plus the added lines, so nothing the page did not write changes, not
// even a character the page cannot decode. Lines merged from the program's
// CALL3.TXT (`merged` set) serve the lookups but never go into that file.

const LOC = '[A-Ra-r]{2}[0-9]{2}(?:[A-Xa-x]{2})?';

// Tucnak: call, blanks, locator, blanks, 8-digit date, optional flags.
export const CWLINE = new RegExp('^[ \\t]*(\\S+)[ \\t]+(' + LOC + ')[ \\t]+([0-9]{8})(?:[ \\t]+(.*?))?[ \\t]*$');
// CALL3.TXT: call, comma, locator, then the end or a comma and anything.
export const C3LINE = new RegExp('^[ \\t]*([A-Za-z0-9/]+)[ \\t]*,[ \\t]*(' + LOC + ')[ \\t]*(?:$|,(.*)$)');
const COMMENT = /^[ \t]*\/\//;
const BLANK = /^[ \t]*$/;
const LOCRE = /^[A-R]{2}[0-9]{2}([A-X]{2})?$/;
const VERSION = /^\/\/[ \t]*Version:[ \t]*(\S+)/;

// file: { bytes, enc, eol } of the opened file, or null when none was opened.
function fresh() {
  return {
    map: new Map(),
    lines: [],
    n: 0,
    ignored: 0,
    dirty: 0,
    mended: 0, // lines mended in place (the suggestions' indexes follow it)
    name: 'CALL3.TXT',
    handle: null,
    denied: false,
    fmt: 'call3',
    file: null,
  };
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

// Reads one line that is not blank and not a comment into an entry, or null.
function readLine(raw) {
  let m = CWLINE.exec(raw);
  if (m) return { raw, call: m[1].toUpperCase(), loc: m[2].toUpperCase(), date: m[3], flags: m[4] || '', tuc: true };
  m = C3LINE.exec(raw);
  if (m) return { raw, call: m[1].toUpperCase(), loc: m[2].toUpperCase(), date: '', flags: m[3] || '' };
  return null;
}

export function cwParse(text) {
  cw.map = new Map();
  cw.lines = [];
  cw.n = 0;
  cw.ignored = 0;
  let tuc = 0,
    c3 = 0;
  for (const raw of String(text ?? '').split(/\r?\n/)) {
    if (BLANK.test(raw)) continue;
    if (COMMENT.test(raw)) {
      cw.lines.push({ raw });
      continue;
    }
    const e = readLine(raw);
    if (e) {
      if (e.tuc) tuc++;
      else c3++;
      delete e.tuc;
      addEntry(e);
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

// ---- the operator's file as bytes ----------------------------------------------

const CP1252 = 'windows-1252';
// Windows-1252's characters for the bytes 0x80-0x9F (the rest are Latin-1),
// spelled out because not every runtime's decoder has them.
const CP1252_HIGH = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];
const cp1252Char = (b) => (b >= 0x80 && b < 0xa0 ? CP1252_HIGH[b - 0x80] : b);
let cp1252Bytes = null;

function decode1252(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    s += String.fromCharCode(...Array.from(bytes.subarray(i, i + 8192), cp1252Char));
  }
  return s;
}

// A file that is not UTF-8 is read as Windows-1252, which gives every byte a
// character; a UTF-16 file says so by its byte order mark.
export function cwDecode(bytes) {
  let enc = 'utf-8';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) enc = 'utf-16le';
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) enc = 'utf-16be';
  else {
    try {
      new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      enc = CP1252;
    }
  }
  const text = enc === CP1252 ? decode1252(bytes) : new TextDecoder(enc).decode(bytes);
  const i = text.indexOf('\n');
  const eol = i > 0 && text[i - 1] === '\r' ? '\r\n' : i >= 0 ? '\n' : '\r\n';
  return { text, enc, eol };
}

// Text in the file's encoding; a character Windows-1252 cannot hold becomes
// "?" (the page writes calls, locators, dates and blanks, so this is rare).
export function cwEncode(text, enc) {
  if (enc === 'utf-16le' || enc === 'utf-16be') {
    const out = new Uint8Array(text.length * 2),
      le = enc === 'utf-16le';
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      out[2 * i + (le ? 0 : 1)] = c & 0xff;
      out[2 * i + (le ? 1 : 0)] = c >> 8;
    }
    return out;
  }
  if (enc !== CP1252) return new TextEncoder().encode(text);
  if (!cp1252Bytes) {
    cp1252Bytes = new Map();
    for (let b = 0x80; b < 0x100; b++) cp1252Bytes.set(cp1252Char(b), b);
  }
  const chars = [...text],
    out = new Uint8Array(chars.length);
  chars.forEach((ch, i) => {
    const c = ch.codePointAt(0);
    out[i] = c < 0x80 ? c : (cp1252Bytes.get(c) ?? 0x3f);
  });
  return out;
}

function endsWithLf(b, enc) {
  const n = b.length;
  if (enc === 'utf-16le') return n >= 2 && b[n - 2] === 0x0a && b[n - 1] === 0;
  if (enc === 'utf-16be') return n >= 2 && b[n - 2] === 0 && b[n - 1] === 0x0a;
  return n > 0 && b[n - 1] === 0x0a;
}

// Replaces the list with a file's content and keeps its bytes.
export function cwParseFile(bytes) {
  const d = cwDecode(bytes);
  cwParse(d.text);
  cw.file = { bytes, enc: d.enc, eol: d.eol };
}

// The bytes to write: with an opened file its bytes as they are, then the
// lines added since (in the file's format, encoding and line end, after a
// line end of its own when the file's last line has none). Without one the
// whole list as text. `lines`: the added lines the bytes hold.
export function cwOut() {
  const added = cw.lines.filter((l) => l.raw == null);
  const f = cw.file;
  if (!f) return { bytes: new TextEncoder().encode(cwText()), lines: added };
  let text = '';
  for (const l of added) text += cwFmt(l) + f.eol;
  if (!text) return { bytes: f.bytes, lines: added };
  if (f.bytes.length && !endsWithLf(f.bytes, f.enc)) text = f.eol + text;
  const tail = cwEncode(text, f.enc);
  const bytes = new Uint8Array(f.bytes.length + tail.length);
  bytes.set(f.bytes);
  bytes.set(tail, f.bytes.length);
  return { bytes, lines: added };
}

// After `out` reached the file: its added lines are now the file's own.
export function cwWritten(out) {
  if (!cw.file) return;
  cw.file.bytes = out.bytes;
  for (const l of out.lines) l.raw = cwFmt(l);
}

// ---- the stored form -------------------------------------------------------------
//
// { text, name, dirty, ignored, fmt, file, merged }: `file` the opened file
// ({ bytes, enc, eol }, or null); `text` the list's own lines that are not in
// `file` (with a file: the lines added since it was last written; without
// one: the whole list but the merged lines); `merged` the lines merged from
// the program's CALL3.TXT; each line followed by CR LF.

export function cwStoreValue() {
  let text = '',
    merged = '';
  for (const l of cw.lines) {
    if (l.merged) merged += l.raw + '\r\n';
    else if (!cw.file || l.raw == null) text += cwFmt(l) + '\r\n';
  }
  return { text, name: cw.name, dirty: cw.dirty, ignored: cw.ignored, fmt: cw.fmt, file: cw.file, merged };
}

const lineList = (t) =>
  String(t ?? '')
    .split(/\r?\n/)
    .filter((l) => !BLANK.test(l));

// The list from a stored value (a value stored before files were kept as
// bytes has only `text`, read as the list was then).
export function cwRestore(v) {
  const f = v.file && v.file.bytes ? v.file : null;
  if (f) {
    const bytes = f.bytes instanceof Uint8Array ? f.bytes : new Uint8Array(f.bytes);
    cwParseFile(bytes);
    // Lines added since the last write are added lines again.
    for (const raw of lineList(v.text)) {
      const e = readLine(raw);
      if (!e) continue;
      delete e.tuc;
      delete e.raw;
      addEntry(e);
    }
  } else {
    cwParse(v.text);
    cw.file = null;
  }
  for (const raw of lineList(v.merged)) {
    const e = readLine(raw);
    if (!e) continue;
    delete e.tuc;
    e.merged = true;
    addEntry(e);
  }
  // The format is the file's, decided when it was opened, not voted again
  // over a list that now holds merged lines.
  if (v.fmt === 'call3' || v.fmt === 'tucnak') cw.fmt = v.fmt;
}

export const cwCount = () => cw.n;

// A portable call (prefix/HOME, HOME/P) falls back to its longest part of at
// least 3 characters that the list knows.
export function cwEntries(call) {
  call = String(call ?? '')
    .trim()
    .toUpperCase();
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
  loc = String(loc ?? '')
    .trim()
    .toUpperCase();
  call = String(call ?? '')
    .trim()
    .toUpperCase();
  if (!call || !LOCRE.test(loc)) return false;
  if (knows(cwEntries(call), loc)) return false;
  addEntry({ call, loc, date, flags: '', own: true });
  cw.dirty++;
  return true;
}

// The list half of mending a logged QSO's call or locator: the line this
// program added for the QSO as it was (`before`: { id, call, loc }) is
// given the mended call and locator, in the list and, when it was already
// written, in the file's bytes (just that line's bytes). Nothing is mended
// while another QSO of `qsos` still has the old call in that square, nor a
// line read from a file. True when a line was mended.
export function cwMend(before, call, loc, qsos = []) {
  const up = (s) =>
    String(s ?? '')
      .trim()
      .toUpperCase();
  const oldCall = up(before?.call),
    oldLoc = up(before?.loc);
  call = up(call);
  loc = up(loc);
  if (!oldCall || !call || !LOCRE.test(loc) || (oldCall === call && oldLoc.startsWith(loc))) return false;
  const e = [...(cw.map.get(oldCall) ?? [])].reverse().find((l) => l.own && !l.merged && oldLoc.startsWith(l.loc));
  if (!e) return false;
  // A locator the edit left as it was keeps the line's own (JO22 for JO22MM).
  if (loc === oldLoc) loc = e.loc;
  const same = (q) => q.id !== before.id && up(q.call) === oldCall && up(q.loc).startsWith(e.loc);
  if (qsos.some(same)) return false;
  if (e.raw != null) {
    const f = cw.file;
    if (!f) return false;
    const was = cwEncode(e.raw, f.enc);
    const at = lastIndexOf(f.bytes, was);
    if (at < 0) return false;
    const raw = cwFmt({ ...e, raw: null, call, loc });
    const now = cwEncode(raw, f.enc);
    const bytes = new Uint8Array(f.bytes.length - was.length + now.length);
    bytes.set(f.bytes.subarray(0, at));
    bytes.set(now, at);
    bytes.set(f.bytes.subarray(at + was.length), at + now.length);
    f.bytes = bytes;
    e.raw = raw;
    // The file on disk still has the old line: it waits for a write.
    cw.dirty++;
  }
  const list = cw.map.get(oldCall);
  list.splice(list.indexOf(e), 1);
  if (!list.length) {
    cw.map.delete(oldCall);
    cw.n--;
  }
  e.call = call;
  e.loc = loc;
  cw.mended++;
  const to = cw.map.get(call);
  if (to) to.push(e);
  else {
    cw.map.set(call, [e]);
    cw.n++;
  }
  return true;
}

function lastIndexOf(hay, needle) {
  outer: for (let i = hay.length - needle.length; i >= 0; i--) {
    for (let j = 0; j < needle.length; j++) if (hay[i + j] !== needle[j]) continue outer;
    return i;
  }
  return -1;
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
    const call = m[1].toUpperCase(),
      loc = m[2].toUpperCase();
    if (knows(cw.map.get(call), loc)) continue;
    addEntry({ raw, call, loc, date: '', flags: '', merged: true });
    added++;
  }
  return added;
}
