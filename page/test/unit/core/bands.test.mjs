import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BANDS, VHF, DEFFREQ, EDIBAND, MODES, REPS,
  modeGrp, bandFromFreq, defRst, repsFor, parseFreq, activeFreq, readFreq, freqShown,
} from '../../../src/core/bands.js';

test('band table: names and order, every default frequency inside its band', () => {
  assert.deepEqual(BANDS.map((b) => b[0]), [
    '160m', '80m', '60m', '40m', '30m', '20m', '17m', '15m', '12m', '10m',
    '6m', '4m', '2m', '70cm', '23cm', '13cm', '9cm', '6cm', '3cm', '1.2cm',
  ]);
  for (const [name, lo, hi] of BANDS) {
    assert.ok(lo < hi, name);
    const f = Number(DEFFREQ[name]);
    assert.ok(f >= lo && f <= hi, `${name}: ${DEFFREQ[name]} outside ${lo}..${hi}`);
    assert.equal(bandFromFreq(f), name);
  }
  assert.deepEqual(Object.keys(DEFFREQ), BANDS.map((b) => b[0]));
});

test('default frequencies are texts kept as written', () => {
  assert.equal(DEFFREQ['2m'], '144.120');
  assert.equal(DEFFREQ['23cm'], '1296.050');
  assert.equal(DEFFREQ['40m'], '7.0');
  assert.equal(DEFFREQ['1.2cm'], '24048.100');
});

test('VHF and contest band names cover exactly the bands from 6m up', () => {
  assert.deepEqual(VHF, ['6m', '4m', '2m', '70cm', '23cm', '13cm', '9cm', '6cm', '3cm', '1.2cm']);
  assert.deepEqual(Object.keys(EDIBAND), VHF);
  assert.deepEqual(VHF, BANDS.slice(10).map((b) => b[0]));
  assert.equal(EDIBAND['2m'], '144 MHz');
  assert.equal(EDIBAND['13cm'], '2,3 GHz');
  assert.equal(EDIBAND['1.2cm'], '24 GHz');
  assert.equal(EDIBAND['20m'], undefined);
});

test('mode list', () => {
  assert.deepEqual(MODES, ['CW', 'Q65A', 'Q65B', 'Q65C', 'Q65D', 'Q65E', 'JT65A', 'JT65B',
    'JT65C', 'JT4F', 'JT4G', 'FT8', 'SSB', 'MSK144']);
});

test('bandFromFreq: edges belong to the band, gaps give no band', () => {
  const cases = [
    [144, '2m'], [146, '2m'], [146.5, ''], [10.15, '30m'], [10.1, '30m'], [10.16, ''],
    [1296.05, '23cm'], [1296, '23cm'], [1, ''], [12, ''], [129, ''], [14, '20m'],
    [1.8, '160m'], [24250, '1.2cm'], [24250.001, ''], [0, ''], [-144, ''],
    [NaN, ''], [undefined, ''], ['144', ''],
  ];
  for (const [f, band] of cases) assert.equal(bandFromFreq(f), band, `f = ${f}`);
  for (const [name, lo, hi] of BANDS) {
    assert.equal(bandFromFreq(lo), name);
    assert.equal(bandFromFreq(hi), name);
  }
});

test('mode groups and default reports', () => {
  const cases = [
    ['CW', 'CW', 'O'], ['SSB', 'PH', ''], ['FM', 'PH', ''], ['AM', 'PH', ''],
    ['Q65A', 'DG', ''], ['JT65B', 'DG', ''], ['FT8', 'DG', ''], ['MSK144', 'DG', ''],
    ['FT4', 'DG', ''], ['', 'DG', ''], [undefined, 'DG', ''], [null, 'DG', ''],
  ];
  for (const [mode, grp, rst] of cases) {
    assert.equal(modeGrp(mode), grp, `group of ${mode}`);
    assert.equal(defRst(mode), rst, `report of ${mode}`);
  }
});

test('report suggestions per group, in order', () => {
  assert.deepEqual(REPS.CW, ['O', 'RO', 'RRR', '73', 'M', 'T', '559', '579', '449']);
  assert.deepEqual(REPS.PH, ['31', '41', '44', '55', '57', '59']);
  assert.equal(REPS.DG.length, 21);
  assert.equal(REPS.DG[0], '-10');
  assert.equal(REPS.DG[1], '-11');
  assert.equal(REPS.DG[20], '-30');
  assert.deepEqual(repsFor('Q65A'), REPS.DG);
  assert.deepEqual(repsFor('SSB'), REPS.PH);
  assert.deepEqual(repsFor('CW'), REPS.CW);
});

test('frequency texts: Danish, English and plain; "1.296" as the band has it; fallbacks for Doppler', () => {
  const parsed = [['1296,050', 1296.05], ['144.120', 144.12], [' 50,1 ', 50.1], ['14', 14], ['', NaN], ['abc', NaN],
    ['1.296,05', 1296.05], ['1.296', 1296], ['10.368', 10368], ['1.800', 1.8], ['1.296.05', NaN], ['1296,05 MHz', NaN]];
  for (const [text, f] of parsed) assert.deepEqual(parseFreq(text), f, text);
  const active = [
    ['1296,050', '2m', 1296.05], ['', '2m', 144.12], ['', '', 144], ['', 'nope', 144],
    ['0', '23cm', 1296.05], ['-5', '23cm', 1296.05], ['x', '40m', 7], ['432.1', '2m', 432.1],
  ];
  for (const [text, band, f] of active) assert.equal(activeFreq(text, band), f, `${text} on ${band}`);
});

test('readFreq: the stored text, and a frequency off the band or off every band said, never stored as another', () => {
  const M = '\u2212';
  const cases = [
    // [typed, band, value or error]
    ['1.296,05', '23cm', { value: 1296.05, text: '1296.05' }],
    ['1296,050', '23cm', { value: 1296.05, text: '1296.050' }],
    ['144.120', '2m', { value: 144.12, text: '144.120' }],
    ['1.296', '23cm', { value: 1296, text: '1296' }],
    ['', '2m', { value: NaN, text: '' }],
    ['1.296,05', '2m', { error: 'Frekvens: 1.296,05 MHz ligger ikke på 2m (144-146 MHz).' }],
    ['20240229', '', { error: 'Frekvens: 20.240.229 MHz ligger ikke på noget bånd.' }],
    ['-1296.065', '', { error: 'Frekvens: ' + M + '1.296,065 MHz ligger ikke på noget bånd.' }],
    ['1.296.05', '23cm', { error: 'Frekvens: "1.296.05" er ikke et tal.' }],
    ['0x90', '2m', { error: 'Frekvens: "0x90" er ikke et tal.' }],
  ];
  for (const [t, b, want] of cases) assert.deepEqual(readFreq(t, b), want, `${t} on ${b}`);
  const shown = [['1296.050', '1.296,050'], ['144.120', '144,120'], ['10368', '10.368'], ['', ''], ['1.296.05', '1.296.05']];
  for (const [t, s] of shown) assert.equal(freqShown(t), s, t);
});
