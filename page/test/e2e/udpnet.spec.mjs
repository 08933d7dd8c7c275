// WSJT-X on another computer: datagrams from the network are refused while
// the operator has not allowed them, and the UDP card names the sender and
// what to change. The other computer is a network namespace of the test's own.
import { test, expect, seed } from './fixtures.mjs';
import { heartbeat } from './wsjtx-peer.mjs';
import { startNetServer, canMakeNetworks, OTHER } from './netns.mjs';

test('a datagram from another computer is refused and named until the network is allowed', async ({ browser }) => {
  test.skip(!canMakeNetworks(), 'this machine cannot make network namespaces');
  const s = await startNetServer();
  const ctx = await browser.newContext({ baseURL: s.url });
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const udpPort = 40000 + Math.floor(Math.random() * 20000);
  try {
    await seed(page, { qsos: [], my: { call: 'OZ7TST', loc: 'JO65HP' }, band: '2m', mode: 'JT65',
      udp: { host: '0.0.0.0', port: udpPort, lan: false } });
    await page.goto('/');
    await expect(page.locator('#udp_stat')).toHaveText('Lytter på 0.0.0.0:' + udpPort);
    await expect(page.locator('#udp_net')).toBeHidden();

    s.send(heartbeat(), udpPort);
    const net = page.locator('#udp_net');
    await expect(net).toHaveText('1 datagram fra ' + OTHER + ' er afvist, fordi afsendere på netværket ikke er tilladt. ' +
      'Kører WSJT-X på ' + OTHER + ', så sæt flueben i "Tillad afsendere på netværket".');
    await expect(page.locator('#udp_last')).toHaveText('');

    // Allowed: the same datagram arrives and the warning goes.
    await page.keyboard.press('Alt+6');
    await page.locator('#udp_lan').check();
    await expect(net).toBeHidden();
    s.send(heartbeat(), udpPort);
    await expect(page.locator('#udp_last')).toHaveText('Forbindelse fra WSJT-X 2.7.0.');

    // Allowed but listening on loopback: the card says which address hears the network.
    await page.locator('#udp_host').fill('127.0.0.1');
    await page.locator('#udp_host').dispatchEvent('change');
    await expect(net).toHaveText('Med 127.0.0.1 hører logbogen kun denne computer. ' +
      'Skriv 0.0.0.0 som IP-adresse for at modtage fra WSJT-X på en anden computer.');
    expect(errors).toEqual([]);
  } finally {
    await ctx.close().catch(() => {});
    await s.stop();
  }
});
