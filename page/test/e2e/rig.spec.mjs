// The radio through rigctld and the rotor through rotctld: hamlib's own dummy
// radio and dummy rotator on 127.0.0.1, the real backend, the page in
// Chromium. The page's timers run on Playwright's clock; the backend and the
// daemons run in real time, so each check advances the page's clock while it
// waits.
import { test, expect, seed, stored } from './fixtures.mjs';
import { daemon, freePort, hostile, rigAnswers } from './hamlib.mjs';
import { wsjtxPeer } from './wsjtx-peer.mjs';

// The Moon from KP20MM at 2026-12-23 12:20 UTC: Az 34.00°, El 2.70°, low in
// the north-east, so the dummy rotator (6°/s from 0°, 0°) arrives in seconds.
const T0 = Date.UTC(2026, 11, 23, 12, 20);
const MY = { call: 'OH2ABC', loc: 'KP20MM' };
const MOON_SAID = 'Antennen drejes mod månen, Az 34,0° El 2,7°.';
const SRC_RIG = 'Bånd og frekvens følger radioen (rigctld).';
const SRC_UDP = 'Bånd og frekvens følger WSJT-X, så længe det sender status.';
const TX_HELD = 'Drejningen venter, mens der sendes; antennen drejes, når der modtages.';

async function open(page, doc) {
  await seed(page, { qsos: [], my: MY, band: '2m', mode: 'CW', udp: { enabled: false }, ...doc });
  await page.clock.install({ time: T0 - 60000 });
  await page.clock.pauseAt(T0);
  await page.goto('/');
}

// Polls `read` until it matches, moving the page's clock `step` ms before
// each look (the page's own polls and timers run on it).
const after = (page, read, step = 1000) => expect.poll(async () => {
  await page.clock.runFor(step);
  return read();
}, { timeout: 20000 });

const field = (page, id) => () => page.locator('#' + id).inputValue();
const text = (page, id) => () => page.locator('#' + id).textContent();

// Requests that turn the rotor (not the position reads).
function turns(page) {
  const calls = [];
  page.on('request', (r) => { if (/\/api\/rotor\?/.test(r.url())) calls.push(r.url()); });
  return calls;
}

// The backend's own view of the rig, for waiting until it has read a change.
async function backendHz(server) {
  const r = await fetch(server.url + '/api/rig/state', { headers: { 'X-Varovo': '1' } });
  return (await r.json()).hz;
}

test.describe('the radio card', () => {
  let rigd;
  test.beforeEach(async () => { rigd = await daemon('rigctld'); });
  test.afterEach(async () => { await rigd.stop(); });

  test('band, frequency and mode follow the rig; a data mode leaves the digital mode alone', async ({ page }) => {
    await open(page, { rig: { on: true, host: '127.0.0.1', port: rigd.port, interval: 1 } });
    await rigd.client('F', 1296050000);
    await rigd.client('M', 'CW', 500);
    await after(page, field(page, 'band')).toBe('23cm');
    await after(page, field(page, 'freq')).toBe('1.296,05'); // as a typed frequency is shown
    // The daemon's frequency and mode are two commands: a reading between
    // them has the new frequency and the old mode, and the next poll mends it.
    await after(page, field(page, 'mode')).toBe('CW');
    await expect(page.locator('#rig_stat')).toHaveText(`Forbundet til rigctld på 127.0.0.1:${rigd.port}.`);
    await expect(page.locator('#rig_src')).toHaveText(SRC_RIG);

    await rigd.client('M', 'USB', 2400);
    await after(page, field(page, 'mode')).toBe('SSB');
    await rigd.client('M', 'LSB', 2400);
    await rigd.client('M', 'CWR', 500);
    await after(page, field(page, 'mode')).toBe('CW');

    await page.locator('#mode').selectOption('Q65B');
    await rigd.client('M', 'PKTUSB', 2400);
    await rigd.client('F', 144120000);
    await after(page, field(page, 'band')).toBe('2m');
    await expect(page.locator('#freq')).toHaveValue('144,12');
    await expect(page.locator('#mode')).toHaveValue('Q65B');
  });

  test('the card is off by default and keeps what is typed into it', async ({ page }) => {
    const calls = [];
    page.on('request', (r) => { if (r.url().includes('/api/rig/state')) calls.push(r.url()); });
    await open(page, {});
    await page.keyboard.press('Alt+6');
    await expect(page.locator('#rig_on')).not.toBeChecked();
    await expect(page.locator('#rig_host')).toHaveValue('127.0.0.1');
    await expect(page.locator('#rig_port')).toHaveValue('4532');
    await expect(page.locator('#rig_iv')).toHaveValue('1');
    await page.clock.runFor(5000);
    expect(calls).toEqual([]);

    // A Danish decimal comma is read as such; what cannot be taken is named.
    for (const [typed, want, said] of [
      ['9', 5, 'Interval: 9 er over 5. Bruger 5.'],
      ['0,4', 0.5, 'Interval: 0,4 er under 0,5. Bruger 0,5.'],
      ['2,5', 2.5, ''],
      ['x', 1, 'Interval: "x" er ikke et tal. Bruger 1.'],
    ]) {
      await page.locator('#rig_iv').fill(typed);
      await page.locator('#rig_iv').press('Tab');
      await expect(page.locator('#rig_iv')).toHaveValue(String(want).replace('.', ','));
      await expect(page.locator('#rig_fld')).toHaveText(said);
    }
    await page.locator('#rig_port').fill(String(rigd.port));
    await page.locator('#rig_port').press('Tab');
    await page.locator('#rig_on').check();
    await after(page, text(page, 'rig_stat')).toBe(`Forbundet til rigctld på 127.0.0.1:${rigd.port}.`);
    const saved = JSON.parse(await stored(page)).rig;
    expect(saved).toEqual({ on: true, host: '127.0.0.1', port: rigd.port, interval: 1 });
  });

  test('while WSJT-X reports, its status wins; when it falls silent the rig is followed again', async ({ page, server }) => {
    const udpPort = await freePort();
    await open(page, {
      rig: { on: true, host: '127.0.0.1', port: rigd.port, interval: 1 },
      udp: { enabled: true, port: udpPort },
    });
    await rigd.client('F', 1296050000);
    await after(page, field(page, 'band')).toBe('23cm');

    const peer = await wsjtxPeer(udpPort);
    try {
      await peer.status({ dial: 144120000, mode: 'Q65', submode: 'B' });
      await after(page, field(page, 'band'), 200).toBe('2m');
      await expect(page.locator('#mode')).toHaveValue('Q65B');
      await after(page, text(page, 'rig_src')).toBe(SRC_UDP);

      // The rig moves; the backend reads it, the page leaves the band box alone.
      await rigd.client('F', 432100000);
      await rigd.client('M', 'USB', 2400);
      await expect.poll(() => backendHz(server), { timeout: 10000 }).toBe(432100000);
      await page.clock.runFor(1000);
      await page.clock.runFor(1000);
      await expect(page.locator('#band')).toHaveValue('2m');
      await expect(page.locator('#mode')).toHaveValue('Q65B');

      // Half a minute without a word from WSJT-X: the rig's band again.
      await page.clock.runFor(31000);
      await after(page, field(page, 'band')).toBe('70cm');
      await expect(page.locator('#freq')).toHaveValue('432,1');
      await after(page, field(page, 'mode')).toBe('SSB');
      await expect(page.locator('#rig_src')).toHaveText(SRC_RIG);
    } finally {
      await peer.stop();
    }
  });

  test('a stopped daemon is a status text on the card, and a restart recovers', async ({ page }) => {
    await open(page, { rig: { on: true, host: '127.0.0.1', port: rigd.port, interval: 1 } });
    await rigd.client('F', 1296050000);
    await after(page, field(page, 'band')).toBe('23cm');

    await rigd.stop();
    const lost = new RegExp(`^(Forbindelsen til rigctld på 127\\.0\\.0\\.1:${rigd.port} er tabt \\(.+\\)|` +
      `Ingen forbindelse til rigctld på 127\\.0\\.0\\.1:${rigd.port}: .+)\\. Prøver igen om \\d+ s\\.( .+)?$`);
    await after(page, text(page, 'rig_stat')).toMatch(lost);
    await expect(page.locator('#rig_stat')).toHaveClass(/warn/);
    // Said where the operator looks, with why and what to do on the card.
    await expect(page.locator('#st_rig')).toHaveText('Radio: ingen forbindelse');
    await after(page, text(page, 'rig_stat')).toMatch(/(intet program lytter på adressen|lukkede forbindelsen)/);
    // The page goes on: the entry line still takes a call.
    await page.locator('#call').fill('DL7ACA');
    await expect(page.locator('#call')).toHaveValue('DL7ACA');

    // The dummy radio starts again on 145 MHz FM.
    await rigd.start();
    await after(page, text(page, 'rig_stat')).toBe(`Forbundet til rigctld på 127.0.0.1:${rigd.port}.`);
    await expect(page.locator('#st_rig')).toBeHidden();
    await after(page, field(page, 'band')).toBe('2m');
    await expect(page.locator('#freq')).toHaveValue('145');
    await expect(page.locator('#mode')).toHaveValue('FM');
  });
  // A reading belongs to its connection: a new port starts with none, and
  // a daemon that errs, falls silent, sends garbage or a frequency outside
  // the log's bands moves nothing; the card says what happened, never
  // "Forbundet" for what never answered.
  test('a new port, errors, silence, garbage and odd frequencies never move the band', async ({ page }) => {
    await open(page, { rig: { on: true, host: '127.0.0.1', port: rigd.port, interval: 1 } });
    await page.evaluate(() => {
      window.__rigTexts = [];
      const st = document.getElementById('rig_stat');
      new MutationObserver(() => window.__rigTexts.push(st.textContent)).observe(st, { childList: true, characterData: true, subtree: true });
    });
    await rigd.client('F', 432100000);
    await rigd.client('M', 'FM', 15000);
    await after(page, field(page, 'band')).toBe('70cm');
    await after(page, field(page, 'mode')).toBe('FM');
    await page.keyboard.press('Alt+6');
    const at = (p) => `rigctld på 127.0.0.1:${p}`;
    const esc = (t) => t.replace(/[.()]/g, '\\$&');
    // The retries wait 1 s, then 2 s, 4 s...: the page may see any of them.
    const lostAs = (why) => (p) => new RegExp(`^${esc(`Forbindelsen til ${at(p)} er tabt (${why})`)}\\. Prøver igen om \\d+ s\\.( .+)?$`);
    const errs = (why) => (p) => `${at(p)} svarer med fejl (${why}).`;
    const closed = await freePort();
    const cases = [
      ['RPRT -1', () => hostile('answers', { '+f': 'RPRT -1\n' }), errs('f: invalid parameter')],
      ['an unreachable port', async () => ({ port: closed, stop: async () => {} }),
        (p) => new RegExp(`^Ingen forbindelse til ${esc(at(p))}: .+\\. Prøver igen om \\d+ s\\.( .+)?$`)],
      ['never answers', () => hostile('silent'), lostAs('intet svar i tide')],
      ['garbage', () => hostile('noise'), lostAs('intet svar i tide')],
      ['an endless line', () => hostile('endless'), lostAs('reply line longer than 4096 bytes')],
      ['frequency 0', () => hostile('answers', rigAnswers('0')), errs('f: unusable frequency "0"')],
      ['frequency NaN', () => hostile('answers', rigAnswers('NaN')), errs('f: unusable frequency "NaN"')],
      ['frequency 1e30', () => hostile('answers', rigAnswers('1e30')), errs('f: unusable frequency "1e30"')],
      ['a negative frequency', () => hostile('answers', rigAnswers('-144300000')), errs('f: unusable frequency "-144300000"')],
    ];
    for (const [what, start, want] of cases) {
      await test.step(what, async () => {
        // The operator picks another band by hand.
        await page.locator('#band').selectOption('160m');
        const mode = await page.locator('#mode').inputValue();
        const d = await start();
        try {
          await page.evaluate(() => { window.__rigTexts = []; });
          await page.locator('#rig_port').fill(String(d.port));
          await page.locator('#rig_port').press('Tab');
          const w = want(d.port);
          if (w instanceof RegExp) await after(page, text(page, 'rig_stat')).toMatch(w);
          else await after(page, text(page, 'rig_stat')).toBe(w);
          await expect(page.locator('#rig_stat')).toHaveClass(/warn/);
          await expect(page.locator('#rig_src')).toHaveText('Ingen brugbar læsning fra radioen: bånd og frekvens er ikke ændret.');
          await page.clock.runFor(2000);
          await expect(page.locator('#band')).toHaveValue('160m');
          await expect(page.locator('#mode')).toHaveValue(mode);
          const said = await page.evaluate(() => window.__rigTexts);
          expect(said.filter((t) => t.startsWith('Forbundet'))).toEqual([]);
        } finally {
          await d.stop();
        }
      });
    }

    // A frequency the daemon reads well but no band of the log holds.
    const fm = await hostile('answers', rigAnswers('100000000', 'USB'));
    try {
      await page.locator('#rig_port').fill(String(fm.port));
      await page.locator('#rig_port').press('Tab');
      await after(page, text(page, 'rig_src'))
        .toBe('Radioen melder 100 MHz, som ikke ligger i et bånd, loggen kender. Bånd og frekvens er ikke ændret.');
      await expect(page.locator('#band')).toHaveValue('160m');
      await expect(page.locator('#mode')).toHaveValue('FM');
    } finally {
      await fm.stop();
    }

    // Back to the real radio: its reading of this connection is taken.
    await page.locator('#rig_port').fill(String(rigd.port));
    await page.locator('#rig_port').press('Tab');
    await after(page, field(page, 'band')).toBe('70cm');
  });

  test('a port written in the host field is used; one that cannot be is refused in words', async ({ page }) => {
    await open(page, { rig: { on: true, host: `127.0.0.1:${rigd.port}`, port: 4532, interval: 1 } });
    await rigd.client('F', 1296050000);
    await after(page, field(page, 'band')).toBe('23cm');
    await expect(page.locator('#rig_stat')).toHaveText(`Forbundet til rigctld på 127.0.0.1:${rigd.port}.`);
    await page.keyboard.press('Alt+6');
    await page.locator('#rig_host').fill('127.0.0.1:99999');
    await page.locator('#rig_host').press('Tab');
    await after(page, text(page, 'rig_stat')).toBe(
      'Værtsfeltet kan ikke bruges: "127.0.0.1:99999": porten "99999" efter kolon er ikke et tal fra 1 til 65535.');
  });
});

test.describe('the rotor through rotctld', () => {
  let rotd;
  test.beforeEach(async () => { rotd = await daemon('rotctld'); });
  test.afterEach(async () => { await rotd.stop(); });

  const rotor = (extra = {}) => ({ proto: 'rotctld', rhost: '127.0.0.1', rport: rotd.port, ...extra });
  // The dummy rotator turns at a simulated speed: wait until it is there.
  const arrives = (az, el) => expect.poll(async () => {
    const p = await rotd.position();
    return Math.abs(p.az - az) < 0.05 && Math.abs(p.el - el) < 0.05 ? 'there' : `${p.az} ${p.el}`;
  }, { timeout: 30000 }).toBe('there');

  test('Ctrl+A toward a locator lays the antenna flat; a Moon turn sends the Moon elevation', async ({ page }) => {
    await open(page, { rotor: rotor() });
    await page.locator('#loc').fill('KP33');
    await page.keyboard.press('Control+a');
    await expect(page.locator('#rot_msg')).toHaveText('Antennen drejes mod 17° (KP33MM).');
    await arrives(16.5, 0);

    await page.keyboard.press('Control+Shift+A');
    await expect(page.locator('#rot_msg')).toHaveText(MOON_SAID);
    await arrives(34, 2.7);
    // The card reads the position back.
    await after(page, text(page, 'rot_pos'), 3000).toBe('Rotorens position: Az 34,0° El 2,7°');
  });

  test('the card: protocol choice and rotctld address are stored; a refused rotctld is named', async ({ page }) => {
    const closed = await freePort();
    await open(page, {});
    await page.keyboard.press('Alt+6');
    await expect(page.locator('#rot_rc')).toBeHidden();
    await page.locator('#rot_proto').selectOption('rotctld');
    await expect(page.locator('#rot_pst')).toBeHidden();
    await page.locator('#rot_rport').fill(String(closed));
    await page.locator('#rot_rport').press('Tab');
    await page.getByRole('button', { name: 'Drej mod månen' }).click();
    await expect(page.locator('#rot_msg')).toHaveText(`Kunne ikke sende til rotctld (127.0.0.1:${closed}). ` +
      `Intet program lytter på 127.0.0.1:${closed}: rotctld kører ikke, eller den lytter på en anden port. ` +
      'Start rotctld (fx "rotctld -m 1 -t 4533"), eller ret adressen og porten.');
    const saved = JSON.parse(await stored(page)).rotor;
    expect(saved).toMatchObject({ proto: 'rotctld', rport: closed, host: '127.0.0.1', port: 12000 });

    await page.locator('#rot_rport').fill(String(rotd.port));
    await page.locator('#rot_rport').press('Tab');
    await page.getByRole('button', { name: 'Drej mod månen' }).click();
    await expect(page.locator('#rot_msg')).toHaveText(MOON_SAID);
    await arrives(34, 2.7);
  });

  test('following the Moon, a turn during a WSJT-X transmission waits until it receives', async ({ page }) => {
    const udpPort = await freePort();
    await open(page, { rotor: rotor(), udp: { enabled: true, port: udpPort } });
    await expect(page.locator('#udp_stat')).toHaveText('Lytter på 127.0.0.1:' + udpPort);
    const peer = await wsjtxPeer(udpPort);
    try {
      await peer.status({ dial: 144120000, transmitting: true });
      await after(page, text(page, 'udp_last'), 200).toMatch(/ · sender$/);
      const calls = turns(page);
      await page.keyboard.press('Alt+6');
      await expect(page.locator('#rot_txhold')).toBeChecked();
      await page.getByLabel('Følg månen (hvert minut)').check();
      await expect(page.locator('#rot_msg')).toHaveText(TX_HELD);
      await page.clock.runFor(5000);
      expect(calls).toEqual([]);

      await peer.status({ dial: 144120000, transmitting: false });
      await after(page, () => calls.length, 200).toBe(1);
      await expect(page.locator('#rot_msg')).toHaveText(MOON_SAID);
      await arrives(34, 2.7);
    } finally {
      await peer.stop();
    }
  });

  // Only two real numbers of a place an antenna can point at are a
  // position; anything else is said as what came back.
  test('the card shows a position only when rotctld gives a real one', async ({ page }) => {
    await open(page, { rotor: rotor() });
    await page.keyboard.press('Alt+6');
    const cases = [
      ['34.00', '2.70', () => 'Rotorens position: Az 34,0° El 2,7°'],
      ['-10', '5', () => 'Rotorens position: Az 350,0° El 5,0°'],
      ['nan', '10', (p) => `Rotorens position kan ikke læses fra rotctld (127.0.0.1:${p}): unusable position (Azimuth "nan", Elevation "10").`],
      ['10', 'NaN', (p) => `Rotorens position kan ikke læses fra rotctld (127.0.0.1:${p}): unusable position (Azimuth "10", Elevation "NaN").`],
      ['1e30', '10', (p) => `Rotorens position kan ikke læses fra rotctld (127.0.0.1:${p}): unusable position (Azimuth "1e30", Elevation "10").`],
      ['-10', '-90', (p) => `Rotorens position kan ikke læses fra rotctld (127.0.0.1:${p}): unusable position (Azimuth "-10", Elevation "-90").`],
    ];
    for (const [az, el, want] of cases) {
      await test.step(`Az ${az} El ${el}`, async () => {
        const d = await hostile('answers', (cmd) => (cmd.startsWith('+P ') ? 'set_pos:\nRPRT 0\n'
          : cmd === '+p' ? `get_pos:\nAzimuth: ${az}\nElevation: ${el}\nRPRT 0\n` : undefined));
        try {
          await page.locator('#rot_rport').fill(String(d.port));
          await page.locator('#rot_rport').press('Tab');
          await page.getByRole('button', { name: 'Drej mod månen' }).click();
          await expect(page.locator('#rot_msg')).toHaveText(MOON_SAID);
          await expect(page.locator('#rot_pos')).toHaveText(want(d.port));
        } finally {
          await d.stop();
        }
      });
    }
  });

  test('turning only in seconds 50–59: a held turn is made at second 50, and the card says when', async ({ page }) => {
    await open(page, { rotor: rotor({ win: true }) });
    const calls = turns(page);
    await page.keyboard.press('Alt+6');
    await expect(page.locator('#rot_wfrom')).toHaveValue('50');
    await expect(page.locator('#rot_wto')).toHaveValue('59');
    await page.getByLabel('Følg månen (hvert minut)').check();
    await expect(page.locator('#rot_msg')).toHaveText('Drejningen venter til 12:20:50 UTC (sekund 50–59).');
    await page.clock.runFor(49500);
    expect(calls).toEqual([]);
    await page.clock.runFor(1000);
    await expect.poll(() => calls.length).toBe(1);
    await expect(page.locator('#rot_msg')).toHaveText('Antennen drejes mod månen, Az 34,2° El 2,8°.');
  });
});
