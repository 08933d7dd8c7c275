// The Moon box "Måne (min QTH)", the minimum Moon elevation and the Moon table
// of tab 8, at a fixed moment: 2026-12-02 08:00 UTC, own locator JN58MM.
import { test, expect, seed, stored, messages } from './fixtures.mjs';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { moonAt, r1, polOffset, degradation } from '../../src/moon/ephemeris.js';
import { loc2ll } from '../../src/moon/geo.js';

const T0 = Date.UTC(2026, 11, 2, 8, 0);
const MINUS = '\u2212';

const doc = (my = { call: 'OZ1ABC', loc: 'JN58MM' }, opt = { minEl: 0 }) => ({ qsos: [], my, opt });

// Opens the page with the clock stopped at T0; the panel is then drawn for T0
// by one forced refresh (input in the LOC field), as the operator would.
async function open(page, d = doc()) {
  await seed(page, d);
  await page.clock.install({ time: T0 - 60000 });
  await page.clock.pauseAt(T0); // before loading: a slow load cannot overtake it
  await page.goto('/');
  await page.locator('#loc').dispatchEvent('input');
}

const panel = (page) => ({
  azel: page.locator('#mn_azel'),
  dec: page.locator('#mn_dec'),
  dop: page.locator('#mn_dop'),
  dgrd: page.locator('#mn_dgrd'),
  pa: page.locator('#mn_pa'),
  sub: page.locator('#mn_sub'),
  win: page.locator('#mn_win'),
});

test.describe('Moon box', () => {
  test('own locator only: Moon, declination, echo Doppler, distance and the own window', async ({ page }) => {
    await open(page);
    const p = panel(page);
    await expect(p.azel).toHaveText('Az 216,9° El 34,8°');
    await expect(p.azel).not.toHaveClass(/muted/);
    await expect(p.dec).toHaveText(MINUS + '0,4°');
    await expect(p.dop).toHaveText(MINUS + '201 Hz'); // 144.120 MHz, the 2m default
    // The window has a line of its own; each line shows all of itself on hover.
    for (const [line, text] of [[p.sub, 'Afstand 379.420 km'], [p.win, 'månen oppe nu til 12:05 UTC']]) {
      await expect(line).toHaveText(text);
      await expect(line).toHaveAttribute('title', text);
    }
    // The path degradation of the own echo beside it, the path loss in its
    // tooltip, and the Moon's parallactic angle here.
    await expect(p.dgrd).toHaveText('1,4 dB');
    await expect(p.dgrd).toHaveAttribute('title',
      'Vejtab 251,9 dB på 144,12 MHz; 1,4 dB over det mindste vejtab herfra (kun afstanden, ikke himmeltemperatur)');
    await expect(p.pa).toHaveText('23,5°');
  });

  test('a DX locator in the LOC field: the DX Moon, path Doppler and the common window', async ({ page }) => {
    await open(page);
    await page.locator('#loc').fill('fn20');
    const sub = 'DX FN20: Az 113° El 24,0° · Doppler +9 Hz · Pol.-forskydning +68,0°', win = 'fælles måne nu til 12:05 UTC';
    await expect(panel(page).sub).toHaveText(sub);
    await expect(panel(page).sub).toHaveAttribute('title', sub);
    await expect(panel(page).win).toHaveText(win);
    await expect(panel(page).win).toHaveAttribute('title', win);
    // on 23cm the same path is shifted about nine times as much
    await page.locator('#band').selectOption('23cm');
    await expect(panel(page).dop).toHaveText(MINUS + '1.808 Hz');
    await expect(panel(page).dgrd).toHaveAttribute('title', /^Vejtab 271,0 dB på 1\.296,05 MHz; /);
    await expect(panel(page).sub).toContainText('· Doppler +81 Hz ·');
    // an invalid locator counts as none
    await page.locator('#loc').fill('FN2');
    await expect(panel(page).sub).toHaveText('Afstand 379.420 km');
    await expect(panel(page).win).toHaveText('månen oppe nu til 12:05 UTC');
  });

  test('a later common window is named with its start; the day shows when it is not today', async ({ page }) => {
    await seed(page, doc());
    await page.clock.install({ time: Date.UTC(2026, 11, 2, 12, 30) });
    await page.clock.pauseAt(Date.UTC(2026, 11, 2, 12, 35));
    await page.goto('/');
    await page.locator('#loc').fill('FN20');
    await expect(panel(page).win).toHaveText('fælles måne fra 2026-12-03 06:55 til 2026-12-03 12:20 UTC');
    await expect(panel(page).azel).toHaveClass(/muted/); // the Moon has set at JN58MM
  });

  test('without an own locator: dashes and the hint; the typed own locator counts at once', async ({ page }) => {
    await open(page, doc({ call: '', loc: '' }));
    const p = panel(page);
    const hint = 'Udfyld din locator under 6:Opsætning for at se månedata.';
    await expect(p.azel).toHaveText('Az --° El --°');
    await expect(p.dec).toHaveText('-');
    await expect(p.dop).toHaveText('-');
    await expect(p.dgrd).toHaveText('-');
    await expect(p.pa).toHaveText('-');
    await expect(p.sub).toHaveText(hint);
    await expect(p.sub).toHaveAttribute('title', hint);
    await page.locator('#myloc').fill('jn58mm');
    await expect(p.azel).toHaveText('Az 216,9° El 34,8°');
    await page.locator('#myloc').fill('');
    await expect(p.azel).toHaveText('Az --° El --°');
  });

  test('refreshes every 5 seconds by itself', async ({ page }) => {
    await open(page);
    const sub = panel(page).sub;
    await expect(sub).toHaveText(/^Afstand /);
    // a value put in without an input event is only seen by the periodic refresh
    await page.evaluate(() => { document.getElementById('loc').value = 'FN20'; });
    await page.clock.runFor(4000);
    await expect(sub).toHaveText(/^Afstand /);
    // the first tick 5 s or more after the last refresh draws it
    await page.clock.runFor(2000);
    await expect(sub).toHaveText(/^DX FN20: /);
  });

  test('below the minimum elevation the Az/El text is muted', async ({ page }) => {
    // 34.8° now, and the Moon rises no higher than about 35.3° the next day
    await open(page, doc(undefined, { minEl: 36 }));
    await expect(panel(page).azel).toHaveText('Az 216,9° El 34,8°');
    await expect(panel(page).azel).toHaveClass(/muted/);
    await expect(panel(page).win).toHaveText('ingen månen oppe de næste 48 timer (over 36°)');
  });
});

test('a logged QSO holds the polarization offset and the degradation; the ADIF round trip keeps them', async ({ page, server }) => {
  await open(page);
  await page.locator('#call').fill('K1JT');
  await page.locator('#loc').fill('FN20');
  await page.locator('#loc').press('Enter');
  const a = moonAt(loc2ll('JN58MM'), T0), b = moonAt(loc2ll('FN20MM'), T0);
  const want = { spo: r1(polOffset(a.pa, b.pa)), dgrd: r1(degradation(a.dist, loc2ll('JN58MM')[0], b.dist, loc2ll('FN20MM')[0])) };
  expect(want).toEqual({ spo: 67.9, dgrd: 1.4 });
  await expect.poll(async () => JSON.parse(await stored(page)).qsos.length).toBe(1);
  expect(JSON.parse(await stored(page)).qsos[0]).toMatchObject({ call: 'K1JT', loc: 'FN20MM', ...want });

  await page.locator('#tb4').click();
  await page.locator('#exAdif').click();
  const path = join(server.dir, 'EME files', 'EME-log-20261202.adi');
  await expect(page.locator('#msg')).toHaveText('Gemt: ' + path);
  const bytes = readFileSync(path);
  expect(bytes.toString('utf8')).toContain('<APP_QXEME_SPO:4>67.9 <APP_QXEME_DGRD:3>1.4 <EOR>');
  // Into an empty log with another own locator: the figures come from the file.
  await seed(page, doc({ call: 'OZ1ABC', loc: 'JO65HP' }));
  await page.goto('/');
  await page.locator('#tb4').click();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#imAdif').click()]);
  await chooser.setFiles([{ name: 'k1jt.adi', mimeType: 'text/plain', buffer: bytes }]);
  await expect(page.locator('#msg')).toHaveText('Importerede 1 QSO af 1. 0 fandtes allerede.');
  expect(JSON.parse(await stored(page)).qsos[0]).toMatchObject({ call: 'K1JT', ...want });
});

test.describe('minimum Moon elevation', () => {
  const field = (page) => page.locator('#opt_minel');
  const change = async (page, v) => {
    await field(page).evaluate((el, val) => {
      el.value = val;
      el.dispatchEvent(new Event('change'));
    }, v);
  };
  const minElStored = async (page) => JSON.parse(await stored(page)).opt.minEl;

  test('a value from −2 to 60 is stored and redraws at once; anything else is said and reverts', async ({ page }) => {
    await open(page);
    await page.keyboard.press('Alt+6');
    await expect(field(page)).toHaveValue('0');

    await change(page, '40');
    await expect(field(page)).toHaveValue('40');
    expect(await minElStored(page)).toBe(40);
    await expect(panel(page).azel).toHaveClass(/muted/);
    await expect(panel(page).win).toHaveText('ingen månen oppe de næste 48 timer (over 40°)');
    await change(page, '20');
    await expect(panel(page).azel).not.toHaveClass(/muted/);
    await expect(panel(page).win).toHaveText(/^månen oppe nu til \d\d:\d\d UTC$/);
    await change(page, '40');

    const said = [['61', '61 er over 60.'], ['-2.5', MINUS + '2,5 er under ' + MINUS + '2.'], ['abc', '"abc" er ikke et tal.'],
      ['1.2.3', '"1.2.3" er ikke et tal.'],
      ['', 'Feltet er tomt.']];
    for (const [bad, msg] of said) {
      await change(page, bad);
      await expect(field(page)).toHaveValue('40');
      expect(await minElStored(page), bad).toBe(40);
      expect((await messages(page)).at(-1), bad).toBe('Min. måne-elevation: ' + msg);
    }
    await change(page, '-2');
    expect(await minElStored(page)).toBe(-2);
    await expect(panel(page).azel).not.toHaveClass(/muted/);
    await change(page, '60');
    expect(await minElStored(page)).toBe(60);
    await expect(panel(page).win).toHaveText('ingen månen oppe de næste 48 timer (over 60°)');
  });

  test('a fraction typed with a comma or a point is kept, and shown with a comma', async ({ page }) => {
    await open(page);
    await page.keyboard.press('Alt+6');
    await expect(field(page)).toHaveAttribute('inputmode', 'decimal');
    for (const [typed, v, shown] of [['2,5', 2.5, '2,5'], ['7.25', 7.25, '7,25'], ['-1,5', -1.5, '\u22121,5'], ['2,5', 2.5, '2,5']]) {
      await field(page).focus();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(typed);
      await page.keyboard.press('Tab');
      expect(await minElStored(page), typed).toBe(v);
      await expect(field(page)).toHaveValue(shown);
    }
    await page.keyboard.press('Alt+1');
    await page.locator('#loc').fill('FN20');
    await page.keyboard.press('Alt+8');
    await expect(page.locator('#mt_sum > :first-child')).toContainText('(over 2,5°)');
    await page.reload();
    await expect(field(page)).toHaveValue('2,5');
  });

  test('typed into the field, 61 reverts and 5 is taken', async ({ page }) => {
    await open(page);
    await page.keyboard.press('Alt+6');
    await field(page).fill('61');
    await field(page).press('Tab');
    await expect(field(page)).toHaveValue('0');
    await field(page).fill('5');
    await field(page).press('Tab');
    expect(await minElStored(page)).toBe(5);
  });
});

test.describe('Moon table (tab 8)', () => {
  const sum = (page) => page.locator('#mt_sum > div').allTextContents();
  const rows = (page) => page.locator('#mt_rows > tr');

  async function table(page, { dx = '', start = '2026-12-02T00:00', period = '12' } = {}) {
    await page.keyboard.press('Alt+8');
    await page.locator('#mt_dx').fill(dx);
    await page.locator('#mt_per').selectOption(period);
    await page.locator('#mt_start').fill(start);
    await page.locator('#mt_start').dispatchEvent('change'); // rebuilds at once
  }

  test('common Moon with FN20 over 12 hours: rows, a day row, green rows, muted cells', async ({ page }) => {
    await open(page);
    await table(page, { dx: 'fn20' });
    expect(await sum(page)).toEqual([
      'Fælles måne med FN20 (over 0°), 12 timer fra 00:00 UTC:',
      // the window goes on after 12:00, the end of the period
      '05:50 til efter perioden UTC · 6 t 10 min · max El 42° / DX 48°',
    ]);
    await expect(page.locator('#mt_head th')).toHaveText(['UTC', 'Mit Az', 'Mit El', 'DX Az', 'DX El', 'Doppler', 'Pol.-forsk.',
      'Degr. dB', 'Dec', '']);
    await expect(rows(page)).toHaveCount(26); // one day row and 25 half hours
    await expect(rows(page).first()).toHaveClass(/mt-day/);
    await expect(rows(page).first().locator('td')).toHaveText('2026-12-02');
    await expect(rows(page).first().locator('td')).toHaveAttribute('colspan', '10');

    const green = page.locator('#mt_rows > tr.mt-both');
    await expect(green).toHaveCount(13);
    await expect(green.first().locator('td').first()).toHaveText('06:00');
    await expect(green.last().locator('td').first()).toHaveText('12:00');
    await expect(green.first().locator('td').last()).toHaveText('fælles');

    // 00:00: the Moon is up at JN58MM, not yet at FN20
    const midnight = rows(page).nth(1).locator('td');
    await expect(midnight.nth(0)).toHaveText('00:00');
    await expect(midnight.nth(2)).not.toHaveClass(/muted/);
    await expect(midnight.nth(3)).toHaveClass(/muted/);
    await expect(midnight.nth(4)).toHaveClass(/muted/);
    await expect(midnight.nth(9)).toHaveText('');
    // 08:00 is the panel's moment
    const eight = rows(page).nth(17).locator('td');
    await expect(eight).toHaveText(['08:00', '216,9°', '34,8°', '112,8°', '24,0°', '+9 Hz', '+68,0°', '1,4', MINUS + '0,4°',
      'fælles']);
  });

  test('the own Moon alone over 48 hours: day rows, open window at the start', async ({ page }) => {
    await open(page);
    await table(page, { period: '48' });
    expect(await sum(page)).toEqual([
      'Månen oppe hos dig (over 0°), 48 timer fra 00:00 UTC:',
      '(fra start) 00:00 til 12:05 UTC · 12 t 05 min · max El 42°',
      '2026-12-03 01:00 til 2026-12-03 12:20 UTC · 11 t 20 min · max El 35°',
    ]);
    await expect(page.locator('#mt_head th')).toHaveText(['UTC', 'Mit Az', 'Mit El', 'Ekko-Doppler', 'Degr. dB', 'Dec', '']);
    await expect(rows(page)).toHaveCount(97 + 3);
    await expect(page.locator('#mt_rows > tr.mt-day td')).toHaveText(['2026-12-02', '2026-12-03', '2026-12-04']);
    await expect(page.locator('#mt_rows > tr.mt-both').first().locator('td').last()).toHaveText('oppe');
    const eight = rows(page).nth(17).locator('td');
    await expect(eight).toHaveText(['08:00', '216,9°', '34,8°', MINUS + '201 Hz', '1,4', MINUS + '0,4°', 'oppe']);
  });

  test('a window open at the end of the period, and none at all', async ({ page }) => {
    await open(page);
    await table(page, { start: '2026-12-03T00:00' });
    expect((await sum(page))[1]).toBe('2026-12-03 01:00 til efter perioden UTC · 11 t 00 min · max El 35°');
    await table(page, { start: '2026-12-02T13:00', dx: 'FN20', period: '12' });
    expect(await sum(page)).toEqual([
      'Fælles måne med FN20 (over 0°), 12 timer fra 13:00 UTC:',
      'Ingen vinduer i perioden.',
    ]);
    await expect(page.locator('#mt_rows > tr.mt-both')).toHaveCount(0);
  });

  test('7 days: 337 half hours under 8 day rows', async ({ page }) => {
    await open(page);
    await table(page, { dx: 'FN20', period: '168' });
    await expect(rows(page)).toHaveCount(337 + 8);
    await expect(page.locator('#mt_rows > tr.mt-day').last().locator('td')).toHaveText('2026-12-09');
    await expect(rows(page).last().locator('td').first()).toHaveText('00:00');
  });

  test('empty start: now on the half hour; "Fra nu" empties the start', async ({ page }) => {
    await open(page);
    await page.clock.pauseAt(Date.UTC(2026, 11, 2, 8, 47));
    await table(page, { start: '2026-12-02T00:00' });
    await page.locator('#mt_now').click();
    await expect(page.locator('#mt_start')).toHaveValue('');
    await expect(page.locator('#mt_sum > div').first()).toHaveText('Månen oppe hos dig (over 0°), 12 timer fra 08:30 UTC:');
    await expect(rows(page).nth(1).locator('td').first()).toHaveText('08:30');
  });

  test('showing tab 8 copies a valid LOC locator into an empty DX field only', async ({ page }) => {
    await open(page);
    await page.locator('#loc').fill('fn20');
    await page.keyboard.press('Alt+8');
    await expect(page.locator('#mt_dx')).toHaveValue('FN20');
    await expect(page.locator('#mt_sum > div').first()).toHaveText(/^Fælles måne med FN20 /);

    await page.locator('#mt_dx').fill('JO65');
    await page.keyboard.press('Alt+1');
    await page.locator('#loc').fill('FN31');
    await page.keyboard.press('Alt+8');
    await expect(page.locator('#mt_dx')).toHaveValue('JO65');

    await page.locator('#mt_dx').fill('');
    await page.keyboard.press('Alt+1');
    await page.locator('#loc').fill('FN3');
    await page.keyboard.press('Alt+8');
    await expect(page.locator('#mt_dx')).toHaveValue('');
    await expect(page.locator('#mt_sum > div').first()).toHaveText(/^Månen oppe hos dig /);

    await page.locator('#mt_useloc').click();
    await expect(page.locator('#mt_dx')).toHaveValue('FN3');
  });

  test('the DX-locator field rebuilds 250 ms after the last input', async ({ page }) => {
    await open(page);
    await table(page);
    const first = page.locator('#mt_sum > div').first();
    await expect(first).toHaveText(/^Månen oppe hos dig /);
    await page.locator('#mt_dx').pressSequentially('FN2');
    await page.clock.runFor(200);
    await page.locator('#mt_dx').press('0');
    await page.clock.runFor(249);
    await expect(first).toHaveText(/^Månen oppe hos dig /);
    await page.clock.runFor(1);
    await expect(first).toHaveText(/^Fælles måne med FN20 /);
  });

  test('without an own locator: the hint and no table', async ({ page }) => {
    await open(page, doc({ call: '', loc: '' }));
    await page.keyboard.press('Alt+8');
    await expect(page.locator('#mt_sum')).toHaveText('Udfyld din locator under 6:Opsætning.');
    await expect(rows(page)).toHaveCount(0);
  });
});
