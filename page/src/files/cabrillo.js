// The Cabrillo 3.0 log for the ARRL EME Contest and the CSV export. No DOM
// and no state here: the page (exports.js) passes the log, the entrant's
// settings and the card's filters in.
import { VHF, modeGrp, bandFromFreq } from '../core/bands.js';
import { freqText } from './adiffields.js';
import { CSV_FIELDS } from '../core/qso.js';
import { qsoCalc } from '../log/judge.js';

// The entrant settings stored under state.edi, in the card's order.
export const EDI_COMMON = [
  'TName',
  'Ops',
  'PClub',
  'cOp',
  'cBand',
  'cMode',
  'cPow',
  'Score',
  'RHBBS',
  'RName',
  'RAdr1',
  'RPoCo',
  'RCity',
  'RCoun',
  'Soap',
];

// Frequency column of a QSO line, per band from 6m up.
export const CABF = {
  '6m': '50',
  '4m': '70',
  '2m': '144',
  '70cm': '432',
  '23cm': '1.2G',
  '13cm': '2.3G',
  '9cm': '3.4G',
  '6cm': '5.7G',
  '3cm': '10G',
  '1.2cm': '24G',
};

// Band category codes (and the band filter's values): the frequency
// column's from 70cm up.
export const CABB = { ...CABF, '6m': '6M', '4m': '4M', '2m': '2M' };

// YYYYMMDD as YYYY-MM-DD; '' when shorter than 8 characters.
function fmtDate(s) {
  s = String(s ?? '');
  return s.length < 8 ? '' : s.slice(0, 4) + '-' + s.slice(4, 6) + '-' + s.slice(6, 8);
}

export const CAB_VERSION = 'Qx EME logbook 1.0';

// Control characters (line breaks, NUL, C1, the Unicode line and paragraph
// separators): none of them may reach a line of a written file, where one
// would split it or stop another program's reader.
// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const CONTROL = /[\x00-\x1f\x7f-\x9f\u2028\u2029]/g;
export const oneLine = (v) => (v == null ? '' : String(v).replace(CONTROL, ' '));

// Text on one line: '' for a missing value, control characters as blanks,
// trimmed.
export function clean(v) {
  return oneLine(v).trim();
}

// One token of a QSO line: no blank inside, which would shift every column
// after it for the contest's log checker.
const token = (v) => clean(v).replace(/\s+/g, '');

// Padded on the right to at least n characters; never cut.
export function cabPad(v, n) {
  return String(v ?? '').padEnd(n, ' ');
}

// The QSOs of the contest log, oldest first: complete, not duplicates (by the
// log's own rules, `opt` as state.opt), on a band from 6m up, inside the date
// range and the band and mode categories.
// filt: { from, to } as YYYY-MM-DD or YYYYMMDD (empty for none), cBand
// ("ALL" or a CABB code), cMode ("CW", "DIGI" or anything for all).
export function cabRows(qsos, filt = {}, opt = {}) {
  const from = String(filt.from ?? '').replace(/-/g, '');
  const to = String(filt.to ?? '').replace(/-/g, '');
  const cb = filt.cBand ?? '';
  const grp = filt.cMode === 'CW' ? 'CW' : filt.cMode === 'DIGI' ? 'DG' : '';
  // Flags only: the distance is not needed, so no own locator.
  const calc = qsoCalc(qsos, opt, '');
  const out = [];
  for (const q of qsos) {
    const d = String(q.date ?? '');
    if (from && d < from) continue;
    if (to && d > to) continue;
    const code = CABB[q.band];
    if (!code) continue;
    if (cb && cb !== 'ALL' && cb !== code) continue;
    if (grp && modeGrp(q.mode) !== grp) continue;
    if (q.qst === 'N') continue;
    const r = calc.get(q.id);
    if (r && r.flg === 'D') continue;
    out.push(q);
  }
  return out.reverse();
}

const BAD_NAME = /[\\/:*?"<>|\s]+/g;

// call + "-ARRL-EME-" + date of the oldest row (else `today`, YYYYMMDD) + ".log".
export function ediFileName(call, rows, today) {
  const c = (String(call ?? '').trim() || 'LOG').toUpperCase().replace(BAD_NAME, '-');
  const d = String(rows && rows.length ? rows[0].date : (today ?? ''));
  return c + '-ARRL-EME-' + d.slice(0, 4) + '-' + d.slice(4, 6) + '-' + d.slice(6, 8) + '.log';
}

// The QSO count per band of the ten contest bands, in table order.
export function ediBandCounts(qsos) {
  const n = {};
  for (const b of VHF) n[b] = 0;
  for (const q of qsos) if (n[q.band] !== undefined) n[q.band]++;
  return n;
}

// The Cabrillo text, or { error }.
// a: { call, loc } the own station (trimmed, upper case), edi the entrant
// settings, rows from cabRows.
// Gives { text, n, bands } where bands is a Map band -> QSO lines, in the
// order the bands first appear among the rows.
export function buildEdi({ call, loc, edi = {}, rows }) {
  call = clean(call);
  if (!call) return { error: 'Udfyld dit kaldesignal under 6:Opsætning.' };
  if (!rows || !rows.length) return { error: "Ingen komplette QSO'er matcher bånd, mode og datoer." };
  const lines = [];
  const head = (k, v) => {
    const c = clean(v);
    if (c) lines.push(k + ': ' + c);
  };
  const or = (v, d) => clean(v) || d;
  head('START-OF-LOG', '3.0');
  head('CONTEST', or(edi.TName, 'ARRL-EME'));
  head('CALLSIGN', call);
  head('GRID-LOCATOR', String(loc ?? '').slice(0, 6));
  head('CATEGORY-OPERATOR', or(edi.cOp, 'SINGLE-OP'));
  head('CATEGORY-BAND', or(edi.cBand, 'ALL'));
  head('CATEGORY-MODE', or(edi.cMode, 'MIXED'));
  head('CATEGORY-POWER', or(edi.cPow, 'HIGH'));
  head('CLAIMED-SCORE', edi.Score);
  head('CLUB', edi.PClub);
  head('OPERATORS', or(edi.Ops, call).toUpperCase());
  head('NAME', edi.RName);
  head('ADDRESS', edi.RAdr1);
  head('ADDRESS-CITY', edi.RCity);
  head('ADDRESS-POSTALCODE', edi.RPoCo);
  head('ADDRESS-COUNTRY', edi.RCoun);
  head('EMAIL', edi.RHBBS);
  head('CREATED-BY', CAB_VERSION);
  head('SOAPBOX', edi.Soap);
  const bands = new Map();
  const own = cabPad(token(call), 13);
  for (const q of rows) {
    const d = String(q.date ?? '');
    lines.push(
      'QSO: ' +
        cabPad(CABF[q.band], 5) +
        ' ' +
        cabPad(modeGrp(q.mode), 2) +
        ' ' +
        clean(fmtDate(d)) +
        ' ' +
        (token(String(q.time ?? '').slice(0, 4)) || '-') +
        ' ' +
        own +
        ' ' +
        cabPad(token(q.rsts) || '-', 5) +
        ' ' +
        cabPad(token(q.call), 13) +
        ' ' +
        (token(q.rstr) || '-'),
    );
    bands.set(q.band, (bands.get(q.band) || 0) + 1);
  }
  lines.push('END-OF-LOG:');
  return { text: lines.join('\r\n') + '\r\n', n: rows.length, bands };
}

// ---- CSV ---------------------------------------------------------------------

export const CSV_HEAD = CSV_FIELDS.map((f) => f.label);

// How a field is written in its cell, where not as stored.
// A frequency off the QSO's own band is left out, as the ADIF export does.
const CSV_OUT = {
  date: fmtDate,
  time: (t) => csvTime(t),
  qst: (v) => (v === 'N' ? 'Nej' : 'Ja'),
  freq: (v, q) => (freqText(v) && bandFromFreq(Number(freqText(v))) === q.band ? v : ''),
};

// A carriage return is quoted too: spreadsheet programs end a row at one.
const NEEDS_QUOTE = /[",;\n\r]/;

// A text a spreadsheet would take for a formula ("=", "+", "-", "@" first)
// gets an apostrophe before it, so it is shown as the text it is; a plain
// number ("-21", "-0.5") stays a number.
const FORMULA = /^[=+\-@]/;
const PLAIN_NUMBER = /^[+-]?\d+([.,]\d+)?$/;

function cell(v) {
  let s = oneLine(v);
  if (FORMULA.test(s) && !PLAIN_NUMBER.test(s)) s = "'" + s;
  return NEEDS_QUOTE.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

function csvTime(t) {
  const s = String(t ?? '');
  if (!s) return '';
  const hm = s.slice(0, 2) + ':' + s.slice(2, 4);
  return s.length >= 6 ? hm + ':' + s.slice(4, 6) : hm;
}

// The whole log, oldest first: a byte-order mark, ";" between cells, a line
// feed between lines and none after the last.
export function csv(qsos) {
  const lines = [CSV_HEAD.map(cell).join(';')];
  for (let i = qsos.length - 1; i >= 0; i--) {
    const q = qsos[i];
    lines.push(CSV_FIELDS.map((f) => cell(CSV_OUT[f.name] ? CSV_OUT[f.name](q[f.name], q) : q[f.name])).join(';'));
  }
  return '\uFEFF' + lines.join('\n');
}
