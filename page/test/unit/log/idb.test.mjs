// The log's IndexedDB store in node, against fake-indexeddb: what each
// operation leaves in the store, by the same rule the log in memory follows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory } from 'fake-indexeddb';
import * as idb from '../../../src/log/idb.js';
import * as M from '../../../src/log/model.js';

const qso = (id, call, rev = 1, more = {}) =>
  ({ id, call, rev, seq: rev, date: '20251213', time: '1200' + id.slice(-1).padStart(2, '0'), band: '2m', mode: 'CW', qst: 'Y', ...more });

async function freshDb() {
  globalThis.indexedDB = new IDBFactory();
  return idb.idbOpen();
}
const run = (db, op, fresh = false) => idb.tx(db, idb.ALL, (t) => idb.storeOp(op, t, fresh));
const stored = async (db) => {
  const got = await idb.readAll(db);
  return { calls: got.qsos.map((q) => q.id + ':' + q.call + '@' + q.rev).sort(), tombs: got.tombs.slice().sort(), contest: got.contest };
};

test('QSO operations in the store follow the one rule: tombstones hold, an older revision never wins', async () => {
  const db = await freshDb();
  const c = 'c1';
  // [operation, fresh (this window's own), what it gives back, the store after it]
  const steps = [
    [{ k: 'add', c, id: 'a', rev: 1, q: qso('a', 'K1JT') }, true, 'add', ['a:K1JT@1']],
    [{ k: 'import', c, qs: [qso('b', 'W5LUA'), qso('d', 'G3LTF')] }, true, 'import', ['a:K1JT@1', 'b:W5LUA@1', 'd:G3LTF@1']],
    [{ k: 'edit', c, id: 'a', rev: 3, q: qso('a', 'K1JT/P', 3) }, false, 'edit', ['a:K1JT/P@3', 'b:W5LUA@1', 'd:G3LTF@1']],
    // Another window's older edit, read back late: the store keeps the newer.
    [{ k: 'edit', c, id: 'a', rev: 2, q: qso('a', 'K1XX', 2) }, false, null, ['a:K1JT/P@3', 'b:W5LUA@1', 'd:G3LTF@1']],
    [{ k: 'del', c, id: 'b', rev: 2 }, true, 'del', ['a:K1JT/P@3', 'd:G3LTF@1']],
    // A replayed add and an import of the deleted QSO do not bring it back.
    [{ k: 'add', c, id: 'b', rev: 1, q: qso('b', 'W5LUA') }, false, null, ['a:K1JT/P@3', 'd:G3LTF@1']],
    [{ k: 'import', c, qs: [qso('b', 'W5LUA', 5), qso('d', 'G3LTF'), qso('e', 'SM2CEW')] }, false, 'import',
      ['a:K1JT/P@3', 'd:G3LTF@1', 'e:SM2CEW@1']],
    [{ k: 'del', c, id: 'b', rev: 3 }, false, null, ['a:K1JT/P@3', 'd:G3LTF@1', 'e:SM2CEW@1']],
  ];
  // The log in memory takes the same steps and ends with the same QSOs.
  const log = M.createLog();
  M.setLog(log, { qsos: [], contest: c });
  for (const [op, fresh, gives, after] of steps) {
    const done = await run(db, op, fresh);
    assert.equal(done?.k ?? null, gives, JSON.stringify(op));
    assert.deepEqual((await stored(db)).calls, after, JSON.stringify(op));
    M.applyOp(log, op);
    assert.deepEqual(log.qsos.map((q) => q.id + ':' + q.call + '@' + q.rev).sort(), after, 'memory: ' + JSON.stringify(op));
  }
  assert.deepEqual((await stored(db)).tombs, ['b']);
  assert.deepEqual([...log.tombs], ['b']);
});

test('an edit is worked out against the store: two windows editing one QSO both keep their fields', async () => {
  const db = await freshDb();
  const base = qso('a', 'K1JT');
  await run(db, { k: 'add', c: 'c1', id: 'a', rev: 1, q: base }, true);
  const one = await run(db, { k: 'edit', c: 'c1', id: 'a', base, row: { ...base, name: 'Joe' } });
  const two = await run(db, { k: 'edit', c: 'c1', id: 'a', base, row: { ...base, loc: 'FN20' } });
  assert.deepEqual([one.rev, two.rev, two.q.name, two.q.loc], [2, 3, 'Joe', 'FN20']);
  // Edited after another window deleted it: stored again under a new id, the tombstone stays.
  await run(db, { k: 'del', c: 'c1', id: 'a', rev: 4 }, true);
  const again = await run(db, { k: 'edit', c: 'c1', id: 'a', base, row: { ...base, rsts: '559' } });
  assert.equal(again.k, 'add');
  assert.notEqual(again.q.id, 'a');
  const s = await stored(db);
  assert.deepEqual([s.calls.length, s.tombs], [1, ['a']]);
});

test('a new contest archives the log and empties the tombstones; opening the archived log brings it back', async () => {
  const db = await freshDb();
  await run(db, { k: 'adopt', c: 'c1' });
  await run(db, { k: 'import', c: 'c1', qs: [qso('a', 'K1JT'), qso('b', 'W5LUA')] }, true);
  await run(db, { k: 'del', c: 'c1', id: 'b', rev: 2 }, true);
  await run(db, { k: 'new', c: 'c1', n: 'c2', a: 'arch1', title: 'EME 2025-12-13', count: 1 });
  let s = await idb.readAll(db);
  assert.deepEqual([s.qsos.length, s.tombs, s.contest, s.archive.map((e) => [e.id, e.count, e.c])], [0, [], 'c2', [['arch1', 1, 'c1']]]);
  const opened = await run(db, { k: 'open', c: 'c2', n: 'c1', a: 'arch1', a2: '', title: 'x', count: 0 });
  assert.deepEqual(opened.qs.map((q) => q.call), ['K1JT']);
  s = await idb.readAll(db);
  assert.deepEqual([s.qsos.map((q) => q.call), s.archive, s.contest, s.known], [['K1JT'], [], 'c1', ['c1', 'c2']]);
});
