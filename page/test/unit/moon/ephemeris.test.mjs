import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as Astro from 'astronomy-engine';
import {
  RAD, rev, gmstDeg, moonEcl, moonEci, moonPos, moonAt, dopHz, fmtHz, r1, qMs, deltaT, polOffset, pathLoss,
  degradation, nearestKm, dk1, PERIGEE_KM, MOON_SIGMA,
} from '../../../src/moon/ephemeris.js';
import { loc2ll } from '../../../src/moon/geo.js';

const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg}: ${a} vs ${b} (tol ${tol})`);
const T0 = Date.UTC(2026, 11, 2, 8, 0, 0); // 2026-12-02 08:00 UTC
const JN58MM = loc2ll('JN58MM');
const FN20 = loc2ll('FN20');

test('rev reduces to [0, 360)', () => {
  const cases = [[0, 0], [360, 0], [-1, 359], [725, 5], [-720, 0], [359.5, 359.5], [-1e-17, 0]];
  for (const [x, r] of cases) near(rev(x), r, 1e-9, `rev(${x})`);
  assert.ok(rev(-1e-17) < 360);
});

test('sidereal time', () => {
  near(gmstDeg(Date.UTC(2000, 0, 1, 12)), 280.46061837, 1e-9, 'J2000.0');
  // one mean solar day later the sidereal angle has gained about 0.9856 degree
  near(rev(gmstDeg(Date.UTC(2000, 0, 2, 12)) - 280.46061837), 0.98564736629, 1e-7, 'a day later');
  // 1999-12-31 00:00 UTC (day number 0 of the obliquity)
  near(gmstDeg(Date.UTC(1999, 11, 31)), rev(280.46061837 - 1.5 * 360.98564736629), 1e-9, 'day 0');
});

// Published check values of the lunar theory (geocentric ecliptic of date and
// equatorial vector), including the book's worked example 47.a.
const LUNAR_CHECKS = [
  {
    when: '2026-12-02 08:00 UTC', ms: 1796198400000,
    lon: 129773.40483219699, lat: -2.4964698616693206, dist: 383100.3923844207,
    eci: [-380204.0168267837, 46969.08640585145, 2172.8221454003888],
  },
  {
    when: 'J2000.0', ms: 946728000000,
    lon: 223.3187110273142, lat: 5.171280071714703, dist: 402444.812387244,
    eci: [-291606.4454255684, -266714.2648520706, -76098.67888530385],
  },
  {
    when: 'Meeus 47.a, 1992-04-12 00:00', ms: 703036800000,
    lon: -36946.837345314845, lat: -3.229126419223495, dist: 368409.68481612613,
    eci: [-251618.54290637744, 254410.65435566733, 87687.07819462377],
  },
];

test('lunar theory reproduces the check values', () => {
  for (const c of LUNAR_CHECKS) {
    const e = moonEcl(c.ms);
    // Time is taken from milliseconds directly rather than through the Julian
    // date, so the 2026 case differs in the 9th decimal of a degree.
    near(e.lon, c.lon, 1e-8, `${c.when} longitude`);
    near(e.lat, c.lat, 1e-8, `${c.when} latitude`);
    near(e.dist, c.dist, 1e-5, `${c.when} distance`);
    const v = moonEci(c.ms);
    for (let i = 0; i < 3; i++) near(v[i], c.eci[i], 1e-4, `${c.when} eci[${i}]`);
  }
  // The book's printed figures for example 47.a.
  const e = moonEcl(703036800000);
  near(rev(e.lon), 133.162655, 1e-6, 'book longitude');
  near(e.lat, -3.229126, 1e-6, 'book latitude');
  near(e.dist, 368409.7, 0.05, 'book distance');
});

test('the Moon at 2026-12-02 08:00 UTC from JN58MM and FN20', () => {
  const a = moonAt(JN58MM, T0), b = moonAt(FN20, T0);
  const exact = [
    [a, { az: 216.9422312630283, el: 34.8136706408546, dec: -0.3954098621852176, dist: 379420.6688946905, rr: 0.2090700458570306 }, 'JN58MM'],
    [b, { az: 112.78576767037904, el: 23.973265473855434, dec: -0.298684456742765, dist: 380465.14322902274, rr: -0.22779705576346412 }, 'FN20'],
  ];
  for (const [got, want, name] of exact) {
    for (const k of ['az', 'el', 'dec']) near(got[k], want[k], 1e-6, `${name} ${k}`);
    near(got.dist, want.dist, 1e-4, `${name} dist`);
    near(got.rr, want.rr, 1e-6, `${name} rr`);
  }
  // The rounded figures the operator sees.
  near(a.az, 216.942, 0.0005, 'JN58MM az');
  near(a.el, 34.814, 0.0005, 'JN58MM el');
  near(a.dec, -0.395, 0.0005, 'JN58MM dec');
  near(a.dist, 379421, 1, 'JN58MM dist');
  near(b.az, 112.786, 0.0005, 'FN20 az');
  near(b.el, 23.973, 0.0005, 'FN20 el');
  assert.equal(Math.round(dopHz(2 * a.rr, 144.12)), -201);
  assert.equal(Math.round(dopHz(2 * a.rr, 1296.05)), -1808);
  assert.equal(Math.round(dopHz(a.rr + b.rr, 1296.05)), 81);
  assert.equal(fmtHz(dopHz(2 * a.rr, 1296.05)), '\u22121.808 Hz');
  assert.equal(fmtHz(dopHz(a.rr + b.rr, 1296.05)), '+81 Hz');
});

// Samples every 5 minutes, a window being a run of samples with the Moon at or
// above 0 degrees (at both stations when there are two).
function windows(a, b, from, hours) {
  const out = [];
  let w = null;
  for (let t = from; t <= from + hours * 3600000; t += 300000) {
    const ea = moonPos(a, t).el, eb = b ? moonPos(b, t).el : ea;
    if (ea >= 0 && eb >= 0) {
      w ??= { start: t, open: t === from, maxA: -90, maxB: -90 };
      w.maxA = Math.max(w.maxA, ea);
      w.maxB = Math.max(w.maxB, eb);
    } else if (w) {
      out.push({ ...w, end: t });
      w = null;
    }
  }
  if (w) out.push({ ...w, end: null });
  return out.map((x) => ({
    start: new Date(x.start).toISOString().slice(0, 16), end: x.end && new Date(x.end).toISOString().slice(0, 16),
    open: x.open, maxA: x.maxA.toFixed(1), maxB: x.maxB.toFixed(1),
  }));
}

test('Moon windows of 2026-12-02/03 fall on the 5-minute samples given for them', () => {
  const from = Date.UTC(2026, 11, 2);
  const own = windows(JN58MM, null, from, 48);
  assert.equal(own.length, 2);
  assert.deepEqual(own[0], { start: '2026-12-02T00:00', end: '2026-12-02T12:05', open: true, maxA: '41.6', maxB: '41.6' });
  assert.deepEqual([own[1].start, own[1].end, own[1].open], ['2026-12-03T01:00', '2026-12-03T12:20', false]);
  const both = windows(JN58MM, FN20, from, 48);
  assert.equal(both.length, 2);
  assert.deepEqual(both[0], { start: '2026-12-02T05:50', end: '2026-12-02T12:05', open: false, maxA: '41.6', maxB: '48.2' });
  assert.deepEqual([both[1].start, both[1].end], ['2026-12-03T06:55', '2026-12-03T12:20']);
});

test('Doppler sign and size', () => {
  near(dopHz(1, 299.792458), -1000, 1e-9, 'receding');
  near(dopHz(-1, 299.792458), 1000, 1e-9, 'approaching');
  assert.equal(dopHz(0, 1296), -0);
});

test('fmtHz', () => {
  const cases = [
    [undefined, '-'], [null, '-'], [NaN, '-'], ['182', '-'], [Infinity, '-'],
    [0, '0 Hz'], [0.4, '0 Hz'], [-0.4, '0 Hz'], [181.75, '+182 Hz'], [-210.1, '\u2212210 Hz'],
    [-201.06, '\u2212201 Hz'], [10250, '+10,25 kHz'], [-10250, '\u221210,25 kHz'],
    [9999.6, '+10.000 Hz'], [1234, '+1.234 Hz'], [10005, '+10,01 kHz'], [12345.678, '+12,35 kHz'], [2.5, '+3 Hz'],
  ];
  for (const [h, s] of cases) assert.equal(fmtHz(h), s, `fmtHz(${h})`);
});

test('r1 rounds halves toward positive infinity', () => {
  const cases = [[2.25, 2.3], [-2.25, -2.2], [216.956, 217], [-0.39, -0.4], [34.8145, 34.8], [0, 0]];
  for (const [x, r] of cases) assert.equal(r1(x), r, `r1(${x})`);
});

test('qMs reads date and time as UTC, short times padded with zeros', () => {
  const q = (date, time) => qMs({ date, time });
  assert.equal(q('20261202', '080000'), T0);
  assert.equal(q('20261202', '0800'), T0);
  assert.equal(q('20261202', '08'), T0);
  assert.equal(q('20261202', '1234'), q('20261202', '123400'));
  assert.equal(q('20261231', '235959'), Date.UTC(2026, 11, 31, 23, 59, 59));
});

// Independent reference: astronomy-engine, topocentric, no refraction, range
// rate by the same central difference over one minute.
function reference(ll, ms) {
  const obs = new Astro.Observer(ll[0], ll[1], 0);
  const eq = (t) => Astro.Equator(Astro.Body.Moon, new Date(t), obs, true, true);
  const e = eq(ms);
  const h = Astro.Horizon(new Date(ms), obs, e.ra, e.dec);
  const rr = (eq(ms + 30000).dist - eq(ms - 30000).dist) * Astro.KM_PER_AU / 60;
  return { az: h.azimuth, el: h.altitude, rr };
}

function separation(p, q) {
  const v = (x) => [Math.cos(x.el * RAD) * Math.cos(x.az * RAD), Math.cos(x.el * RAD) * Math.sin(x.az * RAD), Math.sin(x.el * RAD)];
  const a = v(p), b = v(q);
  const dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const cross = Math.hypot(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
  return Math.atan2(cross, dot) / RAD;
}

test('direction and echo Doppler agree with astronomy-engine over 2020-2035', (t) => {
  let seed = 20261202;
  const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const from = Date.UTC(2020, 0, 1), to = Date.UTC(2035, 0, 1);
  const locs = ['JN58MM', 'FN20', 'RR99XX', 'AA00', 'QF56', 'KP20'].map(loc2ll);
  let worstDir = 0, worstDop = 0;
  for (let i = 0; i < 300; i++) {
    const ms = Math.round(from + rnd() * (to - from));
    const ll = i < locs.length * 10 ? locs[i % locs.length] : [rnd() * 178 - 89, rnd() * 360 - 180];
    const ours = moonAt(ll, ms), ref = reference(ll, ms);
    const dir = separation(ours, ref);
    const dop = Math.abs(dopHz(2 * ours.rr, 1000) - dopHz(2 * ref.rr, 1000)); // Hz per GHz
    worstDir = Math.max(worstDir, dir);
    worstDop = Math.max(worstDop, dop);
    assert.ok(dir < 0.005, `direction off by ${dir} deg at ${new Date(ms).toISOString()} ${ll}`);
    assert.ok(dop < 0.4, `echo Doppler off by ${dop} Hz/GHz at ${new Date(ms).toISOString()} ${ll}`);
  }
  assert.ok(worstDir > 0 && worstDop > 0); // the comparison did compare something
  t.diagnostic(`worst direction ${worstDir.toFixed(4)} deg, worst echo Doppler ${worstDop.toFixed(3)} Hz/GHz`);
});

test('Delta T follows the published polynomials', () => {
  const y = (year) => Date.UTC(Math.floor(year), year % 1 ? 6 : 0, year % 1 ? 2 : 1);
  const cases = [[2004.5, 64.61], [2020, 71.60], [2025, 74.47], [2035, 81.04], [2000, 63.86]];
  for (const [year, want] of cases) near(deltaT(y(year)), want, 0.02, `Delta T ${year}`);
  near(deltaT(y(2005)), 64.7, 0.06, 'Delta T 2005');
  // The pieces meet at 2005 and 2050 within a second.
  near(deltaT(y(2005) - 1), deltaT(y(2005)), 0.06, 'at 2005');
  near(deltaT(y(2050) - 1), deltaT(y(2050)), 1, 'at 2050');
});

// The parallactic angle by the same formula, fed by astronomy-engine's
// topocentric hour angle and declination.
function refParallactic(ll, ms) {
  const obs = new Astro.Observer(ll[0], ll[1], 0);
  const d = new Date(ms);
  const eq = Astro.Equator(Astro.Body.Moon, d, obs, true, true);
  const H = (Astro.SiderealTime(d) + ll[1] / 15 - eq.ra) * 15 * RAD;
  const dec = eq.dec * RAD, phi = ll[0] * RAD;
  const h = Astro.Horizon(d, obs, eq.ra, eq.dec);
  return { pa: Math.atan2(Math.sin(H), Math.tan(phi) * Math.cos(dec) - Math.sin(dec) * Math.cos(H)) / RAD, el: h.altitude };
}

test('parallactic angle and polarization offset', () => {
  let seed = 4711;
  const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const from = Date.UTC(2020, 0, 1), to = Date.UTC(2035, 0, 1);
  let worst = 0;
  for (let i = 0; i < 300; i++) {
    const ms = Math.round(from + rnd() * (to - from));
    const ll = [rnd() * 170 - 85, rnd() * 360 - 180];
    const ref = refParallactic(ll, ms);
    // Near the zenith the angle turns fast: a hundredth of a degree of
    // direction is worth more there.
    if (ref.el > 85) continue;
    const d = Math.abs(polOffset(moonPos(ll, ms).pa, ref.pa));
    worst = Math.max(worst, d);
    assert.ok(d < 0.05, `parallactic angle off by ${d} deg at ${new Date(ms).toISOString()} ${ll}`);
  }
  assert.ok(worst > 0);

  // On the meridian south of the station the angle is 0: find the Moon's
  // crossing of azimuth 180 from JN58MM on 2026-12-02.
  let lo = Date.UTC(2026, 11, 2, 2), hi = Date.UTC(2026, 11, 2, 8);
  assert.ok(moonPos(JN58MM, lo).az < 180 && moonPos(JN58MM, hi).az > 180);
  while (hi - lo > 100) {
    const mid = (lo + hi) / 2;
    if (moonPos(JN58MM, mid).az < 180) lo = mid; else hi = mid;
  }
  near(moonPos(JN58MM, lo).pa, 0, 0.01, 'on the meridian');
  // East of the meridian negative, west of it positive.
  assert.ok(moonPos(JN58MM, lo - 3600000).pa < 0 && moonPos(JN58MM, lo + 3600000).pa > 0);

  // Same place: no offset; the stations swapped: the sign turns.
  const a = moonPos(JN58MM, T0), b = moonPos(FN20, T0);
  assert.equal(polOffset(a.pa, moonPos(JN58MM, T0).pa), 0);
  near(polOffset(a.pa, b.pa), -polOffset(b.pa, a.pa), 1e-9, 'swapped');
  near(polOffset(a.pa, b.pa), 67.97, 0.01, 'JN58MM to FN20 at 08:00');
  // Folded into -90..+90: linear polarization repeats every 180 degrees.
  const folds = [[10, 0, 10], [100, 0, -80], [-100, 0, 80], [180, 0, 0], [170, -170, -20], [0, 90, -90], [89.9, 0, 89.9]];
  for (const [pa, pb, want] of folds) near(polOffset(pa, pb), want, 1e-9, `${pa} - ${pb}`);
});

test('path loss and path degradation', () => {
  const APOGEE = 406700;
  // The formula written out in dB terms, and the figures the README gives.
  const byTerms = (d, f) => 10 * Math.log10((4 * Math.PI) ** 3) + 40 * Math.log10(d * 1000)
    - 10 * Math.log10(0.065 * Math.PI * 1738000 ** 2) - 20 * Math.log10(299792458 / (f * 1e6));
  const table = [[144, 250.8, 253.1], [432, 260.3, 262.6], [1296, 269.9, 272.2], [10368, 287.9, 290.2]];
  for (const [f, peri, apo] of table) {
    near(pathLoss(PERIGEE_KM, f), byTerms(PERIGEE_KM, f), 1e-9, `${f} MHz at perigee`);
    near(pathLoss(APOGEE, f), byTerms(APOGEE, f), 1e-9, `${f} MHz at apogee`);
    assert.equal(pathLoss(PERIGEE_KM, f).toFixed(1), peri.toFixed(1), `${f} MHz perigee`);
    assert.equal(pathLoss(APOGEE, f).toFixed(1), apo.toFixed(1), `${f} MHz apogee`);
    // The degradation is the loss above the smallest, at every frequency.
    near(pathLoss(APOGEE, f) - pathLoss(nearestKm(55), f), degradation(APOGEE, 55), 1e-9, `${f} MHz degradation`);
  }
  near(MOON_SIGMA, 6.168e11, 0.001e11, 'radar cross-section');
  near(degradation(nearestKm(55), 55), 0, 1e-12, 'nearest');
  // Overhead at the equator the Moon is an Earth radius nearer than to the
  // Earth's centre; at a pole it never rises above 28.8 degrees.
  near(nearestKm(0), 356350 - 6378.137, 1e-6, 'equator');
  near(nearestKm(28.8), 356350 - 6373.3, 0.5, 'under the highest Moon');
  near(nearestKm(90), Math.sqrt(356350 ** 2 + 6356.75 ** 2 - 2 * 356350 * 6356.75 * Math.cos(61.2 * RAD)), 0.5, 'pole');
  assert.ok(nearestKm(90) > nearestKm(60) && nearestKm(60) > nearestKm(0) && nearestKm(-60) === nearestKm(60));
  near(degradation(APOGEE, 0), 40 * Math.log10(APOGEE / nearestKm(0)), 1e-9, 'apogee');
  // Every doubling of the distance: 40 log10 2 = 12 dB.
  near(degradation(2 * nearestKm(40), 40), 40 * Math.log10(2), 1e-9, 'twice as far');
  // Two stations: each leg counts squared, against its own nearest.
  near(degradation(380000, 10, 390000, 70), (degradation(380000, 10) + degradation(390000, 70)) / 2, 1e-9, 'two legs');
  near(pathLoss(380000, 432, 390000), (pathLoss(380000, 432) + pathLoss(390000, 432)) / 2, 1e-9, 'two legs loss');
});

test('dk1: one decimal, decimal comma, U+2212 minus', () => {
  const cases = [[0, '0,0'], [-0.04, '0,0'], [1.25, '1,3'], [-1.25, '\u22121,2'], [67.97, '68,0'], [-44.51, '\u221244,5'],
    [undefined, '-'], [NaN, '-'], ['1', '-']];
  for (const [x, want] of cases) assert.equal(dk1(x), want, `dk1(${x})`);
});

test('the degradation is never below zero over a year, near the equator and the poles', () => {
  const places = [[0.1, 10], [-2, -78], [23.4, 45], [28.9, -100], [65, 25], [89.9, 0], [-89.9, 140], [-45, 170]];
  const low = places.map(() => Infinity);
  let path = Infinity;
  const start = Date.UTC(2026, 0, 1);
  for (let t = start; t < start + 366 * 86400e3; t += 3 * 3600e3) {
    const pos = places.map((ll) => moonPos(ll, t));
    pos.forEach((p, i) => { low[i] = Math.min(low[i], degradation(p.dist, places[i][0])); });
    // The paths equator to pole and between the two poles.
    path = Math.min(path, degradation(pos[0].dist, places[0][0], pos[5].dist, places[5][0]),
      degradation(pos[5].dist, places[5][0], pos[6].dist, places[6][0]));
  }
  low.forEach((d, i) => assert.ok(d >= 0, `${places[i]}: ${d}`));
  assert.ok(path >= 0, 'paths: ' + path);
  // Still measured from near the true best: within a few tenths of a dB.
  low.forEach((d, i) => assert.ok(d < 0.6, `${places[i]}: lowest ${d}`));
});
