// ADIF's tag reader: a file's bytes (UTF-8, Latin-1 or UTF-16, as other
// loggers write them) into records of field name → value. No DOM, no state.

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
      let v = 0,
        digits = 0;
      c = a[++j];
      while (c >= 48 && c <= 57) {
        v = v * 10 + (c - 48);
        digits++;
        c = a[++j];
      }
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
          if (t > 0 && tagFollows(a, t)) {
            to = t;
            chars++;
          }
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
  let k = from,
    wide = false;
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

const enc = new TextEncoder();
let utf8;

// windows-1252's characters for the bytes 0x80-0x9F (where Latin-1 has
// control characters); spelled out, as not every decoder knows the table.
const CP1252 = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];

// A field's bytes as text: UTF-8 where they are valid UTF-8, else the
// Latin-1 reading (as browsers decode it, with windows-1252's characters in
// 0x80-0x9F: "€" and the typographic quotes that Windows loggers write).
// Each value on its own: one Latin-1 name does not spoil a UTF-8 comment.
function byteText(b, from, to) {
  let ascii = true;
  for (let k = from; k < to; k++)
    if (b[k] >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return codesText(b, from, to);
  const v = b.subarray(from, to);
  utf8 ??= new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  try {
    return utf8.decode(v);
  } catch {
    /* not UTF-8 */
  }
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
