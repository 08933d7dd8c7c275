// The log's IndexedDB store: one record per QSO (the current log and every
// archived one), the tombstones, the archive list and the contest, each
// operation one transaction committed with strict durability. What an
// operation does to the QSOs is the model's one rule (model.js,
// qsoChanges), asked here of what the store holds. No DOM: the unit tests
// run it in node against an IndexedDB of their own.
import * as M from './model.js';
import { cleanQso } from '../core/docmerge.js';
import { idbAsk } from './archdisk.js';

export const DB_NAME = 'varovo-eme-log';

export function idbOpen() {
  return new Promise((res, rej) => {
    let r;
    try {
      r = globalThis.indexedDB.open(DB_NAME, 1);
    } catch (e) {
      rej(e);
      return;
    }
    r.onupgradeneeded = () => {
      const d = r.result;
      d.createObjectStore('qsos', { keyPath: 'id' });
      d.createObjectStore('arch', { keyPath: 'k' }).createIndex('a', 'a');
      d.createObjectStore('logs', { keyPath: 'id' });
      d.createObjectStore('tombs', { keyPath: 'id' });
      d.createObjectStore('meta', { keyPath: 'k' });
      d.createObjectStore('aside', { keyPath: 'name' });
    };
    r.onsuccess = () => res(r.result);
    r.onerror = () => rej(r.error);
    r.onblocked = () => rej(new Error('blocked'));
  });
}

// A request's result (the worker's archive jobs use the same function).
const rq = idbAsk;

export const ALL = ['qsos', 'arch', 'logs', 'tombs', 'meta', 'aside'];
// The operations whose store work is writes alone, and the stores they write.
export const WRITE_ONLY = new Set(['add', 'del', 'import']);
export const WRITE_STORES = ['qsos', 'tombs'];

// Runs fn(tx) in one transaction; resolves with fn's result once the
// transaction is committed to disk. `writeOnly`: fn makes all its requests
// before it returns and reads nothing back, so the commit is asked for at
// once. Left to commit by itself, the transaction would wait for the
// requests' answers to reach this thread, which after Enter is busy drawing
// the frame: the disk's sync would only start after it.
export function tx(db, stores, fn, mode = 'readwrite', writeOnly = false) {
  return new Promise((res, rej) => {
    let t;
    try {
      t = db.transaction(stores, mode, { durability: 'strict' });
    } catch (e) {
      rej(e);
      return;
    }
    let out;
    t.oncomplete = () => res(out);
    t.onabort = () => rej(t.error || new Error('aborted'));
    let p;
    try {
      p = fn(t);
    } catch (e) {
      try {
        t.abort();
      } catch {
        /* done */
      }
      rej(e);
      return;
    }
    if (writeOnly && typeof t.commit === 'function')
      try {
        t.commit();
      } catch {
        /* commits by itself */
      }
    Promise.resolve(p).then(
      (v) => {
        out = v;
      },
      (e) => {
        try {
          t.abort();
        } catch {
          /* done */
        }
        rej(e);
      },
    );
  });
}

export async function putMeta(t, contest) {
  const ms = t.objectStore('meta');
  const k = await rq(ms.get('known'));
  const known = new Set(Array.isArray(k?.v) ? k.v : []);
  known.add(contest);
  ms.put({ k: 'contest', v: contest });
  ms.put({ k: 'known', v: [...known].slice(-200) });
}

async function archiveLog(t, a, title, c) {
  const qs = await rq(t.objectStore('qsos').getAll());
  if (!qs.length) return 0;
  const arch = t.objectStore('arch');
  for (const q of qs) arch.put({ k: a + '|' + q.id, a, q });
  t.objectStore('logs').put({ id: a, title, count: qs.length, c, at: Date.now() });
  t.objectStore('qsos').clear();
  return qs.length;
}

// What a QSO operation does to the store, by the model's one rule
// (qsoChanges), asked of the QSOs and tombstones the store holds.
async function storedChanges(op, t) {
  const ids = op.k === 'import' ? (op.qs || []).map((q) => q.id) : [op.id];
  const curs = new Map(),
    tombs = new Set();
  await Promise.all(
    ids.map(async (id) => {
      const [tomb, q] = await Promise.all([rq(t.objectStore('tombs').get(id)), rq(t.objectStore('qsos').get(id))]);
      if (tomb) tombs.add(id);
      if (q) curs.set(id, q);
    }),
  );
  return M.qsoChanges(
    op,
    (id) => curs.get(id) || null,
    (id) => tombs.has(id),
  );
}

function writeChanges(t, ch) {
  for (const id of ch.del) {
    t.objectStore('qsos').delete(id);
    t.objectStore('tombs').put({ id });
  }
  for (const q of ch.put) t.objectStore('qsos').put(q);
}

// Applies an operation to the store inside one transaction; gives the
// operation as committed (an edit as worked out against the stored QSO, an
// opened log with its QSOs), or null when the store already had it.
// `fresh`: the operation is this window's own addition, deletion or import,
// of ids the store cannot hold yet (or a tombstone written twice), so
// nothing is read and its writes go out at once.
export async function storeOp(op, t, fresh = false) {
  const qs = t.objectStore('qsos');
  switch (op.k) {
    case 'edit':
      if (op.base) {
        const tomb = await rq(t.objectStore('tombs').get(op.id));
        const done = M.editOn(op.c, tomb ? null : await rq(qs.get(op.id)), op.base, op.row, op.again);
        qs.put(done.q);
        return done;
      }
    // falls through: an edit as another window worked it out
    case 'add':
    case 'del':
    case 'import': {
      // This window's own writes are made before storeOp returns: the
      // transaction is told to commit right after (tx, writeOnly).
      const ch = fresh
        ? M.qsoChanges(
            op,
            () => null,
            () => false,
          )
        : await storedChanges(op, t);
      writeChanges(t, ch);
      return ch.put.length || ch.del.length ? op : null;
    }
    case 'new':
    case 'clear':
    case 'open': {
      let opened = [];
      if (op.k === 'new') await archiveLog(t, op.a, op.title, op.c);
      if (op.k === 'open') {
        if (op.a2) await archiveLog(t, op.a2, op.title, op.c);
        else qs.clear();
        if (op.qs) opened = op.qs;
        else {
          const arch = t.objectStore('arch');
          const recs = await rq(arch.index('a').getAll(op.a));
          opened = recs.map((r) => r.q).filter((q) => cleanQso(q));
          for (const r of recs) arch.delete(r.k);
        }
        t.objectStore('logs').delete(op.a);
        for (const q of opened) qs.put(q);
      }
      if (op.k === 'clear') qs.clear();
      t.objectStore('tombs').clear();
      await putMeta(t, op.n);
      return op.k === 'open' ? { ...op, qs: opened } : op;
    }
    case 'adel': {
      const arch = t.objectStore('arch');
      const keys = await rq(arch.index('a').getAllKeys(op.a));
      for (const k of keys) arch.delete(k);
      t.objectStore('logs').delete(op.a);
      return op;
    }
    case 'adopt':
      await putMeta(t, op.c);
      return op;
    default:
      return null;
  }
}

// A store's records (one with a key path), `n` at a time in key order,
// within the one transaction.
// The browser turns each answer into objects on the page's thread, in the
// task that takes it: 20,000 QSOs in one answer would hold a key pressed
// right after a start for most of a tenth of a second.
function getAllSliced(store, n = 2000) {
  return new Promise((res, rej) => {
    const out = [];
    const next = (after) => {
      const r = after === undefined ? store.getAll(null, n) : store.getAll(IDBKeyRange.lowerBound(after, true), n);
      r.onsuccess = () => {
        const got = r.result;
        for (const v of got) out.push(v);
        if (got.length < n) res(out);
        else next(got[got.length - 1][store.keyPath]);
      };
      r.onerror = () => rej(r.error);
    };
    next(undefined);
  });
}

// Reads the whole store: the log, the archive list, the tombstones, the
// contest. Records that are no QSOs are set aside in the same go.
export async function readAll(db) {
  const got = await tx(
    db,
    ['qsos', 'logs', 'tombs', 'meta'],
    async (t) => {
      const [qsos, logs, tombs, contest, known] = await Promise.all([
        getAllSliced(t.objectStore('qsos')),
        rq(t.objectStore('logs').getAll()),
        rq(t.objectStore('tombs').getAllKeys()),
        rq(t.objectStore('meta').get('contest')),
        rq(t.objectStore('meta').get('known')),
      ]);
      return { qsos, logs, tombs, contest: contest?.v, known: known?.v };
    },
    'readonly',
  );
  const ok = [],
    bad = [];
  for (const q of got.qsos) (cleanQso(q) && typeof q.id === 'string' ? ok : bad).push(q);
  const archive = got.logs
    .filter((e) => e && typeof e.id === 'string')
    .sort((a, b) => (b.at || 0) - (a.at || 0))
    .map((e) => ({
      id: e.id,
      title: typeof e.title === 'string' ? e.title : 'Log',
      count: e.count | 0,
      c: e.c,
      at: e.at || 0,
    }));
  return { ...got, qsos: ok, bad, archive };
}
