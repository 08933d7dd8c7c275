// Band and mode tables, mode groups and report defaults. No DOM here: the
// "Bånd og mode" box (bandbox.js) and every other module read these tables.
import { readNumber, num } from './numfmt.js';

// [name, low MHz, high MHz]; both edges belong to the band. This order is the
// order of the band selector and of every per-band list in the page.
export const BANDS = [
  ['160m', 1.8, 2.0],
  ['80m', 3.5, 4.0],
  ['60m', 5.25, 5.45],
  ['40m', 7.0, 7.3],
  ['30m', 10.1, 10.15],
  ['20m', 14.0, 14.35],
  ['17m', 18.068, 18.168],
  ['15m', 21.0, 21.45],
  ['12m', 24.89, 24.99],
  ['10m', 28.0, 29.7],
  ['6m', 50.0, 54.0],
  ['4m', 70.0, 70.5],
  ['2m', 144.0, 146.0],
  ['70cm', 430.0, 440.0],
  ['23cm', 1240.0, 1300.0],
  ['13cm', 2300.0, 2450.0],
  ['9cm', 3300.0, 3500.0],
  ['6cm', 5650.0, 5850.0],
  ['3cm', 10000.0, 10500.0],
  ['1.2cm', 24000.0, 24250.0],
];

// Default frequency per band, as text in MHz; shown unchanged.
export const DEFFREQ = {
  '160m': '1.8',
  '80m': '3.5',
  '60m': '5.3',
  '40m': '7.0',
  '30m': '10.1',
  '20m': '14.0',
  '17m': '18.1',
  '15m': '21.0',
  '12m': '24.9',
  '10m': '28.0',
  '6m': '50.190',
  '4m': '70.200',
  '2m': '144.120',
  '70cm': '432.065',
  '23cm': '1296.050',
  '13cm': '2304.100',
  '9cm': '3400.100',
  '6cm': '5760.100',
  '3cm': '10368.100',
  '1.2cm': '24048.100',
};

// Contest band names; only the bands from 6m up have one.
export const EDIBAND = {
  '6m': '50 MHz',
  '4m': '70 MHz',
  '2m': '144 MHz',
  '70cm': '432 MHz',
  '23cm': '1296 MHz',
  '13cm': '2,3 GHz',
  '9cm': '3,4 GHz',
  '6cm': '5,7 GHz',
  '3cm': '10 GHz',
  '1.2cm': '24 GHz',
};

// The bands from 6m up, in table order: Alt+B cycles over these only.
export const VHF = ['6m', '4m', '2m', '70cm', '23cm', '13cm', '9cm', '6cm', '3cm', '1.2cm'];

export const MODES = [
  'CW',
  'Q65A',
  'Q65B',
  'Q65C',
  'Q65D',
  'Q65E',
  'JT65A',
  'JT65B',
  'JT65C',
  'JT4F',
  'JT4G',
  'FT8',
  'SSB',
  'MSK144',
];

// "CW", "PH" (phone) or "DG" (digital, also for an empty or missing mode).
export function modeGrp(m) {
  const u = String(m ?? '');
  if (u === 'CW') return 'CW';
  if (u === 'SSB' || u === 'FM' || u === 'AM') return 'PH';
  return 'DG';
}

// The name of the first band whose edges hold f, else ''.
export function bandFromFreq(f) {
  if (typeof f !== 'number' || Number.isNaN(f)) return '';
  for (const [name, lo, hi] of BANDS) if (f >= lo && f <= hi) return name;
  return '';
}

export function defRst(m) {
  return modeGrp(m) === 'CW' ? 'O' : '';
}

// Report suggestions per mode group, in the order they are offered.
export const REPS = {
  CW: ['O', 'RO', 'RRR', '73', 'M', 'T', '559', '579', '449'],
  PH: ['31', '41', '44', '55', '57', '59'],
  DG: Array.from({ length: 21 }, (_, i) => String(-10 - i)),
};

export function repsFor(m) {
  return REPS[modeGrp(m)];
}

// The band a frequency (MHz) lies on: [name, low, high], or undefined.
const bandOf = (f) => BANDS.find(([, lo, hi]) => f >= lo && f <= hi);

// A frequency text as the operator types it or a file holds it, read as
// every number field reads ("1.296,05", "1296.05", "144.120"; "1.296" is
// 1296 as only that lies on a band). Gives { value, text } (text: MHz with
// a decimal point, the digits as typed, as the log stores it), { value: NaN,
// text: '' } for an empty text, or { error } in Danish: not a number, on no
// band, or (with `band`) on another band than that.
export function readFreq(input, band) {
  if (!String(input ?? '').trim()) return { value: NaN, text: '' };
  const r = readNumber(input, { fits: (v) => !!bandOf(v) });
  if (r.error) return { error: 'Frekvens: ' + r.error };
  const on = bandOf(r.value);
  if (!on) return { error: 'Frekvens: ' + num(r.value) + ' MHz ligger ikke på noget bånd.' };
  if (band && on[0] !== band) {
    const b = BANDS.find((x) => x[0] === band);
    return {
      error:
        'Frekvens: ' +
        num(r.value) +
        ' MHz ligger ikke på ' +
        band +
        (b ? ' (' + num(b[1]) + '-' + num(b[2]) + ' MHz)' : '') +
        '.',
    };
  }
  return r;
}

// A stored or typed frequency as the page shows it: "1296.050" -> "1.296,050".
// A text that is no frequency is shown as it is, for the operator to mend.
export function freqShown(text) {
  const r = readFreq(text);
  if (r.error || !r.text) return String(text ?? '').trim();
  const dot = r.text.indexOf('.');
  return num(r.value, dot < 0 ? 0 : r.text.length - dot - 1);
}

// The frequency (MHz) in a text as readNumber reads it, on a band or not
// (a Doppler figure is still right off the bands); NaN if there is none.
export function parseFreq(text) {
  const r = readNumber(text, { fits: (v) => !!bandOf(v) });
  return r.error ? NaN : r.value;
}
// The frequency (MHz) used for Doppler: the field's text when it is a
// positive number, else the band's default frequency, else 144.
export function activeFreq(text, band) {
  const f = parseFreq(text);
  if (f > 0) return f;
  const d = parseFloat(DEFFREQ[band]);
  return d > 0 ? d : 144;
}
