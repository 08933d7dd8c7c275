// Where the log is kept, put together: an operation is applied to the log
// at once, committed to the browser's IndexedDB (idb.js), told to the other
// windows (channel.js) and written to the journal on disk (journal.js, and
// archjournal.js for the archive); the start reads the store, moves an
// older page's log in from local storage (move.js) and replays the journal.
//
// The in-memory log (model.js) is what the page draws from; the store is the
// truth: an edit is worked out inside its transaction against the QSO as the
// store holds it then, so two windows editing at once both keep their fields.
import * as M from './model.js';
import { storeOp, putMeta, idbOpen, DB_NAME, ALL, WRITE_ONLY, WRITE_STORES } from './idb.js';
import { log, setDb, hasDb, tx, readAll, rq, busy, storeHooks } from './storebase.js';
import { winId, post, openChannel } from './channel.js';
import { journalAppend, compactSoon, journalState } from './journal.js';
import { archiveOnDisk } from './archjournal.js';
import { moveIn } from './move.js';
import { asStored, newContestId } from '../core/qso.js';

export { DB_NAME, log, storeHooks };
export { whenSettled } from './storebase.js';
export { journalStart, journalState } from './journal.js';

// Why the store cannot be used ('' while it works, or before start).
export let dbError = '';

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

const WHOLE = new Set(['new', 'open', 'clear']);

// Runs an operation: applied to the log at once (the row appears), then
// committed to the store and sent to the journal. Resolves once both have
// taken it: { op, ok } with the operation as committed (ok false when the
// store refused it; the log in this window holds it all the same).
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
    change(local, true);
    // Deleted meanwhile: the store keeps it again under the id shown here.
    if (local.k === 'add') op = { ...op, again: local.id };
  }
  const direct = op.k !== 'edit' && !WHOLE.has(op.k);
  const jDirect = direct ? journalAppend(op) : null;
  // An addition, a deletion or an import writes without reading: its
  // transaction covers just the stores it writes and commits at once.
  const stored = !hasDb()
    ? Promise.reject(new Error(dbError || 'no store'))
    : WRITE_ONLY.has(op.k)
      ? tx(WRITE_STORES, (t) => storeOp(op, t, true), 'readwrite', true)
      : tx(ALL, (t) => storeOp(op, t));
  return stored.then(
    async (done) => {
      if (done && op.k === 'edit') {
        myEdits.set(done.id, { q: done.q, set: done.ch });
        change(done, true);
      }
      if (done && WHOLE.has(done.k)) change(done, true);
      if (done) post(done);
      const j = jDirect || (done ? journalAppend(done) : null);
      if (j) await j;
      if (done && WHOLE.has(done.k)) compactSoon();
      if (done && journalState() === 'on') archiveOnDisk(done);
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
  change(op, false);
}

export async function reload() {
  if (!hasDb()) return;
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
  if (!hasDb()) return [];
  const recs = await tx(['arch'], (t) => rq(t.objectStore('arch').index('a').getAll(a)), 'readonly');
  return recs.map((r) => r.q);
}

// ---- start-up and the move from local storage -------------------------------------------

export const MOVE_FAIL =
  'Loggen kunne ikke flyttes til browserens database; den gamle kopi i browserens lager er bevaret.';
export const STORE_FAIL =
  'Browserens database kan ikke åbnes. Loggen gemmes kun i dette vindue og i journalen på disken. Eksportér ADIF nu.';

// Opens the store and reads the log into the model. `move`: the log and the
// archive found in local storage ({ qsos, archive } or null), moved over
// here; `moved()` is called once the store reads them back equal (the old
// keys may then go). Gives { fresh } (a store that never held a log).
let opening = null;
async function openDb() {
  opening ??= idbOpen().then(
    (d) => {
      setDb(d);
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
    if (move) M.setLog(log, { qsos: move.qsos, contest: newContestId(), archive: [] });
    storeHooks.run('warn', STORE_FAIL);
    return { fresh: false, failed: true };
  }
  openChannel(fromChannel);
  let got;
  try {
    got = await readAll();
  } catch (e) {
    dbError = String(e?.message || e);
    storeHooks.run('warn', STORE_FAIL);
    return { fresh: false, failed: true };
  }
  let fresh = !got.contest;
  const contest = got.contest || newContestId();
  if (move) {
    try {
      const m = await moveIn(move, contest);
      if (m.ok) moved();
      else storeHooks.run('warn', MOVE_FAIL);
      got = m.got;
      fresh = false;
    } catch {
      storeHooks.run('warn', MOVE_FAIL);
      const qsos = move.qsos.map((q, i, l) => asStored(q, l.length - i));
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
