// Tab 5: new contest, the archive of earlier logs (open, two-step delete),
// and "Slet hele loggen" on tab 4.
import { test, expect, seed, stored, messages } from './fixtures.mjs';

const AR_KEY = 'varovo-eme-archive-v1';
const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const NC = 'Start ny contest (blank log)';
const NC_ARMED = 'Tryk igen: arkivér og start blank log';
const EMPTY_LIST = 'Ingen arkiverede logs endnu.';
const READY = 'Ny blank log er klar. Den forrige log ligger i arkivet.';

const qso = (id, call, date, over = {}) => ({
  id, call, date, time: '031500', freq: '144.120', band: '2m', mode: 'CW', rsts: 'O', rstr: 'O', loc: 'JO62QM',
  name: '', qth: '', comment: '', qst: 'Y', ...over,
});
// Newest first; the oldest QSO is of 14 September 2024.
const CONTEST = [qso('c', 'K1JT', '20240915'), qso('b', 'DL7APV', '20240914', { time: '235900' }), qso('a', 'W5LUA', '20240914')];
const OTHER = [qso('y', 'SM2CEW', '20241020'), qso('x', 'JA6AA', '20241019')];
const entry = (id, title, qsos) => ({ id, title, count: qsos.length, qsos });

async function open(page, doc, archive) {
  await seed(page, { qsos: [], my: MY, edi: { TName: 'ARRL-EME' }, layout: 'win', layoutSet: true, ...doc });
  if (archive !== undefined) await seed(page, archive, AR_KEY);
  await page.clock.install({ time: new Date('2024-10-21T12:00:00Z') });
  await page.goto('/');
  await page.clock.pauseAt(new Date('2024-10-21T12:01:00Z'));
  await page.locator('#tb5').click();
}

const doc = async (page) => JSON.parse(await stored(page));
const archive = async (page) => JSON.parse(await stored(page, AR_KEY));
const rows = (page) => page.locator('#arlist .arrow');
const lastMsg = async (page) => (await messages(page)).at(-1);

test('new contest: two presses archive the log under its title and leave a blank log', async ({ page }) => {
  await open(page, { qsos: CONTEST });
  await expect(page.locator('#arlist')).toHaveText(EMPTY_LIST);
  await expect(page.locator('#arlist > .muted')).toHaveCount(1);
  await page.locator('#tb4').click();
  await page.locator('#e_from').fill('2024-09-14');
  await page.locator('#e_to').fill('2024-09-15');
  await page.locator('#tb5').click();

  const btn = page.locator('#newc');
  await expect(btn).toHaveText(NC);
  await btn.click();
  await expect(btn).toHaveText(NC_ARMED);
  await page.clock.runFor(3900);
  await btn.click();
  await expect(btn).toHaveText(NC);
  await expect(page.locator('#armsg')).toHaveText(READY);
  expect(await lastMsg(page)).toBe(READY);

  expect((await doc(page)).qsos).toEqual([]);
  const a = await archive(page);
  expect(a).toHaveLength(1);
  expect(a[0]).toEqual({ id: expect.stringMatching(/^[0-9a-z]+$/), title: 'ARRL-EME 2024-09-14', count: 3, qsos: CONTEST });
  expect(parseInt(a[0].id, 36)).toBe(Date.parse('2024-10-21T12:01:03.900Z'));
  await expect(rows(page)).toHaveCount(1);
  await expect(rows(page).locator('.artitle')).toHaveText('ARRL-EME 2024-09-14');
  await expect(rows(page).locator('.artitle')).toHaveCSS('font-weight', '700');
  await expect(rows(page).locator('.artitle')).toHaveCSS('font-size', '15px');
  await expect(rows(page).locator('.muted')).toHaveText('3 QSO');
  await expect(rows(page).locator('button')).toHaveText(['Åbn', 'Slet']);
  await expect(page.locator('#e_from')).toHaveValue('');
  await expect(page.locator('#e_to')).toHaveValue('');
  await page.locator('#tb1').click();
  await expect(page.locator('#logrows > tr')).toHaveCount(0);

  // The message line of tab 5 clears itself after 8 s.
  await page.locator('#tb5').click();
  await page.clock.runFor(8100);
  await expect(page.locator('#armsg')).toHaveText('');
});

test('new contest: a second press after 4 s only arms again', async ({ page }) => {
  await open(page, { qsos: CONTEST });
  const btn = page.locator('#newc');
  await btn.click();
  await page.clock.runFor(4000);
  await expect(btn).toHaveText(NC);
  await btn.click();
  await expect(btn).toHaveText(NC_ARMED);
  expect((await doc(page)).qsos).toHaveLength(3);
  expect(await stored(page, AR_KEY)).toBeNull();
});

test('new contest on an empty log: already blank, nothing archived', async ({ page }) => {
  await open(page, { qsos: [] });
  await page.locator('#newc').click();
  await page.locator('#newc').click();
  await expect(page.locator('#armsg')).toHaveText('Loggen er allerede blank.');
  expect(await stored(page, AR_KEY)).toBeNull();
  await expect(page.locator('#arlist')).toHaveText(EMPTY_LIST);
});

test('opening an archived log swaps it with the current one', async ({ page }) => {
  const arch = [entry('k2', 'ARRL-EME 2024-10-19', OTHER), entry('k1', 'ARRL-EME 2024-09-14', CONTEST)];
  // The current log is empty: it becomes the opened one, nothing empty is archived.
  await open(page, { qsos: [] }, arch);
  await expect(rows(page).locator('.artitle')).toHaveText(['ARRL-EME 2024-10-19', 'ARRL-EME 2024-09-14']);
  await rows(page).nth(1).getByRole('button', { name: 'Åbn' }).click();
  await expect(page.locator('#armsg')).toHaveText('Arkiveret log er åbnet.');
  expect((await doc(page)).qsos).toEqual(CONTEST);
  expect((await archive(page)).map((e) => e.id)).toEqual(['k2']);
  await expect(rows(page)).toHaveCount(1);

  // Now the current log has QSOs: it goes to the front of the archive under
  // its own title (an empty contest name gives "Log").
  await page.locator('#tb4').click();
  await page.locator('#e_TName').fill('');
  await page.locator('#tb5').click();
  await rows(page).nth(0).getByRole('button', { name: 'Åbn' }).click();
  expect((await doc(page)).qsos).toEqual(OTHER);
  const a = await archive(page);
  expect(a.map((e) => [e.title, e.count])).toEqual([['Log 2024-09-14', 3]]);
  expect(a[0].qsos).toEqual(CONTEST);
  await expect(rows(page).locator('.artitle')).toHaveText(['Log 2024-09-14']);
  await page.locator('#tb1').click();
  await expect(page.locator('#logrows > tr')).toHaveCount(2);
});

test('an edit open in the entry line ends with the log it belongs to: opening an archived log or a new contest', async ({ page }) => {
  for (const how of ['open', 'new']) {
    await open(page, { qsos: CONTEST }, [entry('k1', 'ARRL-EME 2024-10-19', OTHER)]);
    await page.locator('#tb1').click();
    await page.locator('#logrows tr', { hasText: 'DL7APV' }).locator('[data-a="ret"]').click();
    await expect(page.locator('#editrow')).toBeVisible();
    await expect(page.locator('#call')).toHaveValue('DL7APV');
    await page.locator('#tb5').click();
    if (how === 'open') {
      await rows(page).nth(0).getByRole('button', { name: 'Åbn' }).click();
      await expect(page.locator('#armsg')).toHaveText('Arkiveret log er åbnet.');
    } else {
      await page.locator('#newc').click();
      await page.locator('#newc').click();
      await expect(page.locator('#armsg')).toHaveText(READY);
    }
    const after = (await doc(page)).qsos;
    await page.keyboard.press('Alt+1');
    await expect(page.locator('#editrow'), how).toBeHidden();
    await expect(page.locator('#saveBtn')).toHaveText('Gem QSO');
    for (const id of ['call', 'loc']) await expect(page.locator('#' + id), how).toHaveValue('');
    // Enter logs nothing: the QSO of the other log is not copied into this one.
    await page.locator('#call').press('Enter');
    expect((await doc(page)).qsos, how).toEqual(after);
  }
});

test('deleting an archived log takes "Slet" then "Bekræft"; the confirmation lapses after 3.5 s', async ({ page }) => {
  const arch = [entry('k3', 'C', OTHER), entry('k2', 'B', OTHER), entry('k1', 'A', CONTEST)];
  await open(page, { qsos: CONTEST }, arch);
  const del = (i) => rows(page).nth(i).locator('button').nth(1);
  await del(1).click();
  await expect(del(1)).toHaveText('Bekræft');
  await expect(del(1)).toHaveClass(/\bdanger\b/);
  await expect(del(0)).toHaveText('Slet');
  await page.clock.runFor(3500);
  await expect(del(1)).toHaveText('Slet');
  expect((await archive(page)).map((e) => e.id)).toEqual(['k3', 'k2', 'k1']);

  // Moving the confirmation to another entry; the first timer no longer acts.
  await del(1).click();
  await page.clock.runFor(2000);
  await del(2).click();
  await expect(del(1)).toHaveText('Slet');
  await expect(del(2)).toHaveText('Bekræft');
  await page.clock.runFor(2000);
  await expect(del(2)).toHaveText('Bekræft');
  await del(2).click();
  expect((await archive(page)).map((e) => e.id)).toEqual(['k3', 'k2']);
  await expect(rows(page).locator('.artitle')).toHaveText(['C', 'B']);
  await expect(rows(page).locator('button')).toHaveText(['Åbn', 'Slet', 'Åbn', 'Slet']);
  expect((await doc(page)).qsos).toEqual(CONTEST);
  await expect(page.locator('#armsg')).toHaveText('');
});

test('a full local storage no longer stops a new contest or opening: the log and the archive are in the database', async ({ page }) => {
  const arch = [entry('k1', 'ARRL-EME 2024-10-19', OTHER)];
  await open(page, { qsos: CONTEST }, arch);
  // Fill the origin's storage up to its real quota.
  await page.evaluate(() => {
    let chunk = 'x'.repeat(1 << 20);
    for (let i = 0; chunk.length; ) {
      try { localStorage.setItem('fill' + i, chunk); i++; } catch { chunk = chunk.slice(0, chunk.length >> 1); }
    }
  });
  await page.locator('#newc').click();
  await page.locator('#newc').click();
  await expect(page.locator('#armsg')).toHaveText(READY);
  expect((await doc(page)).qsos).toEqual([]);
  expect((await archive(page)).map((e) => e.title)).toEqual(['ARRL-EME 2024-09-14', 'ARRL-EME 2024-10-19']);

  await rows(page).nth(1).getByRole('button', { name: 'Åbn' }).click();
  await expect(page.locator('#armsg')).toHaveText('Arkiveret log er åbnet.');
  expect((await doc(page)).qsos).toEqual(OTHER);
  await page.reload();
  await page.locator('#tb1').click();
  await expect(page.locator('#logrows > tr')).toHaveCount(2);
});

test('no local storage at all: the log and a new contest still work through the database', async ({ page }) => {
  await page.addInitScript(() => {
    Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });
  });
  await page.clock.install({ time: new Date('2024-10-21T12:00:00Z') });
  await page.goto('/');
  // The log lives in memory only: one QSO typed in.
  await page.locator('#tb6').click();
  await page.locator('#mycall').fill('OZ1ABC');
  await page.locator('#tb1').click();
  await page.locator('#call').fill('K1JT');
  await page.locator('#call').press('Enter');
  await expect(page.locator('#logrows > tr')).toHaveCount(1);
  await page.locator('#tb5').click();
  await expect(page.locator('#arlist')).toHaveText(EMPTY_LIST);
  await page.locator('#newc').click();
  await page.locator('#newc').click();
  await expect(page.locator('#armsg')).toHaveText(READY);
  await expect(page.locator('#arlist .artitle')).toHaveCount(1);
  await page.locator('#tb1').click();
  await expect(page.locator('#logrows > tr')).toHaveCount(0);
});

test('a broken archive text reads as empty and is replaced by the next archiving', async ({ page }) => {
  await open(page, { qsos: CONTEST }, 'not json');
  await expect(page.locator('#arlist')).toHaveText(EMPTY_LIST);
  await page.locator('#newc').click();
  await page.locator('#newc').click();
  await expect(page.locator('#armsg')).toHaveText(READY);
  expect((await archive(page)).map((e) => e.title)).toEqual(['ARRL-EME 2024-09-14']);
});

test('"Slet hele loggen" takes two presses within 4 s and leaves the archive alone', async ({ page }) => {
  const arch = [entry('k1', 'ARRL-EME 2024-10-19', OTHER)];
  await open(page, { qsos: CONTEST }, arch);
  await page.locator('#tb4').click();
  const btn = page.locator('#clear');
  await expect(btn).toHaveText('Slet hele loggen');
  await btn.click();
  await expect(btn).toHaveText('Tryk igen for at slette alt');
  await page.clock.runFor(4000);
  await expect(btn).toHaveText('Slet hele loggen');
  expect((await doc(page)).qsos).toHaveLength(3);

  await btn.click();
  await page.clock.runFor(1000);
  await btn.click();
  await expect(btn).toHaveText('Slet hele loggen');
  await expect(page.locator('#msg')).toHaveText('Loggen er slettet.');
  expect(await lastMsg(page)).toBe('Loggen er slettet.');
  expect((await doc(page)).qsos).toEqual([]);
  expect((await archive(page)).map((e) => e.id)).toEqual(['k1']);
  await expect(page.locator('#e_cBand option[value="2M"]')).toHaveText('2M');
  await page.locator('#tb1').click();
  await expect(page.locator('#logrows > tr')).toHaveCount(0);
});
