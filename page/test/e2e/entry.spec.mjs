// The QSO entry line: typing a QSO from the keyboard, the duplicate line, the
// preview, the field keys, editing and cancelling.
import { test, expect, seed, stored, messages } from './fixtures.mjs';
import { loc2ll, distKm } from '../../src/moon/geo.js';
import { moonAt, moonPos, dopHz, r1 } from '../../src/moon/ephemeris.js';
import { num } from '../../src/core/numfmt.js';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const NOW = '2026-12-02T06:30:00Z';

const doc = async (page) => JSON.parse(await stored(page));
const lastMsg = async (page) => (await messages(page)).at(-1);
const topRow = (page) => page.locator('#logrows tr').first();
const cells = (row) => row.locator('td').allTextContents();

function qso(id, call, date, time, extra = {}) {
  return { id, call, date, time, freq: '144.120', band: '2m', mode: 'CW', rsts: 'O', rstr: 'O', loc: '',
    name: '', qth: '', comment: '', qst: 'Y', ...extra };
}

// The page with its clock fixed at `at` (timers still run), the given log
// and the own station.
async function open(page, qsos = [], extra = {}, at = NOW) {
  await seed(page, { qsos, my: MY, ...extra });
  await page.clock.setFixedTime(new Date(at));
  await page.goto('/');
  await expect(page.locator('#call')).toBeFocused();
}

// What the Moon data of a QSO at `ms` between the own station and `dxLoc` is.
function moonData(ms, dxLoc, fMHz) {
  const a = moonAt(loc2ll(MY.loc), ms), b = moonAt(loc2ll(dxLoc), ms);
  return { az: r1(a.az), el: r1(a.el), dxaz: r1(b.az), dxel: r1(b.el), dop: Math.round(dopHz(a.rr + b.rr, fMHz)) };
}

test('a QSO typed from the keyboard is judged, stored with Moon data, listed on top and survives a reload', async ({ page }) => {
  await open(page, [qso('old1', 'W1AW', '20261201', '101500', { loc: 'FN31PR' })]);
  await page.keyboard.type('k1jt');
  await expect(page.locator('#call')).toHaveValue('K1JT');
  await expect(page.locator('#dupe')).toHaveText('Ny station i loggen');
  await expect(page.locator('#in_mode')).toHaveText('CW');

  await page.keyboard.press('Space');
  await expect(page.locator('#rsts')).toBeFocused();
  await expect(page.locator('#rsts')).toHaveValue('O');
  await page.keyboard.press('Space');
  await expect(page.locator('#rstr')).toBeFocused();
  await page.keyboard.type('ro');
  await expect(page.locator('#rstr')).toHaveValue('RO'); // typed over the selected default
  await page.keyboard.press('Space');
  await expect(page.locator('#qst')).toBeFocused();
  await page.keyboard.press('n');
  await expect(page.locator('#qst')).toHaveValue('N');
  await expect(page.locator('#pv_flg')).toHaveText('U');
  await expect(page.locator('#pv_flg')).toHaveClass('f-U');
  await page.keyboard.press('j');
  await expect(page.locator('#qst')).toHaveValue('Y');
  await expect(page.locator('#pv_flg')).toHaveText('');
  await expect(page.locator('#pv_flg')).toHaveClass('f-x');
  await page.keyboard.press('Space');
  await expect(page.locator('#loc')).toBeFocused();
  await page.keyboard.type('fn20');

  // The preview: distance and Moon elevations now, from FN20 as it will be
  // logged (FN20MM); FN20 is a new square on 2m.
  const at = Date.parse(NOW);
  const own = loc2ll(MY.loc), dx = loc2ll('FN20MM');
  await expect(page.locator('#pv_km')).toHaveText(num(Math.floor(distKm(own, dx))));
  await expect(page.locator('#pv_el')).toHaveText(num(Math.round(moonPos(own, at).el)));
  await expect(page.locator('#pv_dxel')).toHaveText(num(Math.round(moonPos(dx, at).el)));
  await expect(page.locator('#pv_flg')).toHaveText('N');
  await expect(page.locator('#pv_flg')).toHaveClass('f-N');

  await page.keyboard.press('Space');
  await expect(page.locator('#name')).toBeFocused();
  await page.keyboard.type('Joe Taylor'); // a space in a non-empty name is typed
  await page.keyboard.press('Space');
  await page.keyboard.press('Backspace');
  await expect(page.locator('#name')).toHaveValue('Joe Taylor');
  await page.keyboard.press('Enter');

  const m = moonData(at, 'FN20MM', 144.12);
  const km = Math.floor(distKm(own, loc2ll('FN20MM')));
  const saved = `Gemt K1JT FN20MM CW O/RO · ${num(km)} km · EL ${num(m.el)}° · DX-EL ${num(m.dxel)}° · nyt felt`;
  expect(await lastMsg(page)).toBe(saved);
  await expect(page.locator('#msgs > *').last()).not.toHaveClass(/\bwarn\b/);

  // The line is empty again, ready for the next QSO.
  await expect(page.locator('#call')).toBeFocused();
  for (const id of ['call', 'loc', 'name', 'qth', 'comment']) await expect(page.locator('#' + id)).toHaveValue('');
  await expect(page.locator('#rsts')).toHaveValue('O');
  await expect(page.locator('#rstr')).toHaveValue('O');
  await expect(page.locator('#dupe')).toHaveText('');
  await expect(page.locator('#loc')).toHaveAttribute('placeholder', /^[A-R]{2}\d\d$/);

  const q = (await doc(page)).qsos[0];
  expect(q).toMatchObject({ call: 'K1JT', date: '20261202', time: '063000', freq: '144.120', band: '2m', mode: 'CW',
    rsts: 'O', rstr: 'RO', loc: 'FN20MM', name: 'Joe Taylor', qth: '', comment: '', qst: 'Y', ...m });
  expect(q.id).toMatch(/^[0-9a-z]+$/);
  expect((await doc(page)).qsos.map((x) => x.call)).toEqual(['K1JT', 'W1AW']);

  const want = ['20261202 06:30', 'K1JT', 'CW', 'O', 'RO', 'Ja', 'FN20MM', num(km), num(m.el), num(m.dxel), 'N'];
  expect((await cells(topRow(page))).slice(0, 11)).toEqual(want);
  await expect(topRow(page).locator('td').nth(10)).toHaveClass('f-N');

  await page.reload();
  await expect(page.locator('#logrows tr')).toHaveCount(2);
  expect((await cells(topRow(page))).slice(0, 11)).toEqual(want);
});

test('the transmit power is stored with the QSO, shown in its column, kept for the next QSO and edited', async ({ page }) => {
  await open(page);
  await page.locator('#pwr').fill('1000');
  for (const call of ['K1JT', 'W5LUA']) {
    await page.locator('#call').fill(call);
    await page.locator('#call').press('Enter');
    await expect(page.locator('#call')).toHaveValue('');
  }
  await expect(page.locator('#pwr')).toHaveValue('1000');
  await expect(topRow(page).locator('td.c-pwr')).toHaveText('1000');
  await topRow(page).dblclick();
  await page.locator('#pwr').fill('1,5');
  await page.locator('#call').press('Enter');
  await expect.poll(async () => (await doc(page)).qsos.map((q) => q.call + ' ' + q.pwr)).toEqual(['W5LUA 1.5', 'K1JT 1000']);
});

test('a 4-character locator is stored and reported with MM; an invalid one is saved with a warning', async ({ page }) => {
  await open(page);
  await page.locator('#call').fill('DL1ABC');
  await page.locator('#loc').fill('jo31');
  await page.locator('#loc').press('Enter');
  expect(await lastMsg(page)).toMatch(/^Gemt DL1ABC JO31MM CW O\/O · [\d.]+ km · EL \u2212?\d+(,\d)?° · DX-EL \u2212?\d+(,\d)?° · nyt felt$/);
  expect((await doc(page)).qsos[0].loc).toBe('JO31MM');

  await page.locator('#call').fill('SM5XYZ');
  await page.locator('#loc').fill('JO9');
  await expect(page.locator('#pv_flg')).toHaveText('!');
  await expect(page.locator('#pv_km')).toHaveText('');
  await expect(page.locator('#pv_dxel')).toHaveText('');
  await page.locator('#loc').press('Enter');
  const el = r1(moonAt(loc2ll(MY.loc), Date.parse(NOW)).el);
  expect(await lastMsg(page)).toBe(`Gemt SM5XYZ JO9 CW O/O · EL ${num(el)}° · mangler gyldig locator`);
  await expect(page.locator('#msgs > *').last()).toHaveClass(/\bwarn\b/);
  const q = (await doc(page)).qsos[0];
  expect(Object.keys(q).filter((k) => ['az', 'el', 'dxaz', 'dxel', 'dop'].includes(k)).sort()).toEqual(['az', 'el']);
});

test('message endings: no reports, incomplete, duplicate; a frequency with a comma is stored with a point', async ({ page }) => {
  await open(page, [qso('a', 'K1JT', '20261201', '101500', { loc: 'FN20MM' })], { mode: 'Q65A' });
  await expect(page.locator('#rsts')).toHaveValue('');
  await page.locator('#freq').fill('144,125');
  await page.locator('#call').fill('G3SEK');
  await page.locator('#qst').selectOption('N');
  await page.locator('#call').press('Enter');
  const el = r1(moonAt(loc2ll(MY.loc), Date.parse(NOW)).el);
  expect(await lastMsg(page)).toBe(`Gemt G3SEK Q65A · EL ${num(el)}° · ufuldstændig`);
  expect((await doc(page)).qsos[0]).toMatchObject({ freq: '144.125', qst: 'N', mode: 'Q65A' });

  // Q65A after CW on 2m is no duplicate by mode group; with the option on it is.
  await page.locator('#call').fill('K1JT');
  await expect(page.locator('#dupe')).toHaveText(/^Kørt 1 gang før\./);
  await page.locator('#loc').fill('FN20');
  await page.locator('#call').press('Enter');
  // FN20 was worked before on 2m: no ending.
  expect(await lastMsg(page)).toMatch(/^Gemt K1JT FN20MM Q65A · [\d.]+ km · EL \u2212?\d+(,\d)?° · DX-EL \u2212?\d+(,\d)?°$/);

  await page.locator('#tb6').click();
  await page.locator('#opt_dupeband').check();
  expect((await doc(page)).opt.dupeBand).toBe(true);
  await page.locator('#tb1').click();
  await page.locator('#call').fill('K1JT/P');
  await expect(page.locator('#dupe')).toHaveText('Dupe: K1JT er allerede kørt komplet på 2m Q65A 2026-12-02 kl. 06:30 UTC.');
  await expect(page.locator('#pv_flg')).toHaveText('D');
  await page.locator('#rsts').fill('-21');
  await page.locator('#call').press('Enter');
  // The locator list learned K1JT's square from the QSO above and filled it in.
  expect(await lastMsg(page)).toMatch(new RegExp(`^Gemt K1JT/P FN20MM Q65A \u221221/- · [\\d.]+ km · EL ${num(el)}° · DX-EL \u2212?\\d+(,\\d)?° · DUPE$`));
  await expect(page.locator('#msgs > *').last()).toHaveClass(/\bwarn\b/);
  // With the option on, only the oldest K1JT counts.
  const flags = await page.locator('#logrows tr td:nth-child(11)').allTextContents();
  expect(flags).toEqual(['D', 'D', 'U', 'N']);
});

test('the duplicate line: new station, worked before (gang/gange, name and QTH as placeholders), dupe', async ({ page }) => {
  await open(page, [
    qso('w2', 'W1AW', '20261201', '230000', { band: '70cm', mode: 'Q65A' }),
    qso('k1', 'K1JT', '20261201', '201500', { name: 'Joe', qth: 'Princeton', loc: 'FN20QI' }),
    qso('w1', 'W1AW', '20261130', '120000', { qst: 'N', name: 'Hiram' }),
    qso('n1', 'PA3ABC', '20261129', '120000', { band: '' }),
  ]);
  const line = page.locator('#dupe');
  const cases = [
    // mode, typed call, text, class
    ['CW', 'dl9xyz', 'Ny station i loggen', 'good'],
    ['CW', 'k1jt', 'Dupe: K1JT er allerede kørt komplet på 2m CW 2026-12-01 kl. 20:15 UTC.', 'warn'],
    ['CW', 'OH0/K1JT/P', 'Dupe: K1JT er allerede kørt komplet på 2m CW 2026-12-01 kl. 20:15 UTC.', 'warn'],
    ['Q65A', 'K1JT', 'Kørt 1 gang før. Sidst 2026-12-01 på 2m CW (Joe)', 'good'],
    // The incomplete one on 2m is no dupe; the newest is the 70cm QSO.
    ['CW', 'W1AW', 'Kørt 2 gange før. Sidst 2026-12-01 på 70cm Q65A', 'good'],
    ['CW', 'PA3ABC', 'Kørt 1 gang før. Sidst 2026-11-29 på ? CW', 'good'],
    ['CW', '', '', null],
  ];
  for (const [mode, call, text, cls] of cases) {
    await page.locator('#mode').selectOption(mode);
    await page.locator('#call').fill(call);
    await expect(line, call).toHaveText(text);
    if (cls) await expect(line).toHaveClass(new RegExp('\\b' + cls + '\\b'));
    else await expect(line).not.toHaveClass(/\b(good|warn)\b/);
  }

  // The last QSO's name and QTH show as placeholders until the line is cleared.
  await page.locator('#mode').selectOption('Q65A');
  await page.locator('#call').fill('K1JT');
  await expect(page.locator('#name')).toHaveAttribute('placeholder', 'Joe');
  await expect(page.locator('#qth')).toHaveAttribute('placeholder', 'Princeton');
  await page.locator('#call').fill('DL9XYZ');
  await expect(page.locator('#name')).toHaveAttribute('placeholder', 'Joe');
  await page.keyboard.press('F3');
  await expect(page.locator('#call')).toHaveValue('');
  await expect(page.locator('#name')).toHaveAttribute('placeholder', 'navn');
  await expect(page.locator('#qth')).toHaveAttribute('placeholder', 'QTH');
  await expect(page.locator('#comment')).toHaveAttribute('placeholder', 'kommentar');
  // A name already typed keeps the default placeholder.
  await page.locator('#name').fill('Joseph');
  await page.locator('#call').fill('K1JT');
  await expect(page.locator('#name')).toHaveAttribute('placeholder', 'navn');
  await expect(page.locator('#qth')).toHaveAttribute('placeholder', 'Princeton');
});

test('preview flags: duplicate, worked square, new square, invalid locator, none without a locator', async ({ page }) => {
  await open(page, [
    qso('a', 'K1JT', '20261201', '201500', { loc: 'FN20QI' }),
    qso('b', 'G3SEK', '20261201', '101500', { loc: 'IO91', qst: 'N' }),
    qso('c', 'W1AW', '20261201', '091500', { loc: 'FN31PR', band: '70cm' }),
  ]);
  const cases = [
    // call, locator, complete, flag
    ['K1JT', 'FN20', 'Y', 'D'],
    ['W2XX', 'fn20ab', 'Y', ''], // FN20 worked on 2m
    ['W2XX', 'FN31', 'Y', 'N'], // FN31 only on 70cm
    ['W2XX', 'IO91', 'Y', 'N'], // only an incomplete QSO there
    ['W2XX', 'XX99', 'Y', '!'],
    ['W2XX', '', 'Y', ''],
    ['K1JT', 'FN20', 'N', 'U'],
    ['', 'FN31', 'Y', ''],
  ];
  for (const [call, loc, qst, flg] of cases) {
    await page.locator('#call').fill(call);
    await page.locator('#loc').fill(loc);
    await page.locator('#qst').selectOption(qst);
    await expect(page.locator('#pv_flg'), `${call} ${loc} ${qst}`).toHaveText(flg);
    await expect(page.locator('#pv_flg')).toHaveClass('f-' + (flg || 'x'));
  }
  // Without an own locator there is no distance and no own elevation.
  await page.locator('#tb6').click();
  await page.locator('#myloc').fill('');
  await page.locator('#myloc').blur();
  await page.locator('#tb1').click();
  await page.locator('#loc').fill('FN31');
  await expect(page.locator('#pv_el')).toHaveText('');
  await expect(page.locator('#pv_km')).toHaveText('');
  await expect(page.locator('#pv_dxel')).not.toHaveText('');
});

test('field keys: Space and Shift+Space wrap around, Tab stays, Enter in KOMPL saves, empty call saves nothing', async ({ page }) => {
  await open(page);
  const cases = [
    // from, key, to
    ['call', 'Space', 'rsts'],
    ['call', 'Shift+Space', 'comment'],
    ['comment', 'Space', 'call'],
    ['rsts', 'Shift+Space', 'call'],
    ['qst', 'Space', 'loc'],
    ['name', 'Space', 'qth'], // empty: moves on
    ['loc', 'Tab', 'loc'],
    ['qst', 'Shift+Tab', 'qst'],
  ];
  for (const [from, key, to] of cases) {
    await page.locator('#' + from).focus();
    await page.keyboard.press(key);
    await expect(page.locator('#' + to), `${key} in ${from}`).toBeFocused();
  }
  await page.locator('#comment').fill('big');
  await page.locator('#comment').press('Space');
  await expect(page.locator('#comment')).toBeFocused();
  await expect(page.locator('#comment')).toHaveValue('big ');
  await page.locator('#rsts').fill('');
  await page.locator('#rsts').press('Space');
  await expect(page.locator('#rsts')).toHaveValue('');

  const before = await messages(page);
  await page.locator('#call').press('Enter');
  expect(await messages(page)).toEqual(before);
  expect((await doc(page)).qsos).toEqual([]);

  await page.locator('#call').fill('ok1dfc');
  await expect(page.locator('#call')).toHaveValue('OK1DFC');
  await page.locator('#qst').focus();
  await page.keyboard.press('Enter');
  expect((await doc(page)).qsos.map((q) => q.call)).toEqual(['OK1DFC']);
  await expect(page.locator('#call')).toBeFocused();
});

test('Space and Shift+Space select the field they move into, so typing replaces it; a click keeps the caret', async ({ page }) => {
  await open(page);
  const sel = (id) => page.locator('#' + id).evaluate((el) => [el.selectionStart, el.selectionEnd]);
  await page.keyboard.type('k1jt');
  await page.keyboard.press('Space');
  await expect(page.locator('#rsts')).toBeFocused();
  await page.keyboard.type('ro'); // over the CW default O
  await page.keyboard.press('Space');
  await page.keyboard.type('rrr');
  await page.keyboard.press('Space');
  await page.keyboard.press('Space');
  await page.keyboard.type('fn20');
  await page.keyboard.press('Space');
  await expect(page.locator('#name')).toBeFocused();
  // Back through the fields: each one's text is selected and typed over.
  await page.keyboard.press('Shift+Space');
  await expect(page.locator('#loc')).toBeFocused();
  expect(await sel('loc')).toEqual([0, 4]);
  await page.keyboard.type('JO62');
  await expect(page.locator('#loc')).toHaveValue('JO62');
  await page.keyboard.press('Shift+Space');
  await page.keyboard.press('Shift+Space');
  await expect(page.locator('#rstr')).toBeFocused();
  expect(await sel('rstr')).toEqual([0, 3]);
  await page.keyboard.type('o');
  await page.keyboard.press('Shift+Space');
  await page.keyboard.press('Shift+Space');
  await expect(page.locator('#call')).toBeFocused();
  expect(await sel('call')).toEqual([0, 4]);

  // The preview's distance is the one the QSO gets: JO62 is logged as JO62MM.
  const km = num(Math.floor(distKm(loc2ll(MY.loc), loc2ll('JO62MM'))));
  await expect(page.locator('#pv_km')).toHaveText(km);
  await page.keyboard.press('Enter');
  expect((await doc(page)).qsos[0]).toMatchObject({ call: 'K1JT', rsts: 'RO', rstr: 'O', loc: 'JO62MM' });
  expect((await cells(topRow(page)))[7]).toBe(km);

  // A click puts the caret where the mouse is and selects nothing.
  const box = await page.locator('#rsts').boundingBox();
  await page.locator('#rsts').click({ position: { x: box.width - 4, y: box.height / 2 } });
  expect(await sel('rsts')).toEqual([1, 1]);
  await page.keyboard.type('r');
  await expect(page.locator('#rsts')).toHaveValue('OR');
});

test.describe('editing', () => {
  const A = qso('aaa', 'K1JT', '20261202', '060000', { loc: 'FN20QI', name: 'Joe', comment: 'tnx' });
  const B = qso('bbb', 'W1AW', '20261201', '1000', { loc: 'FN31PR', mode: 'JT65B', rsts: '-21', rstr: '-24', freq: '432.065', band: '70cm', src: 'WSJT-X' });
  const C = qso('ccc', 'G3SEK', '20261130', '120000', { loc: 'IO91VP' });

  async function editRow(page, call) {
    await page.locator('#logrows tr', { hasText: call }).locator('[data-a="ret"]').click();
    await expect(page.locator('#editrow')).toBeVisible();
  }

  test('date and time change re-sort the log and restamp the Moon data', async ({ page }) => {
    await open(page, [A, B, C], { band: '70cm' });
    await editRow(page, 'W1AW');
    await expect(page.locator('#editbanner')).toHaveText('Du retter en tidligere QSO. Tryk Enter for at gemme ændringerne, eller Esc for at annullere.');
    await expect(page.locator('#cancelEdit')).toBeVisible();
    await expect(page.locator('#saveBtn')).toHaveText('Gem ændringer');
    const vals = {};
    for (const id of ['call', 'freq', 'band', 'mode', 'rsts', 'rstr', 'qst', 'loc', 'ed_date', 'ed_time']) {
      vals[id] = await page.locator('#' + id).inputValue();
    }
    expect(vals).toEqual({ call: 'W1AW', freq: '432,065', band: '70cm', mode: 'JT65B', rsts: '\u221221', rstr: '\u221224', // shown with the minus sign
      qst: 'Y', loc: 'FN31PR', ed_date: '2026-12-01', ed_time: '10:00:00' });
    await expect(page.locator('#in_mode')).toHaveText('JT65B');
    // The edited QSO is left out of the judging.
    await expect(page.locator('#dupe')).toHaveText('Ny station i loggen');
    await expect(page.locator('#pv_flg')).toHaveText('N');

    await page.locator('#ed_date').fill('2026-12-03');
    await page.locator('#ed_time').fill('01:02:03');
    await page.locator('#call').press('Enter');

    const d = await doc(page);
    expect(d.qsos.map((q) => q.id)).toEqual(['bbb', 'aaa', 'ccc']);
    const want = moonData(Date.UTC(2026, 11, 3, 1, 2, 3), 'FN31PR', 432.065);
    // The reports shown with the minus sign are kept with the files' one.
    expect(d.qsos[0]).toMatchObject({ call: 'W1AW', date: '20261203', time: '010203', mode: 'JT65B', band: '70cm', rsts: '-21', rstr: '-24', ...want });
    expect(d.qsos[0].src).toBeUndefined();
    expect(d.mode).toBeUndefined(); // editing showed JT65B without making it the active mode
    expect(await lastMsg(page)).toBe(`Rettet W1AW FN31PR JT65B \u221221/\u221224 · ${num(Math.floor(distKm(loc2ll(MY.loc), loc2ll('FN31PR'))))} km · EL ${num(want.el)}° · DX-EL ${num(want.dxel)}° · nyt felt`);
    await expect(page.locator('#editrow')).toBeHidden();
    await expect(page.locator('#editbanner')).toBeHidden();
    await expect(page.locator('#cancelEdit')).toBeHidden();
    await expect(page.locator('#saveBtn')).toHaveText('Gem QSO');
    await expect(page.locator('#mode')).toHaveValue('CW');

    // A cleared date and time keep the old ones.
    await editRow(page, 'W1AW');
    await page.locator('#ed_date').fill('');
    await page.locator('#ed_time').fill('');
    await page.locator('#call').press('Enter');
    expect((await doc(page)).qsos[0]).toMatchObject({ id: 'bbb', date: '20261203', time: '010203' });
  });

  test('Space and Shift+Space reach the date and time fields, where the keyboard changes them', async ({ page }) => {
    await open(page, [A, C]);
    await editRow(page, 'G3SEK'); // no comment: Space in the empty field moves on
    await expect(page.locator('#call')).toBeFocused();
    const cases = [
      // key, field it moves to
      ['Shift+Space', 'ed_time'],
      ['Shift+Space', 'ed_date'],
      ['Shift+Space', 'comment'],
      ['Space', 'ed_date'],
    ];
    for (const [key, to] of cases) {
      await page.keyboard.press(key);
      await expect(page.locator('#' + to), key).toBeFocused();
    }
    // The page's own date and time fields, whatever the browser's language:
    // what is typed in a near form is put in the one form when left.
    await page.keyboard.type('20261203');
    await page.keyboard.press('Space');
    await expect(page.locator('#ed_date')).toHaveValue('2026-12-03');
    await expect(page.locator('#ed_time')).toBeFocused();
    await page.keyboard.type('010203');
    await page.keyboard.press('Space');
    await expect(page.locator('#ed_time')).toHaveValue('01:02:03');
    await expect(page.locator('#call')).toBeFocused();
    await page.keyboard.press('Enter');
    expect((await doc(page)).qsos.find((q) => q.id === 'ccc')).toMatchObject({ date: '20261203', time: '010203' });
    await expect(page.locator('#editrow')).toBeHidden();
    // Out of the edit, the comment wraps to the call again.
    await page.keyboard.press('Shift+Space');
    await expect(page.locator('#comment')).toBeFocused();
    await page.keyboard.press('Space');
    await expect(page.locator('#call')).toBeFocused();
  });

  test('Escape, Annuller and F3 leave the QSO unchanged', async ({ page }) => {
    await open(page, [A, C]);
    const before = await stored(page);
    for (const how of ['Escape', 'Annuller', 'F3']) {
      await editRow(page, 'K1JT');
      await page.locator('#call').fill('K9ZZZ');
      await page.locator('#ed_time').fill('23:59:59');
      await page.locator('#comment').fill('changed');
      if (how === 'Annuller') await page.locator('#cancelEdit').click();
      else await page.locator('#comment').press(how);
      await expect(page.locator('#editrow'), how).toBeHidden();
      await expect(page.locator('#saveBtn')).toHaveText('Gem QSO');
      await expect(page.locator('#call')).toHaveValue('');
      await expect(page.locator('#comment')).toHaveValue('');
      await expect(page.locator('#call')).toBeFocused();
      expect(await stored(page), how).toBe(before);
      await expect(page.locator('#logrows tr.sel')).toHaveCount(0);
    }
  });

  test('a QSO deleted while it is edited is saved again under a new id, with its own date, time, locator and Moon data', async ({ page }) => {
    await open(page, [A, C]);
    await editRow(page, 'G3SEK');
    await expect(page.locator('#logrows tr.sel')).toHaveCount(1);
    const del = page.locator('#logrows tr', { hasText: 'G3SEK' }).locator('[data-a="del"]');
    await del.click();
    await del.click();
    expect((await doc(page)).qsos.map((q) => q.id)).toEqual(['aaa']);
    await page.locator('#call').press('Enter');
    const qsos = (await doc(page)).qsos;
    expect(qsos.map((q) => q.call)).toEqual(['K1JT', 'G3SEK']);
    expect(qsos[1].id).not.toBe('ccc');
    const { id, ...was } = C;
    expect(qsos[1]).toEqual({ ...was, id: qsos[1].id });
    expect(await lastMsg(page)).toMatch(/^Gemt G3SEK IO91VP CW O\/O.* · var slettet og er gemt igen$/);
    await expect(page.locator('#editrow')).toBeHidden();
  });
});

test('a QSO saved in the same moment the page goes away is in the store; tab 4 counts what was logged while it was hidden', async ({ page }) => {
  await open(page, [qso('old1', 'W1AW', '20261201', '101500', { loc: 'FN31PR' })]);
  await page.locator('#tb4').click();
  await expect(page.locator('#e_cBand option[value="2M"]')).toHaveText('2M (1 QSO)');
  await page.locator('#tb1').click();
  await page.locator('#call').fill('K1JT');
  // The save and the leaving in one task: the store's transaction, begun
  // in the click, still commits.
  await page.evaluate(() => {
    document.getElementById('saveBtn').click();
    window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
  });
  await page.reload();
  await expect(topRow(page)).toContainText('K1JT');
  await page.locator('#tb4').click();
  await expect(page.locator('#e_cBand option[value="2M"]')).toHaveText('2M (2 QSO)');
});
