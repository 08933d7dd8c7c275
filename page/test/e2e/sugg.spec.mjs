// The locator list at work in the entry line: the hint above it and the
// suggestion box over the call and LOC fields, from the keyboard and the mouse.
import { test, expect, seed, stored } from './fixtures.mjs';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };

const LIST = [
  '// test list',
  'K1JT           FN20QI 20240101 ',
  'K1JTA          FN20QJ 20230101 ',
  'K1JTXY         FN20QK 20220101 ',
  'OH/K1JT        KP20AA 20240101 ',
  'JT1CO          ON28AA 20200101 ',
  'DL7APV         JO62QM 20250301 ',
  'DL7APV         JO62QN 20220101 ',
  'DL7APV         KO02AA 20190101 ',
  'DL1AAA         JO62AB 20240505 ',
  'DL1BBB         JO62AB 20230505 ',
  'DL1CCC         JO62CD 20210101 ',
  'DL1CCC         JO62CE 20240101 ',
  'DL1DDD         JO65   20200101 ',
  'OZ1RDP         JO65AA 20240101 ',
  'OZ1XYZ         JO11AA 20240101 ',
  // 70 calls that all contain "SP"
  ...Array.from({ length: 70 }, (_, i) => `SP${i + 1}ZZ`.padEnd(15) + 'KN00AA 20240101 '),
];

const call = (page) => page.locator('#call');
const loc = (page) => page.locator('#loc');
const hint = (page) => page.locator('#cwhint');

// The page with the own station and, unless `lines` is null, the list opened
// through the file input of tab 3.
async function open(page, lines = LIST) {
  await seed(page, { qsos: [], my: MY });
  await page.clock.setFixedTime(new Date('2026-12-02T12:00:00Z'));
  await page.goto('/');
  await expect(call(page)).toBeFocused();
  if (lines) {
    await page.locator('#cwFile').setInputFiles({ name: 'test.txt', mimeType: 'text/plain', buffer: Buffer.from(lines.join('\r\n')) });
    await expect(page.locator('#cwstat')).toContainText('kaldesignaler i listen (test.txt)');
    await call(page).focus();
  }
}

// The open box as { head, items: [[t, s], ...] } in item order (item 0 is
// nearest the field), or null when it is hidden.
function box(page) {
  return page.evaluate(() => {
    const b = document.getElementById('sugg');
    if (b.hidden) return null;
    const rows = [...b.querySelectorAll('.sg-i')].sort((x, y) => x.dataset.i - y.dataset.i);
    return {
      head: b.querySelector('.sg-h')?.textContent ?? '',
      items: rows.map((r) => [r.querySelector('b').textContent, r.querySelector('span')?.textContent ?? '']),
      sel: rows.findIndex((r) => r.classList.contains('sel')),
    };
  });
}
const expectBox = (page, want) => expect.poll(() => box(page)).toEqual(want);
const firstCol = async (page) => (await box(page))?.items.map((i) => i[0]);

// Types into the LOC field from scratch, as over a selection (an emptied
// field would be refilled from the list at once).
async function typeLoc(page, text) {
  await loc(page).focus();
  await loc(page).selectText();
  await page.keyboard.type(text);
}

test('the call box: two characters, exact match first, then prefix by length, then the rest; a complete call closes it', async ({ page }) => {
  await open(page);
  await page.keyboard.type('K');
  await expect.poll(() => box(page)).toBeNull();
  await page.keyboard.type('1');
  await expectBox(page, {
    head: '4 i listen',
    items: [['K1JT', 'FN20QI'], ['K1JTA', 'FN20QJ'], ['K1JTXY', 'FN20QK'], ['OH/K1JT', 'KP20AA']],
    sel: -1,
  });
  await page.keyboard.type('JT');
  expect(await firstCol(page)).toEqual(['K1JT', 'K1JTA', 'K1JTXY', 'OH/K1JT']);

  // Placed just above the field, item 0 at the bottom next to it.
  const g = await page.evaluate(() => {
    const b = document.getElementById('sugg').getBoundingClientRect();
    const f = document.getElementById('call').getBoundingClientRect();
    const r0 = document.querySelector('#sugg .sg-i[data-i="0"]').getBoundingClientRect();
    const r1 = document.querySelector('#sugg .sg-i[data-i="1"]').getBoundingClientRect();
    return { gap: Math.round(f.top - b.bottom), left: b.left - Math.max(4, f.left), below: r0.top > r1.top, width: b.width };
  });
  expect(g).toMatchObject({ gap: 3, left: 0, below: true });
  expect(g.width).toBeGreaterThanOrEqual(230);

  await page.keyboard.type('XY');
  await expect.poll(() => box(page)).toBeNull();

  await call(page).fill('');
  await page.keyboard.type('JT');
  expect(await firstCol(page)).toEqual(['JT1CO', 'K1JT', 'K1JTA', 'K1JTXY', 'OH/K1JT']);

  await call(page).fill('');
  await page.keyboard.type('SP');
  const many = await box(page);
  expect(many.head).toBe('70 kald i listen, viser de 60 første (rul med musen)');
  expect(many.items).toHaveLength(60);
  expect(many.items.slice(0, 3).map((i) => i[0])).toEqual(['SP1ZZ', 'SP2ZZ', 'SP3ZZ']);
  expect(many.items.at(-1)[0]).toBe('SP60ZZ');
});

test('taking a call from the box fills call and locator and moves to the sent report', async ({ page }) => {
  await open(page);
  await page.keyboard.type('K1JTX');
  await expectBox(page, { head: '1 i listen', items: [['K1JTXY', 'FN20QK']], sel: -1 });
  await page.keyboard.press('ArrowUp');
  expect((await box(page)).sel).toBe(0);
  await page.keyboard.press('ArrowDown');
  expect((await box(page)).sel).toBe(-1);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await expect(page.locator('#rsts')).toBeFocused();
  await expect(call(page)).toHaveValue('K1JTXY');
  await expect(loc(page)).toHaveValue('FN20QK');
  await expect(hint(page)).toHaveText('Locator fra listen: FN20QK (indtastet 2022-01-01)');
  await expect(page.locator('#dupe')).toHaveText('Ny station i loggen');
  expect(await box(page)).toBeNull();
  await expect(page.locator('#logrows tr')).toHaveCount(0); // Enter took the item, it did not save

  // Leaving the field closes the box.
  await call(page).focus();
  await call(page).fill('');
  await page.keyboard.type('K1');
  expect(await box(page)).not.toBeNull();
  await page.locator('#name').click();
  expect(await box(page)).toBeNull();
});

test('the LOC box: squares by count, a whole square with its locators, the call\'s own locators first', async ({ page }) => {
  await open(page);
  await typeLoc(page, 'JO');
  await expectBox(page, {
    head: 'locatorer i listen · klik for at se kaldene',
    items: [['JO62', '6 kald ›'], ['JO65', '2 kald ›'], ['JO11', '1 kald ›']],
    sel: -1,
  });
  await page.keyboard.type('62');
  await expectBox(page, {
    head: 'locatorer i listen · klik for at se kaldene',
    items: [['JO62 (hele feltet)', '6 kald ›'], ['JO62AB', '2 kald ›'], ['JO62CD', '1 kald ›'], ['JO62CE', '1 kald ›'],
      ['JO62QM', '1 kald ›'], ['JO62QN', '1 kald ›']],
    sel: -1,
  });

  // With a call: its locators newest first, and not again among the squares.
  await call(page).focus();
  await page.keyboard.type('DL7APV');
  await typeLoc(page, 'JO62');
  await expectBox(page, {
    head: 'locatorer for DL7APV og i listen · klik for at se kaldene',
    items: [['JO62QM', 'til DL7APV 2025-03-01'], ['JO62QN', 'til DL7APV 2022-01-01'], ['JO62 (hele feltet)', '6 kald ›'],
      ['JO62AB', '2 kald ›'], ['JO62CD', '1 kald ›'], ['JO62CE', '1 kald ›']],
    sel: -1,
  });
  // Focus entering the empty field offers all the call's locators.
  await page.keyboard.press('F3');
  await page.keyboard.type('DL7APV');
  await expect(loc(page)).toHaveValue('JO62QM');
  await loc(page).evaluate((el) => { el.value = ''; });
  await loc(page).focus();
  await expectBox(page, {
    head: 'locatorer for DL7APV og i listen · klik for at se kaldene',
    items: [['JO62QM', 'til DL7APV 2025-03-01'], ['JO62QN', 'til DL7APV 2022-01-01'], ['KO02AA', 'til DL7APV 2019-01-01']],
    sel: -1,
  });
});

test('Space on a square uses it as the locator and goes on to the name; Enter opens it', async ({ page }) => {
  await open(page);
  await typeLoc(page, 'JO');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Space');
  await expect(loc(page)).toHaveValue('JO62');
  await expect(page.locator('#name')).toBeFocused();
  expect(await box(page)).toBeNull();

  await typeLoc(page, 'JO');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await expectBox(page, {
    head: '4 kald i JO62 · klik for at vælge kald og locator · Esc går tilbage',
    items: [['‹ Tilbage til locatorer', ''], ['Brug JO62 som locator', ''], ['DL1AAA', 'JO62AB 2024-05-05'],
      ['DL1BBB', 'JO62AB 2023-05-05'], ['DL1CCC', 'JO62CE 2024-01-01'], ['DL7APV', 'JO62QM 2025-03-01']],
    sel: -1,
  });
  await expect(loc(page)).toBeFocused();
  await expect(loc(page)).toHaveValue('JO');

  // Escape: back to the locators, then closed.
  await page.keyboard.press('Escape');
  expect((await box(page)).head).toBe('locatorer i listen · klik for at se kaldene');
  await page.keyboard.press('Escape');
  expect(await box(page)).toBeNull();
  await expect(loc(page)).toBeFocused();

  // Arrow Right opens a square, Arrow Left goes back.
  await page.keyboard.type('6');
  expect(await firstCol(page)).toEqual(['JO62', 'JO65']);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowRight');
  expect((await box(page)).head).toMatch(/^2 kald i JO65 · /);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowLeft');
  expect((await box(page)).head).toBe('locatorer i listen · klik for at se kaldene');
});

test('picking a station in a square fills call and locator: Enter and a click go to the report, Space to the name', async ({ page }) => {
  await open(page);
  const drill = async () => {
    await typeLoc(page, 'JO62');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await box(page))?.head).toMatch(/^4 kald i JO62/);
  };

  await drill();
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await expect(page.locator('#rsts')).toBeFocused();
  await expect(call(page)).toHaveValue('DL1AAA');
  await expect(loc(page)).toHaveValue('JO62AB');
  await expect(hint(page)).toHaveText('Locator fra listen: JO62AB (indtastet 2024-05-05)');
  expect(await box(page)).toBeNull();

  // The mouse: the header keeps the field's focus and the box; a row is taken.
  await call(page).fill('');
  await drill();
  await page.locator('#sugg .sg-h').click();
  await expect(loc(page)).toBeFocused();
  expect((await box(page)).head).toMatch(/^4 kald i JO62/);
  await page.locator('#sugg .sg-i', { hasText: 'DL1CCC' }).click();
  await expect(page.locator('#rsts')).toBeFocused();
  await expect(call(page)).toHaveValue('DL1CCC');
  await expect(loc(page)).toHaveValue('JO62CE');
  await expect(hint(page)).toHaveText('Locator fra listen: JO62CE (indtastet 2024-01-01). Andre i listen: JO62CD');

  await call(page).fill('');
  await drill();
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Space');
  await expect(page.locator('#name')).toBeFocused();
  await expect(call(page)).toHaveValue('DL1BBB');
  await expect(loc(page)).toHaveValue('JO62AB');
});

test('the locator hint: the list\'s locator with its date, the portable fallback, the others, a differing field', async ({ page }) => {
  await open(page);
  await page.keyboard.type('K1JT');
  await expect(loc(page)).toHaveValue('FN20QI');
  await expect(hint(page)).toHaveText('Locator fra listen: FN20QI (indtastet 2024-01-01)');
  await expect(hint(page)).toHaveClass('cwhint good');

  // Not in the list: the hint's own locator goes, with the text that asks for one.
  await page.keyboard.type('Q');
  await expect(loc(page)).toHaveValue('');
  await expect(hint(page)).toHaveText('Ikke i listen. Indtast locator, så føjes den til.');
  await expect(hint(page)).toHaveClass('cwhint');

  // A locator the operator typed stays, and the hint says it differs.
  await typeLoc(page, 'JO11');
  await call(page).focus();
  await call(page).fill('K1JTXY');
  await expect(loc(page)).toHaveValue('JO11');
  await expect(hint(page)).toHaveText('Locator fra listen: FN20QK (indtastet 2022-01-01). Afviger, og den nye værdi føjes til listen.');
  await call(page).fill('K1JTXYZ');
  await expect(loc(page)).toHaveValue('JO11');
  await expect(hint(page)).toHaveText('Ikke i listen. Indtast locator, så føjes den til.');

  // A portable call falls back to its home call.
  await page.keyboard.press('F3');
  await expect(hint(page)).toHaveText('');
  await page.keyboard.type('DL7APV/P');
  await expect(loc(page)).toHaveValue('JO62QM');
  await expect(hint(page)).toHaveText('Locator fra listen: JO62QM (indtastet 2025-03-01), fra DL7APV. Andre i listen: JO62QN, KO02AA');

  // Saving clears the hint.
  await page.keyboard.press('Enter');
  await expect(page.locator('#logrows tr')).toHaveCount(1);
  await expect(hint(page)).toHaveText('');
  expect(await box(page)).toBeNull();
});

test('from the keyboard: the list\'s locator is typed over after Space, and an emptied LOC field stays empty', async ({ page }) => {
  await open(page);
  const storedLoc = async () => JSON.parse(await stored(page)).qsos[0].loc;
  await page.keyboard.type('K1JT');
  await expect(loc(page)).toHaveValue('FN20QI');
  for (let i = 0; i < 4; i++) await page.keyboard.press('Space');
  await expect(loc(page)).toBeFocused();
  await page.keyboard.type('JO62');
  await expect(loc(page)).toHaveValue('JO62');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await expect(page.locator('#logrows tr')).toHaveCount(1);
  expect(await storedLoc()).toBe('JO62MM');

  // Backspaced to nothing, the field waits for the new locator. (The list
  // has learned JO62 for K1JT from the QSO.)
  await page.keyboard.type('K1JT');
  await expect(loc(page)).toHaveValue('JO62');
  for (let i = 0; i < 4; i++) await page.keyboard.press('Space');
  await page.keyboard.press('End');
  for (let i = 0; i < 4; i++) await page.keyboard.press('Backspace');
  await expect(loc(page)).toHaveValue('');
  await page.keyboard.type('JO65DR');
  await expect(loc(page)).toHaveValue('JO65DR');
  await expect(hint(page)).toHaveText('Locator fra listen: JO62 (indtastet 2026-12-02). Andre i listen: FN20QI. Afviger, og den nye værdi føjes til listen.');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await expect(page.locator('#logrows tr')).toHaveCount(2);
  expect(await storedLoc()).toBe('JO65DR');

  // Emptied, then another call: the list fills the field again.
  await page.keyboard.type('K1JT');
  for (let i = 0; i < 4; i++) await page.keyboard.press('Space');
  await page.keyboard.press('Backspace');
  await expect(loc(page)).toHaveValue('');
  for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+Space');
  await expect(call(page)).toBeFocused();
  await page.keyboard.press('End');
  await page.keyboard.type('A');
  await expect(loc(page)).toHaveValue('FN20QJ');
});

test('a call and locator logged are offered at once in both boxes and the drill view', async ({ page }) => {
  await open(page);
  // The boxes have been used, so their caches are built before the line is added.
  await page.keyboard.type('K1');
  await typeLoc(page, 'JO62');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  expect((await box(page)).head).toMatch(/^4 kald i JO62 · /);
  await page.keyboard.press('F3');
  await page.keyboard.type('K1NEW');
  await typeLoc(page, 'JO62XX');
  await page.keyboard.press('Enter');
  await expect(page.locator('#logrows tr')).toHaveCount(1);
  await expect(page.locator('#cwstat')).toContainText('1 ny linje ikke gemt i filen.');
  await page.keyboard.type('DL1BBC');
  await typeLoc(page, 'JO62XX');
  await page.keyboard.press('Enter');
  await expect(page.locator('#cwstat')).toContainText('2 nye linjer ikke gemt i filen.');

  await page.keyboard.type('K1');
  expect(await firstCol(page)).toEqual(['K1JT', 'K1JTA', 'K1NEW', 'K1JTXY', 'OH/K1JT']);
  await typeLoc(page, 'JO62');
  expect((await box(page)).items.slice(0, 3)).toEqual([['JO62 (hele feltet)', '8 kald ›'], ['JO62AB', '2 kald ›'],
    ['JO62XX', '2 kald ›']]);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  expect((await box(page)).head).toMatch(/^6 kald i JO62 · /);
  expect((await firstCol(page)).slice(2)).toEqual(['DL1AAA', 'DL1BBB', 'DL1BBC', 'DL1CCC', 'DL7APV', 'K1NEW']);
});

test('a busy square shows 500 stations, the header stays on top, and the selection scrolls into view', async ({ page }) => {
  const busy = Array.from({ length: 520 }, (_, i) => `BY${String(i).padStart(3, '0')}Q`.padEnd(15) + 'KN11AB 20240101 ');
  await open(page, [...LIST, ...busy]);
  await typeLoc(page, 'KN11');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await box(page))?.items.length).toBe(502);
  const b = await box(page);
  expect(b.head).toBe('520 kald i KN11 (viser 500) · klik for at vælge kald og locator · Esc går tilbage');
  expect(b.items.slice(0, 3)).toEqual([['‹ Tilbage til locatorer', ''], ['Brug KN11 som locator', ''], ['BY000Q', 'KN11AB 2024-01-01']]);
  expect(b.items.at(-1)).toEqual(['BY499Q', 'KN11AB 2024-01-01']);

  const inView = (i) => page.evaluate((i) => {
    const bx = document.getElementById('sugg').getBoundingClientRect();
    const h = document.querySelector('#sugg .sg-h').getBoundingClientRect();
    const r = document.querySelector(`#sugg .sg-i[data-i="${i}"]`).getBoundingClientRect();
    return { row: r.top >= h.bottom - 1 && r.bottom <= bx.bottom + 1, head: Math.abs(h.top - bx.top) <= 2, height: bx.height };
  }, i);
  expect(await inView(0)).toEqual({ row: true, head: true, height: 250 });
  for (let i = 0; i < 80; i++) await page.keyboard.press('ArrowUp');
  expect((await box(page)).sel).toBe(79);
  expect(await inView(79)).toEqual({ row: true, head: true, height: 250 });
  await page.keyboard.press('Enter');
  await expect(call(page)).toHaveValue('BY077Q');
  await expect(page.locator('#rsts')).toBeFocused();
});

test('with an empty list a call shows no hint', async ({ page }) => {
  await open(page, null);
  await page.keyboard.type('K1JT');
  await expect(page.locator('#dupe')).toHaveText('Ny station i loggen');
  await expect(hint(page)).toHaveText('');
  expect(await box(page)).toBeNull();
});
