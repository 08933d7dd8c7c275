import { test } from 'node:test';
import assert from 'node:assert/strict';
import { qsoCalc, scoreBand } from '../../../src/log/judge.js';
import { bandsInLog, curBandOf, avgKm, nextNr, cntText, squareRows, noSquaresText, sumText } from '../../../src/log/squares.js';

let n = 0;
const Q = (call, loc, o = {}) => ({ id: 'q' + ++n, call, loc, band: '2m', mode: 'CW', qst: 'Y', ...o });

test('bands in the log plus the selected band, in band table order', () => {
  const log = [Q('A1A', '', { band: '23cm' }), Q('B1B', '', { band: '6m' }), Q('C1C', '', { band: '' }),
    Q('D1D', '', { band: '33cm' }), Q('E1E', '', { band: '6m' })];
  assert.deepEqual(bandsInLog(log, '2m'), ['6m', '2m', '23cm', '33cm']);
  assert.deepEqual(bandsInLog([], '2m'), ['2m']);
  assert.deepEqual(bandsInLog([], ''), []);
  assert.equal(curBandOf('23cm', ['2m', '23cm'], '2m'), '23cm');
  assert.equal(curBandOf('70cm', ['2m', '23cm'], '2m'), '2m');
  assert.equal(curBandOf(null, ['6m', '23cm'], ''), '6m');
  assert.equal(curBandOf(null, [], ''), '');
});

// Own locator JO65HP; distances as qsoCalc rounds them down.
test('average distance, next number and the status counters of a small log', () => {
  const log = [
    Q('DL3ZZZ', 'JO30', { qst: 'N' }),   // incomplete, new square: counted in the average
    Q('SM2ABC', 'KP03'),                  // complete, valid
    Q('OZ9XX', 'JO65HP', { band: '' }),   // no band: distance 0, so not in the average
    Q('G4ABC', 'IO91', { band: '' }),     // no band: in the average of every band
    Q('SM2ABC', 'KP03'),                  // duplicate: left out
    Q('W5ZN', ''),                        // "!" without distance
    Q('K1JT', 'FN20', { band: '70cm' }),  // other band
  ].reverse();
  const calc = qsoCalc(log, {}, 'JO65HP');
  const km = (c) => calc.get(log.find((q) => q.call === c && q.band !== '70cm').id).km;
  const want = Math.round((km('DL3ZZZ') + km('SM2ABC') + km('G4ABC')) / 3);
  assert.ok(km('DL3ZZZ') > 0 && km('G4ABC') > 0);
  assert.equal(avgKm(log, calc, '2m'), want);
  assert.equal(avgKm(log, calc, '70cm'), Math.round((km('G4ABC') + calc.get(log[0].id).km) / 2));
  assert.equal(avgKm([], new Map(), '2m'), 0);
  assert.equal(nextNr(log, '2m'), 7);
  assert.equal(nextNr(log, '70cm'), 4);
  assert.equal(nextNr([], '2m'), 1);

  const s = scoreBand(log, calc, '2m');
  assert.deepEqual([s.valid, s.wwlN, s.inc, s.dupes], [2, 1, 1, 1]);
  assert.equal(cntText('2m', s), '2m: 2 QSO · 1 felter · 1 ufuldst. · 1 dupe');
  assert.equal(cntText('70cm', scoreBand(log, calc, '70cm')), '70cm: 1 QSO · 1 felter');
  assert.equal(cntText('', { valid: 0, wwlN: 0, inc: 0, dupes: 0 }), '0 QSO · 0 felter');
});

test('square rows: sorted, own square marked, the counted calls as many as the count, the others apart with why, newest first', () => {
  const log = [
    Q('SM6CKU', 'JO67AA'),
    Q('OZ1ABC', 'jo65hp'),
    Q('OZ2X', 'JO65', { qst: 'N' }),      // incomplete: listed, not counted
    Q('OZ1ABC', 'JO65HP'),               // duplicate: listed, not counted
    Q('DL1AA', 'JO30', { qst: 'N' }),    // incomplete in a new square: no row
    Q('OZ7Y', 'JO65AA'),
    Q('W1AW', 'FN31', { band: '70cm' }),
    Q('ZZ9ZZ', 'JO65ZZ'),                // invalid locator: listed under JO65, not counted
  ].reverse();
  const calc = qsoCalc(log, {}, 'JO65HP');
  const s = scoreBand(log, calc, '2m');
  const rows = squareRows(log, '2m', s, 'jo65hp', calc);
  assert.deepEqual(rows, [
    { sq: 'JO65', n: 2, own: true, calls: ['OZ7Y', 'OZ1ABC'],
      other: [{ call: 'ZZ9ZZ', why: 'ugyldig locator' }, { call: 'OZ1ABC', why: 'dupe' }, { call: 'OZ2X', why: 'ufuldst.' }] },
    { sq: 'JO67', n: 1, own: false, calls: ['SM6CKU'], other: [] },
  ]);
  for (const r of rows) assert.equal(r.calls.length, r.n);
  assert.deepEqual(squareRows(log, '2m', s, '').map((r) => r.own), [false, false]);
  assert.deepEqual(squareRows([], '2m', scoreBand([], new Map(), '2m'), 'JO65HP'), []);
  assert.equal(noSquaresText('2m'), 'Ingen kørte felter på 2m endnu.');
  assert.equal(noSquaresText(''), 'Ingen kørte felter på dette bånd endnu.');
  assert.equal(sumText(2, '2m'), 'Kørt 2 felter på 2m');
  assert.equal(sumText(0, ''), 'Kørt 0 felter');
});
