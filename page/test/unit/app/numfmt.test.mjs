import { test } from 'node:test';
import assert from 'node:assert/strict';
import { num, signed, deg, readNum } from '../../../src/app/numfmt.js';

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
    ['', NaN], ['  ', NaN], ['2,5,5', NaN], ['2.5,5', NaN], ['1.000', 1], ['abc', NaN], ['25°', NaN], [undefined, NaN],
  ];
  for (const [t, v] of cases) assert.ok(Object.is(readNum(t), v), `readNum(${JSON.stringify(t)}) = ${readNum(t)}, want ${v}`);
});
