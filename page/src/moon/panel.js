// The box "Måne (min QTH)": the Moon at the own station now, echo Doppler,
// and in the sub line the DX station's Moon and the next common window (or
// the distance and the next own window). Also the minimum-elevation field
// and the start of the Moon tab and the rotor.
import { state, save } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { tabShown } from '../core/frame.js';
import { myLoc, freqMHz } from '../core/active.js';
import { loc2ll } from './geo.js';
import { moonAt, dopHz, fmtHz, polOffset, pathLoss, degradation, dk1, r1 } from './ephemeris.js';
import { minEl } from './stamp.js';
import { num, deg, signed, readNumber } from '../core/numfmt.js';
import { winCached, winText, clearWinCache, fmtDec } from './windows.js';
import { moonTable, moonTableWire } from './table.js';

const REFRESH_MS = 5000;
const NO_LOC = 'Udfyld din locator under 6:Opsætning for at se månedata.';

// Time of the last panel refresh.
let lastMoon = -Infinity;
// The DX locator the panel shows ('' none; null: the panel shows no Moon).
let shownDx = null;

// The entry line's LOC field, trimmed and upper-cased.
export const locField = () =>
  String($('loc')?.value ?? '')
    .trim()
    .toUpperCase();

export function moonTick(force) {
  const now = Date.now();
  if (!force && now - lastMoon < REFRESH_MS) return;
  lastMoon = now;
  const azel = $('mn_azel'),
    dec = $('mn_dec'),
    dop = $('mn_dop'),
    sub = $('mn_sub');
  const dgrd = $('mn_dgrd'),
    pa = $('mn_pa');
  if (!azel) return;
  const own = loc2ll(myLoc());
  shownDx = null;
  if (!own) {
    azel.textContent = 'Az --° El --°';
    azel.classList.remove('muted');
    dec.textContent = '-';
    dop.textContent = '-';
    if (dgrd) {
      dgrd.textContent = '-';
      dgrd.title = '';
      pa.textContent = '-';
    }
    sub.textContent = NO_LOC;
    sub.title = NO_LOC;
    $('mn_win').textContent = '';
    $('mn_win').title = '';
    return;
  }
  const m = moonAt(own, now),
    f = freqMHz(),
    me = minEl();
  azel.textContent = 'Az ' + deg(m.az, 1) + ' El ' + deg(m.el, 1);
  azel.classList.toggle('muted', !(m.el >= me));
  dec.textContent = fmtDec(m.dec);
  dop.textContent = fmtHz(dopHz(2 * m.rr, f));
  if (dgrd) {
    const dg = dk1(degradation(m.dist, own[0]));
    dgrd.textContent = dg + ' dB';
    dgrd.title =
      'Vejtab ' +
      dk1(pathLoss(m.dist, f)) +
      ' dB på ' +
      num(f) +
      ' MHz; ' +
      dg +
      ' dB over det mindste vejtab herfra (kun afstanden, ikke himmeltemperatur)';
    pa.textContent = dk1(m.pa) + '°';
  }

  const loc = locField();
  const dx = loc2ll(loc);
  shownDx = dx ? loc : '';
  let text, win;
  if (dx) {
    const d = moonAt(dx, now);
    text =
      'DX ' +
      loc +
      ': Az ' +
      deg(d.az, 0) +
      ' El ' +
      deg(d.el, 1) +
      ' · Doppler ' +
      fmtHz(dopHz(m.rr + d.rr, f)) +
      ' · Pol.-forskydning ' +
      signed(r1(polOffset(m.pa, d.pa)), 1) +
      '°';
    win = winText(winCached(own, dx, myLoc() + '|' + loc, now), 'fælles måne', me, now);
  } else {
    text = 'Afstand ' + num(Math.floor(m.dist)) + ' km';
    win = winText(winCached(own, null, myLoc(), now), 'månen oppe', me, now);
  }
  // The window, the figure the operator plans by, has a line of its own so
  // a long DX line never cuts it; a cut line shows all of itself on hover.
  sub.textContent = text;
  sub.title = text;
  const w = $('mn_win');
  w.textContent = win;
  w.title = win;
}

// Reads the minimum-elevation field: a number from -2 to 60, typed as every
// number field takes it, is kept; anything else is said and replaced by the
// value in force.
function minElChanged() {
  const fld = $('opt_minel');
  const r = readNumber(fld.value, { min: -2, max: 60 });
  if (r.error) {
    logMsg('Min. måne-elevation: ' + r.error, 'warn');
    fld.value = num(minEl());
    return;
  }
  const v = r.value;
  fld.value = num(v);
  state.opt.minEl = v;
  save();
  clearWinCache();
  moonTick(true);
  if (tabShown() === 8) moonTable();
}

export function moonInit() {
  const fld = $('opt_minel');
  if (fld) {
    fld.value = num(minEl());
    fld.addEventListener('change', minElChanged);
  }
  // The panel follows the LOC field as it is typed. (The station card, the
  // band box and the WSJT-X client force it for their own fields.)
  // Only a keystroke that changes the DX position redraws it: typing the
  // rest of a locator that is not valid yet leaves the box as it is.
  $('loc')?.addEventListener('input', () => {
    const loc = locField();
    if ((loc2ll(loc) ? loc : '') !== shownDx) moonTick(true);
  });
  moonTableWire();
}
