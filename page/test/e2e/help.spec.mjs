// The help overlay: F1, search, navigation, and the keyboard it keeps to
// itself while open; the version in the title and labels.
import { test, expect, seed, stored } from './fixtures.mjs';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };

async function open(page) {
  await seed(page, { qsos: [], my: MY, band: '20m', mode: 'CW' });
  await page.goto('/');
  await expect(page.locator('#call')).toBeFocused();
}

test('F1 opens and closes the help, also from its search field; the version is shown', async ({ page }) => {
  await open(page);
  await expect(page).toHaveTitle('Qx EME logbook 1.0 rev. 11');
  await expect(page.locator('#ttl .verlbl')).toHaveText('ver. 1.0 rev. 11');
  await page.keyboard.press('F1');
  await expect(page.locator('#help')).toBeVisible();
  await expect(page.locator('#help .verlbl')).toHaveText('ver. 1.0 rev. 11');
  await expect(page.locator('#verline')).toHaveText('Denne udgave: version 1.0 rev. 11 (2026-12-02). Revisionsnummeret stiger for hver ny udgave.');
  const ids = await page.locator('#hbox .hs').evaluateAll((s) => s.map((x) => x.id));
  expect(ids).toEqual(['h_start', 'h_keys', 'h_qso', 'h_moon', 'h_edit', 'h_sugg', 'h_band', 'h_cw', 'h_udp',
    'h_rotor', 'h_edi', 'h_new', 'h_phone', 'h_hist']);
  await expect(page.locator('#hnav button')).toHaveText(['Kom i gang', 'Hurtigtaster',
    'Indtastning af QSO og EME-rapporter', 'Månedata og Doppler', 'Ret og søg i loggen', 'Forslag fra lokator-listen',
    'Bånd, mode og felter', 'CW-keyer (fane 7)', 'WSJT-X, MSHV og JTDX (UDP)', 'Antennerotor (PstRotator)', // the program chosen on the rotor card
    'Eksport og upload', 'Ny contest', 'iPhone og browser', 'Versionshistorik']);

  await page.locator('#hfind').click();
  await page.keyboard.press('F1');
  await expect(page.locator('#help')).toBeHidden();
  await expect(page.locator('#call')).toBeFocused();
  await page.locator('#helpBtn').click();
  await expect(page.locator('#help')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.locator('#help')).toBeHidden();
});

test('searching for doppler leaves the sections that mention it; a link clears the search', async ({ page }) => {
  await open(page);
  await page.keyboard.press('F1');
  await page.locator('#hfind').fill('DoPPler');
  const shown = () => page.locator('#hbox .hs:visible').evaluateAll((s) => s.map((x) => x.id));
  const all = await page.locator('#hbox .hs').evaluateAll((s) =>
    s.filter((x) => x.textContent.toLowerCase().includes('doppler')).map((x) => x.id));
  expect(all.length).toBeGreaterThan(1);
  expect(all.length).toBeLessThan(14);
  await expect.poll(shown).toEqual(all);
  await page.locator('#hnav button', { hasText: 'Ny contest' }).click();
  await expect(page.locator('#hfind')).toHaveValue('');
  await expect.poll(async () => (await shown()).length).toBe(14);
  await page.locator('#hfind').fill('');
});

test('while the help is open, F4 and Alt+B do nothing and typing stays in the help; Tab still moves', async ({ page }) => {
  await open(page);
  const before = await stored(page);
  await page.keyboard.press('F1');
  await page.keyboard.press('Alt+KeyB');
  await page.keyboard.press('F4');
  await expect(page.locator('#band')).toHaveValue('20m');
  await page.locator('#hfind').focus();
  await page.keyboard.type('k1jt');
  await expect(page.locator('#hfind')).toHaveValue('k1jt');
  await expect(page.locator('#call')).toHaveValue('');
  await page.keyboard.press('Tab');
  await expect(page.locator('#hfind')).not.toBeFocused();
  expect(await stored(page)).toBe(before);
});

test('closing the help on tab 7 leaves the focus on the page, not the call field', async ({ page }) => {
  await open(page);
  await page.keyboard.press('Alt+Digit7');
  await page.keyboard.press('F1');
  await page.keyboard.press('F1');
  await expect(page.locator('#help')).toBeHidden();
  expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
});

test('at the window\'s own size a section link puts its heading just below the sticky header', async ({ page }) => {
  await page.setViewportSize({ width: 1180, height: 820 });
  await open(page);
  await page.keyboard.press('F1');
  const links = page.locator('#hnav button');
  const n = await links.count();
  for (let i = 0; i < n; i++) {
    await links.nth(i).click();
    const [gap, below, atEnd] = await links.nth(i).evaluate((b) => {
      const box = document.getElementById('hbox');
      const head = box.querySelector('.hhead').getBoundingClientRect();
      const h = document.getElementById(b.dataset.id).querySelector('h3').getBoundingClientRect();
      return [h.top - head.bottom, box.getBoundingClientRect().bottom - h.bottom, box.scrollTop >= box.scrollHeight - box.clientHeight - 1];
    });
    const name = await links.nth(i).textContent();
    // Whole and not under the header; right below it unless the box cannot
    // scroll further (the last sections).
    expect(gap, name).toBeGreaterThanOrEqual(0);
    expect(below, name).toBeGreaterThan(0);
    if (!atEnd) expect(gap, name).toBeLessThan(12);
  }
});
