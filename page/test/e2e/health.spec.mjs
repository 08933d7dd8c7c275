// The program behind the page ends and starts again under an open page: the
// page says so where the operator looks, refuses to key, and once the
// program answers again sends it its settings without a reload.
import { test, expect, seed, startServer, stopServer, messages } from './fixtures.mjs';
import { wsjtxPeer } from './wsjtx-peer.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const DOWN = 'Programmet svarer ikke. Start Qx EME logbook igen; siden venter og fortsætter af sig selv.';
const BACK = 'Programmet svarer igen. UDP, keyer, radio og rotor er sendt til det.';

test('the program stopped and started again on the same port and folder', async ({ browser }) => {
  const logDir = mkdtempSync(join(tmpdir(), 'qx-serial-'));
  const extra = ['--fake-serial', join(logDir, 'serial.log')];
  let s = await startServer(extra);
  const ctx = await browser.newContext({ baseURL: s.url });
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const udpPort = 40000 + Math.floor(Math.random() * 20000);
  try {
    await seed(page, {
      qsos: [],
      my: { call: 'OZ7TST', loc: 'JO65HP' },
      band: '2m',
      mode: 'CW',
      udp: { port: udpPort },
      keyer: { wpm: 100, com: 'COM12', native: true },
    });
    await page.goto('/');
    const listening = 'Lytter på 127.0.0.1:' + udpPort;
    await expect(page.locator('#udp_stat')).toHaveText(listening);
    await expect(page.locator('#ck_stat')).toHaveText(/^Forbundet til COM12 via programmet/);
    await expect(page.locator('#st_prog')).toBeHidden();

    await stopServer(s, true);
    await expect(page.locator('#st_prog')).toHaveText('Programmet svarer ikke');
    await expect(page.locator('#udp_stat')).toHaveText(DOWN);
    await expect(page.locator('#st_udp')).toHaveText('UDP stoppet');
    await expect(page.locator('#ck_stat')).toHaveText(DOWN);
    await expect(page.locator('#fstat')).toHaveText('programmet svarer ikke');
    // An F-key and the CW window refuse with the reason instead of "Sender".
    await page.locator('#call').click();
    await page.keyboard.press('F6');
    await expect(page.locator('#ck_stat')).toHaveText('Intet sendt. ' + DOWN);
    expect(await messages(page)).toContain(DOWN);

    s = await startServer(extra, s);
    await expect(page.locator('#st_prog')).toBeHidden();
    await expect(page.locator('#udp_stat')).toHaveText(listening);
    await expect(page.locator('#st_udp')).toHaveText('UDP ' + udpPort);
    await expect(page.locator('#ck_stat')).toHaveText(/^Forbundet til COM12 via programmet/);
    expect(await messages(page)).toContain(BACK);
    // Datagrams are shown again, without a reload.
    const peer = await wsjtxPeer(udpPort);
    try {
      await peer.status({ dial: 144120000, mode: 'JT65', dxcall: 'DL7ACA' });
      await expect(page.locator('#udp_last')).toHaveText(/^WSJT-X: JT65\w* · 144,120 MHz · DX DL7ACA/);
    } finally {
      peer.stop();
    }
    expect(errors).toEqual([]);
  } finally {
    await ctx.close();
    await stopServer(s);
    rmSync(logDir, { recursive: true, force: true });
  }
});
