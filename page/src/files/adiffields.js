// What each ADIF field may hold: a record that can become a QSO at all
// (call, date, time), and the optional fields an import leaves out and an
// export does not write.
import { bandFromFreq } from '../core/bands.js';
import { APP, pageBand } from './adifmodes.js';
import { pwrText } from '../core/qso.js';

// A call other programs and the Cabrillo line can take: printable ASCII
// without blanks (a blank splits the Cabrillo QSO line).
const CALL_OK = /^[\x21-\x7e]{1,20}$/;
const DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// YYYYMMDD a real calendar date from 1930-01-01 (where ADIF's dates begin).
export function realDate(d) {
  if (!/^\d{8}$/.test(d) || d < '19300101') return false;
  const y = +d.slice(0, 4),
    m = +d.slice(4, 6),
    day = +d.slice(6, 8);
  if (m < 1 || m > 12 || day < 1) return false;
  const leap = m === 2 && ((y % 4 === 0 && y % 100 !== 0) || y % 400 === 0);
  return day <= DAYS[m - 1] + (leap ? 1 : 0);
}

// HHMM or HHMMSS a real time of day.
export function realTime(t) {
  if (!/^(\d{4}|\d{6})$/.test(t)) return false;
  return +t.slice(0, 2) < 24 && +t.slice(2, 4) < 60 && (t.length === 4 || +t.slice(4, 6) < 60);
}

export const callOf = (r) =>
  String(r.CALL ?? '')
    .trim()
    .toUpperCase();
export const dateOf = (r) => String(r.QSO_DATE ?? '').replace(/\D/g, '');
export const timeOf = (r) => String(r.TIME_ON ?? '0000').replace(/\D/g, '');

// The UTC date of tomorrow as YYYYMMDD: a clock a day ahead is still taken.
const tomorrow = (now) => new Date(now + 86400000).toISOString().slice(0, 10).replace(/-/g, '');

// Why a record cannot become a QSO: 'call', 'date' (no real date, before
// 1930 or after tomorrow) or 'time'; '' when it can.
export function adifFault(r, now = Date.now()) {
  if (!CALL_OK.test(callOf(r))) return 'call';
  if (!realDate(dateOf(r)) || dateOf(r) > tomorrow(now)) return 'date';
  if (!realTime(timeOf(r))) return 'time';
  return '';
}

// FREQ as the MHz text: a positive decimal on a band the log knows (a comma
// read as a decimal point), the digits kept as written (so a restored backup
// writes "144.120" again); '' for anything else.
export function freqText(v) {
  const t = String(v ?? '')
    .trim()
    .replace(',', '.');
  return /^\d+(\.\d+)?$/.test(t) && bandFromFreq(Number(t)) ? t : '';
}

// Maidenhead locators of 4, 6 or 8 characters.
const LOC_OK = /^[A-R]{2}[0-9]{2}([A-X]{2}([0-9]{2})?)?$/i;
export const locOk = (l) => LOC_OK.test(String(l ?? ''));

// No control characters in a String; a MultilineString (NOTES) may also
// hold line breaks.
// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const CTRL = /[\x00-\x1f\x7f]/;
// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const CTRL_ML = /[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]/;

// The fields the import reads that a record can do without: each is left
// out when it holds what it may not. CALL, QSO_DATE and TIME_ON are judged
// by adifFault, as a record without them is no QSO.
const OPTIONAL = [
  'BAND',
  'FREQ',
  'MODE',
  'SUBMODE',
  'RST_SENT',
  'RST_RCVD',
  'NAME',
  'QTH',
  'TX_PWR',
  'GRIDSQUARE',
  'COMMENT',
  'NOTES',
  'QSO_COMPLETE',
  APP + 'MODE',
  APP + 'SPO',
  APP + 'DGRD',
];

// The Moon figures' ranges: the offset is folded into -90..90 degrees, the
// degradation is never below zero and a few dB at most.
const MOON_RANGE = { [APP + 'SPO']: [-90, 90], [APP + 'DGRD']: [0, 10] };
const NUM = /^[+-]?\d+(\.\d+)?$/;

// Why a field must be left out: 'ctrl', 'freq', 'loc', 'moon' or 'pwr'; '' when it
// may stay.
export function fieldFault(k, value) {
  const v = String(value ?? '').trim();
  if ((k === 'NOTES' ? CTRL_ML : CTRL).test(v)) return 'ctrl';
  if (k === 'FREQ') return v === '' || freqText(v) ? '' : 'freq';
  if (k === 'GRIDSQUARE') return v === '' || locOk(v) ? '' : 'loc';
  if (k === 'TX_PWR') return v === '' || pwrText(v) ? '' : 'pwr';
  const range = MOON_RANGE[k];
  if (range && v !== '') {
    const x = Number(v);
    return NUM.test(v) && x >= range[0] && x <= range[1] ? '' : 'moon';
  }
  return '';
}

// The record with every field that may not stay left out; `left` counts them
// by reason. A FREQ that lies off the record's own BAND is left out too
// ('band'): the band names the QSO, so the frequency is the field in doubt.
export function adifClean(r, left) {
  let out = r;
  const drop = (k, why) => {
    if (out === r) out = { ...r };
    delete out[k];
    if (left) left[why] = (left[why] ?? 0) + 1;
  };
  for (const k of OPTIONAL) {
    if (!(k in r)) continue;
    const why = fieldFault(k, r[k]);
    if (why) drop(k, why);
  }
  const band = pageBand(out.BAND);
  const f = freqText(out.FREQ);
  if (band && f && bandFromFreq(Number(f)) !== band) drop('FREQ', 'band');
  return out;
}
