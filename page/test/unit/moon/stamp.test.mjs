import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stampMoon, minEl } from '../../../src/moon/stamp.js';
import { state, load, setStore } from '../../../src/core/state.js';
import { loc2ll } from '../../../src/moon/geo.js';
import { moonAt, dopHz, r1, polOffset, degradation } from '../../../src/moon/ephemeris.js';

const T = Date.UTC(2026, 11, 2, 6, 30, 15);
const base = () => ({ id: 'x', call: 'K1JT', date: '20261202', time: '063015', band: '2m', mode: 'CW', qst: 'Y' });

test('stampMoon sets the fields the locators allow and removes stale ones', () => {
  const own = moonAt(loc2ll('JN58MM'), T), dx = moonAt(loc2ll('FN20MM'), T);
  const full = { az: r1(own.az), el: r1(own.el), dxaz: r1(dx.az), dxel: r1(dx.el),
    spo: r1(polOffset(own.pa, dx.pa)), dgrd: r1(degradation(own.dist, loc2ll('JN58MM')[0], dx.dist, loc2ll('FN20MM')[0])) };
  const stale = { az: 1, el: 2, dxaz: 3, dxel: 4, dop: 5, spo: 6, dgrd: 7 };
  const cases = [
    // name, own locator, QSO fields, fallback MHz, expected Moon fields
    ['both locators, own with blanks and lower case', ' jn58mm ', { loc: 'FN20MM', freq: '1296.05' }, 144,
      { ...full, dop: Math.round(dopHz(own.rr + dx.rr, 1296.05)) }],
    ['decimal comma in the frequency', 'JN58MM', { loc: 'FN20MM', freq: '1296,05' }, 144,
      { ...full, dop: Math.round(dopHz(own.rr + dx.rr, 1296.05)) }],
    ['empty frequency: the active one', 'JN58MM', { loc: 'FN20MM', freq: '' }, 432.065,
      { ...full, dop: Math.round(dopHz(own.rr + dx.rr, 432.065)) }],
    ['frequency 0: the active one', 'JN58MM', { loc: 'FN20MM', freq: '0' }, () => 10368.1,
      { ...full, dop: Math.round(dopHz(own.rr + dx.rr, 10368.1)) }],
    ['no valid DX locator: own data only', 'JN58MM', { loc: 'FN2', freq: '144.1' }, 144,
      { az: full.az, el: full.el, dgrd: r1(degradation(own.dist, loc2ll('JN58MM')[0])) }],
    ['no own locator: nothing', '', { loc: 'FN20MM', freq: '144.1' }, 144, {}],
    ['invalid own locator: nothing', 'JN5', { loc: 'FN20MM', freq: '144.1' }, 144, {}],
  ];
  for (const [name, my, extra, fb, want] of cases) {
    const q = { ...base(), ...stale, ...extra };
    stampMoon(q, my, fb);
    const got = Object.fromEntries(['az', 'el', 'dxaz', 'dxel', 'dop', 'spo', 'dgrd'].filter((k) => k in q).map((k) => [k, q[k]]));
    assert.deepEqual(got, want, name);
  }
});

test('stampMoon: a 4-character DX locator stands for its square centre; HHMM time reads as HHMM00', () => {
  const q = { ...base(), time: '0630', loc: 'FN20', freq: '144.1' };
  stampMoon(q, 'JN58MM', 144);
  const t = Date.UTC(2026, 11, 2, 6, 30, 0);
  assert.equal(q.dxel, r1(moonAt(loc2ll('FN20'), t).el));
  assert.equal(q.el, r1(moonAt(loc2ll('JN58MM'), t).el));
  assert.ok(Number.isInteger(q.dop));
  // One decimal: the offset within -90..+90, the degradation within the
  // 3 dB between the nearest Moon and the farthest.
  assert.equal(q.spo, r1(q.spo));
  assert.ok(q.spo >= -90 && q.spo <= 90);
  assert.equal(q.dgrd, r1(q.dgrd));
  assert.ok(q.dgrd >= 0 && q.dgrd <= 3);
});

test('stampMoon leaves no fields on a record without a readable date', () => {
  const q = { ...base(), date: '2026XX02', loc: 'FN20', el: 3 };
  stampMoon(q, 'JN58MM', 144);
  assert.deepEqual(['az', 'el', 'dxaz', 'dxel', 'dop', 'spo', 'dgrd'].filter((k) => k in q), []);
});

test('minEl reads the option as a number, 0 otherwise', () => {
  setStore(null);
  load();
  const cases = [[5, 5], [2.5, 2.5], [-2, -2], ['7', 7], ['abc', 0], [null, 0], [undefined, 0], [NaN, 0]];
  for (const [v, want] of cases) {
    state.opt.minEl = v;
    assert.equal(minEl(), want, `minEl with ${v}`);
  }
});
