// The store's parts in node, against fake-indexeddb: the move of an older
// page's log from local storage, and the replay of a torn journal into the
// store and the log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory } from 'fake-indexeddb';
import { idbOpen } from '../../../src/log/idb.js';
import { log, setDb, readAll } from '../../../src/log/storebase.js';
import { moveIn } from '../../../src/log/move.js';
import { applyPlan } from '../../../src/log/journal.js';
import * as M from '../../../src/log/model.js';

const qso = (id, call, more = {}) => ({ id, call, date: '20251213', time: '120000', band: '2m', mode: 'CW', qst: 'Y', ...more });

async function freshStore() {
  globalThis.indexedDB = new IDBFactory();
  setDb(await idbOpen());
  M.setLog(log, { qsos: [], tombs: [], contest: '', known: [], archive: [] });
}
const ids = (qs) => qs.map((q) => q.id + '@' + (q.rev || 1)).sort();

test('the move from local storage: log and archive written, read back equal, the order of one second kept', async () => {
  await freshStore();
  // Newest first, as the older page kept them; two of the same second.
  const qsos = [qso('b', 'W5LUA'), qso('a', 'K1JT'), qso('o', 'OZ1OLD', { rev: 4, time: '110000' })];
  const archive = [{ id: 'arch1', title: 'EME 2024', qsos: [qso('x', 'SM2CEW'), qso('y', 'JA6AA')] }];
  const { got, ok } = await moveIn({ qsos, archive }, 'c1');
  assert.equal(ok, true);
  assert.deepEqual(ids(got.qsos), ['a@1', 'b@1', 'o@4']);
  const seq = Object.fromEntries(got.qsos.map((q) => [q.id, q.seq]));
  assert.ok(seq.b > seq.a && seq.a > seq.o, 'the newer of one second keeps the higher place');
  assert.deepEqual([got.contest, got.archive.map((e) => [e.id, e.title, e.count])], ['c1', [['arch1', 'EME 2024', 2]]]);
});

test('a torn journal replays what it holds into the store and the log alike, and a second replay adds nothing', async () => {
  await freshStore();
  const c = 'cJ';
  // The lines the backend hands back; the torn last line (an add of "e") is not among them.
  const ops = [
    { k: 'base', c, j: 'x' },
    { k: 'add', c, id: 'a', rev: 1, q: { ...qso('a', 'K1JT'), rev: 1, seq: 1 } },
    { k: 'add', c, id: 'b', rev: 1, q: { ...qso('b', 'W5LUA'), rev: 1, seq: 2 } },
    { k: 'edit', c, id: 'a', rev: 2, q: { ...qso('a', 'K1JT', { name: 'Joe' }), rev: 2, seq: 1 }, ch: ['name'], over: {} },
    { k: 'del', c, id: 'b', rev: 2 },
    { k: 'add', c, id: 'b', rev: 3, q: { ...qso('b', 'W5LUA'), rev: 3, seq: 2 } }, // after its tombstone: stays out
    { k: 'import', c, qs: [{ ...qso('c', 'G3LTF'), rev: 1, seq: 3 }, { ...qso('d', 'SM2CEW'), rev: 1, seq: 4 }] },
    { k: 'edit', c, id: 'a', rev: 1, q: { ...qso('a', 'K1XX'), rev: 1, seq: 1 }, ch: ['call'], over: {} }, // older: stays out
  ];
  const n = await applyPlan(M.replayPlan(log, ops, true));
  assert.equal(n, 6); // add a, add b, edit a, del b, import of two
  assert.equal(log.contest, c);
  const got = await readAll();
  assert.deepEqual(ids(got.qsos), ['a@2', 'c@1', 'd@1']);
  assert.deepEqual(ids(log.qsos), ids(got.qsos));
  assert.equal(log.byId.get('a').name, 'Joe');
  assert.deepEqual([got.tombs, [...log.tombs], got.contest], [['b'], ['b'], c]);
  assert.equal(await applyPlan(M.replayPlan(log, ops, false)), 0);
  assert.deepEqual(ids((await readAll()).qsos), ['a@2', 'c@1', 'd@1']);
});
