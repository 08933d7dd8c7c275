// How a QSO counts: base callsign, duplicate key, the per-QSO flags and
// distance, the band score and the Danish number format. No DOM and no state
// here: the caller passes the log, the options and the own locator, so the
// same rules serve the entry line, the log table, the counters and the
// exports (entry.js holds the thin wrappers that read `state`).
//
// Flags: "U" incomplete, "D" duplicate, "N" new square, "!" complete and not
// a duplicate but without a valid locator, "" none.
import { loc2ll, distKm, fullLoc } from '../moon/geo.js';
import { modeGrp } from '../core/bands.js';

const HAS_DIGIT = /[0-9]/;
const HAS_LETTER = /[A-Z]/;

// The logs repeat the same calls over and over; the base call of a text never
// changes, so it is worked out once. Bounded so an endless import cannot grow
// it without limit.
const baseCache = new Map();
const BASE_CACHE_MAX = 50000;

// A letter after the last digit: a callsign's suffix, which a prefix such
// as OH0 or 3D2 lacks.
const CALL_END = /[0-9][^0-9]*[A-Z][^0-9]*$/;

function baseOf(u) {
  let best = '', bestCall = false;
  for (const p of u.split('/')) {
    if (p.length < 3 || p.length < best.length || !HAS_DIGIT.test(p) || !HAS_LETTER.test(p)) continue;
    const isCall = CALL_END.test(p);
    if (p.length > best.length || (isCall && !bestCall)) {
      best = p;
      bestCall = isCall;
    }
  }
  return best || u;
}

// The longest part between slashes that has at least 3 characters, a digit
// and a letter; among equally long parts the first that has a letter after
// its last digit (a call rather than a prefix), else the first. The whole
// text when no part qualifies. OZ/DL1ABC/P gives DL1ABC, DL1ABC/A gives
// DL1ABC, OH0/K1A gives K1A.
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
// The counters ask it for every QSO of a band: a locator text is checked once.
const sqCache = new Map();
export function square(loc) {
  let s = sqCache.get(loc);
  if (s === undefined) {
    if (sqCache.size >= BASE_CACHE_MAX) sqCache.clear();
    s = loc2ll(loc) ? String(loc).slice(0, 4).toUpperCase() : '';
    sqCache.set(loc, s);
  }
  return s;
}

// ---- qsoCalc ------------------------------------------------------------------
//
// The log is judged on every redraw, so the walk avoids hashing texts: each
// QSO carries a hidden memo (a non-enumerable symbol property, never stored
// or copied) that points to one shared record per base call and per locator.
// Whether a base call or square was already used on a band is a stamp in that
// shared record, compared with the number of the current walk. A memo is
// valid while the QSO's call and locator are the texts it was made for and
// the shared tables have not been emptied since (epoch).
const MEMO = Symbol('qsoCalc');
const baseRecs = new Map(); // base call -> { stamps }
const locRecs = new Map(); // locator text -> { ll, sq, own, km, res } or null
const sqRecs = new Map(); // square -> { stamps }
const TABLE_MAX = 200000;
let epoch = 0;
let walk = 0;

function sharedRec(table, key) {
  let r = table.get(key);
  if (r === undefined) table.set(key, r = { stamps: [] });
  return r;
}

function memoOf(q) {
  const call = q.call, loc = q.loc;
  let m = q[MEMO];
  if (m && m.epoch === epoch && m.call === call && m.loc === loc) return m;
  let lr = locRecs.get(loc);
  if (lr === undefined) {
    const ll = loc2ll(loc);
    lr = ll ? { ll, sq: sharedRec(sqRecs, loc.slice(0, 4).toUpperCase()), own: null, km: 0, res: {} } : null;
    locRecs.set(loc, lr);
  }
  m = { epoch, call, loc, base: sharedRec(baseRecs, baseCall(call)), lr };
  if (Object.isExtensible(q)) Object.defineProperty(q, MEMO, { value: m, writable: true, configurable: true });
  return m;
}

// Results are shared, to be read only: QSOs with the same locator and flag
// get the same object.
const GRP_NO = { CW: 0, PH: 1, DG: 2 };
const NOLOC = { U: { km: 0, flg: 'U' }, D: { km: 0, flg: 'D' }, '!': { km: 0, flg: '!' } };

// Map from QSO id to { km, flg } (shared objects: read only) for the whole
// log. `qsos` is newest first (the log's order); it is walked from the oldest
// QSO, so the first complete QSO with a station on a band (and mode group) is
// the one that counts. km: whole kilometres (rounded down) to the own
// locator, 0 when either position is unknown.
export function qsoCalc(qsos, opt, myLoc) {
  const ownLoc = String(myLoc ?? '').trim().toUpperCase();
  const w = ++walk;
  // Emptied only between walks: within one walk every QSO of a base call
  // must reach the same shared record.
  if (baseRecs.size > TABLE_MAX || locRecs.size > TABLE_MAX || sqRecs.size > TABLE_MAX) {
    baseRecs.clear();
    locRecs.clear();
    sqRecs.clear();
    epoch++;
  }
  // Slot numbers of the bands met in this walk (a small table looked up
  // with the texts of a few bands); a (band, mode group) pair has the slot
  // band * 4 + group.
  const ctx = { w, out: new Map(), ownLoc, own: loc2ll(ownLoc), byMode: !(opt && opt.dupeBand), bandSlot: new Map() };
  for (let i = qsos.length - 1; i >= 0; i--) step(ctx, qsos[i]);
  lastWalk = ctx;
  return ctx.out;
}

// The last walk, which QSOs logged after it can continue: a QSO newer than
// all the others is judged against the walk's stamps exactly as a walk
// over the whole log would judge it, and no older QSO's flag changes.
let lastWalk = null;

// Adds the QSOs `qs` (newest first, all newer than the log `calc` was made
// from) to `calc`; false when calc is no longer the last walk or was made
// with other options (the caller walks the whole log).
export function qsoCalcMore(calc, qs, opt, myLoc) {
  const ctx = lastWalk;
  if (!ctx || ctx.out !== calc || ctx.w !== walk || ctx.byMode !== !(opt && opt.dupeBand)
    || ctx.ownLoc !== String(myLoc ?? '').trim().toUpperCase()) return false;
  for (let i = qs.length - 1; i >= 0; i--) step(ctx, qs[i]);
  return true;
}

function step(ctx, q) {
  const w = ctx.w;
  const m = memoOf(q);
  const lr = m.lr;
  if (lr && lr.own !== ctx.ownLoc) {
    lr.own = ctx.ownLoc;
    lr.km = ctx.own ? Math.floor(distKm(ctx.own, lr.ll)) : 0;
    lr.res = {};
  }
  let flg;
  if (q.qst === 'N') {
    flg = 'U';
  } else {
    const band = q.band || '';
    let bs = ctx.bandSlot.get(band);
    if (bs === undefined) ctx.bandSlot.set(band, bs = ctx.bandSlot.size);
    const slot = bs * 4 + (ctx.byMode ? GRP_NO[modeGrp(q.mode)] : 3);
    const st = m.base.stamps;
    if (st[slot] === w) {
      flg = 'D';
    } else {
      st[slot] = w;
      if (lr) {
        const ss = lr.sq.stamps;
        if (ss[bs] === w) flg = '';
        else { ss[bs] = w; flg = 'N'; }
      } else {
        flg = '!';
      }
    }
  }
  ctx.out.set(q.id, lr ? lr.res[flg] || (lr.res[flg] = { km: lr.km, flg }) : NOLOC[flg]);
}

// The distance that saving the typed locator will log: a 4-character
// locator is stored completed (fullLoc), so it is measured completed too.
// Whole kilometres rounded down, or null when either locator is not valid.
export function typedKm(myLoc, typed) {
  const own = loc2ll(String(myLoc ?? '').trim().toUpperCase());
  const dx = loc2ll(fullLoc(typed));
  return own && dx ? Math.floor(distKm(own, dx)) : null;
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

// The screen's number format lives in numfmt.js; `num` is kept here for the
// callers that judge and count.
export { num } from '../core/numfmt.js';
