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

// Reads a decimal number typed with a comma or a point ("2,5", " 2.5 ",
// "−1"); NaN for anything else, also for an empty text.
export function readNum(text) {
  const t = String(text ?? '').trim().replace(MINUS, '-').replace(',', '.');
  return /^[-+]?(\d+\.?\d*|\.\d+)$/.test(t) ? Number(t) : NaN;
}
