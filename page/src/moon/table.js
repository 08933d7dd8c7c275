// Tab 8 "Måne og fælles vindue": the Moon at both stations every half hour
// over 12 hours to 7 days, with the common windows summed up above.
import { $ } from '../core/dom.js';
import { pad } from '../core/dates.js';
import { myLoc, freqMHz } from '../core/active.js';
import { loc2ll } from './geo.js';
import { moonAt, dopHz, fmtHz, polOffset, degradation, dk1, r1 } from './ephemeris.js';
import { minEl } from './stamp.js';
import { moonWindows, hhmm, fmtDec } from './windows.js';
import { num, deg, signed } from '../core/numfmt.js';

const HALF_HOUR = 1800000;
const HOUR = 3600000;
const PERIODS = [12, 24, 48, 168];
const DX_DEBOUNCE_MS = 250;

const upLoc = (el) =>
  String(el?.value ?? '')
    .trim()
    .toUpperCase();

// The table's start: the field's date and time read as UTC (the picker shows
// local time, the label says UTC); another form gives now; an empty field
// now on the half hour.
export function tableStart(value, now = Date.now()) {
  const v = String(value ?? '');
  if (v === '') return Math.floor(now / HALF_HOUR) * HALF_HOUR;
  const m = /^(\d{4})-(\d\d)-(\d\d)[T ](\d\d):(\d\d)$/.exec(v);
  if (!m) return now;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]);
}

export function tablePeriod(value) {
  const h = Number(value);
  return PERIODS.includes(h) ? h : 24;
}

// "2 t 05 min": whole hours and the rest in minutes.
function span(ms) {
  const min = Math.round(ms / 60000);
  return Math.floor(min / 60) + ' t ' + pad(min % 60) + ' min';
}

const deg0 = (x) => deg(x, 0);
const deg1 = (x) => deg(x, 1);

function td(text, cls) {
  const c = document.createElement('td');
  c.textContent = text;
  if (cls) c.className = cls;
  return c;
}

export function moonTable() {
  const sum = $('mt_sum'),
    head = $('mt_head'),
    body = $('mt_rows');
  if (!sum) return;
  const own = loc2ll(myLoc());
  if (!own) {
    sum.replaceChildren('Udfyld din locator under 6:Opsætning.');
    head.replaceChildren();
    body.replaceChildren();
    return;
  }
  const dxLoc = upLoc($('mt_dx'));
  const dx = loc2ll(dxLoc);
  const now = Date.now();
  const start = tableStart($('mt_start').value, now);
  const period = tablePeriod($('mt_per').value);
  const f = freqMHz(),
    me = minEl();

  // Summary on the 5-minute grid.
  const ws = moonWindows(own, dx, start, period, me);
  const lines = [
    (dx ? 'Fælles måne med ' + dxLoc : 'Månen oppe hos dig') +
      ' (over ' +
      num(me) +
      '°), ' +
      period +
      ' timer fra ' +
      hhmm(start, now) +
      ' UTC:',
  ];
  if (!ws.length) lines.push('Ingen vinduer i perioden.');
  const endAll = start + period * HOUR;
  for (const w of ws) {
    lines.push(
      (w.open ? '(fra start) ' : '') +
        hhmm(w.start, now) +
        ' til ' +
        (w.end != null ? hhmm(w.end, now) : 'efter perioden') +
        ' UTC · ' +
        span((w.end ?? endAll) - w.start) +
        ' · max El ' +
        deg0(w.maxA) +
        (dx ? ' / DX ' + deg0(w.maxB) : ''),
    );
  }
  sum.replaceChildren(
    ...lines.map((l) => {
      const d = document.createElement('div');
      d.textContent = l;
      return d;
    }),
  );

  // The table on the 30-minute grid.
  // The degradation is the path's: both legs with a DX station, else the
  // own echo's, like the Doppler beside it.
  const heads = dx
    ? ['UTC', 'Mit Az', 'Mit El', 'DX Az', 'DX El', 'Doppler', 'Pol.-forsk.', 'Degr. dB', 'Dec', '']
    : ['UTC', 'Mit Az', 'Mit El', 'Ekko-Doppler', 'Degr. dB', 'Dec', ''];
  const hr = document.createElement('tr');
  for (const h of heads) {
    const th = document.createElement('th');
    th.textContent = h;
    hr.appendChild(th);
  }
  head.replaceChildren(hr);

  const frag = document.createDocumentFragment();
  let day = '';
  for (let i = 0, n = period * 2; i <= n; i++) {
    const t = start + i * HALF_HOUR;
    const dt = new Date(t);
    const date = dt.getUTCFullYear() + '-' + pad(dt.getUTCMonth() + 1) + '-' + pad(dt.getUTCDate());
    if (date !== day) {
      day = date;
      const r = document.createElement('tr');
      r.className = 'mt-day';
      const c = td(date);
      c.colSpan = heads.length;
      r.appendChild(c);
      frag.appendChild(r);
    }
    const a = moonAt(own, t);
    const b = dx ? moonAt(dx, t) : null;
    const upA = a.el >= me;
    const upB = b ? b.el >= me : upA;
    const both = upA && upB;
    const r = document.createElement('tr');
    if (both) r.className = 'mt-both';
    r.appendChild(td(pad(dt.getUTCHours()) + ':' + pad(dt.getUTCMinutes())));
    const mA = upA ? '' : 'muted';
    r.appendChild(td(deg1(a.az), mA));
    r.appendChild(td(deg1(a.el), mA));
    if (b) {
      const mB = upB ? '' : 'muted';
      r.appendChild(td(deg1(b.az), mB));
      r.appendChild(td(deg1(b.el), mB));
      r.appendChild(td(fmtHz(dopHz(a.rr + b.rr, f))));
      r.appendChild(td(signed(r1(polOffset(a.pa, b.pa)), 1) + '°'));
      r.appendChild(td(dk1(degradation(a.dist, own[0], b.dist, dx[0]))));
    } else {
      r.appendChild(td(fmtHz(dopHz(2 * a.rr, f))));
      r.appendChild(td(dk1(degradation(a.dist, own[0]))));
    }
    r.appendChild(td(fmtDec(a.dec)));
    r.appendChild(td(both ? (b ? 'fælles' : 'oppe') : ''));
    frag.appendChild(r);
  }
  body.replaceChildren(frag);
}

// Showing tab 8: a valid locator in the entry line fills an empty DX field.

export function moonTabShown() {
  const fld = $('mt_dx');
  if (!fld) return;
  const loc = upLoc($('loc'));
  if (fld.value.trim() === '' && loc2ll(loc)) fld.value = loc;
  moonTable();
}

let dxTimer = null;

export function moonTableWire() {
  const dxf = $('mt_dx');
  if (!dxf) return;
  dxf.addEventListener('input', () => {
    clearTimeout(dxTimer);
    dxTimer = setTimeout(moonTable, DX_DEBOUNCE_MS);
  });
  $('mt_start').addEventListener('change', moonTable);
  $('mt_per').addEventListener('change', moonTable);
  $('mt_now').addEventListener('click', () => {
    $('mt_start').value = '';
    moonTable();
  });
  $('mt_useloc').addEventListener('click', () => {
    dxf.value = upLoc($('loc'));
    moonTable();
  });
}
