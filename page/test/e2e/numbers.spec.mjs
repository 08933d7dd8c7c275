// Numbers typed the Danish way, the English way and plain reach the Moon
// figures, the stored QSO and the ADIF file as the number meant; a text that
// is no number or lies on no band is said and never stored. At a fixed
// moment: 2026-12-02 08:00 UTC, own locator JN58MM, DX FN20.
import { test, expect, seed, stored, messages } from './fixtures.mjs';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { moonAt, dopHz, fmtHz, pathLoss, dk1 } from '../../src/moon/ephemeris.js';
import { loc2ll } from '../../src/moon/geo.js';

const T0 = Date.UTC(2026, 11, 2, 8, 0);
const own = moonAt(loc2ll('JN58MM'), T0), dx = moonAt(loc2ll('FN20MM'), T0);

async function open(page, qsos = []) {
  await seed(page, { qsos, my: { call: 'OZ1ABC', loc: 'JN58MM' }, opt: { minEl: 0 } });
  await page.clock.install({ time: T0 - 60000 });
  await page.clock.pauseAt(T0);
  await page.goto('/');
  await page.locator('#loc').dispatchEvent('input');
}

const qsoCount = async (page) => (JSON.parse(await stored(page))?.qsos ?? []).length;

test('the frequency field on 23cm: Danish, English and plain give the same Doppler, path loss, stored and exported FREQ', async ({ page, server }) => {
  await open(page);
  const freq = page.locator('#freq');
  await page.locator('#band').selectOption('23cm');
  await expect(freq).toHaveValue('1.296,050');
  await page.locator('#loc').fill('FN20');
  // The panel is drawn a little after T0 (the page's clock runs on while it
  // loads): its path Doppler is given as the Moon box shows this scene on
  // 23cm (80 Hz at T0 itself, as the stored QSO has it).
  const echo = fmtHz(dopHz(2 * own.rr, 1296.05)), path = '+81 Hz';
  const loss = 'Vejtab ' + dk1(pathLoss(own.dist, 1296.05)) + ' dB på 1.296,05 MHz; ';
  for (const typed of ['1.296,05', '1296,05', '1,296.05', '1296.05']) {
    await freq.fill(typed);
    await freq.blur();
    await expect(freq, typed).toHaveValue('1.296,05');
    await expect(page.locator('#band'), typed).toHaveValue('23cm');
    await expect(page.locator('#mn_dop'), typed).toHaveText(echo);
    await expect(page.locator('#mn_sub'), typed).toContainText('· Doppler ' + path + ' ·');
    await expect(page.locator('#mn_dgrd'), typed).toHaveAttribute('title', new RegExp('^' + loss));
  }

  // No number, and a number on no band: said at once, and Enter stores nothing.
  const bad = [['1.296.05', 'Frekvens: "1.296.05" er ikke et tal.'], ['1,2', 'Frekvens: 1,2 MHz ligger ikke på noget bånd.']];
  for (const [typed, said] of bad) {
    await freq.fill(typed);
    await freq.blur();
    await expect(freq).toHaveAttribute('aria-invalid', '');
    await expect(freq).toHaveAttribute('title', said);
    expect((await messages(page)).at(-1)).toBe(said);
    await page.locator('#call').fill('K1JT');
    await page.locator('#loc').fill('FN20');
    await page.locator('#loc').press('Enter');
    expect((await messages(page)).at(-1)).toBe(said + ' QSO ikke gemt.');
    await expect(page.locator('#call')).toHaveValue('K1JT');
  }
  expect(await qsoCount(page)).toBe(0);

  await freq.fill('1.296,05');
  await expect(freq).not.toHaveAttribute('aria-invalid', '');
  // Reports typed with the Danish minus reach the files with an ASCII one.
  await page.locator('#rsts').fill('\u221221');
  await page.locator('#rstr').fill('r \u221215');
  await page.locator('#loc').press('Enter');
  await expect.poll(() => qsoCount(page)).toBe(1);
  const q = JSON.parse(await stored(page)).qsos[0];
  expect(q).toMatchObject({ call: 'K1JT', freq: '1296.05', band: '23cm', loc: 'FN20MM', dop: Math.round(dopHz(own.rr + dx.rr, 1296.05)),
    rsts: '-21', rstr: 'R-15' });

  await page.locator('#tb4').click();
  await page.locator('#exAdif').click();
  const file = join(server.dir, 'EME files', 'EME-log-20261202.adi');
  await expect(page.locator('#msg')).toHaveText('Gemt: ' + file);
  expect(readFileSync(file, 'utf8')).toContain('<BAND:4>23cm <FREQ:7>1296.05 <MODE:2>CW <RST_SENT:3>-21 <RST_RCVD:4>R-15 ');
});

test('an edit that does not touch LOC keeps it as it was; the frequency is shown the Danish way', async ({ page }) => {
  const q = { id: 'a1', call: 'W1AW', date: '20261202', time: '060000', freq: '1296.050', band: '23cm', mode: 'CW',
    rsts: 'O', rstr: 'O', loc: 'FN42', name: '', qth: '', comment: '', qst: 'Y' };
  await open(page, [q]);
  await page.locator('#band').selectOption('23cm');
  await page.locator('#logrows tr', { hasText: 'W1AW' }).locator('[data-a="ret"]').click();
  await expect(page.locator('#editrow')).toBeVisible();
  await expect(page.locator('#freq')).toHaveValue('1.296,050');
  await expect(page.locator('#loc')).toHaveValue('FN42');
  await page.locator('#name').fill('Hiram');
  await page.locator('#name').press('Enter');
  await expect.poll(async () => JSON.parse(await stored(page)).qsos[0].name).toBe('Hiram');
  expect(JSON.parse(await stored(page)).qsos[0]).toMatchObject({ loc: 'FN42', freq: '1296.050', band: '23cm' });
});
