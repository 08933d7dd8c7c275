import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hms, searchText, pickRows, countText, rowTitle, remark, cursorStep, cellNum } from '../../../src/log/tablerows.js';

const Q = (o) => ({ id: o.call, date: '20241214', time: '031502', band: '2m', mode: 'CW', qst: 'Y', ...o });

test('search looks in every field, the date as YYYY-MM-DD and the time as HH:MM:SS', () => {
  const q = Q({ call: 'DL1ABC', name: 'Hans', qth: 'Bonn', loc: 'JO30LS', comment: 'tnx', freq: '144.120',
    rsts: 'O', rstr: 'RO' });
  assert.equal(searchText(q), 'dl1abc hans bonn 2m cw jo30ls tnx 144.120 o ro 2024-12-14 03:15:02');
  // A missing field is empty, never "undefined"; HHMM reads as HH:MM:00.
  assert.equal(searchText({ call: 'K1JT', date: '20240301', time: '0102' }), 'k1jt          2024-03-01 01:02:00');
  assert.equal(hms('0102'), '01:02:00');
  assert.equal(hms('010203'), '01:02:03');
});

test('rows: the band and band-less QSOs, search trimmed and in any case, log order kept', () => {
  const log = [
    Q({ call: 'OZ1A', loc: 'JO65HP', date: '20241201' }),
    Q({ call: 'JA6XYZ', loc: 'PM53', band: '70cm' }),
    Q({ call: 'W5ZN', band: '', name: 'Jo6 fan' }),
    Q({ call: 'K2UYH', band: undefined, date: '20241120' }),
    Q({ call: 'SM6CKU', comment: 'via JO67' }),
    Q({ call: 'JO6AA', date: '20240101' }),
  ];
  const calls = (r) => r.rows.map((q) => q.call);
  const cases = [
    ['', ['OZ1A', 'W5ZN', 'K2UYH', 'SM6CKU', 'JO6AA']],
    ['  jo6 ', ['OZ1A', 'W5ZN', 'SM6CKU', 'JO6AA']],
    ['JO6', ['OZ1A', 'W5ZN', 'SM6CKU', 'JO6AA']],
    ['-12-', ['OZ1A', 'W5ZN', 'SM6CKU']],
    ['2m', ['OZ1A', 'SM6CKU', 'JO6AA']],
    ['nothing', []],
  ];
  for (const [s, want] of cases) {
    const r = pickRows(log, '2m', s);
    assert.equal(r.total, 5, s);
    assert.deepEqual(calls(r), want, s);
    // A key typed on after "jo" looks among jo's rows alone and finds the
    // same; another band's or an unrelated earlier answer is not used.
    const jo = { band: '2m', s: 'jo', ...pickRows(log, '2m', 'jo') };
    assert.deepEqual(pickRows(log, '2m', s, jo), r, 'narrowed from jo: ' + s);
    assert.deepEqual(pickRows(log, '2m', s, { ...jo, band: '70cm', rows: [] }), r, 'another band: ' + s);
  }
  assert.deepEqual(calls(pickRows(log, '70cm', '')), ['JA6XYZ', 'W5ZN', 'K2UYH']);
  assert.deepEqual(pickRows([], '2m', ''), { total: 0, rows: [] });
});

test('count line', () => {
  assert.equal(countText(1200, 1200, '2m'), '1.200 QSO på 2m');
  assert.equal(countText(3, 1200, '23cm'), '3 af 1.200 QSO på 23cm');
  assert.equal(countText(0, 0, '2m'), '0 QSO på 2m');
});

test('tooltip: time with seconds, frequency, Moon data and Doppler only when present', () => {
  assert.equal(rowTitle(Q({ freq: '144.120' })), '2024-12-14 03:15:02 UTC · 144,120 MHz');
  assert.equal(rowTitle(Q({ freq: '', time: '0315' })), '2024-12-14 03:15:00 UTC ·  MHz');
  assert.equal(rowTitle(Q({ freq: '1296.05', az: 123.4, el: 0, dxaz: 80, dxel: 12.5, dop: -2345 })),
    '2024-12-14 03:15:02 UTC · 1.296,05 MHz · måne Az 123,4° El 0° · Doppler \u22122.345 Hz');
  assert.equal(rowTitle(Q({ freq: '144', az: 200, el: -3.1 })), '2024-12-14 03:15:02 UTC · 144 MHz · måne Az 200° El \u22123,1°');
  assert.equal(rowTitle(Q({ freq: '432', dop: 12, spo: -68, dgrd: 1.1 })),
    '2024-12-14 03:15:02 UTC · 432 MHz · Doppler +12 Hz · pol.-forskydning \u221268,0° · degr. 1,1 dB');
  assert.equal(rowTitle(Q({ freq: '432', dgrd: 0 })), '2024-12-14 03:15:02 UTC · 432 MHz · degr. 0,0 dB');
});

test('cellNum shows stored numbers in the screen\'s form and other text as it is', () => {
  const cases = [
    [12, '12'], [-3, '\u22123'], [0, '0'], [1234, '1.234'], [12.5, '12,5'], ['-7', '\u22127'], ['10368.100', '10.368,100'],
    ['144,120', '144,120'], ['', ''], [null, ''], [undefined, ''], ['n/a', 'n/a'], ['1e3', '1e3'],
  ];
  for (const [v, t] of cases) assert.equal(cellNum(v), t, `cellNum(${JSON.stringify(v)})`);
});

test('remark joins the filled fields', () => {
  assert.equal(remark({ name: 'Hans', qth: '', comment: 'tnx' }), 'Hans · tnx');
  assert.equal(remark({ qth: 'Bonn' }), 'Bonn');
  assert.equal(remark({}), '');
});

test('cursor keys stop at the first and last row', () => {
  const ids = ['a', 'b', 'c', 'd', 'e'];
  const cases = [
    ['a', 'ArrowDown', 'b'], ['a', 'ArrowUp', 'a'], ['e', 'ArrowDown', 'e'], ['c', 'ArrowUp', 'b'],
    ['a', 'PageDown', 'e'], ['d', 'PageUp', 'a'], ['c', 'Home', 'a'], ['b', 'End', 'e'],
    ['gone', 'ArrowDown', 'a'],
  ];
  for (const [cur, key, want] of cases) assert.equal(cursorStep(ids, cur, key), want, cur + ' ' + key);
  const many = Array.from({ length: 30 }, (_, i) => 'q' + i);
  assert.equal(cursorStep(many, 'q3', 'PageDown'), 'q13');
  assert.equal(cursorStep(many, 'q13', 'PageUp'), 'q3');
  assert.equal(cursorStep(ids, 'a', 'x'), undefined);
  assert.equal(cursorStep([], null, 'Home'), undefined);
});
