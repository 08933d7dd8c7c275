import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cleanQsos, mergeDocs } from '../../../src/core/docmerge.js';

const Q = (id, call, time = '120000', more = {}) => ({ id, call, date: '20241102', time, band: '2m', mode: 'CW', ...more });

test('stored records that are no QSOs are left out, sound ones kept as they are', () => {
  const cases = [
    // [record, kept]
    [null, false],
    [7, false],
    ['DL1AAA', false],
    [[Q('x', 'DL1AAA')], false],
    [{ id: 'a', call: null }, false],
    [{ id: 'a', call: 12345 }, false],
    [{ id: 'a' }, false],
    [Q('a', 'DL1AAA', '120000', { loc: { x: 1 } }), false],
    [Q('a', 'DL1AAA', '120000', { name: true }), false],
    [Q('a', 'DL1AAA', '120000', { comment: ['x'] }), false],
    [Q('a', 'DL1AAA'), true],
    [{ id: 'a', call: 'DL1AAA' }, true], // everything else missing
  ];
  for (const [rec, kept] of cases) {
    const { ok, bad } = cleanQsos([rec]);
    assert.equal(ok.length, kept ? 1 : 0, JSON.stringify(rec));
    assert.deepEqual(bad, kept ? [] : [rec], JSON.stringify(rec));
  }
});

test('readable oddities are mended, not left out: numbers as text, null as missing, missing or repeated ids', () => {
  const { ok, bad } = cleanQsos([
    { id: 5, call: 'DL1AAA', rsts: 559, name: null, el: 'high', az: 12.5 },
    { call: 'DL2BBB' },
    { id: '5', call: 'DL3CCC' },
  ]);
  assert.deepEqual(bad, []);
  assert.deepEqual(ok[0], { id: '5', call: 'DL1AAA', rsts: '559', az: 12.5 });
  const ids = ok.map((q) => q.id);
  assert.equal(new Set(ids).size, 3);
  for (const id of ids) assert.equal(typeof id, 'string');
});

test('merging another window\'s document keeps both windows\' changes', () => {
  const base = { qsos: [Q('a', 'DL1AAA', '100000'), Q('b', 'DL2BBB', '090000'), Q('c', 'DL3CCC', '080000')], my: { call: 'OZ1X', loc: 'JO65' }, opt: { minEl: 0, x: 1 } };
  const copy = () => JSON.parse(JSON.stringify(base));
  const cases = [
    {
      what: 'both add a QSO',
      mine: (d) => d.qsos.unshift(Q('m', 'G4MMM', '110000')),
      theirs: (d) => d.qsos.unshift(Q('t', 'F5TTT', '113000')),
      calls: ['F5TTT', 'G4MMM', 'DL1AAA', 'DL2BBB', 'DL3CCC'],
    },
    {
      what: 'this window deletes, the other adds',
      mine: (d) => d.qsos.splice(1, 1),
      theirs: (d) => d.qsos.unshift(Q('t', 'F5TTT', '113000')),
      calls: ['F5TTT', 'DL1AAA', 'DL3CCC'],
    },
    {
      what: 'an edit here of a QSO the other window deleted comes back',
      mine: (d) => { d.qsos[0].loc = 'JO30'; },
      theirs: (d) => d.qsos.splice(0, 1),
      calls: ['DL1AAA', 'DL2BBB', 'DL3CCC'],
    },
    {
      what: 'a delete here of a QSO the other window edited leaves the edit',
      mine: (d) => d.qsos.splice(0, 1),
      theirs: (d) => { d.qsos[0].loc = 'JO30'; },
      calls: ['DL1AAA', 'DL2BBB', 'DL3CCC'],
    },
    {
      what: 'the other window\'s edit stays when this window did not touch that QSO',
      mine: (d) => { d.qsos[2].name = 'Hans'; },
      theirs: (d) => { d.qsos[0].call = 'DL1AAB'; },
      calls: ['DL1AAB', 'DL2BBB', 'DL3CCC'],
    },
    {
      what: 'an edit moving a QSO in time is sorted in',
      mine: (d) => { d.qsos[2].time = '103000'; },
      theirs: () => {},
      calls: ['DL3CCC', 'DL1AAA', 'DL2BBB'],
    },
  ];
  for (const c of cases) {
    const mine = copy(), theirs = copy();
    c.mine(mine);
    c.theirs(theirs);
    const out = mergeDocs(copy(), mine, theirs);
    assert.deepEqual(out.qsos.map((q) => q.call), c.calls, c.what);
  }
  // Settings: different fields of one object are both kept; this window's
  // change of a field wins over the stored one only where it made one.
  const mine = copy(), theirs = copy();
  mine.opt.minEl = 5;
  theirs.opt.x = 2;
  theirs.my.call = 'OZ2Y';
  mine.layout = 'tac';
  const out = mergeDocs(copy(), mine, theirs);
  assert.deepEqual(out.opt, { minEl: 5, x: 2 });
  assert.deepEqual(out.my, { call: 'OZ2Y', loc: 'JO65' });
  assert.equal(out.layout, 'tac');
});
