import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readDate, readTime, readDateTime } from '../../../src/core/datefields.js';

test('the page\'s date and time fields read near forms into their one form, and refuse the rest', () => {
  const cases = [
    // [reader, typed, read] — null: not readable; '': empty
    [readDate, '2026-12-18', '2026-12-18'],
    [readDate, ' 20261218 ', '2026-12-18'],
    [readDate, '18.12.2026', '2026-12-18'],
    [readDate, '8-1-2027', '2027-01-08'],
    [readDate, '', ''],
    [readDate, '12/18/2026', null], // the US form is no day 12 of month 18
    [readDate, '2026-02-30', null],
    [readDate, '2026-13-01', null],
    [readTime, '09:11:34', '09:11:34'],
    [readTime, '9:11', '09:11:00'],
    [readTime, '0911', '09:11:00'],
    [readTime, '091134', '09:11:34'],
    [readTime, '09.11', '09:11:00'],
    [readTime, '09:11 AM', null],
    [readTime, '24:00', null],
    [readTime, '12:60', null],
    [readDateTime, '2026-12-18 09:11', '2026-12-18 09:11'],
    [readDateTime, '2026-12-18T09:11', '2026-12-18 09:11'],
    [readDateTime, '18.12.2026 9.11', '2026-12-18 09:11'],
    [readDateTime, '', ''],
    [readDateTime, '12/18/2026, 09:11 AM', null],
    [readDateTime, '2026-12-18', null],
  ];
  for (const [read, typed, want] of cases) assert.equal(read(typed), want, read.name + ' ' + JSON.stringify(typed));
});
