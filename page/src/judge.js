// How a QSO counts: base callsign, duplicate key, the per-QSO flags and
// distance, the band score and the Danish number format. No DOM and no state
// here: the caller passes the log, the options and the own locator, so the
// same rules serve the entry line, the log table, the counters and the
// exports (entry.js holds the thin wrappers that read `state`).
//
// Flags: "U" incomplete, "D" duplicate, "N" new square, "!" complete and not
// a duplicate but without a valid locator, "" none.
import { loc2ll, distKm } from './geo.js';
import { modeGrp } from './bands.js';

const HAS_DIGIT = /[0-9]/;
const HAS_LETTER = /[A-Z]/;

// The logs repeat the same calls over and over; the base call of a text never
// changes, so it is worked out once. Bounded so an endless import cannot grow
// it without limit.
const baseCache = new Map();
const BASE_CACHE_MAX = 50000;

function baseOf(u) {
  let best = '';
  for (const p of u.split('/')) {
    if (p.length >= 3 && p.length > best.length && HAS_DIGIT.test(p) && HAS_LETTER.test(p)) best = p;
  }
  return best || u;
}

// The longest part between slashes that has at least 3 characters, a digit
// and a letter (the first of equal length wins); the whole text when no part
// qualifies. OZ/DL1ABC/P gives DL1ABC, DL1ABC/A gives DL1ABC.
export function baseCall(c) {
  const u = String(c ?? '').toUpperCase();
  let b = baseCache.get(u);
  if (b === undefined) {
    if (baseCache.size >= BASE_CACHE_MAX) baseCache.clear();
    b = baseOf(u);
    baseCache.set(u, b);
  }
  return b;
}

// band|BASECALL|mode group; with opt.dupeBand on, the mode group is left out
// (nothing after the second bar), so any mode on the band is a duplicate.
export function dupeKey(q, opt) {
  return (q.band || '') + '|' + baseCall(q.call) + '|' + (opt && opt.dupeBand ? '' : modeGrp(q.mode));
}

// The four-character square of a valid locator (upper-cased), else ''.
export function square(loc) {
  return loc2ll(loc) ? String(loc).slice(0, 4).toUpperCase() : '';
}

// Map from QSO id to { km, flg } for the whole log. `qsos` is newest first
// (the log's order); it is walked from the oldest QSO, so the first complete
// QSO with a station on a band (and mode group) is the one that counts.
// km: whole kilometres (rounded down) to the own locator, 0 when either
// position is unknown.
export function qsoCalc(qsos, opt, myLoc) {
  const own = loc2ll(String(myLoc ?? '').trim().toUpperCase());
  const byMode = !(opt && opt.dupeBand);
  const out = new Map();
  const used = new Set();
  const worked = new Set();
  // A log holds far fewer locators than QSOs: position and distance once
  // per locator text.
  const locs = new Map();
  for (let i = qsos.length - 1; i >= 0; i--) {
    const q = qsos[i];
    const loc = q.loc;
    let l = locs.get(loc);
    if (l === undefined) {
      const p = loc2ll(loc);
      l = p ? { km: own ? Math.floor(distKm(own, p)) : 0, sq: loc.slice(0, 4).toUpperCase() } : null;
      locs.set(loc, l);
    }
    const km = l ? l.km : 0;
    let flg;
    if (q.qst === 'N') {
      flg = 'U';
    } else {
      const band = q.band || '';
      const key = band + '|' + baseCall(q.call) + '|' + (byMode ? modeGrp(q.mode) : '');
      if (used.has(key)) {
        flg = 'D';
      } else {
        used.add(key);
        if (l) {
          const sk = band + '|' + l.sq;
          if (worked.has(sk)) flg = '';
          else { worked.add(sk); flg = 'N'; }
        } else {
          flg = '!';
        }
      }
    }
    out.set(q.id, { km, flg });
  }
  return out;
}

// The score of one band from the flags of qsoCalc. Only QSOs whose band is
// exactly `band` count (a QSO without a band belongs to no score).
// valid: complete, non-duplicate QSOs; inc: incomplete; dupes: duplicates;
// wwl: Map square -> number of valid QSOs with a valid locator in it;
// wwlN: number of squares in wwl.
export function scoreBand(qsos, calc, band) {
  const s = { valid: 0, inc: 0, dupes: 0, wwl: new Map(), wwlN: 0 };
  if (!band) return s;
  for (const q of qsos) {
    if (q.band !== band) continue;
    const r = calc.get(q.id);
    const flg = r ? r.flg : '';
    if (flg === 'U') s.inc++;
    else if (flg === 'D') s.dupes++;
    else {
      s.valid++;
      const sq = square(q.loc);
      if (sq) s.wwl.set(sq, (s.wwl.get(sq) || 0) + 1);
    }
  }
  s.wwlN = s.wwl.size;
  return s;
}

// Danish notation: a point between thousands, a comma before decimals
// (1234 -> "1.234", 2.5 -> "2,5"). Where the runtime has no Danish number
// format, the plain digits.
let fmt;
function danish() {
  if (fmt === undefined) {
    fmt = null;
    try {
      const f = new Intl.NumberFormat('da-DK');
      if (f.format(1234.5) === '1.234,5') fmt = f;
    } catch { /* no Intl: plain digits */ }
  }
  return fmt;
}

export function num(n) {
  const f = danish();
  return f ? f.format(n) : String(n);
}
