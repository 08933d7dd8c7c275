// The page's frame, state document and start-up.
import { test, expect, seed, stored, browserOnly, openFromFile, messages, LOG_DB } from './fixtures.mjs';

const WELCOME = 'Qx EME logbook er klar. Alt+B skifter bånd, Alt+M skifter mode, Alt+1 til Alt+8 skifter fane (Alt+8 er månetabellen). F1 viser hjælp, F4 til F12 sender CW, F3 rydder indtastningen.';
const FILL = 'Udfyld dit kaldesignal og locator under 6:Opsætning.';
const KEY_HINT = 'Enter gemmer · mellemrum skifter felt (Shift+mellemrum bagud) · KOMPL: Ja eller Nej · Alt+B bånd · Alt+M mode · F1 hjælp';
const SAVE_FAIL = 'Indstillingerne kunne ikke gemmes i browserens lager (fuldt). Loggen gemmes stadig.';

const STATION = { call: 'OZ1ABC', loc: 'JO65HP' };

async function expectTab(page, n) {
  for (let i = 1; i <= 8; i++) {
    const view = page.locator('#v' + i), btn = page.locator('#tb' + i);
    if (i === n) {
      await expect(view).toBeVisible();
      await expect(btn).toHaveClass(/\bon\b/);
    } else {
      await expect(view).toBeHidden();
      await expect(btn).not.toHaveClass(/\bon\b/);
    }
  }
}

async function expectLayout(page, layout) {
  await expect(page.locator('#layout')).toHaveValue(layout);
  for (const el of ['html', 'body']) {
    const loc = page.locator(el);
    if (layout === 'tac') await expect(loc).toHaveClass(/\blay-tac\b/);
    else await expect(loc).not.toHaveClass(/\blay-tac\b/);
    if (layout === 'win') await expect(loc).toHaveClass(/\blay-win\b/);
    else await expect(loc).not.toHaveClass(/\blay-win\b/);
  }
}

// Commits a field the way a user does: type, then leave it.
async function commit(page, id, text) {
  const f = page.locator('#' + id);
  await f.fill(text);
  await f.blur();
}

// Opens the page with its clock starting at `start`, then stops the clock at
// the later moment `at` (firing the timers due until then).
async function openAt(page, start, at) {
  await page.clock.install({ time: new Date(start) });
  await page.goto('/');
  await page.clock.pauseAt(new Date(at));
}

async function storedDoc(page) {
  return JSON.parse(await stored(page));
}

test.describe('first start', () => {
  test.use({ timezoneId: 'Europe/Copenhagen' });

  test('empty storage: frame, tab 6, welcome and warning, Windows layout, UTC clock', async ({ page }) => {
    await openAt(page, '2024-09-14T23:58:00Z', '2024-09-14T23:59:58Z');

    await expectTab(page, 6);
    await expectLayout(page, 'win');
    // The message lines carry local time (Copenhagen is UTC+2 in September).
    await expect(page.locator('#msgs > *')).toHaveText(['01:58 ' + WELCOME, '01:58 ' + FILL]);
    await expect(page.locator('#msgs > *').nth(0)).not.toHaveClass(/\bwarn\b/);
    await expect(page.locator('#msgs > *').nth(1)).toHaveClass(/\bwarn\b/);
    await expect(page.locator('#timenote')).toHaveText(KEY_HINT);
    await expect(page.locator('#mycall')).toHaveValue('');
    await expect(page.locator('#myloc')).toHaveValue('');
    await expect(page.locator('#band')).toHaveValue('2m');
    await expect(page.locator('#mode')).toHaveValue('CW');

    await expect(page.locator('#utc')).toHaveText('23:59:58');
    await expect(page.locator('#utcdate')).toHaveText('2024-09-14');
    await page.clock.runFor(2000);
    await expect(page.locator('#utc')).toHaveText('00:00:00');
    await expect(page.locator('#utcdate')).toHaveText('2024-09-15');

    await expect(page.locator('#top')).toContainText('≡Menu');
    await expect(page.locator('#helpBtn')).toHaveText('F1 Hjælp');
    await expect(page.locator('#ttl')).toContainText('Qx EME logbook - EME-log til radioamatører');
    await expect(page.locator('#counters .bt')).toHaveText(['QSO', 'Felter', 'km/QSO gennemsnit', 'Dupes', 'Ufuldst.']);
    await expect(page.locator('#upper .bt')).toHaveText(['Måne (min QTH)', 'Bånd og mode', 'UTC', 'Næste nr.']);
    await expect(page.locator('#tabs .tab')).toHaveText(["1:QSO'er", '2:Felter', '3:Lokator-liste', '4:Eksport',
      '5:Ny contest', '6:Opsætning', '7:CW-keyer', '8:Måne']);
    await expect(page.locator('#layout option')).toHaveText(['Windows (standard, følger maskinens farver)',
      'Tucnak (sort skærm)', 'TACLOG (blå DOS-skærm)']);
    await expect(page.locator('#tackeys')).toBeHidden();
    await expect(page.locator('#tacbox')).toBeHidden();

    // The request to fill in the station goes once both fields are filled.
    await page.locator('#mycall').fill('oz1abc');
    await page.locator('#mycall').press('Tab');
    await expect(page.locator('#msgs > *')).toHaveCount(2);
    await page.locator('#myloc').fill('jo65hp');
    await page.locator('#myloc').press('Tab');
    await expect(page.locator('#msgs > *')).toHaveText(['01:58 ' + WELCOME]);
  });

});

test.describe('stored layout', () => {
  const cases = [
    { doc: { layout: 'tucnak' }, want: 'win', why: 'chosen before the layout choice existed' },
    { doc: { layout: 'tac', layoutSet: false }, want: 'win', why: 'not chosen by the user' },
    { doc: { layout: 'tucnak', layoutSet: true }, want: 'tucnak', why: 'chosen' },
    { doc: { layout: 'tac', layoutSet: true }, want: 'tac', why: 'chosen' },
    { doc: { layout: 'win', layoutSet: true }, want: 'win', why: 'chosen' },
    { doc: { layout: 'amber', layoutSet: true }, want: 'tucnak', why: 'unknown value' },
    { doc: { layoutSet: true }, want: 'tucnak', why: 'missing value' },
  ];
  for (const { doc, want, why } of cases) {
    test(`${JSON.stringify(doc)} opens in ${want} (${why})`, async ({ page }) => {
      await seed(page, { qsos: [], my: STATION, ...doc });
      await page.goto('/');
      await expectLayout(page, want);
      await expectTab(page, 1);
      expect(await messages(page)).toEqual([WELCOME]);
    });
  }

  test('choosing a layout applies it at once and keeps it over a reload', async ({ page }) => {
    await page.goto('/');
    await page.locator('#layout').selectOption('tac');
    await expectLayout(page, 'tac');
    expect(await storedDoc(page)).toMatchObject({ layout: 'tac', layoutSet: true });
    await page.reload();
    await expectLayout(page, 'tac');
    await page.locator('#layout').selectOption('tucnak');
    await expectLayout(page, 'tucnak');
    expect(await storedDoc(page)).toMatchObject({ layout: 'tucnak', layoutSet: true });
  });
});

test.describe('stored document', () => {
  test('is loaded, completed with defaults and written back whole', async ({ page }) => {
    const qsos = [
      { id: 'm1abc0001', call: 'DL1XX', date: '20240915', time: '0102', band: '2m', mode: 'CW', qst: 'Y', az: 120.5 },
      { id: 'm1abc0000', call: 'K1JT', date: '20240914', time: '235959', band: '', mode: 'Q65A', qst: 'N' },
    ];
    await seed(page, {
      qsos, my: STATION, rotor: { host: '10.0.0.5' }, opt: { dupeBand: true, minEl: null },
      call3ver: 'v7', keyer: { wpm: 16 }, layout: 'tac', layoutSet: true,
    });
    await page.goto('/');
    await expectTab(page, 1);
    await expect(page.locator('#mycall')).toHaveValue('OZ1ABC');
    await expect(page.locator('#myloc')).toHaveValue('JO65HP');

    await page.keyboard.press('Alt+Digit6');
    await commit(page, 'mycall', '  oz9zz/p ');
    await expect(page.locator('#mycall')).toHaveValue('OZ9ZZ/P');
    // Later features add their own defaults, so only this part's are pinned.
    const doc = await storedDoc(page);
    expect(doc.qsos).toEqual(qsos);
    expect(doc).toMatchObject({
      my: { call: 'OZ9ZZ/P', loc: 'JO65HP' }, rotor: { host: '10.0.0.5', port: 12000 },
      opt: { dupeBand: true, minEl: 0 }, call3ver: 'v7', keyer: { wpm: 16 }, layout: 'tac', layoutSet: true,
      edi: {}, map: { extra: [] }, freqs: {},
    });
  });

  test('the own locator takes at most 8 characters and is stored upper-case', async ({ page }) => {
    await page.goto('/');
    await page.locator('#myloc').pressSequentially('jo65hp12xx');
    await page.locator('#myloc').blur();
    await expect(page.locator('#myloc')).toHaveValue('JO65HP12');
    expect((await storedDoc(page)).my).toEqual({ call: '', loc: 'JO65HP12' });
  });

  // None of these holds a log that can be read: the text is set aside in the
  // log's database under a name the warning gives, before the first change
  // writes the settings over it. Settings that can be read still count.
  const unusable = [
    ['text that is not JSON', '{"qsos": [ {"call": "DL1XX"}, {"call": "DL2YY"', 2, false],
    ['qsos that is not a list', JSON.stringify({ qsos: 'DL1XX', my: STATION }), 0, true],
    ['null', 'null', 0, false],
    ['a list', '[{"call":"DL1XX"}]', 1, false],
  ];
  for (const [what, text, n, station] of unusable) {
    test(`${what}: set aside and named, then overwritten by the first change`, async ({ page }) => {
      await seed(page, text);
      await page.goto('/');
      await expectTab(page, station ? 1 : 6);
      await expectLayout(page, 'win');
      const told = await messages(page);
      const aside = new RegExp('^Den gemte log i browserens lager kunne ikke læses \\(' + n + ' post(?:er)?\\)\\. Den er lagt til side som "(varovo-eme-v1-[0-9-]+-[0-9a-z]{4})" \\(IndexedDB varovo-eme-log, aside\\) og er ikke slettet\\.$');
      expect(told.slice(0, 2)).toEqual(station ? [WELCOME, told[1]] : [WELCOME, FILL]);
      const line = told.find((m) => aside.test(m));
      expect(line, told.join('\n')).toBeTruthy();
      const kept = await page.evaluate(([db, name]) => new Promise((res) => {
        const r = indexedDB.open(db);
        r.onsuccess = () => { const g = r.result.transaction('aside').objectStore('aside').get(name); g.onsuccess = () => res(g.result); };
      }), [LOG_DB, aside.exec(line)[1]]);
      expect(kept).toMatchObject({ n, what: text });
      await expect(page.locator('#mycall')).toHaveValue(station ? STATION.call : '');
      expect(await page.evaluate(() => localStorage.getItem('varovo-eme-v1'))).toBe(text);

      if (station) await page.locator('#tb6').click();
      await commit(page, 'mycall', 'oz1abc');
      const doc = await storedDoc(page);
      expect(doc.qsos).toEqual([]);
      expect(doc).toMatchObject({
        my: { call: 'OZ1ABC', loc: station ? STATION.loc : '' }, edi: {}, map: { extra: [] }, freqs: {},
        rotor: { host: '127.0.0.1', port: 12000 }, opt: { minEl: 0 }, layout: 'win',
      });
      expect(doc.layoutSet).toBeUndefined();
    });
  }
});

test.describe('blocked local storage', () => {
  // A store that reads but refuses every write is a full one: what it holds
  // is still read, and the status line's mark says nothing new is kept.
  const ways = {
    'reading localStorage throws': [() => {
      Object.defineProperty(window, 'localStorage', {
        configurable: true,
        get() { throw new DOMException('The operation is insecure.', 'SecurityError'); },
      });
    }, false],
    'every write is refused': [() => {
      Storage.prototype.setItem = function () { throw new DOMException('Quota exceeded', 'QuotaExceededError'); };
    }, true],
  };
  for (const [how, [block, readable]] of Object.entries(ways)) {
    test(`${how}: the page starts fully, says so and forgets on reload`, async ({ page }) => {
      await page.addInitScript(block);
      await openAt(page, '2024-09-14T11:59:00Z', '2024-09-14T12:00:00Z');

      // The log itself is kept in the browser's database all the same.
      await expect(page.locator('#timenote')).toHaveText(KEY_HINT);
      await expect(page.locator('#st_store')).toBeHidden();
      await expectTab(page, 6);
      expect(await messages(page)).toEqual([WELCOME, FILL]);
      // The request to fill in the station goes once both are filled.
      const told = readable ? [WELCOME, SAVE_FAIL] : [WELCOME];
      await page.keyboard.press('Alt+Digit8');
      await expectTab(page, 8);
      await page.locator('#tb6').click();
      await expectTab(page, 6);
      await page.clock.runFor(3000);
      await expect(page.locator('#utc')).toHaveText('12:00:03');

      // Nothing more to warn about on each change: the hint or the first
      // warning and the mark already say the log is not kept.
      await commit(page, 'mycall', 'oz1abc');
      await commit(page, 'myloc', 'jo65hp');
      expect(await messages(page)).toEqual(told);

      await page.reload();
      await expect(page.locator('#mycall')).toHaveValue('');
      await expectTab(page, 6);
    });
  }
});

test('a failing save warns once per run of failures; the message area keeps four lines', async ({ page }) => {
  await page.goto('/');
  const refuse = () => page.evaluate(() => {
    Storage.prototype.realSetItem ??= Storage.prototype.setItem;
    Storage.prototype.setItem = function () { throw new DOMException('Quota exceeded', 'QuotaExceededError'); };
  });
  const allow = () => page.evaluate(() => { Storage.prototype.setItem = Storage.prototype.realSetItem; });

  await refuse();
  await commit(page, 'mycall', 'oz1abc');
  expect(await messages(page)).toEqual([WELCOME, FILL, SAVE_FAIL]);
  await expect(page.locator('#msgs > *').last()).toHaveClass(/\bwarn\b/);
  await commit(page, 'myloc', 'jo65hp');
  expect(await messages(page)).toEqual([WELCOME, SAVE_FAIL]); // both filled: the request goes
  expect(await stored(page)).toBeNull();

  // The next save that works writes everything changed meanwhile and re-arms the warning.
  await allow();
  await commit(page, 'mycall', 'oz1abd');
  expect((await storedDoc(page)).my).toEqual({ call: 'OZ1ABD', loc: 'JO65HP' });
  expect(await messages(page)).toEqual([WELCOME, SAVE_FAIL]);

  await refuse();
  await commit(page, 'mycall', 'oz1abe');
  expect(await messages(page)).toEqual([WELCOME, SAVE_FAIL, SAVE_FAIL]);

  // A fifth line pushes out the oldest.
  for (const c of ['oz1abf', 'oz1abg']) {
    await allow();
    await commit(page, 'mycall', c);
    await refuse();
    await commit(page, 'mycall', c + 'x');
  }
  expect(await messages(page)).toEqual([SAVE_FAIL, SAVE_FAIL, SAVE_FAIL, SAVE_FAIL]);
  expect((await storedDoc(page)).my.call).toBe('OZ1ABG');
});

test.describe('backend probe', () => {
  // After the probe the same GET asks now and then whether the program still answers.
  test('GET /api/ping without the guard header; a 2xx reply means the backend is there', async ({ page }) => {
    const pings = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/ping') pings.push(r); });
    await page.clock.install();
    await page.goto('/');
    await expect(page.locator('html')).toHaveClass(/\bapi\b/);
    await page.clock.runFor(30_000);
    expect(pings.length).toBeGreaterThanOrEqual(1);
    for (const p of pings) {
      expect(p.method()).toBe('GET');
      expect(Object.keys(await p.allHeaders())).not.toContain('x-varovo');
    }
  });

  test('a 404 reply leaves the page in browser-only mode', async ({ page }) => {
    await browserOnly(page);
    const answered = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/api/ping'));
    await page.goto('/');
    expect((await (await answered).response()).status()).toBe(404);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    await expect(page.locator('html')).not.toHaveClass(/\bapi\b/);
    await expectTab(page, 6);
    await page.keyboard.press('Alt+Digit4');
    await expectTab(page, 4);
  });

  test('opened as a file the page runs without the backend', async ({ page, server }) => {
    await openFromFile(page, server);
    await expectTab(page, 6);
    expect(await messages(page)).toEqual([WELCOME, FILL]);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    await expect(page.locator('html')).not.toHaveClass(/\bapi\b/);
  });
});

test('Alt+1 to Alt+8 and the tab buttons show their view; AltGr+digit does not', async ({ page }) => {
  await page.goto('/');
  for (let n = 1; n <= 8; n++) {
    await page.keyboard.press(`Alt+Digit${n}`);
    await expectTab(page, n);
  }
  for (const n of [3, 7, 2]) {
    await page.locator('#tb' + n).click();
    await expectTab(page, n);
  }

  // A Danish keyboard types "@" with AltGr+2 (Ctrl+Alt on Windows).
  await page.keyboard.press('Alt+Digit6');
  await page.locator('#mycall').focus();
  await page.keyboard.press('Control+Alt+Digit2');
  await expectTab(page, 6);
  // Plain Alt+digit still switches with the focus in a field.
  await page.keyboard.press('Alt+Digit5');
  await expectTab(page, 5);
});

test('choosing the DOS layout redraws the log at once with HH.MM times', async ({ page }) => {
  const q = { id: 'a1', call: 'SM6CKU', date: '20261201', time: '101500', freq: '144.120', band: '2m', mode: 'CW',
    rsts: 'O', rstr: 'RO', loc: 'JO67', name: '', qth: '', comment: '', qst: 'Y' };
  await seed(page, { qsos: [q], my: STATION, band: '2m', mode: 'CW' });
  await page.goto('/');
  const first = page.locator('#logrows > tr').first().locator('td').first();
  await expect(first).toHaveText(/ 10:15$/); // after the hidden date part
  await page.keyboard.press('Alt+Digit6');
  await page.locator('#layout').selectOption('tac');
  await expect(first).toHaveText(/ 10\.15$/);
});

test('at the window\'s own size nothing is cut off: echo Doppler, counter boxes and macro bar, in every layout', async ({ page }) => {
  await page.setViewportSize({ width: 1180, height: 820 });
  // A Doppler of four digits and a negative declination: the longest texts.
  const qsos = Array.from({ length: 40 }, (_, i) => ({ id: 'q' + i, call: 'DL' + i + 'ABC', date: '20261202', time: '120000',
    freq: '1296.050', band: '23cm', mode: 'CW', rsts: 'O', rstr: 'O', loc: 'JO62QM', name: '', qth: '', comment: '', qst: 'Y' }));
  for (const layout of ['tucnak', 'win', 'tac']) {
    await seed(page, { qsos, my: { call: 'OZ1ABC', loc: 'JO65HP' }, band: '23cm', layout, layoutSet: true });
    await page.clock.setFixedTime(new Date('2026-12-15T10:48:00Z'));
    await page.goto('/');
    await expect(page.locator('#call')).toBeFocused();
    await expect(page.locator('#mn_dop')).toHaveText(/^[+\u2212]\d\.\d{3} Hz$/);
    const cut = await page.evaluate(() => {
      const out = [];
      const inside = (el, frame, name) => {
        const a = el.getBoundingClientRect(), b = frame.getBoundingClientRect();
        if (a.left < b.left - 0.5 || a.right > b.right + 0.5 || a.top < b.top - 0.5 || a.bottom > b.bottom + 0.5) out.push(name);
      };
      const moon = document.querySelector('.moonbox');
      for (const id of ['mn_azel', 'mn_dec', 'mn_dop']) inside(document.getElementById(id), moon, id);
      for (const box of document.querySelectorAll('#counters .cnt')) {
        for (const el of box.querySelectorAll('.big')) inside(el, box, box.textContent);
        if (box.scrollWidth > box.clientWidth) out.push(box.textContent);
      }
      const views = document.getElementById('views');
      for (const b of document.querySelectorAll('#fbar > *')) inside(b, views, 'fbar ' + b.textContent);
      return out;
    });
    expect(cut, layout).toEqual([]);
  }
});
