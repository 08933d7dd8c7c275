// Tab 3, the locator list: a file opened through the file input, kept in
// IndexedDB over reloads, lines added by logging and saved as a download,
// and the backend's CALL3.TXT merged once per version.
import { test, expect, seed, stored } from './fixtures.mjs';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };

// Copenhagen is an hour ahead of UTC in December: at 23:30 UTC the operator's
// day is already the next one, and added lines carry his day.
test.use({ timezoneId: 'Europe/Copenhagen' });
const NOW = '2026-12-02T23:30:00Z';
const QSO_DATE = '20261202';
const LINE_DATE = '20261203';

// A Tucnak file with a comment, blank lines, two lines that cannot be read
// (an 8-character locator, plain text) and one CALL3 line among four Tucnak
// lines, so new lines are written in the Tucnak columns.
const LIST = [
  '// EME-stationer',
  'K1JT           FN20QI 20240101 ',
  '',
  'DL7APV         JO62QM 20250301 EME',
  'DL7APV         KO02AA 20190101 ',
  '   ',
  'DL1DDD         JO65   20200101 ',
  'OZ1BAD         JO65HP12 20240101 ',
  'ingen locator her',
  'W1XX,FN42,EME,,,,,,',
];
const FILE = LIST.join('\r\n') + '\n\n';
const crlf = (lines) => lines.map((l) => l + '\r\n').join('');
// How the list stores an opened file: its bytes (here as Latin-1 text), its
// encoding and line end, the lines added since it was written (`text`) and
// the lines merged from the program's CALL3.TXT.
const kept = (name, bytes, o = {}) => ({
  text: '', name, dirty: 0, ignored: 0, fmt: 'tucnak', merged: '',
  file: { bytes, enc: 'utf-8', eol: '\r\n' }, tag: expect.any(String), ...o,
});

const stat = (page) => page.locator('#cwstat');
const call = (page) => page.locator('#call');
const loc = (page) => page.locator('#loc');
const hint = (page) => page.locator('#cwhint');
const rows = (page) => page.locator('#logrows tr');

async function open(page, doc = { qsos: [], my: MY }) {
  await seed(page, doc);
  await page.clock.setFixedTime(new Date(NOW));
  await page.goto('/');
  await expect(call(page)).toBeFocused();
}

async function openFile(page, name, text) {
  await page.locator('#cwFile').setInputFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });
}

// A value of the page's IndexedDB store (the page has created it by then).
function idb(page, key) {
  return page.evaluate((k) => new Promise((res, rej) => {
    const r = indexedDB.open('varovo-eme', 1);
    r.onupgradeneeded = () => r.result.createObjectStore('kv');
    r.onerror = () => rej(r.error);
    r.onsuccess = () => {
      const db = r.result;
      const g = db.transaction('kv', 'readonly').objectStore('kv').get(k);
      g.onsuccess = () => {
        db.close();
        const v = g.result;
        // The file's bytes as a Latin-1 string, one character per byte.
        if (v && v.file && v.file.bytes) v.file = { ...v.file, bytes: String.fromCharCode(...v.file.bytes) };
        res(v === undefined ? 'undefined' : v);
      };
      g.onerror = () => { db.close(); rej(g.error); };
    };
  }), key);
}

// The status line of tab 3 with its colour, and the marks it sets elsewhere.
async function expectStatus(page, text, unsaved) {
  await expect(stat(page)).toHaveText(text);
  await expect(stat(page)).toHaveClass('msgline ' + (unsaved ? 'warn' : 'good'));
  if (unsaved) {
    await expect(page.locator('#tb3')).toHaveClass(/\bwarn\b/);
    await expect(page.locator('#cwSaveB')).toHaveClass(/\bhi\b/);
  } else {
    await expect(page.locator('#tb3')).not.toHaveClass(/\bwarn\b/);
    await expect(page.locator('#cwSaveB')).not.toHaveClass(/\bhi\b/);
  }
}

// One QSO from the entry line: the call, then the locator typed over what
// the list filled in (null keeps the list's), then Enter.
async function logQso(page, c, l) {
  const before = await rows(page).count();
  await call(page).focus();
  await page.keyboard.type(c);
  if (l != null) {
    await loc(page).focus();
    await loc(page).selectText();
    await page.keyboard.type(l);
  }
  await page.keyboard.press('Enter');
  await expect(rows(page)).toHaveCount(before + 1);
  await expect(call(page)).toBeFocused();
}

const READ = '4 kaldesignaler i listen (eme.txt). 2 linjer kunne ikke læses og gemmes uændret.';

test('an opened file is counted on tab 3, stored in IndexedDB and back after a reload', async ({ page }) => {
  await open(page);
  await expectStatus(page, 'Ingen CW-fil indlæst.', false);

  await openFile(page, 'eme.txt', FILE);
  await expectStatus(page, READ, false);
  await expect.poll(() => idb(page, 'cw')).toEqual(kept('eme.txt', FILE, { ignored: 2 }));
  expect(await idb(page, 'cwh')).toBeNull();

  await page.reload();
  await expectStatus(page, READ, false);
  // The restored list is the one the entry line uses.
  await call(page).focus();
  await page.keyboard.type('DL7APV');
  await expect(loc(page)).toHaveValue('JO62QM');
  await expect(hint(page)).toHaveText('Locator fra listen: JO62QM (indtastet 2025-03-01). Andre i listen: KO02AA');

  // Another file replaces the list whole.
  await openFile(page, 'call3-kopi.txt', 'OZ1ABC,JO65HP\r\nW5UN , EM13 ,EME\r\n');
  await expectStatus(page, '2 kaldesignaler i listen (call3-kopi.txt).', false);
  await page.keyboard.press('F3');
  await page.keyboard.type('DL7APV');
  await expect(hint(page)).toHaveText('Ikke i listen. Indtast locator, så føjes den til.');
  await expect(loc(page)).toHaveValue('');
  await page.reload();
  await expectStatus(page, '2 kaldesignaler i listen (call3-kopi.txt).', false);
});

test('a logged locator that the list lacks is added, kept unsaved over a reload, and "Gem CW-fil" downloads the file', async ({ page }) => {
  await open(page);
  await openFile(page, 'eme.txt', FILE);
  await expectStatus(page, READ, false);

  // A new call, its locator typed in lower case after Space to the LOC field.
  await page.keyboard.type('W5UN');
  await expect(hint(page)).toHaveText('Ikke i listen. Indtast locator, så føjes den til.');
  for (let i = 0; i < 4; i++) await page.keyboard.press('Space');
  await expect(loc(page)).toBeFocused();
  await page.keyboard.type('em13ab');
  await page.keyboard.press('Enter');
  await expect(rows(page)).toHaveCount(1);
  const ONE = '5 kaldesignaler i listen (eme.txt). 2 linjer kunne ikke læses og gemmes uændret. 1 ny linje ikke gemt i filen.';
  await expectStatus(page, ONE, true);

  // Locators the list knows already add nothing.
  for (const [c, l] of [
    ['K1JT', null], // the list's own, filled in from it
    ['K1JT', 'fn20'], // the square of a known locator
    ['DL7APV/P', null], // the home call's locator
    ['DL7APV/P', 'KO02AA'], // the home call's older locator
    ['W5UN', 'EM13'], // the square of the line just added
  ]) {
    await logQso(page, c, l);
    await expectStatus(page, ONE, true);
  }
  // A full locator where only its square is known is new.
  await logQso(page, 'DL1DDD', 'JO65AB');
  const TWO = '5 kaldesignaler i listen (eme.txt). 2 linjer kunne ikke læses og gemmes uændret. 2 nye linjer ikke gemt i filen.';
  await expectStatus(page, TWO, true);

  // The QSOs carry the UTC day, the added lines the operator's own.
  const qsos = JSON.parse(await stored(page)).qsos;
  expect(qsos).toHaveLength(7);
  expect(qsos.every((q) => q.date === QSO_DATE)).toBe(true);
  const ADDED = ['W5UN           EM13AB ' + LINE_DATE + ' ', 'DL1DDD         JO65AB ' + LINE_DATE + ' '];
  // The file as it was, blank lines and all, and the added lines after it.
  const text = FILE + crlf(ADDED);

  // Stored 400 ms after the last added line.
  await expect.poll(() => idb(page, 'cw')).toEqual(kept('eme.txt', FILE, { ignored: 2, dirty: 2, text: crlf(ADDED) }));
  await page.reload();
  await expectStatus(page, TWO, true);
  await page.keyboard.type('W5UN');
  await expect(loc(page)).toHaveValue('EM13AB');
  await expect(hint(page)).toHaveText('Locator fra listen: EM13AB (indtastet 2026-12-03)');
  await page.keyboard.press('F3');

  // Without a file handle the list is downloaded under its own name.
  await page.locator('#tb3').click();
  const [dl] = await Promise.all([page.waitForEvent('download'), page.locator('#cwSaveB').click()]);
  expect(dl.suggestedFilename()).toBe('eme.txt');
  expect(readFileSync(await dl.path(), 'utf8')).toBe(text);
  await expectStatus(page, READ.replace('4 kald', '5 kald') + ' Filen eme.txt er hentet til din Overførsler-mappe.', false);
  await expect.poll(() => idb(page, 'cw')).toEqual(kept('eme.txt', text, { ignored: 2 }));
  await page.reload();
  await expectStatus(page, READ.replace('4 kald', '5 kald'), false);

  // A line logged just before the page goes away is not lost with the
  // delayed write.
  await logQso(page, 'OZ9ZZ', 'jo55');
  await expect(stat(page)).toHaveText(/ 1 ny linje ikke gemt i filen\.$/);
  await page.reload();
  await expect(stat(page)).toHaveText(/ 1 ny linje ikke gemt i filen\.$/);
  // Opening a file drops the unsaved lines with the rest of the list.
  await openFile(page, 'ny.txt', 'OZ1ABC         JO65HP 20240101 \r\n');
  await expectStatus(page, '1 kaldesignaler i listen (ny.txt).', false);
  await expect.poll(() => idb(page, 'cw')).toEqual(kept('ny.txt', 'OZ1ABC         JO65HP 20240101 \r\n'));
});

test('a call or locator mended by an edit mends the line its QSO added, in the list and in the file', async ({ page }) => {
  await open(page);
  await openFile(page, 'eme.txt', FILE);
  await logQso(page, 'PA3CPM', 'jo22');
  await logQso(page, 'W5UN', 'EM13');
  const TWO = '6 kaldesignaler i listen (eme.txt). 2 linjer kunne ikke læses og gemmes uændret. 2 nye linjer ikke gemt i filen.';
  await expectStatus(page, TWO, true);
  // The call was mistyped: mended in an edit.
  await rows(page).filter({ hasText: 'PA3CPM' }).locator('td').nth(2).dblclick();
  await call(page).fill('PA3CMP');
  await loc(page).press('Enter');
  await expect(rows(page).filter({ hasText: 'PA3CMP' })).toHaveCount(1);
  await page.keyboard.type('PA3CPM');
  await expect(hint(page)).toHaveText('Ikke i listen. Indtast locator, så føjes den til.');
  await page.keyboard.press('F3');
  await page.locator('#tb3').click();
  const [dl] = await Promise.all([page.waitForEvent('download'), page.locator('#cwSaveB').click()]);
  expect(readFileSync(await dl.path(), 'utf8')).toBe(FILE + crlf(['PA3CMP         JO22   ' + LINE_DATE + ' ', 'W5UN           EM13   ' + LINE_DATE + ' ']));
});

test('the backend\'s CALL3.TXT is merged once per version, adding only new call/locator pairs', async ({ page, server }) => {
  const path = join(server.dir, 'CALL3.TXT');
  const BODY = [
    '// from WSJT-X',
    'W5UN,EM13,EME,,,,,,',
    'K1JT,FN20QI,EME',
    ' DL7APV , JO62QM',
    'W5UN,EM12',
    'ingen locator her',
    'OZ1ABC/P,JO55,,',
    '',
  ];
  const call3ver = async () => JSON.parse(await stored(page)).call3ver;
  try {
    writeFileSync(path, ['// Version: 7', ...BODY].join('\r\n'));
    // Merged before under this version, but the list is empty: merged again.
    await open(page, { qsos: [], my: MY, call3ver: '7' });
    await expectStatus(page, '4 kaldesignaler i listen (CALL3.TXT). 5 kaldesignaler/locatorer tilføjet fra medfølgende CALL3.TXT (7).', false);
    expect(await call3ver()).toBe('7');
    // Only the readable lines, as they were, without their CR.
    const readable = ['W5UN,EM13,EME,,,,,,', 'K1JT,FN20QI,EME', ' DL7APV , JO62QM', 'W5UN,EM12', 'OZ1ABC/P,JO55,,'];
    await expect.poll(() => idb(page, 'cw')).toEqual({ text: '', merged: crlf(readable), name: 'CALL3.TXT', dirty: 0, ignored: 0, fmt: 'call3', file: null, tag: expect.any(String) });
    await page.keyboard.type('OZ1ABC/P');
    await expect(loc(page)).toHaveValue('JO55');
    await expect(hint(page)).toHaveText('Locator fra listen: JO55');
    await page.keyboard.press('F3');

    // The operator's own list replaces the merged lines; the same version
    // is not merged into it at the next start.
    const OWN = ['K1JT           FN20QI 20240101 ', 'W5UN           EM13AB 20230101 '];
    await openFile(page, 'eme.txt', OWN.join('\r\n'));
    await expectStatus(page, '2 kaldesignaler i listen (eme.txt).', false);
    const c3 = page.waitForResponse('**/api/call3');
    await page.reload();
    await (await c3).finished();
    await expectStatus(page, '2 kaldesignaler i listen (eme.txt).', false);
    await page.keyboard.type('DL7APV');
    await expect(hint(page)).toHaveText('Ikke i listen. Indtast locator, så føjes den til.');
    await page.keyboard.press('F3');

    // A new version adds the pairs the list lacks: W5UN's EM13 lies in its
    // known EM13AB, K1JT's FN20QI is there; FN20QJ is new for K1JT.
    writeFileSync(path, ['//Version:8', ...BODY, 'K1JT,FN20QJ'].join('\n'));
    await page.reload();
    await expectStatus(page, '4 kaldesignaler i listen (eme.txt). 4 kaldesignaler/locatorer tilføjet fra medfølgende CALL3.TXT (8).', false);
    expect(await call3ver()).toBe('8');
    await expect.poll(() => idb(page, 'cw')).toEqual(kept('eme.txt', OWN.join('\r\n'), {
      merged: crlf([' DL7APV , JO62QM', 'W5UN,EM12', 'OZ1ABC/P,JO55,,', 'K1JT,FN20QJ']),
    }));
    await page.keyboard.type('DL7APV');
    await expect(loc(page)).toHaveValue('JO62QM');
    await expect(hint(page)).toHaveText('Locator fra listen: JO62QM');
  } finally {
    rmSync(path, { force: true });
  }
});

// The operator's file behind a real file handle of the browser (its origin's
// private file system): only the picker, a dialog of the browser, is
// replaced, and it hands out the file named by window.qxPick.
async function pickerFiles(page) {
  await page.addInitScript(() => {
    window.showOpenFilePicker = async () => {
      const dir = await navigator.storage.getDirectory();
      return [await dir.getFileHandle(window.qxPick)];
    };
  });
}
const putFile = (page, name, bytes) => page.evaluate(async ([n, b]) => {
  const dir = await navigator.storage.getDirectory();
  const w = await (await dir.getFileHandle(n, { create: true })).createWritable();
  await w.write(new Uint8Array(b));
  await w.close();
}, [name, [...bytes]]);
const fileBytes = async (page, name) => Buffer.from(await page.evaluate(async (n) => {
  const dir = await navigator.storage.getDirectory();
  return [...new Uint8Array(await (await (await dir.getFileHandle(n)).getFile()).arrayBuffer())];
}, name));

test('an opened file gets back its own bytes and the logged line only: no merged CALL3.TXT lines, its format and encoding kept over reloads', async ({ page, server }) => {
  const path = join(server.dir, 'CALL3.TXT');
  // More CALL3 lines than either file has lines, so a count of line forms
  // over the merged list would pick the CALL3 form.
  const call3 = (ver) => ['// Version: ' + ver, 'DL7APV,JO62QM', 'W5UN,EM13', 'G3WDG,IO92', 'VK3UM,QF22', 'ZL3AAA,RE66', ''].join('\r\n');
  const cases = [
    // name, bytes, the line the QSO adds (bytes as they must follow)
    ['tucnak.txt', Buffer.from('// EME-stationer\r\nK1JT           FN20QI 20240101 \r\n\r\n', 'latin1'),
      Buffer.from('PA3CSG         JO21EF ' + LINE_DATE + ' \r\n', 'latin1')],
    ['latin1.txt', Buffer.from('// S\xf8ren, \xe6\xf8\xe5\nOZ9AA,JO55\nW1AW,FN31,EME', 'latin1'),
      Buffer.from('\nPA3CSG,JO21EF,EME,,,,,,\n', 'latin1')],
  ];
  await pickerFiles(page);
  try {
    for (const [i, [name, bytes, line]] of cases.entries()) {
      writeFileSync(path, call3('a' + i));
      await open(page);
      // The program's list is merged before the file is opened.
      await expect.poll(async () => JSON.parse(await stored(page)).call3ver).toBe('a' + i);
      await putFile(page, name, bytes);
      await page.evaluate((n) => { window.qxPick = n; }, name);
      await page.locator('#tb3').click();
      await page.locator('#cwOpenB').click();
      await expect(stat(page)).toHaveText(new RegExp(`^\\d kaldesignaler i listen \\(${name}\\), skriver direkte i filen\\.$`));

      // The program's next CALL3.TXT is merged into the opened list.
      writeFileSync(path, call3('b' + i));
      await page.reload();
      await expect(stat(page)).toContainText(' tilføjet fra medfølgende CALL3.TXT (b' + i + ').');
      await page.reload();
      await expect(stat(page)).toContainText('skriver direkte i filen.');
      await call(page).focus();
      await page.keyboard.type('VK3UM');
      await expect(loc(page)).toHaveValue('QF22');
      await page.keyboard.press('F3');
      expect(await fileBytes(page, name), name + ' untouched so far').toEqual(bytes);

      await logQso(page, 'PA3CSG', 'JO21EF');
      await expect(stat(page)).toContainText('Gemt i filen.');
      expect((await fileBytes(page, name)).toString('latin1'), name).toBe(Buffer.concat([bytes, line]).toString('latin1'));
    }
  } finally {
    rmSync(path, { force: true });
  }
});
