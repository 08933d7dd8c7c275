// Where the log is kept: the browser's IndexedDB, one record per QSO (the
// current log and every archived one), each operation one transaction
// committed with strict durability; the other windows of the profile told
// of each operation on a BroadcastChannel; and the journal on disk (through
// the backend), one line per operation, read back at start for what the
// browser's store lost in a crash.
//
// The in-memory log (model.js) is what the page draws from; the store is the
// truth: an edit is worked out inside its transaction against the QSO as the
// store holds it then, so two windows editing at once both keep their fields.
import * as M from './model.js';
import * as idb from './idb.js';
export { DB_NAME } from './idb.js';
import { cleanQso } from '../core/docmerge.js';
import { GUARD } from '../core/http.js';
import { postJson, liveArchive, idbAsk, writeArchivedLog, compactArchive as compactInWorker } from './archdisk.js';
import { num } from '../core/numfmt.js';
import { hooks } from '../core/hooks.js';

const CHANNEL = 'varovo-eme-log';
// The journal is rewritten from the log once it is larger than this (a
// number under the key below in local storage overrides it, for trying the
// rewrite with a small log).
export const JOURNAL_MAX = 4 * 1024 * 1024;
const journalMax = () => {
  let v = NaN;
  try {
    v = Number(globalThis.localStorage?.getItem('varovo-eme-journal-max'));
  } catch {
    v = NaN;
  }
  return v > 0 ? v : JOURNAL_MAX;
};

export const log = M.createLog();
const winId = M.newId();

let db = null;
// Why the store cannot be used ('' while it works, or before start).
export let dbError = '';

// ---- IndexedDB ----------------------------------------------------------------------

// The store's transactions and operations (idb.js), on this window's database.
const tx = (stores, fn, mode, writeOnly) => idb.tx(db, stores, fn, mode, writeOnly);
const readAll = () => idb.readAll(db);
const { storeOp, putMeta, idbOpen, DB_NAME, ALL, WRITE_ONLY, WRITE_STORES } = idb;
const rq = idbAsk;

// ---- setting aside ---------------------------------------------------------------------

const stampName = () => new Date().toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);

// Keeps `recs` (or a text) under a name of its own in the store's aside list;
// gives the name, or '' when even that failed.
export async function setAsideInStore(prefix, what, n, removeIds = []) {
  if (!(await openDb())) return '';
  const name = prefix + '-' + stampName() + '-' + M.newId().slice(-4);
  try {
    await tx(['aside', 'qsos'], (t) => {
      t.objectStore('aside').put({ name, at: new Date().toISOString(), n, what });
      for (const id of removeIds) t.objectStore('qsos').delete(id);
    });
    return name;
  } catch {
    return '';
  }
}

// ---- operations --------------------------------------------------------------------------

// Hooks the page fills in: messages to the operator.
export const storeHooks = hooks('say', 'warn', 'failed', 'ok');

// This window's edits by id: the field values it set, so that it can tell
// the operator when a later edit in another window replaced one of them.
const myEdits = new Map();

const FIELD_NAMES = {
  call: 'kaldesignal',
  date: 'dato',
  time: 'tid',
  freq: 'frekvens',
  band: 'bånd',
  mode: 'mode',
  rsts: 'sendt rapport',
  rstr: 'modtaget rapport',
  loc: 'locator',
  name: 'navn',
  qth: 'QTH',
  comment: 'kommentar',
  qst: 'KOMPL',
};

export const overText = (call, f, v) =>
  'Feltet ' +
  (FIELD_NAMES[f] || f) +
  ' i ' +
  call +
  ' blev rettet i et andet vindue efter din rettelse og er nu "' +
  v +
  '".';

let chan = null;
function post(op) {
  if (!chan) return;
  // An opened log's QSOs are read from the store by the other windows.
  const slim = op.k === 'open' ? { ...op, qs: undefined } : op;
  try {
    chan.postMessage({ from: winId, op: slim });
  } catch {
    /* closed */
  }
}

const WHOLE = new Set(['new', 'open', 'clear']);

// Runs an operation: applied to the log at once (the row appears), then
// committed to the store and sent to the journal. Resolves once both have
// taken it: { op, ok } with the operation as committed (ok false when the
// store refused it; the log in this window holds it all the same).
// Operations not yet committed, shown on the document element as data-ops
// (the end-to-end tests wait for 0 before they read the store).
let inFlight = 0;
function busy(d) {
  inFlight += d;
  const el = globalThis.document?.documentElement;
  if (el) el.dataset.ops = String(inFlight);
  if (!inFlight && settledWaiters.length) for (const r of settledWaiters.splice(0)) r();
}

// Resolves once no operation of this window is on its way to the store and
// the journal. The disk copy waits for it: its few megabytes of ADIF would
// otherwise be built and sent while the QSO just entered is being saved.
let settledWaiters = [];
export const whenSettled = () => (inFlight ? new Promise((r) => settledWaiters.push(r)) : Promise.resolve());

// The entry line is shown and takes keys before the log has been read from
// the database; an operation made in that time (an Enter, a QSO from
// WSJT-X) waits for it, and belongs to the contest read.
let started = false,
  startedNow;
const whenStarted = new Promise((r) => {
  startedNow = r;
});

export function run(op) {
  busy(1);
  const go = started
    ? runOp(op)
    : whenStarted.then(() => runOp(op.c === '' && 'c' in op ? { ...op, c: log.contest } : op));
  return go.finally(() => busy(-1));
}

function runOp(op) {
  let local = op;
  if (op.k !== 'edit' && !WHOLE.has(op.k)) change(op, true);
  else if (op.k === 'edit') {
    // Shown at once as this window works it out; the store's answer follows.
    local = M.editOn(log.contest, log.byId.get(op.base.id) || null, op.base, op.row);
    if (local.k === 'add') M.applyOp(log, { k: 'del', c: log.contest, id: op.base.id });
    change(local, true);
  }
  const direct = op.k !== 'edit' && !WHOLE.has(op.k);
  const jDirect = direct ? journalAppend(op) : null;
  // An addition, a deletion or an import writes without reading: its
  // transaction covers just the stores it writes and commits at once.
  const stored = !db
    ? Promise.reject(new Error(dbError || 'no store'))
    : WRITE_ONLY.has(op.k)
      ? tx(WRITE_STORES, (t) => storeOp(op, t, true), 'readwrite', true)
      : tx(ALL, (t) => storeOp(op, t));
  return stored.then(
    async (done) => {
      if (done && op.k === 'edit') {
        myEdits.set(done.id, { q: done.q, set: done.ch });
        if (done.k === 'add') {
          log.tombs.add(op.base.id);
          M.applyOp(log, { k: 'del', c: log.contest, id: op.base.id });
        }
        change(done, true);
      }
      if (done && WHOLE.has(done.k)) change(done, true);
      if (done) post(done);
      const j = jDirect || (done ? journalAppend(done) : null);
      if (j) await j;
      if (done && WHOLE.has(done.k)) compactSoon();
      if (done) archiveOnDisk(done);
      storeHooks.run('ok');
      return { op: done || op, ok: true };
    },
    async (e) => {
      // The store refused it: the op stays in this window and goes to the
      // journal (worked out here for an edit).
      // A whole-log operation that the store refused is not made at all: the
      // log stays as it is, and the caller says so.
      if (WHOLE.has(op.k)) {
        storeHooks.run('failed', e);
        return { op, ok: false };
      }
      const done = local;
      const j = jDirect || journalAppend(done);
      await j;
      storeHooks.run('failed', e);
      return { op: done, ok: false };
    },
  );
}

// The views are told the QSOs an operation replaced (`before`: id -> the
// QSO as it was, or undefined), so that they can change just those rows.
function change(op, local, before = beforeOf(op)) {
  if (M.applyOp(log, op)) M.notify(log, { op, local, before });
}

function beforeOf(op) {
  const m = new Map();
  if (op.id != null) m.set(op.id, log.byId.get(op.id));
  if (op.was != null) m.set(op.was, log.byId.get(op.was));
  if (op.k === 'import') for (const q of op.qs) m.set(q.id, log.byId.get(q.id));
  return m;
}

// Another window's operation. Whole-log operations are read back from the
// store (the archive's QSOs are not in the message).
async function fromChannel(msg) {
  const op = msg?.op;
  if (!op || msg.from === winId) return;
  if (WHOLE.has(op.k)) {
    await reload();
    return;
  }
  if (op.k === 'edit' && op.over) {
    const mine = myEdits.get(op.id);
    if (mine) {
      for (const [f, v] of Object.entries(op.over)) {
        if (mine.set.includes(f) && (mine.q[f] ?? '') === (v ?? ''))
          storeHooks.run('warn', overText(op.q.call, f, op.q[f] ?? ''));
      }
    }
  }
  const before = beforeOf(op);
  if (op.k === 'add' && op.was) M.applyOp(log, { k: 'del', c: log.contest, id: op.was });
  change(op, false, before);
}

export async function reload() {
  if (!db) return;
  try {
    const got = await readAll();
    M.setLog(log, {
      qsos: got.qsos,
      tombs: got.tombs,
      contest: got.contest || log.contest,
      known: got.known,
      archive: got.archive,
    });
    M.notify(log, { reload: true });
  } catch {
    /* the log in memory stays */
  }
}

// Archived log's QSOs, for an export of the whole store.
export async function archivedQsos(a) {
  if (!db) return [];
  const recs = await tx(['arch'], (t) => rq(t.objectStore('arch').index('a').getAll(a)), 'readonly');
  return recs.map((r) => r.q);
}

// ---- the journal on disk ---------------------------------------------------------------

// off: no backend (or a backend without the journal); wait: start-up has not
// decided yet (appends queue); on; broken: it could not be kept (told once).
let jState = 'wait';
let jChain = Promise.resolve();
let jWaiting = [];
let jSize = 0;
let jWarned = false;
// The journal's state (the backend's "rev") whose every line this window's
// log holds, or '' when another window has written since.
let jRev = '';

// The state after one more write of this window's own onto `rev`.
const revAfter = (rev) => {
  const i = rev.lastIndexOf('.');
  return i < 0 ? '' : rev.slice(0, i + 1) + (Number(rev.slice(i + 1)) + 1);
};

const jPost = (route, body, query = '', base = '/api/journal/') => postJson(base + route + query, body, GUARD);

export const JOURNAL_FAIL =
  'Journalen på disken kunne ikke skrives. Loggen er gemt i browseren; eksportér ADIF for en sikkerheds skyld.';

// Sends an operation to the journal; resolves once it is on disk (or the
// journal is not kept). One at a time, in the order made.
function journalAppend(op) {
  if (jState === 'off' || jState === 'broken') return Promise.resolve(false);
  if (jState === 'wait') return new Promise((res) => jWaiting.push([op, res]));
  return jQueue(async () => {
    try {
      const r = await jPost('append', [op]);
      jSize = r.size;
      // Another window's append in between: its lines may not be in this
      // window's log yet.
      jRev = jRev && r.rev === revAfter(jRev) ? r.rev : '';
      if (tooBig()) compactSoon();
      return true;
    } catch {
      jposPut(null);
      if (!jWarned) storeHooks.run('warn', JOURNAL_FAIL);
      jWarned = true;
      return false;
    }
  });
}

// The journal's writes, one after the other. One with nothing ahead of it
// is sent at once rather than in a later microtask: after Enter that would
// be once the task that made the QSO has drawn the table.
let jQueued = 0;
function jQueue(fn) {
  const p = (jQueued++ ? jChain.then(fn) : fn()).finally(() => {
    jQueued--;
  });
  jChain = p;
  return p;
}

// Past the limit, and past twice what the last rewrite left: a big log's
// journal is not rewritten after every QSO.
let jBase = 0;
const tooBig = () => jSize > Math.max(journalMax(), 2 * jBase);

// The journal rewritten from the log. The backend takes it only from the
// state this window last saw whole; when another window has written since
// (or is compacting at the same moment), the compaction is refused, and
// this window first takes in what the journal holds that its log lacks, then
// tries again from there: no window writes over a line it has not read.
let compacting = null;
const COMPACT_TRIES = 3;
function compactSoon() {
  if (jState !== 'on' || compacting) return;
  compacting = jQueue(async () => {
    for (let i = 0; i < COMPACT_TRIES; i++) {
      try {
        if (!jRev && !(await catchUp())) break;
        const r = await jPost('compact', M.compactOps(log), '?rev=' + encodeURIComponent(jRev) + '&size=' + jSize);
        jSize = jBase = r.size;
        jRev = r.rev || '';
        break;
      } catch (e) {
        if (e.status !== 409) break; // tried again after a later change
        jRev = '';
      }
    }
    compacting = null;
  });
}

// Reads the journal and takes in what the log lacks (another window's lines,
// not yet heard of on the channel); false when it could not.
async function catchUp() {
  let got;
  try {
    got = await jPost('read');
  } catch {
    return false;
  }
  const ops = Array.isArray(got.ops) ? got.ops : [];
  const plan = M.replayPlan(log, ops, false);
  if (plan.foreign || got.bad > 0) return false;
  await applyPlan(plan);
  jSize = got.size || 0;
  jRev = got.rev || '';
  return !!jRev;
}

// Where the last start left the journal: { head, size, lines }, the
// checksum of its first line, the bytes the store then held all of, and the
// operations in them. Kept in the store's meta record 'jpos'; null: none.
async function jposGet() {
  if (!db) return null;
  try {
    const r = await tx(['meta'], (t) => rq(t.objectStore('meta').get('jpos')), 'readonly');
    const v = r?.v;
    return v && typeof v.head === 'string' && v.size > 0 ? v : null;
  } catch {
    return null;
  }
}

function jposPut(v) {
  if (!db) return;
  busy(1);
  tx(
    ['meta'],
    (t) => {
      t.objectStore('meta').put({ k: 'jpos', v });
    },
    'readwrite',
    true,
  )
    .catch(() => {})
    .finally(() => busy(-1));
}

// Applies a replay plan to the store and the log; gives how many QSOs and
// changes it brought.
let applyFailed = false;
async function applyPlan(plan) {
  let n = 0;
  for (const op of plan.apply) {
    try {
      if (db) await tx(ALL, (t) => storeOp(op, t));
    } catch {
      applyFailed = true; /* kept in this window; the journal still has it */
    }
    if (M.applyOp(log, op)) n += op.k === 'import' ? op.qs.length : 1;
  }
  if (n) M.notify(log, { reload: true });
  return n;
}

export const journalAsideText = (why, name) =>
  'Journalen på disken ' +
  why +
  '. Den er ikke læst ind i loggen' +
  (name ? ' og ligger urørt som "EME files/' + name + '".' : '.');
export const replayedText = (n) => num(n) + (n === 1 ? ' ændring' : ' ændringer') + ' hentet fra journalen på disken.';

async function asideJournal(why) {
  let name = '';
  try {
    const r = await jPost('aside');
    name = r.name;
    jRev = r.rev || '';
    jSize = 0;
  } catch {
    // Not set aside: never written over either.
    jState = 'broken';
    storeHooks.run('warn', journalAsideText(why, ''));
    return false;
  }
  storeHooks.run('warn', journalAsideText(why, name));
  return true;
}

// Reads the journal and takes in what the store lacks; a journal that
// cannot be read or belongs to another contest is set aside instead.
export async function journalStart(hasApi, fresh) {
  if (!hasApi) {
    jOpen('off');
    return;
  }
  let got = null;
  const pos = fresh ? null : await jposGet();
  try {
    got = await jPost('read', null, '?from=' + (pos ? pos.size + '&head=' + encodeURIComponent(pos.head) : 0));
    // A damaged line after the place: told of, and dealt with, as in a whole read.
    if (got.from > 0 && got.bad > 0) got = await jPost('read', null, '?from=0');
  } catch (e) {
    if (e.status === 404 || e.status === 405 || e.status == null) {
      jOpen('off');
      return;
    }
    if (!(await asideJournal('kunne ikke læses (' + e.message + ')'))) {
      jOpen('broken');
      return;
    }
    jOpen('on');
    compactSoon();
    return;
  }
  const ops = Array.isArray(got.ops) ? got.ops : [];
  // Read from the place the last start left it: the lines before it are in
  // the store already.
  const partial = got.from > 0;
  const plan = M.replayPlan(log, ops, fresh && !log.qsos.length);
  if (plan.foreign) {
    if (!(await asideJournal('hører til en anden contest'))) {
      jOpen('broken');
      return;
    }
    jOpen('on');
    compactSoon();
    return;
  }
  applyFailed = false;
  const n = await applyPlan(plan);
  if (n) storeHooks.run('say', replayedText(n));
  // A log that holds what the journal lacks (moved from local storage, or
  // kept while the journal could not be written) is written into it whole.
  // (After a read from the last start's place the earlier lines were
  // checked then; a failed write since forgets the place.)
  const inJournal = new Map();
  for (const op of ops) {
    if ((op?.k === 'add' || op?.k === 'edit') && op.c === log.contest) inJournal.set(op.id, op.rev);
    else if (op?.k === 'import' && op.c === log.contest) for (const q of op.qs || []) inJournal.set(q.id, q.rev || 1);
    else if (op && (op.k === 'new' || op.k === 'open' || op.k === 'clear')) inJournal.clear();
  }
  let rewrite = !partial && log.qsos.some((q) => (inJournal.get(q.id) ?? -1) < (q.rev || 1));
  if (got.bad > 0) {
    if (
      !(await asideJournal(
        'har ' +
          got.bad +
          (got.bad === 1 ? ' beskadiget linje' : ' beskadigede linjer') +
          ' (' +
          ops.length +
          ' læst ind)',
      ))
    ) {
      jOpen('broken');
      return;
    }
    rewrite = true;
  }
  // (A journal set aside above is gone: the size and state are the aside's.)
  if (!(got.bad > 0)) {
    jSize = got.size || 0;
    jRev = got.rev || '';
  }
  // A journal of mostly QSOs still in the log counts as freshly rewritten;
  // one of many more lines than the log has (edits, deletions) is rewritten.
  const lines = (partial ? pos.lines || 0 : 0) + ops.length;
  jBase = lines > 2 * (log.qsos.length + log.tombs.size) + 100 ? 0 : jSize;
  jOpen('on');
  // The place for the next start: the store now holds every line up to it.
  if (!got.bad && !got.torn && !applyFailed && typeof got.head === 'string' && got.head) {
    jposPut({ head: got.head, size: got.size, lines });
  }
  if (rewrite || tooBig()) compactSoon();
  if (fresh) await restoreArchive();
  archiveBehind();
}

// ---- the archive's journal on disk ---------------------------------------------------
//
// The log's journal is rewritten from the current contest alone; the archive
// has a journal of its own (archdisk.js), written once per archived log and
// marked when that log is opened or deleted. A profile that lacks the
// archive (a fresh one) takes it back from there; other starts never read it.
// The store's meta record 'archj' lists the archived logs the file holds.
let aChain = Promise.resolve();
// One write after the other, counted among the operations not yet done.
function aQueue(fn) {
  busy(1);
  aChain = aChain
    .then(fn)
    .catch(() => {})
    .finally(() => busy(-1));
}
const aPost = (route, body) => jPost(route, body, '', '/api/archive/');

export const archReplayedText = (n) =>
  num(n) + (n === 1 ? ' arkiveret log' : ' arkiverede logs') + ' hentet fra arkivets journal på disken.';

function archiveOnDisk(op) {
  if (op.k === 'new') archiveLogOnDisk(op.a);
  else if (op.k === 'open') {
    archiveMark('aopen', op.a);
    if (op.a2) archiveLogOnDisk(op.a2);
  } else if (op.k === 'adel') archiveMark('adel', op.a);
}

const onDisk = () => jState === 'on' && db;

async function metaArchj(t) {
  const r = await rq(t.objectStore('meta').get('archj'));
  return new Set(Array.isArray(r?.v) ? r.v : []);
}

// A log opened or deleted (its mark is in the file): no longer one the file holds.
async function unmarkArchj(a) {
  await tx(['meta'], async (t) => {
    const have = await metaArchj(t);
    have.delete(a);
    t.objectStore('meta').put({ k: 'archj', v: [...have] });
  });
}

function archiveLogOnDisk(a) {
  if (!onDisk()) return;
  aQueue(async () => {
    try {
      const size = await writeArchivedLog(GUARD, DB_NAME, a);
      if (size != null) aGrew(size);
    } catch {
      /* written at the next start */
    }
  });
}

function archiveMark(k, a) {
  if (!onDisk()) return;
  aQueue(async () => {
    try {
      await aAppend([{ k, a }]);
      await unmarkArchj(a);
    } catch {
      /* the file keeps the log; a fresh profile would take it back */
    }
  });
}

// Archived logs the file does not hold yet (moved from local storage, or
// archived while the backend was away) are written to it.
function archiveBehind() {
  if (!onDisk()) return;
  aQueue(async () => {
    let have;
    try {
      have = await tx(['meta'], metaArchj, 'readonly');
    } catch {
      return;
    }
    for (const e of log.archive) if (!have.has(e.id)) archiveLogOnDisk(e.id);
  });
}

// Past the journal's size limit, and twice what the last rewrite left, the
// archive's journal is rewritten to the logs a fresh profile would take back.
// One rewrite waits at a time: the appends queued before it (the logs a
// start found the file lacking) would each ask for one.
let aSize = 0,
  aBase = 0,
  aCompactQueued = false;
const aTooBig = () => aSize > Math.max(journalMax(), 2 * aBase);

async function compactArchive() {
  aCompactQueued = false;
  try {
    const size = await compactInWorker(GUARD, COMPACT_TRIES);
    if (size != null) aSize = aBase = size;
  } catch {
    /* tried again after the next append */
  }
}

// The archive's journal's size after an append; a rewrite when due.
function aGrew(size) {
  aSize = size;
  if (!aTooBig() || aCompactQueued) return;
  aCompactQueued = true;
  aQueue(compactArchive);
}

// An append to the archive's journal.
async function aAppend(lines) {
  aGrew((await aPost('append', lines)).size);
}

// A fresh profile: the archived logs of the archive's journal that are
// neither opened nor deleted since go into the store as they were archived.
async function restoreArchive() {
  if (!onDisk()) return;
  let got;
  try {
    got = await aPost('read');
  } catch {
    return;
  }
  const logs = liveArchive(got.ops);
  const have = new Set(log.archive.map((e) => e.id));
  let n = 0;
  for (const [a, { e, qs }] of logs) {
    // A log whose lines are not all there (a crash while it was written) is
    // left: the file holds it again once a profile that has it writes it.
    if (have.has(a) || qs.length !== e.n) continue;
    const ok = qs.filter((q) => cleanQso(q) && typeof q.id === 'string');
    try {
      await tx(['arch', 'logs', 'meta'], async (t) => {
        const arch = t.objectStore('arch');
        for (const q of ok) arch.put({ k: a + '|' + q.id, a, q });
        t.objectStore('logs').put({
          id: a,
          title: typeof e.title === 'string' ? e.title : 'Log',
          count: ok.length,
          c: e.c,
          at: e.at || 0,
        });
        const j = await metaArchj(t);
        j.add(a);
        t.objectStore('meta').put({ k: 'archj', v: [...j] });
      });
    } catch {
      continue;
    }
    log.archive.push({
      id: a,
      title: typeof e.title === 'string' ? e.title : 'Log',
      count: ok.length,
      c: e.c,
      at: e.at || 0,
    });
    n++;
  }
  if (!n) return;
  // (A log archived by this start's replay has no time yet: the newest.)
  const at = (e) => e.at ?? Number.MAX_SAFE_INTEGER;
  log.archive.sort((x, y) => at(y) - at(x));
  M.notify(log, { reload: true });
  storeHooks.run('say', archReplayedText(n));
}

function jOpen(s) {
  jState = s;
  // Operations made now do not reach the journal: the next start reads it whole.
  if (s === 'off' || s === 'broken') jposPut(null);
  const w = jWaiting;
  jWaiting = [];
  for (const [op, res] of w) journalAppend(op).then(res);
}

export const journalState = () => jState;

// ---- start-up and the move from local storage -------------------------------------------

export const MOVE_FAIL =
  'Loggen kunne ikke flyttes til browserens database; den gamle kopi i browserens lager er bevaret.';
export const STORE_FAIL =
  'Browserens database kan ikke åbnes. Loggen gemmes kun i dette vindue og i journalen på disken. Eksportér ADIF nu.';

const sameRecs = (a, b) => {
  const m = new Map(b.map((q) => [q.id, JSON.stringify(q)]));
  return a.length === b.length && a.every((q) => m.get(q.id) === JSON.stringify(q));
};

// Opens the store and reads the log into the model. `move`: the log and the
// archive found in local storage ({ qsos, archive } or null), moved over
// here; `moved()` is called once the store reads them back equal (the old
// keys may then go). Gives { fresh } (a store that never held a log).
let opening = null;
async function openDb() {
  opening ??= idbOpen().then(
    (d) => {
      db = d;
      return true;
    },
    (e) => {
      dbError = String(e?.message || e);
      return false;
    },
  );
  return opening;
}

export async function startStore(move, moved) {
  try {
    return await readStore(move, moved);
  } finally {
    started = true;
    startedNow();
  }
}

async function readStore(move, moved) {
  if (!(await openDb())) {
    if (move) M.setLog(log, { qsos: move.qsos, contest: 'c' + M.newId(), archive: [] });
    storeHooks.run('warn', STORE_FAIL);
    return { fresh: false, failed: true };
  }
  chan = typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL) : null;
  if (chan) chan.onmessage = (e) => fromChannel(e.data);
  let got;
  try {
    got = await readAll();
  } catch (e) {
    dbError = String(e?.message || e);
    storeHooks.run('warn', STORE_FAIL);
    return { fresh: false, failed: true };
  }
  let fresh = !got.contest;
  const contest = got.contest || 'c' + M.newId();
  if (move) {
    // The older page's order of QSOs of the same second is kept.
    const qsos = move.qsos.map((q, i, l) => ({ ...q, rev: q.rev || 1, seq: l.length - i }));
    const archive = move.archive || [];
    try {
      await tx(ALL, async (t) => {
        const qs = t.objectStore('qsos');
        for (const q of qsos) qs.put(q);
        const arch = t.objectStore('arch');
        archive.forEach((e, i) => {
          const a = String(e.id);
          e.qsos.forEach((q, j, l) =>
            arch.put({ k: a + '|' + q.id, a, q: { ...q, rev: q.rev || 1, seq: l.length - j } }),
          );
          t.objectStore('logs').put({ id: a, title: e.title, count: e.qsos.length, c: '', at: archive.length - i });
        });
        await putMeta(t, contest);
      });
      const back = await readAll();
      const want = new Map(back.qsos.map((q) => [q.id, q]));
      const have = qsos.filter((q) => want.has(q.id)).map((q) => want.get(q.id));
      let arOk = true;
      for (const e of archive) {
        const recs = await archivedQsos(String(e.id));
        if (
          !sameRecs(
            e.qsos.map((q, j, l) => ({ ...q, rev: q.rev || 1, seq: l.length - j })),
            recs,
          )
        )
          arOk = false;
      }
      if (sameRecs(qsos, have) && arOk) moved();
      else storeHooks.run('warn', MOVE_FAIL);
      got = back;
      fresh = false;
    } catch {
      storeHooks.run('warn', MOVE_FAIL);
      got = { ...got, qsos: [...got.qsos, ...qsos.filter((q) => !got.qsos.some((x) => x.id === q.id))] };
    }
  } else if (!got.contest) {
    try {
      await tx(['meta'], (t) => putMeta(t, contest));
    } catch {
      /* written with the first operation */
    }
  }
  if (got.bad && got.bad.length) {
    const name = await setAsideInStore(
      'qsos',
      got.bad,
      got.bad.length,
      got.bad.map((q) => q?.id).filter((id) => id != null),
    );
    storeHooks.run('warn', asideStoreText(got.bad.length, name));
  }
  M.setLog(log, { qsos: got.qsos, tombs: got.tombs, contest, known: got.known, archive: got.archive });
  return { fresh };
}

export const asideStoreText = (n, name) =>
  n +
  (n === 1 ? ' post' : ' poster') +
  ' i browserens database kunne ikke læses som QSO' +
  (n === 1 ? '' : "'er") +
  ' og er lagt til side' +
  (name ? ' som "' + name + '" (IndexedDB ' + DB_NAME + ', aside)' : '') +
  ". Alle andre QSO'er er her.";
