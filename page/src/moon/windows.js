// Common Moon windows: when the Moon stands above the minimum elevation at
// one station, or at two at once, searched on a 5-minute grid. No DOM here.
import { moonPos } from './ephemeris.js';
import { minEl } from './stamp.js';
import { pad } from '../core/dates.js';
import { num, signed } from '../core/numfmt.js';

export const WIN_STEP = 300000; // 5 minutes
const HOUR = 3600000;

// Windows for position a (and b; without b the own Moon alone) from `from`
// over `hours` hours, oldest first: { start, end, open, maxA, maxB }. start
// is the first sample inside, end the first sample outside (null while the
// window is still open at the end of the span); open says the Moon was
// already up at the first sample.
export function moonWindows(a, b, from, hours, me = minEl()) {
  const end = from + hours * HOUR;
  const out = [];
  let w = null;
  for (let t = from; t <= end; t += WIN_STEP) {
    const ea = moonPos(a, t).el;
    const eb = b ? moonPos(b, t).el : ea;
    if (ea >= me && eb >= me) {
      if (!w) w = { start: t, end: null, open: t === from, maxA: -90, maxB: -90 };
      if (ea > w.maxA) w.maxA = ea;
      if (eb > w.maxB) w.maxB = eb;
    } else if (w) {
      w.end = t;
      out.push(w);
      w = null;
    }
  }
  if (w) out.push(w);
  return out;
}

// One entry only: the panel asks every 5 seconds, the answer changes with the
// 5-minute slot, the locators and the minimum elevation.
let winCache = new Map();

export function clearWinCache() {
  winCache = new Map();
}

// The 48-hour window list from the current minute, for the key (the caller's
// locators) at the current minimum elevation.
export function winCached(a, b, key, now = Date.now()) {
  const me = minEl();
  const k = key + '|' + me + '|' + Math.floor(now / WIN_STEP);
  let ws = winCache.get(k);
  if (!ws) {
    winCache = new Map();
    ws = moonWindows(a, b, Math.floor(now / 60000) * 60000, 48, me);
    winCache.set(k, ws);
  }
  return ws;
}

// HH:MM in UTC; YYYY-MM-DD HH:MM, the page's one date form, on another UTC
// day than today.
export function hhmm(ms, now = Date.now()) {
  const d = new Date(ms);
  const day = (x) => x.getUTCFullYear() + '-' + pad(x.getUTCMonth() + 1) + '-' + pad(x.getUTCDate());
  const hm = pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes());
  return day(d) === day(new Date(now)) ? hm : day(d) + ' ' + hm;
}

// The first window of ws in one line; word is "fælles måne" or "månen oppe".
export function winText(ws, word, me = minEl(), now = Date.now()) {
  const w = ws[0];
  if (!w) return 'ingen ' + word + ' de næste 48 timer (over ' + num(me) + '°)';
  const till = w.end != null ? ' til ' + hhmm(w.end, now) : '';
  if (w.open) return word + ' nu' + till + ' UTC';
  return word + ' fra ' + hhmm(w.start, now) + till + ' UTC';
}

// Declination with its sign: "+12,3°", "−4,5°" (U+2212).
export function fmtDec(dec) {
  return signed(dec, 1) + '°';
}
