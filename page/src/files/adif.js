// ADIF: the tag reader, the mode mapping of WSJT-X-style programs, the export
// text and the import's record-to-QSO logic. No DOM and no state here: the
// page passes the log and its own station in (deliver.js, exports.js), so the
// export text is a pure function of the QSO list and can also serve backups.
import { BANDS, bandFromFreq } from '../core/bands.js';
import { sortLog, sameQsoIndex, SAME_QSO_MS, newId } from '../log/model.js';
import { num, normReport } from '../core/numfmt.js';

// ---- tag reader --------------------------------------------------------------

// Field names: letters, digits and underscores.
const isNameChar = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || (c >= 48 && c <= 57) || c === 95;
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

const codesText = (a, from, to) => {
  let s = '';
  for (let k = from; k < to; k += 8192) s += String.fromCharCode.apply(null, a.subarray(k, Math.min(to, k + 8192)));
  return s;
};

// Walks the tags of `a` (bytes, or the UTF-16 code units of a text): a field
// is "<" name ":" length [":" type] ">" followed by exactly `length` units,
// whatever they hold ("<", ">", "<EOR>" and line breaks included); "<EOH>" and
// "<EOR>" count only where a tag can stand, between fields. Everything before
// the first "<EOH>" is the header (when there is one). `value(a, from, to)`
// turns a field's units into its text.
// Gives { recs, cut }: the records that hold at least one field, as maps from
// upper-case name to trimmed value, and whether the last one was cut short by
// a length running past the end (that record is not in `recs`).
function walk(a, value, byBytes) {
  const n = a.length;
  const recs = [];
  let chars = 0;
  let cur = null;
  let header = true;
  let i = a.indexOf(60);
  while (i >= 0) {
    let j = i + 1;
    let c = a[j];
    while (j < n && isNameChar(c)) c = a[++j];
    let next = i + 1;
    if (j > i + 1 && c === 62) {
      const name = upperName(codesText(a, i + 1, j));
      if (name === 'EOR') {
        if (cur) recs.push(cur);
        cur = null;
        header = false;
      } else if (name === 'EOH' && header) {
        cur = null;
        header = false;
      }
      next = j + 1;
    } else if (j > i + 1 && c === 58) {
      const nameEnd = j;
      let v = 0, digits = 0;
      c = a[++j];
      while (c >= 48 && c <= 57) { v = v * 10 + (c - 48); digits++; c = a[++j]; }
      if (digits && c === 58) {
        c = a[++j];
        while (isLetter(c)) c = a[++j];
      }
      if (digits && c === 62) {
        const from = j + 1;
        if (from + v > n) return { recs, cut: true, chars };
        let to = from + v;
        // A writer that counted characters: its non-ASCII values run short,
        // and the next tag is found only by counting characters too.
        if (byBytes && !tagFollows(a, to)) {
          const t = charsEnd(a, from, v);
          if (t > 0 && tagFollows(a, t)) { to = t; chars++; }
        }
        (cur ??= {})[upperName(codesText(a, i + 1, nameEnd))] = value(a, from, to).trim();
        next = to;
      }
    }
    i = a.indexOf(60, next);
  }
  if (cur) recs.push(cur);
  return { recs, cut: false, chars };
}

// Only blanks and line breaks before the next "<" or the end of the file.
function tagFollows(a, k) {
  while (k < a.length && (a[k] === 32 || a[k] === 10 || a[k] === 13 || a[k] === 9)) k++;
  return k >= a.length || a[k] === 60;
}

// Where `count` UTF-8 characters from `from` end; -1 when the bytes are no
// UTF-8 there or hold no character above ASCII (then the count was bytes).
function charsEnd(a, from, count) {
  let k = from, wide = false;
  for (let c = 0; c < count; c++) {
    if (k >= a.length) return -1;
    const b = a[k];
    const len = b < 0x80 ? 1 : b >= 0xc2 && b < 0xe0 ? 2 : b >= 0xe0 && b < 0xf0 ? 3 : b >= 0xf0 && b < 0xf5 ? 4 : 0;
    if (!len) return -1;
    for (let m = 1; m < len; m++) if ((a[k + m] & 0xc0) !== 0x80) return -1;
    if (len > 1) wide = true;
    k += len;
  }
  return wide ? k : -1;
}

// The fields of one record given as text (a WSJT-X "Logged ADIF" datagram,
// already decoded: lengths count its characters), a later field of the same
// name winning; null when a length runs past the end of the text (a record
// cut short is never taken as whole).
export function adifParse(text) {
  const s = String(text ?? '');
  const a = new Uint16Array(s.length);
  for (let k = 0; k < s.length; k++) a[k] = s.charCodeAt(k);
  const { recs, cut } = walk(a, codesText);
  if (cut) return null;
  return Object.assign({}, ...recs);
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

// ADIF 3.1.4's MODE names. A page mode that is none of these (nor a sub-mode
// below) goes out as MFSK, the least wrong of them for a digital mode, with
// the page's own name in an application field.
const ADIF_MODES = new Set(('AM ARDOP ATV CHIP CLO CONTESTI CW DIGITALVOICE DOMINO DYNAMIC FAX FM FSK441 FT8 '
  + 'HELL ISCAT JT4 JT44 JT65 JT6M JT9 MFSK MSK144 MT63 OLIVIA OPERA PAC PAX PKT PSK PSK2K Q15 QRA64 ROS RTTY '
  + 'RTTYM SSB SSTV T10 THOR THRB TOR V4 VOI WINMOR WSPR').split(' '));

// Sub-modes the weak-signal programs send as modes of their own, with the
// ADIF mode they belong to.
const SUB_OF = new Map([
  ...['FT4', 'FST4', 'FST4W', 'JS8', 'JTMS', 'Q65'].map((m) => [m, 'MFSK']),
  ...'ABCDEFGH'.split('').map((l) => ['JT9' + l, 'JT9']),
  ...['JT65A', 'JT65B', 'JT65B2', 'JT65C', 'JT65C2'].map((m) => [m, 'JT65']),
  ...'ABCDEFG'.split('').map((l) => ['JT4' + l, 'JT4']),
  ['ISCAT-A', 'ISCAT'], ['ISCAT-B', 'ISCAT'],
]);

// Application fields carry what ADIF has no field for.
export const APP = 'APP_QXEME_';

// [MODE, SUBMODE] for a page mode; every pair is one of ADIF's.
export function adifMode(mode) {
  const m = String(mode ?? '');
  if (m.startsWith('Q65')) return ['MFSK', 'Q65'];
  if (m === 'SSB') return ['SSB', 'USB'];
  const of = SUB_OF.get(m);
  if (of) return [of, m];
  if (ADIF_MODES.has(m)) return [m, ''];
  return ['MFSK', ''];
}

// The page mode an import makes of MODE and SUBMODE alone.
const modeBack = (m, s) => udpMode(m, s, '');

// The page's own mode for the application field, '' when MODE and SUBMODE
// (with the Q65 letter at the head of the comment) already give it back.
function appMode(mode) {
  const m = mode || 'DIGI';
  if (m.startsWith('Q65')) return '';
  const [am, sm] = adifMode(m);
  return modeBack(am, sm) === m ? '' : m;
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
  const [am, sm] = adifMode(mode || 'DIGI');
  const q65 = mode.startsWith('Q65') ? mode : '';
  let c = str(q.comment);
  // A locator ADIF would refuse stays with the QSO, marked, in the comment.
  const loc = str(q.loc), myLoc = str(my?.loc);
  // (Once: a re-imported comment already has it.)
  const mark = (m) => { if (!c.includes(m)) c = (c ? c + ' ' : '') + m; };
  if (loc && !locOk(loc)) mark('(ugyldig locator ' + loc + ')');
  if (myLoc && !locOk(myLoc)) mark('(ugyldig egen locator ' + myLoc + ')');
  const comment = q65 && c ? q65 + ' ' + c : q65 || c;
  const freq = freqText(q.freq) && bandFromFreq(Number(freqText(q.freq))) === q.band ? str(q.freq) : '';
  return [f('CALL', str(q.call)), f('QSO_DATE', str(q.date)), f('TIME_ON', adifTime(str(q.time))),
    f('BAND', q.band == null ? q.band : adifBand(str(q.band))), f('FREQ', freq),
    f('MODE', am), f('SUBMODE', sm), f('RST_SENT', str(q.rsts)), f('RST_RCVD', str(q.rstr)),
    f('NAME', str(q.name)), f('QTH', str(q.qth)), f('GRIDSQUARE', locOk(loc) ? loc : ''), f('COMMENT', comment),
    f('NOTES', multi(q.notes)), f('PROP_MODE', 'EME'), f('QSO_COMPLETE', q.qst === 'N' ? 'N' : 'Y'),
    f('STATION_CALLSIGN', str(my?.call)), f('MY_GRIDSQUARE', locOk(myLoc) ? myLoc : ''), f(APP + 'MODE', str(appMode(mode))),
    f(APP + 'SPO', moonText('SPO', q.spo)), f(APP + 'DGRD', moonText('DGRD', q.dgrd)), '<EOR>\n'].join('');
}

// A String value: line breaks and tabs as blanks, other control characters
// dropped, so no other program's reader stops at one.
const str = (v) => (v == null ? '' : String(v).replace(/[\r\n\t]+/g, ' ').replace(/[\x00-\x1f\x7f]/g, '').trim());
// A MultilineString: line breaks kept, as CR LF.
const multi = (v) => (v == null ? '' : String(v).replace(/\r?\n|\r/g, '\r\n')
  .replace(/[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]/g, '').trim());
// A Moon figure inside its range, else nothing.
const moonText = (tag, v) => (numText(v) && !fieldFault(APP + tag, numText(v)) ? numText(v) : '');

const numText = (v) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

// The Moon figures an import takes from the file rather than computing them
// anew: the polarization offset and the degradation as they were when the
// QSO was made (so a restored backup writes them again unchanged). Without
// them in the file the QSO has none.
const APP_MOON = [['spo', 'SPO'], ['dgrd', 'DGRD']];
function appMoon(r, q) {
  for (const [k, tag] of APP_MOON) {
    delete q[k];
    const t = String(r[APP + tag] ?? '').trim();
    if (t && !fieldFault(APP + tag, t)) q[k] = Number(t);
  }
}

// A time stored as HHMM goes out as HHMMSS, the form an import stores, so a
// restored backup writes the same file again.
const adifTime = (t) => (t != null && /^\d{4}$/.test(String(t)) ? t + '00' : t);

// The whole log as ADIF, oldest first (the log is kept newest first), with
// line feeds only. `my` is the own station {call, loc}.
// Each QSO's record is kept with the own call and locator it was made for:
// the automatic copy writes the whole log a few seconds after every change,
// and a logged QSO never changes in place (an edit stores a new record), so
// only the records of new QSOs are made again.
const records = new WeakMap();

export function adif(qsos, my) {
  const mine = str(my?.call) + '\n' + str(my?.loc);
  const parts = [ADIF_HEAD];
  for (let i = qsos.length - 1; i >= 0; i--) {
    const q = qsos[i];
    if (q === null || typeof q !== 'object') { parts.push(adifRecord(q, my)); continue; }
    let r = records.get(q);
    if (!r || r.mine !== mine) records.set(q, r = { mine, text: adifRecord(q, my) });
    parts.push(r.text);
  }
  return parts.join('');
}

// ---- import ------------------------------------------------------------------

const enc = new TextEncoder();
let utf8;

// windows-1252's characters for the bytes 0x80-0x9F (where Latin-1 has
// control characters); spelled out, as not every decoder knows the table.
const CP1252 = [0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039,
  0x152, 0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122,
  0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178];

// A field's bytes as text: UTF-8 where they are valid UTF-8, else the
// Latin-1 reading (as browsers decode it, with windows-1252's characters in
// 0x80-0x9F: "€" and the typographic quotes that Windows loggers write).
// Each value on its own: one Latin-1 name does not spoil a UTF-8 comment.
function byteText(b, from, to) {
  let ascii = true;
  for (let k = from; k < to; k++) if (b[k] >= 0x80) { ascii = false; break; }
  if (ascii) return codesText(b, from, to);
  const v = b.subarray(from, to);
  utf8 ??= new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  try { return utf8.decode(v); } catch { /* not UTF-8 */ }
  let t = '';
  for (const c of v) t += String.fromCharCode(c >= 0x80 && c < 0xa0 ? CP1252[c - 0x80] : c);
  return t;
}

// A file's bytes ready for the tag reader: a UTF-8 byte-order mark dropped,
// a UTF-16 file (known by its mark) turned into UTF-8, so that the lengths
// count bytes of the text as the writer meant it. A text given instead of
// bytes is taken as UTF-8.
export function adifBytes(input) {
  let b;
  if (input instanceof Uint8Array) b = input;
  else if (input instanceof ArrayBuffer) b = new Uint8Array(input);
  else b = enc.encode(String(input ?? ''));
  if (b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf) return b.subarray(3);
  const le = b[0] === 0xff && b[1] === 0xfe;
  if (le || (b[0] === 0xfe && b[1] === 0xff)) {
    return enc.encode(new TextDecoder(le ? 'utf-16le' : 'utf-16be').decode(b.subarray(2)));
  }
  return b;
}

// The records of a whole file (bytes, or a text taken as UTF-8): { recs, cut,
// chars } as the tag reader gives them (chars: how many values were read by
// a length in characters), with only the records that have a CALL field
// (the others are no QSO: text after the last record, a header alone).
export function adifRead(input) {
  const r = walk(adifBytes(input), byteText, true);
  r.recs = r.recs.filter((m) => 'CALL' in m);
  return r;
}

export const adifRecords = (input) => adifRead(input).recs;

export { newId, sortLog } from '../log/model.js';

const Q65_HEAD = /^Q65([A-H]?)(?: |$)/;

// A call other programs and the Cabrillo line can take: printable ASCII
// without blanks (a blank splits the Cabrillo QSO line).
const CALL_OK = /^[\x21-\x7e]{1,20}$/;
const DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// YYYYMMDD a real calendar date from 1930-01-01 (where ADIF's dates begin).
export function realDate(d) {
  if (!/^\d{8}$/.test(d) || d < '19300101') return false;
  const y = +d.slice(0, 4), m = +d.slice(4, 6), day = +d.slice(6, 8);
  if (m < 1 || m > 12 || day < 1) return false;
  const leap = m === 2 && ((y % 4 === 0 && y % 100 !== 0) || y % 400 === 0);
  return day <= DAYS[m - 1] + (leap ? 1 : 0);
}

// HHMM or HHMMSS a real time of day.
export function realTime(t) {
  if (!/^(\d{4}|\d{6})$/.test(t)) return false;
  return +t.slice(0, 2) < 24 && +t.slice(2, 4) < 60 && (t.length === 4 || +t.slice(4, 6) < 60);
}

const callOf = (r) => String(r.CALL ?? '').trim().toUpperCase();
const dateOf = (r) => String(r.QSO_DATE ?? '').replace(/\D/g, '');
const timeOf = (r) => String(r.TIME_ON ?? '0000').replace(/\D/g, '');

// The UTC date of tomorrow as YYYYMMDD: a clock a day ahead is still taken.
const tomorrow = (now) => new Date(now + 86400000).toISOString().slice(0, 10).replace(/-/g, '');

// Why a record cannot become a QSO: 'call', 'date' (no real date, before
// 1930 or after tomorrow) or 'time'; '' when it can.
export function adifFault(r, now = Date.now()) {
  if (!CALL_OK.test(callOf(r))) return 'call';
  if (!realDate(dateOf(r)) || dateOf(r) > tomorrow(now)) return 'date';
  if (!realTime(timeOf(r))) return 'time';
  return '';
}

// FREQ as the MHz text: a positive decimal on a band the log knows (a comma
// read as a decimal point), the digits kept as written (so a restored backup
// writes "144.120" again); '' for anything else.
function freqText(v) {
  const t = String(v ?? '').trim().replace(',', '.');
  return /^\d+(\.\d+)?$/.test(t) && bandFromFreq(Number(t)) ? t : '';
}

// ---- what each field may hold ---------------------------------------------------

// Maidenhead locators of 4, 6 or 8 characters.
const LOC_OK = /^[A-R]{2}[0-9]{2}([A-X]{2}([0-9]{2})?)?$/i;
export const locOk = (l) => LOC_OK.test(String(l ?? ''));

// No control characters in a String; a MultilineString (NOTES) may also
// hold line breaks.
const CTRL = /[\x00-\x1f\x7f]/;
const CTRL_ML = /[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]/;

// The fields the import reads that a record can do without: each is left
// out when it holds what it may not. CALL, QSO_DATE and TIME_ON are judged
// by adifFault, as a record without them is no QSO.
const OPTIONAL = ['BAND', 'FREQ', 'MODE', 'SUBMODE', 'RST_SENT', 'RST_RCVD', 'NAME', 'QTH', 'GRIDSQUARE', 'COMMENT',
  'NOTES', 'QSO_COMPLETE', APP + 'MODE', APP + 'SPO', APP + 'DGRD'];

// The Moon figures' ranges: the offset is folded into -90..90 degrees, the
// degradation is never below zero and a few dB at most.
const MOON_RANGE = { [APP + 'SPO']: [-90, 90], [APP + 'DGRD']: [0, 10] };
const NUM = /^[+-]?\d+(\.\d+)?$/;

// Why a field must be left out: 'ctrl', 'freq', 'loc' or 'moon'; '' when it
// may stay.
function fieldFault(k, value) {
  const v = String(value ?? '').trim();
  if ((k === 'NOTES' ? CTRL_ML : CTRL).test(v)) return 'ctrl';
  if (k === 'FREQ') return v === '' || freqText(v) ? '' : 'freq';
  if (k === 'GRIDSQUARE') return v === '' || locOk(v) ? '' : 'loc';
  const range = MOON_RANGE[k];
  if (range && v !== '') {
    const x = Number(v);
    return NUM.test(v) && x >= range[0] && x <= range[1] ? '' : 'moon';
  }
  return '';
}

// The record with every field that may not stay left out; `left` counts them
// by reason.
export function adifClean(r, left) {
  let out = r;
  for (const k of OPTIONAL) {
    if (!(k in r)) continue;
    const why = fieldFault(k, r[k]);
    if (!why) continue;
    if (out === r) out = { ...r };
    delete out[k];
    if (left) left[why] = (left[why] ?? 0) + 1;
  }
  return out;
}

// The QSO record of one imported field map, or null when adifFault finds
// fault with it. `band` is the fallback band (the band selector's value).
// The id is left empty: the import gives one to each QSO it adds.
export function adifQso(r, band, now) {
  if (adifFault(r, now)) return null;
  r = adifClean(r);
  const time = timeOf(r).padEnd(6, '0');
  const freq = freqText(r.FREQ);
  const b = pageBand(r.BAND) || (freq ? bandFromFreq(Number(freq)) : '') || band;
  const qst = String(r.QSO_COMPLETE ?? '').trim().toUpperCase() === 'N' ? 'N' : 'Y';
  let mode = udpMode(r.MODE, r.SUBMODE, '');
  // A multi-line note stays whole in its own field; the comment, a String,
  // gets it on one line.
  const notes = String(r.NOTES ?? '').trim();
  let comment = String(r.COMMENT || notes.replace(/\s*[\r\n]+\s*/g, ' ')).trim();
  // Our own export keeps the Q65 sub-mode letter only at the head of the
  // comment (ADIF has no place for it), also for a bare "Q65"; it is taken
  // back from there exactly once, so a re-imported export or backup gives
  // the same mode and comment again, and a comment of its own that begins
  // with a mode name stays as it was.
  const sub = mode === 'Q65' ? Q65_HEAD.exec(comment) : null;
  if (sub) {
    mode = 'Q65' + sub[1];
    comment = comment.slice(sub[0].length).trim();
  }
  const app = String(r[APP + 'MODE'] ?? '').trim();
  if (app) mode = app;
  const q = {
    id: '',
    call: callOf(r),
    date: dateOf(r),
    time,
    freq,
    band: b,
    mode,
    rsts: normReport(r.RST_SENT),
    rstr: normReport(r.RST_RCVD),
    loc: String(r.GRIDSQUARE ?? '').trim().toUpperCase(),
    name: String(r.NAME ?? '').trim(),
    qth: String(r.QTH ?? '').trim(),
    comment,
    qst,
  };
  if (/[\r\n]/.test(notes)) q.notes = notes;
  return q;
}

// The log's 3-minute rule: the same station on the same band this close
// together is one QSO.
export const IMPORT_GUARD_MS = SAME_QSO_MS;

// Merges an ADIF file (its bytes, or a text taken as UTF-8) into `qsos` in
// place and sorts it; the caller saves. opts.band: the fallback band;
// opts.stamp(q): sets the Moon data of a new QSO; opts.added: a list that
// gets the QSOs added, in the log's order. Gives the counts
// {n, add, dup, bad, why, left, chars}, `why` counting the skipped records
// by reason ('call', 'date', 'time', 'cut': a length past the end of the
// file), `left` the fields left out of the added QSOs ('freq', 'loc', 'ctrl',
// 'moon'), `chars` the values read by a length in characters. Nothing of a
// skipped record reaches the log. opts.now: the clock (ms) for "tomorrow".
export function adifImport(input, qsos, opts = {}) {
  const { recs, cut, chars } = adifRead(input);
  const now = opts.now ?? Date.now();
  const res = { n: recs.length + (cut ? 1 : 0), add: 0, dup: 0, bad: 0, why: { call: 0, date: 0, time: 0, cut: 0 },
    left: { freq: 0, loc: 0, ctrl: 0, moon: 0 }, chars };
  if (cut) { res.bad++; res.why.cut++; }
  // The 3-minute rule against the log, built once for it.
  let seen = null;
  // An id made twice within a millisecond is made again.
  let ids = null;
  const added = [];
  for (const raw of recs) {
    const fault = adifFault(raw, now);
    if (fault) { res.bad++; res.why[fault]++; continue; }
    const left = {};
    const r = adifClean(raw, left);
    const q = adifQso(r, opts.band ?? '', now);
    if (!seen) {
      seen = sameQsoIndex(qsos);
      ids = new Set(qsos.map((o) => o.id));
    }
    if (seen.has(q)) { res.dup++; continue; }
    do q.id = newId(); while (ids.has(q.id));
    ids.add(q.id);
    if (opts.stamp) opts.stamp(q);
    appMoon(r, q);
    for (const k in left) res.left[k] += left[k];
    added.push(q);
    seen.add(q);
    res.add++;
  }
  // The file is oldest first, the log newest first: QSOs of the same second
  // go in reversed, so a restored backup keeps their order.
  for (let i = added.length - 1; i >= 0; i--) { qsos.push(added[i]); if (opts.added) opts.added.push(added[i]); }
  sortLog(qsos);
  return res;
}

const WHY = [
  ['call', ' uden gyldigt kaldesignal'],
  ['date', ' med ugyldig dato'],
  ['time', ' med ugyldigt klokkeslæt'],
  ['cut', ' afskåret (et felt er længere end resten af filen)'],
];

const LEFT = [
  ['freq', 'frekvens ', ' (ikke et positivt decimaltal på et kendt bånd)'],
  ['loc', 'locator ', ' (ikke 4, 6 eller 8 gyldige tegn)'],
  ['ctrl', 'med styretegn ', ''],
  ['moon', 'Måne-tal ', ' (uden for området)'],
];

// The import's message for the summed counts of all chosen files.
export function importText(sum) {
  if (!sum.n) return 'Ingen QSO fundet i filen. Er det en ADIF-fil (.adi)?';
  let t = 'Importerede ' + num(sum.add) + ' QSO af ' + num(sum.n) + '. ' + num(sum.dup) + ' fandtes allerede';
  if (sum.bad) {
    const why = WHY.filter(([k]) => sum.why?.[k]).map(([k, w]) => num(sum.why[k]) + w);
    t += ', ' + num(sum.bad) + ' sprunget over' + (why.length ? ' (' + why.join(', ') + ')' : '');
  }
  t += '.';
  const left = LEFT.filter(([k]) => sum.left?.[k]).map(([k, a, b]) => a + num(sum.left[k]) + b);
  if (left.length) t += ' Felter udeladt: ' + left.join(', ') + '.';
  if (sum.chars) t += ' ' + num(sum.chars) + (sum.chars === 1 ? ' værdi' : ' værdier') + ' læst med længder talt i tegn.';
  return t;
}
