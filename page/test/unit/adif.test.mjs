import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AdifParser } from 'adif-parser-ts';
import {
  adifParse, udpMode, adifMode, blen, f, adif, adifRecords, adifImport, adifQso, pageBand, sortLog,
} from '../../src/adif.js';

const fx = (name) => new URL('../fixtures/' + name, import.meta.url);
const LOG = JSON.parse(readFileSync(fx('small-log.json'), 'utf8'));

// Bytes as the page reads them: with the label "iso-8859-1", which browsers
// decode as windows-1252 (node's decoder keeps 0x80-0x9F as they are, so the
// browser's reading is spelled out here).
const W1252 = '€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8dŽ\x8f\x90‘’“”•–—˜™š›œ\x9džŸ';
const readBytes = (buf) => Array.from(buf, (b) => (b >= 0x80 && b < 0xa0 ? W1252[b - 0x80] : String.fromCharCode(b))).join('');
const asRead = (text) => readBytes(Buffer.from(text, 'utf8'));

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
    { call: 'OH2DG', qso_date: '20251214', time_on: '0815', band: '70cm', mode: 'SSB', submode: 'USB',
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
    ['JT4F', 'JT4', 'JT4F'], ['SSB', 'SSB', 'USB'], ['CW', 'CW', ''], ['FT8', 'FT8', ''], ['MSK144', 'MSK144', ''],
    ['DIGI', 'DIGI', ''], ['', '', ''],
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
    ['length beyond the end', '<CALL:10>K1JT', { CALL: 'K1JT' }],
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

test('adifRecords decodes UTF-8 values and keeps other bytes one per character', () => {
  // Capital Æ, Ø and Å have the second bytes 0x86, 0x98 and 0x85, which the
  // windows-1252 reading turns into †, ˜ and …: they must still decode.
  const utf = '<CALL:5>OZ1AB <NAME:6>ÆØÅ <QTH:6>æøå <EOR>';
  assert.deepEqual(adifRecords(asRead(utf)), [{ CALL: 'OZ1AB', NAME: 'ÆØÅ', QTH: 'æøå' }]);
  // The same text read strictly one byte per character decodes as well.
  assert.deepEqual(adifRecords(Buffer.from(utf, 'utf8').toString('latin1')), [{ CALL: 'OZ1AB', NAME: 'ÆØÅ', QTH: 'æøå' }]);
  // A file in Latin-1 / windows-1252: decoding stops at the first value that
  // is not UTF-8; that and later values stay as read, earlier ones decoded.
  const mixed = Buffer.concat([
    Buffer.from('<CALL:5>OZ1AB <NAME:4>', 'latin1'), Buffer.from('Jø', 'utf8'), Buffer.from('n <QTH:5>', 'latin1'),
    Buffer.from('Årh', 'latin1'), Buffer.from('\x80s <COMMENT:2>', 'latin1'), Buffer.from('é', 'utf8'), Buffer.from(' <EOR>'),
  ]);
  const rec = adifRecords(readBytes(mixed))[0];
  assert.deepEqual(rec, { CALL: 'OZ1AB', NAME: 'Jøn', QTH: 'Årh€s', COMMENT: 'Ã©' });
  // Characters that are no byte at all (a text not read from a file) are kept.
  assert.deepEqual(adifRecords('<CALL:5>OZ1AB <NAME:2>Ω€ <EOR>'), [{ CALL: 'OZ1AB', NAME: 'Ω€' }]);
});

test('import: a log with æ, ø, å, Q65B, SSB and an incomplete QSO comes back', () => {
  const src = [
    qso({ call: 'LA9ÆØ', date: '20251213', time: '200000', mode: 'Q65B', band: '2m', freq: '144.120', name: 'Kåre Ørsted',
      qth: 'Ærøskøbing', comment: 'good æøå', rsts: '-21', rstr: '-23', loc: 'JP50AA' }),
    qso({ call: 'OH2DG', date: '20251213', time: '190000', mode: 'SSB', band: '70cm', freq: '432.065', rsts: '55', rstr: '57',
      loc: 'KP20', name: 'Åse', qst: 'N' }),
    qso({ call: 'W5LUA', date: '20251213', time: '180000', mode: 'JT4F', band: '1.2cm', freq: '24048.100', loc: 'EM13ab' }),
    qso({ call: 'DL7APV', date: '20251213', time: '1700', mode: 'CW', band: '23cm', freq: '', rsts: '', rstr: '', loc: '' }),
  ];
  const text = asRead(adif(src, { call: 'OZ1ABC', loc: 'JO65HP' }));
  const log = [];
  const stamped = [];
  const res = adifImport(text, log, { band: '6m', stamp: (q) => { stamped.push(q.call); q.el = 1; } });
  assert.deepEqual(res, { n: 4, add: 4, dup: 0, bad: 0 });
  assert.deepEqual(stamped, ['DL7APV', 'W5LUA', 'OH2DG', 'LA9ÆØ'], 'stamped in file order, oldest first');
  const strip = ({ id, el, ...rest }) => rest;
  assert.deepEqual(log.map(strip), [
    { call: 'LA9ÆØ', date: '20251213', time: '200000', freq: '144.12', band: '2m', mode: 'Q65B', rsts: '-21', rstr: '-23',
      loc: 'JP50AA', name: 'Kåre Ørsted', qth: 'Ærøskøbing', comment: 'good æøå', qst: 'Y' },
    { call: 'OH2DG', date: '20251213', time: '190000', freq: '432.065', band: '70cm', mode: 'SSB', rsts: '55', rstr: '57',
      loc: 'KP20', name: 'Åse', qth: '', comment: '', qst: 'N' },
    { call: 'W5LUA', date: '20251213', time: '180000', freq: '24048.1', band: '1.2cm', mode: 'JT4F', rsts: 'O', rstr: 'O',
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
  const res = adifImport(asRead(adif(log, LOG.my)), log, { band: '2m' });
  assert.deepEqual(res, { n: 6, add: 0, dup: 6, bad: 0 });
  assert.equal(JSON.stringify(log), before);
});

test('import: time, band, frequency, comment and completeness of a record', () => {
  const rec = (o) => ({ CALL: 'k1jt', QSO_DATE: '2025-12-13', ...o });
  const cases = [
    ['TIME_ON 1234', { TIME_ON: '1234' }, { time: '123400' }],
    ['no TIME_ON', {}, { time: '000000' }],
    ['TIME_ON 12:34:56 and more', { TIME_ON: '12:34:567' }, { time: '123456' }],
    ['BAND 2M', { BAND: '2M' }, { band: '2m' }],
    ['BAND 1.25CM', { BAND: '1.25CM' }, { band: '1.2cm' }],
    ['BAND 1.2cm of older exports', { BAND: '1.2cm' }, { band: '1.2cm' }],
    ['unknown band, FREQ 1296.1', { BAND: '33cm', FREQ: '1296.1' }, { band: '23cm', freq: '1296.1' }],
    ['no band, FREQ with a comma', { FREQ: '144,120' }, { band: '2m', freq: '144.12' }],
    ['FREQ outside every band', { FREQ: '100' }, { band: '6m', freq: '100' }],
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
  for (const bad of [{ CALL: '' }, { CALL: ' ' }, { QSO_DATE: '2025121' }, { QSO_DATE: '202512131' }, { QSO_DATE: undefined }]) {
    assert.equal(adifQso(rec(bad), '6m'), null, JSON.stringify(bad));
  }
  assert.equal(pageBand('23CM'), '23cm');
  assert.equal(pageBand('1.25cm'), '1.2cm');
  assert.equal(pageBand('1.3cm'), '');
});

test('import: the 3-minute guard, bad records, a file without calls, order', () => {
  const rec = (call, date, time, band = '2m', extra = '') =>
    `<call:${call.length}>${call} <qso_date:8>${date} <time_on:${time.length}>${time} <band:${band.length}>${band} ${extra}<eor>\n`;
  const log = [qso({ id: 'old', call: 'OZ1AB', date: '20251213', time: '120000' })];
  const text =
    rec('DL7APV', '20251213', '100000') +
    rec('DL7APV/P', '20251213', '100200', '2m', '<MODE:4>Q65B <QSO_COMPLETE:1>N ') + // same base call, 2 min: duplicate
    rec('DL7APV', '20251213', '100300') + // exactly 3 min after the first: duplicate
    rec('DL7APV', '20251213', '100301') + // 3:01 after the first: new
    rec('DL7APV', '20251213', '100200', '70cm') + // other band: new
    rec('OZ1AB', '20251213', '115800') + // 2 min before a QSO already in the log: duplicate
    rec('OZ1AB', '2025121', '130000') + // bad date
    '<CALL:0> <QSO_DATE:8>20251213 <EOR>\n' + // empty call
    rec('G3SEK', '20251213', '110000', '20m');
  const res = adifImport(text, log, { band: '2m' });
  assert.deepEqual(res, { n: 9, add: 4, dup: 3, bad: 2 });
  assert.deepEqual(log.map((q) => q.call + ' ' + q.band + ' ' + q.time),
    ['OZ1AB 2m 120000', 'G3SEK 20m 110000', 'DL7APV 2m 100301', 'DL7APV 70cm 100200', 'DL7APV 2m 100000']);
  assert.deepEqual(adifImport('<ADIF_VER:5>3.1.4 <EOH><NAME:2>Bo <EOR>', log, {}), { n: 0, add: 0, dup: 0, bad: 0 });
  assert.deepEqual(adifImport('', log, {}), { n: 0, add: 0, dup: 0, bad: 0 });
  assert.equal(log.length, 5);
});

test('sortLog: newest first by date and time as text, equal keys keep their order', () => {
  const l = [
    { id: 'a', date: '20251213', time: '1200' }, { id: 'b', date: '20251214', time: '000000' },
    { id: 'c', date: '20251213', time: '120000' }, { id: 'd', date: '20251213', time: '1200' },
  ];
  assert.deepEqual(sortLog(l).map((q) => q.id), ['b', 'c', 'a', 'd']);
});
