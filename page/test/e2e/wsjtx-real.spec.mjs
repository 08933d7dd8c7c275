// WSJT-X itself against the logbook: the real program (wsjtx-real.mjs) under
// Xvfb sends to the real backend, the page in Chromium shows, answers and
// logs. One WSJT-X for the whole file (starting it takes 10-20 s), so the
// cases run in order, each going on from where the one before left off.
import { test, expect, storedLog, STATE_KEY } from './fixtures.mjs';
import { realWsjtx } from './wsjtx-real.mjs';
import { freePort } from './hamlib.mjs';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
// What WSJT-X does comes a decoding, a dialog or a datagram later; on a busy
// machine much later.
const SLOW = { timeout: 45_000 };
const NEW_SQUARE = '#20a040';
const DUPE = '#c02020';

test.describe.configure({ mode: 'serial', timeout: 120_000 });

test.describe('WSJT-X itself', () => {
  let page, wsjtx, port;
  // The events the page took from the backend, in order.
  const events = [];
  const errors = [];
  const from = (type) => events.filter((e) => e.type === type && e.id === wsjtx.id);
  const rows = () => page.locator('#heard_rows .hrow').evaluateAll((rs) => rs.map((r) =>
    [...r.querySelectorAll('.hd-t, .hd-c, .hd-l, .hd-s, .hd-j, .hd-m')].map((s) => s.textContent)));

  test.beforeAll(async ({ browser, server }) => {
    test.setTimeout(120_000);
    // The UDP port the page listens on and WSJT-X sends to.
    port = await freePort();
    page = await browser.newPage({ baseURL: server.url });
    page.on('pageerror', (e) => errors.push(e));
    page.on('response', async (r) => {
      if (!r.url().includes('/api/udp/events')) return;
      const j = await r.json().catch(() => null);
      if (Array.isArray(j?.events)) events.push(...j.events);
    });
    await page.goto('/api/ping');
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [STATE_KEY,
      JSON.stringify({ qsos: [], my: MY, band: '23cm', mode: 'CW', udp: { port, reply: true, mark: true } })]);
    await page.goto('/');
    await expect(page.locator('#udp_stat')).toHaveText('Lytter på 127.0.0.1:' + port);
    await page.waitForFunction(() => document.documentElement.dataset.log === 'ready');
    wsjtx = await realWsjtx({ port, call: MY.call, grid: MY.loc });
  });

  test.afterAll(async () => {
    await wsjtx?.stop();
    await page?.close();
  });

  // Playwright reads the fixtures a hook wants from its first parameter: none here.
  // eslint-disable-next-line no-empty-pattern
  test.afterEach(async ({}, info) => {
    if (info.status !== info.expectedStatus && wsjtx) await wsjtx.screenshot(info.outputPath('wsjtx.png')).catch(() => {});
    expect(errors, 'uncaught errors in the page').toEqual([]);
  });

  test('its heartbeat and status reach the page; the status fills band, frequency and mode', async () => {
    await expect.poll(() => from('heartbeat').map((e) => e.version), SLOW).toContain('2.6.1');
    // Its first statuses show another mode and no dial; the band box is
    // where the operator types the dial frequency.
    await expect.poll(() => from('status').some((e) => e.mode === 'JT65' && e.submode === 'B'), SLOW).toBe(true);
    await wsjtx.dial('144.120');
    await expect(page.locator('#band')).toHaveValue('2m', SLOW);
    await expect(page.locator('#freq')).toHaveValue('144,12');
    await expect(page.locator('#mode')).toHaveValue('JT65B');
    await expect(page.locator('#udp_last')).toHaveText(wsjtx.id + ': JT65B · 144,120 MHz');
    expect(await wsjtx.pixels(NEW_SQUARE)).toBe(0);
  });

  test('decodes of a recording reach the heard list by call and locator; the sync-only decode and free text make no row', async () => {
    await wsjtx.open(await wsjtx.wav('OZ1ABC K2UYH FN20', '0301'));
    // The decoded message, padded and flagged, and the sync-only one with no message.
    await expect.poll(() => from('decode').map((e) => [e.message.replace(/ +/g, ' '), e.offair]).sort(), SLOW).toEqual([
      ['', true],
      ['OZ1ABC K2UYH FN20 f', true],
    ]);
    await expect.poll(rows, SLOW).toEqual([['03:01 fil', 'K2UYH', 'FN20', expect.stringMatching(/^−\d+$/), 'Nyt felt', 'OZ1ABC K2UYH FN20']]);

    await wsjtx.open(await wsjtx.wav('TNX 500W 73', '0302'));
    await expect.poll(() => from('decode').some((e) => e.message.startsWith('TNX 500W 73 ')), SLOW).toBe(true);
    await expect.poll(() => from('decode').length, SLOW).toBe(4);
    expect((await rows()).map((r) => r[1])).toEqual(['K2UYH']);
  });

  test("the heard station's mark shows in WSJT-X's decode list", async () => {
    await expect.poll(() => wsjtx.pixels(NEW_SQUARE), SLOW).toBeGreaterThan(100);
  });

  test('a click on the heard station sends a Reply that WSJT-X takes: its status names the DX', async () => {
    await page.locator('#heard_rows .hrow[data-call="K2UYH"]').click();
    await expect.poll(() => from('status').some((e) => e.dxcall === 'K2UYH' && e.dxgrid === 'FN20'), SLOW).toBe(true);
    await expect(page.locator('#udp_last')).toHaveText(/ · DX K2UYH FN20$/);
    await expect(page.locator('#call')).toHaveValue('K2UYH');
  });

  test("Log QSO in WSJT-X is logged by the logbook, and the station's mark becomes a dupe's", async () => {
    await wsjtx.logQso({ rsts: '-21', rstr: '-19', power: '500' });
    await expect.poll(async () => (await storedLog(page)).qsos.length, SLOW).toBe(1);
    const [q] = (await storedLog(page)).qsos;
    expect(q).toMatchObject({ call: 'K2UYH', band: '2m', freq: '144.1215', mode: 'JT65B', rsts: '-21', rstr: '-19',
      loc: 'FN20', qst: 'Y', src: wsjtx.id, pwr: '500' });
    await expect.poll(rows, SLOW).toEqual([[expect.any(String), 'K2UYH', 'FN20', expect.any(String), 'Dupe', expect.any(String)]]);
    await expect.poll(() => wsjtx.pixels(DUPE), SLOW).toBeGreaterThan(100);
    expect(await wsjtx.pixels(NEW_SQUARE)).toBe(0);
  });

  test("WSJT-X's exit is shown on the UDP card", async () => {
    await wsjtx.quit();
    await expect(page.locator('#udp_last')).toHaveText(wsjtx.id + ' er lukket.', SLOW);
    expect(from('close')).toHaveLength(1);
  });
});
