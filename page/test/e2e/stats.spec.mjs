// The counters of the active band (status line, the five boxes, "Næste nr.")
// and tab 2, the worked squares with their calls.
import { test, expect, seed } from './fixtures.mjs';
import { loc2ll, distKm } from '../../src/moon/geo.js';
import { num } from '../../src/log/judge.js';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const NOTE = "Klik på et felt for at se QSO'erne i det. Kun komplette QSO'er tælles.";
const km = (loc) => Math.floor(distKm(loc2ll(MY.loc), loc2ll(loc)));

let n = 0;
const qso = (call, loc, over = {}) => ({
  id: 'q' + ++n, call, date: '20241214', time: '031500', freq: '144.120', band: '2m', mode: 'CW',
  rsts: 'O', rstr: 'O', loc, name: '', qth: '', comment: '', qst: 'Y', ...over,
});
// Written oldest first for reading; stored newest first.
const log = (...qs) => qs.reverse();

async function open(page, qsos, extra = {}) {
  await seed(page, { qsos, my: MY, band: '2m', mode: 'CW', ...extra });
  await page.goto('/');
}

async function expectTop(page, want) {
  for (const [id, text] of Object.entries(want)) await expect(page.locator('#' + id), id).toHaveText(text);
}

// The exact text, blanks included (toHaveText folds runs of blanks).
const rawText = (page, id) => page.locator('#' + id).evaluate((el) => el.textContent);

test('an empty log: zero counters, average 0, next number 1, no squares on the active band', async ({ page }) => {
  await open(page, []);
  await expectTop(page, {
    sc_qso: '0', sc_wwl: '0', sc_avg: '0', sc_dup: '0', sc_inc: '0', tu_big: '1',
    st_cnt: '2m: 0 QSO · 0 felter', sc_band: '2m 144 MHz',
  });
  expect(await rawText(page, 'st_call')).toBe('OZ1ABC  JO65HP');
  await page.locator('#tb2').click();
  await expect(page.locator('#card_map > h2')).toHaveText('Kørte felter');
  await expect(page.locator('#m_band option')).toHaveText(['2m']);
  await expect(page.locator('#m_band')).toHaveValue('2m');
  await expect(page.locator('#m_list')).toHaveText('Ingen kørte felter på 2m endnu.');
  await expect(page.locator('#m_list > .muted')).toHaveCount(1);
  await expect(page.locator('#m_sum')).toHaveText('Kørt 0 felter på 2m');
  await expect(page.locator('#card_map .note')).toHaveText(NOTE);
});

test('without own station the status line shows dashes', async ({ page }) => {
  await seed(page, { qsos: [], my: { call: '', loc: '' } });
  await page.goto('/');
  expect(await rawText(page, 'st_call')).toBe('-  -');
});

// G3AAA (1234 km) valid and first in IO63; DL1AAA incomplete in a square of
// its own (1000 km); F5AAA without band (1468 km); G3AAA again, a duplicate
// (6263 km, left out); W5ZN valid without locator; K1JT on 70cm.
const SMALL = log(
  qso('G3AAA', 'IO63SW'),
  qso('DL1AAA', 'IO84KT', { qst: 'N' }),
  qso('F5AAA', 'IN69NP', { band: '' }),
  qso('G3AAA', 'FN20MM'),
  qso('W5ZN', ''),
  qso('K1JT', 'FN20MM', { band: '70cm', mode: 'Q65A' }),
);

test('counters of a small log: incomplete in a new square, a QSO without band in the average, 1.234 km', async ({ page }) => {
  expect([km('IO63SW'), km('IO84KT'), km('IN69NP'), km('FN20MM')]).toEqual([1234, 1000, 1468, 6263]);
  await open(page, SMALL);
  await expectTop(page, {
    sc_qso: '2', sc_wwl: '1', sc_avg: '1.234', sc_dup: '1', sc_inc: '1', tu_big: '6',
    st_cnt: '2m: 2 QSO · 1 felter · 1 ufuldst. · 1 dupe',
  });
  await expect(page.locator('#st_cnt')).toHaveClass(/\bmuted\b/);

  await open(page, SMALL, { band: '70cm' });
  await expectTop(page, {
    sc_qso: '1', sc_wwl: '1', sc_avg: num(Math.round((6263 + 1468) / 2)), sc_dup: '0', sc_inc: '0', tu_big: '3',
    st_cnt: '70cm: 1 QSO · 1 felter', sc_band: '70cm 432 MHz',
  });
  expect(num(3866)).toBe('3.866');
});

test('HF band without contest name; a band with no QSO counts only band-less ones', async ({ page }) => {
  await open(page, SMALL, { band: '20m' });
  await expectTop(page, {
    sc_qso: '0', sc_wwl: '0', sc_avg: '1.468', tu_big: '2', st_cnt: '20m: 0 QSO · 0 felter',
  });
  expect(await rawText(page, 'sc_band')).toBe('20m ');
});

// 2m: JO65 (the own square) worked twice, plus an incomplete QSO and a
// duplicate in it; JO67 once; IO63 only by an incomplete QSO. 23cm: one square.
const SQUARES = log(
  qso('OZ7Y', 'JO65AA'),
  qso('SM6CKU', 'JO67AA'),
  qso('OZ1ZZ', 'jo65xx'),
  qso('OZ2X', 'JO65CC', { qst: 'N' }),
  qso('OZ7Y', 'JO65AA', { mode: 'CW' }),
  qso('G3AAA', 'IO63SW', { qst: 'N' }),
  qso('PA3CSG', 'JO22', { band: '23cm', mode: 'Q65C' }),
  qso('F5XX', 'JN18', { band: '' }),
);

test('tab 2: one row per square, own square marked, the calls it counts and apart the others in it; its own band choice', async ({ page }) => {
  await open(page, SQUARES);
  await page.keyboard.press('Alt+2');
  await expect(page.locator('#v2')).toBeVisible();
  await expect(page.locator('#m_band option')).toHaveText(['2m', '23cm']);
  await expect(page.locator('#m_band')).toHaveValue('2m');
  const rows = page.locator('#m_list > .sqrow');
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0).locator('b')).toHaveText('JO65');
  // The calls it counts, as many as its number; the others apart, with why.
  await expect(rows.nth(0)).toHaveText(/^JO65 \(dit felt\)\s*2 QSO\s*OZ1ZZ, OZ7Y · ikke talt: OZ7Y \(dupe\), OZ2X \(ufuldst\.\)$/);
  await expect(rows.nth(0).locator('.sqcalls')).toHaveClass(/\bmuted\b/);
  await expect(rows.nth(1)).toHaveText(/^JO67\s*1 QSO\s*SM6CKU$/);
  await expect(page.locator('#m_sum')).toHaveText('Kørt 2 felter på 2m');
  await expectTop(page, { sc_qso: '3', sc_wwl: '2', sc_inc: '2', sc_dup: '1' });

  // The tab's own band: the list follows it, the counters stay on 2m.
  await page.locator('#m_band').selectOption('23cm');
  await expect(rows).toHaveCount(1);
  await expect(rows.nth(0)).toHaveText(/^JO22\s*1 QSO\s*PA3CSG$/);
  await expect(page.locator('#m_sum')).toHaveText('Kørt 1 felter på 23cm');
  await expectTop(page, { sc_qso: '3', sc_wwl: '2', st_cnt: '2m: 3 QSO · 2 felter · 2 ufuldst. · 1 dupe' });

  // A save from the entry line brings tab 2 back to the active band.
  await page.keyboard.press('Alt+1');
  await page.locator('#call').fill('DL9ABC');
  await page.locator('#loc').fill('JO31');
  await page.locator('#call').press('Enter');
  await expect(page.locator('#sc_wwl')).toHaveText('3');
  await page.keyboard.press('Alt+2');
  await expect(page.locator('#m_band')).toHaveValue('2m');
  await expect(page.locator('#m_sum')).toHaveText('Kørt 3 felter på 2m');
  await expect(rows).toHaveCount(3);
  await expect(rows.nth(0)).toHaveText(/^JO31\s*1 QSO\s*DL9ABC$/);
});

test('a click on a square searches it in the log of the active band', async ({ page }) => {
  await open(page, SQUARES);
  await page.locator('#tb2').click();
  await page.locator('#m_list > .sqrow', { hasText: 'JO65' }).click();
  await expect(page.locator('#v1')).toBeVisible();
  await expect(page.locator('#search')).toHaveValue('JO65');
  await expect(page.locator('#logrows > tr > td:nth-child(2)')).toHaveText(['OZ7Y', 'OZ2X', 'OZ1ZZ', 'OZ7Y']);
  await expect(page.locator('#count')).toHaveText('4 af 7 QSO på 2m');
});

test('the own square is marked only when the own locator has one', async ({ page }) => {
  await seed(page, { qsos: SQUARES, my: { call: 'OZ1ABC', loc: '' }, band: '2m' });
  await page.goto('/');
  await page.locator('#tb2').click();
  await expect(page.locator('#m_list > .sqrow').nth(0)).toHaveText(/^JO65\s*2 QSO/);
});

test('a band change: counters, table and tab 2 follow the new active band', async ({ page }) => {
  await open(page, SQUARES);
  await page.locator('#tb2').click();
  await page.locator('#m_band').selectOption('23cm');
  await page.locator('#band').selectOption('70cm');
  await expect(page.locator('#m_band')).toHaveValue('70cm');
  await expect(page.locator('#m_band option')).toHaveText(['2m', '70cm', '23cm']);
  await expect(page.locator('#m_list')).toHaveText('Ingen kørte felter på 70cm endnu.');
  // Only the QSO without band is on 70cm: it counts in "Næste nr." only.
  await expectTop(page, { sc_qso: '0', sc_wwl: '0', tu_big: '2', st_cnt: '70cm: 0 QSO · 0 felter', sc_band: '70cm 432 MHz' });
  await page.keyboard.press('Alt+1');
  await expect(page.locator('#logrows > tr > td:nth-child(2)')).toHaveText(['F5XX']);
  await expect(page.locator('#count')).toHaveText('1 QSO på 70cm');
});
