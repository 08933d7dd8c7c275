// The heard list: decodes from a WSJT-X stand-in over real UDP, through the
// real backend, judged by the log in the browser's own store; and what the
// logbook sends back to WSJT-X, read by the stand-in as WSJT-X would.
import { test, expect, seed, messages } from './fixtures.mjs';
import { wsjtxPeer, qtime } from './wsjtx-peer.mjs';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const nextPort = (() => { let p = 40000 + Math.floor(Math.random() * 20000); return () => ++p; })();
const DUPE = { bg: '#c02020', fg: '#ffffff' };
const NEW_SQUARE = { bg: '#20a040', fg: '#000000' };
const CLEARED = { bg: null, fg: null };

const qso = (id, call, band, mode, loc) => ({ id, call, date: '20261201', time: '101500', freq: band === '2m' ? '144.120' : '1296.065',
  band, mode, rsts: '-21', rstr: '-19', loc, name: '', qth: '', comment: '', qst: 'Y' });
// On 23cm: DL7ACA in a digital mode (JO62), W5LUA in CW (EM13).
const LOG = [qso('a1', 'DL7ACA', '23cm', 'Q65B', 'JO62'), qso('a2', 'W5LUA', '23cm', 'CW', 'EM13')];

// The page on 23cm Q65B listening on a port of its own; `udp` merged into
// its UDP settings. Returns the WSJT-X stand-in that decodes.
async function open(page, udp = {}, extra = {}) {
  const port = nextPort();
  await seed(page, { qsos: LOG, my: MY, band: '23cm', mode: 'Q65B', udp: { port, fill: false, ...udp }, ...extra });
  await page.goto('/');
  await expect(page.locator('#udp_stat')).toHaveText('Lytter på 127.0.0.1:' + port);
  await page.waitForFunction(() => document.documentElement.dataset.log === 'ready');
  const peer = await wsjtxPeer(port);
  page.once('close', () => peer.stop());
  return { peer, port };
}

// The heard list as rows of [call, loc, dB, judgment]; the DX elevation apart.
const rows = (page) => page.locator('#heard_rows .hrow').evaluateAll((rs) => rs.map((r) =>
  [...r.querySelectorAll('.hd-c, .hd-l, .hd-s, .hd-j')].map((s) => s.textContent)));

const T0 = 12 * 3600000; // 12:00 UTC: the decodes' own time
const decodes = (peer, time, messages) => Promise.all(messages.map((message, i) =>
  peer.decode({ time, message, snr: -20 - i, df: 1000 + i })));

test('the heard list judges each decoded station by the log, again after a QSO and after a band or mode change', async ({ page }) => {
  const { peer } = await open(page);
  await expect(page.locator('#heard')).toBeHidden();
  // One period's decodes; what names no call is left out.
  for (const message of ['CQ DL7ACA/P JO62', 'OZ1ABC W5LUA EM13', 'RRR', 'CQ K2UYH FN20', '73', 'K2UYH G3LTF -21', 'TNX QSO 73']) {
    await peer.decode({ time: T0, message, snr: -24 });
  }
  await expect.poll(() => rows(page)).toEqual([
    ['G3LTF', '', '−24', 'Ny station'],
    ['K2UYH', 'FN20', '−24', 'Nyt felt'],
    ['W5LUA', 'EM13', '−24', 'Ny station'], // worked in CW only; its square counts already
    ['DL7ACA/P', 'JO62', '−24', 'Dupe'], // the base call was worked in a digital mode
  ]);
  await expect(page.locator('#heard')).toBeVisible();
  await expect(page.locator('#heard_rows .hrow').first().locator('.hd-e')).toHaveText('');
  for (const i of [1, 2, 3]) {
    await expect(page.locator('#heard_rows .hrow').nth(i).locator('.hd-e')).toHaveText(/^\u2212?\d+°$/);
  }

  // A report does not carry a locator; the one heard before stays.
  await peer.decode({ time: T0 + 60000, message: 'OZ1ABC K2UYH -19', snr: -19 });
  await expect.poll(() => rows(page).then((r) => r[0])).toEqual(['K2UYH', 'FN20', '−19', 'Nyt felt']);

  // Logged in WSJT-X: K2UYH is a dupe now.
  const now = qtime(new Date());
  await peer.logged({ call: 'K2UYH', grid: 'FN20', freq: 1296065000, mode: 'Q65', on: now, off: now });
  await expect.poll(() => rows(page).then((r) => r[0])).toEqual(['K2UYH', 'FN20', '−19', 'Dupe']);

  // CW on 23cm: W5LUA is the dupe, DL7ACA is not.
  await page.locator('#mode').selectOption('CW');
  await expect.poll(() => rows(page).then((r) => r.map((x) => x[3]))).toEqual(['Ny station', 'Ny station', 'Dupe', 'Ny station']);

  // On 2m nothing is worked: every square is new.
  await page.locator('#band').selectOption('2m');
  await expect.poll(() => rows(page)).toEqual([
    ['K2UYH', 'FN20', '−19', 'Nyt felt'],
    ['G3LTF', '', '−24', 'Ny station'],
    ['W5LUA', 'EM13', '−24', 'Nyt felt'],
    ['DL7ACA/P', 'JO62', '−24', 'Nyt felt'],
  ]);

  // The list keeps the last four periods.
  for (let p = 2; p <= 4; p++) await peer.decode({ time: T0 + p * 60000, message: 'CQ G4CCH IO80', snr: -p });
  await expect.poll(() => rows(page).then((r) => r.map((x) => x[0]))).toEqual(['G4CCH', 'K2UYH']);
});

test('only heard stations are listed: not this station, not free text; a recording keeps periods of its own; doubt is shown', async ({ page }) => {
  const { peer } = await open(page);
  // Live, at 15:02: as WSJT-X sends them, padded and flagged.
  const live = T0 + 3 * 3600000 + 2 * 60000;
  for (const message of ['CQ OZ1ABC JO65', 'K2UYH OZ1ABC -21', 'TNX 500W 73', 'QRT AT 2300Z',
    'OZ1ABC G4CCH IO80                    f']) await peer.decode({ time: live, message, snr: -21 });
  await peer.decode({ time: live, message: 'CQ W5LUA EM13                    ?', snr: -26, lowconf: true });
  await expect.poll(() => rows(page)).toEqual([['W5LUA', 'EM13', '−26', 'Ny station'], ['G4CCH', 'IO80', '−21', 'Nyt felt']]);
  const w5 = page.locator('#heard_rows .hrow[data-call="W5LUA"]');
  await expect(w5.locator('.hd-m')).toHaveText('CQ W5LUA EM13 ?');
  await expect(w5.locator('.hd-m')).toHaveAttribute('title', 'Usikker afkodning');
  await expect(w5.locator('.hd-t')).toHaveText('15:02');
  // Five periods of a recording timed 03:00 on: listed and marked, and the live period stays.
  for (let p = 0; p < 5; p++) await peer.decode({ time: 3 * 3600000 + p * 60000, message: 'CQ DL' + p + 'ABC JO62', snr: -20, offair: true });
  await expect.poll(() => rows(page).then((r) => r.map((x) => x[0]))).toEqual(['DL4ABC', 'DL3ABC', 'DL2ABC', 'DL1ABC', 'W5LUA', 'G4CCH']);
  await expect(page.locator('#heard_rows .hrow[data-call="DL4ABC"] .hd-t')).toHaveText('03:04 fil');
});

test('a heard station goes to the entry line by click or Enter; with the option on, WSJT-X is asked to answer it', async ({ page }) => {
  const { peer, port } = await open(page);
  // Another program of the same name that sends no decodes: nothing goes to it.
  const other = await wsjtxPeer(port);
  page.once('close', () => other.stop());
  await other.heartbeat();
  const cq = { time: T0, message: 'CQ K2UYH FN20', snr: -23, dt: 2.6, df: 1180, mode: ':', lowconf: true };
  await peer.decode(cq);
  await peer.decode({ time: T0, message: 'K2UYH G3LTF -21', snr: -21 });
  await expect.poll(() => rows(page).then((r) => r.length)).toBe(2);

  await page.locator('#heard_rows .hrow[data-call="K2UYH"]').click();
  await expect(page.locator('#call')).toHaveValue('K2UYH');
  await expect(page.locator('#loc')).toHaveValue('FN20');
  await expect(page.locator('#dupe')).toHaveText('Ny station i loggen');
  expect(await peer.drain(300)).toEqual([]); // off by default

  // By keyboard: the first row, one down, Enter.
  await page.locator('#heard_rows .hrow').first().focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(page.locator('#call')).toHaveValue('K2UYH');
  await page.locator('#heard_rows .hrow').first().focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('#call')).toHaveValue('G3LTF');

  await page.locator('#tb6').click();
  await page.locator('#udp_reply').check();
  await page.locator('#tb1').click();
  await page.locator('#heard_rows .hrow[data-call="K2UYH"]').click();
  await expect(page.locator('#call')).toHaveValue('K2UYH');
  const got = await peer.received();
  const { bytes, address, ...reply } = got;
  expect(reply).toEqual({ type: 'reply', schema: 3, id: 'WSJT-X', time: T0, snr: -23, dt: 2.6, df: 1180, mode: ':',
    message: 'CQ K2UYH FN20', lowconf: true, modifiers: 0, port });
  expect(address).toBe('127.0.0.1');
  expect(await other.drain(300)).toEqual([]);
});

test('with the option on, WSJT-X marks dupes and new squares, and the marks follow the judgment', async ({ page }) => {
  const { peer, port } = await open(page);
  const other = await wsjtxPeer(port);
  page.once('close', () => other.stop());
  await other.heartbeat();
  await decodes(peer, T0, ['CQ DL7ACA JO62', 'CQ K2UYH FN20', 'OZ1ABC W5LUA EM13']);
  await expect.poll(() => rows(page).then((r) => r.length)).toBe(3);
  expect(await peer.drain(300)).toEqual([]); // off by default

  const marks = async () => (await peer.drain(500)).map((m) => [m.call, { bg: m.bg, fg: m.fg }, m.id, m.last, m.port])
    .sort((a, b) => (a[0] < b[0] ? -1 : 1));
  await page.locator('#tb6').click();
  await page.locator('#udp_mark').check();
  expect(await marks()).toEqual([
    ['DL7ACA', DUPE, 'WSJT-X', false, port],
    ['K2UYH', NEW_SQUARE, 'WSJT-X', false, port],
  ]);

  // A new decode of a marked call asks nothing again.
  await peer.decode({ time: T0, message: 'CQ K2UYH FN20' });
  await peer.decode({ time: T0, message: 'CQ G4CCH IO80' });
  expect(await marks()).toEqual([['G4CCH', NEW_SQUARE, 'WSJT-X', false, port]]);

  // K2UYH logged: its new square becomes a dupe.
  const now = qtime(new Date());
  await peer.logged({ call: 'K2UYH', grid: 'FN20', freq: 1296065000, mode: 'Q65', on: now, off: now });
  expect(await marks()).toEqual([['K2UYH', DUPE, 'WSJT-X', false, port]]);

  // CW: the digital dupes count no more (their squares are worked: no
  // mark); W5LUA is the CW dupe.
  await page.locator('#mode').selectOption('CW');
  expect(await marks()).toEqual([
    ['DL7ACA', CLEARED, 'WSJT-X', false, port],
    ['K2UYH', CLEARED, 'WSJT-X', false, port],
    ['W5LUA', DUPE, 'WSJT-X', false, port],
  ]);

  // Switched off: every mark is cleared.
  await page.locator('#udp_mark').uncheck();
  expect(await marks()).toEqual([
    ['G4CCH', CLEARED, 'WSJT-X', false, port],
    ['W5LUA', CLEARED, 'WSJT-X', false, port],
  ]);
  expect(await other.drain(300)).toEqual([]);
});

test('at the window\'s own size the heard list leaves the log and the entry line in sight, in every layout', async ({ page }) => {
  await page.setViewportSize({ width: 1180, height: 820 });
  for (const layout of ['tucnak', 'win', 'tac']) {
    const { peer } = await open(page, {}, { layout, layoutSet: true });
    await decodes(peer, T0, Array.from({ length: 30 }, (_, i) => 'CQ K' + i + 'ABC FN' + String(i).padStart(2, '0')));
    // First, the widest time: a recording's.
    await peer.decode({ time: T0, message: 'CQ K99ABC FN99', snr: -30, offair: true });
    await expect.poll(() => rows(page).then((r) => r.length)).toBe(31);
    await expect(page.locator('#heard_rows .hrow').first().locator('.hd-t')).toHaveText('12:00 fil');
    const box = await page.evaluate(() => {
      const r = (id) => document.getElementById(id).getBoundingClientRect();
      const cut = [];
      const views = r('views');
      for (const id of ['heard', 'entry', 'fbar', 'loglist']) {
        const b = r(id);
        if (b.top < views.top - 0.5 || b.bottom > views.bottom + 0.5 || b.right > views.right + 0.5) cut.push(id);
      }
      for (const s of document.querySelectorAll('#heard_rows .hrow:first-child > span:not(.hd-m)')) {
        if (s.scrollWidth > s.clientWidth) cut.push(s.className);
      }
      return { cut, log: r('loglist').height, rows: r('heard_rows').height };
    });
    expect(box.cut, layout).toEqual([]);
    expect(box.log, layout).toBeGreaterThan(150);
    expect(box.rows, layout).toBeLessThan(130);
  }
});

// Rows far out of sight are not drawn; a row scrolled or keyed into sight is,
// also when a burst puts rows in front of the ones in sight.
test('rows scrolled or keyed into sight are drawn, however long the list', async ({ page }) => {
  const { peer } = await open(page);
  const cqs = (n, from) => Array.from({ length: n }, (_, i) => 'CQ K' + (from + i) + 'ABC FN20');
  // One row first: the list in sight before the long burst comes.
  await decodes(peer, T0, cqs(1, 1000));
  await expect.poll(() => rows(page).then((r) => r.length)).toBe(1);
  await decodes(peer, T0, cqs(60, 0));
  await expect.poll(() => rows(page).then((r) => r.length)).toBe(61);
  // The cells of the rows in the list's own window, read as drawn boxes.
  const inSight = () => page.evaluate(() => {
    const body = document.getElementById('heard_rows');
    const b = body.getBoundingClientRect();
    return [...body.children].filter((r) => {
      const x = r.getBoundingClientRect();
      return x.bottom > b.top && x.top < b.bottom;
    }).map((r) => r.querySelector('.hd-c').checkVisibility() ? r.dataset.call : '(blank) ' + r.dataset.call);
  });
  const drawn = async (first) => {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const s = await inSight();
    expect(s.length).toBeGreaterThan(3);
    expect(s[0]).toBe(first);
    expect(s.filter((c) => c.startsWith('(blank)'))).toEqual([]);
  };
  await drawn('K59ABC');
  await page.locator('#heard_rows').evaluate((b) => { b.scrollTop = b.scrollHeight; });
  await drawn(await page.evaluate(() => {
    const body = document.getElementById('heard_rows');
    return [...body.children].find((r) => r.getBoundingClientRect().bottom > body.getBoundingClientRect().top).dataset.call;
  }));
  // Scrolled: a burst's rows go in front and the rows in sight stay drawn.
  await decodes(peer, T0 + 60000, cqs(30, 100));
  await expect.poll(() => rows(page).then((r) => r.length)).toBe(91);
  expect((await inSight()).filter((c) => c.startsWith('(blank)'))).toEqual([]);
  // Back to the top, then down by the keyboard past the list's window.
  await page.locator('#heard_rows').evaluate((b) => { b.scrollTop = 0; });
  await drawn('K129ABC');
  await page.locator('#heard_rows .hrow').first().focus();
  for (let i = 0; i < 25; i++) await page.keyboard.press('ArrowDown');
  await expect(page.locator('#heard_rows .hrow').nth(25)).toBeFocused();
  await drawn(await page.evaluate(() => {
    const body = document.getElementById('heard_rows');
    return [...body.children].find((r) => r.getBoundingClientRect().bottom > body.getBoundingClientRect().top + 1).dataset.call;
  }));
});

test('the heard list, the preview, Enter and the counters judge a sequence of QSOs alike', async ({ page }) => {
  const { peer } = await open(page, {}, { qsos: [] });
  // [call, locator, heard list's judgment, preview's flag, the saved message's ending, squares after]
  const steps = [
    ['K2UYH', 'FN20', 'Nyt felt', 'N', / · nyt felt$/, 1],
    ['K2UYH', 'FN21', 'Dupe', 'D', / · DUPE$/, 1],
    ['W2XYZ', 'FN21', 'Nyt felt', 'N', / · nyt felt$/, 2], // the duplicate's square did not count
    ['W1AW', 'FN21', 'Ny station', '', /\d° ?$/, 2],
    ['VK9X/K1JT', 'QG62', 'Nyt felt', 'N', / · nyt felt$/, 3],
    ['VK9X/W7EW', 'QG62', 'Ny station', '', /\d° ?$/, 3], // another station behind the same prefix
  ];
  let t = T0;
  for (const [call, loc, heard, flag, saved, squares] of steps) {
    t += 60000;
    await peer.decode({ time: t, message: 'CQ ' + call + ' ' + loc, snr: -20 });
    await expect.poll(() => rows(page).then((r) => r.find((x) => x[0] === call)?.[3]), call).toBe(heard);
    await page.locator('#call').fill(call);
    await page.locator('#loc').fill(loc);
    await expect(page.locator('#pv_flg'), call).toHaveText(flag);
    await page.locator('#loc').press('Enter');
    await expect(page.locator('#call')).toHaveValue('');
    await expect.poll(async () => (await messages(page)).at(-1), call).toMatch(saved);
    await expect(page.locator('#sc_wwl'), call).toHaveText(String(squares));
  }
});
