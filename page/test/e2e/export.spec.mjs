// Tab 4: delivery of the exports (backend save, download, text box,
// clipboard), the Cabrillo card and the ADIF import.
import { test, expect, seed, stored, browserOnly, openFromFile, messages } from './fixtures.mjs';
import { readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const fx = (name) => new URL('../fixtures/' + name, import.meta.url);
const LOG = JSON.parse(readFileSync(fx('small-log.json'), 'utf8'));
const ADI = readFileSync(fx('small-log.adi'));
const CSV = readFileSync(fx('small-log.csv'));
const CBR = readFileSync(fx('small-log.cbr'));
const DOC = { qsos: LOG.qsos, my: LOG.my, edi: LOG.edi, band: '2m', mode: 'CW', layout: 'win', layoutSet: true };
const TODAY = '2025-12-13T10:00:00Z';

const EMPTY = 'Loggen er tom.';
const NOCALL = 'Udfyld dit kaldesignal under 6:Opsætning.';
const NOFILE = 'Ingen QSO fundet i filen. Er det en ADIF-fil (.adi)?';
const downloaded = (name) => 'Filen ' + name + ' er hentet til din Overførsler-mappe.';

// The page on tab 4 with the given state document, its clock at `time`.
async function open(page, doc = DOC, time = TODAY) {
  await seed(page, doc);
  await page.clock.install({ time: new Date(time) });
  await page.goto('/');
  // Stopped, so that only the test moves the page's timers on.
  await page.clock.pauseAt(new Date(Date.parse(time) + 60000));
  await page.locator('#tb4').click();
  await expect(page.locator('#v4')).toBeVisible();
}

const storedDoc = async (page) => JSON.parse(await stored(page));
const lastMsg = async (page) => (await messages(page)).at(-1);

async function downloadOf(page, click) {
  const [dl] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: dl.suggestedFilename(), bytes: readFileSync(await dl.path()) };
}

// An ADIF field with its UTF-8 byte length.
const fld = (tag, v) => `<${tag}:${Buffer.byteLength(v)}>${v} `;

test.describe('with the backend', () => {
  test('ADIF and CSV are saved in "EME files" byte for byte, and the message names the path', async ({ page, server }) => {
    await open(page);
    await expect(page.locator('#openDir')).toBeVisible();
    const adi = join(server.dir, 'EME files', 'EME-log-20251213.adi');
    rmSync(adi, { force: true });
    await page.locator('#exAdif').click();
    await expect(page.locator('#msg')).toHaveText('Gemt: ' + adi);
    expect(await lastMsg(page)).toBe('Gemt: ' + adi);
    expect(readFileSync(adi).equals(ADI)).toBe(true);

    // The line clears itself after 5 s; a newer message keeps its own 5 s.
    await page.clock.runFor(4000);
    const csv = join(server.dir, 'EME files', 'EME-log-20251213.csv');
    await page.locator('#exCsv').click();
    await expect(page.locator('#msg')).toHaveText('Gemt: ' + csv);
    expect(readFileSync(csv).equals(CSV)).toBe(true);
    await page.clock.runFor(2000);
    await expect(page.locator('#msg')).toHaveText('Gemt: ' + csv);
    await page.clock.runFor(3100);
    await expect(page.locator('#msg')).toHaveText('');
  });

  test('a backend that refuses the save leads to the download, without an error message', async ({ page, server }) => {
    await open(page);
    // A plain file where the folder belongs: the backend cannot write there.
    const folder = join(server.dir, 'EME files');
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, 'not a folder');
    try {
      const refused = page.waitForResponse((r) => r.url().includes('/api/save-file'));
      const dl = await downloadOf(page, () => page.locator('#exAdif').click());
      expect((await refused).status()).toBe(500);
      expect(dl.name).toBe('EME-log-20251213.adi');
      expect(dl.bytes.equals(ADI)).toBe(true);
      await expect(page.locator('#msg')).toHaveText(downloaded('EME-log-20251213.adi'));
      expect(await lastMsg(page)).toBe(downloaded('EME-log-20251213.adi'));
    } finally {
      rmSync(folder, { force: true });
    }
  });

  test('the Cabrillo file is saved byte for byte; its message ends with a full stop and counts the bands', async ({ page, server }) => {
    await open(page);
    await expect(page.locator('#e_fname')).toHaveText('OZ1ABC-ARRL-EME-2025-12-13.log');
    const path = join(server.dir, 'EME files', 'OZ1ABC-ARRL-EME-2025-12-13.log');
    await page.locator('#exCab').click();
    const msg = 'Gemt: ' + path + '. 3 komplette QSO (1 på 2m, 1 på 23cm, 1 på 1.2cm).';
    await expect(page.locator('#edimsg')).toHaveText(msg);
    expect(await lastMsg(page)).toBe(msg);
    expect(readFileSync(path).equals(CBR)).toBe(true);
    // ediSay's line stays 30 s.
    await page.clock.runFor(29000);
    await expect(page.locator('#edimsg')).toHaveText(msg);
    await page.clock.runFor(1100);
    await expect(page.locator('#edimsg')).toHaveText('');
  });

  test('an export never replaces another file of the folder: it takes the next free name and says so; the same bytes again keep the name', async ({ page, server }) => {
    await open(page);
    const dir = join(server.dir, 'EME files');
    const cases = [
      { btn: '#exAdif', msg: '#msg', name: 'EME-log-20251213.adi', next: 'EME-log-20251213-2.adi', bytes: ADI, end: '' },
      { btn: '#exCsv', msg: '#msg', name: 'EME-log-20251213.csv', next: 'EME-log-20251213-2.csv', bytes: CSV, end: '' },
      { btn: '#exCab', msg: '#edimsg', name: 'OZ1ABC-ARRL-EME-2025-12-13.log', next: 'OZ1ABC-ARRL-EME-2025-12-13-2.log', bytes: CBR,
        end: '. 3 komplette QSO (1 på 2m, 1 på 23cm, 1 på 1.2cm).' },
    ];
    for (const c of cases) {
      // Another contest's export of the same day is there already.
      const other = 'another contest\n';
      writeFileSync(join(dir, c.name), other);
      await page.locator(c.btn).click();
      const said = 'Gemt: ' + join(dir, c.next) + ' (' + c.name + ' findes allerede og er ikke ændret)' + c.end;
      await expect(page.locator(c.msg), c.name).toHaveText(said);
      expect(readFileSync(join(dir, c.name), 'utf8')).toBe(other);
      expect(readFileSync(join(dir, c.next)).equals(c.bytes), c.next).toBe(true);
      // The same export again: the file with the same bytes is the one.
      await page.clock.runFor(31000);
      await page.locator(c.btn).click();
      await expect(page.locator(c.msg), c.name).toHaveText(said);
      expect(existsSync(join(dir, c.next.replace('-2.', '-3.')))).toBe(false);
    }
  });

  test('"Åbn mappen EME files" asks the backend to open the folder', async ({ page }) => {
    await open(page);
    // Intercepted: the real route would start the desktop's file manager.
    const asked = [];
    await page.route('**/api/open-folder', (r) => {
      asked.push({ method: r.request().method(), guard: r.request().headers()['x-varovo'] });
      return r.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}\n' });
    });
    await page.locator('#openDir').click();
    await expect.poll(() => asked).toEqual([{ method: 'POST', guard: '1' }]);
  });
});

test.describe('without the backend', () => {
  test('/api/ping 404: the exports arrive as downloads under the same names', async ({ page }) => {
    await browserOnly(page);
    await open(page);
    await expect(page.locator('#openDir')).toBeHidden();
    const saves = [];
    page.on('request', (r) => { if (r.url().includes('/api/save-file')) saves.push(r.url()); });

    let dl = await downloadOf(page, () => page.locator('#exAdif').click());
    expect(dl.name).toBe('EME-log-20251213.adi');
    expect(dl.bytes.equals(ADI)).toBe(true);
    await expect(page.locator('#msg')).toHaveText(downloaded('EME-log-20251213.adi'));

    dl = await downloadOf(page, () => page.locator('#exCsv').click());
    expect(dl.name).toBe('EME-log-20251213.csv');
    expect(dl.bytes.equals(CSV)).toBe(true);

    dl = await downloadOf(page, () => page.locator('#exCab').click());
    expect(dl.name).toBe('OZ1ABC-ARRL-EME-2025-12-13.log');
    expect(dl.bytes.equals(CBR)).toBe(true);
    await expect(page.locator('#edimsg')).toHaveText(downloaded('OZ1ABC-ARRL-EME-2025-12-13.log')
      + ' 3 komplette QSO (1 på 2m, 1 på 23cm, 1 på 1.2cm).');
    expect(saves).toEqual([]);
  });

  test('a download that fails shows the text selected and names the file', async ({ page }) => {
    await browserOnly(page);
    // A browser that allows no object URLs for downloads.
    await page.addInitScript(() => { URL.createObjectURL = () => { throw new DOMException('blocked', 'SecurityError'); }; });
    await open(page);
    const downloads = [];
    page.on('download', (d) => downloads.push(d.suggestedFilename()));
    await page.locator('#exCsv').click();
    await expect(page.locator('#msg')).toHaveText(
      'Download mislykkedes. Teksten er markeret, kopiér den og gem som EME-log-20251213.csv.');
    const out = page.locator('#out');
    await expect(out).toBeFocused();
    const [value, a, b] = await out.evaluate((t) => [t.value, t.selectionStart, t.selectionEnd]);
    expect(value).toBe(CSV.toString('utf8'));
    expect([a, b]).toEqual([0, value.length]);
    expect(downloads).toEqual([]);
  });

  test('the page opened as a file downloads the ADIF export', async ({ page, server }) => {
    // The state document is put in place before the page's script runs.
    await page.addInitScript(([k, v]) => { if (!localStorage.getItem(k)) localStorage.setItem(k, v); },
      ['varovo-eme-v1', JSON.stringify(DOC)]);
    await page.clock.install({ time: new Date(TODAY) });
    await openFromFile(page, server);
    await page.locator('#tb4').click();
    await expect(page.locator('#openDir')).toBeHidden();
    const dl = await downloadOf(page, () => page.locator('#exAdif').click());
    expect(dl.name).toBe('EME-log-20251213.adi');
    expect(dl.bytes.equals(ADI)).toBe(true);
    await expect(page.locator('#msg')).toHaveText(downloaded('EME-log-20251213.adi'));
  });
});

test.describe('clipboard', () => {
  test('a clipboard that refuses shows the whole ADIF text selected', async ({ page }) => {
    // A permissions policy that forbids writing to the clipboard.
    await page.route((u) => u.pathname === '/', async (r) => {
      const res = await r.fetch();
      await r.fulfill({ response: res, headers: { ...res.headers(), 'permissions-policy': 'clipboard-write=()' } });
    });
    await open(page);
    await expect(page.locator('#out')).toBeHidden();
    await page.locator('#cpAdif').click();
    await expect(page.locator('#msg')).toHaveText('Teksten er markeret. Tryk Kopiér i din browser.');
    const out = page.locator('#out');
    await expect(out).toBeVisible();
    await expect(out).toBeFocused();
    const sel = await out.evaluate((t) => [t.value, t.selectionStart, t.selectionEnd]);
    expect(sel[0]).toBe(ADI.toString('utf8'));
    expect(sel.slice(1)).toEqual([0, sel[0].length]);
  });

  test('a clipboard that accepts gets the ADIF text', async ({ page, context, server }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    await open(page);
    await page.locator('#cpAdif').click();
    await expect(page.locator('#msg')).toHaveText('ADIF kopieret til udklipsholderen.');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(ADI.toString('utf8'));
    await expect(page.locator('#out')).toBeHidden();
  });
});

test('with an empty log the three export buttons only say so', async ({ page }) => {
  await open(page, { ...DOC, qsos: [] });
  const saves = [];
  page.on('request', (r) => { if (r.url().includes('/api/save-file')) saves.push(r.url()); });
  page.on('download', (d) => saves.push(d.suggestedFilename()));
  for (const id of ['exAdif', 'exCsv', 'cpAdif']) {
    await page.locator('#msg').evaluate((m) => { m.textContent = ''; });
    await page.locator('#' + id).click();
    await expect(page.locator('#msg')).toHaveText(EMPTY);
  }
  expect(saves).toEqual([]);
  await expect(page.locator('#out')).toBeHidden();
});

test.describe('Cabrillo card', () => {
  test('every setting is stored at once and comes back after a reload; the contest defaults to ARRL-EME', async ({ page }) => {
    await open(page, { ...DOC, edi: {} });
    await expect(page.locator('#e_TName')).toHaveValue('ARRL-EME');
    const texts = {
      Ops: 'oz1abc', PClub: 'EDR', Score: '1234', RHBBS: 'a@b.dk', RName: 'Jens', RAdr1: 'Månevej 1', RPoCo: '8000',
      RCity: 'Aarhus', RCoun: 'Denmark', Soap: 'Fine\nconditions', TName: 'ARRL-EME-TEST',
    };
    for (const [k, v] of Object.entries(texts)) {
      await page.locator('#e_' + k).fill(v);
      // No blur: the input event alone stores it.
      expect((await storedDoc(page)).edi[k], k).toBe(v);
    }
    const selects = { cOp: 'MULTI-OP', cBand: '2M', cMode: 'DIGI', cPow: 'LOW' };
    for (const [k, v] of Object.entries(selects)) {
      await page.locator('#e_' + k).selectOption(v);
      expect((await storedDoc(page)).edi[k], k).toBe(v);
    }
    await expect(page.locator('#e_Ops')).toHaveCSS('text-transform', 'uppercase');
    await page.reload();
    await page.locator('#tb4').click();
    for (const [k, v] of Object.entries({ ...texts, ...selects })) await expect(page.locator('#e_' + k), k).toHaveValue(v);
    // The dates are not stored.
    await page.locator('#e_from').fill('2025-12-14');
    expect((await storedDoc(page)).edi.from).toBeUndefined();
  });

  test('band choices with QSO counts; filters and dates change the file name', async ({ page }) => {
    await open(page);
    await expect(page.locator('#e_cBand option')).toHaveText(['ALL (alle bånd)', '6M', '4M', '2M (2 QSO)', '432 (1 QSO)',
      '1.2G (1 QSO)', '2.3G', '3.4G', '5.7G', '10G', '24G (1 QSO)']);
    await expect(page.locator('#e_cBand')).toHaveValue('ALL');
    await expect(page.locator('#e_fname')).toHaveText('OZ1ABC-ARRL-EME-2025-12-13.log');
    // A date typed in the US form is said on the field and filters nothing.
    await page.locator('#e_from').fill('12/14/2025');
    await page.locator('#e_from').press('Tab');
    await expect(page.locator('#e_from')).toHaveAttribute('aria-invalid', '');
    await expect(page.locator('#e_from')).toHaveAttribute('title', '"12/14/2025" er ikke en dato (ÅÅÅÅ-MM-DD).');
    await expect(page.locator('#e_fname')).toHaveText('OZ1ABC-ARRL-EME-2025-12-13.log');
    await page.locator('#e_from').fill('14.12.2025');
    await page.locator('#e_from').press('Tab');
    await expect(page.locator('#e_from')).toHaveValue('2025-12-14');
    await expect(page.locator('#e_from')).not.toHaveAttribute('aria-invalid', '');
    await expect(page.locator('#e_fname')).toHaveText('OZ1ABC-ARRL-EME-2025-12-14.log');
    // Nothing matches: today's date.
    await page.locator('#e_cBand').selectOption('432');
    await expect(page.locator('#e_fname')).toHaveText('OZ1ABC-ARRL-EME-2025-12-13.log');
    await page.locator('#exCab').click();
    await expect(page.locator('#edimsg')).toHaveText("Ingen komplette QSO'er matcher bånd, mode og datoer.");
    await page.locator('#showCab').click();
    await expect(page.locator('#edimsg')).toHaveText("Ingen komplette QSO'er matcher bånd, mode og datoer.");

    // A stored band choice that no longer exists falls back to ALL.
    await seed(page, { ...DOC, edi: { ...LOG.edi, cBand: '47G' } });
    await page.goto('/');
    await expect(page.locator('#e_cBand')).toHaveValue('ALL');
  });

  test('"Vis Cabrillo-tekst" shows the text selected; the call is taken from tab 6', async ({ page }) => {
    await open(page, { ...DOC, my: { call: '', loc: '' } });
    for (const id of ['exCab', 'showCab']) {
      await page.locator('#edimsg').evaluate((m) => { m.textContent = ''; });
      await page.locator('#' + id).click();
      await expect(page.locator('#edimsg')).toHaveText(NOCALL);
    }
    await expect(page.locator('#out')).toBeHidden();
    await page.locator('#tb6').click();
    await page.locator('#mycall').fill('oz/oz1abc');
    await page.locator('#myloc').fill('jo65hp');
    await page.locator('#tb4').click();
    await page.locator('#showCab').click();
    await expect(page.locator('#edimsg')).toHaveText('Cabrillo-teksten står under Øvrig eksport.');
    const out = page.locator('#out');
    await expect(out).toBeFocused();
    const [value, a, b] = await out.evaluate((t) => [t.value, t.selectionStart, t.selectionEnd]);
    // A text box keeps line feeds only.
    expect(value).toBe(CBR.toString('utf8').replace('CALLSIGN: OZ1ABC', 'CALLSIGN: OZ/OZ1ABC')
      .replaceAll(' OZ1ABC        ', ' OZ/OZ1ABC     ').replace(/\r\n/g, '\n'));
    expect([a, b]).toEqual([0, value.length]);
    await page.locator('#exCab').click();
    await expect(page.locator('#edimsg')).toHaveText(/^Gemt: .*OZ-OZ1ABC-ARRL-EME-2025-12-13\.log\. 3 komplette QSO/);
    expect((await storedDoc(page)).my).toEqual({ call: 'OZ/OZ1ABC', loc: 'JO65HP' });
  });
});

test.describe('ADIF import', () => {
  // The page reads bytes: a UTF-8 file with a byte-order mark, a Latin-1 file
  // and a UTF-16 file all keep their Danish letters.
  const UTF8 = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('Exported by another log <ADIF_VER:5>3.1.4 <EOH>\n'
    + fld('CALL', 'LA1AE') + fld('QSO_DATE', '20251214') + fld('TIME_ON', '2130') + fld('BAND', '2M')
    + fld('MODE', 'MFSK') + fld('SUBMODE', 'Q65') + fld('NAME', 'ÆRLIG ØSTERGÅRD') + fld('QTH', 'Ærøskøbing')
    + fld('GRIDSQUARE', 'jo54') + fld('QSO_COMPLETE', 'N') + '<EOR>\n'
    + fld('call', 'K1JT') + fld('qso_date', '20251214') + fld('time_on', '221500') + '<freq:8:N>1296.050 '
    + fld('mode', 'USB') + '<eor>\n'
    + fld('CALL', 'G3SEK') + fld('TIME_ON', '2200') + '<EOR>\n', 'utf8')]);
  const LATIN1 = Buffer.from('<CALL:6>SM2CEW <QSO_DATE:8>20251214 <TIME_ON:4>2300 <BAND:6>1.25cm <NAME:4>Jørn <EOR>', 'latin1');
  const UTF16 = Buffer.from('\ufeff<ADIF_VER:5>3.1.4 <EOH>\n' + fld('CALL', 'SM5XYZ') + fld('QSO_DATE', '20251214')
    + fld('TIME_ON', '233000') + fld('BAND', '23cm') + fld('MODE', 'MFSK') + fld('SUBMODE', 'FT4')
    + fld('NAME', 'Søren Ærø') + '<EOR>\n', 'utf16le');
  const FILES = [
    { name: 'a.adi', mimeType: 'text/plain', buffer: UTF8 },
    { name: 'b.adif', mimeType: 'text/plain', buffer: LATIN1 },
    { name: 'c.txt', mimeType: 'text/plain', buffer: UTF16 },
  ];

  async function choose(page, files) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#imAdif').click()]);
    expect(chooser.isMultiple()).toBe(true);
    await chooser.setFiles(files);
  }

  test('several files at once: added, skipped and already present are counted; the log is saved and redrawn', async ({ page }) => {
    await open(page);
    await choose(page, FILES);
    await expect(page.locator('#msg')).toHaveText(
      'Importerede 4 QSO af 5. 0 fandtes allerede, 1 sprunget over (1 med ugyldig dato).');
    const doc = await storedDoc(page);
    expect(doc.qsos.length).toBe(10);
    const got = doc.qsos.slice(0, 4).map(({ id, az, el, dxaz, dxel, dop, ...q }) => q);
    expect(got).toEqual([
      { call: 'SM5XYZ', date: '20251214', time: '233000', freq: '', band: '23cm', mode: 'FT4', rsts: '', rstr: '',
        loc: '', name: 'Søren Ærø', qth: '', comment: '', qst: 'Y' },
      { call: 'SM2CEW', date: '20251214', time: '230000', freq: '', band: '1.2cm', mode: 'DIGI', rsts: '', rstr: '',
        loc: '', name: 'Jørn', qth: '', comment: '', qst: 'Y' },
      { call: 'K1JT', date: '20251214', time: '221500', freq: '1296.050', band: '23cm', mode: 'SSB', rsts: '', rstr: '',
        loc: '', name: '', qth: '', comment: '', qst: 'Y' },
      { call: 'LA1AE', date: '20251214', time: '213000', freq: '', band: '2m', mode: 'Q65', rsts: '', rstr: '',
        loc: 'JO54', name: 'ÆRLIG ØSTERGÅRD', qth: 'Ærøskøbing', comment: '', qst: 'N' },
    ]);
    // Moon data for the own locator; a DX locator gives the DX part too.
    expect(typeof doc.qsos[1].el).toBe('number');
    expect(doc.qsos[1].dxel).toBeUndefined();
    expect(typeof doc.qsos[3].dxel).toBe('number');
    // Redrawn: the band list counts the new QSOs.
    await expect(page.locator('#e_cBand option[value="2M"]')).toHaveText('2M (3 QSO)');
    await expect(page.locator('#e_cBand option[value="24G"]')).toHaveText('24G (2 QSO)');
    await page.locator('#tb1').click();
    await expect(page.locator('#logrows > tr', { hasText: 'LA1AE' })).toHaveCount(1);

    // The same files again add nothing.
    await page.locator('#tb4').click();
    await choose(page, FILES);
    await expect(page.locator('#msg')).toHaveText(
      'Importerede 0 QSO af 5. 4 fandtes allerede, 1 sprunget over (1 med ugyldig dato).');
    expect((await storedDoc(page)).qsos.length).toBe(10);
  });

  test('a file with a cut record and impossible values leaves the log as it was and says why', async ({ page }) => {
    await open(page);
    const before = (await storedDoc(page)).qsos;
    const bad = Buffer.from(fld('CALL', 'K1\r\nJT') + fld('QSO_DATE', '20251214') + '<EOR>\n'
      + fld('CALL', 'W5LUA') + fld('QSO_DATE', '99999999') + '<EOR>\n'
      + fld('CALL', 'W5LUA') + fld('QSO_DATE', '20251214') + fld('TIME_ON', '2575') + '<EOR>\n'
      + fld('CALL', 'G3SEK') + fld('QSO_DATE', '20251214') + '<COMMENT:500>x <EOR>\n', 'utf8');
    await choose(page, [{ name: 'bad.adi', mimeType: 'text/plain', buffer: bad }]);
    await expect(page.locator('#msg')).toHaveText('Importerede 0 QSO af 4. 0 fandtes allerede, 4 sprunget over '
      + '(1 uden gyldigt kaldesignal, 1 med ugyldig dato, 1 med ugyldigt klokkeslæt, '
      + '1 afskåret (et felt er længere end resten af filen)).');
    expect((await storedDoc(page)).qsos).toEqual(before);
  });

  test('the log\'s own export adds nothing; a file without calls says so', async ({ page, server }) => {
    await open(page);
    await page.locator('#exAdif').click();
    const path = join(server.dir, 'EME files', 'EME-log-20251213.adi');
    await expect(page.locator('#msg')).toHaveText('Gemt: ' + path);
    await choose(page, [{ name: 'own.adi', mimeType: 'text/plain', buffer: readFileSync(path) }]);
    await expect(page.locator('#msg')).toHaveText('Importerede 0 QSO af 6. 6 fandtes allerede.');
    expect((await storedDoc(page)).qsos).toEqual(LOG.qsos);

    await choose(page, [{ name: 'x.txt', mimeType: 'text/plain', buffer: Buffer.from('<ADIF_VER:5>3.1.4 <EOH>\n<NAME:2>Bo <EOR>\n') }]);
    await expect(page.locator('#msg')).toHaveText(NOFILE);
  });

  // Export, new contest, import: every QSO comes back, whatever the rules
  // of judging say of it. [what, the log oldest first]
  const q = (call, time, mode = 'CW', band = '2m', more = {}) => ({ id: call + time + mode, call, date: '20251213', time,
    freq: band === '2m' ? '144.120' : '432.065', band, mode, rsts: 'O', rstr: 'O', loc: 'FN20QI', name: '', qth: '',
    comment: '', qst: 'Y', ...more });
  const RESTORES = [
    ['one station on one band in two mode groups minutes apart',
      [q('K2UYH', '100000'), q('K2UYH', '100230', 'Q65B'), q('W5LUA', '101000')]],
    ['a duplicate, an incomplete QSO and one station twice on 70cm',
      [q('K2UYH', '100000'), q('K2UYH/P', '100100'), q('OK1KIR', '101000', 'CW', '70cm', { qst: 'N' }),
        q('OK1KIR', '101130', 'CW', '70cm'), q('DL/OK1DFC/P', '101200')]],
    ['exact repeats in the file and two stations behind one prefix',
      [q('DL1ABC', '100010'), q('DL1ABC', '100040'), q('VK9X/K1JT', '100100'), q('VK9X/W7EW', '100100')]],
  ];
  for (const [what, oldestFirst] of RESTORES) {
    test('restore: ' + what, async ({ page, server }) => {
      const qsos = oldestFirst.slice().reverse();
      await open(page, { ...DOC, qsos });
      const path = join(server.dir, 'EME files', 'EME-log-20251213.adi');
      await page.locator('#exAdif').click();
      await expect(page.locator('#msg')).toHaveText('Gemt: ' + path);
      await page.locator('#tb5').click();
      await page.locator('#newc').click();
      await page.locator('#newc').click();
      await expect.poll(async () => (await storedDoc(page)).qsos.length).toBe(0);
      await page.locator('#tb4').click();
      await choose(page, [{ name: 'restore.adi', mimeType: 'text/plain', buffer: readFileSync(path) }]);
      const n = qsos.length;
      await expect(page.locator('#msg')).toHaveText(`Importerede ${n} QSO af ${n}. 0 fandtes allerede.`);
      const pick = (x) => ['call', 'date', 'time', 'band', 'mode', 'loc', 'qst'].map((k) => x[k]).join(' ');
      expect((await storedDoc(page)).qsos.map(pick)).toEqual(qsos.map(pick));
    });
  }

  test('an ADIF file exported by the page imports into an empty log unchanged and exports the same again', async ({ page, server }) => {
    await open(page);
    await page.locator('#exAdif').click();
    const path = join(server.dir, 'EME files', 'EME-log-20251213.adi');
    await expect(page.locator('#msg')).toHaveText('Gemt: ' + path);
    expect(existsSync(path)).toBe(true);
    await seed(page, { ...DOC, qsos: [] });
    await page.goto('/');
    await page.locator('#tb4').click();
    await choose(page, [{ name: 'own.adi', mimeType: 'text/plain', buffer: readFileSync(path) }]);
    await expect(page.locator('#msg')).toHaveText('Importerede 6 QSO af 6. 0 fandtes allerede.');
    const got = (await storedDoc(page)).qsos;
    // The Q65 letter comes back from the head of our own comment.
    const keep = ['call', 'date', 'band', 'mode', 'rsts', 'rstr', 'loc', 'name', 'qth', 'comment', 'qst'];
    const pick = (q) => Object.fromEntries(keep.map((k) => [k, q[k]]));
    expect(got.map(pick)).toEqual(LOG.qsos.map(pick));
    // Exported again, the restored log writes the same file byte for byte.
    const first = readFileSync(path);
    rmSync(path);
    await page.locator('#exAdif').click();
    await expect(page.locator('#msg')).toHaveText('Gemt: ' + path);
    expect(readFileSync(path).equals(first)).toBe(true);
  });
});
