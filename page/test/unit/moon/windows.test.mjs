import { test } from 'node:test';
import assert from 'node:assert/strict';
import { moonWindows, winCached, clearWinCache, hhmm, winText, fmtDec } from '../../../src/moon/windows.js';
import { tableStart, tablePeriod } from '../../../src/moon/table.js';
import { state } from '../../../src/core/state.js';
import { loc2ll } from '../../../src/moon/geo.js';

const JN58MM = loc2ll('JN58MM');
const FN20 = loc2ll('FN20');
const at = (d, h, m = 0, s = 0) => Date.UTC(2026, 11, d, h, m, s); // December 2026
const FROM = at(2, 0);
const iso = (ms) => (ms == null ? null : new Date(ms).toISOString().slice(5, 16));

// Windows without the elevation maxima, in a form that reads well in a diff.
const shape = (ws) => ws.map((w) => [iso(w.start), iso(w.end), w.open]);

test('moonWindows: the own and the common windows of JN58MM with FN20 over 48 hours', () => {
  const own = moonWindows(JN58MM, null, FROM, 48, 0);
  assert.deepEqual(shape(own), [
    ['12-02T00:00', '12-02T12:05', true],
    ['12-03T01:00', '12-03T12:20', false],
  ]);
  assert.ok(Math.abs(own[0].maxA - 41.6) < 0.05, `highest own elevation ${own[0].maxA}`);
  for (const w of own) assert.equal(w.maxB, w.maxA, 'an own window has maxB = maxA');

  const common = moonWindows(JN58MM, FN20, FROM, 48, 0);
  assert.deepEqual(shape(common), [
    ['12-02T05:50', '12-02T12:05', false],
    ['12-03T06:55', '12-03T12:20', false],
  ]);
  assert.ok(Math.abs(common[0].maxA - 41.6) < 0.05, `highest own elevation ${common[0].maxA}`);
  assert.ok(Math.abs(common[0].maxB - 48.2) < 0.05, `highest DX elevation ${common[0].maxB}`);
});

test('moonWindows: a window still open at the end of the span has no end', () => {
  const cases = [
    // from, hours, expected windows
    [FROM, 6, [['12-02T00:00', null, true]]],
    [at(3, 0), 6, [['12-03T01:00', null, false]]],
    // the last sample lies exactly on the end of the span
    [at(3, 0), 1, [['12-03T01:00', null, false]]],
    [at(2, 12, 5), 13, [['12-03T01:00', null, false]]],
  ];
  for (const [from, hours, want] of cases) {
    assert.deepEqual(shape(moonWindows(JN58MM, null, from, hours, 0)), want, `${iso(from)} + ${hours} h`);
  }
});

test('moonWindows reads the minimum elevation from the settings; a higher one narrows the windows', () => {
  const saved = state.opt;
  try {
    state.opt = { minEl: 0 };
    assert.deepEqual(shape(moonWindows(JN58MM, FN20, FROM, 48)), shape(moonWindows(JN58MM, FN20, FROM, 48, 0)));
    state.opt = { minEl: 10 };
    const ws = moonWindows(JN58MM, FN20, FROM, 48);
    assert.equal(ws.length, 2);
    assert.ok(ws[0].start > at(2, 5, 50) && ws[0].end < at(2, 12, 5), shape(ws).join(' '));
    for (const w of ws) assert.ok(w.maxA >= 10 && w.maxB >= 10);
    state.opt = { minEl: 60 };
    assert.deepEqual(moonWindows(JN58MM, FN20, FROM, 48), []);
  } finally {
    state.opt = saved;
  }
});

test('hhmm: the time alone on today’s UTC date, else with the date as the page writes it', () => {
  const cases = [
    // time, now, text
    [at(2, 5, 50), at(2, 0), '05:50'],
    [at(3, 0, 5), at(2, 23, 59), '2026-12-03 00:05'],
    [at(1, 23, 55), at(2, 0, 0), '2026-12-01 23:55'],
    // the same day and month of another year is another day
    [Date.UTC(2027, 11, 2, 7, 0), at(2, 12), '2027-12-02 07:00'],
    // over the turn of the year
    [Date.UTC(2027, 0, 1, 0, 10), at(31, 23, 50), '2027-01-01 00:10'],
    [at(31, 23, 50), Date.UTC(2027, 0, 1, 0, 10), '2026-12-31 23:50'],
  ];
  for (const [t, now, want] of cases) assert.equal(hhmm(t, now), want, iso(t));
});

test('winText: no window, a window open now, a later window; with and without an end', () => {
  const now = at(2, 0, 30);
  const w = (start, end, open) => ({ start, end, open, maxA: 20, maxB: 20 });
  const cases = [
    [[], 'fælles måne', 0, 'ingen fælles måne de næste 48 timer (over 0°)'],
    [[], 'månen oppe', 2.5, 'ingen månen oppe de næste 48 timer (over 2,5°)'],
    [[w(at(2, 0), at(2, 12, 5), true)], 'månen oppe', 0, 'månen oppe nu til 12:05 UTC'],
    [[w(at(2, 0), null, true)], 'månen oppe', 0, 'månen oppe nu UTC'],
    [[w(at(2, 5, 50), at(2, 12, 5), false), w(at(3, 6, 55), at(3, 12, 20), false)], 'fælles måne', 0,
      'fælles måne fra 05:50 til 12:05 UTC'],
    [[w(at(3, 6, 55), at(3, 12, 20), false)], 'fælles måne', 0, 'fælles måne fra 2026-12-03 06:55 til 2026-12-03 12:20 UTC'],
    [[w(at(3, 6, 55), null, false)], 'fælles måne', 5, 'fælles måne fra 2026-12-03 06:55 UTC'],
  ];
  for (const [ws, word, me, want] of cases) assert.equal(winText(ws, word, me, now), want);
});

test('winCached: one entry per key, minimum elevation and 5-minute slot, from the whole minute', () => {
  const saved = state.opt;
  try {
    state.opt = { minEl: 0 };
    clearWinCache();
    const t = at(2, 0, 0, 30);
    const first = winCached(JN58MM, null, 'JN58MM', t);
    assert.equal(first[0].start, at(2, 0), 'the search starts on the whole minute');
    assert.equal(first[0].open, true);
    assert.equal(winCached(JN58MM, null, 'JN58MM', at(2, 0, 4, 59)), first, 'same slot: cached');
    const nextSlot = winCached(JN58MM, null, 'JN58MM', at(2, 0, 5));
    assert.notEqual(nextSlot, first, 'next slot: searched again');
    assert.equal(nextSlot[0].start, at(2, 0, 5));

    const common = winCached(JN58MM, FN20, 'JN58MM|FN20', at(2, 0, 5));
    assert.equal(iso(common[0].start), '12-02T05:50');
    // one entry only: the own list was dropped when the common one came in
    assert.notEqual(winCached(JN58MM, null, 'JN58MM', at(2, 0, 5)), nextSlot);

    const before = winCached(JN58MM, FN20, 'JN58MM|FN20', at(2, 0, 5));
    state.opt = { minEl: 10 };
    const raised = winCached(JN58MM, FN20, 'JN58MM|FN20', at(2, 0, 5));
    assert.notEqual(raised, before, 'a new minimum elevation is a new key');
    assert.ok(raised[0].start > before[0].start);
    clearWinCache();
    assert.notEqual(winCached(JN58MM, FN20, 'JN58MM|FN20', at(2, 0, 5)), raised, 'emptied');
  } finally {
    state.opt = saved;
    clearWinCache();
  }
});

test('fmtDec: sign, U+2212 and a decimal comma', () => {
  assert.equal(fmtDec(12.34), '+12,3°');
  assert.equal(fmtDec(0), '0,0°');
  assert.equal(fmtDec(-0.04), '0,0°', 'no sign on what rounds to zero');
  assert.equal(fmtDec(-0.42), '\u22120,4°');
  assert.equal(fmtDec(-27.96), '\u221228,0°');
});

test('Moon table start and period fields', () => {
  const now = at(2, 10, 47, 13);
  assert.equal(tableStart('2026-12-02T05:30', now), at(2, 5, 30), 'read as UTC');
  assert.equal(tableStart('', now), at(2, 10, 30), 'empty: now on the half hour');
  assert.equal(tableStart('2026-12-02T05:30:10', now), now, 'another form: now');
  assert.equal(tableStart('x', now), now);
  for (const [v, h] of [['12', 12], ['24', 24], ['48', 48], ['168', 168], ['36', 24], ['', 24], ['x', 24]]) {
    assert.equal(tablePeriod(v), h, v);
  }
});
