// The Moon seen from a locator: geocentric position from the main terms of
// the ELP-2000/82 lunar theory as truncated by Meeus (Astronomical Algorithms,
// 2nd ed., chapter 47), topocentric direction and range on the ellipsoid,
// range rate and Doppler. Times are milliseconds since 1970-01-01 UTC; the
// lunar theory itself runs on Terrestrial Time, about 69-75 s ahead in these
// years (Delta T), which left out would move the Moon by 0.01 degree. No DOM
// here.

import { num, MINUS } from '../core/numfmt.js';

export const RAD = Math.PI / 180;

const J2000_MS = 946728000000; // 2000-01-01 12:00 UTC, JD 2451545.0
const DAY_MS = 86400000;
const CENTURY_MS = DAY_MS * 36525;
const C_KMS = 299792.458;

// Reference ellipsoid for the observer, at zero height.
const EQ_KM = 6378.137;
const FLAT = 1 / 298.257;
const E2 = FLAT * (2 - FLAT);

export function rev(x) {
  const r = x - Math.floor(x / 360) * 360;
  return r < 360 ? r : 0; // -1e-17 would otherwise come back as 360
}

// Delta T = TT - UT in seconds for a moment in ms: the polynomials of
// Espenak and Meeus (Five Millennium Canon of Solar Eclipses, 2006) for
// 1986-2150; outside that span the nearest end's value (a few seconds of
// error move the Moon by well under 0.001 degree).
export function deltaT(ms) {
  // The decimal year in mean Gregorian years: within a day of the calendar's,
  // a thousandth of a second of Delta T, and no Date on the hot path.
  const y = Math.min(2150, Math.max(1986, 1970 + ms / 31556952000));
  if (y < 2005) {
    const t = y - 2000;
    return 63.86 + t * (0.3345 + t * (-0.060374 + t * (0.0017275 + t * (0.000651814 + t * 0.00002373599))));
  }
  if (y < 2050) {
    const t = y - 2000;
    return 62.92 + t * (0.32217 + t * 0.005589);
  }
  const u = (y - 1820) / 100;
  return -20 + 32 * u * u - 0.5628 * (2150 - y);
}

// Greenwich mean sidereal time in degrees: linear IAU 1982 expression, no
// nutation.
export function gmstDeg(ms) {
  return rev(280.46061837 + 360.98564736629 * ((ms - J2000_MS) / DAY_MS));
}

// Periodic terms of longitude (1e-6 degree, sine) and distance (1e-3 km,
// cosine), one row per term: multipliers of D, M, M', F, then the two
// coefficients.
const LR_TERMS = [
  0, 0, 1, 0, 6288774, -20905355, 2, 0, -1, 0, 1274027, -3699111, 2, 0, 0, 0, 658314, -2955968, 0, 0, 2, 0, 213618,
  -569925, 0, 1, 0, 0, -185116, 48888, 0, 0, 0, 2, -114332, -3149, 2, 0, -2, 0, 58793, 246158, 2, -1, -1, 0, 57066,
  -152138, 2, 0, 1, 0, 53322, -170733, 2, -1, 0, 0, 45758, -204586, 0, 1, -1, 0, -40923, -129620, 1, 0, 0, 0, -34720,
  108743, 0, 1, 1, 0, -30383, 104755, 2, 0, 0, -2, 15327, 10321, 0, 0, 1, 2, -12528, 0, 0, 0, 1, -2, 10980, 79661, 4, 0,
  -1, 0, 10675, -34782, 0, 0, 3, 0, 10034, -23210, 4, 0, -2, 0, 8548, -21636, 2, 1, -1, 0, -7888, 24208, 2, 1, 0, 0,
  -6766, 30824, 1, 0, -1, 0, -5163, -8379, 1, 1, 0, 0, 4987, -16675, 2, -1, 1, 0, 4036, -12831, 2, 0, 2, 0, 3994,
  -10445, 4, 0, 0, 0, 3861, -11650, 2, 0, -3, 0, 3665, 14403, 0, 1, -2, 0, -2689, -7003, 2, 0, -1, 2, -2602, 0, 2, -1,
  -2, 0, 2390, 10056, 1, 0, 1, 0, -2348, 6322, 2, -2, 0, 0, 2236, -9884, 0, 1, 2, 0, -2120, 5751, 0, 2, 0, 0, -2069, 0,
  2, -2, -1, 0, 2048, -4950, 2, 0, 1, -2, -1773, 4130, 2, 0, 0, 2, -1595, 0, 4, -1, -1, 0, 1215, -3958, 0, 0, 2, 2,
  -1110, 0, 3, 0, -1, 0, -892, 3258, 2, 1, 1, 0, -810, 2616, 4, -1, -2, 0, 759, -1897, 0, 2, -1, 0, -713, -2117, 2, 2,
  -1, 0, -700, 2354, 2, 1, -2, 0, 691, 0, 2, -1, 0, -2, 596, 0, 4, 0, 1, 0, 549, -1423, 0, 0, 4, 0, 537, -1117, 4, -1,
  0, 0, 520, -1571, 1, 0, -2, 0, -487, -1739, 2, 1, 0, -2, -399, 0, 0, 0, 2, -2, -381, -4421, 1, 1, 1, 0, 351, 0, 3, 0,
  -2, 0, -340, 0, 4, 0, -3, 0, 330, 0, 2, -1, 2, 0, 327, 0, 0, 2, 1, 0, -323, 1165, 1, 1, -1, 0, 299, 0, 2, 0, 3, 0,
  294, 0, 2, 0, -1, -2, 0, 8752,
];

// Periodic terms of latitude (1e-6 degree, sine): multipliers of D, M, M', F,
// then the coefficient.
const B_TERMS = [
  0, 0, 0, 1, 5128122, 0, 0, 1, 1, 280602, 0, 0, 1, -1, 277693, 2, 0, 0, -1, 173237, 2, 0, -1, 1, 55413, 2, 0, -1, -1,
  46271, 2, 0, 0, 1, 32573, 0, 0, 2, 1, 17198, 2, 0, 1, -1, 9266, 0, 0, 2, -1, 8822, 2, -1, 0, -1, 8216, 2, 0, -2, -1,
  4324, 2, 0, 1, 1, 4200, 2, 1, 0, -1, -3359, 2, -1, -1, 1, 2463, 2, -1, 0, 1, 2211, 2, -1, -1, -1, 2065, 0, 1, -1, -1,
  -1870, 4, 0, -1, -1, 1828, 0, 1, 0, 1, -1794, 0, 0, 0, 3, -1749, 0, 1, -1, 1, -1565, 1, 0, 0, 1, -1491, 0, 1, 1, 1,
  -1475, 0, 1, 1, -1, -1410, 0, 1, 0, -1, -1344, 1, 0, 0, -1, -1335, 0, 0, 3, 1, 1107, 4, 0, 0, -1, 1021, 4, 0, -1, 1,
  833, 0, 0, 1, -3, 777, 4, 0, -2, 1, 671, 2, 0, 0, -3, 607, 2, 0, 2, -1, 596, 2, -1, 1, -1, 491, 2, 0, -2, 1, -451, 0,
  0, 3, -1, 439, 2, 0, 2, 1, 422, 2, 0, -3, -1, 421, 2, 1, -1, 1, -366, 2, 1, 0, 1, -351, 4, 0, 0, 1, 331, 2, -1, 1, 1,
  315, 2, -2, 0, -1, 302, 0, 0, 1, 3, -283, 2, 1, 1, -1, -229, 1, 1, 0, -1, 223, 1, 1, 0, 1, 223, 0, 1, -2, -1, -220, 2,
  1, -1, -1, -220, 1, 0, 1, 1, -185, 2, -1, -2, -1, 181, 0, 1, 2, 1, -177, 4, 0, -2, -1, 176, 4, -1, -1, -1, 166, 1, 0,
  1, -1, -164, 4, 0, 1, -1, 132, 1, 0, -1, -1, -119, 4, -1, 0, -1, 115, 2, -2, 0, 1, 107,
];

// Every term's argument is an integer combination of D, M, M' and F with
// multipliers between -4 and 4. Rather than 180 sines and cosines per
// evaluation, take cos + i sin of each multiple of the four arguments once
// (MULT, filled by angle addition) and multiply the four factors of a term:
// three times faster, equal to the direct sum within 1e-10 degree.
const MULT = new Float64Array(4 * 9 * 2); // [arg][k + 4][cos, sin]
const at = (arg, k) => (arg * 9 + k + 4) * 2;

function fillMult(arg, deg) {
  const c = Math.cos(deg * RAD),
    s = Math.sin(deg * RAD);
  let kc = 1,
    ks = 0;
  MULT[at(arg, 0)] = 1;
  MULT[at(arg, 0) + 1] = 0;
  for (let k = 1; k <= 4; k++) {
    const nc = kc * c - ks * s;
    ks = kc * s + ks * c;
    kc = nc;
    MULT[at(arg, k)] = kc;
    MULT[at(arg, k) + 1] = ks;
    MULT[at(arg, -k)] = kc;
    MULT[at(arg, -k) + 1] = -ks;
  }
}

// Per term: the four MULT offsets, then the power of E that its multiplier of
// M calls for (0, 1 or 2).
function termIndex(rows, width) {
  const n = rows.length / width;
  const ix = new Int32Array(n * 5);
  for (let t = 0; t < n; t++) {
    for (let j = 0; j < 4; j++) ix[t * 5 + j] = at(j, rows[t * width + j]);
    ix[t * 5 + 4] = Math.abs(rows[t * width + 1]);
  }
  return ix;
}
const LR_IX = termIndex(LR_TERMS, 6);
const B_IX = termIndex(B_TERMS, 5);

// c0 + T(c1 + T(c2 + T(c3 + T c4))), degrees, not reduced.
const poly = (T, c0, c1, c2, c3, c4) => c0 + T * (c1 + T * (c2 + T * (c3 + T * c4)));

// Geocentric ecliptic longitude and latitude (degrees, mean equinox of date;
// the longitude is not reduced to 0..360) and distance (km).
export function moonEcl(ms) {
  const T = (ms - J2000_MS) / CENTURY_MS;
  const Lp = poly(T, 218.3164477, 481267.88123421, -0.0015786, 1 / 538841, -1 / 65194000);
  const D = poly(T, 297.8501921, 445267.1114034, -0.0018819, 1 / 545868, -1 / 113065000);
  const M = poly(T, 357.5291092, 35999.0502909, -0.0001536, 1 / 24490000, 0);
  const Mp = poly(T, 134.9633964, 477198.8675055, 0.0087414, 1 / 69699, -1 / 14712000);
  const F = poly(T, 93.272095, 483202.0175233, -0.0036539, -1 / 3526000, 1 / 863310000);
  const A1 = 119.75 + 131.849 * T;
  const A2 = 53.09 + 479264.29 * T;
  const A3 = 313.45 + 481266.484 * T;
  const E = 1 - T * (0.002516 + 0.0000074 * T);
  const EP = [1, E, E * E];
  fillMult(0, D);
  fillMult(1, M);
  fillMult(2, Mp);
  fillMult(3, F);

  let sl = 0,
    sr = 0,
    sb = 0;
  for (let t = 0, q = 0; t < LR_TERMS.length; t += 6, q += 5) {
    const a = LR_IX[q],
      b = LR_IX[q + 1],
      c = LR_IX[q + 2],
      d = LR_IX[q + 3];
    let re = MULT[a] * MULT[b] - MULT[a + 1] * MULT[b + 1];
    let im = MULT[a] * MULT[b + 1] + MULT[a + 1] * MULT[b];
    let r = re * MULT[c] - im * MULT[c + 1];
    im = re * MULT[c + 1] + im * MULT[c];
    re = r * MULT[d] - im * MULT[d + 1];
    im = r * MULT[d + 1] + im * MULT[d];
    const e = EP[LR_IX[q + 4]];
    sl += LR_TERMS[t + 4] * e * im;
    sr += LR_TERMS[t + 5] * e * re;
  }
  for (let t = 0, q = 0; t < B_TERMS.length; t += 5, q += 5) {
    const a = B_IX[q],
      b = B_IX[q + 1],
      c = B_IX[q + 2],
      d = B_IX[q + 3];
    const re = MULT[a] * MULT[b] - MULT[a + 1] * MULT[b + 1];
    let im = MULT[a] * MULT[b + 1] + MULT[a + 1] * MULT[b];
    const r = re * MULT[c] - im * MULT[c + 1];
    im = re * MULT[c + 1] + im * MULT[c];
    im = r * MULT[d + 1] + im * MULT[d];
    sb += B_TERMS[t + 4] * EP[B_IX[q + 4]] * im;
  }
  // Venus, Jupiter and the Earth's flattening.
  sl += 3958 * Math.sin(A1 * RAD) + 1962 * Math.sin((Lp - F) * RAD) + 318 * Math.sin(A2 * RAD);
  sb +=
    -2235 * Math.sin(Lp * RAD) +
    382 * Math.sin(A3 * RAD) +
    175 * Math.sin((A1 - F) * RAD) +
    175 * Math.sin((A1 + F) * RAD) +
    127 * Math.sin((Lp - Mp) * RAD) -
    115 * Math.sin((Lp + Mp) * RAD);

  return { lon: Lp + sl / 1e6, lat: sb / 1e6, dist: 385000.56 + sr / 1000 };
}

// Geocentric equatorial vector [x, y, z] in km: x toward the equinox of date,
// z toward the celestial north pole. `ms` is Terrestrial Time, as for moonEcl.
export function moonEci(ms) {
  const { lon, lat, dist } = moonEcl(ms);
  const d = (ms - J2000_MS) / DAY_MS + 1.5; // days from 1999-12-31 00:00 UTC
  const eps = (23.4393 - 3.563e-7 * d) * RAD;
  const cl = Math.cos(lon * RAD),
    sl = Math.sin(lon * RAD);
  const cb = Math.cos(lat * RAD),
    sb = Math.sin(lat * RAD);
  const xg = dist * cl * cb,
    yg = dist * sl * cb,
    zg = dist * sb;
  const ce = Math.cos(eps),
    se = Math.sin(eps);
  return [xg, yg * ce - zg * se, yg * se + zg * ce];
}

// Topocentric azimuth (from north through east), geometric elevation,
// declination and parallactic angle `pa` (degrees) and distance (km) of the
// Moon's centre for an observer at ll = [lat, lon] on the ellipsoid. No
// refraction.
export function moonPos(ll, ms) {
  const m = moonEci(ms + deltaT(ms) * 1000);
  const phi = ll[0] * RAD;
  const th = (gmstDeg(ms) + ll[1]) * RAD;
  const sp = Math.sin(phi),
    cp = Math.cos(phi);
  const N = EQ_KM / Math.sqrt(1 - E2 * sp * sp);
  const tx = m[0] - N * cp * Math.cos(th);
  const ty = m[1] - N * cp * Math.sin(th);
  const tz = m[2] - N * (1 - E2) * sp;
  const dist = Math.sqrt(tx * tx + ty * ty + tz * tz);
  const dec = Math.asin(tz / dist);
  const H = th - Math.atan2(ty, tx);
  const sd = Math.sin(dec),
    cd = Math.cos(dec),
    cH = Math.cos(H);
  const sH = Math.sin(H);
  const el = Math.asin(sp * sd + cp * cd * cH);
  const az = Math.atan2(-cd * sH, sd * cp - cd * cH * sp);
  // The parallactic angle: how far the Moon's circle of declination leans
  // from the local vertical, positive west of the meridian.
  const pa = Math.atan2(sH, (sp / cp) * cd - sd * cH);
  return { az: rev(az / RAD), el: el / RAD, dec: dec / RAD, dist, pa: pa / RAD };
}

// moonPos plus the range rate rr (km/s, positive while the distance grows),
// as the central difference over one minute.
export function moonAt(ll, ms) {
  const p = moonPos(ll, ms);
  p.rr = (moonPos(ll, ms + 30000).dist - moonPos(ll, ms - 30000).dist) / 60;
  return p;
}

// Spatial polarization offset between two stations: the difference of the
// Moon's parallactic angles, folded into -90..+90 degrees (a linear
// polarization looks the same turned by 180 degrees).
export function polOffset(paA, paB) {
  const d = paA - paB;
  return d - Math.floor((d + 90) / 180) * 180;
}

// The Moon's radar cross-section (m²): 6.5 % of its disc.
export const MOON_SIGMA = 0.065 * Math.PI * 1738e3 * 1738e3;
export const PERIGEE_KM = 356400;

// Two-way EME path loss in dB from a station at distA km to the Moon and on
// to a station at distB km (the same one for an echo), at fMHz.
export function pathLoss(distA, fMHz, distB = distA) {
  const lam = (C_KMS * 1000) / (fMHz * 1e6);
  const a = distA * 1000,
    b = distB * 1000;
  return 10 * Math.log10(((4 * Math.PI) ** 3 * a * a * b * b) / (MOON_SIGMA * lam * lam));
}

// The Moon's centre comes no nearer the Earth's than this (its closest
// perigees are some 356,375 km; the series above stays above 356,440 over
// 2020-2045), and no farther from the equator than this declination (the
// standstill of 2025 reaches 28.73 degrees).
export const NEAREST_KM = 356350;
const DEC_MAX = 28.8;

// The smallest distance (km) the Moon's centre can have from a station at
// latitude lat (degrees) on the ellipsoid: the Moon at its nearest, as high
// over the station as its declination lets it go.
export function nearestKm(lat) {
  const sp = Math.sin(lat * RAD),
    cp = Math.cos(lat * RAD);
  const N = EQ_KM / Math.sqrt(1 - E2 * sp * sp);
  const x = N * cp,
    z = N * (1 - E2) * sp;
  const rho = Math.hypot(x, z);
  const gap = Math.max(0, Math.abs(Math.atan2(z, x)) - DEC_MAX * RAD);
  return Math.sqrt(NEAREST_KM * NEAREST_KM + rho * rho - 2 * NEAREST_KM * rho * Math.cos(gap));
}

// The path loss above the smallest it can be for these stations (dB): the
// loss grows with the fourth power of the distance (the square of each
// leg's), measured against each station's nearestKm, so it is never below
// zero. Distance only: no sky temperature, libration or Faraday rotation.
// latA, latB: the stations' latitudes (the same station for an echo).
export function degradation(distA, latA, distB = distA, latB = latA) {
  return 20 * Math.log10(distA / nearestKm(latA)) + 20 * Math.log10(distB / nearestKm(latB));
}

// Doppler shift in Hz for a sum of range rates (km/s) at fMHz; positive while
// the Moon approaches.
export function dopHz(rrSum, fMHz) {
  return (-fMHz * 1e6 * rrSum) / C_KMS;
}

// "+182 Hz", "−1.808 Hz" (U+2212), "+10,25 kHz"; "-" when there is no value.
export function fmtHz(h) {
  if (typeof h !== 'number' || !Number.isFinite(h)) return '-';
  const sign = h > 0.5 ? '+' : h < -0.5 ? MINUS : '';
  const a = Math.abs(h);
  if (a < 10000) return sign + num(Math.round(a)) + ' Hz';
  return sign + num(Math.round(a / 10) / 100, 2) + ' kHz';
}

// One decimal in the page's Danish form: decimal comma, U+2212 for minus,
// never "−0,0"; "-" when there is no value.
export function dk1(x) {
  return typeof x === 'number' && Number.isFinite(x) ? num(r1(x), 1) : '-';
}

// One decimal, halves toward positive infinity (2.25 -> 2.3, -2.25 -> -2.2).
export function r1(x) {
  return Math.round(10 * x) / 10;
}

// A QSO's UTC moment: date YYYYMMDD, time HHMMSS (HHMM means HHMM00).
export function qMs(q) {
  const d = String(q.date ?? '');
  const t = String(q.time ?? '').padEnd(6, '0');
  return Date.UTC(+d.slice(0, 4), +d.slice(4, 6) - 1, +d.slice(6, 8), +t.slice(0, 2), +t.slice(2, 4), +t.slice(4, 6));
}
