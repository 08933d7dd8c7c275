import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rigMode } from '../../../src/rig/rigrules.js';
import { secondOf, inWindow, nextWindow } from '../../../src/rotor/txwindow.js';

test('rig modes: what our selector has, nothing for the data modes', () => {
  const cases = [
    ['CW', 'CW'], ['CWR', 'CW'], ['cw', 'CW'], ['USB', 'SSB'], ['LSB', 'SSB'], ['FM', 'FM'], ['FMN', 'FM'],
    ['PKTUSB', ''], ['PKTLSB', ''], ['RTTY', ''], ['AM', ''], ['', ''], [undefined, ''],
  ];
  for (const [rig, want] of cases) assert.equal(rigMode(rig), want, String(rig));
});

test('window seconds: read from a setting, wrapped across the full minute', () => {
  for (const [v, want] of [['50', 50], [' 7 ', 7], [0, 0], ['59', 59], ['60', 50], ['-1', 50], ['x', 50], ['', 50]]) {
    assert.equal(secondOf(v, 50), want, JSON.stringify(v));
  }
  assert.ok(inWindow(50, 50, 59) && inWindow(59, 50, 59));
  assert.ok(!inWindow(49, 50, 59) && !inWindow(0, 50, 59));
  assert.ok(inWindow(58, 55, 5) && inWindow(0, 55, 5) && inWindow(5, 55, 5));
  assert.ok(!inWindow(6, 55, 5) && !inWindow(54, 55, 5));
});

test('the next allowed moment: now inside the window, else the start of its first second', () => {
  const t = (s, ms = 0) => Date.UTC(2026, 11, 2, 8, 0, s, ms);
  assert.equal(nextWindow(t(52, 300), 50, 59), t(52, 300));
  assert.equal(nextWindow(t(10, 300), 50, 59), t(50));
  // past the window: the next minute's
  assert.equal(nextWindow(t(59, 999) + 1, 50, 59), t(50) + 60000);
  assert.equal(nextWindow(t(30), 55, 5), t(55));
  assert.equal(nextWindow(t(59), 55, 5), t(59));
});
