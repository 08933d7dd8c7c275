import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LOCRE, fullLoc, loc2ll, distKm, bearing } from '../../../src/moon/geo.js';

const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg}: ${a} vs ${b}`);

test('fullLoc trims, upper-cases and completes a bare square with MM', () => {
  const cases = [
    [' jn58 ', 'JN58MM'], ['JN58AB', 'JN58AB'], ['xyz', 'XYZ'], [undefined, ''], [null, ''],
    ['', ''], ['jn58mm12', 'JN58MM12'], ['SS00', 'SS00'], ['fn20', 'FN20MM'], ['JN5', 'JN5'],
  ];
  for (const [input, out] of cases) assert.equal(fullLoc(input), out, `fullLoc(${input})`);
});

test('loc2ll gives the centre of the square or subsquare', () => {
  const cases = [
    ['jn58', [48.5, 11]], ['JN58', [48.5, 11]], ['JN58MM', [48.5 + 1 / 48, 11 + 1 / 24]],
    ['jn58mm', [48.5 + 1 / 48, 11 + 1 / 24]], ['AA00', [-89.5, -179]], ['JJ00', [0.5, 1]],
    ['JJ00AA', [1 / 48, 1 / 24]], ['RR99XX', [89 + 47 / 48, 179 + 23 / 24]], ['FN20', [40.5, -75]],
  ];
  for (const [loc, [lat, lon]] of cases) {
    const p = loc2ll(loc);
    near(p[0], lat, 1e-12, `${loc} lat`);
    near(p[1], lon, 1e-12, `${loc} lon`);
  }
});

test('loc2ll rejects every text that is not a 4- or 6-character locator', () => {
  const bad = ['JN58AB12', 'JS58', 'SN58', 'JN58AY', 'JN58YA', ' JN58', 'JN58 ', '', 'JN5', 'JNA8',
    'J158', 'JN58M', 'JN58M1', null, undefined, 58];
  for (const l of bad) assert.equal(loc2ll(l), null, `loc2ll(${JSON.stringify(l)})`);
  assert.ok(LOCRE.test('jn58mm') && !LOCRE.test('JN58MM12'));
});

test('a square and its MM completion lie about 3.1 km east and 2.3 km north apart', () => {
  const sq = loc2ll('JN58'), mm = loc2ll('JN58MM');
  near(distKm(sq, [sq[0], mm[1]]), 3.07, 0.05, 'east');
  near(distKm(sq, [mm[0], sq[1]]), 2.32, 0.05, 'north');
});

test('distances and bearings', () => {
  const cases = [
    // from, to, km, bearing
    ['JN58', 'FN20', 6512, 297.2, 1, 0.05],
    ['JJ00MM', 'JJ01MM', 111.2, 0, 0.05, 1e-9],
    ['JJ00MM', 'JJ00MM', 0, 0, 0, 0],
    ['JJ00AA', 'JJ10AA', 222.4, 90, 0.1, 0.01],
    ['JJ10AA', 'JJ00AA', 222.4, 270, 0.1, 0.01],
    ['JJ01MM', 'JJ00MM', 111.2, 180, 0.05, 1e-9],
  ];
  for (const [from, to, km, brg, tk, tb] of cases) {
    const a = loc2ll(from), b = loc2ll(to);
    near(distKm(a, b), km, tk, `${from}-${to} km`);
    near(bearing(a, b), brg, tb, `${from}-${to} bearing`);
  }
});

test('antipodal and nearly antipodal points: no NaN, at most half the circumference', () => {
  const half = Math.PI * 6371;
  near(distKm([0, 0], [0, 180]), half, 1e-9, 'equator');
  near(distKm([45, 10], [-45, -170]), half, 1e-6, 'mid latitude');
  near(half, 20015, 1, 'half circumference');
  for (let lat = -89; lat <= 89; lat += 0.7) {
    for (const eps of [0, 1e-13, 1e-9]) {
      const d = distKm([lat, 20 + eps], [-lat, -160]);
      assert.ok(Number.isFinite(d) && d <= half + 1e-9, `lat ${lat}: ${d}`);
    }
  }
});

test('bearing stays within [0, 360) over a spread of locator pairs', () => {
  const locs = ['AA00', 'JN58MM', 'FN20', 'RR99XX', 'JJ00AA', 'QF56', 'BL11', 'KP20', 'GG87', 'PM95'];
  for (const x of locs) {
    for (const y of locs) {
      const r = bearing(loc2ll(x), loc2ll(y));
      assert.ok(r >= 0 && r < 360, `${x}->${y}: ${r}`);
    }
  }
  // Just west of due north on the same meridian rounds toward 360.
  const r = bearing([10, 0], [20, -1e-15]);
  assert.ok(r >= 0 && r < 360, String(r));
});
