// The page and WSJT-X through the real backend: a test peer sends real
// datagrams over UDP, the backend decodes and queues them, the page polls.
import { test, expect, seed, stored, messages } from './fixtures.mjs';
import { wsjtxPeer, qtime } from './wsjtx-peer.mjs';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const nextPort = (() => { let p = 40000 + Math.floor(Math.random() * 20000); return () => ++p; })();
const doc = async (page) => JSON.parse(await stored(page));

// The page listening for WSJT-X on a port of its own, with `extra` merged
// into the state document; returns the peer that sends to that port.
async function open(page, extra = {}, udp = {}) {
  const port = nextPort();
  await seed(page, { qsos: [], my: MY, band: '2m', mode: 'CW', udp: { port, ...udp }, ...extra });
  await page.goto('/');
  await expect(page.locator('#udp_stat')).toHaveText('Lytter på 127.0.0.1:' + port);
  await expect(page.locator('#st_udp')).toHaveText('UDP ' + port);
  const peer = await wsjtxPeer(port);
  page.once('close', () => peer.stop());
  return peer;
}

test('status fills band, frequency, mode, call and locator, but never over a call the operator typed', async ({ page }) => {
  const peer = await open(page);
  await peer.status({ dial: 1296050000, mode: 'Q65', submode: 'B', dxcall: 'DL7ACA', dxgrid: 'JO62' });
  await expect(page.locator('#band')).toHaveValue('23cm');
  await expect(page.locator('#freq')).toHaveValue('1.296,05');
  await expect(page.locator('#mode')).toHaveValue('Q65B');
  await expect(page.locator('#call')).toHaveValue('DL7ACA');
  await expect(page.locator('#loc')).toHaveValue('JO62');
  await expect(page.locator('#udp_last')).toHaveText('WSJT-X: Q65B · 1.296,050 MHz · DX DL7ACA JO62');

  // A new DX call replaces the one the status put there...
  await peer.status({ dial: 1296050000, mode: 'Q65', submode: 'B', dxcall: 'K1JT', dxgrid: 'FN20' });
  await expect(page.locator('#call')).toHaveValue('K1JT');
  // ...but not one the operator typed.
  await page.locator('#call').fill('SM6CKU');
  await peer.status({ dial: 1296050000, mode: 'Q65', submode: 'B', dxcall: 'W5LUA', dxgrid: 'EM13' });
  await expect(page.locator('#udp_last')).toHaveText(/DX W5LUA EM13$/);
  await expect(page.locator('#call')).toHaveValue('SM6CKU');
});

test('a QSO sent as QSO Logged and as Logged ADIF is logged once, with Moon data; a reload logs nothing again', async ({ page }) => {
  const peer = await open(page);
  const now = new Date();
  await peer.logged({ call: 'DL7ACA', grid: 'JO62', freq: 1296065000, mode: 'Q65', on: qtime(now), off: qtime(now) });
  const hm = now.toISOString().slice(0, 10).replace(/-/g, '');
  const t = now.toISOString().slice(11, 19).replace(/:/g, '');
  await peer.adif({ adif: '<call:6>DL7ACA <gridsquare:4>JO62 <mode:4>MFSK <submode:3>Q65 <qso_date:8>' + hm +
    ' <time_on:6>' + t + ' <freq:8>1296.065 <EOR>' });
  await expect.poll(async () => (await messages(page)).filter((m) => m.startsWith('Logget fra ')).length).toBe(1);
  const msg = (await messages(page)).find((m) => m.startsWith('Logget fra '));
  expect(msg).toMatch(/^Logget fra WSJT-X: DL7ACA JO62 23cm Q65 -21\/-19 · EL \u2212?\d+(,\d)?° · DX-EL \u2212?\d+(,\d)?° · nyt felt$/);
  await page.waitForTimeout(500);
  let q = (await doc(page)).qsos;
  expect(q).toHaveLength(1);
  expect(q[0]).toMatchObject({ call: 'DL7ACA', loc: 'JO62', band: '23cm', freq: '1296.065', mode: 'Q65', qst: 'Y', src: 'WSJT-X', pwr: '500' });
  for (const k of ['az', 'el', 'dxaz', 'dxel', 'dop']) expect(typeof q[0][k]).toBe('number');

  await page.reload();
  await expect(page.locator('#udp_stat')).toHaveText(/^Lytter på /);
  await page.waitForTimeout(1000);
  q = (await doc(page)).qsos;
  expect(q).toHaveLength(1);
});

test('with automatic logging off the QSO waits in the entry line', async ({ page }) => {
  const peer = await open(page, {}, { auto: false });
  await peer.logged({ call: 'G3LTF', grid: 'IO91', freq: 144120000, mode: 'CW', rsts: 'O', rstr: 'RO', off: qtime(new Date()) });
  await expect(page.locator('#call')).toHaveValue('G3LTF');
  await expect(page.locator('#loc')).toHaveValue('IO91');
  await expect(page.locator('#rstr')).toHaveValue('RO');
  expect((await messages(page)).at(-1)).toBe('QSO fra WSJT-X: G3LTF står i indtastningslinjen. Tryk Enter for at gemme.');
  expect((await doc(page)).qsos).toHaveLength(0);
  await page.locator('#call').press('Enter');
  await expect.poll(async () => (await doc(page)).qsos.length).toBe(1);
});

test('a worked station raises the alarm once per selection', async ({ page }) => {
  const worked = { id: 'a1', call: 'DL7ACA', date: '20261201', time: '101500', freq: '1296.065', band: '23cm', mode: 'Q65B',
    rsts: '-21', rstr: '-19', loc: 'JO62', name: '', qth: '', comment: '', qst: 'Y' };
  await page.clock.install();
  const peer = await open(page, { qsos: [worked] });
  const alarm = page.locator('#dupealarm');
  const select = (dxcall) => peer.status({ dial: 1296065000, mode: 'Q65', submode: 'A', dxcall, dxgrid: '' });

  await select('DL7ACA/P');
  await expect(alarm).toBeVisible();
  await expect(alarm).toHaveText('DUBLETDL7ACA/P er allerede kørt');
  await page.clock.runFor(3000);
  await expect(alarm).toBeHidden();

  await select('DL7ACA/P'); // still selected: no new alarm
  await expect(page.locator('#udp_last')).toHaveText(/DX DL7ACA\/P$/);
  await page.clock.runFor(100);
  await expect(alarm).toBeHidden();

  await select(''); // cleared, then chosen again
  await select('DL7ACA/P');
  await expect(alarm).toBeVisible();
});

test('"Tillad afsendere på netværket" is off by default and goes with the listener settings', async ({ page }) => {
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/udp/config')) sent.push(JSON.parse(r.postData())); });
  await open(page);
  await page.locator('#tb6').click();
  const lan = page.locator('#udp_lan');
  await expect(lan).not.toBeChecked();
  expect(sent.at(-1)).toMatchObject({ enabled: true, lan: false });

  await lan.check();
  await expect.poll(() => sent.at(-1)?.lan).toBe(true);
  expect((await doc(page)).udp.lan).toBe(true);
  // Allowing other senders keeps the listener as it is.
  await expect(page.locator('#udp_stat')).toHaveText(/^Lytter på 127\.0\.0\.1:\d+$/);

  await page.reload();
  await expect(page.locator('#udp_lan')).toBeChecked();
  await expect.poll(() => sent.at(-1)?.lan).toBe(true);
});

test('a QSO in another mode group a minute after a typed one is logged; the same QSO again is left out and said why', async ({ page }) => {
  const now = new Date();
  const before = new Date(now.getTime() - 60000);
  const typed = { id: 'cw1', call: 'DL1ABC', date: before.toISOString().slice(0, 10).replace(/-/g, ''),
    time: before.toISOString().slice(11, 19).replace(/:/g, ''), freq: '144.050', band: '2m', mode: 'CW', rsts: 'O', rstr: 'O',
    loc: 'JO30', name: '', qth: '', comment: '', qst: 'Y' };
  const peer = await open(page, { qsos: [typed] });
  await peer.logged({ call: 'DL1ABC', grid: 'JO30', freq: 144120000, mode: 'Q65', on: qtime(now), off: qtime(now) });
  await expect.poll(async () => (await messages(page)).at(-1)).toMatch(/^Logget fra WSJT-X: DL1ABC JO30 2m Q65 /);
  await peer.logged({ call: 'DL1ABC/P', grid: 'JO30', freq: 144120000, mode: 'Q65', on: qtime(now), off: qtime(now) });
  const hm = now.toISOString().slice(11, 16);
  await expect.poll(async () => (await messages(page)).at(-1)).toBe('Ikke logget fra WSJT-X: DL1ABC/P 2m Q65 · allerede logget kl. '
    + hm + ' UTC som DL1ABC 2m Q65 (samme station, bånd og modegruppe inden for 3 minutter).');
  expect((await doc(page)).qsos.map((x) => x.call + ' ' + x.mode)).toEqual(['DL1ABC Q65', 'DL1ABC CW']);
});

test('a Logged ADIF datagram cut short or with an impossible call logs nothing', async ({ page }) => {
  const peer = await open(page);
  const d = new Date().toISOString().slice(0, 10).replace(/-/g, '');
  const rec = (call) => '<call:' + call.length + '>' + call + ' <qso_date:8>' + d + ' <time_on:4>1200 <mode:2>CW ';
  const last = async () => (await messages(page)).at(-1);
  const CUT = 'WSJT-X: Logged ADIF afvist: et felt er længere end resten af teksten.';
  await peer.adif({ adif: rec('K1\r\nJT') + '<EOR>' });
  await expect.poll(last).toBe('WSJT-X: Logged ADIF afvist: ugyldigt kaldesignal, dato eller klokkeslæt.');
  await peer.adif({ adif: '<call:99999999999>X <eor>' });
  await expect.poll(last).toBe(CUT);
  await peer.adif({ adif: rec('W5LUA') + '<EOR>' });
  await expect.poll(last).toMatch(/^Logget fra WSJT-X: W5LUA /);
  await peer.adif({ adif: rec('K1JT') + '<comment:40>ends too soon <EOR>' });
  await expect.poll(last).toBe(CUT);
  expect((await doc(page)).qsos.map((x) => x.call)).toEqual(['W5LUA']);
});

test('a UDP port the field cannot take is named with the value it was given', async ({ page }) => {
  await open(page);
  await page.keyboard.press('Alt+6');
  for (const [typed, want, said] of [
    ['45.123', 45123, 'Port: "45.123" er læst som 45123.'],
    ['65536', 2237, 'Port: 65.536 er over 65.535. Bruger 2237.'],
    ['0', 2237, 'Port: 0 er under 1. Bruger 2237.'],
    ['45238', 45238, ''],
  ]) {
    await page.locator('#udp_port').fill(typed);
    await page.locator('#udp_port').press('Tab');
    await expect(page.locator('#udp_port')).toHaveValue(String(want));
    await expect(page.locator('#udp_fld')).toHaveText(said);
    expect((await doc(page)).udp.port).toBe(want);
  }
});
