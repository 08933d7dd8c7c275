// ADIF: the tag reader, the mode mapping of WSJT-X-style programs, the export
// text and the import's record-to-QSO logic. No DOM and no state here: the
// page passes the log and its own station in (deliver.js, exports.js), so the
// export text is a pure function of the QSO list and can also serve backups.
import { BANDS, bandFromFreq } from './bands.js';
import { baseCall } from './judge.js';
import { qMs } from './moon.js';

// ---- tag reader --------------------------------------------------------------

const isLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

// Field names repeat in every record: each spelling is upper-cased once.
const upperNames = new Map();
function upperName(n) {
  let u = upperNames.get(n);
  if (u === undefined) {
    u = n.toUpperCase();
    if (upperNames.size < 1000) upperNames.set(n, u);
  }
  return u;
}

// Map from upper-case field name to trimmed value, for tags of the form "<"
// name ":" length, optionally ":" type, ">" (name: letters and underscores;
// length: decimal digits; type: letters). A value is taken by its stated
// length, so "<" or ">" inside a value never starts or ends a tag. Lengths
// count characters of `text` as given (bytes when the file was read one
// character per byte). A later field of the same name wins. Scanned by hand:
// a regular expression per tag costs more than the whole rest of an import.
export function adifParse(text) {
  const s = String(text ?? '');
  const n = s.length;
  const out = {};
  let i = s.indexOf('<');
  while (i >= 0) {
    let j = i + 1;
    let c = s.charCodeAt(j);
    while (isLetter(c) || c === 95) c = s.charCodeAt(++j);
    let len = -1;
    if (j > i + 1 && c === 58) {
      const nameEnd = j;
      let v = 0, digits = 0;
      c = s.charCodeAt(++j);
      while (c >= 48 && c <= 57) { v = v * 10 + (c - 48); digits++; c = s.charCodeAt(++j); }
      if (digits && c === 58) {
        c = s.charCodeAt(++j);
        while (isLetter(c)) c = s.charCodeAt(++j);
      }
      if (digits && c === 62) {
        const from = j + 1;
        const to = Math.min(n, from + v);
        out[upperName(s.slice(i + 1, nameEnd))] = s.slice(from, to).trim();
        len = to;
      }
    }
    i = s.indexOf('<', len >= 0 ? len : i + 1);
  }
  return out;
}

// ---- modes -------------------------------------------------------------------

const LETTER = /^[A-H]$/;
const LETTERED = new Set(['Q65', 'JT65', 'JT4', 'JT9']);

// The log's mode for a mode and sub-mode as WSJT-X and ADIF write them.
// `status` maps a program id to that program's last status event; its
// "submode" supplies the letter a QSO Logged event leaves out ("Q65" sent by
// a program last seen in sub-mode B gives "Q65B").
export function udpMode(mode, sub, id, status) {
  let m = String(mode ?? '').trim().toUpperCase();
  let s = String(sub ?? '').trim().toUpperCase();
  const st = status && id != null ? status[id] : null;
  const ss = String(st?.submode ?? '').trim().toUpperCase();
  if (m === 'MFSK' && s) { m = s; s = ''; }
  if (LETTERED.has(m)) {
    if (LETTER.test(s)) return m + s;
    if (s.startsWith(m) && s.length === m.length + 1) return m + s.slice(-1);
    if (LETTER.test(ss)) return m + ss;
    return m;
  }
  if (m === 'USB' || m === 'LSB') return 'SSB';
  return m || 'DIGI';
}

// [MODE, SUBMODE] for a page mode.
export function adifMode(mode) {
  const m = String(mode ?? '');
  if (m.startsWith('Q65')) return ['MFSK', 'Q65'];
  if (m.startsWith('JT65')) return ['JT65', m];
  if (m.startsWith('JT4')) return ['JT4', m];
  if (m === 'SSB') return ['SSB', 'USB'];
  return [m, ''];
}

// ---- bands -------------------------------------------------------------------

// ADIF names 24,000-24,250 MHz "1.25cm"; the page calls it "1.2cm". A file
// with "1.2cm" would be refused or misfiled by LoTW and other logs.
const ADIF_BAND = { '1.2cm': '1.25cm' };
const PAGE_BAND = { '1.25cm': '1.2cm' };
const BAND_NAMES = new Set(BANDS.map((b) => b[0]));

export const adifBand = (b) => ADIF_BAND[b] ?? b;

// A BAND value as the page's band name (any case), or ''.
export function pageBand(v) {
  const b = String(v ?? '').trim().toLowerCase();
  if (BAND_NAMES.has(b)) return b;
  return PAGE_BAND[b] ?? '';
}

// ---- export ------------------------------------------------------------------

const NON_ASCII = /[^\x00-\x7f]/;

// UTF-8 byte length, counted without encoding: a pair of surrogates is one
// 4-byte character, a lone surrogate is written as U+FFFD (3 bytes), exactly
// as the text is encoded when it is saved or downloaded.
export function blen(text) {
  const s = String(text ?? '');
  let n = s.length;
  if (!NON_ASCII.test(s)) return n;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) { n += 1; continue; }
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) { n += 2; i++; continue; }
    }
    n += 2;
  }
  return n;
}

// One field "<TAG:bytes>value " , or '' for an empty or missing value.
export function f(tag, value) {
  if (value == null) return '';
  const v = String(value);
  return v === '' ? '' : '<' + tag + ':' + blen(v) + '>' + v + ' ';
}

export const ADIF_HEAD = 'Qx EME logbook ADIF export\n<ADIF_VER:5>3.1.4 <PROGRAMID:14>Qx EME logbook <EOH>\n\n';

// One record line, "<EOR>" and the line feed included. Built as one join:
// a record glued together with "+" stays a tree of small pieces, and joining
// 20,000 such trees into the file costs several times more than the records.
export function adifRecord(q, my) {
  const mode = String(q.mode ?? '');
  const [am, sm] = adifMode(mode);
  const q65 = mode.startsWith('Q65') ? mode : '';
  const c = q.comment == null ? '' : String(q.comment);
  const comment = q65 && c ? q65 + ' ' + c : q65 || c;
  return [f('CALL', q.call), f('QSO_DATE', q.date), f('TIME_ON', q.time),
    f('BAND', q.band == null ? q.band : adifBand(q.band)), f('FREQ', q.freq),
    f('MODE', am), f('SUBMODE', sm), f('RST_SENT', q.rsts), f('RST_RCVD', q.rstr),
    f('NAME', q.name), f('QTH', q.qth), f('GRIDSQUARE', q.loc), f('COMMENT', comment),
    f('PROP_MODE', 'EME'), f('QSO_COMPLETE', q.qst === 'N' ? 'N' : 'Y'),
    f('STATION_CALLSIGN', my?.call), f('MY_GRIDSQUARE', my?.loc), '<EOR>\n'].join('');
}

// The whole log as ADIF, oldest first (the log is kept newest first), with
// line feeds only. `my` is the own station {call, loc}.
export function adif(qsos, my) {
  const parts = [ADIF_HEAD];
  for (let i = qsos.length - 1; i >= 0; i--) parts.push(adifRecord(qsos[i], my));
  return parts.join('');
}

// ---- import ------------------------------------------------------------------

// The page reads a file with the label "iso-8859-1", which browsers decode as
// windows-1252: bytes 0x80-0x9F mostly become other characters (0x85 "…",
// 0x86 "†", 0x98 "˜"). These are exactly the second bytes of "Å", "Æ" and "Ø"
// in UTF-8, so each character must be mapped back to the byte it was read from
// before the value can be decoded as UTF-8.
const CP1252 = [0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039,
  0x152, 0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122,
  0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178];
const BYTE_OF = new Map(CP1252.map((c, i) => [c, 0x80 + i]));

let utf8;

// The value's characters taken as bytes and decoded as UTF-8, or null when
// they are not bytes or not valid UTF-8.
function redecode(v) {
  if (!NON_ASCII.test(v)) return v;
  const b = new Uint8Array(v.length);
  for (let i = 0; i < v.length; i++) {
    const c = v.charCodeAt(i);
    if (c <= 0xff) b[i] = c;
    else {
      const x = BYTE_OF.get(c);
      if (x === undefined) return null;
      b[i] = x;
    }
  }
  utf8 ??= new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  try { return utf8.decode(b); } catch { return null; }
}

const EOR = /<eor>/i;
const EOH = /<eoh>/i;
const CALLTAG = /<call:/i;

// The records of a whole file read one character per byte: a list of field
// maps (adifParse), values decoded as UTF-8 where they are UTF-8. Decoding
// stops at the first value of a record that is not UTF-8: that value and the
// record's later ones keep the one-character-per-byte reading.
export function adifRecords(text) {
  const out = [];
  for (let piece of String(text ?? '').split(EOR)) {
    const h = piece.search(EOH);
    if (h >= 0) piece = piece.slice(h + 5);
    if (!CALLTAG.test(piece)) continue;
    const rec = adifParse(piece);
    // Most records are plain ASCII and need no decoding at all.
    if (NON_ASCII.test(piece)) for (const k of Object.keys(rec)) {
      const d = redecode(rec[k]);
      if (d === null) break;
      rec[k] = d;
    }
    out.push(rec);
  }
  return out;
}

// A new QSO id: creation time in base 36 and 4 random base-36 characters.
export function newId() {
  return Date.now().toString(36) + Math.floor(Math.random() * 1679616).toString(36).padStart(4, '0');
}

const Q65_HEAD = /^Q65([A-E])(?: |$)/;

// The QSO record of one imported field map, or null when it has no call or
// no 8-digit date. `band` is the fallback band (the band selector's value).
// The id is left empty: the import gives one to each QSO it adds.
export function adifQso(r, band) {
  const call = String(r.CALL ?? '').trim().toUpperCase();
  const date = String(r.QSO_DATE ?? '').replace(/\D/g, '');
  if (!call || date.length !== 8) return null;
  const time = String(r.TIME_ON ?? '0000').replace(/\D/g, '').padEnd(6, '0').slice(0, 6);
  const fr = Number(String(r.FREQ ?? '').trim().replace(',', '.'));
  const freq = Number.isFinite(fr) && fr !== 0 ? String(fr) : '';
  const b = pageBand(r.BAND) || (freq ? bandFromFreq(fr) : '') || band;
  const qst = String(r.QSO_COMPLETE ?? '').trim().toUpperCase() === 'N' ? 'N' : 'Y';
  let mode = udpMode(r.MODE, r.SUBMODE, '');
  let comment = String(r.COMMENT || r.NOTES || '').trim();
  // Our own export keeps the Q65 sub-mode letter only at the head of the
  // comment (ADIF has no place for it); taking it back from there makes a
  // re-imported export or backup give the same mode and comment again.
  const sub = mode === 'Q65' ? Q65_HEAD.exec(comment) : null;
  if (sub) {
    mode = 'Q65' + sub[1];
    comment = comment.slice(sub[0].length).trim();
  }
  return {
    id: '',
    call,
    date,
    time,
    freq,
    band: b,
    mode,
    rsts: String(r.RST_SENT ?? '').trim(),
    rstr: String(r.RST_RCVD ?? '').trim(),
    loc: String(r.GRIDSQUARE ?? '').trim().toUpperCase(),
    name: String(r.NAME ?? '').trim(),
    qth: String(r.QTH ?? '').trim(),
    comment,
    qst,
  };
}

// Two records of the same station on the same band this close together are
// one QSO (whatever mode, reports or completeness they carry).
export const IMPORT_GUARD_MS = 180000;

// Newest first by date and time as text; equal keys keep their order.
export function sortLog(qsos) {
  const keyed = qsos.map((q, i) => [String(q.date ?? '') + String(q.time ?? ''), i, q]);
  keyed.sort((a, b) => (a[0] < b[0] ? 1 : a[0] > b[0] ? -1 : a[1] - b[1]));
  for (let i = 0; i < keyed.length; i++) qsos[i] = keyed[i][2];
  return qsos;
}

// Merges an ADIF file (read one character per byte) into `qsos` in place and
// sorts it; the caller saves. opts.band: the fallback band; opts.stamp(q):
// sets the Moon data of a new QSO. Gives the counts {n, add, dup, bad}.
export function adifImport(text, qsos, opts = {}) {
  const recs = adifRecords(text);
  const res = { n: recs.length, add: 0, dup: 0, bad: 0 };
  // band|base call -> the moments of its QSOs, built once for the log.
  let seen = null;
  // Hundreds of records arrive within one millisecond, where 4 random
  // characters alone would now and then repeat an id.
  let ids = null;
  const keyOf = (q) => (q.band || '') + '|' + baseCall(q.call);
  const remember = (k, t) => {
    const l = seen.get(k);
    if (l) l.push(t); else seen.set(k, [t]);
  };
  const near = (l, t) => {
    if (l) for (const x of l) if (Math.abs(x - t) <= IMPORT_GUARD_MS) return true;
    return false;
  };
  for (const r of recs) {
    const q = adifQso(r, opts.band ?? '');
    if (!q) { res.bad++; continue; }
    if (!seen) {
      seen = new Map();
      ids = new Set();
      for (const o of qsos) { remember(keyOf(o), qMs(o)); ids.add(o.id); }
    }
    const k = keyOf(q);
    const t = qMs(q);
    if (near(seen.get(k), t)) { res.dup++; continue; }
    do q.id = newId(); while (ids.has(q.id));
    ids.add(q.id);
    if (opts.stamp) opts.stamp(q);
    qsos.push(q);
    remember(k, t);
    res.add++;
  }
  sortLog(qsos);
  return res;
}
