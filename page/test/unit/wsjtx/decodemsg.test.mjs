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
    // As WSJT-X sends a decode: padded, with the decoder's flag at the end.
    ['OZ1ABC K2UYH FN20                    f', 'K2UYH', 'FN20'],
    ['CQ K2UYH FN20                        a2', 'K2UYH', 'FN20'],
    ['OZ1ABC W5LUA                         ?', 'W5LUA', ''],
  ];
  for (const [msg, call, loc] of cases) assert.deepEqual(readDecode(msg), { call, loc }, msg);
});

test('a message naming no call is left out', () => {
  for (const msg of ['RRR', '73', 'RO', 'TNX QSO 73', 'CQ', 'CQ DX', 'CQ FN20', '<...> <...> -21', 'FN20 JO65HP', '', '   ',
    'K2UYHXYZ1 R-21', 'A/B/C/D1AB', null, 'TNX 500W 73', 'QRT AT 2300Z', '10DB UP QRZ', 'PSE QSL 73   f']) {
    assert.equal(readDecode(msg), null, msg);
  }
});

test("this station's own messages name no heard station; messages to it do", () => {
  const cases = [
    ['CQ OZ1ABC JO65', null], // its own CQ
    ['K2UYH OZ1ABC -21', null], // its own report, heard as an echo: K2UYH is the DX
    ['K2UYH OZ1ABC RR73                    f', null],
    ['OZ1ABC 73', null],
    ['OZ1ABC K2UYH -21', { call: 'K2UYH', loc: '' }],
    ['OZ1ABC K2UYH FN20', { call: 'K2UYH', loc: 'FN20' }],
  ];
  for (const [msg, want] of cases) assert.deepEqual(readDecode(msg, 'oz1abc'), want, msg);
});
