// The state document's two safety rules, without the DOM: which stored records
// are QSOs at all, and how two windows' versions of the document become one.
import { sortLog } from './qsoorder.js';
import { TEXT_FIELDS, NUM_FIELDS, newId } from './qso.js';

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Fields the page writes as text, and as numbers (the Moon data).
const TEXT = TEXT_FIELDS;
const NUM = NUM_FIELDS;

// Makes a stored QSO safe to read, or gives false when it is no QSO: not an
// object, no call as text, or a text field holding an object, a list or a
// truth value. A number where text belongs becomes its text; null is read as
// missing; Moon data that is no number is dropped (it is computed again).
export function cleanQso(q) {
  if (!isObj(q) || typeof q.call !== 'string') return false;
  for (const f of TEXT) {
    const v = q[f];
    if (v === undefined || typeof v === 'string') continue;
    if (v === null) delete q[f];
    else if (typeof v === 'number' && Number.isFinite(v)) q[f] = String(v);
    else return false;
  }
  for (const f of NUM) {
    const v = q[f];
    if (v !== undefined && !(typeof v === 'number' && Number.isFinite(v))) delete q[f];
  }
  return true;
}

// Keeps the QSOs of a list that are sound (each with an id of its own) and
// gives back the rest.
export function cleanQsos(list) {
  const ok = [],
    bad = [],
    ids = new Set();
  for (const q of list) {
    if (!cleanQso(q)) {
      bad.push(q);
      continue;
    }
    if (typeof q.id === 'number' && Number.isFinite(q.id)) q.id = String(q.id);
    if (typeof q.id !== 'string' || q.id === '' || ids.has(q.id)) q.id = newId();
    ids.add(q.id);
    ok.push(q);
  }
  return { ok, bad };
}

// Cleans a stored state document in place; gives the records left out.
export function sanitizeDoc(doc) {
  const { ok, bad } = cleanQsos(doc.qsos);
  if (bad.length) doc.qsos = ok;
  return bad;
}

// ---- merging ---------------------------------------------------------------

const META = new Set(['qsos', 'rev', 'revs']);

export function sameJson(a, b) {
  if (a === b) return true;
  return JSON.stringify(strip(a)) === JSON.stringify(strip(b));
}

function strip(d) {
  if (!isObj(d) || !('rev' in d || 'revs' in d)) return d;
  const { rev, revs, ...rest } = d;
  return rest;
}

const same = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);

// Settings: what this window changed since `base` is laid over `theirs`,
// field by field inside objects, so two windows changing different settings
// both keep theirs.
function mergeObj(base, mine, theirs) {
  const out = { ...theirs };
  const b = isObj(base) ? base : {};
  for (const k of new Set([...Object.keys(b), ...Object.keys(mine)])) {
    if (META.has(k)) continue;
    const bv = b[k],
      mv = mine[k];
    if (same(bv, mv)) continue;
    if (isObj(bv) && isObj(mv) && isObj(out[k])) out[k] = mergeObj(bv, mv, out[k]);
    else if (mv === undefined) delete out[k];
    else out[k] = mv;
  }
  return out;
}

// QSOs by id: this window's additions, edits and deletions since `base` are
// applied to `theirs`. An edit wins over a delete in the other window, either
// way round (what was typed is not lost); nothing the other window added is
// touched.
export function mergeQsos(base, mine, theirs) {
  const was = new Map(base.map((q) => [q.id, q]));
  const kept = new Set(mine.map((q) => q.id));
  const gone = new Set();
  for (const q of base) if (!kept.has(q.id)) gone.add(q.id);
  // A QSO the other window edited stays, though this window deleted it: the
  // edit was made later than what the delete saw.
  if (gone.size) for (const q of theirs) if (gone.has(q.id) && !same(was.get(q.id), q)) gone.delete(q.id);
  const out = gone.size ? theirs.filter((q) => !gone.has(q.id)) : theirs.slice();
  const at = new Map(out.map((q, i) => [q.id, i]));
  let changed = false;
  for (const q of mine) {
    const b = was.get(q.id);
    if (b && (b === q || same(b, q))) continue;
    const i = at.get(q.id);
    if (i != null) out[i] = q;
    else {
      at.set(q.id, out.length);
      out.push(q);
    }
    changed = true;
  }
  return changed ? sortLog(out) : out;
}

// The document `theirs` with this window's changes since `base` applied.
export function mergeDocs(base, mine, theirs) {
  const out = mergeObj(base, mine, theirs);
  out.qsos = mergeQsos(Array.isArray(base.qsos) ? base.qsos : [], mine.qsos, theirs.qsos);
  out.rev = Number.isFinite(theirs.rev) ? theirs.rev : 0;
  out.revs = Array.isArray(theirs.revs) ? theirs.revs : [];
  if (Number.isFinite(mine.rev) && mine.rev > out.rev) out.rev = mine.rev;
  // The tags of both sides, so a later write is seen to contain this one's.
  if (Array.isArray(mine.revs)) {
    const have = new Set(out.revs);
    out.revs = [...out.revs, ...mine.revs.filter((t) => !have.has(t))].slice(-32);
  }
  return out;
}
