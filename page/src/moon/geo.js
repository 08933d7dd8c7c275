// Maidenhead locators and great-circle geometry. A position is [lat, lon] in
// degrees (north and east positive) and stands for the centre of the square
// or subsquare the locator names.

export const LOCRE = /^[A-R]{2}[0-9]{2}([A-X]{2})?$/i;

const RAD = Math.PI / 180;
const EARTH_KM = 6371;

// Trimmed and upper-cased; a bare 4-character locator gets the subsquare MM.
export function fullLoc(l) {
  const s = String(l ?? '')
    .trim()
    .toUpperCase();
  return /^[A-R]{2}[0-9]{2}$/.test(s) ? s + 'MM' : s;
}

// No trimming: a locator with blanks around it is not a locator here.
export function loc2ll(l) {
  if (typeof l !== 'string') return null;
  const s = l.toUpperCase();
  if (!LOCRE.test(s)) return null;
  const c = (i) => s.charCodeAt(i) - 65;
  const n = (i) => s.charCodeAt(i) - 48;
  let lon = c(0) * 20 - 180 + n(2) * 2;
  let lat = c(1) * 10 - 90 + n(3);
  if (s.length === 6) {
    lon += c(4) * (2 / 24) + 1 / 24;
    lat += c(5) * (1 / 24) + 1 / 48;
  } else {
    lon += 1;
    lat += 0.5;
  }
  return [lat, lon];
}

// Haversine on a 6371 km sphere; the clamp keeps rounding from taking asin
// beyond 1 for nearly antipodal points.
export function distKm(a, b) {
  const pa = a[0] * RAD,
    pb = b[0] * RAD;
  const dp = pb - pa,
    dl = (b[1] - a[1]) * RAD;
  const s1 = Math.sin(dp / 2),
    s2 = Math.sin(dl / 2);
  const h = s1 * s1 + Math.cos(pa) * Math.cos(pb) * s2 * s2;
  return 2 * EARTH_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

// Initial great-circle course from a to b, 0 <= result < 360.
export function bearing(a, b) {
  const pa = a[0] * RAD,
    pb = b[0] * RAD,
    dl = (b[1] - a[1]) * RAD;
  const y = Math.sin(dl) * Math.cos(pb);
  const x = Math.cos(pa) * Math.sin(pb) - Math.sin(pa) * Math.cos(pb) * Math.cos(dl);
  return (Math.atan2(y, x) / RAD + 360) % 360;
}
