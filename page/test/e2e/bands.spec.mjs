// The box "Bånd og mode": selectors, frequency field, band and mode keys,
// report suggestions, per-band frequency memory.
import { test, expect, messages, stored, seed } from './fixtures.mjs';

const bandMsgs = async (page) => (await messages(page)).filter((m) => m.startsWith('Aktivt bånd: '));
const state = async (page) => JSON.parse(await stored(page));
const options = (page, sel) => page.locator(`${sel} option`).evaluateAll((os) => os.map((o) => o.value));

test.beforeEach(async ({ page }) => {
  await page.goto('/');
  await expect(page.locator('#band')).toHaveValue('2m');
});

test('first start: 2m and CW, default frequency, tooltips, full selectors, sub lines', async ({ page }) => {
  await expect(page.locator('#mode')).toHaveValue('CW');
  await expect(page.locator('#freq')).toHaveValue('144,120');
  await expect(page.locator('#band')).toHaveAttribute('title', 'Aktivt bånd (Alt+B)');
  await expect(page.locator('#mode')).toHaveAttribute('title', 'Mode (Alt+M)');
  await expect(page.locator('#freq')).toHaveAttribute('title', 'Frekvens i MHz (sættes automatisk efter bånd)');
  const bands = await options(page, '#band');
  expect(bands).toHaveLength(20);
  expect([bands[0], bands[12], bands[19]]).toEqual(['160m', '2m', '1.2cm']);
  expect(await options(page, '#mode')).toEqual(['CW', 'Q65A', 'Q65B', 'Q65C', 'Q65D', 'Q65E', 'JT65A',
    'JT65B', 'JT65C', 'JT4F', 'JT4G', 'FT8', 'SSB', 'MSK144']);
  await expect(page.locator('#sc_band')).toHaveText('2m 144 MHz');
  await expect(page.locator('#sc_class')).toHaveText('CW · 144,120 MHz');
  expect(await options(page, '#rep_list')).toEqual(['O', 'RO', 'RRR', '73', 'M', 'T', '559', '579', '449']);
  expect(await bandMsgs(page)).toEqual([]);
});

test('choosing a band puts its frequency in the field and announces it once', async ({ page }) => {
  await page.locator('#band').selectOption('70cm');
  await expect(page.locator('#freq')).toHaveValue('432,065');
  await expect(page.locator('#sc_band')).toHaveText('70cm 432 MHz');
  await page.locator('#band').selectOption('40m');
  await expect(page.locator('#freq')).toHaveValue('7,0');
  await expect(page.locator('#sc_band')).toHaveText('40m ');
  expect(await bandMsgs(page)).toEqual(['Aktivt bånd: 70cm (432 MHz)', 'Aktivt bånd: 40m']);
  expect((await state(page)).band).toBe('40m');
});

test('typing 1296.05 character by character: one band message, at 1296', async ({ page }) => {
  const freq = page.locator('#freq');
  await freq.focus(); // selects the whole text, so typing replaces it
  const seen = [];
  for (const ch of '1296.05') {
    await page.keyboard.type(ch);
    seen.push(await page.locator('#band').inputValue());
  }
  expect(seen).toEqual(['2m', '2m', '2m', '23cm', '23cm', '23cm', '23cm']);
  await expect(freq).toHaveValue('1296.05');
  expect(await bandMsgs(page)).toEqual(['Aktivt bånd: 23cm (1296 MHz)']);
  await expect(page.locator('#sc_class')).toHaveText('CW · 1296.05 MHz');
  expect((await state(page)).band).toBe('23cm');
});

test('typing 14 on 2m switches to 20m and keeps the typed text', async ({ page }) => {
  await page.locator('#freq').click(); // selects the whole text, so typing replaces it
  await page.keyboard.type('14');
  await expect(page.locator('#band')).toHaveValue('20m');
  await expect(page.locator('#freq')).toHaveValue('14');
  expect(await bandMsgs(page)).toEqual(['Aktivt bånd: 20m']);
  await expect(page.locator('#sc_band')).toHaveText('20m ');
});

test('a decimal comma counts while typing', async ({ page }) => {
  await page.locator('#freq').fill('432,1');
  await expect(page.locator('#band')).toHaveValue('70cm');
  await expect(page.locator('#freq')).toHaveValue('432,1');
});

test('Alt+B and Alt+Shift+B cycle over the bands from 6m up', async ({ page }) => {
  const band = page.locator('#band');
  const cases = [
    // from, key, to
    ['20m', 'Alt+KeyB', '6m'],
    ['20m', 'Alt+Shift+KeyB', '6m'],
    ['2m', 'Alt+KeyB', '70cm'],
    ['2m', 'Alt+Shift+KeyB', '4m'],
    ['6m', 'Alt+Shift+KeyB', '1.2cm'],
    ['1.2cm', 'Alt+KeyB', '6m'],
  ];
  for (const [from, key, to] of cases) {
    await band.selectOption(from);
    await page.locator('body').press(key);
    await expect(band, `${key} on ${from}`).toHaveValue(to);
  }
  // The field takes the new band's frequency.
  await band.selectOption('2m');
  await page.locator('body').press('Alt+KeyB');
  await expect(page.locator('#freq')).toHaveValue('432,065');
  expect((await state(page)).band).toBe('70cm');
});

test('switching modes: reports follow the mode group', async ({ page }) => {
  const mode = page.locator('#mode');
  await mode.selectOption('Q65A');
  const dg = await options(page, '#rep_list');
  expect(dg).toHaveLength(21);
  expect(dg[0]).toBe('\u221210'); // offered as the screen writes them
  expect(dg[20]).toBe('\u221230');
  expect(await messages(page)).toContain('Mode: Q65A');
  await expect(page.locator('#sc_class')).toHaveText('Q65A · 144,120 MHz');
  await mode.selectOption('SSB');
  expect(await options(page, '#rep_list')).toEqual(['31', '41', '44', '55', '57', '59']);
  expect((await state(page)).mode).toBe('SSB');
});

test('switching CW to Q65A empties both report fields', async ({ page }) => {
  await page.locator('body').press('Alt+Digit1'); // the entry line is on tab 1
  await expect(page.locator('#rsts')).toHaveValue('O');
  await expect(page.locator('#rstr')).toHaveValue('O');
  await page.locator('#rsts').fill('579');
  await page.locator('#mode').selectOption('Q65A');
  await expect(page.locator('#rsts')).toHaveValue('');
  await expect(page.locator('#rstr')).toHaveValue('');
  await expect(page.locator('#rsts')).toHaveAttribute('list', 'rep_list');
  await page.locator('#mode').selectOption('CW');
  await expect(page.locator('#rsts')).toHaveValue('O');
  await expect(page.locator('#rstr')).toHaveValue('O');
  // Alt+M from the report field itself.
  await page.locator('#rsts').press('Alt+KeyM');
  await expect(page.locator('#mode')).toHaveValue('Q65A');
  await expect(page.locator('#rsts')).toHaveValue('');
});

test('while a logged QSO is edited, a mode change keeps its reports', async ({ page }) => {
  const q = { id: 'a1', call: 'K1JT', date: '20261202', time: '060000', freq: '144.120', band: '2m', mode: 'CW',
    rsts: '579', rstr: '559', loc: 'FN20', name: '', qth: '', comment: '', qst: 'Y' };
  await seed(page, { qsos: [q], my: { call: 'OZ1ABC', loc: 'JO65HP' } });
  await page.goto('/');
  await page.locator('#logrows tr', { hasText: 'K1JT' }).locator('[data-a="ret"]').click();
  await expect(page.locator('#editrow')).toBeVisible();
  await page.locator('#mode').selectOption('Q65A');
  await expect(page.locator('#rsts')).toHaveValue('579');
  await expect(page.locator('#rstr')).toHaveValue('559');
  expect(await options(page, '#rep_list')).toHaveLength(21);
});

test('a typed 23cm frequency is shown again when 23cm is selected later', async ({ page }) => {
  const band = page.locator('#band'), freq = page.locator('#freq');
  await band.selectOption('23cm');
  await freq.fill('1296,100');
  await freq.blur();
  // Kept with a decimal point, as the files have it; shown the Danish way.
  expect((await state(page)).freqs['23cm']).toBe('1296.100');
  await expect(freq).toHaveValue('1.296,100');
  await band.selectOption('2m');
  await expect(freq).toHaveValue('144,120');
  await band.selectOption('23cm');
  await expect(freq).toHaveValue('1.296,100');
});

test('the remembered frequency and the active band survive a reload', async ({ page }) => {
  const band = page.locator('#band'), freq = page.locator('#freq');
  await band.selectOption('23cm');
  await freq.fill('1296,100');
  await freq.blur();
  await band.selectOption('70cm');
  await page.reload();
  await expect(band).toHaveValue('70cm');
  await expect(freq).toHaveValue('432,065');
  await band.selectOption('23cm');
  await expect(freq).toHaveValue('1.296,100');
});

test('Alt+M cycles over every mode option, an extra mode included until reload', async ({ page }) => {
  const mode = page.locator('#mode');
  await mode.selectOption('MSK144');
  await page.locator('body').press('Alt+KeyM');
  await expect(mode).toHaveValue('CW');
  await page.locator('body').press('Alt+Shift+KeyM');
  await expect(mode).toHaveValue('MSK144');

  // A mode that arrived by UDP is appended as an option of its own.
  await mode.evaluate((sel) => sel.add(new Option('FT4', 'FT4')));
  await page.locator('body').press('Alt+KeyM');
  await expect(mode).toHaveValue('FT4');
  expect(await messages(page)).toContain('Mode: FT4');
  await page.locator('body').press('Alt+KeyM');
  await expect(mode).toHaveValue('CW');
  await page.locator('body').press('Alt+Shift+KeyM');
  await expect(mode).toHaveValue('FT4');
  await page.locator('body').press('Alt+KeyM');
  await expect(mode).toHaveValue('CW');

  await page.reload();
  expect(await options(page, '#mode')).not.toContain('FT4');
  await mode.selectOption('MSK144');
  await page.locator('body').press('Alt+KeyM');
  await expect(mode).toHaveValue('CW');
});
