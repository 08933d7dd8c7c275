// Antenna rotor: the page's commands travel through the real backend to a UDP
// socket on 127.0.0.1 that stands in for PstRotator. The Moon is taken at
// 2026-12-02 08:00 UTC from JN58MM: Az 216.94°, El 34.81°.
import { test, expect, seed, stored, messages, openFromFile } from './fixtures.mjs';
import { createSocket } from 'node:dgram';

const T0 = Date.UTC(2026, 11, 2, 8, 0);
const MOON = '<PST><AZIMUTH>216.9</AZIMUTH><ELEVATION>34.8</ELEVATION></PST>';
const MOON_SAID = 'Antennen drejes mod månen, Az 216,9° El 34,8°.';
const FN20 = '<PST><AZIMUTH>297.3</AZIMUTH></PST>'; // short path JN58MM -> FN20MM
const FN20_SAID = 'Antennen drejes mod 297° (FN20MM).';

// PstRotator's side: every datagram in arrival order.
async function rotorPeer() {
  const sock = createSocket('udp4');
  const got = [];
  let wake = null;
  sock.on('message', (m) => {
    got.push(m.toString('latin1'));
    if (wake) wake();
  });
  await new Promise((res) => sock.bind(0, '127.0.0.1', res));
  return {
    port: sock.address().port,
    got,
    // The next datagram, or null when none comes within the wait.
    async next(ms = 5000) {
      if (!got.length) {
        await new Promise((res) => {
          const t = setTimeout(res, ms);
          wake = () => { clearTimeout(t); res(); };
        });
        wake = null;
      }
      return got.length ? got.shift() : null;
    },
    close: () => sock.close(),
  };
}

const doc = (peer, extra = {}) => ({
  qsos: [],
  my: { call: 'OZ1ABC', loc: 'JN58MM' },
  opt: { minEl: 0 },
  rotor: { host: '127.0.0.1', port: peer ? peer.port : 12000 },
  ...extra,
});

async function open(page, d) {
  await seed(page, d);
  await page.clock.install({ time: T0 - 60000 });
  // A minute ahead: a slow start on a busy machine cannot overtake it.
  await page.clock.pauseAt(T0); // before loading: a slow load cannot overtake it
  await page.goto('/');
  // Keys pressed before the start-up probe has answered meet a page that does
  // not yet know it has the program.
  await expect(page.locator('html')).toHaveClass(/\bapi\b/);
}

const lastMsg = async (page) => (await messages(page)).at(-1);

// Requests to /api/rotor that the page made.
function countRotorCalls(page) {
  const calls = [];
  page.on('request', (r) => { if (r.url().includes('/api/rotor')) calls.push(r.url()); });
  return calls;
}

test.describe('with the backend', () => {
  let peer;
  test.beforeEach(async () => { peer = await rotorPeer(); });
  test.afterEach(() => peer.close());

  test('Ctrl+A on tab 1 turns toward the LOC field, Ctrl+Shift+A toward the Moon', async ({ page }) => {
    await open(page, doc(peer));
    await page.locator('#loc').fill('fn20');
    await page.keyboard.press('Control+a');
    expect(await peer.next()).toBe(FN20);
    await expect(page.locator('#rot_msg')).toHaveText(FN20_SAID);
    await expect.poll(() => lastMsg(page)).toBe(FN20_SAID);

    await page.keyboard.press('Control+Shift+A');
    expect(await peer.next()).toBe(MOON);
    await expect.poll(() => lastMsg(page)).toBe(MOON_SAID);
    await expect(page.locator('#rot_msg')).toHaveText(MOON_SAID);

    // a 4-character locator is completed with MM; a 6-character one is used as it is
    await page.locator('#loc').fill('FN20MM');
    await page.keyboard.press('Control+a');
    expect(await peer.next()).toBe(FN20);
  });

  test('Ctrl+A keeps its usual meaning off tab 1 and in the search field; Ctrl+Shift+A works anywhere', async ({ page }) => {
    await open(page, doc(peer));
    const calls = countRotorCalls(page);
    await page.locator('#loc').fill('FN20');
    await page.locator('#search').focus();
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Alt+6');
    await page.locator('#rot_host').focus();
    await page.keyboard.press('Control+a');
    // the host field's text is selected, as Ctrl+A does anywhere else
    expect(await page.locator('#rot_host').evaluate((el) => el.selectionEnd - el.selectionStart)).toBe(9);
    expect(calls).toEqual([]);

    await page.keyboard.press('Control+Shift+A');
    expect(await peer.next()).toBe(MOON);
    await page.keyboard.press('Alt+8');
    await page.keyboard.press('Control+Shift+A');
    expect(await peer.next()).toBe(MOON);
    expect(calls).toHaveLength(2);
    expect(peer.got).toEqual([]);
  });

  test('the settings card: buttons, host and port fields', async ({ page }) => {
    await open(page, doc(peer));
    await page.locator('#loc').fill('FN20');
    await page.keyboard.press('Alt+6');
    await expect(page.locator('#rot_host')).toHaveValue('127.0.0.1');
    await expect(page.locator('#rot_port')).toHaveValue(String(peer.port));
    await page.getByRole('button', { name: 'Drej mod locator i locator-feltet' }).click();
    expect(await peer.next()).toBe(FN20);
    await page.getByRole('button', { name: 'Drej mod månen' }).click();
    expect(await peer.next()).toBe(MOON);

    const port = page.locator('#rot_port');
    const rotorStored = async () => JSON.parse(await stored(page)).rotor;
    for (const [typed, want] of [['abc', 12000], ['70000', 12000], ['0', 12000], ['12.002', 12002], [' 12001 ', 12001]]) {
      await port.fill(typed);
      await port.press('Tab');
      expect((await rotorStored()).port, typed).toBe(want);
    }
    await page.locator('#rot_host').fill('  ');
    await page.locator('#rot_host').press('Tab');
    expect((await rotorStored()).host).toBe('127.0.0.1');
    await page.locator('#rot_host').fill(' ::1 ');
    await page.locator('#rot_host').press('Tab');
    expect(await rotorStored()).toEqual({ host: '::1', port: 12001 });
  });

  test('follow the Moon: at once when ticked, then every 60 s until unticked', async ({ page }) => {
    await open(page, doc(peer));
    await page.keyboard.press('Alt+6');
    await page.getByLabel('Følg månen (hvert minut)').check();
    expect(await peer.next()).toBe(MOON);
    await expect(page.locator('#rot_msg')).toHaveText(MOON_SAID);
    expect(JSON.parse(await stored(page)).rotor.follow).toBe(true);
    // quiet: the message area does not hear of it
    expect(await messages(page)).not.toContain(MOON_SAID);

    await page.clock.runFor(60000);
    expect(await peer.next()).toMatch(/^<PST><AZIMUTH>21[67]\.\d<\/AZIMUTH><ELEVATION>34\.\d<\/ELEVATION><\/PST>$/);
    await page.clock.runFor(60000);
    expect(await peer.next()).toMatch(/^<PST><AZIMUTH>21\d\.\d<\/AZIMUTH>/);

    await page.getByLabel('Følg månen (hvert minut)').uncheck();
    expect(JSON.parse(await stored(page)).rotor.follow).toBe(false);
    const calls = countRotorCalls(page);
    await page.clock.runFor(180000);
    expect(calls).toEqual([]);
  });

  test('follow survives a reload; the first command comes with the first minute', async ({ page }) => {
    await open(page, doc(peer, {}));
    await page.evaluate(() => {
      const s = JSON.parse(localStorage.getItem('varovo-eme-v1'));
      s.rotor.follow = true;
      localStorage.setItem('varovo-eme-v1', JSON.stringify(s));
    });
    await page.reload();
    await expect(page.locator('#rot_follow')).toBeChecked();
    await expect(page.locator('html')).toHaveClass(/\bapi\b/);
    const calls = countRotorCalls(page);
    await page.clock.runFor(1000);
    expect(calls).toEqual([]);
    await page.clock.runFor(60000);
    expect(await peer.next()).toMatch(/^<PST><AZIMUTH>/);
  });

  test('follow with the Moon below the minimum: an explanation each minute, no request', async ({ page }) => {
    await open(page, doc(peer, { opt: { minEl: 40 } }));
    await page.keyboard.press('Alt+6');
    const calls = countRotorCalls(page);
    await page.getByLabel('Følg månen (hvert minut)').check();
    const below = 'Månen er under 40° elevation (El 34,8°).';
    await expect(page.locator('#rot_msg')).toHaveText(below);
    await page.clock.runFor(120000);
    await expect(page.locator('#rot_msg')).toHaveText(/^Månen er under 40° elevation \(El 3\d,\d°\)\.$/);
    expect(calls).toEqual([]);
    expect(await messages(page)).not.toContain(below);

    // not quiet: the key says it in the message area too
    await page.keyboard.press('Control+Shift+A');
    await expect.poll(() => lastMsg(page)).toMatch(/^Månen er under 40° elevation/);
    expect(calls).toEqual([]);
    expect(peer.got).toEqual([]);
  });

  test('a refused or failed send names the host and port', async ({ page }) => {
    // The label is too long for a DNS query: the lookup fails on this machine.
    const host = 'a'.repeat(70) + '.invalid';
    await open(page, doc(null, { rotor: { host, port: 12000 } }));
    await page.locator('#loc').fill('FN20');
    await page.keyboard.press('Control+a');
    const failed = `Kunne ikke sende til PstRotator (${host}:12000). Navnet kan ikke slås op.`;
    await expect.poll(() => lastMsg(page)).toBe(failed);
    await expect(page.locator('#rot_msg')).toHaveText(failed);
    await page.keyboard.press('Control+Shift+A');
    await expect(page.locator('#rot_msg')).toHaveText(failed);
  });

  test('empty host and port are sent as the defaults', async ({ page }) => {
    const calls = [];
    await open(page, doc(null, { rotor: { host: '', port: '' } }));
    // answered here: this test is about the request, and 12000 may be anyone's
    await page.route('**/api/rotor?*', (r) => { calls.push(r.request().url()); r.fulfill({ status: 502, body: 'x' }); });
    await page.keyboard.press('Control+Shift+A');
    await expect.poll(() => lastMsg(page)).toBe('Kunne ikke sende til PstRotator (127.0.0.1:12000).');
    expect(new URL(calls[0]).search).toBe('?az=216.9&el=34.8&host=127.0.0.1&port=12000');
  });
});

test.describe('messages before anything is sent', () => {
  const NO_OWN = 'Udfyld din egen locator under 6:Opsætning.';
  const NO_DX = 'Indtast en gyldig locator, før antennen kan drejes.';
  const NO_API = 'Antennestyring kræver exe-versionen af programmet.';

  test('with the backend: no own locator, no valid DX locator', async ({ page }) => {
    await open(page, doc(null, { my: { call: 'OZ1ABC', loc: '' } }));
    const calls = countRotorCalls(page);
    await page.keyboard.press('Alt+1');
    await page.locator('#loc').fill('FN20');
    await page.keyboard.press('Control+a');
    await expect.poll(() => lastMsg(page)).toBe(NO_OWN);
    await page.keyboard.press('Control+Shift+A');
    await expect(page.locator('#rot_msg')).toHaveText(NO_OWN);
    await page.keyboard.press('Alt+6');
    await page.locator('#myloc').fill('JN58MM');
    await page.keyboard.press('Alt+1');
    for (const bad of ['', 'FN2', 'FN20XY12', 'SS20']) {
      await page.locator('#loc').fill(bad);
      await page.keyboard.press('Control+a');
      await expect.poll(() => lastMsg(page), bad).toBe(NO_DX);
      await page.evaluate(() => { document.getElementById('msgs').replaceChildren(); });
    }
    expect(calls).toEqual([]);
  });

  test('page opened as a file: every command says it needs the program', async ({ page, server }) => {
    await page.clock.install({ time: T0 - 60000 });
    await page.clock.pauseAt(T0);
    await openFromFile(page, server);
    await page.locator('#myloc').fill('JN58MM');
    await page.locator('#myloc').press('Tab');
    await page.keyboard.press('Alt+1');
    await page.locator('#loc').fill('FN20');
    await page.keyboard.press('Control+a');
    await expect.poll(() => lastMsg(page)).toBe(NO_API);
    await expect(page.locator('#rot_msg')).toHaveText(NO_API);
    await page.evaluate(() => { document.getElementById('msgs').replaceChildren(); });
    await page.keyboard.press('Control+Shift+A');
    await expect.poll(() => lastMsg(page)).toBe(NO_API);
    await page.keyboard.press('Alt+6');
    await page.getByRole('button', { name: 'Drej mod månen' }).click();
    await expect(page.locator('#rot_msg')).toHaveText(NO_API);

    // the Moon below the minimum is said first, as nothing could be sent anyway
    await page.locator('#opt_minel').fill('40');
    await page.locator('#opt_minel').press('Tab');
    await page.getByRole('button', { name: 'Drej mod månen' }).click();
    await expect(page.locator('#rot_msg')).toHaveText('Månen er under 40° elevation (El 34,8°).');
    await page.getByRole('button', { name: 'Drej mod locator i locator-feltet' }).click();
    await expect(page.locator('#rot_msg')).toHaveText(NO_API);
  });
});
