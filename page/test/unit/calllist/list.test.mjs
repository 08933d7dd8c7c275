import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cw, cwReset, cwParse, cwFmt, cwText, cwCount, cwEntries, cwBest, cwLookup, cwAdd, localDate, c3Version, cwMerge,
  cwParseFile, cwOut, cwWritten, cwStoreValue, cwRestore, cwDecode, cwEncode, cwMend,
} from '../../../src/calllist/list.js';

const load = (lines) => { cwReset(); cwParse(lines.join('\r\n')); };
const strip = (e) => e && { call: e.call, loc: e.loc, date: e.date, flags: e.flags };

test('reading Tucnak and CALL3 lines, comments and unreadable lines', () => {
  load([
    '// my list',
    'OZ1ABC         JO65   20230115 EME QRO',
    '  dl9xyz   jo62   20240101   ',
    'W5UN,EM13,EME,,,,,,',
    ' k1jt , FN20qi ',
    'PA3CSG         JO21EF12 20220202',
    'G3WDG,IO92WJ01,EME',
    '   ',
    '',
    'garbage line',
  ]);
  assert.equal(cwCount(), 4);
  assert.equal(cw.ignored, 3);
  assert.deepEqual(strip(cw.map.get('OZ1ABC')[0]), { call: 'OZ1ABC', loc: 'JO65', date: '20230115', flags: 'EME QRO' });
  assert.deepEqual(strip(cw.map.get('DL9XYZ')[0]), { call: 'DL9XYZ', loc: 'JO62', date: '20240101', flags: '' });
  assert.deepEqual(strip(cw.map.get('W5UN')[0]), { call: 'W5UN', loc: 'EM13', date: '', flags: 'EME,,,,,,' });
  assert.deepEqual(strip(cw.map.get('K1JT')[0]), { call: 'K1JT', loc: 'FN20QI', date: '', flags: '' });
  // Blank lines are gone; the 8-character locators and the garbage are kept.
  assert.equal(cw.lines.length, 8);
  assert.ok(!cw.map.has('PA3CSG') && !cw.map.has('G3WDG'));
});

test('new lines follow the format most lines of the file have', () => {
  const tuc = (i) => `OZ${i}AA          JO55   2023010${i}`;
  const c3 = (i) => `DL${i}AA,JO62,EME,,,,,,`;
  const cases = [
    [[], 'tucnak'],
    [[1, 2, 3].map(tuc).concat([1, 2, 3].map(c3)), 'tucnak'],
    [[1, 2, 3].map(tuc).concat([1, 2, 3, 4].map(c3)), 'call3'],
    [[1].map(tuc).concat(['// x', 'junk']), 'tucnak'],
  ];
  for (const [lines, fmt] of cases) {
    load(lines);
    assert.equal(cw.fmt, fmt, lines.join('|'));
  }
  cwReset();
  assert.equal(cw.fmt, 'call3');
  assert.equal(cw.name, 'CALL3.TXT');
});

test('cwFmt writes added entries in the columns of the format', () => {
  cwReset();
  cw.fmt = 'tucnak';
  assert.equal(cwFmt({ call: 'OZ1ABC', loc: 'JO65', date: '20240301', flags: '' }), 'OZ1ABC         JO65   20240301 ');
  assert.equal(cwFmt({ call: 'OZ1ABC', loc: 'JO65AB', date: '20240301', flags: '' }).slice(15, 30), 'JO65AB 20240301');
  assert.equal(cwFmt({ call: 'DL/OZ1ABCDEFGHIJ', loc: 'JO65', date: '20240301', flags: '' }), 'DL/OZ1ABCDEFGHIJ JO65   20240301 ');
  cw.fmt = 'call3';
  assert.equal(cwFmt({ call: 'OZ1ABC', loc: 'JO65', date: '20240301', flags: '' }), 'OZ1ABC,JO65,EME,,,,,,');
  assert.equal(cwFmt({ raw: '  w5un , em13', call: 'W5UN', loc: 'EM13', date: '', flags: '' }), '  w5un , em13');
});

test('writing back keeps read lines as they were, drops blank lines, ends in CR LF', () => {
  const text = '// head\n\nOZ1ABC   jo65  20230115  X \r\n   \nnot a line\nW5UN,EM13\n';
  cwReset();
  cwParse(text);
  cwAdd('K1JT', 'FN20', '20240301');
  assert.equal(cwText(), '// head\r\nOZ1ABC   jo65  20230115  X \r\nnot a line\r\nW5UN,EM13\r\nK1JT           FN20   20240301 \r\n');
  // Read again, the text is the same list.
  const again = cwText();
  cwParse(again);
  assert.equal(cwText(), again);
  cwReset();
  assert.equal(cwText(), '');
});

test('cwBest takes the newest date, then the longer locator, then the earlier line', () => {
  const e = (loc, date) => ({ call: 'X', loc, date, flags: '' });
  const cases = [
    [[e('JO65AB', '20200101'), e('JO66', '20230101')], 1],
    [[e('JO66', '20230101'), e('JO65AB', '20230101')], 1],
    [[e('JO65AB', '20230101'), e('JO66', '20230101')], 0],
    [[e('JO65AB', ''), e('JO66', '20000101')], 1],
    [[e('JO65', ''), e('JO66', '')], 0],
    [[e('JO65', '')], 0],
  ];
  for (const [list, want] of cases) assert.equal(cwBest(list), list[want], JSON.stringify(list));
});

test('portable calls find the home call', () => {
  load(['OZ1ABC,JO65', 'DL9XYZ,JO62', 'PA/OZ1ABC,JO22', 'W1AW,FN31']);
  const cases = [
    ['OZ1ABC', 'JO65'],
    ['oz1abc/p', 'JO65'],
    ['DL/OZ1ABC/P', 'JO65'],
    ['PA/OZ1ABC', 'JO22'], // a call of its own in the list wins
    ['DL9XYZ/MM', 'JO62'],
    ['W1AW/KH6', 'FN31'],
    ['KH6/W1AW', 'FN31'],
    ['OZ9ZZZ/P', undefined],
    ['', undefined],
  ];
  for (const [call, loc] of cases) assert.equal(cwLookup(call)?.loc, loc, call);
  // Parts shorter than 3 characters are never looked up.
  load(['DL,JO50']);
  assert.equal(cwEntries('DL/OZ1ABC'), undefined);
});

test('cwAdd adds only locators the call does not know yet', () => {
  const base = ['OZ1ABC         JO65   20200101', 'DL9XYZ         JO62   20200101'];
  const cases = [
    // [call, loc, added, where it lands]
    ['OZ1ABC', 'JO65', false],
    ['OZ1ABC', ' jo65 ', false],
    ['OZ1ABC', 'JO66', true, 'OZ1ABC'],
    ['OZ1ABC/P', 'JO65', false],
    ['OZ1ABC/P', 'JO55', true, 'OZ1ABC/P'],
    ['DL9XYZ', 'JO62QM', true, 'DL9XYZ'],
    ['NEW1', 'KP20', true, 'NEW1'],
    ['NEW1', 'KP2', false],
    ['NEW1', 'JO65AB12', false],
    ['NEW1', '', false],
    ['', 'JO65', false],
  ];
  for (const [call, loc, added, key] of cases) {
    load(base);
    const n = cwCount(), lines = cw.lines.length;
    assert.equal(cwAdd(call, loc, '20240301'), added, call + ' ' + loc);
    assert.equal(cw.dirty, added ? 1 : 0);
    assert.equal(cw.lines.length, lines + (added ? 1 : 0));
    if (!added) continue;
    const e = cw.lines.at(-1);
    assert.deepEqual(strip(e), { call: key, loc: loc.trim().toUpperCase(), date: '20240301', flags: '' });
    assert.equal(e.raw, undefined);
    assert.equal(cwCount(), n + (cw.map.get(key).length === 1 ? 1 : 0));
    // The new locator is the best one at once.
    assert.equal(cwLookup(call).loc, e.loc);
  }
  // A 4-character square the list has in 6 characters is not new.
  load(['OZ1ABC,JO65AB']);
  assert.equal(cwAdd('OZ1ABC', 'JO65', '20240301'), false);
});

test('localDate is the local calendar day', () => {
  assert.equal(localDate(new Date(2024, 0, 5, 23, 59)), '20240105');
  assert.equal(localDate(new Date(2024, 11, 31, 0, 1)), '20241231');
});

test('merging a CALL3.TXT adds new call/locator pairs only', () => {
  assert.equal(c3Version('// CALL3.TXT\n//  Version:  2024-03\nW5UN,EM13\n'), '2024-03');
  assert.equal(c3Version('//Version:7\r\n'), '7');
  assert.equal(c3Version('W5UN,EM13\n'), '1');
  load(['OZ1ABC         JO65AB 20200101', 'W5UN,EM13']);
  const added = cwMerge('//Version: 2\r\nOZ1ABC,JO65,EME\r\nW5UN,EM13\r\nW5UN,EM12,EME\r\nK1JT,FN20\r\n\r\njunk\r\nOZ1ABC/P,JO55\r\n');
  assert.equal(added, 3);
  assert.deepEqual(cw.lines.slice(2).map((l) => l.raw), ['W5UN,EM12,EME', 'K1JT,FN20', 'OZ1ABC/P,JO55']);
  assert.equal(cwCount(), 4);
  assert.equal(cw.dirty, 0);
  assert.equal(cw.ignored, 0);
  // Merged lines are written as they came.
  assert.ok(cwText().endsWith('W5UN,EM12,EME\r\nK1JT,FN20\r\nOZ1ABC/P,JO55\r\n'));
  assert.equal(cwMerge('OZ1ABC,JO65\nK1JT,FN20\n'), 0);
});

test('an opened file is written back as its own bytes plus the added lines, merged lines left out, also after a restore', () => {
  const b = (s, enc = 'latin1') => new Uint8Array(Buffer.from(s, enc));
  const utf16 = (s, le) => {
    const u = Buffer.from('\ufeff' + s, 'utf16le');
    if (!le) u.swap16();
    return new Uint8Array(u);
  };
  const TUC = 'OZ1ABC         JO65HP 20240101 ';
  const ADD = 'K1JT           FN20   20260301 ';
  const cases = [
    // [what, file bytes, the added line's bytes as they must follow]
    ['Tucnak, CR LF, blank lines and a comment kept', b('// mine\r\n' + TUC + '\r\n\r\n   \r\n'), b(ADD + '\r\n')],
    ['Tucnak, LF, no line end at the end', b('// mine\n' + TUC), b('\n' + ADD + '\n')],
    ['Latin-1 comment, bytes the page cannot read as UTF-8', b('// S\xf8ren \xe6\xf8\xe5\r\n' + TUC + '\r\n'), b(ADD + '\r\n')],
    ['UTF-8 with a byte order mark', b('\ufeff// S\u00f8ren\r\n' + TUC + '\r\n', 'utf8'), b(ADD + '\r\n')],
    ['UTF-16LE', utf16('// S\u00f8ren\r\n' + TUC + '\r\n', true), new Uint8Array(Buffer.from(ADD + '\r\n', 'utf16le'))],
    ['UTF-16BE', utf16('// S\u00f8ren\r\n' + TUC + '\r\n', false), new Uint8Array(Buffer.from(ADD + '\r\n', 'utf16le').swap16())],
    ['CALL3 form, CR LF', b('// x\r\nOZ1ABC,JO65HP,EME,,,,,,\r\nW5UN,EM13\r\n'), b('K1JT,FN20,EME,,,,,,\r\n')],
    ['empty file', b(''), b(ADD + '\r\n')],
  ];
  // The program's CALL3.TXT: more lines than the file has, so a vote over
  // the merged list would pick its form.
  const CALL3 = '// Version: 3\nDL7APV,JO62QM\nW5UN,EM12\nG3WDG,IO92\nVK3UM,QF22\nOZ1ABC,JO65\n';
  for (const [what, bytes, tail] of cases) {
    cwReset();
    cwParseFile(bytes);
    const fmt = cw.fmt;
    assert.ok(cwMerge(CALL3) >= 4, what);
    assert.equal(cwLookup('DL7APV').loc, 'JO62QM', what + ': merged lines serve the lookups');
    assert.deepEqual(cwOut().bytes, bytes, what + ': nothing added, nothing changed');
    // Stored and read back, as over a page reload.
    const v = structuredClone(cwStoreValue());
    cwReset();
    cwRestore(v);
    assert.equal(cw.fmt, fmt, what + ': the format stays the file\'s');
    assert.equal(cwLookup('VK3UM').loc, 'QF22', what + ': merged lines restored');
    assert.ok(cwAdd('K1JT', 'FN20', '20260301'), what);
    const out = cwOut();
    const want = new Uint8Array([...bytes, ...tail]);
    assert.deepEqual(Buffer.from(out.bytes), Buffer.from(want), what);
    // Unsaved, then stored and restored: still an added line.
    const v2 = structuredClone(cwStoreValue());
    cwReset();
    cwRestore(v2);
    assert.deepEqual(Buffer.from(cwOut().bytes), Buffer.from(want), what + ': the added line survives a restore');
    // Written: the next write starts from what was written.
    cwWritten(cwOut());
    assert.ok(cwAdd('W1AW', 'FN31', '20260302'), what);
    const next = cwOut().bytes;
    assert.deepEqual(Buffer.from(next.subarray(0, want.length)), Buffer.from(want), what + ': written bytes kept');
    assert.match(new TextDecoder(cw.file.enc).decode(next.subarray(want.length)), /^W1AW\b.*FN31.*\r?\n$/, what);
  }
});

test('an edit that mends a call or locator mends the line the program added for it, also in the written file; nothing else', () => {
  const file = (t) => new TextEncoder().encode(t);
  const before = { id: 'q1', call: 'PA3CPM', loc: 'JO22MM' };
  const cases = [
    // [what, qsos still in the log, mended call, loc, mended?, the file's text after]
    ['a mistyped call, the locator left as the QSO had it', [], 'PA3CMP', 'JO22MM', true, 'OZ1ABC,JO65,EME,,,,,,\r\nPA3CMP,JO22,EME,,,,,,\r\n'],
    ['a mistyped call', [], 'PA3CMP', 'JO22', true, 'OZ1ABC,JO65,EME,,,,,,\r\nPA3CMP,JO22,EME,,,,,,\r\n'],
    ['a mistyped locator', [], 'PA3CPM', 'JO21', true, 'OZ1ABC,JO65,EME,,,,,,\r\nPA3CPM,JO21,EME,,,,,,\r\n'],
    ['another QSO keeps the old line', [{ id: 'q2', call: 'PA3CPM', loc: 'JO22AA' }], 'PA3CMP', 'JO22', false, null],
    ['nothing mended', [], 'PA3CPM', 'JO22', false, null],
    ['no locator to mend to', [], 'PA3CMP', '', false, null],
  ];
  for (const [what, qsos, call, loc, mended, after] of cases) {
    cwReset();
    cwParseFile(file('OZ1ABC,JO65,EME,,,,,,\r\n'));
    cwAdd('PA3CPM', 'JO22', '20261218');
    cwWritten(cwOut());
    assert.equal(cwMend(before, call, loc, [before, ...qsos]), mended, what);
    if (!mended) {
      assert.deepEqual(strip(cwLookup('PA3CPM')), { call: 'PA3CPM', loc: 'JO22', date: '20261218', flags: '' }, what);
      continue;
    }
    assert.equal(new TextDecoder().decode(cwOut().bytes), after, what);
    assert.equal(strip(cwLookup(call)).loc, loc.slice(0, 4), what);
    if (call !== 'PA3CPM') assert.equal(cwLookup('PA3CPM'), undefined, what);
  }
  // A line read from the file is the operator's: never mended.
  load(['PA3CPM,JO22,EME,,,,,,']);
  assert.equal(cwMend(before, 'PA3CMP', 'JO22', [before]), false);
});

test('cwEncode writes Windows-1252 and replaces what it cannot hold', () => {
  assert.deepEqual([...cwEncode('S\u00f8ren \u20ac\u4e2d', 'windows-1252')], [0x53, 0xf8, 0x72, 0x65, 0x6e, 0x20, 0x80, 0x3f]);
  assert.deepEqual(cwDecode(new Uint8Array([0x53, 0xf8, 0x80, 0x81])), { text: 'S\u00f8\u20ac\u0081', enc: 'windows-1252', eol: '\r\n' });
  assert.equal(cwDecode(new Uint8Array(Buffer.from('S\u00f8', 'utf8'))).enc, 'utf-8');
  assert.equal(cwDecode(new Uint8Array(Buffer.from('a\nb'))).eol, '\n');
  assert.equal(cwDecode(new Uint8Array(Buffer.from('ab'))).eol, '\r\n');
});

test('a list stored before files were kept as bytes is read as before', () => {
  cwReset();
  cwRestore({ text: 'OZ1ABC         JO65HP 20240101 \r\nW5UN,EM13\r\n', name: 'eme.txt', dirty: 0, ignored: 0 });
  assert.equal(cw.file, null);
  assert.equal(cwCount(), 2);
  assert.equal(cwText(), 'OZ1ABC         JO65HP 20240101 \r\nW5UN,EM13\r\n');
});
