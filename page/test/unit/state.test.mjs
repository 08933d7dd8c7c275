import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as S from '../../src/state.js';

// A storage like the browser's, in memory.
function memStore(init = {}) {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
  };
}

test('pad, utcParts, fmtDate, fmtTime', () => {
  assert.deepEqual([0, 9, 10, 59].map(S.pad), ['00', '09', '10', '59']);
  // 23:59:59 UTC is already the next day in most of Europe: the parts stay UTC.
  assert.deepEqual(S.utcParts(new Date(Date.UTC(2024, 8, 4, 23, 59, 59))), { date: '20240904', time: '235959' });
  assert.deepEqual(S.utcParts(new Date(Date.UTC(2025, 0, 1, 0, 0, 0))), { date: '20250101', time: '000000' });
  assert.equal(S.fmtDate('20240914'), '2024-09-14');
  for (const short of ['2024091', '', undefined]) assert.equal(S.fmtDate(short), '');
  assert.equal(S.fmtTime('0102'), '01:02');
  assert.equal(S.fmtTime('010203'), '01:02:03');
});

test('tstr writes HH:MM, with a point in the DOS layout', () => {
  const layouts = [['win', '01:02'], ['tucnak', '01:02'], ['tac', '01.02']];
  for (const [layout, want] of layouts) {
    S.setStore(memStore({ [S.STATE_KEY]: JSON.stringify({ qsos: [], layout, layoutSet: true }) }));
    S.load();
    assert.equal(S.isTac(), layout === 'tac');
    assert.equal(S.tstr('010203'), want, layout);
    assert.equal(S.tstr('0102'), want, layout);
  }
});

test('load without storage gives the start state with its defaults; fillers run after them', () => {
  const seen = [];
  S.addFiller((st) => { seen.push(st.rotor.port); st.keyer ??= { wpm: 18 }; });
  S.setStore(null);
  const st = S.load();
  assert.equal(st, S.state);
  assert.deepEqual(st, {
    qsos: [], my: { call: '', loc: '' }, edi: {}, map: { extra: [] }, freqs: {}, keyer: { wpm: 18 },
    rotor: { host: '127.0.0.1', port: 12000 }, opt: { minEl: 0 }, layout: 'win',
  });
  assert.deepEqual(seen, [12000]);
  S.save(); // nowhere to write: nothing happens, nothing is reported
  assert.equal(S.saveOk, true);
});

test('save writes the whole document under its key', () => {
  const store = memStore({ [S.STATE_KEY]: JSON.stringify({ qsos: [{ id: 'a', call: 'DL1XX' }], opt: { minEl: 5 } }) });
  S.setStore(store);
  S.load();
  S.state.my.call = 'OZ1ABC';
  S.save();
  const doc = JSON.parse(store.getItem(S.STATE_KEY));
  assert.deepEqual(doc.qsos, [{ id: 'a', call: 'DL1XX' }]);
  assert.equal(doc.my.call, 'OZ1ABC');
  assert.equal(doc.opt.minEl, 5);
  assert.equal(S.saveOk, true);
});
