import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as S from '../../../src/core/state.js';
import * as D from '../../../src/core/dates.js';

// A storage like the browser's, in memory.
function memStore(init = {}) {
  const m = new Map(Object.entries(init));
  return {
    _m: m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
  };
}

test('pad, utcParts, fmtDate, fmtTime', () => {
  assert.deepEqual([0, 9, 10, 59].map(D.pad), ['00', '09', '10', '59']);
  // 23:59:59 UTC is already the next day in most of Europe: the parts stay UTC.
  assert.deepEqual(D.utcParts(new Date(Date.UTC(2024, 8, 4, 23, 59, 59))), { date: '20240904', time: '235959' });
  assert.deepEqual(D.utcParts(new Date(Date.UTC(2025, 0, 1, 0, 0, 0))), { date: '20250101', time: '000000' });
  assert.equal(D.fmtDate('20240914'), '2024-09-14');
  for (const short of ['2024091', '', undefined]) assert.equal(D.fmtDate(short), '');
  assert.equal(D.fmtTime('0102'), '01:02');
  assert.equal(D.fmtTime('010203'), '01:02:03');
});

test('tstr writes HH:MM, with a point in the DOS layout', () => {
  const layouts = [['win', '01:02'], ['tucnak', '01:02'], ['tac', '01.02']];
  for (const [layout, want] of layouts) {
    S.setStore(memStore({ [S.STATE_KEY]: JSON.stringify({ qsos: [], layout, layoutSet: true }) }));
    S.load();
    assert.equal(D.isTac(), layout === 'tac');
    assert.equal(D.tstr('010203'), want, layout);
    assert.equal(D.tstr('0102'), want, layout);
  }
});

test('load without storage gives the start state with its defaults; fillers run after them', () => {
  const seen = [];
  S.stateHooks.on('fill', (st) => { seen.push(st.rotor.port); st.keyer ??= { wpm: 18 }; });
  S.setStore(null);
  const st = S.load();
  assert.equal(st, S.state);
  assert.deepEqual(st, {
    my: { call: '', loc: '' }, edi: {}, map: { extra: [] }, freqs: {}, keyer: { wpm: 18 },
    rotor: { host: '127.0.0.1', port: 12000 }, opt: { minEl: 0 }, layout: 'win',
  });
  assert.deepEqual(seen, [12000]);
  S.save(); // nowhere to write: nothing happens, nothing is reported
  assert.equal(S.saveOk, true);
});

test('the stored document keeps the settings, never the log; an older document hands its log over for the move', () => {
  const store = memStore({ [S.STATE_KEY]: JSON.stringify({ qsos: [{ id: 'a', call: 'DL1XX' }], opt: { minEl: 5 } }) });
  S.setStore(store);
  S.load();
  assert.deepEqual(S.legacy.qsos, [{ id: 'a', call: 'DL1XX' }]);
  assert.equal(S.damaged, null);
  assert.equal('qsos' in S.state, false);
  S.state.my.call = 'OZ1ABC';
  S.save();
  const doc = JSON.parse(store.getItem(S.STATE_KEY));
  assert.equal('qsos' in doc, false);
  assert.equal(doc.my.call, 'OZ1ABC');
  assert.equal(doc.opt.minEl, 5);
  // The next start reads a document of settings alone: nothing to move.
  S.load();
  assert.equal(S.legacy, null);
  assert.equal(S.state.my.call, 'OZ1ABC');
});

test('a damaged stored document is counted and never written over until it is set aside', () => {
  const cut = JSON.stringify({ qsos: [{ id: 'a', call: 'DL1XX' }, { id: 'b', call: 'DL2YY' }, { id: 'c', call: 'DL3ZZ' }] }).slice(0, -30);
  const cases = [
    ['cut short', cut, 2, undefined],
    ['qsos not a list', JSON.stringify({ qsos: { a: { call: 'DL1XX' } }, opt: { minEl: 7 } }), 1, 7],
    ['not an object', '[1,2]', 0, undefined],
  ];
  for (const [what, text, n, minEl] of cases) {
    const store = memStore({ [S.STATE_KEY]: text });
    S.setStore(store);
    S.load();
    assert.deepEqual(S.damaged, { text, n }, what);
    assert.equal(S.legacy, null, what);
    // Settings of a document that could be parsed still count.
    assert.equal(S.state.opt.minEl, minEl ?? 0, what);
    S.state.my.call = 'OZ1ABC';
    S.save();
    assert.equal(store.getItem(S.STATE_KEY), text, what);
    S.releaseDamaged();
    assert.equal(JSON.parse(store.getItem(S.STATE_KEY)).my.call, 'OZ1ABC', what);
  }
});

// Two windows of one browser profile: each its own copy of the page's state
// module, each with its own view of local storage. A write reaches the other
// window later (as the browser's storage event does), so two saves can cross.
async function twoWindows(init) {
  const a = await import('../../../src/core/state.js?w=a');
  const b = await import('../../../src/core/state.js?w=b');
  const wins = [a, b].map((S) => ({ S, store: memStore(init), inbox: [] }));
  for (const [me, other] of [[wins[0], wins[1]], [wins[1], wins[0]]]) {
    const set = me.store.setItem;
    me.store.setItem = (k, v) => { set(k, v); other.inbox.push([k, String(v)]); };
    me.S.setStore(me.store);
    me.S.load();
  }
  // Delivers the writes in flight until both windows are quiet; gives the
  // document the store holds at the end (the last write delivered).
  const settle = () => {
    let last = null;
    for (let round = 0; round < 20; round++) {
      let moved = false;
      for (const w of wins) {
        const todo = w.inbox.splice(0);
        for (const [k, v] of todo) {
          moved = true;
          last = v;
          memSet(w.store, k, v);
          if (k === S.STATE_KEY) w.S.takeStored(v);
        }
      }
      if (!moved) return last && JSON.parse(last);
    }
    throw new Error('the windows keep writing');
  };
  return { A: wins[0].S, B: wins[1].S, settle };
}
// Sets a value in a window's storage view without echoing it as a write.
function memSet(store, k, v) { store._m.set(k, v); }

const qso = (id, call, time) => ({ id, call, date: '20241102', time, band: '2m', mode: 'CW' });

test('two windows: settings changed in both at once both survive; the log is never part of the document', async () => {
  const { A, B, settle } = await twoWindows({ [S.STATE_KEY]: JSON.stringify({ my: { call: 'OZ1ABC', loc: 'JO65' } }) });
  A.state.opt.minEl = 3;
  A.save();
  B.state.edi.TName = 'EME-TEST';
  B.save();
  const doc = settle();
  assert.equal(doc.opt.minEl, 3);
  assert.equal(doc.edi.TName, 'EME-TEST');
  assert.equal('qsos' in doc, false);
  for (const W of [A, B]) {
    assert.equal(W.state.opt.minEl, 3);
    assert.equal(W.state.edi.TName, 'EME-TEST');
  }
});

test('a stored log with damaged records starts with the sound QSOs; the rest is set aside once', () => {
  const sound = [qso('a', 'DL1AAA', '100000'), qso('b', 'DL2BBB', '090000')];
  const bad = [null, 42, 'DL9XXX', ['x'], { id: 'c', call: null }, { id: 'd', call: 7 }];
  const store = memStore({ [S.STATE_KEY]: JSON.stringify({ qsos: [sound[0], ...bad, sound[1]] }) });
  S.setStore(store);
  S.load();
  assert.deepEqual(S.legacy.qsos, sound);
  assert.equal(S.setAsideCount, bad.length);
  const aside = () => JSON.parse(store.getItem(S.ASIDE_KEY));
  assert.deepEqual(aside().map((e) => e.rec), bad);
  for (const e of aside()) assert.match(e.at, /^\d{4}-\d\d-\d\dT/);
  // The next start meets the same document (nothing saved yet): nothing twice.
  S.load();
  assert.equal(aside().length, bad.length);
});
