// The log table of tab 1: columns, tooltip, flags, search, the row cap, list
// mode and its keys, editing from the table and the two-step delete.
import { test, expect, seed, stored } from './fixtures.mjs';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const HEADINGS = ['QTR', 'CALL', 'MODE', 'SENDT', 'MODT', 'KOMPL', 'LOC', 'KM', 'EL', 'DX-EL', 'FLG', 'PWR', 'Bemærkning (REMARK)'];
const WIDTHS = [48, 124, 64, 64, 64, 56, 86, 70, 48, 54, 36, 48];

// A QSO record as the entry line stores it; `over` replaces fields.
const qso = (id, call, over = {}) => ({
  id, call, date: '20241214', time: '031500', freq: '144.120', band: '2m', mode: 'CW',
  rsts: 'O', rstr: 'O', loc: '', name: '', qth: '', comment: '', qst: 'Y', ...over,
});

// n QSOs on 2m, one minute apart, newest first.
function many(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const m = n - 1 - i;
    const t = String(Math.floor(m / 60) % 24).padStart(2, '0') + String(m % 60).padStart(2, '0') + '00';
    out.push(qso('m' + m, 'K' + m + 'AA', { date: '202410' + String(10 + Math.floor(m / 1440)), time: t }));
  }
  return out;
}

async function open(page, qsos, extra = {}) {
  await seed(page, { qsos, my: MY, band: '2m', mode: 'CW', ...extra });
  await page.goto('/');
  await expect(page.locator('#v1')).toBeVisible();
}

const rows = (page) => page.locator('#logrows > tr');
const calls = (page) => page.locator('#logrows > tr > td:nth-child(2)').allTextContents();
const row = (page, call) => page.locator('#logrows > tr', { has: page.locator('td:nth-child(2)', { hasText: new RegExp('^' + call + '$') }) });
const del = (page, call) => row(page, call).locator('[data-a="del"]');
const storedCalls = async (page) => JSON.parse(await stored(page)).qsos.map((q) => q.call);

// Newest first: the order of the stored log.
const SMALL = [
  qso('e', 'JA6AA', { date: '20241215', time: '0620', loc: 'PM53FO', name: 'Taro' }),
  qso('d', 'SM6CKU', { date: '20241214', time: '221000', comment: 'via jo67', loc: 'JO67AA' }),
  qso('c', 'W5ZN', { date: '20241120', time: '101010', band: '', qth: 'Jo6 city' }),
  qso('b', 'DL1AA', { date: '20241110', time: '090000', loc: 'JO30MM', qst: 'N', rsts: '', rstr: '' }),
  qso('a', 'K2UYH', { date: '20241101', time: '080000', loc: 'FN20', band: '70cm' }),
];

test('columns, widths, cells, tooltip and flags; a QSO without band shows on every band', async ({ page }) => {
  const moon = qso('x', 'G4ABC', {
    time: '031502', loc: 'IO63SW', name: 'Bob', qth: 'York', comment: 'big signal', freq: '1296.05',
    band: '23cm', mode: 'Q65C', rsts: '-21', rstr: '-23', az: 123.4, el: 20, dxaz: 100.1, dxel: 12.5, dop: -2345, pwr: '500',
  });
  const log = [moon, qso('y', 'G4ABC', { band: '23cm', mode: 'Q65B', time: '031000', loc: 'IO63' }),
    qso('z', 'F5XX', { band: '', time: '030000' })];
  await open(page, log, { band: '23cm' });

  await expect(page.locator('#qhead > th')).toHaveText(HEADINGS);
  for (let i = 0; i < WIDTHS.length; i++) {
    const w = (await page.locator('#qhead > th').nth(i).boundingBox()).width;
    expect(Math.abs(w - WIDTHS[i]), HEADINGS[i]).toBeLessThan(1);
  }
  expect((await page.locator('#qhead > th').nth(12).boundingBox()).width).toBeGreaterThanOrEqual(180);

  await expect(page.locator('#count')).toHaveText('3 QSO på 23cm');
  await expect(calls(page)).resolves.toEqual(['G4ABC', 'G4ABC', 'F5XX']);
  const first = rows(page).nth(0);
  // The newer G4ABC QSO is the duplicate (the log is judged oldest first).
  await expect(first.locator('td')).toHaveText(['20241214 03:15', 'G4ABC', 'Q65C', '\u221221', '\u221223', 'Ja', 'IO63SW',
    /^\d\.\d{3}$/, '20', '12,5', 'D', '500', 'Bob · York · big signalRetSlet']);
  await expect(first.locator('td').nth(1)).toHaveCSS('font-weight', '700');
  await expect(first.locator('td').nth(10)).toHaveClass('f-D');
  await expect(first.locator('.rm')).toHaveText('Bob · York · big signal');
  await expect(first.locator('.rm')).toHaveClass(/\bmuted\b/);
  await expect(first).toHaveAttribute('title',
    '2024-12-14 03:15:02 UTC · 1.296,05 MHz · måne Az 123,4° El 20° · Doppler \u22122.345 Hz');
  await expect(rows(page).nth(1).locator('td').nth(10)).toHaveText('N');
  await expect(rows(page).nth(1).locator('td').nth(10)).toHaveClass('f-N');
  await expect(rows(page).nth(1)).toHaveAttribute('title', '2024-12-14 03:10:00 UTC · 144,120 MHz');
  // No locator: no distance, flag "!"; no Moon data: EL and DX-EL empty.
  await expect(rows(page).nth(2).locator('td')).toHaveText(['20241214 03:00', 'F5XX', 'CW', 'O', 'O', 'Ja', '', '-',
    '', '', '!', '', 'RetSlet']);
  await expect(rows(page).nth(2).locator('td').nth(10)).toHaveClass('f-!');

  // The PWR column hides at the operator's wish, and stays hidden.
  await page.keyboard.press('Alt+6');
  await page.locator('#opt_hidepwr').check();
  await page.keyboard.press('Alt+1');
  await expect(page.locator('#qhead > th')).toHaveText(HEADINGS);
  await expect(page.locator('#qhead > th.c-pwr')).toBeHidden();
  await expect(first.locator('td.c-pwr')).toBeHidden();
  expect((await page.locator('#qhead > th').nth(12).boundingBox()).x).toBeLessThan(800);
  await page.reload();
  await expect(page.locator('#qhead > th.c-pwr')).toBeHidden();

  // The band-less QSO is on 2m too.
  await open(page, log, { band: '2m' });
  await expect(calls(page)).resolves.toEqual(['F5XX']);
  await expect(page.locator('#count')).toHaveText('1 QSO på 2m');
});

test('the KM column follows the own locator as it is typed, with the counters', async ({ page }) => {
  await open(page, [qso('a', 'DL1AA', { loc: 'JO30MM' })]);
  const km = rows(page).nth(0).locator('td').nth(7);
  await expect(km).toHaveText('680');
  await page.keyboard.press('Alt+6');
  const myloc = page.locator('#myloc');
  await myloc.fill('');
  await myloc.pressSequentially('IO91');
  await expect(km).toHaveText('572');
  await expect(page.locator('#sc_avg')).toHaveText('572');
  await myloc.press('Backspace');
  await expect(km).toHaveText('-');
  await myloc.fill('JO65HP');
  await page.keyboard.press('Alt+1');
  await expect(km).toHaveText('680');
  await expect(km).toBeVisible();
});

test('incomplete shows Nej in orange, empty reports show -, a 4-digit time reads HH:MM; DOS layout writes HH.MM', async ({ page }) => {
  await open(page, [qso('a', 'DL1AA', { time: '0920', qst: 'N', rsts: '', rstr: '', loc: 'JO30MM' })],
    { layout: 'tac', layoutSet: true });
  const cells = rows(page).nth(0).locator('td');
  await expect(cells.nth(0)).toHaveText('20241214 09.20');
  await expect(cells.nth(0).locator('.dpart')).toBeHidden();
  await expect(cells.nth(3)).toHaveText('-');
  await expect(cells.nth(4)).toHaveText('-');
  await expect(cells.nth(5).locator('.f-U')).toHaveText('Nej');
  await expect(cells.nth(10)).toHaveText('U');
  await expect(cells.nth(10)).toHaveClass('f-U');
  await expect(rows(page).nth(0)).toHaveAttribute('title', '2024-12-14 09:20:00 UTC · 144,120 MHz');
});

test('a narrow window scrolls the table sideways', async ({ page }) => {
  await page.setViewportSize({ width: 700, height: 600 });
  await open(page, SMALL);
  const box = page.locator('#loglist');
  const [sw, cw] = await box.evaluate((el) => [el.scrollWidth, el.clientWidth]);
  expect(cw).toBeLessThan(1010);
  expect(sw).toBeGreaterThanOrEqual(1010);
});

test('search: jo6 in any case, the band name, a date part, no match, Escape', async ({ page }) => {
  await open(page, SMALL);
  await expect(page.locator('#search')).toHaveAttribute('placeholder', 'kaldesignal, navn, QTH, bånd, mode eller locator');
  await expect(page.locator('label[for="search"]')).toHaveText('Søg');
  await expect(page.locator('#count')).toHaveText('4 QSO på 2m');
  const cases = [
    // locator and comment, QTH; JA6AA's PM53 is no match, K2UYH is on 70cm.
    ['jo6', ['SM6CKU', 'W5ZN'], '2 af 4 QSO på 2m'],
    ['JO6', ['SM6CKU', 'W5ZN'], '2 af 4 QSO på 2m'],
    ['2m', ['JA6AA', 'SM6CKU', 'DL1AA'], '3 af 4 QSO på 2m'],
    ['-12-', ['JA6AA', 'SM6CKU'], '2 af 4 QSO på 2m'],
    ['06:20:00', ['JA6AA'], '1 af 4 QSO på 2m'],
    ['  taro ', ['JA6AA'], '1 af 4 QSO på 2m'],
  ];
  for (const [text, want, count] of cases) {
    await page.locator('#search').fill(text);
    await expect(page.locator('#count'), text).toHaveText(count);
    await expect(calls(page)).resolves.toEqual(want);
  }
  await page.locator('#search').fill('zzz');
  await expect(rows(page)).toHaveCount(0);
  await expect(page.locator('#lognote')).toHaveText('Ingen QSO matcher søgningen.');
  await expect(page.locator('#lognote')).toHaveClass(/\bmuted\b/);
  await expect(page.locator('#count')).toHaveText('0 af 4 QSO på 2m');

  await page.locator('#search').press('Escape');
  await expect(page.locator('#search')).toHaveValue('');
  await expect(page.locator('#call')).toBeFocused();
  await expect(rows(page)).toHaveCount(4);
  await expect(page.locator('#lognote')).toBeHidden();
});

test('an empty log says how to start', async ({ page }) => {
  await open(page, []);
  await expect(page.locator('#count')).toHaveText('0 QSO på 2m');
  await expect(page.locator('#lognote')).toHaveText('Ingen QSO endnu. Skriv et kaldesignal i linjen nederst og tryk Enter.');
  // Nothing to enter: the focus stays in the search field.
  await page.locator('#search').press('ArrowDown');
  await expect(page.locator('#search')).toBeFocused();
  await expect(page.locator('.cursor')).toHaveCount(0);
});

test('20,000 QSOs: every row is in the table, only those in view in the document; the count line tells all', async ({ page }) => {
  test.slow(); // a big log on a shared machine
  await open(page, many(20000));
  const box = page.locator('#loglist');
  await expect(page.locator('#count')).toHaveText('20.000 QSO på 2m');
  await expect(page.locator('#lognote')).toBeHidden();
  await expect(rows(page).first().locator('td').nth(1)).toHaveText('K19999AA');
  await expect(rows(page).first()).toBeInViewport();
  const drawn = await rows(page).count();
  expect(drawn).toBeGreaterThan(10);
  expect(drawn).toBeLessThan(100);

  // Scrolled to the bottom, the oldest QSO is drawn where it belongs; the
  // scroll height is that of every row.
  const [sh, rowH] = await box.evaluate((el) => [el.scrollHeight, el.querySelector('tbody tr').getBoundingClientRect().height]);
  expect(sh).toBeGreaterThan(20000 * rowH);
  await box.evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await expect(rows(page).last().locator('td').nth(1)).toHaveText('K0AA');
  await expect(rows(page).last()).toBeInViewport();
  expect(await rows(page).count()).toBeLessThan(100);
  // Half way: the rows in view are those of that place, in order.
  await box.evaluate((el) => { el.scrollTop = el.scrollHeight / 2; });
  // The rows drawn for the bottom are not K0AA at the top either: wait for
  // the scroll to have drawn the middle.
  const first = async () => Number((await calls(page))[0].slice(1, -2));
  await expect.poll(async () => Math.abs((await first()) - 10000)).toBeLessThan(100);
  const mid = (await calls(page)).map((c) => Number(c.slice(1, -2)));
  expect(mid.every((v, i) => i === 0 || v === mid[i - 1] - 1)).toBe(true);
  expect(Math.abs(mid[0] - 10000)).toBeLessThan(100);

  // A search draws the rows in view first; those beyond the view's bottom
  // edge follow, so a wheel step after it finds its rows drawn.
  await box.evaluate((el) => { el.scrollTop = 0; });
  await page.locator('#search').fill('k1');
  await expect(page.locator('#count')).toHaveText('11.111 af 20.000 QSO på 2m');
  await expect(rows(page).first().locator('td').nth(1)).toHaveText('K19999AA');
  await expect.poll(() => box.evaluate((el) => {
    const bottom = el.getBoundingClientRect().bottom;
    return [...el.querySelectorAll('tbody tr')].filter((tr) => tr.getBoundingClientRect().top >= bottom).length;
  })).toBeGreaterThan(5);

  await page.locator('#search').fill('k5aa');
  await expect(calls(page)).resolves.toEqual(['K5AA']);
  await expect(page.locator('#count')).toHaveText('1 af 20.000 QSO på 2m');
  await page.locator('#search').fill('k1999');
  await expect(page.locator('#count')).toHaveText('11 af 20.000 QSO på 2m');
  await expect(calls(page)).resolves.toEqual(['K19999AA', 'K19998AA', 'K19997AA', 'K19996AA', 'K19995AA', 'K19994AA',
    'K19993AA', 'K19992AA', 'K19991AA', 'K19990AA', 'K1999AA']);
});

test.describe('list mode', () => {
  test('from the search field: arrows, pages, Home, End, Escape; the cursor stops at the ends', async ({ page }) => {
    await open(page, SMALL);
    const cur = () => page.locator('#logrows > tr.cursor td:nth-child(2)');
    await page.locator('#search').click();
    await page.keyboard.press('ArrowDown');
    await expect(page.locator('#loglist')).toBeFocused();
    await expect(cur()).toHaveText('JA6AA');
    await expect(page.locator('#logrows > tr.cursor')).toHaveCount(1);
    const steps = [
      ['ArrowUp', 'JA6AA'], ['ArrowDown', 'SM6CKU'], ['ArrowDown', 'W5ZN'], ['PageDown', 'DL1AA'],
      ['ArrowDown', 'DL1AA'], ['Home', 'JA6AA'], ['End', 'DL1AA'], ['PageUp', 'JA6AA'],
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      await expect(cur(), key).toHaveText(want);
    }
    // Page keys move the cursor and are not scrolling the page.
    await page.keyboard.press('Escape');
    await expect(page.locator('#logrows > tr.cursor')).toHaveCount(0);
    await expect(page.locator('#call')).toBeFocused();

    // Enter in the search field enters too; a redraw keeps the cursor.
    await page.locator('#search').fill('jo6');
    await page.locator('#search').press('Enter');
    await page.keyboard.press('End');
    await expect(cur()).toHaveText('W5ZN');
  });

  test('1200 rows: End scrolls the last row into view, Page Up ten rows back, Home the first', async ({ page }) => {
    test.slow(); // a big log on a shared machine
    await open(page, many(1200));
    const cur = page.locator('#logrows > tr.cursor');
    await page.locator('#search').press('ArrowDown');
    await page.keyboard.press('End');
    await expect(cur.locator('td').nth(1)).toHaveText('K0AA');
    await expect(cur).toBeInViewport();
    await page.keyboard.press('PageUp');
    await expect(cur.locator('td').nth(1)).toHaveText('K10AA');
    await expect(cur).toBeInViewport();
    for (let i = 0; i < 30; i++) await page.keyboard.press('PageUp');
    await expect(cur.locator('td').nth(1)).toHaveText('K310AA');
    await expect(cur).toBeInViewport();
    await expect(page.locator('#logrows > tr.cursor')).toHaveCount(1);
    await page.keyboard.press('Home');
    await expect(cur.locator('td').nth(1)).toHaveText('K1199AA');
    await expect(cur).toBeInViewport();
    expect(await page.locator('#loglist').evaluate((el) => el.scrollTop)).toBe(0);
    // Scrolled away by the wheel and back, the cursor is still on its row.
    await page.locator('#loglist').hover();
    await page.mouse.wheel(0, 5000);
    await expect(page.locator('#logrows > tr.cursor')).toHaveCount(0);
    await page.mouse.wheel(0, -10000);
    await expect(cur.locator('td').nth(1)).toHaveText('K1199AA');
    await page.keyboard.press('ArrowDown');
    await expect(cur.locator('td').nth(1)).toHaveText('K1198AA');
  });

  test('a click leaves the keyboard in the entry line; outside it, the click puts the cursor on the row', async ({ page }) => {
    await open(page, SMALL);
    // The operator types, clicks a row, types on: it all goes into the call field.
    await page.locator('#call').pressSequentially('K1');
    await row(page, 'W5ZN').locator('td').nth(6).click();
    await page.keyboard.type('JT');
    await expect(page.locator('#call')).toHaveValue('K1JT');
    await expect(page.locator('#call')).toBeFocused();
    await expect(page.locator('#logrows > tr.cursor')).toHaveCount(0);
    // So do the row's links: "Slet" waits, the keyboard stays.
    await page.locator('#rsts').focus();
    await del(page, 'W5ZN').click();
    await expect(del(page, 'W5ZN')).toHaveText('Bekræft');
    await expect(page.locator('#rsts')).toBeFocused();

    // With the keyboard elsewhere (the search field), a click enters list mode.
    await page.locator('#search').focus();
    await row(page, 'W5ZN').locator('td').nth(6).click();
    await expect(row(page, 'W5ZN')).toHaveClass(/\bcursor\b/);
    await expect(page.locator('#loglist')).toBeFocused();
    await page.keyboard.press('ArrowDown');
    await expect(row(page, 'DL1AA')).toHaveClass(/\bcursor\b/);

    await page.keyboard.press('Enter');
    await expect(page.locator('#editrow')).toBeVisible();
    await expect(page.locator('#call')).toHaveValue('DL1AA');
    await expect(page.locator('#call')).toBeFocused();
    await expect(page.locator('#logrows > tr.cursor')).toHaveCount(0);
    await expect(row(page, 'DL1AA')).toHaveClass(/\bsel\b/);

    // Entering the list while editing starts on the edited QSO.
    await page.locator('#search').fill('');
    await page.locator('#search').press('ArrowDown');
    await expect(row(page, 'DL1AA')).toHaveClass(/\bcursor\b/);

    await page.locator('#search').fill('taro');
    await page.locator('#call').focus();
    await page.keyboard.press('Control+f');
    await expect(page.locator('#search')).toBeFocused();
    expect(await page.locator('#search').evaluate((el) => [el.selectionStart, el.selectionEnd])).toEqual([0, 4]);
  });

  test('Escape in the search field clears it but keeps an edit', async ({ page }) => {
    await open(page, SMALL);
    await row(page, 'SM6CKU').locator('[data-a="ret"]').click();
    await expect(page.locator('#editrow')).toBeVisible();
    await expect(page.locator('#call')).toHaveValue('SM6CKU');
    await page.locator('#search').fill('jo67');
    await page.locator('#search').press('Escape');
    await expect(page.locator('#search')).toHaveValue('');
    await expect(page.locator('#editrow')).toBeVisible();
    await expect(page.locator('#call')).toBeFocused();
  });

  test('a double click edits the QSO', async ({ page }) => {
    await open(page, SMALL);
    await row(page, 'JA6AA').locator('td').nth(2).dblclick();
    await expect(page.locator('#editrow')).toBeVisible();
    await expect(page.locator('#call')).toHaveValue('JA6AA');
    await expect(page.locator('#ed_time')).toHaveValue('06:20:00');
    await expect(row(page, 'JA6AA')).toHaveClass(/\bsel\b/);
    await expect(page.locator('#logrows > tr.cursor')).toHaveCount(0);
  });
});

test.describe('delete', () => {
  test('Slet asks for Bekræft for 3.5 s, one row at a time; Bekræft removes the QSO', async ({ page }) => {
    await page.clock.install({ time: new Date('2024-12-16T10:00:00Z') });
    await open(page, SMALL);
    await page.clock.pauseAt(new Date('2024-12-16T10:01:00Z'));
    const del = (call) => row(page, call).locator('[data-a="del"]');

    await del('SM6CKU').click();
    await expect(del('SM6CKU')).toHaveText('Bekræft');
    await expect(del('SM6CKU')).toHaveClass(/\bwarn\b/);
    await page.clock.runFor(3400);
    await expect(del('SM6CKU')).toHaveText('Bekræft');
    await page.clock.runFor(600);
    await expect(del('SM6CKU')).toHaveText('Slet');
    await expect(del('SM6CKU')).not.toHaveClass(/\bwarn\b/);
    expect(await storedCalls(page)).toEqual(['JA6AA', 'SM6CKU', 'W5ZN', 'DL1AA', 'K2UYH']);

    // A first click elsewhere moves the waiting state there; the old timer
    // does not cut the new wait short.
    await del('SM6CKU').click();
    await page.clock.runFor(2000);
    await del('W5ZN').click();
    await expect(del('SM6CKU')).toHaveText('Slet');
    await expect(del('W5ZN')).toHaveText('Bekræft');
    await page.clock.runFor(2000);
    await expect(del('W5ZN')).toHaveText('Bekræft');

    // Bekræft removes it; the keyboard stays in the entry line.
    await del('W5ZN').click();
    await expect(row(page, 'W5ZN')).toHaveCount(0);
    await expect(page.locator('#count')).toHaveText('3 QSO på 2m');
    expect(await storedCalls(page)).toEqual(['JA6AA', 'SM6CKU', 'DL1AA', 'K2UYH']);
    await expect(page.locator('#call')).toBeFocused();
  });

  test('list mode: Delete asks, Delete or Enter within 3.5 s deletes, the cursor goes on; a wait that ran out lets Enter edit', async ({ page }) => {
    await page.clock.install({ time: new Date('2024-12-16T10:00:00Z') });
    await open(page, SMALL);
    await page.clock.pauseAt(new Date('2024-12-16T10:01:00Z'));
    const cur = page.locator('#logrows > tr.cursor td:nth-child(2)');
    await page.keyboard.press('Control+f');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await expect(cur).toHaveText('SM6CKU');

    await page.keyboard.press('Delete');
    await expect(del(page, 'SM6CKU')).toHaveText('Bekræft');
    await expect(del(page, 'SM6CKU')).toHaveClass(/\bwarn\b/);
    await page.clock.runFor(3600);
    await expect(del(page, 'SM6CKU')).toHaveText('Slet');
    await page.keyboard.press('Delete');
    await page.clock.runFor(3000);
    await page.keyboard.press('Delete');
    await expect(row(page, 'SM6CKU')).toHaveCount(0);
    expect(await storedCalls(page)).toEqual(['JA6AA', 'W5ZN', 'DL1AA', 'K2UYH']);
    await expect(cur).toHaveText('W5ZN');
    await expect(page.locator('#loglist')).toBeFocused();

    // Enter confirms too; from the bottom row the cursor goes up.
    await page.keyboard.press('End');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Enter');
    await expect(row(page, 'DL1AA')).toHaveCount(0);
    await expect(cur).toHaveText('W5ZN');
    await expect(page.locator('#editrow')).toBeHidden();
    expect(await storedCalls(page)).toEqual(['JA6AA', 'W5ZN', 'K2UYH']);

    // Once the wait has run out, Enter edits the row again.
    await page.keyboard.press('Delete');
    await page.clock.runFor(3600);
    await page.keyboard.press('Enter');
    await expect(page.locator('#editrow')).toBeVisible();
    await expect(page.locator('#call')).toHaveValue('W5ZN');
    expect(await storedCalls(page)).toEqual(['JA6AA', 'W5ZN', 'K2UYH']);
    await page.keyboard.press('Escape');

    // The last row of a search goes: list mode ends, the search that would
    // now hide every row is cleared, the keyboard is back in the call field.
    await page.locator('#search').fill('ja6');
    await page.locator('#search').press('ArrowDown');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Delete');
    await expect(page.locator('#search')).toHaveValue('');
    await expect(page.locator('#logrows > tr td:nth-child(2)')).toHaveText(['W5ZN']); // K2UYH is on another band
    await expect(page.locator('#call')).toBeFocused();
    expect(await storedCalls(page)).toEqual(['W5ZN', 'K2UYH']);
  });
});

test('redraws keep every row in step with the log: flags that change, cursor, search narrowing and widening', async ({ page }) => {
  await page.clock.install({ time: new Date('2024-12-16T10:00:00Z') });
  await open(page, [
    qso('n3', 'DL1AA', { time: '0300', loc: 'JO30MM' }),
    qso('n2', 'SM6CKU', { time: '0200', loc: 'JO67AA' }),
    qso('n1', 'DL1AA', { time: '0100', loc: 'JO30MM' }),
  ]);
  await page.clock.pauseAt(new Date('2024-12-16T10:01:00Z'));
  const flags = () => page.locator('#logrows > tr > td:nth-child(11)').allTextContents();
  await expect(calls(page)).resolves.toEqual(['DL1AA', 'SM6CKU', 'DL1AA']);
  expect(await flags()).toEqual(['D', 'N', 'N']);

  // The older DL1AA goes: the newer one becomes the first QSO with him.
  await rows(page).nth(2).locator('[data-a="del"]').click();
  await rows(page).nth(2).locator('[data-a="del"]').click();
  await expect(rows(page)).toHaveCount(2);
  expect(await flags()).toEqual(['N', 'N']);

  // The cursor stays on its QSO through redraws, on one row only.
  await page.locator('#search').focus();
  await row(page, 'SM6CKU').locator('td').nth(3).click();
  await page.locator('#search').fill('o');
  await expect(page.locator('#logrows > tr.cursor')).toHaveCount(1);
  await expect(row(page, 'SM6CKU')).toHaveClass(/\bcursor\b/);
  await page.locator('#search').fill('sm6');
  await expect(calls(page)).resolves.toEqual(['SM6CKU']);
  await page.locator('#search').fill('');
  await expect(calls(page)).resolves.toEqual(['DL1AA', 'SM6CKU']);
  await expect(page.locator('#logrows > tr.cursor')).toHaveCount(1);
  await page.locator('#loglist').focus();
  await page.keyboard.press('Escape');
  await expect(page.locator('#logrows > tr.cursor')).toHaveCount(0);

  // A confirmation that ran out and a new QSO saved on top: links and order right.
  await del(page, 'DL1AA').click();
  await page.clock.runFor(3600);
  await expect(del(page, 'DL1AA')).toHaveText('Slet');
  await page.locator('#call').fill('DL1AA/P');
  await page.locator('#loc').fill('JO30MM');
  await page.locator('#call').press('Enter');
  await expect(calls(page)).resolves.toEqual(['DL1AA/P', 'DL1AA', 'SM6CKU']);
  expect(await flags()).toEqual(['D', 'N', 'N']);
  await expect(page.locator('#logrows [data-a="del"]')).toHaveText(['Slet', 'Slet', 'Slet']);
});
