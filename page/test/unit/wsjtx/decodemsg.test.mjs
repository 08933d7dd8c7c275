import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readDecode } from '../../../src/wsjtx/decodemsg.js';

test('the sender and its locator by the usual shapes', () => {
  const cases = [
    ['CQ K2UYH FN20', 'K2UYH', 'FN20'],
    ['CQ DX K2UYH FN20', 'K2UYH', 'FN20'],
    ['CQ 290 W5LUA EM13', 'W5LUA', 'EM13'],
    ['QRZ K2UYH', 'K2UYH', ''],
    ['cq  k2uyh   fn20 ', 'K2UYH', 'FN20'],
    ['OZ1ABC K2UYH FN20', 'K2UYH', 'FN20'],
    ['K2UYH OZ1ABC -21', 'OZ1ABC', ''],
    ['K2UYH OZ1ABC R-21', 'OZ1ABC', ''],
    ['K2UYH OZ1ABC RRR', 'OZ1ABC', ''],
    ['K2UYH OZ1ABC RR73', 'OZ1ABC', ''], // a sign-off, not the square RR73
    ['K2UYH OZ1ABC 73', 'OZ1ABC', ''],
    ['OZ1ABC/P DL/K2UYH', 'DL/K2UYH', ''],
    ['CQ K2UYH/P FN20', 'K2UYH/P', 'FN20'],
    ['CQ PJ4/K1ABC', 'PJ4/K1ABC', ''],
    ['<OZ1ABC> 3D2AG RB32', '3D2AG', 'RB32'],
    ['OZ1ABC <PJ4/K1ABC> R-19', 'PJ4/K1ABC', ''],
    ['G3LTF 9A1A JN75', '9A1A', 'JN75'],
    ['CQ K2UYH JO65HP', 'K2UYH', ''], // only a four-character locator is taken
    ['K2UYH 73', 'K2UYH', ''],
    ['TNX W5LUA 73 GL', 'W5LUA', ''],
  ];
  for (const [msg, call, loc] of cases) assert.deepEqual(readDecode(msg), { call, loc }, msg);
});

test('a message naming no call is left out', () => {
  for (const msg of ['RRR', '73', 'RO', 'TNX QSO 73', 'CQ', 'CQ DX', 'CQ FN20', '<...> <...> -21', 'FN20 JO65HP', '', '   ',
    'K2UYHXYZ1 R-21', 'A/B/C/D1AB']) {
    assert.equal(readDecode(msg), null, msg);
  }
});

test('this station named as the sender: the other call is the one heard', () => {
  assert.deepEqual(readDecode('K2UYH OZ1ABC -21', 'OZ1ABC'), { call: 'K2UYH', loc: '' });
  assert.deepEqual(readDecode('OZ1ABC K2UYH -21', 'OZ1ABC'), { call: 'K2UYH', loc: '' });
  assert.equal(readDecode('OZ1ABC 73', 'oz1abc'), null);
});
