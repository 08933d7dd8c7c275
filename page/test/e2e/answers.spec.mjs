// Every action answers: the settings come back with the log in a fresh
// profile, a deletion says what it deleted and can be taken back, and the
// keyboard reaches the heard list and starts in the right field.
import { test, expect, seed, settled, storedLog, messages, SETTINGS_FILE } from './fixtures.mjs';
import { wsjtxPeer } from './wsjtx-peer.mjs';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const RESTORED = 'Indstillingerne (kaldesignal, locator, UDP, keyer, radio og rotor) er hentet fra "EME files" på disken.';

test('a fresh profile on the same program folder gets the settings back with the log', async ({ page, browser, server }) => {
  const file = join(server.dir, 'EME files', SETTINGS_FILE);
  await seed(page, { my: { call: 'OZ7TST', loc: 'JO65HP' }, band: '2m', mode: 'CW' });
  await page.goto('/');
  await settled(page);
  await page.keyboard.press('Alt+6');
  await page.locator('#udp_port').fill('45237');
  await page.locator('#udp_port').press('Tab');
  await page.locator('#mycall').fill('OZ7XYZ');
  await page.locator('#mycall').press('Tab');
  await page.keyboard.press('Alt+1');
  await page.locator('#call').fill('DL7ACA');
  await page.locator('#call').press('Enter');
  await expect(page.locator('#msgs > *').last()).toContainText('Gemt DL7ACA');
  await expect.poll(() => existsSync(file) && JSON.parse(readFileSync(file, 'utf8')).udp?.port).toBe(45237);
  const onDisk = JSON.parse(readFileSync(file, 'utf8'));
  expect(onDisk.my).toEqual({ call: 'OZ7XYZ', loc: 'JO65HP' });
  expect(onDisk.qsos).toBeUndefined();

  const other = await browser.newContext({ baseURL: server.url });
  try {
    const p2 = await other.newPage();
    await p2.goto('/');
    await expect(p2.locator('#st_call')).toHaveText('OZ7XYZ JO65HP');
    await settled(p2);
    expect(await messages(p2)).toContain(RESTORED);
    expect((await storedLog(p2)).qsos.map((q) => q.call)).toEqual(['DL7ACA']);
    await expect(p2.locator('#udp_stat')).toHaveText('Lytter på 127.0.0.1:45237');
    await expect(p2.locator('#call')).toBeFocused();
  } finally {
    await other.close();
  }
});

test('a deletion says what it deleted and can be taken back; a search that would hide the rest is cleared', async ({ page }) => {
  await seed(page, { my: { call: 'OZ7TST', loc: 'JO65HP' }, band: '2m', mode: 'CW' });
  await page.goto('/');
  await settled(page);
  for (const c of ['K2UYH', 'DL7ACA']) {
    await page.locator('#call').fill(c);
    await page.locator('#call').press('Enter');
    await expect(page.locator('#msgs > *').last()).toContainText('Gemt ' + c);
  }
  // The search shows just the row to be deleted.
  await page.locator('#search').fill('DL7');
  await expect(page.locator('#logrows tr[data-id]')).toHaveCount(1);
  const del = page.locator('#logrows tr', { hasText: 'DL7ACA' }).locator('[data-a="del"]');
  await del.click();
  await del.click();
  const line = page.locator('#msgs > *').last();
  await expect(line).toContainText(/^\d\d:\d\d Slettet DL7ACA 2m CW \d{4}-\d\d-\d\d \d\d:\d\d\. Fortryd/);
  await expect(page.locator('#search')).toHaveValue('');
  await expect(page.locator('#logrows tr[data-id]')).toHaveCount(1);

  // Ctrl+Z in the empty call field takes it back: the same QSO, added again.
  await page.locator('#call').focus();
  await page.keyboard.press('Control+z');
  await expect(page.locator('#msgs > *').last()).toHaveText(/Fortrudt: DL7ACA er i loggen igen\.$/);
  await settled(page);
  expect((await storedLog(page)).qsos.map((q) => q.call).sort()).toEqual(['DL7ACA', 'K2UYH']);
  await expect(line.locator('button')).toHaveCount(0);

  // The button does the same; a second undo has nothing to take back.
  const del2 = page.locator('#logrows tr', { hasText: 'K2UYH' }).locator('[data-a="del"]');
  await del2.click();
  await del2.click();
  await page.locator('#msgs > *').last().getByRole('button', { name: 'Fortryd' }).click();
  await expect(page.locator('#msgs > *').last()).toHaveText(/Fortrudt: K2UYH er i loggen igen\.$/);
  await page.locator('#call').focus();
  await page.keyboard.press('Control+z');
  await settled(page);
  expect((await storedLog(page)).qsos.map((q) => q.call).sort()).toEqual(['DL7ACA', 'K2UYH']);
});

test('the keyboard starts in the right field and reaches the heard list and back', async ({ page }) => {
  // A first start: the own call's field on tab 6.
  await page.goto('/');
  await expect(page.locator('#mycall')).toBeFocused();

  const port = 40000 + Math.floor(Math.random() * 20000);
  await seed(page, { my: { call: 'OZ7TST', loc: 'JO65HP' }, band: '2m', mode: 'JT65B', udp: { port, fill: false } });
  await page.goto('/');
  await expect(page.locator('#udp_stat')).toHaveText('Lytter på 127.0.0.1:' + port);
  await settled(page);
  await expect(page.locator('#call')).toBeFocused();
  // Empty list: the message says why.
  await page.keyboard.press('Alt+h');
  await expect(page.locator('#msgs > *').last()).toContainText('Listen "Hørt" er tom');
  await expect(page.locator('#call')).toBeFocused();

  const peer = await wsjtxPeer(port);
  try {
    await peer.decode({ time: 12 * 3600000, message: 'CQ K2UYH FN20', snr: -23 });
    await expect(page.locator('#heard_rows .hrow')).toHaveCount(1);
    await page.keyboard.press('Alt+h');
    await expect(page.locator('#heard_rows .hrow').first()).toBeFocused();
    await page.keyboard.press('Alt+h');
    await expect(page.locator('#call')).toBeFocused();
    await page.keyboard.press('Alt+h');
    await page.keyboard.press('Enter');
    await expect(page.locator('#call')).toHaveValue('K2UYH');
    await expect(page.locator('#call')).toBeFocused();
  } finally {
    peer.stop();
  }
});
