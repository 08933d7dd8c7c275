// The move of an older page's log from local storage into the store: the
// log and its archive written in one transaction, then read back and
// compared record by record before the old copy may go.
import { ALL, putMeta } from './idb.js';
import { tx, readAll, rq } from './storebase.js';
import { asStored } from '../core/qso.js';

const sameRecs = (a, b) => {
  const m = new Map(b.map((q) => [q.id, JSON.stringify(q)]));
  return a.length === b.length && a.every((q) => m.get(q.id) === JSON.stringify(q));
};

// The older page's order of QSOs of the same second is kept.
const inOrder = (qsos) => qsos.map((q, i, l) => asStored(q, l.length - i));

const archivedQsos = async (a) =>
  (await tx(['arch'], (t) => rq(t.objectStore('arch').index('a').getAll(a)), 'readonly')).map((r) => r.q);

// Writes `move` ({ qsos, archive }) into the store under `contest`; gives
// { got, ok }: the store read back, and whether every moved record reads
// back equal. Throws when the store refused the move.
export async function moveIn(move, contest) {
  const qsos = inOrder(move.qsos);
  const archive = move.archive || [];
  await tx(ALL, async (t) => {
    const qs = t.objectStore('qsos');
    for (const q of qsos) qs.put(q);
    const arch = t.objectStore('arch');
    archive.forEach((e, i) => {
      const a = String(e.id);
      for (const q of inOrder(e.qsos)) arch.put({ k: a + '|' + q.id, a, q });
      t.objectStore('logs').put({ id: a, title: e.title, count: e.qsos.length, c: '', at: archive.length - i });
    });
    await putMeta(t, contest);
  });
  const back = await readAll();
  const want = new Map(back.qsos.map((q) => [q.id, q]));
  const have = qsos.filter((q) => want.has(q.id)).map((q) => want.get(q.id));
  let ok = sameRecs(qsos, have);
  for (const e of archive) if (!sameRecs(inOrder(e.qsos), await archivedQsos(String(e.id)))) ok = false;
  return { got: back, ok };
}
