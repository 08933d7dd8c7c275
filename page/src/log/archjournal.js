// The archive's journal on disk.
import * as M from './model.js';
import { cleanQso } from '../core/docmerge.js';
import { GUARD } from '../core/http.js';
import { postJson, liveArchive, writeArchivedLog, compactArchive as compactInWorker } from './archdisk.js';
import { num } from '../core/numfmt.js';
import { DB_NAME } from './idb.js';
import { log, tx, rq, busy, storeHooks, journalMax, hasDb, COMPACT_TRIES } from './storebase.js';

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
const aPost = (route, body) => postJson('/api/archive/' + route, body, GUARD);

export const archReplayedText = (n) =>
  num(n) + (n === 1 ? ' arkiveret log' : ' arkiverede logs') + ' hentet fra arkivets journal på disken.';

export function archiveOnDisk(op) {
  if (op.k === 'new') archiveLogOnDisk(op.a);
  else if (op.k === 'open') {
    archiveMark('aopen', op.a);
    if (op.a2) archiveLogOnDisk(op.a2);
  } else if (op.k === 'adel') archiveMark('adel', op.a);
}

// Called only while the journal on disk is kept (journal.js, logstore.js).
const onDisk = () => hasDb();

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
export function archiveBehind() {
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
export async function restoreArchive() {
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
  const back = [];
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
    back.push({
      id: a,
      title: typeof e.title === 'string' ? e.title : 'Log',
      count: ok.length,
      c: e.c,
      at: e.at || 0,
    });
    n++;
  }
  if (!n) return;
  M.takeArchived(log, back);
  M.notify(log, { reload: true });
  storeHooks.run('say', archReplayedText(n));
}
