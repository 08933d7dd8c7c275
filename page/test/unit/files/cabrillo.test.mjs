import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  EDI_COMMON, cabRows, ediFileName, buildEdi, ediBandCounts, clean, cabPad, csv,
} from '../../../src/files/cabrillo.js';

const fx = (name) => new URL('../../fixtures/' + name, import.meta.url);
const LOG = JSON.parse(readFileSync(fx('small-log.json'), 'utf8'));

let seq = 0;
function qso(o) {
  return {
    id: 'q' + ++seq, call: 'DL7APV', date: '20251213', time: '123456', freq: '144.120', band: '2m', mode: 'CW',
    rsts: 'O', rstr: 'RO', loc: 'JO62QM', name: '', qth: '', comment: '', qst: 'Y', ...o,
  };
}
// Written oldest first for reading; the log keeps the newest first.
const log = (...qs) => qs.reverse();

const ALL = { cBand: 'ALL', cMode: 'MIXED' };
const build = (qsos, edi = {}, filt = ALL, opt = {}, my = { call: 'OZ1ABC', loc: 'JO65HP' }) =>
  buildEdi({ call: my.call, loc: my.loc, edi, rows: cabRows(qsos, filt, opt) });
const qsoLines = (text) => text.split('\r\n').filter((l) => l.startsWith('QSO: '));
const header = (text, key) => text.split('\r\n').filter((l) => l.startsWith(key + ': '));

test('the Cabrillo log of a known log equals the hand-written file byte for byte', () => {
  const want = readFileSync(fx('small-log.cbr'));
  const r = build(LOG.qsos, LOG.edi, { cBand: LOG.edi.cBand, cMode: LOG.edi.cMode });
  assert.equal(r.text, want.toString('utf8'));
  assert.ok(Buffer.from(r.text, 'utf8').equals(want));
  assert.equal(r.n, 3);
  assert.deepEqual([...r.bands], [['2m', 1], ['23cm', 1], ['1.2cm', 1]]);
  assert.ok(r.text.endsWith('END-OF-LOG:\r\n'));
  assert.ok(!/[^\r]\n/.test(r.text), 'every line ends in CR LF');
});

test('QSO lines have fixed columns when the values fit, and are never cut when they do not', () => {
  const fit = build(log(qso({ call: 'PA/DL7APV/QRP', rsts: 'RRR73', rstr: 'RRR73', band: '23cm' })), {}, ALL, {},
    { call: 'OZ/OZ1ABCD/MM', loc: 'JO65HP' });
  const line = qsoLines(fit.text)[0];
  assert.equal(line, 'QSO: 1.2G  CW 2025-12-13 1234 OZ/OZ1ABCD/MM RRR73 PA/DL7APV/QRP RRR73');
  const at = (col, text) => assert.equal(line.slice(col - 1, col - 1 + text.length), text, `${text} at ${col}`);
  at(6, '1.2G'); at(12, 'CW'); at(15, '2025-12-13'); at(26, '1234'); at(31, 'OZ/OZ1ABCD/MM'); at(45, 'RRR73');
  at(51, 'PA/DL7APV/QRP'); at(65, 'RRR73');
  // Short values: the same columns, padded with blanks.
  const short = qsoLines(build(log(qso({ call: 'K1JT', rsts: '', rstr: '' }))).text)[0];
  assert.equal(short, 'QSO: 144   CW 2025-12-13 1234 OZ1ABC        -     K1JT          -');
  for (const [col, text] of [[6, '144'], [12, 'CW'], [15, '2025'], [26, '1234'], [31, 'OZ1ABC'], [45, '-'], [51, 'K1JT'], [65, '-']]) {
    assert.equal(short.slice(col - 1, col - 1 + text.length), text, `${text} at ${col}`);
  }
  // Too long: everything after moves right, nothing is lost.
  const long = qsoLines(build(log(qso({ call: 'VERYLONGCALL/PORTABLE', rsts: 'RRR73TU' }))).text)[0];
  assert.equal(long, 'QSO: 144   CW 2025-12-13 1234 OZ1ABC        RRR73TU VERYLONGCALL/PORTABLE RO');
  // A blank inside a call or report would shift every column after it: each
  // line keeps its nine tokens.
  const blanks = qsoLines(build(log(qso({ call: 'DL1 ABC', rsts: 'RRR 73', rstr: ' 5 5 9 ' })), {}, ALL, {},
    { call: 'OZ1 ABC', loc: 'JO65HP' }).text)[0];
  assert.equal(blanks, 'QSO: 144   CW 2025-12-13 1234 OZ1ABC        RRR73 DL1ABC        559');
  assert.equal(blanks.split(/ +/).length, 9);
});

test('QSO line content: band codes, mode groups, date, time, reports', () => {
  const cases = [
    [{ band: '6m', mode: 'SSB' }, 'QSO: 50    PH'],
    [{ band: '4m', mode: 'FM' }, 'QSO: 70    PH'],
    [{ band: '70cm', mode: 'AM' }, 'QSO: 432   PH'],
    [{ band: '13cm', mode: 'Q65B' }, 'QSO: 2.3G  DG'],
    [{ band: '9cm', mode: 'JT65C' }, 'QSO: 3.4G  DG'],
    [{ band: '6cm', mode: 'DIGI' }, 'QSO: 5.7G  DG'],
    [{ band: '3cm', mode: 'FT4' }, 'QSO: 10G   DG'],
    [{ band: '1.2cm', mode: 'CW' }, 'QSO: 24G   CW'],
  ];
  for (const [o, start] of cases) assert.ok(qsoLines(build(log(qso(o))).text)[0].startsWith(start), start);
  // 12:34:56 on 144.120 MHz in Q65B.
  const l = qsoLines(build(log(qso({ call: 'K1JT', freq: '144.120', mode: 'Q65B', time: '123456', rsts: ' -21 ', rstr: '-19\n' }))).text)[0];
  assert.equal(l, 'QSO: 144   DG 2025-12-13 1234 OZ1ABC        -21   K1JT          -19');
  // Reports that are only blanks count as empty.
  assert.match(qsoLines(build(log(qso({ rsts: '  ', rstr: '\r\n' }))).text)[0], /OZ1ABC {8}- {5}DL7APV {8}-$/);
  // Control characters in any field never split or break a QSO line.
  const text = build(log(qso({ call: 'K1\r\nJT\x00', time: '12\n34', rsts: 'O\u2028', rstr: '\x85O' }))).text;
  assert.deepEqual(qsoLines(text), ['QSO: 144   CW 2025-12-13 123 OZ1ABC        O     K1JT          O']);
  assert.equal(text.split('\r\n').length, text.split(/\r\n|[\r\n\u2028\u2029\x85]/).length);
  // eslint-disable-next-line no-control-regex -- control characters are what it looks for
  assert.ok(!/[\x00-\x09\x0b\x0c\x0e-\x1f]/.test(text));
});

test('errors: no own call, nothing that counts', () => {
  const NOCALL = 'Udfyld dit kaldesignal under 6:Opsætning.';
  const NONE = "Ingen komplette QSO'er matcher bånd, mode og datoer.";
  const cases = [
    ['no own call', LOG.qsos, { call: '', loc: 'JO65HP' }, NOCALL],
    ['no own call and no QSOs', [], { call: '', loc: '' }, NOCALL],
    ['empty log', [], { call: 'OZ1ABC', loc: '' }, NONE],
    ['only HF', log(qso({ band: '20m' }), qso({ band: '160m', call: 'K1JT' })), { call: 'OZ1ABC', loc: '' }, NONE],
    ['only incomplete', log(qso({ qst: 'N' }), qso({ qst: 'N', call: 'K1JT' })), { call: 'OZ1ABC', loc: '' }, NONE],
    ['no band', log(qso({ band: '' })), { call: 'OZ1ABC', loc: '' }, NONE],
  ];
  for (const [what, qsos, my, err] of cases) assert.deepEqual(build(qsos, {}, ALL, {}, my), { error: err }, what);
});

test('duplicates: the first complete QSO of a station counts, with and without dupe per band', () => {
  const qsos = log(
    qso({ call: 'K1JT', mode: 'CW', qst: 'N', time: '100000' }), // incomplete: not counted, not a dupe key
    qso({ call: 'K1JT', mode: 'CW', time: '110000' }),
    qso({ call: 'K1JT/P', mode: 'CW', time: '120000' }), // duplicate of 11:00
    qso({ call: 'K1JT', mode: 'Q65B', time: '130000' }), // other mode group: counts unless dupe per band
    qso({ call: 'K1JT', mode: 'JT65B', time: '140000' }), // same group as 13:00
    qso({ call: 'K1JT', mode: 'CW', band: '70cm', time: '150000' }), // other band
  );
  const times = (opt) => cabRows(qsos, ALL, opt).map((q) => q.time);
  assert.deepEqual(times({}), ['110000', '130000', '150000']);
  assert.deepEqual(times({ dupeBand: false }), ['110000', '130000', '150000']);
  assert.deepEqual(times({ dupeBand: true }), ['110000', '150000']);
});

test('band and mode categories, date range', () => {
  const qsos = log(
    qso({ call: 'A1AA', date: '20251010', band: '2m', mode: 'CW' }),
    qso({ call: 'B1BB', date: '20251011', band: '2m', mode: 'Q65A' }),
    qso({ call: 'C1CC', date: '20251011', band: '70cm', mode: 'SSB' }),
    qso({ call: 'D1DD', date: '20251012', band: '23cm', mode: 'FT8' }),
    qso({ call: 'E1EE', date: '20251013', band: '1.2cm', mode: 'CW' }),
  );
  const calls = (filt) => cabRows(qsos, filt).map((q) => q.call).join(' ');
  const cases = [
    [{}, 'A1AA B1BB C1CC D1DD E1EE'],
    [{ cBand: 'ALL', cMode: 'MIXED' }, 'A1AA B1BB C1CC D1DD E1EE'],
    [{ cBand: '', cMode: '' }, 'A1AA B1BB C1CC D1DD E1EE'],
    [{ cBand: '2M' }, 'A1AA B1BB'],
    [{ cBand: '432' }, 'C1CC'],
    [{ cBand: '24G' }, 'E1EE'],
    [{ cBand: '10G' }, ''],
    [{ cMode: 'DIGI' }, 'B1BB D1DD'],
    [{ cMode: 'CW' }, 'A1AA E1EE'],
    [{ from: '2025-10-11' }, 'B1BB C1CC D1DD E1EE'],
    [{ to: '2025-10-11' }, 'A1AA B1BB C1CC'],
    [{ from: '2025-10-11', to: '2025-10-12' }, 'B1BB C1CC D1DD'],
    [{ from: '20251012', to: '20251012' }, 'D1DD'],
    [{ from: '2025-10-11', cBand: '2M', cMode: 'DIGI' }, 'B1BB'],
  ];
  for (const [filt, want] of cases) assert.equal(calls(filt), want, JSON.stringify(filt));
  const t = build(qsos, { cBand: '2M', cMode: 'DIGI' }, { cBand: '2M', cMode: 'DIGI' }).text;
  assert.deepEqual(header(t, 'CATEGORY-BAND'), ['CATEGORY-BAND: 2M']);
  assert.deepEqual(header(t, 'CATEGORY-MODE'), ['CATEGORY-MODE: DIGI']);
  assert.equal(qsoLines(t).length, 1);
});

test('header lines: defaults, upper-cased operators, 6-character locator, flattened texts', () => {
  const qsos = log(qso({}));
  const cases = [
    ['defaults', {}, { call: 'OZ1ABC', loc: 'JO65HP' }, [
      'START-OF-LOG: 3.0', 'CONTEST: ARRL-EME', 'CALLSIGN: OZ1ABC', 'GRID-LOCATOR: JO65HP', 'CATEGORY-OPERATOR: SINGLE-OP',
      'CATEGORY-BAND: ALL', 'CATEGORY-MODE: MIXED', 'CATEGORY-POWER: HIGH', 'OPERATORS: OZ1ABC',
      'CREATED-BY: Qx EME logbook 1.0']],
    ['blank texts count as empty', { TName: ' ', Ops: '  ', cOp: '', Score: ' ', Soap: '\n' }, { call: 'OZ1ABC', loc: '' }, [
      'START-OF-LOG: 3.0', 'CONTEST: ARRL-EME', 'CALLSIGN: OZ1ABC', 'CATEGORY-OPERATOR: SINGLE-OP',
      'CATEGORY-BAND: ALL', 'CATEGORY-MODE: MIXED', 'CATEGORY-POWER: HIGH', 'OPERATORS: OZ1ABC',
      'CREATED-BY: Qx EME logbook 1.0']],
    ['everything, 8-character locator, lower-case operators, line breaks', {
      TName: 'ARRL-EME-2', Ops: ' oz1abc, oz2xyz\n', PClub: 'EDR', cOp: 'MULTI-OP', cBand: '2M', cMode: 'CW', cPow: 'LOW',
      Score: '1234', RHBBS: 'a@b.dk', RName: 'Jens\r\nHansen', RAdr1: 'Vej 1', RPoCo: '8000', RCity: 'Aarhus',
      RCoun: 'Denmark', Soap: 'Line one\nline two\r\nthree',
    }, { call: 'OZ1ABC', loc: 'JO65HP12' }, [
      'START-OF-LOG: 3.0', 'CONTEST: ARRL-EME-2', 'CALLSIGN: OZ1ABC', 'GRID-LOCATOR: JO65HP', 'CATEGORY-OPERATOR: MULTI-OP',
      'CATEGORY-BAND: 2M', 'CATEGORY-MODE: CW', 'CATEGORY-POWER: LOW', 'CLAIMED-SCORE: 1234', 'CLUB: EDR',
      'OPERATORS: OZ1ABC, OZ2XYZ', 'NAME: Jens  Hansen', 'ADDRESS: Vej 1', 'ADDRESS-CITY: Aarhus',
      'ADDRESS-POSTALCODE: 8000', 'ADDRESS-COUNTRY: Denmark', 'EMAIL: a@b.dk', 'CREATED-BY: Qx EME logbook 1.0',
      'SOAPBOX: Line one line two  three']],
  ];
  for (const [what, edi, my, want] of cases) {
    const lines = build(qsos, edi, ALL, {}, my).text.split('\r\n');
    assert.deepEqual(lines.slice(0, want.length), want, what);
    assert.ok(lines[want.length].startsWith('QSO: '), what);
  }
});

test('file name', () => {
  const rows = [{ date: '20251024' }, { date: '20251025' }];
  const cases = [
    ['OZ1ABC', rows, 'OZ1ABC-ARRL-EME-2025-10-24.log'],
    ['oz/dl1abc/p', rows, 'OZ-DL1ABC-P-ARRL-EME-2025-10-24.log'],
    [' a\\b:c*d?e"f<g>h|i  j//k ', rows, 'A-B-C-D-E-F-G-H-I-J-K-ARRL-EME-2025-10-24.log'],
    ['', rows, 'LOG-ARRL-EME-2025-10-24.log'],
    ['  ', rows, 'LOG-ARRL-EME-2025-10-24.log'],
    [undefined, rows, 'LOG-ARRL-EME-2025-10-24.log'],
    ['OZ1ABC', [], 'OZ1ABC-ARRL-EME-2025-12-13.log'],
  ];
  for (const [call, r, want] of cases) assert.equal(ediFileName(call, r, '20251213'), want, call);
});

test('band counts, clean, cabPad and the stored keys', () => {
  const n = ediBandCounts(LOG.qsos);
  assert.deepEqual(n, { '6m': 0, '4m': 0, '2m': 2, '70cm': 1, '23cm': 1, '13cm': 0, '9cm': 0, '6cm': 0, '3cm': 0, '1.2cm': 1 });
  assert.equal(clean(' a\r\nb\nc '), 'a  b c');
  for (const v of [null, undefined]) assert.equal(clean(v), '');
  assert.equal(clean(0), '0');
  assert.equal(cabPad('ab', 5), 'ab   ');
  assert.equal(cabPad('abcdef', 5), 'abcdef');
  assert.equal(cabPad(undefined, 2), '  ');
  assert.deepEqual(EDI_COMMON, ['TName', 'Ops', 'PClub', 'cOp', 'cBand', 'cMode', 'cPow', 'Score', 'RHBBS', 'RName',
    'RAdr1', 'RPoCo', 'RCity', 'RCoun', 'Soap']);
});

test('the CSV of a known log equals the hand-written file byte for byte', () => {
  const want = readFileSync(fx('small-log.csv'));
  const got = csv(LOG.qsos);
  assert.equal(got, want.toString('utf8'));
  assert.ok(Buffer.from(got, 'utf8').equals(want));
  assert.ok(got.startsWith('\uFEFFDato;Tid UTC;'));
  assert.ok(!got.endsWith('\n'));
});

test('CSV cells: quoting, missing values, numbers', () => {
  const cells = (o) => csv([qso(o)]).slice(csv([]).length + 1);
  const cases = [
    [{ comment: 'a, b' }, ';"a, b";'],
    [{ comment: 'a;b' }, ';"a;b";'],
    [{ comment: 'say "x"' }, ';"say ""x""";'],
    [{ comment: 'two\nlines' }, ';two lines;'],
    [{ comment: 'cr\ronly' }, ';cr only;'],
    [{ call: 'K1\x00JT\u2028', name: 'a\r\n"b"' }, ';K1 JT ;144.120;2m;CW;O;RO;Ja;"a  ""b""";'],
    [{ comment: "it's fine" }, ";it's fine;"],
    [{ az: 0, el: -0.5, dxel: 12, dop: -1234 }, ';0;-0.5;12;-1234;'],
    [{ pwr: '500' }, ';500'],
    [{ freq: '432.065', band: '2m' }, ';DL7APV;;2m;'],
    [{ time: '0815' }, ';08:15;'],
  ];
  for (const [o, part] of cases) assert.ok(cells(o).includes(part), JSON.stringify(o) + ' -> ' + cells(o));
  assert.ok(cells({ date: '2025121' }).startsWith(';12:34:56;'), 'a short date is an empty cell');
  assert.equal(cells({ name: undefined, qth: null, comment: '' }),
    '2025-12-13;12:34:56;DL7APV;144.120;2m;CW;O;RO;Ja;;;JO62QM;;;;;;');
  assert.equal(csv([]), '\uFEFFDato;Tid UTC;Kaldesignal;Frekvens MHz;Bånd;Mode;Rapport sendt;Rapport modtaget;Komplet;' +
    'Navn;QTH;Locator;Kommentar;Måne Az;Måne El;DX El;Doppler Hz;Effekt W');
});

// What a spreadsheet does with the cells of a CSV: a list of the cells it
// would take for a formula.
function csvFaults(text) {
  const faults = [];
  text.replace(/^\uFEFF/, '').split('\n').forEach((line, i) => {
    const cells = line.match(/("([^"]|"")*"|[^;]*)(;|$)/g).map((c) => c.replace(/;$/, '').replace(/^"(.*)"$/s, '$1'));
    for (const c of cells) if (/^[=+\-@]/.test(c) && !/^[+-]?\d+([.,]\d+)?$/.test(c)) faults.push('line ' + (i + 1) + ': ' + c);
  });
  return faults;
}

test('CSV cells a spreadsheet would take for a formula are written as text; numbers stay numbers', () => {
  const qs = log(qso({ name: '=HYPERLINK("http://x")', comment: '+45 1234' }), qso({ qth: '-Aarhus', comment: '@SUM(A1)' }),
    qso({ name: '-', rsts: '-21', rstr: '+3', el: -0.5, dop: -1234 }));
  const text = csv(qs);
  assert.deepEqual(csvFaults(text), []);
  assert.match(text, /;"'=HYPERLINK\(""http:\/\/x""\)";/);
  assert.match(text, /;'\+45 1234;/);
  assert.match(text, /;'-Aarhus;/);
  assert.match(text, /;'@SUM\(A1\);/);
  assert.match(text, /;-21;\+3;Ja;'-;/);
  assert.match(text, /;-0\.5;;-1234;$/);
  // The check finds what the CSV used to write.
  assert.deepEqual(csvFaults('Navn;Kommentar\n=1+1;"@SUM(A1)"\n-21;-Aarhus'), ['line 2: =1+1', 'line 2: @SUM(A1)', 'line 3: -Aarhus']);
});
