import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../../src/log/model.js';

const qso = (call, time, more = {}) => ({ call, date: '20241019', time, band: '2m', mode: 'CW', loc: 'FN20', ...more });
const calls = (log) => log.qsos.map((q) => q.call);

function freshLog(contest = 'c1') {
  const log = M.createLog();
  M.setLog(log, { qsos: [], contest });
  return log;
}

// Runs ops through the model and gives the changes its views were told of.
function apply(log, ...ops) {
  const seen = [];
  const off = M.subscribe(log, (ch) => seen.push(ch.op.k));
  for (const op of ops) if (M.applyOp(log, op)) M.notify(log, { op, local: true });
  off();
  return seen;
}

test('ids are unique at import speed; the one sort keeps equal times in their order', () => {
  const ids = new Set();
  for (let i = 0; i < 20000; i++) ids.add(M.newId());
  assert.equal(ids.size, 20000);
  const l = [qso('A', '0100', { id: 'a' }), qso('B', '0300', { id: 'b' }), qso('C', '0300', { id: 'c' }), qso('D', '0000', { id: 'd' })];
  assert.deepEqual(M.sortLog(l).map((q) => q.id), ['b', 'c', 'a', 'd']);
});

test('add, edit, delete and import: placed in order, newest first; views told of each; a tombstone is never undone', () => {
  const log = freshLog();
  const a = M.opAdd(log, qso('K2X', '031500'));
  const b = M.opAdd(log, qso('W5LUA', '041500'));
  const old = M.opAdd(log, qso('OZ1OLD', '011500'));
  assert.deepEqual(apply(log, a, b, old), ['add', 'add', 'add']);
  assert.deepEqual(calls(log), ['W5LUA', 'K2X', 'OZ1OLD']);
  // The newest goes in front, so the log's indexes see an addition.
  assert.equal(log.qsos[0], b.q);

  const ed = M.editOn('c1', log.byId.get(a.id), a.q, { ...a.q, call: 'K2Y', time: '051500' });
  assert.deepEqual(ed.ch, ['call', 'time']);
  assert.equal(ed.rev, 2);
  apply(log, ed);
  assert.deepEqual(calls(log), ['K2Y', 'W5LUA', 'OZ1OLD']);
  // An older revision arriving late changes nothing.
  assert.deepEqual(apply(log, a), []);

  const del = M.opDel(log, b.id);
  apply(log, del);
  assert.deepEqual(calls(log), ['K2Y', 'OZ1OLD']);
  assert.deepEqual(apply(log, b, { ...b, rev: 9, q: { ...b.q, rev: 9 } }), [], 'nothing brings a deleted QSO back');

  const imp = M.opImport(log, [qso('G4CCC', '021500'), qso('F5DDD', '061500')]);
  assert.ok(imp.qs.every((q) => q.id && q.rev === 1));
  apply(log, imp);
  assert.deepEqual(calls(log), ['F5DDD', 'K2Y', 'G4CCC', 'OZ1OLD']);
  assert.equal(log.byId.size, 4);
});

test('edits of one QSO in two windows: different fields both survive; the same field goes to the later edit and names what it replaced', () => {
  const base = { ...qso('W1AW', '031500'), id: 'w', rev: 1, name: '', qth: '' };
  // Window A set the name (stored first), then window B's edit of the QTH meets it.
  const a = M.editOn('c1', base, base, { ...base, name: 'Hiram' });
  const b = M.editOn('c1', a.q, base, { ...base, qth: 'Newington' });
  assert.equal(b.q.name, 'Hiram');
  assert.equal(b.q.qth, 'Newington');
  assert.deepEqual(b.over, {});
  assert.equal(b.rev, 3);
  // Both set the name: the later wins and says whose value it replaced.
  const c = M.editOn('c1', a.q, base, { ...base, name: 'Maxim' });
  assert.equal(c.q.name, 'Maxim');
  assert.deepEqual(c.over, { name: 'Hiram' });
  // Setting it to what the other window already wrote is no conflict.
  assert.deepEqual(M.editOn('c1', a.q, base, { ...base, name: 'Hiram' }).over, {});
});

test('an edit of a QSO deleted in another window stores the edit row again, under a new id, with its own moment, locator and Moon data', () => {
  const base = { ...qso('W5LUA', '031500', { loc: 'EM13', el: 21.5, dxel: 30.1 }), id: 'x', rev: 2 };
  const row = { ...base, name: 'Al' };
  const op = M.editOn('c1', null, base, row);
  assert.equal(op.k, 'add');
  assert.equal(op.was, 'x');
  assert.notEqual(op.id, 'x');
  for (const f of ['date', 'time', 'loc', 'el', 'dxel', 'name']) assert.equal(op.q[f], row[f], f);
  assert.equal(op.q.rev, 1);
  // Added to a log that holds the tombstone of the old id: it shows.
  const log = freshLog();
  log.tombs.add('x');
  apply(log, op);
  assert.deepEqual(calls(log), ['W5LUA']);
});

test('new contest, opening an archived log and deleting the log: each starts a contest of its own; operations of the one left change nothing', () => {
  const log = freshLog('c1');
  const a = M.opAdd(log, qso('K2X', '031500'));
  apply(log, a, M.opAdd(log, qso('W5LUA', '041500')));
  const nc = M.opNew(log, 'ARRL-EME');
  assert.equal(nc.title, 'ARRL-EME 2024-10-19');
  assert.equal(nc.count, 2);
  apply(log, nc);
  assert.deepEqual(log.qsos, []);
  assert.equal(log.contest, nc.n);
  assert.deepEqual(log.archive.map((e) => [e.id, e.count]), [[nc.a, 2]]);
  // A late edit of the archived log's QSO (another window) is not taken in.
  assert.deepEqual(apply(log, { ...M.editOn('c1', a.q, a.q, { ...a.q, name: 'x' }) }), []);

  apply(log, M.opAdd(log, qso('G4CCC', '051500')));
  const op = { ...M.opOpen(log, nc.a, 'ARRL-EME'), qs: [a.q] };
  assert.notEqual(op.a2, '');
  apply(log, op);
  assert.deepEqual(calls(log), ['K2X']);
  assert.deepEqual(log.archive.map((e) => e.count), [1]);
  assert.notEqual(log.contest, nc.n);

  const before = log.contest;
  apply(log, M.opClear(log));
  assert.deepEqual(log.qsos, []);
  assert.notEqual(log.contest, before);
  assert.equal(log.archive.length, 1);
  apply(log, M.opArchiveDelete(log.archive[0].id));
  assert.deepEqual(log.archive, []);
});

test('replay of the journal: what the log lacks by id and revision, tombstones and new-contest marks; a foreign journal is not applied', () => {
  const mk = () => freshLog('c1');
  const j = mk();
  const a = M.opAdd(j, qso('K2X', '031500'));
  const b = M.opAdd(j, qso('W5LUA', '041500'));
  const ed = M.editOn('c1', a.q, a.q, { ...a.q, call: 'K2Y' });
  const del = M.opDel(j, b.id);
  const journal = [a, b, ed, del];

  // The store had the add but not the edit or the delete (killed in between).
  const log = mk();
  apply(log, a, b);
  const plan = M.replayPlan(log, journal, false);
  assert.deepEqual(plan.apply.map((o) => o.k), ['edit', 'del']);
  for (const o of plan.apply) M.applyOp(log, o);
  assert.deepEqual(calls(log), ['K2Y']);
  // Replayed again: nothing more, and the deleted QSO stays deleted.
  assert.deepEqual(M.replayPlan(log, journal, false).apply, []);

  // A new contest in the journal that the store lacks; then a QSO of it.
  const nc = { k: 'new', c: 'c1', n: 'c2', a: 'a1', title: 'Log', count: 1 };
  const c2 = { k: 'add', c: 'c2', id: 'z', rev: 1, q: { ...qso('G4CCC', '051500'), id: 'z', rev: 1 } };
  const p2 = M.replayPlan(log, [...journal, nc, c2], false);
  assert.deepEqual(p2.apply.map((o) => o.k), ['new', 'add']);
  assert.equal(p2.contest, 'c2');
  for (const o of p2.apply) M.applyOp(log, o);
  assert.deepEqual(calls(log), ['G4CCC']);
  // The whole journal again on the moved-on log: the old contest is skipped.
  assert.deepEqual(M.replayPlan(log, [...journal, nc, c2], false).apply, []);

  // A journal of a contest this log never had.
  const other = { ...a, c: 'cX' };
  const pf = M.replayPlan(mk(), [other], false);
  assert.equal(pf.foreign, true);
  assert.deepEqual(pf.apply, []);
  // A fresh profile takes the journal's contest and everything in it.
  const fresh = M.createLog();
  const pa = M.replayPlan(fresh, journal, true);
  assert.equal(pa.apply[0].k, 'adopt');
  fresh.contest = pa.apply[0].c;
  for (const o of pa.apply.slice(1)) M.applyOp(fresh, o);
  assert.deepEqual(calls(fresh), ['K2Y']);
});

test('a compacted journal replays into an empty profile as the same log, and keeps the tombstones', () => {
  const log = freshLog('c7');
  const a = M.opAdd(log, qso('K2X', '031500'));
  const b = M.opAdd(log, qso('W5LUA', '041500'));
  apply(log, a, b, M.editOn('c7', a.q, a.q, { ...a.q, name: 'Joe' }), M.opDel(log, b.id));
  const ops = JSON.parse(JSON.stringify(M.compactOps(log)));
  const fresh = M.createLog();
  const plan = M.replayPlan(fresh, ops, true);
  fresh.contest = plan.apply[0].c;
  for (const o of plan.apply.slice(1)) M.applyOp(fresh, o);
  assert.deepEqual(fresh.qsos, log.qsos);
  assert.ok(fresh.tombs.has(b.id));
  // And the old journal's add of the deleted QSO cannot bring it back.
  assert.deepEqual(M.replayPlan(fresh, [b], false).apply, []);
});
