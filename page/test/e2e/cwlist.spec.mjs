// The locator list on tab 3: opening a file, lines added by logging, kept in
// IndexedDB across reloads, downloaded with "Gem CW-fil", and the backend's
// CALL3.TXT merged once per version.
import { test, expect, seed, stored } from './fixtures.mjs';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { localDate } from '../../src/cwlist.js';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const START = new Date('2026-12-02T11:00:00Z');

async function open(page, doc = {}) {
  await seed(page, { qsos: [], my: MY, ...doc });
  await page.clock.install({ time: START });
  await page.goto('/');
  await page.clock.pauseAt(new Date(START.getTime() + 60_000));
  await page.locator('#tb3').click();
}

const stat = (page) => page.locator('#cwstat');

// What the page stored under "cw" (null when nothing yet). Stores finish
// after the change that caused them, so tests poll this before a reload.
const idbList = (page) => page.evaluate(() => new Promise((res) => {
  const r = indexedDB.open('varovo-eme', 1);
  r.onupgradeneeded = () => r.result.createObjectStore('kv');
  r.onerror = () => res(null);
  r.onsuccess = () => {
    const g = r.result.transaction('kv').objectStore('kv').get('cw');
    g.onsuccess = () => { r.result.close(); res(g.result ?? null); };
    g.onerror = () => { r.result.close(); res(null); };
  };
}));
const storedDirty = async (page) => (await idbList(page))?.dirty;

const TUCNAK = [
  '// my stations',
  'DL9XYZ         JO62   20230115 EME',
  '',
  'W5UN           EM13   20200101',
  'PA3CSG         JO21EF12 20220202',
  '',
].join('\n');

async function openList(page, text, name = 'eme.cw') {
  await page.locator('#cwFile').setInputFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });
}

test('a list opened through the file input; a new locator logged is added, kept across a reload and downloaded', async ({ page }) => {
  await open(page);
  await expect(stat(page)).toHaveText('Ingen CW-fil indlæst.');
  await openList(page, TUCNAK);
  await expect(stat(page)).toHaveText('2 kaldesignaler i listen (eme.cw). 1 linjer kunne ikke læses og gemmes uændret.');
  await expect(stat(page)).toHaveClass(/\bgood\b/);

  // A square the list knows for the call adds nothing; a new one adds a line.
  for (const [call, loc] of [['DL9XYZ', 'JO62'], ['K1JT', 'fn20']]) {
    await page.locator('#tb1').click();
    await page.locator('#call').fill(call);
    await page.locator('#loc').fill(loc);
    await page.locator('#loc').press('Enter');
    await expect(page.locator('#call')).toHaveValue('');
  }
  const warn = '3 kaldesignaler i listen (eme.cw). 1 linjer kunne ikke læses og gemmes uændret. 1 ny linje ikke gemt i filen.';
  await expect(stat(page)).toHaveText(warn);
  await expect(stat(page)).toHaveClass(/\bwarn\b/);
  await expect(page.locator('#tb3')).toHaveClass(/\bwarn\b/);
  await expect(page.locator('#cwSaveB')).toHaveClass(/\bhi\b/);

  // Stored 400 ms after the change.
  await page.clock.runFor(500);
  await expect.poll(() => storedDirty(page)).toBe(1);
  expect((await idbList(page)).text).toContain('K1JT           FN20   ');
  await page.reload();
  await page.locator('#tb3').click();
  await expect(stat(page)).toHaveText(warn);

  const [dl] = await Promise.all([page.waitForEvent('download'), page.locator('#cwSaveB').click()]);
  expect(dl.suggestedFilename()).toBe('eme.cw');
  const text = readFileSync(await dl.path(), 'utf8');
  const day = localDate(START);
  expect(text).toBe('// my stations\r\nDL9XYZ         JO62   20230115 EME\r\nW5UN           EM13   20200101\r\n'
    + 'PA3CSG         JO21EF12 20220202\r\nK1JT           FN20   ' + day + ' \r\n');
  await expect(stat(page)).toHaveText('3 kaldesignaler i listen (eme.cw). 1 linjer kunne ikke læses og gemmes uændret. '
    + 'Filen eme.cw er hentet til din Overførsler-mappe.');
  await expect(stat(page)).toHaveClass(/\bgood\b/);
  await expect(page.locator('#tb3')).not.toHaveClass(/\bwarn\b/);

  // The saved state is stored at once.
  await expect.poll(() => storedDirty(page)).toBe(0);
  await page.reload();
  await page.locator('#tb3').click();
  await expect(stat(page)).toHaveText('3 kaldesignaler i listen (eme.cw). 1 linjer kunne ikke læses og gemmes uændret.');
});

test('the backend CALL3.TXT is merged once per version, new pairs only', async ({ page, server }) => {
  const file = join(server.dir, 'CALL3.TXT');
  try {
    writeFileSync(file, '// CALL3.TXT\r\n//Version: 5\r\nW5UN,EM13,EME,,,,,,\r\nK1JT,FN20,EME\r\njunk\r\n');
    await open(page);
    await expect(stat(page)).toHaveText('2 kaldesignaler i listen (CALL3.TXT). 2 kaldesignaler/locatorer tilføjet fra medfølgende CALL3.TXT (5).');
    expect(JSON.parse(await stored(page)).call3ver).toBe('5');
    await expect.poll(async () => (await idbList(page))?.text).toBe('W5UN,EM13,EME,,,,,,\r\nK1JT,FN20,EME\r\n');

    // Same version: nothing merged again.
    await page.reload();
    await page.locator('#tb3').click();
    await expect(stat(page)).toHaveText('2 kaldesignaler i listen (CALL3.TXT).');

    // A new version brings only what the list lacks.
    writeFileSync(file, '//Version: 6\r\nW5UN,EM13,EME,,,,,,\r\nK1JT,FN20,EME\r\nK1JT,FN31\r\nG3WDG,IO92\r\n');
    await page.reload();
    await page.locator('#tb3').click();
    await expect(stat(page)).toHaveText('3 kaldesignaler i listen (CALL3.TXT). 2 kaldesignaler/locatorer tilføjet fra medfølgende CALL3.TXT (6).');

    // The merged K1JT locator counts in lookups: logging FN31 adds nothing,
    // FN42 adds one line.
    for (const loc of ['FN31', 'FN42']) {
      await page.locator('#tb1').click();
      await page.locator('#call').fill('K1JT');
      await page.locator('#loc').fill(loc);
      await page.locator('#loc').press('Enter');
      await expect(page.locator('#call')).toHaveValue('');
    }
    await page.locator('#tb3').click();
    await expect(stat(page)).toHaveText('3 kaldesignaler i listen (CALL3.TXT). 1 ny linje ikke gemt i filen.');
  } finally {
    rmSync(file, { force: true });
  }
});
