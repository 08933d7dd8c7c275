import { test } from 'node:test';
import assert from 'node:assert/strict';
import { num, signed, deg, readNum, readNumber, normReport } from '../../../src/core/numfmt.js';

const M = '\u2212';

test('num, signed and deg write Danish numbers', () => {
  const cases = [
    // [value, digits, num, signed]
    [0, undefined, '0', '0'],
    [999, undefined, '999', '+999'],
    [1234, undefined, '1.234', '+1.234'],
    [1234567, undefined, '1.234.567', '+1.234.567'],
    [2.5, undefined, '2,5', '+2,5'],
    [1234.5678, undefined, '1.234,568', '+1.234,568'],
    [-1234, undefined, M + '1.234', M + '1.234'],
    [12.34, 1, '12,3', '+12,3'],
    [-4.56, 1, M + '4,6', M + '4,6'],
    [-0.04, 1, '0,0', '0,0'], // rounds to zero: no sign
    [0.04, 1, '0,0', '0,0'],
    [-0.4, 0, '0', '0'],
    [10.25, 2, '10,25', '+10,25'],
    [1500.06, 1, '1.500,1', '+1.500,1'],
    [NaN, 1, '-', '-'],
    [Infinity, undefined, '-', '-'],
    ['12', undefined, '-', '-'],
    [undefined, undefined, '-', '-'],
  ];
  for (const [n, d, a, b] of cases) {
    assert.equal(num(n, d), a, `num(${n}, ${d})`);
    assert.equal(signed(n, d), b, `signed(${n}, ${d})`);
  }
  assert.equal(deg(-3.26, 1), M + '3,3°');
  assert.equal(deg(123.44, 1), '123,4°');
});

test('readNum takes a decimal comma or point', () => {
  const cases = [
    ['2,5', 2.5], ['2.5', 2.5], [' 2,5 ', 2.5], ['-2', -2], [M + '1,5', -1.5], ['+3', 3], ['60', 60], [',5', 0.5], ['7,', 7],
    ['', NaN], ['  ', NaN], ['2,5,5', NaN], ['2.5,5', NaN], ['1.000', NaN], ['1.296,05', 1296.05], ['abc', NaN], ['25°', NaN], [undefined, NaN],
  ];
  for (const [t, v] of cases) assert.ok(Object.is(readNum(t), v), `readNum(${JSON.stringify(t)}) = ${readNum(t)}, want ${v}`);
});

test('readNumber reads Danish, English and plain numbers and refuses the rest whole', () => {
  const cases = [
    // [typed, value, text] or [typed, null, part of the message]
    ['1.296,05', 1296.05, '1296.05'], // Danish, thousands point
    ['1296,05', 1296.05, '1296.05'],
    ['1296,050', 1296.05, '1296.050'], // decimals kept as typed for the files
    [' −2,5 ', -2.5, '-2.5'],
    ['1.296.050', 1296050, '1296050'],
    ['1,296.05', 1296.05, '1296.05'], // English
    ['1296.05', 1296.05, '1296.05'],
    ['0.500', 0.5, '0.500'], // a leading 0 is no thousands group
    ['1,2345', 1.2345, '1.2345'],
    ['144', 144, '144'], // plain
    ['+3', 3, '3'], [',5', 0.5, '0.5'], ['007', 7, '7'],
    ['1.296', null, 'kan være 1,296 eller 1.296'], // ambiguous
    ['1,296', null, 'kan være 1,296 eller 1.296'],
    ['-1.000', null, 'kan være'],
    ['1.296.05', null, 'er ikke et tal'], // junk: never a part of it
    ['1.29,6', null, 'er ikke et tal'],
    ['1,296,05.0', null, 'er ikke et tal'],
    ['12,5,5', null, 'er ikke et tal'],
    ['1296 MHz', null, 'er ikke et tal'],
    ['1e3', null, 'er ikke et tal'], ['0x90', null, 'er ikke et tal'], ['Infinity', null, 'er ikke et tal'],
    ['.', null, 'er ikke et tal'], ['-', null, 'er ikke et tal'], ['9'.repeat(400), null, 'er ikke et tal'],
    ['', null, 'tomt'], [undefined, null, 'tomt'],
  ];
  for (const [t, v, x] of cases) {
    const r = readNumber(t);
    if (v === null) {
      assert.ok(r.error?.includes(x) && r.value === undefined, `${JSON.stringify(t)}: ${JSON.stringify(r)}`);
    } else assert.deepEqual(r, { value: v, text: x }, JSON.stringify(t));
  }
});

test('readNumber settles "1.296" by the range a field allows and says what lies outside it', () => {
  const band = { min: 1240, max: 1300 };
  assert.deepEqual(readNumber('1.296', band), { value: 1296, text: '1296' });
  assert.deepEqual(readNumber('1,296', { min: 1, max: 2 }), { value: 1.296, text: '1.296' });
  assert.match(readNumber('1.000', { min: 0, max: 2000 }).error, /kan være/);
  assert.equal(readNumber('144,1', band).error, '144,1 er under 1.240.');
  assert.equal(readNumber('2.304,1', band).error, '2.304,1 er over 1.300.');
});

test('readNumber with integer refuses decimals and reads a group of three as thousands', () => {
  const port = { min: 1, max: 65535, integer: true };
  const cases = [
    ['12.001', 12001], ['12001', 12001], ['12,001', 12001], ['4533,0', 4533],
    ['1.000', 1000], ['12,5', 'er ikke et helt tal'], ['12abc', 'er ikke et tal'], ['70.000', 'er over'],
  ];
  for (const [t, want] of cases) {
    const r = readNumber(t, port);
    if (typeof want === 'number') assert.equal(r.value, want, t);
    else assert.ok(r.error?.includes(want), `${t}: ${JSON.stringify(r)}`);
  }
});

test('normReport writes a numeric report with an ASCII sign and leaves others as they came', () => {
  const cases = [
    [M + '21', '-21'], ['R ' + M + '15', 'R-15'], ['r-3', 'R-3'], ['- 21', '-21'], ['+05', '+05'],
    [' 559 ', '559'], ['O', 'O'], ['RO', 'RO'], ['rrr', 'rrr'], ['', ''], [undefined, ''], ['1.296', '1.296'],
  ];
  for (const [t, want] of cases) assert.equal(normReport(t), want, JSON.stringify(t));
});
