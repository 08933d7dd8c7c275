// Numbers as the screen shows them, in Danish: a point between thousands, a
// comma before decimals, and the minus sign U+2212; signed values (angles
// that can fall on either side, Doppler shifts) also carry "+". No DOM here.
// Files keep their own number formats and never pass through this.

export const MINUS = '\u2212';

const THOUSANDS = /\B(?=(\d{3})+(?!\d))/g;

// The digits of |n| with `digits` decimals, or up to three with trailing
// zeros dropped when `digits` is not given; [text, is it zero].
function digitsOf(n, digits) {
  const a = Math.abs(n);
  const s = digits == null ? String(Math.round(a * 1000) / 1000) : a.toFixed(digits);
  const [i, f] = s.split('.');
  return [i.replace(THOUSANDS, '.') + (f ? ',' + f : ''), !/[1-9]/.test(s)];
}

// 1234 -> "1.234", 2.5 -> "2,5", -3.25 with 1 digit -> "−3,3" (toFixed's
// rounding). A value that rounds to zero has no sign. "-" for what is not a
// finite number.
export function num(n, digits) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '-';
  const [t, zero] = digitsOf(n, digits);
  return (n < 0 && !zero ? MINUS : '') + t;
}

// As num, with "+" before a value above zero: "+12,3", "−4,5", "0,0".
export function signed(n, digits) {
  if (typeof n !== 'number' || !Number.isFinite(n)) return '-';
  const [t, zero] = digitsOf(n, digits);
  return (zero ? '' : n < 0 ? MINUS : '+') + t;
}

// An angle in degrees: deg(12.34, 1) -> "12,3°".
export const deg = (n, digits) => num(n, digits) + '°';

// The value readNumber finds in a text, NaN where it finds none (also for
// an empty or ambiguous text).
export function readNum(text) {
  const r = readNumber(text);
  return r.error ? NaN : r.value;
}

// ---- reading what the operator types ------------------------------------------

// Groups of three after a first group of one to three digits (not led by 0).
const GROUPED = /^[1-9]\d{0,2}(?:X\d{3})+$/;
const grouped = (t, sep) => GROUPED.test(t.split(sep).join('X'));

// Reads a number typed the Danish way ("1.296,05", "−2,5"), the English way
// ("1,296.05", "2.5") or plain ("1296"). Gives { value, text } (text: the
// number with a decimal point and no grouping, its digits as typed, for the
// files) or { error } with a Danish message; never a part of the text.
// "1.296" and "1,296" are a thousands group or three decimals: ambiguous,
// unless opts.min/opts.max (and the test opts.fits) leave only one of the
// two readings. opts.integer refuses a value with decimals and reads such a
// group as thousands.
export function readNumber(input, opts = {}) {
  const raw = String(input ?? '').trim();
  if (!raw) return { error: 'Feltet er tomt.' };
  let t = raw.replace(/^[-\u2212]/, '-');
  let sign = '';
  if (t[0] === '-' || t[0] === '+') {
    sign = t[0] === '-' ? '-' : '';
    t = t.slice(1);
  }
  const bad = { error: '"' + raw + '" er ikke et tal.' };
  if (!/^[\d.,]+$/.test(t) || !/\d/.test(t)) return bad;
  const pts = t.split('.').length - 1,
    cms = t.split(',').length - 1;
  let int,
    frac = '';
  const take = (i, f) => {
    int = i;
    frac = f;
  };
  if (pts && cms) {
    // Both marks: the last one is the decimal mark, the other groups.
    const dec = t.lastIndexOf('.') > t.lastIndexOf(',') ? '.' : ',';
    const grp = dec === '.' ? ',' : '.';
    if (t.split(dec).length !== 2) return bad;
    const [i, f] = t.split(dec);
    if (!grouped(i, grp) || !/^\d+$/.test(f)) return bad;
    take(i.split(grp).join(''), f);
  } else if (pts > 1 || cms > 1) {
    const grp = pts ? '.' : ',';
    if (!grouped(t, grp)) return bad;
    take(t.split(grp).join(''), '');
  } else if (pts || cms) {
    const [i, f] = t.split(pts ? '.' : ',');
    if (!i && !f) return bad;
    if (grouped(t, pts ? '.' : ',')) {
      // "1.296": 1296 or 1,296.
      const asGroup = Number(sign + i + f),
        asDec = Number(sign + i + '.' + f);
      const fits = (v) =>
        (opts.min == null || v >= opts.min) && (opts.max == null || v <= opts.max) && (!opts.fits || opts.fits(v));
      // A whole-number field takes three digits after one mark as thousands.
      const g = fits(asGroup),
        d = !opts.integer && fits(asDec);
      if ((g || opts.integer) && !d) take(i + f, '');
      else if (d && !g) take(i, f);
      else
        return {
          error:
            '"' +
            raw +
            '" kan være ' +
            num(asDec) +
            ' eller ' +
            num(asGroup) +
            '; skriv tusinder uden punktum (' +
            String(asGroup) +
            ') eller en decimal mere (' +
            num(asDec, f.length + 1) +
            ').',
        };
    } else take(i || '0', f);
  } else take(t, '');
  const text = sign + int.replace(/^0+(?=\d)/, '') + (frac ? '.' + frac : '');
  const value = Number(text);
  if (!Number.isFinite(value)) return bad;
  if (opts.integer && frac && /[1-9]/.test(frac)) return { error: '"' + raw + '" er ikke et helt tal.' };
  if (opts.min != null && value < opts.min)
    return { error: num(value) + ' er under ' + num(opts.min) + '.', value, text };
  if (opts.max != null && value > opts.max)
    return { error: num(value) + ' er over ' + num(opts.max) + '.', value, text };
  return { value, text };
}

// A report as the screen shows it: "−21", "R−15" (the files keep "-21").
export const shownReport = (text) => String(text ?? '').replace(/-(?=\d)/g, MINUS);

// A signal report as the files carry it: a numeric one ("−21", "+05",
// "R −15") with an ASCII sign and no blanks; any other ("O", "RO", "559")
// as it came, trimmed.
export function normReport(text) {
  const s = String(text ?? '').trim();
  const m = /^([Rr]?)\s*([+\-\u2212]?)\s*(\d{1,3})$/.exec(s);
  return m ? m[1].toUpperCase() + (m[2] === '\u2212' ? '-' : m[2]) + m[3] : s;
}
