import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AdifParser } from 'adif-parser-ts';
import { adifParse, adifRecords } from '../../../src/files/adifread.js';
import { udpMode, adifMode, pageBand } from '../../../src/files/adifmodes.js';
import { realDate, realTime } from '../../../src/files/adiffields.js';
import { blen, f, adif, makeRecords } from '../../../src/files/adifwrite.js';
import { adifImport, adifQso, importText } from '../../../src/files/adifimport.js';
import { sortLog } from '../../../src/log/model.js';
import { MODES } from '../../../src/core/bands.js';

const fx = (name) => new URL('../../fixtures/' + name, import.meta.url);
const LOG = JSON.parse(readFileSync(fx('small-log.json'), 'utf8'));

// The bytes of a text as a UTF-8 file holds them.
const utf8 = (text) => Buffer.from(text, 'utf8');
const NO_WHY = { call: 0, date: 0, time: 0, cut: 0 };
const NO_LEFT = { freq: 0, band: 0, loc: 0, ctrl: 0, moon: 0, pwr: 0 };
// An import's counts with nothing left out and every length in bytes.
const CLEAN = { left: NO_LEFT, chars: 0 };

const clone = (x) => JSON.parse(JSON.stringify(x));

function qso(o) {
  return {
    id: o.id ?? 'x' + Math.random().toString(36).slice(2), call: 'DL7APV', date: '20251213', time: '120000',
    freq: '144.120', band: '2m', mode: 'CW', rsts: 'O', rstr: 'O', loc: 'JO62QM', name: '', qth: '',
    comment: '', qst: 'Y', ...o,
  };
}

test('the export of a known log equals the hand-written file byte for byte', () => {
  const want = readFileSync(fx('small-log.adi'));
  const got = Buffer.from(adif(LOG.qsos, LOG.my), 'utf8');
  assert.equal(got.toString('utf8'), want.toString('utf8'));
  assert.ok(got.equals(want));
  assert.ok(!got.includes(0x0d), 'line feeds only');
});

test('records made ahead a slice at a time give the export byte for byte, also after the own station changed', async () => {
  // The slices' message port does not hold node's event loop open.
  const alive = setInterval(() => {}, 1000);
  try {
    const want = readFileSync(fx('small-log.adi'), 'utf8');
    const qsos = clone(LOG.qsos);
    await makeRecords(qsos, LOG.my, 1);
    assert.equal(adif(qsos, LOG.my), want);
    // Made for the old station, each record is made again for the new one.
    const moved = { call: 'OZ9XYZ', loc: 'JO55AA' };
    await makeRecords(qsos, moved, 2);
    assert.equal(adif(qsos, moved), adif(clone(LOG.qsos), moved));
    assert.equal(adif(qsos, moved).split('<MY_GRIDSQUARE:6>JO55AA').length - 1, qsos.length);
  } finally {
    clearInterval(alive);
  }
});

test('an independent ADIF reader finds every field with its value and in its order', () => {
  const log = clone(LOG.qsos);
  // Characters of 2, 3 and 4 bytes and tag-like text inside values.
  log.unshift(qso({ id: 'z1', call: 'OZ9ZZ', date: '20251215', name: 'Æbleø <Å>', qth: '€ 10 km',
    comment: 'moon 🌕 <EOR> ok', mode: 'Q65C', band: '1.2cm', freq: '24048.1' }));
  // The reader counts characters; given the bytes one per character it
  // counts bytes, as an ADIF length does.
  const bytes = Buffer.from(adif(log, LOG.my), 'utf8').toString('latin1');
  const parsed = AdifParser.parseAdi(bytes);
  assert.equal(parsed.header.text, 'Qx EME logbook ADIF export');
  assert.equal(parsed.header.adif_ver, '3.1.4');
  assert.equal(parsed.header.programid, 'Qx EME logbook');
  const recs = parsed.records.map((r) => Object.fromEntries(Object.entries(r)
    .map(([k, v]) => [k, Buffer.from(v, 'latin1').toString('utf8').trimEnd()])));
  const my = { prop_mode: 'EME', station_callsign: 'OZ1ABC', my_gridsquare: 'JO65HP' };
  const want = [
    { call: 'DL7APV', qso_date: '20251213', time_on: '123456', band: '2m', freq: '144.120', mode: 'CW',
      rst_sent: 'O', rst_rcvd: 'RO', name: 'Jørgen', qth: 'Berlin', gridsquare: 'JO62QM', qso_complete: 'Y' },
    { call: 'K1JT', qso_date: '20251213', time_on: '130102', band: '23cm', freq: '1296.050', mode: 'MFSK',
      submode: 'Q65', rst_sent: '-21', rst_rcvd: '-19', name: 'Joe', qth: 'Princeton, NJ', gridsquare: 'FN20QI',
      comment: 'Q65B nice sig', qso_complete: 'Y' },
    { call: 'OH2DG', qso_date: '20251214', time_on: '081500', band: '70cm', mode: 'SSB', submode: 'USB',
      rst_sent: '55', name: 'Åse', gridsquare: 'KP20', comment: 'say "hi"; later', qso_complete: 'N' },
    { call: 'F/DL7APV/P', qso_date: '20251214', time_on: '091000', band: '2m', freq: '144.130', mode: 'CW',
      rst_rcvd: 'O', qso_complete: 'Y' },
    { call: 'W5LUA', qso_date: '20251214', time_on: '101500', band: '1.25cm', freq: '24048.100', mode: 'JT4',
      submode: 'JT4F', rst_sent: '-10', rst_rcvd: '-12', gridsquare: 'EM13', qso_complete: 'Y' },
    { call: 'G3SEK', qso_date: '20251214', time_on: '110000', band: '20m', freq: '14.074', mode: 'FT8',
      rst_sent: '-05', rst_rcvd: '-07', gridsquare: 'IO91IP', qso_complete: 'Y' },
    { call: 'OZ9ZZ', qso_date: '20251215', time_on: '120000', band: '1.25cm', freq: '24048.1', mode: 'MFSK',
      submode: 'Q65', rst_sent: 'O', rst_rcvd: 'O', name: 'Æbleø <Å>', qth: '€ 10 km', gridsquare: 'JO62QM',
      comment: 'Q65C moon 🌕 <EOR> ok', qso_complete: 'Y' },
  ];
  const ORDER = ['call', 'qso_date', 'time_on', 'band', 'freq', 'mode', 'submode', 'rst_sent', 'rst_rcvd', 'name',
    'qth', 'gridsquare', 'comment', 'prop_mode', 'qso_complete', 'station_callsign', 'my_gridsquare'];
  assert.equal(recs.length, want.length);
  want.forEach((w, i) => {
    const full = { ...w, ...my };
    assert.deepEqual(recs[i], full, 'record ' + (i + 1));
    assert.deepEqual(Object.keys(recs[i]), ORDER.filter((k) => k in full), 'order of record ' + (i + 1));
  });
});

test('field encoding counts UTF-8 bytes and leaves out empty values', () => {
  const cases = [
    ['', 0], ['abc', 3], ['æøå', 6], ['ÆØÅ', 6], ['€', 3], ['🌕', 4], ['a\ud800b', 5], ['\udc00', 3],
  ];
  for (const [s, n] of cases) {
    assert.equal(blen(s), n, JSON.stringify(s));
    assert.equal(blen(s), new TextEncoder().encode(s).length, 'as encoded: ' + JSON.stringify(s));
  }
  assert.equal(f('NAME', 'Jørgen'), '<NAME:7>Jørgen ');
  for (const v of ['', null, undefined]) assert.equal(f('NAME', v), '');
  assert.equal(f('FREQ', 0), '<FREQ:1>0 ');
});

test('mode mapping for export', () => {
  const cases = [
    ['Q65A', 'MFSK', 'Q65'], ['Q65E', 'MFSK', 'Q65'], ['Q65', 'MFSK', 'Q65'], ['JT65B', 'JT65', 'JT65B'],
    ['JT65', 'JT65', ''], ['JT4F', 'JT4', 'JT4F'], ['JT4', 'JT4', ''], ['JT9A', 'JT9', 'JT9A'], ['JT9H', 'JT9', 'JT9H'],
    ['JT9', 'JT9', ''], ['FT4', 'MFSK', 'FT4'], ['FST4', 'MFSK', 'FST4'], ['ISCAT-B', 'ISCAT', 'ISCAT-B'],
    ['SSB', 'SSB', 'USB'], ['CW', 'CW', ''], ['FT8', 'FT8', ''], ['MSK144', 'MSK144', ''], ['FSK441', 'FSK441', ''],
    ['DIGI', 'MFSK', ''], ['PI4', 'MFSK', ''], ['ECHO', 'MFSK', ''],
  ];
  for (const [m, mode, sub] of cases) assert.deepEqual(adifMode(m), [mode, sub], m);
});

test('a log without own station data leaves out the station fields, and 1.2cm is written 1.25cm', () => {
  const text = adif([qso({ band: '1.2cm', mode: 'CW', comment: 'x' })], { call: '', loc: '' });
  const line = text.split('\n')[3];
  assert.match(line, /<BAND:6>1\.25cm /);
  assert.match(line, /<COMMENT:1>x <PROP_MODE:3>EME <QSO_COMPLETE:1>Y <EOR>$/);
  assert.equal(adif([], {}), 'Qx EME logbook ADIF export\n<ADIF_VER:5>3.1.4 <PROGRAMID:14>Qx EME logbook <EOH>\n\n');
});

test('adifParse', () => {
  const cases = [
    ['lower-case names', '<call:5>OZ1AB <qso_date:8>20251213', { CALL: 'OZ1AB', QSO_DATE: '20251213' }],
    ['type indicator', '<CALL:5:S>OZ1AB <FREQ:7:N>144.120', { CALL: 'OZ1AB', FREQ: '144.120' }],
    ['trailing blanks inside the length', '<NAME:7>Bo     <QTH:3> x ', { NAME: 'Bo', QTH: 'x' }],
    ['tag-like text inside a value', '<COMMENT:12>a<b:1>c> <x <NAME:2>Bo', { COMMENT: 'a<b:1>c> <x', NAME: 'Bo' }],
    ['tags without length and text between', 'hdr <EOH> junk <CALL:2>K1 <EOR> <B>', { CALL: 'K1' }],
    ['a later tag wins', '<CALL:2>K1<CALL:3>K1J', { CALL: 'K1J' }],
    ['length beyond the end', '<CALL:10>K1JT', null],
    ['length beyond the end after a whole field', '<NAME:2>Bo <call:99999999999>X <eor>', null],
    ['"<eor>" and "<eoh>" inside values', '<COMMENT:10>x <EOR> y <NAME:5><EOH> <CALL:2>K1 <EOR>', { COMMENT: 'x <EOR> y', NAME: '<EOH>', CALL: 'K1' }],
    ['zero length', '<CALL:0><NAME:2>Bo', { CALL: '', NAME: 'Bo' }],
    ['no tags', 'nothing here < > <a:b>', {}],
    ['not quite tags', '<:5>abcde <CALL:>x <CA LL:2>ab <CALL:2:S2>ab <CALL:2 >ab <NAME:2', {}],
    ['empty type indicator', '<CALL:2:>K1', { CALL: 'K1' }],
    ['empty', '', {}],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(adifParse(text), want, what);
});

test('udpMode', () => {
  const status = { WSJT: { submode: ' b ' }, X: { submode: 'Q' }, NOSUB: {} };
  const cases = [
    ['MFSK', 'Q65', 'WSJT', 'Q65B'],
    ['Q65', '', '', 'Q65'],
    ['Q65', '', 'NONE', 'Q65'],
    ['q65', 'c', 'WSJT', 'Q65C'],
    ['JT65', 'JT65C', '', 'JT65C'],
    ['JT4', 'JT4G', '', 'JT4G'],
    ['JT9', '', 'WSJT', 'JT9B'],
    ['Q65', 'XY', 'X', 'Q65'],
    ['Q65', '', 'NOSUB', 'Q65'],
    ['MFSK', '', '', 'MFSK'],
    ['MFSK', 'FT4', '', 'FT4'],
    ['USB', '', '', 'SSB'],
    ['lsb', '', '', 'SSB'],
    ['', '', '', 'DIGI'],
    [undefined, undefined, '', 'DIGI'],
    ['FT8', '', 'WSJT', 'FT8'],
    [' cw ', '', '', 'CW'],
  ];
  for (const [m, s, id, want] of cases) assert.equal(udpMode(m, s, id, status), want, `${m}/${s}/${id}`);
});

test('adifRecords: header, record ends, records without a call', () => {
  const text = 'Some header <adif_ver:5>3.1.4 <call:4>HDR1 <eoh>\n' +
    '<CALL:4>K1JT <QSO_DATE:8>20251213 <eor>\n' +
    '<NAME:2>Bo <EOR>\n' + // no call: skipped
    '<call:5>OZ1AB <Qso_Date:8>20251214 <Eor>\n' +
    '<CALL:5>DL7AP <QSO_DATE:8>20251215'; // the last one without <EOR>
  const recs = adifRecords(text);
  assert.deepEqual(recs, [
    { CALL: 'K1JT', QSO_DATE: '20251213' },
    { CALL: 'OZ1AB', QSO_DATE: '20251214' },
    { CALL: 'DL7AP', QSO_DATE: '20251215' },
  ]);
  assert.deepEqual(adifRecords('no adif at all'), []);
  assert.deepEqual(adifRecords('<ADIF_VER:5>3.1.4 <EOH>\n'), []);
});

test('adifRecords decodes each value as UTF-8 where it is UTF-8, else as Latin-1', () => {
  const utf = '<CALL:5>OZ1AB <NAME:6>ÆØÅ <QTH:6>æøå <EOR>';
  assert.deepEqual(adifRecords(utf8(utf)), [{ CALL: 'OZ1AB', NAME: 'ÆØÅ', QTH: 'æøå' }]);
  // Latin-1 (with windows-1252's "€") beside UTF-8 in one record: each value
  // on its own.
  const mixed = Buffer.concat([
    Buffer.from('<CALL:5>OZ1AB <NAME:4>', 'latin1'), utf8('Jø'), Buffer.from('n <QTH:5>', 'latin1'),
    Buffer.from('Årh', 'latin1'), Buffer.from('\x80s <COMMENT:2>', 'latin1'), utf8('é'), Buffer.from(' <EOR>'),
  ]);
  assert.deepEqual(adifRecords(mixed), [{ CALL: 'OZ1AB', NAME: 'Jøn', QTH: 'Årh€s', COMMENT: 'é' }]);
  // A text given instead of bytes is taken as UTF-8.
  assert.deepEqual(adifRecords('<CALL:5>OZ1AB <NAME:5>Ω€ <EOR>'), [{ CALL: 'OZ1AB', NAME: 'Ω€' }]);
});

test('import: a log with æ, ø, å, Q65B, SSB and an incomplete QSO comes back', () => {
  const src = [
    qso({ call: 'LA9XY', date: '20251213', time: '200000', mode: 'Q65B', band: '2m', freq: '144.120', name: 'Kåre Ørsted',
      qth: 'Ærøskøbing', comment: 'good æøå', rsts: '-21', rstr: '-23', loc: 'JP50AA' }),
    qso({ call: 'OH2DG', date: '20251213', time: '190000', mode: 'SSB', band: '70cm', freq: '432.065', rsts: '55', rstr: '57',
      loc: 'KP20', name: 'Åse', qst: 'N' }),
    qso({ call: 'W5LUA', date: '20251213', time: '180000', mode: 'JT4F', band: '1.2cm', freq: '24048.100', loc: 'EM13ab' }),
    qso({ call: 'DL7APV', date: '20251213', time: '1700', mode: 'CW', band: '23cm', freq: '', rsts: '', rstr: '', loc: '' }),
  ];
  const text = utf8(adif(src, { call: 'OZ1ABC', loc: 'JO65HP' }));
  const log = [];
  const stamped = [];
  const res = adifImport(text, log, { band: '6m', stamp: (q) => { stamped.push(q.call); q.el = 1; } });
  assert.deepEqual(res, { n: 4, add: 4, dup: 0, bad: 0, why: NO_WHY, ...CLEAN });
  assert.deepEqual(stamped, ['DL7APV', 'W5LUA', 'OH2DG', 'LA9XY'], 'stamped in file order, oldest first');
  const strip = ({ id, el, ...rest }) => rest;
  assert.deepEqual(log.map(strip), [
    { call: 'LA9XY', date: '20251213', time: '200000', freq: '144.120', band: '2m', mode: 'Q65B', rsts: '-21', rstr: '-23',
      loc: 'JP50AA', name: 'Kåre Ørsted', qth: 'Ærøskøbing', comment: 'good æøå', qst: 'Y' },
    { call: 'OH2DG', date: '20251213', time: '190000', freq: '432.065', band: '70cm', mode: 'SSB', rsts: '55', rstr: '57',
      loc: 'KP20', name: 'Åse', qth: '', comment: '', qst: 'N' },
    { call: 'W5LUA', date: '20251213', time: '180000', freq: '24048.100', band: '1.2cm', mode: 'JT4F', rsts: 'O', rstr: 'O',
      loc: 'EM13AB', name: '', qth: '', comment: '', qst: 'Y' },
    { call: 'DL7APV', date: '20251213', time: '170000', freq: '', band: '23cm', mode: 'CW', rsts: '', rstr: '',
      loc: '', name: '', qth: '', comment: '', qst: 'Y' },
  ]);
  for (const q of log) assert.match(q.id, /^[0-9a-z]{9,}$/);
  assert.equal(new Set(log.map((q) => q.id)).size, 4);
  assert.ok(log.every((q) => q.el === 1));
});

test('importing the log\'s own export adds nothing', () => {
  const log = clone(LOG.qsos);
  const before = JSON.stringify(log);
  const res = adifImport(utf8(adif(log, LOG.my)), log, { band: '2m' });
  assert.deepEqual(res, { n: 6, add: 0, dup: 6, bad: 0, why: NO_WHY, ...CLEAN });
  assert.equal(JSON.stringify(log), before);
});

test('import: time, band, frequency, comment and completeness of a record', () => {
  const rec = (o) => ({ CALL: 'k1jt', QSO_DATE: '2025-12-13', ...o });
  const cases = [
    ['TIME_ON 1234', { TIME_ON: '1234' }, { time: '123400' }],
    ['no TIME_ON', {}, { time: '000000' }],
    ['TIME_ON 12:34:56', { TIME_ON: '12:34:56' }, { time: '123456' }],
    ['BAND 2M', { BAND: '2M' }, { band: '2m' }],
    ['BAND 1.25CM', { BAND: '1.25CM' }, { band: '1.2cm' }],
    ['BAND 1.2cm of older exports', { BAND: '1.2cm' }, { band: '1.2cm' }],
    ['unknown band, FREQ 1296.1', { BAND: '33cm', FREQ: '1296.1' }, { band: '23cm', freq: '1296.1' }],
    ['no band, FREQ with a comma', { FREQ: '144,120' }, { band: '2m', freq: '144.120' }],
    ['FREQ not a plain decimal', { FREQ: ' 1.2961e3 ' }, { band: '6m', freq: '' }],
    ['MODE MFSK and our own mode', { MODE: 'MFSK', [`APP_QXEME_MODE`]: 'DIGI' }, { mode: 'DIGI' }],
    ['FREQ outside every band', { FREQ: '100' }, { band: '6m', freq: '' }],
    ['neither band nor frequency', { FREQ: '0' }, { band: '6m', freq: '' }],
    ['FREQ not a number', { FREQ: 'abc', BAND: '70CM' }, { band: '70cm', freq: '' }],
    ['NOTES when COMMENT is empty', { COMMENT: '', NOTES: 'from notes' }, { comment: 'from notes' }],
    ['COMMENT before NOTES', { COMMENT: 'c', NOTES: 'n' }, { comment: 'c' }],
    ['QSO_COMPLETE n', { QSO_COMPLETE: 'n' }, { qst: 'N' }],
    ['QSO_COMPLETE NIL', { QSO_COMPLETE: 'NIL' }, { qst: 'Y' }],
    ['mode MFSK/Q65', { MODE: 'MFSK', SUBMODE: 'Q65' }, { mode: 'Q65' }],
    ['mode LSB', { MODE: 'LSB' }, { mode: 'SSB' }],
    ['no mode', {}, { mode: 'DIGI' }],
    ['grid lower case', { GRIDSQUARE: ' jo65hp ' }, { loc: 'JO65HP' }],
  ];
  for (const [what, o, want] of cases) {
    const q = adifQso(rec(o), '6m');
    assert.equal(q.call, 'K1JT', what);
    assert.equal(q.date, '20251213', what);
    for (const [k, v] of Object.entries(want)) assert.equal(q[k], v, what + ': ' + k);
  }
  for (const bad of [{ CALL: '' }, { CALL: ' ' }, { QSO_DATE: '2025121' }, { QSO_DATE: '202512131' }, { QSO_DATE: undefined },
    { TIME_ON: '12:34:567' }]) {
    assert.equal(adifQso(rec(bad), '6m'), null, JSON.stringify(bad));
  }
  assert.equal(pageBand('23CM'), '23cm');
  assert.equal(pageBand('1.25cm'), '1.2cm');
  assert.equal(pageBand('1.3cm'), '');
});

test('import: only what the log held before is left out, as an exact repeat; bad records, a file without calls, order', () => {
  const rec = (call, date, time, band = '2m', extra = '') =>
    `<call:${call.length}>${call} <qso_date:8>${date} <time_on:${time.length}>${time} <band:${band.length}>${band} ${extra}<eor>\n`;
  const log = [qso({ id: 'old', call: 'OZ1AB', date: '20251213', time: '120000' })];
  const cw = '<MODE:2>CW ';
  const text =
    rec('DL7APV', '20251213', '100000', '2m', cw) +
    rec('DL7APV/P', '20251213', '100200', '2m', '<MODE:4>Q65B <QSO_COMPLETE:1>N ') + // 2 min later, other mode group: kept
    rec('DL7APV', '20251213', '100000', '2m', cw) + // the file's own repeat: kept, the log had two
    rec('DL7APV', '20251213', '100200', '70cm', cw) + // other band: kept
    rec('OZ1AB', '20251213', '115800', '2m', cw) + // 2 min before a QSO of the log: another QSO, kept
    rec('OZ1AB/P', '20251213', '120030', '2m', cw) + // the log's QSO, same minute: already there
    rec('OZ1AB', '20251213', '120000', '2m', '<MODE:4>Q65A ') + // same minute, other mode: kept
    rec('OZ1AB', '2025121', '130000') + // bad date
    '<CALL:0> <QSO_DATE:8>20251213 <EOR>\n' + // empty call
    rec('G3SEK', '20251213', '110000', '20m');
  const res = adifImport(text, log, { band: '2m' });
  assert.deepEqual(res, { n: 10, add: 7, dup: 1, bad: 2, why: { ...NO_WHY, call: 1, date: 1 }, ...CLEAN });
  assert.deepEqual(log.map((q) => q.call + ' ' + q.band + ' ' + q.time),
    ['OZ1AB 2m 120000', 'OZ1AB 2m 120000', 'OZ1AB 2m 115800', 'G3SEK 20m 110000', 'DL7APV 70cm 100200', 'DL7APV/P 2m 100200',
      'DL7APV 2m 100000', 'DL7APV 2m 100000']);
  assert.deepEqual(adifImport('<ADIF_VER:5>3.1.4 <EOH><NAME:2>Bo <EOR>', log, {}), { n: 0, add: 0, dup: 0, bad: 0, why: NO_WHY, ...CLEAN });
  assert.deepEqual(adifImport('', log, {}), { n: 0, add: 0, dup: 0, bad: 0, why: NO_WHY, ...CLEAN });
  // The same file again: every record is now there.
  assert.deepEqual(adifImport(text, log, { band: '2m' }), { n: 10, add: 0, dup: 8, bad: 2, why: { ...NO_WHY, call: 1, date: 1 }, ...CLEAN });
  assert.equal(log.length, 8);
});

test('sortLog: newest first by date and time as text, equal keys keep their order', () => {
  const l = [
    { id: 'a', date: '20251213', time: '1200' }, { id: 'b', date: '20251214', time: '000000' },
    { id: 'c', date: '20251213', time: '120000' }, { id: 'd', date: '20251213', time: '1200' },
  ];
  assert.deepEqual(sortLog(l).map((q) => q.id), ['b', 'c', 'a', 'd']);
});

// ---- files as other programs write them ----------------------------------------

// A field with its length in UTF-8 bytes, as a UTF-8 writer counts it.
const fld = (tag, v) => `<${tag}:${Buffer.byteLength(v)}>${v} `;
const rec = (o) => Object.entries({ QSO_DATE: '20251213', TIME_ON: '1200', BAND: '2m', ...o })
  .map(([k, v]) => fld(k, v)).join('') + '<EOR>\n';
const HEAD = 'Exported by another log <ADIF_VER:5>3.1.4 <EOH>\n';
const DK = { CALL: 'OZ1XYZ', NAME: 'Jørgen Ærø', QTH: 'Åbenrå' };

test('import files: encodings, tag-like values, cut records and impossible values', () => {
  const bom = Buffer.from([0xef, 0xbb, 0xbf]);
  const utf16 = (text, le) => {
    const b = Buffer.from('\ufeff' + text, 'utf16le');
    return le ? b : b.swap16();
  };
  const cases = [
    ['UTF-8 without a byte-order mark', utf8(HEAD + rec(DK)), [DK], {}],
    ['UTF-8 with a byte-order mark', Buffer.concat([bom, utf8(HEAD + rec(DK))]), [DK], {}],
    ['UTF-8 with a byte-order mark and no header', Buffer.concat([bom, utf8(rec(DK))]), [DK], {}],
    ['Latin-1', Buffer.from(HEAD + '<CALL:6>OZ1XYZ <QSO_DATE:8>20251213 <NAME:10>Jørgen Ærø <QTH:6>Åbenrå <EOR>', 'latin1'),
      [DK], {}],
    ['UTF-16 little-endian with its mark', utf16(HEAD + rec(DK), true), [DK], {}],
    ['UTF-16 big-endian with its mark', utf16(HEAD + rec(DK), false), [DK], {}],
    ['"<EOR>" inside a comment, fields after it', utf8(HEAD + rec({ CALL: 'K1JT', COMMENT: 'x <EOR> y', QSO_COMPLETE: 'N' })),
      [{ CALL: 'K1JT', COMMENT: 'x <EOR> y', qst: 'N' }], {}],
    ['"<eoh>" inside a value', utf8(rec({ CALL: 'K1JT', NAME: 'a <eoh> b' }) + rec({ CALL: 'G3SEK' })),
      [{ CALL: 'G3SEK' }, { CALL: 'K1JT', NAME: 'a <eoh> b' }], {}],
    ['a record-like comment', utf8(HEAD + rec({ CALL: 'K1JT', COMMENT: '<CALL:5>W5LUA <QSO_DATE:8>20251213 <EOR>' })),
      [{ CALL: 'K1JT', COMMENT: '<CALL:5>W5LUA <QSO_DATE:8>20251213 <EOR>' }], {}],
    ['">" in values', utf8(rec({ CALL: 'K1JT', COMMENT: 'two >', QTH: 'a>b' })),
      [{ CALL: 'K1JT', COMMENT: 'two >', QTH: 'a>b' }], {}],
    ['line breaks in Strings are left out, a multi-line NOTES kept', utf8(rec({ CALL: 'K1JT', COMMENT: 'one\r\ntwo', QTH: 'a\nb' })
      + rec({ CALL: 'W5LUA', NOTES: 'one\r\ntwo' })),
    [{ CALL: 'W5LUA', COMMENT: 'one two', notes: 'one\r\ntwo' }, { CALL: 'K1JT', COMMENT: '', QTH: '' }], { ctrl: 2 }],
    ['a length past the end', utf8(HEAD + rec({ CALL: 'K1JT' }) + '<CALL:5>W5LUA <NAME:40>Bo <EOR>\n'),
      [{ CALL: 'K1JT' }], { cut: 1 }],
    ['a length past the end in the only record', utf8('<call:99999999999>X <eor>'), [], { cut: 1 }],
    ['impossible dates', utf8(['99991231', '99999999', '20251399', '20250230', '20250015', '19291231', '2025121', '']
      .map((d, i) => rec({ CALL: 'K' + i + 'JT', QSO_DATE: d })).join('') + rec({ CALL: 'W5LUA', QSO_DATE: '20240229' })),
    [{ CALL: 'W5LUA' }], { date: 8 }],
    ['impossible times', utf8(['2575', '2400', '1260', '120060', '12345', '1234567', '']
      .map((t, i) => rec({ CALL: 'K' + i + 'JT', TIME_ON: t })).join('') + rec({ CALL: 'W5LUA', TIME_ON: '235959' })),
    [{ CALL: 'W5LUA' }], { time: 7 }],
    ['impossible calls', utf8(['DL1 ABC', 'K1\r\nJT', 'K1\nJT', 'K1JT\x00', 'X'.repeat(100000), 'A'.repeat(21), 'OZ1ÆØ', ' ']
      .map((c, i) => rec({ CALL: c, TIME_ON: '12' + i + '0' })).join('') + rec({ CALL: 'A'.repeat(20) })),
    [{ CALL: 'A'.repeat(20) }], { call: 8 }],
    ['an empty file', Buffer.alloc(0), [], {}],
    ['a header without "<EOH>"', utf8('Exported\n<ADIF_VER:5>3.1.4 <PROGRAMID:3>xyz \n\n' + rec({ CALL: 'K1JT' })),
      [{ CALL: 'K1JT' }], {}],
  ];
  const fieldOf = { CALL: 'call', NAME: 'name', QTH: 'qth', COMMENT: 'comment', qst: 'qst', notes: 'notes' };
  for (const [what, bytes, want, why] of cases) {
    const old = qso({ id: 'keep', call: 'OZ1AB', date: '20250101', time: '100000', name: 'Ærlig' });
    const before = JSON.stringify(old);
    const log = [old];
    const res = adifImport(bytes, log, { band: '2m' });
    const skip = Object.fromEntries(Object.entries(why).filter(([k]) => k in NO_WHY));
    const left = Object.fromEntries(Object.entries(why).filter(([k]) => k in NO_LEFT));
    const bad = Object.values(skip).reduce((a, b) => a + b, 0);
    assert.deepEqual(res, { n: want.length + bad, add: want.length, dup: 0, bad, why: { ...NO_WHY, ...skip },
      left: { ...NO_LEFT, ...left }, chars: why.chars ?? 0 }, what);
    assert.equal(JSON.stringify(log.find((q) => q.id === 'keep')), before, what + ': the log is untouched');
    const got = log.filter((q) => q.id !== 'keep');
    assert.equal(got.length, want.length, what);
    want.forEach((w, i) => {
      for (const [k, v] of Object.entries(w)) assert.equal(got[i][fieldOf[k]], v, what + ': ' + k);
    });
  }
});

test('the import message names how many were skipped and why', () => {
  const sum = (o) => ({ n: 0, add: 0, dup: 0, bad: 0, ...o, why: { ...NO_WHY, ...o.why } });
  const cases = [
    [sum({}), 'Ingen QSO fundet i filen. Er det en ADIF-fil (.adi)?'],
    [sum({ n: 6, dup: 6 }), 'Importerede 0 QSO af 6. 6 fandtes allerede.'],
    [sum({ n: 9, add: 2, dup: 1, bad: 6, why: { call: 1, date: 2, time: 2, cut: 1 } }),
      'Importerede 2 QSO af 9. 1 fandtes allerede, 6 sprunget over (1 uden gyldigt kaldesignal, 2 med ugyldig dato, '
      + '2 med ugyldigt klokkeslæt, 1 afskåret (et felt er længere end resten af filen)).'],
    [sum({ n: 20002, add: 20000, dup: 1, bad: 1, why: { date: 1 } }),
      'Importerede 20.000 QSO af 20.002. 1 fandtes allerede, 1 sprunget over (1 med ugyldig dato).'],
    [sum({ n: 2, add: 1, bad: 1, why: { cut: 1 } }),
      'Importerede 1 QSO af 2. 0 fandtes allerede, 1 sprunget over (1 afskåret (et felt er længere end resten af filen)).'],
  ];
  for (const [s, want] of cases) assert.equal(importText(s), want);
});

test('real dates and times', () => {
  for (const d of ['19300101', '20240229', '20000229', '20251231']) assert.ok(realDate(d), d);
  for (const d of ['19291231', '19000229', '20230229', '20251301', '20250431', '2025-1-1', '']) assert.ok(!realDate(d), d);
  for (const t of ['0000', '2359', '235959', '000000']) assert.ok(realTime(t), t);
  for (const t of ['2400', '1260', '120060', '123', '12345', '1234567', '']) assert.ok(!realTime(t), t);
});

// ---- the round trip and ADIF's enumerations -------------------------------------

// Every mode the page can hold: the selector's and what WSJT-X, MSHV and JTDX
// send (udpMode's results), and the generic digital mode.
const ALL_MODES = [...new Set([...MODES, 'Q65', 'Q65F', 'JT65', 'JT4', 'JT4A', 'JT9', 'JT9A', 'JT9H', 'FT4', 'FST4', 'FST4W',
  'JTMS', 'FSK441', 'ISCAT', 'ISCAT-A', 'JT6M', 'JT44', 'WSPR', 'MFSK', 'PI4', 'ECHO', 'FM', 'AM', 'DIGI', ''])];

function everyModeLog() {
  const bands = ['2m', '70cm', '23cm', '13cm', '3cm', '1.2cm', '6m'];
  const freq = { '2m': '144.120', '70cm': '432.065', '23cm': '1296.050', '13cm': '2304.100', '3cm': '10368.100',
    '1.2cm': '24048.100', '6m': '50.190' };
  const log = ALL_MODES.map((mode, i) => {
    const band = bands[i % bands.length];
    return qso({ id: 'm' + i, call: 'OZ' + i + 'AB', time: String(100000 + i * 100), mode, band, freq: freq[band],
      name: i % 3 ? 'Søren Ærø' : '', qth: i % 2 ? 'Åbenrå' : '', qst: i % 4 ? 'Y' : 'N' });
  });
  log.push(
    qso({ id: 'c1', call: 'K1JT', mode: 'Q65', comment: 'Q65B was the plan', time: '0815' }),
    qso({ id: 'c2', call: 'W5LUA', mode: 'Q65C', comment: 'Q65 all the way', spo: -68, dgrd: 1.1 }),
    qso({ id: 'c3', call: 'G3SEK', mode: 'CW', comment: 'Q65B next time', spo: 0.5, dgrd: 0 }),
    qso({ id: 'c4', call: 'DL7APV', mode: 'DIGI', comment: 'JT65B <EOR> "æøå"', qst: 'N', freq: '', loc: '' }),
  );
  return sortLog(log);
}

test('export, import and export again give the same file; a second import adds nothing', () => {
  const log = everyModeLog();
  const my = { call: 'OZ1ABC', loc: 'JO65HP' };
  const first = adif(log, my);
  const back = [];
  assert.deepEqual(adifImport(utf8(first), back, { band: '2m' }), { n: log.length, add: log.length, dup: 0, bad: 0, why: NO_WHY, ...CLEAN });
  assert.equal(adif(back, my), first);
  const keep = ['call', 'date', 'band', 'freq', 'mode', 'rsts', 'rstr', 'loc', 'name', 'qth', 'comment', 'qst', 'spo', 'dgrd'];
  const pick = (q) => Object.fromEntries(keep.map((k) => [k, k === 'mode' ? q.mode || 'DIGI' : q[k]]));
  assert.deepEqual(back.map(pick), log.map(pick));
  assert.match(first, /<APP_QXEME_SPO:3>-68 <APP_QXEME_DGRD:3>1\.1 <EOR>/);
  // The offset and degradation of the file win over freshly computed ones;
  // a QSO without them in the file gets none.
  const again = [];
  adifImport(utf8(first), again, { band: '2m', stamp: (q) => { q.spo = 99; q.dgrd = 9; q.el = 1; } });
  const w = again.find((q) => q.call === 'W5LUA'), k = again.find((q) => q.call === 'K1JT');
  assert.deepEqual([w.spo, w.dgrd, w.el], [-68, 1.1, 1]);
  assert.deepEqual(['spo' in k, 'dgrd' in k, k.el], [false, false, 1]);
  assert.deepEqual(adifImport(utf8(first), back, { band: '2m' }).add, 0);
  assert.equal(adif(back, my), first);
});

// ADIF 3.1.4's rules for the fields the export writes, from the published
// enumeration tables; a list of faults.
const ENUM = JSON.parse(readFileSync(new URL('/work/shared/data/adif-enumerations.json', 'file://'), 'utf8'));
function strictFaults(text) {
  const faults = [];
  const bytes = Buffer.from(text, 'utf8').toString('latin1');
  const known = new Set(['call', 'qso_date', 'time_on', 'band', 'freq', 'mode', 'submode', 'rst_sent', 'rst_rcvd', 'name',
    'qth', 'gridsquare', 'comment', 'notes', 'prop_mode', 'qso_complete', 'station_callsign', 'my_gridsquare']);
  AdifParser.parseAdi(bytes).records.forEach((r, i) => {
    const bad = (what) => faults.push('record ' + (i + 1) + ': ' + what);
    for (const k of Object.keys(r)) if (!known.has(k) && !k.startsWith('app_')) bad('unknown field ' + k);
    const subs = ENUM.mode[r.mode];
    if (!subs) bad('MODE ' + r.mode);
    else if (r.submode !== undefined && !subs.includes(r.submode)) bad('SUBMODE ' + r.submode + ' of ' + r.mode);
    const band = ENUM.band.find((b) => b.band === r.band);
    if (!band) bad('BAND ' + r.band);
    else if (r.freq !== undefined && !(+r.freq >= band.lowerMHz && +r.freq <= band.upperMHz)) bad('FREQ ' + r.freq + ' outside ' + r.band);
    if (!ENUM.propMode.includes(r.prop_mode)) bad('PROP_MODE ' + r.prop_mode);
    if (!ENUM.qsoComplete.includes(r.qso_complete)) bad('QSO_COMPLETE ' + r.qso_complete);
    if (!/^\d{8}$/.test(r.qso_date) || r.qso_date < '19300101' || Number.isNaN(Date.parse(
      r.qso_date.replace(/(\d{4})(\d\d)(\d\d)/, '$1-$2-$3T00:00:00Z')))) bad('QSO_DATE ' + r.qso_date);
    if (!/^([01]\d|2[0-3])[0-5]\d([0-5]\d)?$/.test(r.time_on)) bad('TIME_ON ' + r.time_on);
    if (!/^[\x21-\x7e]+$/.test(r.call)) bad('CALL ' + r.call);
    for (const k of ['gridsquare', 'my_gridsquare']) {
      if (r[k] !== undefined && !/^[A-R]{2}\d{2}([A-X]{2}(\d{2})?)?$/i.test(r[k])) bad(k.toUpperCase() + ' ' + r[k]);
    }
    // A String holds no control character; a MultilineString only CR LF pairs.
    for (const [k, v] of Object.entries(r)) {
      const t = k === 'notes' ? v.replace(/\r\n/g, '') : v;
      // eslint-disable-next-line no-control-regex -- control characters are what it looks for
      if (/[\x00-\x1f\x7f]/.test(t)) bad(k.toUpperCase() + ' holds a control character');
    }
  });
  return faults;
}

test('every MODE/SUBMODE, BAND, date and time of the export is one of ADIF 3.1.4\'s', () => {
  const log = everyModeLog();
  assert.deepEqual(strictFaults(adif(log, { call: 'OZ1ABC', loc: 'JO65HP' })), []);
  assert.deepEqual(strictFaults(adif(LOG.qsos, LOG.my)), []);
  // The check itself finds what an export must not write.
  const wrong = '<EOH>\n<CALL:4>K1JT <QSO_DATE:8>20251301 <TIME_ON:4>2575 <BAND:5>1.2cm <MODE:4>DIGI <PROP_MODE:3>EME '
    + '<QSO_COMPLETE:1>Y <EOR>\n<CALL:4>K1JT <QSO_DATE:8>20251213 <TIME_ON:4>1200 <BAND:2>2m <FREQ:3>432 <MODE:3>FT4 '
    + '<PROP_MODE:3>EME <QSO_COMPLETE:1>Y <EOR>\n<CALL:4>K1JT <QSO_DATE:8>20251213 <TIME_ON:4>1200 <BAND:2>2m '
    + '<MODE:4>JT65 <SUBMODE:4>JT9A <PROP_MODE:3>EME <QSO_COMPLETE:1>Y <EOR>\n';
  assert.deepEqual(strictFaults(wrong), ['record 1: MODE DIGI', 'record 1: BAND 1.2cm', 'record 1: QSO_DATE 20251301',
    'record 1: TIME_ON 2575', 'record 2: MODE FT4', 'record 2: FREQ 432 outside 2m', 'record 3: SUBMODE JT9A of JT65']);
  // What exports used to write: a flagged locator, an unchecked own one, a
  // note's line break in COMMENT.
  const older = '<EOH>\n<CALL:4>K1JT <QSO_DATE:8>20251213 <TIME_ON:4>1200 <BAND:2>2m <MODE:2>CW <GRIDSQUARE:4>XX99 '
    + '<COMMENT:8>one\r\ntwo <PROP_MODE:3>EME <QSO_COMPLETE:1>Y <MY_GRIDSQUARE:3>J65 <EOR>\n';
  assert.deepEqual(strictFaults(older), ['record 1: GRIDSQUARE XX99', 'record 1: MY_GRIDSQUARE J65',
    'record 1: COMMENT holds a control character']);
  // DIGI keeps its own name beside the valid MODE.
  const line = adif([qso({ mode: 'DIGI' })], {}).split('\n')[3];
  assert.match(line, /<MODE:4>MFSK <RST_SENT.*<APP_QXEME_MODE:4>DIGI <EOR>$/);
});

// ---- hostile values and files of other writers ------------------------------------

test('hostile import values: each field left out or its record skipped, counted by reason; the rest re-exports byte-stable', () => {
  const now = Date.UTC(2025, 11, 13, 12); // 2025-12-13
  const nines = '9'.repeat(400);
  // [what, fields of an otherwise sound record, what the QSO holds or the reason it is skipped, reason counted]
  const cases = [
    ['sound', {}, { freq: '144.120', band: '2m', loc: 'JO65HP' }, ''],
    ['date 99991231', { QSO_DATE: '99991231' }, 'date', 'date'],
    ['date the day after tomorrow', { QSO_DATE: '20251215' }, 'date', 'date'],
    ['date tomorrow', { QSO_DATE: '20251214' }, { date: '20251214' }, ''],
    ['call with a blank', { CALL: 'DL1 ABC' }, 'call', 'call'],
    ['FREQ negative', { FREQ: '-1296.065', BAND: '23cm' }, { freq: '', band: '23cm' }, 'freq'],
    ['FREQ hexadecimal', { FREQ: '0x90' }, { freq: '', band: '2m' }, 'freq'],
    ['FREQ 20 THz', { FREQ: '20240229', BAND: '23cm' }, { freq: '', band: '23cm' }, 'freq'],
    ['FREQ off its BAND', { FREQ: '432.065', BAND: '2m' }, { freq: '', band: '2m' }, 'band'],
    ['FREQ on its BAND', { FREQ: '432.065', BAND: '70cm' }, { freq: '432.065', band: '70cm' }, ''],
    ['TX_PWR 500', { TX_PWR: '500' }, { pwr: '500' }, ''],
    ['TX_PWR -5', { TX_PWR: '-5' }, { pwr: undefined }, 'pwr'],
    ['TX_PWR 1kW', { TX_PWR: '1kW' }, { pwr: undefined }, 'pwr'],
    ['SPO of 400 nines', { APP_QXEME_SPO: nines }, { spo: undefined }, 'moon'],
    ['SPO 2400', { APP_QXEME_SPO: '2400' }, { spo: undefined }, 'moon'],
    ['DGRD -5', { APP_QXEME_DGRD: '-5' }, { dgrd: undefined }, 'moon'],
    ['SPO and DGRD in range', { APP_QXEME_SPO: '-89.5', APP_QXEME_DGRD: '1.2' }, { spo: -89.5, dgrd: 1.2 }, ''],
    ['GRIDSQUARE ZZ99', { GRIDSQUARE: 'ZZ99' }, { loc: '' }, 'loc'],
    ['GRIDSQUARE 1E3', { GRIDSQUARE: '1E3' }, { loc: '' }, 'loc'],
    ['GRIDSQUARE -1296', { GRIDSQUARE: '-1296' }, { loc: '' }, 'loc'],
    ['GRIDSQUARE of 5', { GRIDSQUARE: 'JO65H' }, { loc: '' }, 'loc'],
    ['GRIDSQUARE of 8', { GRIDSQUARE: 'jo65hp12' }, { loc: 'JO65HP12' }, ''],
    ['MODE holding NUL', { MODE: 'CW\x00' }, { mode: 'DIGI' }, 'ctrl'],
    ['RST_SENT holding ESC', { RST_SENT: '\x1b[2J' }, { rsts: '' }, 'ctrl'],
    ['NAME holding a tab', { NAME: 'Bo\tB' }, { name: '' }, 'ctrl'],
  ];
  const base = { QSO_DATE: '20251213', TIME_ON: '1200', FREQ: '144.120', MODE: 'CW', GRIDSQUARE: 'JO65HP' };
  const file = HEAD + cases.map(([, o], i) => rec({ ...base, CALL: 'OZ' + i + 'AA', ...o })).join('');
  const log = [];
  const res = adifImport(utf8(file), log, { band: '6m', now });
  const count = (r) => cases.filter((c) => c[3] === r).length;
  assert.deepEqual(res, { n: cases.length, add: cases.length - 3, dup: 0, bad: 3, why: { ...NO_WHY, call: 1, date: 2 },
    left: { freq: count('freq'), band: count('band'), loc: count('loc'), ctrl: count('ctrl'), moon: count('moon'), pwr: count('pwr') }, chars: 0 });
  cases.forEach(([what, o, want], i) => {
    const q = log.find((x) => x.call === (o.CALL ?? 'OZ' + i + 'AA'));
    if (typeof want === 'string') return assert.equal(q, undefined, what);
    for (const [k, v] of Object.entries(want)) assert.equal(q[k], v, what + ': ' + k);
  });
  assert.match(importText(res), /Felter udeladt: frekvens 3 \(ikke et positivt decimaltal på et kendt bånd\), frekvens 1 \(uden for postens bånd\), locator 4 \(ikke 4, 6 eller 8 gyldige tegn\), med styretegn 3, Måne-tal 3 \(uden for området\), effekt 2 \(ikke et positivt tal\)\.$/);
  const first = adif(log, { call: 'OZ1ABC', loc: 'JO65HP' });
  const back = [];
  assert.deepEqual(adifImport(utf8(first), back, { band: '6m', now }).left, NO_LEFT);
  assert.equal(adif(back, { call: 'OZ1ABC', loc: 'JO65HP' }), first);
});

test('a file whose writer counted characters is read by characters and said once', () => {
  const file = HEAD + '<CALL:6>OZ1XYZ <QSO_DATE:8>20251213 <TIME_ON:4>1200 <NAME:5>Søren <QTH:6>Åbenrå '
    + '<COMMENT:8>tak 73 æ <EOR>\n<CALL:4>K1JT <QSO_DATE:8>20251213 <TIME_ON:4>1300 <NAME:3>Joe <EOR>\n'
    // Counted right in bytes: read as it is.
    + '<CALL:5>W5LUA <QSO_DATE:8>20251213 <TIME_ON:4>1400 <NAME:6>Søren <EOR>\n';
  const log = [];
  const res = adifImport(utf8(file), log, { band: '2m' });
  assert.deepEqual([res.add, res.bad, res.chars], [3, 0, 3]);
  assert.deepEqual(log.map((q) => [q.call, q.name, q.qth, q.comment]),
    [['W5LUA', 'Søren', '', ''], ['K1JT', 'Joe', '', ''], ['OZ1XYZ', 'Søren', 'Åbenrå', 'tak 73 æ']]);
  assert.match(importText(res), / 3 værdier læst med længder talt i tegn\.$/);
  // Its re-export counts bytes and reads back with no value by characters.
  const again = [];
  assert.equal(adifImport(utf8(adif(log, {})), again, { band: '2m' }).chars, 0);
  assert.equal(adif(again, {}), adif(log, {}));
});

test('the export writes only valid values: a bad locator to the comment, marked; Strings on one line; a note in NOTES', () => {
  const log = [
    qso({ call: 'K1JT', loc: 'XX99', comment: 'one\r\ntwo\x1b' }),
    qso({ call: 'W5LUA', time: '130000', loc: 'EM13', notes: 'first line\nsecond line', comment: 'first line second line',
      freq: '1.296.05', spo: 2400, dgrd: -5 }),
    qso({ call: 'G3SEK', time: '140000', mode: 'Q65B', loc: '', freq: '432.065', name: 'Bo\tB' }),
  ];
  const text = adif(sortLog(log), { call: 'OZ1ABC', loc: 'J65' });
  assert.deepEqual(strictFaults(text), []);
  const recs = text.split('<EOR>\n');
  assert.match(recs[0], /<COMMENT:[0-9]+>one two \(ugyldig locator XX99\) \(ugyldig egen locator J65\) <PROP/);
  assert.doesNotMatch(recs[0], /GRIDSQUARE/);
  assert.match(recs[1], /<GRIDSQUARE:4>EM13 <COMMENT:[0-9]+>first line second line \(ugyldig egen/);
  assert.match(recs[1], /<NOTES:23>first line\r\nsecond line </);
  assert.doesNotMatch(recs[1], /FREQ|APP_QXEME_SPO|APP_QXEME_DGRD/);
  assert.match(recs[2], /<NAME:4>Bo B <GRIDSQUARE|<NAME:4>Bo B <COMMENT/);
  assert.doesNotMatch(recs[2], /<FREQ/); // 432.065 is not on 2m
  // Read back, the note is NOTES again and the file the same.
  const back = [];
  adifImport(utf8(text), back, { band: '2m' });
  assert.equal(back.find((q) => q.call === 'W5LUA').notes, 'first line\r\nsecond line');
  assert.equal(adif(back, { call: 'OZ1ABC', loc: 'J65' }), text);
});
