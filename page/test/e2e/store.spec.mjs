// The log in the browser's store stays whole: two windows of one profile show
// one log, a damaged stored document still starts, and a full store is never
// reported as having saved.
import { test, expect, seed, stored, messages, settled } from './fixtures.mjs';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const NOW = '2026-12-02T06:30:00Z';
const AR_KEY = 'varovo-eme-archive-v1';
const ASIDE_KEY = 'varovo-eme-tilside-v1';
const SAVE_FAIL = 'Loggen kunne ikke gemmes i browserens lager. Eksportér ADIF nu, så intet går tabt.';
const aside = (n) => n + (n === 1 ? ' beskadiget post' : ' beskadigede poster')
  + ' i browserens lager er lagt til side (ikke slettet). Alle andre QSO\'er er her, og en ADIF-eksport af loggen er sikker.';

const qso = (id, call, time) => ({ id, call, date: '20261201', time, freq: '144.120', band: '2m', mode: 'CW',
  rsts: 'O', rstr: 'RO', loc: 'JO30AA', name: '', qth: '', comment: '', qst: 'Y' });
const SOUND = [qso('b', 'SM6CKU', '101500'), qso('a', 'W1AW', '091000')];

const copyPath = (server) => join(server.dir, 'EME files', 'EME-log-sikkerhedskopi.adi');
const copyCalls = (server) => {
  const t = existsSync(copyPath(server)) ? readFileSync(copyPath(server), 'utf8') : '';
  return [...t.matchAll(/<CALL:\d+>(\S+)/g)].map((m) => m[1]).sort();
};
const shown = (page) => page.locator('#logrows > tr > td:nth-child(2)').allTextContents().then((c) => c.sort());
const storedCalls = async (page) => JSON.parse(await stored(page)).qsos.map((q) => q.call).sort();
const row = (page, call) => page.locator('#logrows > tr', { has: page.locator('td:nth-child(2)', { hasText: new RegExp('^' + call + '$') }) });

async function start(page) {
  await page.clock.install({ time: new Date(Date.parse(NOW) - 120000) });
  await page.goto('/');
  await page.clock.pauseAt(new Date(NOW));
  await expect(page.locator('html')).toHaveClass(/\bapi\b/);
}

async function typeCall(page, call) {
  await page.locator('#call').focus();
  await page.keyboard.type(call);
}

async function logCall(page, call) {
  await typeCall(page, call);
  await page.keyboard.press('Enter');
  await expect(page.locator('#call')).toHaveValue('');
  // The store's write, and the disk copy's schedule with it, come in a task
  // of their own: the page's clock is moved only after that.
  await settled(page);
}

// The copy on disk is written 2 s after a change, by the page's clock.
async function diskHas(pages, server, calls) {
  for (const p of pages) await p.clock.runFor(2100);
  await expect.poll(() => copyCalls(server)).toEqual([...calls].sort());
}

test.describe('two windows of one profile', () => {
  async function twoWindows(context, server) {
    rmSync(join(server.dir, 'EME files'), { recursive: true, force: true });
    const pages = [await context.newPage(), await context.newPage()];
    const errors = [];
    for (const p of pages) p.on('pageerror', (e) => errors.push(e));
    await seed(pages[0], { qsos: SOUND, my: MY, band: '2m', mode: 'CW' });
    for (const p of pages) await start(p);
    return { a: pages[0], b: pages[1], errors };
  }

  test('QSOs logged, edited and deleted in either window reach both, the store and the disk copy; an open edit keeps its fields', async ({ context, server }) => {
    test.slow();
    const { a, b, errors } = await twoWindows(context, server);

    await logCall(a, 'DL1AAA');
    await expect.poll(() => shown(b)).toEqual(['DL1AAA', 'SM6CKU', 'W1AW']);
    await logCall(b, 'DL2BBB');
    const four = ['DL1AAA', 'DL2BBB', 'SM6CKU', 'W1AW'];
    await expect.poll(() => shown(a)).toEqual(four);
    expect(await storedCalls(a)).toEqual(four);

    // An edit open in B, with a changed field and the search text, while A logs.
    await b.locator('#search').fill('');
    await row(b, 'W1AW').dblclick();
    await expect(b.locator('#editrow')).toBeVisible();
    await b.locator('#comment').fill('tnx moon');
    await logCall(a, 'G4CCC');
    await expect.poll(() => shown(b)).toEqual(['DL1AAA', 'DL2BBB', 'G4CCC', 'SM6CKU', 'W1AW']);
    await expect(b.locator('#editrow')).toBeVisible();
    await expect(b.locator('#call')).toHaveValue('W1AW');
    await expect(b.locator('#comment')).toHaveValue('tnx moon');
    await b.locator('#comment').focus();
    await b.keyboard.press('Enter');
    await expect(b.locator('#editrow')).toBeHidden();
    await expect.poll(async () => JSON.parse(await stored(a)).qsos.find((q) => q.call === 'W1AW').comment).toBe('tnx moon');
    await expect.poll(() => a.evaluate(() => document.querySelector('#logrows').textContent.includes('tnx moon'))).toBe(true);

    // A delete in A disappears from B.
    await row(a, 'DL1AAA').locator('[data-a="del"]').click();
    await row(a, 'DL1AAA').locator('[data-a="del"]').click();
    const left = ['DL2BBB', 'G4CCC', 'SM6CKU', 'W1AW'];
    await expect.poll(() => shown(b)).toEqual(left);
    expect(await storedCalls(b)).toEqual(left);

    // Both windows save within the same moment.
    await typeCall(a, 'F5EEE');
    await typeCall(b, 'PA3FFF');
    await Promise.all([a.keyboard.press('Enter'), b.keyboard.press('Enter')]);
    const all = [...left, 'F5EEE', 'PA3FFF'].sort();
    await expect.poll(() => storedCalls(a)).toEqual(all);
    await expect.poll(() => shown(a)).toEqual(all);
    await expect.poll(() => shown(b)).toEqual(all);
    await diskHas([a, b], server, all);
    expect(errors).toEqual([]);
  });
});

test.describe('another window\'s change in a long log', () => {
  // 200 QSOs a minute apart, all of them matching the search "k".
  const LONG = Array.from({ length: 200 }, (_, i) => {
    const m = 23 * 60 + 59 - i;
    return qso('s' + i, 'K' + (100 + i) + 'X', String(Math.floor(m / 60)).padStart(2, '0') + String(m % 60).padStart(2, '0') + '00');
  });
  // The first row the list box shows whole, the cursor's row and the count line.
  const view = (page) => page.evaluate(() => {
    const box = document.getElementById('loglist');
    const top = box.getBoundingClientRect().top + document.getElementById('qhead').getBoundingClientRect().height;
    const first = [...document.querySelectorAll('#logrows > tr')].find((tr) => tr.getBoundingClientRect().top >= top - 1);
    return {
      first: first?.children[1].textContent,
      cursor: document.querySelector('#logrows > tr.cursor > td:nth-child(2)')?.textContent ?? null,
      count: document.getElementById('count').textContent,
    };
  });

  test('only the changed rows change: the typed call, the search, the tab, the list cursor and the rows in view stay', async ({ context }) => {
    test.slow();
    const a = await context.newPage(), b = await context.newPage();
    const errors = [];
    for (const p of [a, b]) p.on('pageerror', (e) => errors.push(e));
    await seed(a, { qsos: LONG, my: MY, band: '2m', mode: 'CW' });
    for (const p of [a, b]) await start(p);

    // B: a call typed, a search, the list scrolled down with its cursor on a row.
    await b.locator('#call').fill('OZ7TYP');
    await b.locator('#search').fill('k');
    await b.locator('#loglist').evaluate((el) => { el.scrollTop = 60 * document.querySelector('#logrows > tr').getBoundingClientRect().height; });
    await expect.poll(async () => (await view(b)).first).toBe('K160X');
    await row(b, 'K165X').locator('td').first().click();
    await expect.poll(async () => (await view(b)).cursor).toBe('K165X');
    expect((await view(b)).count).toBe('200 QSO på 2m');

    // A logs one QSO the search finds and one it does not, deletes one above
    // B's view and edits one in it.
    await logCall(a, 'K9NEW');
    await logCall(a, 'DL1ZZZ');
    await expect.poll(async () => (await view(b)).count).toBe('201 af 202 QSO på 2m');
    await row(a, 'K100X').locator('[data-a="del"]').click();
    await row(a, 'K100X').locator('[data-a="del"]').click();
    await expect.poll(async () => (await view(b)).count).toBe('200 af 201 QSO på 2m');
    await a.locator('#search').fill('K170X');
    await row(a, 'K170X').dblclick();
    await a.locator('#name').fill('Joe');
    await a.locator('#name').press('Enter');
    await expect(row(b, 'K170X').locator('.rm')).toHaveText('Joe');

    expect(await view(b)).toEqual({ first: 'K160X', cursor: 'K165X', count: '200 af 201 QSO på 2m' });
    await expect(b.locator('#call')).toHaveValue('OZ7TYP');
    await expect(b.locator('#search')).toHaveValue('k');
    await expect(b.locator('#dupe')).toHaveText('Ny station i loggen');
    await expect(b.locator('#v1')).toBeVisible();
    // The list keys go on from the cursor's row.
    await b.keyboard.press('ArrowDown');
    await expect.poll(async () => (await view(b)).cursor).toBe('K166X');
    // At the top of the list the newest QSO appears.
    await b.locator('#loglist').evaluate((el) => { el.scrollTop = 0; });
    await logCall(a, 'K8TOP');
    await expect.poll(async () => (await view(b)).first).toBe('K8TOP');
    await expect(b.locator('#st_cnt')).toHaveText('2m: 202 QSO · 1 felter');
    expect(errors).toEqual([]);
  });
});

test.describe('three windows editing one QSO', () => {
  const W = (page, call) => page.locator('#logrows tr', { hasText: call });
  const stored1 = async (page, call) => JSON.parse(await stored(page)).qsos.filter((q) => q.call === call);
  const edit = async (page, call, field, value) => {
    await W(page, call).dblclick();
    await expect(page.locator('#editrow')).toBeVisible();
    await page.locator('#' + field).fill(value);
  };
  const enter = async (page) => {
    await page.locator('#comment').focus();
    await page.keyboard.press('Enter');
    await expect(page.locator('#editrow')).toBeHidden();
    await settled(page);
  };

  test('different fields both survive; the same field goes to the later Enter and the earlier window says so; an edit of a deleted QSO stores it again as the edit row shows it', async ({ context }) => {
    test.slow();
    const pages = [await context.newPage(), await context.newPage(), await context.newPage()];
    const errors = [];
    for (const p of pages) p.on('pageerror', (e) => errors.push(e));
    const withMoon = { ...qso('m', 'W5LUA', '031500'), date: '20241019', loc: 'EM13', el: 21.5, dxel: 30.1, az: 101.2 };
    await seed(pages[0], { qsos: [...SOUND, withMoon], my: MY, band: '2m', mode: 'CW' });
    for (const p of pages) await start(p);
    const [a, b, c] = pages;

    // Name in A, QTH in B, both opened before either pressed Enter.
    await edit(a, 'W1AW', 'name', 'Hiram');
    await edit(b, 'W1AW', 'qth', 'Newington');
    await enter(a);
    await enter(b);
    for (const p of pages) {
      await expect.poll(async () => (await stored1(p, 'W1AW')).map((q) => [q.name, q.qth])).toEqual([['Hiram', 'Newington']]);
    }
    await expect.poll(() => c.evaluate(() => document.querySelector('#logrows').textContent.includes('Hiram'))).toBe(true);

    // The same field: A first, B later. B's wins; A is told.
    await edit(a, 'SM6CKU', 'name', 'Peter');
    await edit(b, 'SM6CKU', 'name', 'Lars');
    await enter(a);
    await enter(b);
    await expect.poll(async () => (await stored1(c, 'SM6CKU')).map((q) => q.name)).toEqual(['Lars']);
    await expect.poll(async () => (await messages(a)).at(-1))
      .toBe('Feltet navn i SM6CKU blev rettet i et andet vindue efter din rettelse og er nu "Lars".');
    expect((await messages(b)).some((m) => m.startsWith('Feltet'))).toBe(false);

    // Edit against delete: A edits W5LUA of 2024-10-19 03:15, B deletes it,
    // A presses Enter: stored again with its own date, time, locator and Moon data.
    await edit(a, 'W5LUA', 'name', 'Al');
    await W(b, 'W5LUA').locator('[data-a="del"]').click();
    await W(b, 'W5LUA').locator('[data-a="del"]').click();
    await expect.poll(() => c.locator('#logrows tr', { hasText: 'W5LUA' }).count()).toBe(0);
    await enter(a);
    expect((await messages(a)).at(-1)).toMatch(/^Gemt W5LUA EM13 .* · var slettet og er gemt igen$/);
    for (const p of pages) {
      await expect.poll(async () => (await stored1(p, 'W5LUA')).map((q) => [q.id === 'm', q.date, q.time, q.loc, q.el, q.dxel, q.az, q.name]))
        .toEqual([[false, '20241019', '031500', 'EM13', 21.5, 30.1, 101.2, 'Al']]);
      await expect.poll(() => p.locator('#logrows tr', { hasText: 'W5LUA' }).count()).toBe(1);
    }
    expect(errors).toEqual([]);
  });
});

test.describe('two windows of one profile, beyond the log', () => {
  const cwText = (page) => page.evaluate(() => new Promise((res, rej) => {
    const r = indexedDB.open('varovo-eme', 1);
    r.onsuccess = () => {
      const g = r.result.transaction('kv').objectStore('kv').get('cw');
      g.onsuccess = () => { res(g.result?.text ?? ''); r.result.close(); };
      g.onerror = () => rej(g.error);
    };
    r.onerror = () => rej(r.error);
  }));
  async function logWithLoc(page, call, loc) {
    await typeCall(page, call);
    await page.locator('#loc').focus();
    await page.keyboard.type(loc);
    await page.keyboard.press('Enter');
    await expect(page.locator('#call')).toHaveValue('');
    await settled(page);
  }

  test('a new contest, a setting and the locator list reach the other window; nothing either adds is lost', async ({ context, server }) => {
    test.slow();
    rmSync(join(server.dir, 'EME files'), { recursive: true, force: true });
    const a = await context.newPage(), b = await context.newPage();
    await seed(a, { qsos: SOUND, my: MY, band: '2m', mode: 'CW' });
    for (const p of [a, b]) await start(p);

    // Each window logs a locator the list lacks; each stores its list 400 ms later.
    await logWithLoc(a, 'W5UN', 'EM13AB');
    await logWithLoc(b, 'DL1DDD', 'JO65AB');
    await a.clock.runFor(500);
    await expect.poll(() => cwText(a)).toContain('W5UN');
    await b.clock.runFor(500);
    await expect.poll(() => cwText(a)).toMatch(/W5UN[\s\S]*DL1DDD|DL1DDD[\s\S]*W5UN/);
    await expect(a.locator('#cwstat')).toContainText('2 kaldesignaler');

    // A setting.
    await a.locator('#tb6').click();
    await a.locator('#mycall').fill('oz9xyz');
    await a.locator('#mycall').dispatchEvent('change');
    await expect(b.locator('#mycall')).toHaveValue('OZ9XYZ');

    // A new contest in A: B shows the blank log and the archived one.
    await a.locator('#tb5').click();
    await a.locator('#newc').click();
    await a.locator('#newc').click();
    await expect.poll(() => shown(b)).toEqual([]);
    await expect(b.locator('#arlist')).toContainText('4 QSO');
    await logCall(b, 'K1JT');
    await expect.poll(() => shown(a)).toEqual(['K1JT']);
    await diskHas([a, b], server, ['K1JT']);
  });
});

test.describe('a damaged stored log still starts', () => {
  const cases = [
    ['null in the log', { qsos: [SOUND[0], null, SOUND[1]] }, 1],
    ['a number in the log', { qsos: [SOUND[0], 42, SOUND[1]] }, 1],
    ['a text in the log', { qsos: ['DL9XXX', ...SOUND] }, 1],
    ['a list in the log', { qsos: [...SOUND, [SOUND[0]]] }, 1],
    ['a QSO whose call is null or a number', { qsos: [{ ...SOUND[0], id: 'x', call: null }, { ...SOUND[0], id: 'y', call: 7 }, ...SOUND] }, 2],
    ['an archive holding null', { qsos: SOUND, archive: [null, { id: 'k', title: 'Test', count: 2, qsos: [qso('z', 'K1JT', '080000'), null] }] }, 2],
  ];
  for (const [what, doc, n] of cases) {
    test(what, async ({ page }) => {
      const { archive, ...state } = doc;
      await seed(page, { ...state, my: MY, band: '2m', mode: 'CW' });
      if (archive) await seed(page, archive, AR_KEY);
      await start(page);
      expect(await shown(page)).toEqual(['SM6CKU', 'W1AW']);
      await logCall(page, 'DL1AAA');
      expect(await shown(page)).toEqual(['DL1AAA', 'SM6CKU', 'W1AW']);
      expect(await storedCalls(page)).toEqual(['DL1AAA', 'SM6CKU', 'W1AW']);
      expect((await messages(page)).filter((m) => m === aside(n))).toHaveLength(1);
      const kept = JSON.parse(await stored(page, ASIDE_KEY));
      expect(kept).toHaveLength(n);
      for (const e of kept) expect(Date.parse(e.at)).toBeGreaterThan(0);
      if (archive) {
        expect(kept.map((e) => e.rec)).toEqual([null, null]);
        await expect(page.locator('#arlist')).toContainText('1 QSO');
      }
    });
  }
});

test.describe('a full store', () => {
  // Fills the origin's store to the last character with filler keys.
  const fill = (page) => page.evaluate(() => {
    let size = 1 << 22, i = 0;
    while (size >= 1) {
      try { localStorage.setItem('fyld' + i, 'x'.repeat(size)); i++; } catch { size = Math.floor(size / 2); }
    }
    // The last characters: keys of one and two letters, empty.
    const abc = 'abcdefghijklmnopqrstuvwxyz';
    for (const a of abc) {
      try { localStorage.setItem(a, ''); } catch { /* full */ }
      for (const b of abc) try { localStorage.setItem(a + b, ''); } catch { /* full */ }
    }
    return i;
  });
  const free = (page) => page.evaluate(() => localStorage.removeItem('fyld0'));
  // A test write of two characters would not fit any more.
  const full = (page) => page.evaluate(() => { try { localStorage.setItem('t', '1'); localStorage.removeItem('t'); return false; } catch { return true; } });
  const mark = (page) => page.locator('#st_store');
  const last = async (page) => (await messages(page)).at(-1);

  // The log no longer lives in local storage: a full one holds back only
  // the settings, and every QSO is saved (and said to be) in the database.
  test('a full local storage, before start and during the contest: every QSO is saved in the database and called saved', async ({ page }) => {
    test.slow();
    await seed(page, { qsos: SOUND, my: MY, band: '2m', mode: 'CW' });
    await fill(page);
    expect(await full(page)).toBe(true);
    await start(page);
    expect(await shown(page)).toEqual(['SM6CKU', 'W1AW']);
    for (const c of ['DL1AAA', 'G4BBB']) {
      await logCall(page, c);
      expect(await last(page)).toMatch(new RegExp('^Gemt ' + c + ' '));
      await expect(mark(page)).toBeHidden();
    }
    expect(await messages(page)).not.toContain(SAVE_FAIL);
    expect(await storedCalls(page)).toEqual(['DL1AAA', 'G4BBB', 'SM6CKU', 'W1AW']);
    await free(page);
    await page.reload();
    await expect.poll(() => shown(page)).toEqual(['DL1AAA', 'G4BBB', 'SM6CKU', 'W1AW']);
  });
});
