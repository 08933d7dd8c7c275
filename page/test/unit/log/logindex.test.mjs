import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildIndex, logIndex, logDiff, callFacts, squareWorked } from '../../../src/log/logindex.js';
import { baseCall, qsoCalc, square } from '../../../src/log/judge.js';
import { modeGrp } from '../../../src/core/bands.js';

// The answers as a walk over the whole log gives them: what the indexes
// must reproduce.
function walkFacts(qsos, call, band, mode, perBand, skipId) {
  const base = baseCall(call), grp = modeGrp(mode);
  let dup = null, last = null, count = 0;
  for (const q of qsos) {
    if (q.id === skipId || baseCall(q.call) !== base) continue;
    count++;
    if (!last) last = q;
    if (!dup && q.band === band && q.qst !== 'N' && (perBand || modeGrp(q.mode) === grp)) dup = q;
  }
  return { dup, last, count };
}
// A square counts as the counters count it: a QSO in it flagged new square
// or none (complete, no duplicate, a valid locator).
function walkWorked(qsos, band, sq, skipId, calc) {
  return qsos.some((q) => q.id !== skipId && (q.band || '') === band && ['', 'N'].includes(calc.get(q.id).flg)
    && square(q.loc) === sq);
}

const Q = (id, call, o = {}) => ({ id, call, band: '2m', mode: 'CW', qst: 'Y', loc: '', ...o });

// Newest first, as the log is kept.
const LOG = [
  Q('9', 'DL1ABC/P', { mode: 'Q65A', loc: 'jo30ls' }),
  Q('8', 'OZ/DL1ABC', { band: '70cm', loc: 'JO30' }),
  Q('7', 'DL1ABC', { qst: 'N', loc: 'JO31AA' }),
  Q('6', 'K1JT', { loc: 'FN20QI', name: 'Joe' }),
  Q('5', 'DL1ABC', { mode: 'CW', loc: 'JO30LS' }),
  Q('4', 'W5ZN', { band: '', loc: 'EM25' }),
  Q('3', 'SM6CKU', { loc: 'JO6' }),
  Q('2', 'G4ABC', { loc: null }),
  Q('1', 'K1JT', { band: '70cm', mode: 'SSB', loc: 'FN20' }),
];

test('call facts and worked squares from the index equal a walk over the log', () => {
  const idx = buildIndex(LOG);
  const calls = ['DL1ABC', 'dl1abc/p', 'OZ/DL1ABC/QRP', 'K1JT', 'W5ZN', 'NOBODY', 'OH0/K1JT'];
  const modes = ['CW', 'Q65B', 'SSB'];
  const bands = ['2m', '70cm', '23cm'];
  for (const call of calls) for (const band of bands) for (const mode of modes) for (const perBand of [false, true]) {
    for (const skip of [null, '5', '6', '9']) {
      const what = [call, band, mode, perBand, skip].join(' ');
      assert.deepEqual(callFacts(idx, call, band, mode, perBand, skip), walkFacts(LOG, call, band, mode, perBand, skip), what);
    }
  }
  const calc = qsoCalc(LOG, {}, 'JO65HP');
  for (const band of ['2m', '70cm', '', '23cm']) {
    for (const sq of ['JO30', 'JO31', 'FN20', 'EM25', 'AA00']) {
      for (const skip of [null, '5', '9', '1', '4']) {
        assert.equal(squareWorked(idx, band, sq, skip, calc), walkWorked(LOG, band, sq, skip, calc), [band, sq, skip].join(' '));
      }
    }
  }
  // The newest QSO is `last`; an incomplete one is never the dupe.
  const f = callFacts(idx, 'DL1ABC', '2m', 'CW', false, null);
  assert.equal(f.last.id, '9');
  assert.equal(f.dup.id, '5');
  assert.equal(f.count, 4);
});

test('the index follows the log: QSOs put in front are added, a few changed are taken out and put in', () => {
  const log = [Q('a', 'K1JT', { loc: 'FN20' })];
  const facts = (call = 'K1JT') => callFacts(logIndex(log), call, '2m', 'CW', false, null);
  assert.equal(facts().count, 1);
  log.unshift(Q('b', 'K1JT', { loc: 'FN20' }), Q('c', 'K1JT', { qst: 'N' }));
  assert.equal(facts().count, 3); // logged: added, the newest first
  assert.equal(facts().last.id, 'b');
  assert.equal(squareWorked(logIndex(log), '2m', 'FN20', 'a', qsoCalc(log, {}, '')), false); // b is a's duplicate
  assert.deepEqual(logIndex(log), buildIndex(log));
  log[0] = Q('b', 'W5ZN');
  assert.equal(facts().count, 2); // edited in place of the old object
  assert.equal(facts('W5ZN').count, 1);
  log.splice(1, 1);
  assert.equal(facts().count, 1); // deleted
  assert.equal(squareWorked(logIndex(log), '2m', 'FN20', null, qsoCalc(log, {}, '')), true);
  assert.equal(squareWorked(logIndex(log), '2m', 'FN20', 'a', qsoCalc(log, {}, '')), false);
  const other = [Q('c', 'W5ZN')];
  assert.equal(callFacts(logIndex(other), 'K1JT', '2m', 'CW', false, null).count, 0);
});

test('after any mix of edits, deletions, insertions and replacements the index equals one made anew', () => {
  // A log in its order (newest first by date, time), of few stations so that
  // base calls and squares are shared.
  const calls = ['K1JT', 'K1JT/P', 'W5ZN', 'OZ/W5ZN', 'G3SEK'], locs = ['FN20', 'FN20AA', 'EM12', '', 'IO91'];
  let seed = 7;
  const rnd = (k) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % k; };
  let n = 0;
  const make = () => {
    const i = n++;
    return { id: 'q' + i, call: calls[rnd(5)], band: rnd(3) ? '2m' : '70cm', mode: 'CW', qst: rnd(6) ? 'Y' : 'N', loc: locs[rnd(5)],
      date: '20260101', time: String(100000 + rnd(5000)).padStart(6, '0'), seq: i };
  };
  const key = (q) => q.date + q.time;
  const order = (l) => l.sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : b.seq - a.seq));
  const log = order(Array.from({ length: 300 }, make));
  const shape = (idx) => ({
    byBase: [...idx.byBase].map(([b, l]) => [b, l.map((q) => q.id)]).sort(),
    squares: [...idx.squares].map(([b, m]) => [b, [...m].map(([sq, l]) => [sq, l.map((q) => q.id).sort()]).sort()]).sort(),
    byId: [...idx.byId.keys()].sort(),
  });
  logIndex(log);
  for (let step = 0; step < 200; step++) {
    const k = rnd(4), at = rnd(log.length);
    if (k === 0) log.splice(at, 1); // deleted
    else if (k === 1) log[at] = { ...log[at], call: calls[rnd(5)], loc: locs[rnd(5)] }; // edited in place
    else if (k === 2) { log[at] = { ...log[at], time: String(100000 + rnd(5000)) }; order(log); } // moved in time
    else { log.push(make()); order(log); } // another window's QSO among older ones
    assert.deepEqual(shape(logIndex(log)), shape(buildIndex(log)), 'step ' + step + ' kind ' + k);
  }
});

test('logDiff: the same QSOs, QSOs put in front, anything else', () => {
  const a = Q('a', 'K1JT'), b = Q('b', 'W5ZN'), c = Q('c', 'OZ7XX');
  const cases = [
    [null, [a], -1],
    [[a, b], [a, b], 0],
    [[a, b], [c, a, b], 1],
    [[a, b], [a, b, c], -1],
    [[a, b], [b, a], -1],
    [[a, b], [a], -1],
    [[a, b], [a, { ...b }], -1],
  ];
  for (const [snap, now, want] of cases) assert.equal(logDiff(snap, now), want, JSON.stringify([snap?.map((q) => q.id), now.map((q) => q.id)]));
});