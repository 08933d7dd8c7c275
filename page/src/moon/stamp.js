// The Moon data stored with each QSO, and the minimum Moon elevation.
// stampMoon is the pure rule; moonStamp applies it with the page's own
// locator and active frequency of the moment.
import { state } from '../core/state.js';
import { myLoc, freqMHz } from '../core/active.js';
import { loc2ll } from './geo.js';
import { parseFreq } from '../core/bands.js';
import { moonAt, dopHz, r1, qMs, polOffset, degradation } from './ephemeris.js';

export const MOON_FIELDS = ['az', 'el', 'dxaz', 'dxel', 'dop', 'spo', 'dgrd'];

// state.opt.minEl as a number of degrees; 0 when it is not one.
export function minEl() {
  const v = Number(state.opt?.minEl);
  return Number.isFinite(v) ? v : 0;
}

// Removes the Moon fields from q, then sets what the locators allow: az/el
// and the path degradation dgrd (of the own echo) with a valid own locator;
// dxaz/dxel/dop, the spatial polarization offset spo and dgrd of the path
// between the two stations when the QSO's locator is valid too. The Doppler is taken at the QSO's frequency (read as the
// frequency field reads it); when that is no positive number, at fallbackMHz (a number, or a
// function asked only then).
export function stampMoon(q, ownLoc, fallbackMHz) {
  for (const k of MOON_FIELDS) delete q[k];
  const own = loc2ll(
    String(ownLoc ?? '')
      .trim()
      .toUpperCase(),
  );
  if (!own) return;
  const t = qMs(q);
  // A record without a readable date and time (a broken import) gets no
  // Moon data rather than fields that are not numbers.
  if (!Number.isFinite(t)) return;
  const m = moonAt(own, t);
  q.az = r1(m.az);
  q.el = r1(m.el);
  const dx = loc2ll(q.loc);
  if (!dx) {
    q.dgrd = r1(degradation(m.dist, own[0]));
    return;
  }
  const d = moonAt(dx, t);
  let f = parseFreq(q.freq);
  if (!(f > 0)) f = typeof fallbackMHz === 'function' ? fallbackMHz() : fallbackMHz;
  q.dxaz = r1(d.az);
  q.dxel = r1(d.el);
  q.dop = Math.round(dopHz(m.rr + d.rr, f));
  q.spo = r1(polOffset(m.pa, d.pa));
  q.dgrd = r1(degradation(m.dist, own[0], d.dist, dx[0]));
}

// With the own locator as the screen shows it now and the active frequency.
export function moonStamp(q) {
  stampMoon(q, myLoc(), freqMHz);
}
