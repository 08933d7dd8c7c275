// The automatic copy of the log in "EME files": written from the log after
// every change, at most once every 2 s, never read back, and restorable with
// the ADIF import.
import { test, expect, seed, stored, browserOnly, messages, realCopy, settled } from './fixtures.mjs';
import { writeFileSync, mkdirSync } from 'node:fs';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const NOW = '2026-12-02T06:30:00Z';
const FAIL = 'Automatisk sikkerhedskopi mislykkedes. Eksportér ADIF nu.';
const NAME = 'EME-log-sikkerhedskopi.adi';

function qso(id, call, time, extra = {}) {
  return { id, call, date: '20261201', time, freq: '1296.050', band: '23cm', mode: 'Q65B', rsts: '-21',
    rstr: '-19', loc: 'FN20QD', name: 'Æble', qth: 'Århus', comment: 'ø', qst: 'Y', ...extra };
}
const LOG = [qso('b', 'W1AW', '101500', { qst: 'N', rstr: '' }), qso('a', 'SM6CKU', '091000', { band: '2m', mode: 'CW', freq: '144.120', rsts: 'O', rstr: 'RO' })];

const copyPath = (server) => join(server.dir, 'EME files', NAME);
const copyText = (server) => (existsSync(copyPath(server)) ? readFileSync(copyPath(server), 'utf8') : null);
const calls = (text) => [...(text ?? '').matchAll(/<CALL:\d+>(\S+)/g)].map((m) => m[1]);

// The page on tab 1 with its clock stopped; every request for the copy is
// counted (and may be answered by `answer` instead of the backend).
async function open(page, server, qsos = [], answer = null, keepCopy = false) {
  if (!keepCopy) rmSync(join(server.dir, 'EME files'), { recursive: true, force: true });
  await realCopy(page);
  const writes = [];
  await page.route('**/api/save-file?name=' + NAME, async (route) => {
    writes.push(route.request().postData());
    if (answer && (await answer(route, writes.length))) return;
    await route.continue();
  });
  await seed(page, { qsos, my: MY, band: '2m', mode: 'CW' });
  await page.clock.install({ time: new Date(Date.parse(NOW) - 120000) });
  await page.goto('/');
  await page.clock.pauseAt(new Date(NOW));
  await expect(page.locator('html')).toHaveClass(/\bapi\b/);
  return writes;
}

async function logCall(page, call) {
  await page.locator('#call').focus();
  await page.keyboard.type(call);
  await page.keyboard.press('Enter');
  await expect(page.locator('#call')).toHaveValue('');
  // The store's write, and the disk copy's schedule with it, come in a task
  // of their own: the page's clock is moved only after that.
  await settled(page);
}

// Lets the 2 s wait run out and the write reach the disk.
async function settle(page, server, expected) {
  await page.clock.runFor(2100);
  await expect.poll(() => calls(copyText(server)).sort().join(' ')).toBe([...expected].sort().join(' '));
}

test('every change of the log reaches the copy: a new QSO, an edit, a delete, the whole log deleted', async ({ page, server }) => {
  test.slow();
  await open(page, server, LOG);
  await logCall(page, 'K1JT');
  await settle(page, server, ['K1JT', 'W1AW', 'SM6CKU']);
  // The same bytes as "Eksportér ADIF".
  const doc = JSON.parse(await stored(page));
  expect(copyText(server)).toContain('<CALL:4>K1JT ');
  expect(doc.qsos).toHaveLength(3);
  await page.locator('#tb4').click();
  await expect(page.locator('#bk_line')).toHaveText(/^Automatisk sikkerhedskopi: 06:30:0\d · 3 QSO i EME files\.$/);

  // An edit from the table (which lists the active band, 2m).
  await page.locator('#tb1').click();
  await page.locator('#logrows > tr', { hasText: 'SM6CKU' }).locator('td').nth(2).dblclick();
  await page.locator('#name').fill('Hiram');
  await page.locator('#name').press('Enter');
  await page.clock.runFor(2100);
  await expect.poll(() => copyText(server)).toContain('<NAME:5>Hiram ');

  // A delete, two presses.
  const del = page.locator('#logrows > tr', { hasText: 'K1JT' }).locator('[data-a="del"]');
  await del.click();
  await del.click();
  await settle(page, server, ['SM6CKU', 'W1AW']);

  // The whole log: a file of headers only, so deleted QSOs never come back.
  await page.locator('#tb4').click();
  await page.locator('#clear').click();
  await page.locator('#clear').click();
  await settle(page, server, []);
  expect(copyText(server)).toMatch(/<EOH>\n\n$/);
  await expect(page.locator('#bk_line')).toHaveText(/ · 0 QSO i EME files\.$/);
});

test('ten QSOs in quick succession give few writes, and the copy ends with all ten', async ({ page, server }) => {
  test.slow(); // ten QSOs typed on a shared machine
  const writes = await open(page, server);
  const ten = Array.from({ length: 10 }, (_, i) => 'OZ' + (i + 1) + 'XX');
  for (const c of ten) {
    await logCall(page, c);
    await page.clock.runFor(300);
  }
  await settle(page, server, ten);
  expect(writes.length).toBeLessThanOrEqual(3);
});

test('after a reload a new QSO keeps the old ones in the copy', async ({ page, server }) => {
  await open(page, server, LOG);
  await page.reload();
  await logCall(page, 'DL7APV');
  await settle(page, server, ['DL7APV', 'W1AW', 'SM6CKU']);
});

test('a refused write shows the failure line and one warning; the next good write clears it', async ({ page, server }) => {
  test.slow();
  // The first three writes are refused (the first is the log at start, for
  // which there is no copy yet), later ones go through.
  await open(page, server, LOG, async (route, n) => {
    if (n > 3) return false;
    await route.fulfill({ status: 500, contentType: 'text/plain', body: 'open x: No space left on device\n' });
    return true;
  });
  await logCall(page, 'K1JT');
  await page.clock.runFor(2100);
  await page.locator('#tb4').click();
  await expect(page.locator('#bk_line')).toHaveText(FAIL);
  await expect(page.locator('#bk_line')).toHaveClass(/\bwarn\b/);
  await page.locator('#tb1').click();
  await logCall(page, 'G3LTF');
  await page.clock.runFor(2100);
  await expect.poll(async () => (await messages(page)).filter((m) => m === FAIL).length).toBe(1);
  expect(copyText(server)).toBeNull();

  await logCall(page, 'PA3CSG');
  await settle(page, server, ['PA3CSG', 'G3LTF', 'K1JT', 'W1AW', 'SM6CKU']);
  await page.locator('#tb4').click();
  await expect(page.locator('#bk_line')).toHaveText(/^Automatisk sikkerhedskopi: .* · 5 QSO i EME files\.$/);
  await expect(page.locator('#bk_line')).not.toHaveClass(/\bwarn\b/);
});

test('without the backend the line says so and nothing is downloaded', async ({ page }) => {
  await browserOnly(page);
  await seed(page, { qsos: LOG, my: MY });
  await page.clock.install({ time: new Date(NOW) });
  await page.goto('/');
  let downloads = 0;
  page.on('download', () => downloads++);
  await logCall(page, 'K1JT');
  await page.clock.runFor(2100);
  await page.locator('#tb4').click();
  await expect(page.locator('#bk_line')).toHaveText('Automatisk sikkerhedskopi kræver exe-versionen af programmet.');
  expect(downloads).toBe(0);
});

test('importing the copy into an empty log restores the same QSOs', async ({ page, server }) => {
  await open(page, server, LOG);
  await logCall(page, 'K1JT');
  await settle(page, server, ['K1JT', 'W1AW', 'SM6CKU']);
  const original = JSON.parse(await stored(page)).qsos;
  // Taken now: deleting the log reaches the copy at once.
  const saved = readFileSync(copyPath(server));

  await page.locator('#tb4').click();
  await page.locator('#clear').click();
  await page.locator('#clear').click();
  await expect.poll(async () => JSON.parse(await stored(page)).qsos.length).toBe(0);
  await page.locator('#imFile').setInputFiles({ name: NAME, mimeType: 'text/plain', buffer: saved });
  await expect.poll(async () => JSON.parse(await stored(page)).qsos.length).toBe(3);

  const keep = (q) => ({ call: q.call, date: q.date, time: q.time, band: q.band, mode: q.mode, rsts: q.rsts,
    rstr: q.rstr, loc: q.loc, name: q.name, qth: q.qth, qst: q.qst });
  const restored = JSON.parse(await stored(page)).qsos;
  expect(restored.map(keep)).toEqual(original.map(keep));
});

// What a crash lost from the browser comes back from the journal, by
// operation; the copy is only ever written, so a QSO deleted or edited in the
// log never returns from an older copy.
test('the copy on disk is never read back: what an older copy holds beyond the log does not come back', async ({ page, server }) => {
  mkdirSync(join(server.dir, 'EME files'), { recursive: true });
  writeFileSync(copyPath(server), '<EOH>\n<CALL:3>K2X <QSO_DATE:8>20261201 <TIME_ON:4>1000 <BAND:2>2m <MODE:2>CW <EOR>\n');
  let reads = 0;
  page.on('request', (r) => { if (r.url().includes('/api/read-file')) reads++; });
  await open(page, server, LOG, null, true);
  await logCall(page, 'K1JT');
  await settle(page, server, ['K1JT', 'SM6CKU', 'W1AW']);
  expect(reads).toBe(0);
  await expect(page.locator('#logrows > tr', { hasText: 'K2X' })).toHaveCount(0);
  expect((await messages(page)).filter((m) => m.includes('sikkerhedskopien'))).toEqual([]);
});

test('the first change after a quiet spell is written without waiting for a timer', async ({ page, server }) => {
  const writes = await open(page, server, LOG);
  await expect.poll(() => writes.length).toBe(1); // the log, for which there was no copy
  await page.clock.runFor(5000);
  await logCall(page, 'K1JT'); // the page's clock stands still from here
  await expect.poll(() => calls(copyText(server)).sort().join(' ')).toBe('K1JT SM6CKU W1AW');
  expect(writes).toHaveLength(2);
  await logCall(page, 'G3LTF'); // within 2 s of that write: batched
  await page.clock.runFor(1000);
  expect(writes).toHaveLength(2);
  await settle(page, server, ['G3LTF', 'K1JT', 'SM6CKU', 'W1AW']);
  expect(writes).toHaveLength(3);
});
