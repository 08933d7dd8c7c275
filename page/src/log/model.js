// The log as operations. This module alone changes the log and the archive
// list the page holds in memory; the entry line, automatic logging, the
// import and the archive describe a change as an operation, and the store
// (logstore.js) commits it, hands it to the other windows and to the journal
// on disk, and applies it here. No DOM and no storage: the same rules serve
// the page, the replay of the journal and the unit tests.
//
// An operation is a plain object that survives JSON:
//   { k: 'add',    c, id, rev, q }            a QSO (q holds id and rev too)
//   { k: 'edit',   c, id, rev, q, ch, over }  the QSO after an edit; ch: the
//                                            fields the edit set; over: the
//                                            values of those fields it replaced
//                                            that another window had set
//   { k: 'del',    c, id, rev }              a tombstone
//   { k: 'import', c, qs }                   QSOs added together
//   { k: 'new',    c, n, a, title, count }   log archived as `a`, blank log n
//   { k: 'open',   c, n, a, a2, title, count, qs } archived log `a` opened
//                                            (the current one archived as a2)
//   { k: 'clear',  c, n }                    the whole log deleted
//   { k: 'adel',   a }                       an archived log deleted
// `c` is the contest the operation belongs to: every whole-log operation
// starts a contest of its own (n), so nothing of an earlier one can be
// replayed into the next.
import { timeKey, sortLog } from '../core/qsoorder.js';
import { newId, newContestId, EDIT_FIELDS } from '../core/qso.js';

// ---- ids, order and the two QSO rules ------------------------------------------

export { newId };

// The order of QSOs of the same second: each record in the store carries
// `seq`, higher for the one logged later (the store gives records back by
// id, so the order must be a field of its own).
let seqLast = 0;
export function nextSeq() {
  seqLast = Math.max(Date.now() * 1000, seqLast + 1);
  return seqLast;
}

// The log's one order (newest first) is kept with the record rules below
// everything, so that the settings' merge can use it too.
export { sortLog };

// ---- the log in memory ------------------------------------------------------------

export { EDIT_FIELDS };

// qsos: newest first (the one array every view reads as log.qsos, changed in
// place); byId: id -> QSO; tombs: ids deleted; contest: the contest's id;
// archive: the archived logs, newest first, { id, title, count, c }.
export function createLog() {
  return { qsos: [], byId: new Map(), tombs: new Set(), contest: '', known: new Set(), archive: [], subs: [] };
}

// fn(change) after every change: { op, local } for one operation,
// { reload: true } when the whole log was replaced.
export function subscribe(log, fn) {
  log.subs.push(fn);
  return () => {
    log.subs = log.subs.filter((f) => f !== fn);
  };
}

export function notify(log, change) {
  for (const fn of log.subs) fn(change);
}

// Replaces the whole log (start-up, another window's whole-log operation).
export function setLog(log, { qsos, tombs, contest, known, archive }) {
  log.qsos.length = 0;
  for (const q of qsos) log.qsos.push(q);
  sortLog(log.qsos);
  log.byId = new Map(log.qsos.map((q) => [q.id, q]));
  if (tombs) log.tombs = new Set(tombs);
  if (contest != null) log.contest = contest;
  if (known) log.known = new Set(known);
  if (archive) log.archive = archive.slice();
  log.known.add(log.contest);
}

// Archived logs taken back from the archive's journal join the archive
// list, newest first (a log archived by this start's replay has no time yet:
// the newest).
export function takeArchived(log, entries) {
  for (const e of entries) log.archive.push(e);
  const at = (e) => e.at ?? Number.MAX_SAFE_INTEGER;
  log.archive.sort((x, y) => at(y) - at(x));
}

// Whether QSO a comes before b in the log's order (newest first; of the
// same second, the one logged later first).
export const goesBefore = (a, b) => {
  const ka = timeKey(a),
    kb = timeKey(b);
  return ka > kb || (ka === kb && (a.seq || 0) > (b.seq || 0));
};

// Puts q where the order wants it: a QSO newer than all the others (nearly
// every one logged) goes in front, which the log's indexes take as an
// addition instead of a change.
function place(log, q) {
  const qs = log.qsos,
    k = timeKey(q),
    n = q.seq || 0;
  // The first QSO older than q (or of its moment and not later in order).
  let lo = 0,
    hi = qs.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1,
      km = timeKey(qs[mid]);
    if (km < k || (km === k && (qs[mid].seq || 0) <= n)) hi = mid;
    else lo = mid + 1;
  }
  qs.splice(lo, 0, q);
}

function putQso(log, q) {
  const cur = log.byId.get(q.id);
  if (cur) {
    const i = log.qsos.indexOf(cur);
    if (timeKey(cur) === timeKey(q)) log.qsos[i] = q;
    else {
      log.qsos.splice(i, 1);
      place(log, q);
    }
  } else {
    place(log, q);
  }
  log.byId.set(q.id, q);
}

// Many QSOs new to the log (an import) go in together and the log is sorted
// once: put one by one, each would move the QSOs after its place.
const MANY = 64;
function putQsos(log, qs) {
  const fresh = qs.length > MANY ? qs.filter((q) => !log.byId.has(q.id)) : [];
  if (fresh.length <= MANY) {
    for (const q of qs) putQso(log, q);
    return;
  }
  for (const q of qs) if (log.byId.has(q.id)) putQso(log, q);
  for (const q of fresh) {
    log.qsos.push(q);
    log.byId.set(q.id, q);
  }
  sortLog(log.qsos);
}

function dropQso(log, id) {
  const cur = log.byId.get(id);
  if (!cur) return false;
  log.qsos.splice(log.qsos.indexOf(cur), 1);
  log.byId.delete(id);
  return true;
}

// The one rule of the QSO operations (add, edit, del, import), for the log
// in memory, the browser's store and the journal's replay alike: what an
// operation does to a log that holds `cur(id)` (the QSO under an id, or
// null; only its rev is read) and whose tombstones are asked by `tombed(id)`.
// Gives { put, del }: the QSOs to store and the ids to delete with a
// tombstone. Nothing deleted comes back, and an older revision never
// replaces a newer one.
const NONE = { put: [], del: [] };
export function qsoChanges(op, cur, tombed) {
  const takes = (id, rev) => {
    if (tombed(id)) return false;
    const c = cur(id);
    return !c || (c.rev || 0) < rev;
  };
  switch (op.k) {
    case 'add':
    case 'edit':
      if (!op.q || !takes(op.id, op.rev)) return NONE;
      // An edit of a QSO deleted meanwhile is stored as a new QSO (editOn):
      // the one it was made from stays deleted.
      return { put: [op.q], del: op.was != null && !tombed(op.was) ? [op.was] : [] };
    case 'del':
      return tombed(op.id) ? NONE : { put: [], del: [op.id] };
    case 'import':
      return { put: (op.qs || []).filter((q) => takes(q.id, q.rev || 1)), del: [] };
    default:
      return NONE;
  }
}

// The rule asked of the log in memory.
const inMemory = (log, op) =>
  qsoChanges(
    op,
    (id) => log.byId.get(id) || null,
    (id) => log.tombs.has(id),
  );

// Applies an operation of the log's contest; gives true when the log changed.
// Whole-log operations need what only the store holds (the QSOs of an
// archived log): the op carries them (open) or the caller reloads.
export function applyOp(log, op) {
  if (op.k === 'adel') {
    const n = log.archive.length;
    log.archive = log.archive.filter((e) => e.id !== op.a);
    return log.archive.length !== n;
  }
  if (op.k === 'adopt') {
    // A fresh profile takes the journal's contest.
    log.contest = op.c;
    log.known.add(op.c);
    return false;
  }
  if (op.c !== log.contest) return false;
  switch (op.k) {
    case 'add':
    case 'edit':
    case 'del':
    case 'import': {
      const ch = inMemory(log, op);
      let any = false;
      for (const id of ch.del) {
        log.tombs.add(id);
        any = dropQso(log, id) || any;
      }
      putQsos(log, ch.put);
      return any || ch.put.length > 0;
    }
    case 'new':
    case 'clear':
    case 'open': {
      if (op.k !== 'clear' && op.a2 !== '' && log.qsos.length) {
        log.archive.unshift({ id: op.k === 'new' ? op.a : op.a2, title: op.title, count: log.qsos.length, c: op.c });
      }
      const qs = op.k === 'open' ? op.qs || [] : [];
      if (op.k === 'open') log.archive = log.archive.filter((e) => e.id !== op.a);
      setLog(log, { qsos: qs, contest: op.n, tombs: [] });
      return true;
    }
    default:
      return false;
  }
}

// ---- building operations ------------------------------------------------------------

// A QSO record ready for the log: its own id (unless it has one) and revision 1.
export function opAdd(log, q) {
  const rec = { ...q, id: q.id || newId(), rev: 1, seq: nextSeq() };
  return { k: 'add', c: log.contest, id: rec.id, rev: 1, q: rec };
}

// The edit of QSO `id` as the edit row shows it now (`row`, a whole QSO),
// opened when the QSO was `base`. Only the fields that differ from base are
// set, on top of what `cur` (the QSO as the store holds it now) has; a field
// another window changed since base and this edit sets too is overwritten
// (the later edit wins) and named in `over`. When the QSO is gone (deleted in
// another window), the edit row's QSO is stored again under a new id, with
// its own date, time, locator and Moon data: the tombstone stays.
// `again`: the id it is stored again under (the one this window showed it
// under already), else a new one.
export function editOn(contest, cur, base, row, again = newId()) {
  if (!cur) {
    const q = { ...row, id: again, rev: 1, seq: nextSeq() };
    return { k: 'add', c: contest, id: q.id, rev: 1, q, was: base.id };
  }
  const ch = [],
    over = {};
  const q = { ...cur };
  for (const f of EDIT_FIELDS) {
    if (same(row[f], base[f])) continue;
    ch.push(f);
    if (!same(cur[f], base[f]) && !same(cur[f], row[f])) over[f] = cur[f] ?? '';
    if (row[f] === undefined) delete q[f];
    else q[f] = row[f];
  }
  q.rev = (cur.rev || 0) + 1;
  return { k: 'edit', c: contest, id: cur.id, rev: q.rev, q, ch, over };
}

const same = (a, b) => (a ?? '') === (b ?? '');

export function opDel(log, id) {
  const cur = log.byId.get(id);
  return { k: 'del', c: log.contest, id, rev: ((cur && cur.rev) || 0) + 1 };
}

export function opImport(log, qs) {
  const base = nextSeq();
  seqLast = base + qs.length;
  return {
    k: 'import',
    c: log.contest,
    qs: qs.map((q, i) => ({ ...q, id: q.id || newId(), rev: 1, seq: base + qs.length - i })),
  };
}

// An archived log's id: the moment it was archived, in base 36 (another
// archived in the same millisecond gets a letter after it).
function archiveId(log) {
  const t = Date.now().toString(36);
  let id = t,
    n = 0;
  while (log.archive.some((e) => e.id === id)) id = t + String.fromCharCode(97 + (n++ % 26));
  return id;
}

// The title an archived log gets: the contest's name and its first day.
export function archiveTitle(qsos, name) {
  const oldest = String(qsos.length ? (qsos[qsos.length - 1].date ?? '') : '');
  const day = oldest.length === 8 ? oldest.slice(0, 4) + '-' + oldest.slice(4, 6) + '-' + oldest.slice(6, 8) : '';
  return (name || 'Log') + ' ' + day;
}

export function opNew(log, name) {
  return {
    k: 'new',
    c: log.contest,
    n: newContestId(),
    a: archiveId(log),
    title: archiveTitle(log.qsos, name),
    count: log.qsos.length,
  };
}

// Opening archived log `a`: the current log (when it holds QSOs) goes into
// the archive as a2. The store fills in qs, the QSOs opened.
export function opOpen(log, a, name) {
  const e = log.archive.find((x) => x.id === a);
  return {
    k: 'open',
    c: log.contest,
    n: e && e.c && !log.known.has(e.c) ? e.c : newContestId(),
    a,
    a2: log.qsos.length ? archiveId(log) : '',
    title: archiveTitle(log.qsos, name),
    count: log.qsos.length,
  };
}

export const opClear = (log) => ({ k: 'clear', c: log.contest, n: newContestId() });

export const opArchiveDelete = (a) => ({ k: 'adel', a });

// ---- the journal ----------------------------------------------------------------------

const QSO_OPS = new Set(['add', 'edit', 'del', 'import']);

// What of the journal `ops` (in file order) the log lacks, as the operations
// to apply in order: { apply, foreign, contest }. Operations of the log's
// contest that it lacks are taken; a whole-log operation of the contest moves
// on to the next; operations of contests this log has left are skipped. An
// operation of a contest this log never had makes the whole journal foreign
// (another contest's, or another profile's): nothing of it is applied. A log
// that has never held anything (a fresh profile) takes the journal's contest.
export function replayPlan(log, ops, fresh) {
  const apply = [];
  let c = log.contest;
  const known = new Set(log.known);
  const tombs = new Set(log.tombs);
  const have = new Map([...log.byId].map(([id, q]) => [id, q.rev || 0]));
  for (const op of ops) {
    if (!op || typeof op !== 'object' || typeof op.k !== 'string') continue;
    if (op.k === 'adel') continue;
    if (fresh && !apply.length && op.c !== c && typeof op.c === 'string' && op.c) {
      apply.push({ k: 'adopt', c: op.c });
      c = op.c;
      known.add(c);
    }
    if (op.c !== c) {
      if (known.has(op.c)) continue;
      return { apply: [], foreign: true, contest: log.contest };
    }
    if (QSO_OPS.has(op.k)) {
      const ch = qsoChanges(
        op,
        (id) => (have.has(id) ? { rev: have.get(id) } : null),
        (id) => tombs.has(id),
      );
      if (!ch.put.length && !ch.del.length) continue;
      for (const id of ch.del) tombs.add(id);
      for (const q of ch.put) have.set(q.id, op.k === 'import' ? q.rev || 1 : op.rev);
      apply.push(op.k === 'import' ? { ...op, qs: ch.put } : op);
    } else if (op.k === 'new' || op.k === 'open' || op.k === 'clear') {
      apply.push(op);
      c = op.n;
      known.add(c);
      have.clear();
      for (const q of op.k === 'open' ? op.qs || [] : []) have.set(q.id, q.rev || 1);
      tombs.clear();
    }
  }
  return { apply, foreign: false, contest: c };
}

// The journal anew from the log: the contest's mark (so that even an empty
// log's journal names its contest, and with an id of its own, so that no
// two rewrites begin with the same line), one add per QSO and one tombstone
// per deleted id.
export function compactOps(log) {
  const out = [{ k: 'base', c: log.contest, j: newId() }];
  for (let i = log.qsos.length - 1; i >= 0; i--) {
    const q = log.qsos[i];
    out.push({ k: 'add', c: log.contest, id: q.id, rev: q.rev || 1, q });
  }
  for (const id of log.tombs) out.push({ k: 'del', c: log.contest, id, rev: 0 });
  return out;
}
