// The log's rule book: who a station is, when a QSO is a duplicate, a new
// station or a new square, when two records are one QSO (the three-minute
// rule) and when an imported record repeats one the log holds; then the
// per-QSO flags and distance, the band score and the Danish number format.
// No DOM and no state here: the caller passes the log, the options and the
// own locator, so the entry line's preview, the log table, the counters, the
// heard list, automatic logging, the import and the Cabrillo file all judge
// a QSO the same way (flags.js holds the page's cache of the flags).
//
// Flags: "U" incomplete, "D" duplicate, "N" new square, "!" complete and not
// a duplicate but without a valid locator, "" none.
import { loc2ll, distKm, fullLoc } from '../moon/geo.js';
import { modeGrp } from '../core/bands.js';
import { qMs } from '../moon/ephemeris.js';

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
  let best = [],
    len = 0,
    bestCall = false;
  for (const p of u.split('/')) {
    if (p.length < 3 || p.length < len || !HAS_DIGIT.test(p) || !HAS_LETTER.test(p)) continue;
    const isCall = CALL_END.test(p);
    if (p.length > len || (isCall && !bestCall)) {
      best = [p];
      len = p.length;
      bestCall = isCall;
    } else if (isCall === bestCall) best.push(p);
  }
  // Two equally long calls (VK9X/K1JT, VP2E/W1AW) name one station only
  // together: the operator and the place. Taking either alone would make
  // VK9X/K1JT and VK9X/W7EW one station.
  return best.length ? best.sort().join('/') : u;
}

// The station a call names: the longest part between slashes that has at
// least 3 characters, a digit and a letter; among equally long parts, one
// with a letter after its last digit (a call rather than a prefix) wins;
// equally long parts of the same kind stay together (in alphabetical order,
// so K1JT/VK9X is VK9X/K1JT). The whole text when no part qualifies.
// OZ/DL1ABC/P gives DL1ABC, DL1ABC/A gives DL1ABC, OH0/K1A gives K1A,
// VK9X/K1JT gives K1JT/VK9X.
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

// Two records of one station on one band in one mode group this close
// together are one QSO, whatever reports or completeness they carry (a QSO
// that arrives twice from WSJT-X, or was typed by hand too). Another mode
// group is another QSO: 2m CW and 2m Q65A a minute apart both count.
export const SAME_QSO_MS = 180000;

export const sameQso = (a, b) =>
  (a.band || '') === (b.band || '') &&
  modeGrp(a.mode) === modeGrp(b.mode) &&
  baseCall(a.call) === baseCall(b.call) &&
  Math.abs(qMs(a) - qMs(b)) <= SAME_QSO_MS;

// What makes an imported record a repeat of one the log holds: the same
// station, band and mode in the same minute. Two QSOs of a log never share
// it unless the operator logged one twice, and then an export brings both
// back: records of one file are never compared with each other.
export const repeatKey = (q) =>
  baseCall(q.call) +
  '|' +
  (q.band || '') +
  '|' +
  String(q.mode ?? '').toUpperCase() +
  '|' +
  String(q.date ?? '') +
  String(q.time ?? '').slice(0, 4);

// Whether a flag counts its QSO's square on the band, as the counters do:
// complete, not a duplicate, with a valid locator.
export const countsSquare = (flg) => flg === '' || flg === 'N';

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
  if (r === undefined) table.set(key, (r = { stamps: [], lists: [] }));
  return r;
}

function memoOf(q) {
  const call = q.call,
    loc = q.loc;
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
  const ownLoc = String(myLoc ?? '')
    .trim()
    .toUpperCase();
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

// The last walk's state when `calc` is its result, made with these options
// and own locator (it can then be carried on); else null.
function walkOf(calc, opt, myLoc) {
  const ctx = lastWalk;
  const ownLoc = String(myLoc ?? '')
    .trim()
    .toUpperCase();
  if (!ctx || ctx.out !== calc || ctx.w !== walk || ctx.byMode !== !(opt && opt.dupeBand) || ctx.ownLoc !== ownLoc)
    return null;
  return ctx;
}

// Adds the QSOs `qs` (newest first, all newer than the log `calc` was made
// from) to `calc`; false when calc is no longer the last walk or was made
// with other options (the caller walks the whole log).
export function qsoCalcMore(calc, qs, opt, myLoc) {
  const ctx = walkOf(calc, opt, myLoc);
  if (!ctx) return false;
  for (let i = qs.length - 1; i >= 0; i--) step(ctx, qs[i]);
  return true;
}

// The distance of the QSO's square from the own locator, worked out again
// when the own locator changed since.
function ownKm(ctx, lr) {
  if (!lr || lr.own === ctx.ownLoc) return;
  lr.own = ctx.ownLoc;
  lr.km = ctx.own ? Math.floor(distKm(ctx.own, lr.ll)) : 0;
  lr.res = {};
}

// The QSO's band number and its duplicate slot (band and, by mode, the mode's group).
function slotOf(ctx, q) {
  const band = q.band || '';
  let bs = ctx.bandSlot.get(band);
  if (bs === undefined) ctx.bandSlot.set(band, (bs = ctx.bandSlot.size));
  return [bs, bs * 4 + (ctx.byMode ? GRP_NO[modeGrp(q.mode)] : 3)];
}

// Whether key k of `set` ({ stamps, lists }) already has its list in walk
// w; if not, it gets an empty one.
function had(set, k, w) {
  if (set.stamps[k] === w) return true;
  set.stamps[k] = w;
  set.lists[k] = [];
  return false;
}

function step(ctx, q) {
  const w = ctx.w;
  const m = memoOf(q);
  const lr = m.lr;
  ownKm(ctx, lr);
  let flg;
  if (q.qst === 'N') {
    flg = 'U';
  } else {
    const [bs, slot] = slotOf(ctx, q);
    // Each slot and square keeps its QSOs of this walk, oldest first: a
    // change of one QSO judges again just the QSOs it shares them with.
    const dupe = had(m.base, slot, w);
    m.base.lists[slot].push(q);
    if (dupe) flg = 'D';
    else if (lr) {
      flg = had(lr.sq, bs, w) ? '' : 'N';
      lr.sq.lists[bs].push(q);
    } else flg = '!';
  }
  ctx.out.set(q.id, result(lr, flg));
}

const result = (lr, flg) => (lr ? lr.res[flg] || (lr.res[flg] = { km: lr.km, flg }) : NOLOC[flg]);

// Where a QSO of this walk sits: its slot's list, its square's list (null
// without a valid locator) and the index in each. Incomplete QSOs sit in none.
function seat(ctx, q) {
  const m = memoOf(q),
    lr = m.lr;
  ownKm(ctx, lr);
  if (q.qst === 'N') return { lr, slot: null, sq: null };
  const [bs, slot] = slotOf(ctx, q);
  const w = ctx.w;
  had(m.base, slot, w);
  let sq = null;
  if (lr) {
    had(lr.sq, bs, w);
    sq = lr.sq.lists[bs];
  }
  return { lr, slot: m.base.lists[slot], sq };
}

// Puts q into `list` (oldest first) where the log `qsos` (newest first) has
// it; of QSOs of the same moment and order the one further on in the log
// is the older.
function putInOrder(list, q, qsos) {
  let i = list.length;
  while (i > 0 && !isNewer(q, list[i - 1])) {
    if (!isNewer(list[i - 1], q) && qsos.indexOf(list[i - 1]) > qsos.indexOf(q)) break;
    i--;
  }
  list.splice(i, 0, q);
}

const tk = (q) => String(q.date ?? '') + String(q.time ?? '');
const isNewer = (a, b) => {
  const ka = tk(a),
    kb = tk(b);
  return ka > kb || (ka === kb && (a.seq || 0) > (b.seq || 0));
};

const drop = (list, q) => {
  const i = list ? list.indexOf(q) : -1;
  if (i >= 0) list.splice(i, 1);
  return i >= 0;
};

// A change of a few QSOs anywhere in the log `qsos` (newest first; an edit,
// a deletion, another window's QSO put in its place): `gone`, the QSO
// objects no longer in the log, and `came`, those new in it. Only the QSOs that share a duplicate slot
// or a square with them are judged again, so the cost does not grow with the
// log. Gives { was, now }: [QSO, result] of every QSO whose result changed or
// that went or came, before and after; null when calc is not the last walk
// (or was made with other options): the caller walks the whole log.
export function qsoCalcChange(calc, qsos, gone, came, opt, myLoc) {
  const ctx = walkOf(calc, opt, myLoc);
  if (!ctx) return null;
  const was = [],
    now = [];
  const slots = new Set(),
    squares = new Set();
  const touched = new Map();
  for (const q of gone) {
    const r = calc.get(q.id);
    if (r) was.push([q, r]);
    const s = seat(ctx, q);
    if (drop(s.slot, q)) slots.add(s.slot);
    if (drop(s.sq, q)) squares.add(s.sq);
  }
  for (const q of gone) if (!came.some((c) => c.id === q.id)) calc.delete(q.id);
  for (const q of came) {
    const old = calc.get(q.id);
    if (old && !gone.some((g) => g.id === q.id)) was.push([q, old]);
    const s = seat(ctx, q);
    if (!s.slot) {
      calc.set(q.id, result(s.lr, 'U'));
      now.push([q, calc.get(q.id)]);
      continue;
    }
    putInOrder(s.slot, q, qsos);
    slots.add(s.slot);
    touched.set(q, s);
  }
  // A slot's first QSO counts, the later ones are duplicates; a QSO that
  // becomes or stops being a duplicate leaves or joins its square.
  for (const list of slots) {
    list.forEach((q, i) => {
      const s = touched.get(q) || seat(ctx, q);
      touched.set(q, s);
      const inSq = !!s.sq && s.sq.includes(q);
      if (i > 0 && inSq) {
        drop(s.sq, q);
        squares.add(s.sq);
      }
      if (i === 0 && s.sq && !inSq) {
        putInOrder(s.sq, q, qsos);
        squares.add(s.sq);
      }
    });
  }
  const flags = new Map();
  for (const list of slots) {
    list.forEach((q, i) => {
      const sq = touched.get(q).sq;
      flags.set(q, i > 0 ? 'D' : !sq ? '!' : sq[0] === q ? 'N' : '');
    });
  }
  for (const list of squares) list.forEach((q, i) => flags.set(q, i > 0 ? '' : 'N'));
  for (const [q, flg] of flags) {
    const r = result(memoOf(q).lr, flg),
      old = calc.get(q.id);
    if (old === r && !came.includes(q)) continue;
    if (old && !came.includes(q)) was.push([q, old]);
    calc.set(q.id, r);
    now.push([q, r]);
  }
  return { was, now };
}

// The distance that saving the typed locator will log: a 4-character
// locator is stored completed (fullLoc), so it is measured completed too.
// Whole kilometres rounded down, or null when either locator is not valid.
export function typedKm(myLoc, typed) {
  const own = loc2ll(
    String(myLoc ?? '')
      .trim()
      .toUpperCase(),
  );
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
