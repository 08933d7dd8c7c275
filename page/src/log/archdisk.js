// The archive's journal on disk (EME files/qx-archive.jsonl), written from a
// worker. One archived log of 20,000 QSOs is 5 MB of JSON: reading it from
// the database, writing it as text and sending it held the page's thread for
// a tenth of a second after "Start ny contest", and the rewrite of a whole
// archive (nearly 50 MB at 200,000 QSOs) for seconds. In the worker the page
// only hands over an archive's id.
//
// The file: a line { k: 'alog', a, title, count, c, at, n } per archived log
// and its n QSOs in lines { k: 'aqs', a, qs } of ARCH_CHUNK, and a line
// { k: 'aopen' | 'adel', a } when that log is opened or deleted.
//
// The functions below run in the worker as their own text (core/worker.js):
// each uses only its arguments, the browser's globals and the others here.
// The page sends its journal calls with postJson too.
import { worker } from '../core/worker.js';

const ARCH_CHUNK = 500;

// POSTs `body` as JSON; the answer's JSON, or an error with the answer's
// status and text (and for 409, `now`: what the backend holds instead).
export async function postJson(url, body, guard) {
  const r = await fetch(url, {
    method: 'POST',
    headers: { ...guard, 'Content-Type': 'application/json' },
    body: body == null ? '' : JSON.stringify(body),
    cache: 'no-store',
  });
  if (!r.ok) {
    const text = (await r.text().catch(() => '')).trim();
    const e = new Error(text || 'HTTP ' + r.status);
    e.status = r.status;
    if (r.status === 409)
      try {
        e.now = JSON.parse(text);
      } catch {
        /* plain text */
      }
    throw e;
  }
  return r.json();
}

// The archived logs of the file's lines that are neither opened nor deleted
// since: archive id → { e: its 'alog' line, qs: its QSOs, lines: its lines
// as they stand }. A log written twice (a profile that found the first
// writing cut short) counts in its last writing.
export function liveArchive(ops) {
  const logs = new Map();
  for (const op of Array.isArray(ops) ? ops : []) {
    if (!op || typeof op.a !== 'string') continue;
    if (op.k === 'alog') logs.set(op.a, { e: op, qs: [], lines: [op] });
    else if (op.k === 'aqs' && Array.isArray(op.qs)) {
      const l = logs.get(op.a);
      if (l) {
        l.qs.push(...op.qs);
        l.lines.push(op);
      }
    } else if (op.k === 'aopen' || op.k === 'adel') logs.delete(op.a);
  }
  return logs;
}

// A database request's result.
export function idbAsk(r) {
  return new Promise((res, rej) => {
    r.onsuccess = () => res(r.result);
    r.onerror = () => rej(r.error);
  });
}

// Appends archived log `a` from the database `dbName` to the file and notes
// it in the store's meta record 'archj' (the logs the file holds); the
// file's size after it, or null for a log the store no longer has.
async function writeArchived(origin, guard, dbName, a, chunk) {
  const db = await idbAsk(indexedDB.open(dbName));
  // The page may need the database for a new version: this one gives way.
  db.onversionchange = () => db.close();
  try {
    const t = db.transaction(['logs', 'arch'], 'readonly');
    const [e, recs] = await Promise.all([
      idbAsk(t.objectStore('logs').get(a)),
      idbAsk(t.objectStore('arch').index('a').getAll(a)),
    ]);
    if (!e) return null;
    const qs = recs.map((r) => r.q);
    const lines = [{ k: 'alog', a, title: e.title, count: e.count, c: e.c, at: e.at, n: qs.length }];
    for (let i = 0; i < qs.length; i += chunk) lines.push({ k: 'aqs', a, qs: qs.slice(i, i + chunk) });
    const { size } = await postJson(origin + '/api/archive/append', lines, guard);
    const w = db.transaction(['meta'], 'readwrite', { durability: 'strict' });
    const m = await idbAsk(w.objectStore('meta').get('archj'));
    const have = new Set(Array.isArray(m?.v) ? m.v : []);
    have.add(a);
    w.objectStore('meta').put({ k: 'archj', v: [...have] });
    await new Promise((res, rej) => {
      w.oncomplete = res;
      w.onabort = () => rej(w.error || new Error('aborted'));
    });
    return size;
  } finally {
    db.close();
  }
}

// The file rewritten with just what a fresh profile would take back from
// it: each archived log neither opened nor deleted since, whole, in its
// lines as they stand. The rewrite is made from the file itself, not from
// this window's store, so a log that only the file holds (archived by
// another profile) stays; a file with damaged lines is left as it is; a file
// another window wrote to in between is read again. The size after it, or
// null when it was left.
async function compactArchived(origin, guard, tries) {
  for (let i = 0; i < tries; i++) {
    const got = await postJson(origin + '/api/archive/read', null, guard);
    if (got.bad) return null;
    const lines = [];
    for (const { e, qs, lines: ls } of liveArchive(got.ops).values()) if (qs.length === e.n) lines.push(...ls);
    // Nothing to leave out: rewriting tens of megabytes would gain nothing.
    if (lines.length === got.ops.length) return got.size;
    try {
      const q = '?rev=' + encodeURIComponent(got.rev) + '&size=' + got.size;
      return (await postJson(origin + '/api/archive/compact' + q, lines, guard)).size;
    } catch (e) {
      if (e.status !== 409) throw e;
    }
  }
  return null;
}

const jobs = worker({ writeArchived, compactArchived }, [postJson, liveArchive, idbAsk]);

// A worker resolves a bare path against its own blob: address.
export const writeArchivedLog = (guard, dbName, a) =>
  jobs('writeArchived', location.origin, guard, dbName, a, ARCH_CHUNK);
export const compactArchive = (guard, tries) => jobs('compactArchived', location.origin, guard, tries);
