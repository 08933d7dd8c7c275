// The CW keyer in the page against the backend's player, whose COM port is a
// recording fake: what the lines did is read back from the port's log.
import { serialTest as test, expect, seed, stored, messages } from './fixtures.mjs';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';

// The real player keys in real time and the machine is shared: room to spare.
test.describe.configure({ timeout: 90_000 });

// Fast enough that a whole CQ call takes a few seconds of the real player.
const BASE = {
  qsos: [],
  my: { call: 'OZ1A', loc: 'JO65' },
  mode: 'CW',
  band: '2m',
  layoutSet: true,
  layout: 'win',
  keyer: { wpm: 100, com: 'COM12', native: true },
};

// The recorded line changes, {ms, d, r}; the log is emptied per test (a
// worker's tests run one after another on its own server).
function lines(server) {
  let text = '';
  try { text = readFileSync(server.serialLog, 'utf8'); } catch { /* not written yet */ }
  return text.split('\n').filter(Boolean).map((l) => {
    const [ms, d, r] = l.split(' ').map(Number);
    return { ms, d, r };
  });
}
const marks = (server) => lines(server).filter((l) => l.d === 1).length;

// "CQ CQ CQ DE OZ1A OZ1A OZ1A": C 4, Q 4, D 3, E 1, O 3, Z 4, 1 5, A 2 marks.
const CQ_MARKS = 3 * 8 + 4 + 3 * 14;

async function open(page, server, doc, clock = true) {
  writeFileSync(server.serialLog, '');
  await seed(page, doc);
  if (clock) await page.clock.install();
  await page.goto('/');
  // Connected automatically at start through the backend.
  await expect(page.locator('#fstat')).toHaveText('port OK');
  await expect(page.locator('#ck_stat')).toHaveText(/^Forbundet til COM12 via programmet/);
}

// PTT (RTS) going on and off: [{on, off}] in ms of the port's log.
function pttSpans(server) {
  const out = [];
  let prev = 0;
  for (const l of lines(server)) {
    if (l.r === 1 && prev === 0) out.push({ on: l.ms });
    if (l.r === 0 && prev === 1) out.at(-1).off = l.ms;
    prev = l.r;
  }
  return out;
}

// The pause is timed by the backend, not by the page's timers: it runs in
// real time here, measured on the port from PTT off to PTT on again.
test('F4 with the default macros sends the CQ call, repeats it after the pause and stops on Esc', async ({ page, server }) => {
  await open(page, server, { ...BASE, keyer: { ...BASE.keyer, ptt: 'RTS' } });
  await page.keyboard.press('F4');
  await expect(page.locator('#ck_stat')).toHaveText(
    'Sender 100 WPM: CQ CQ CQ DE OZ1A OZ1A OZ1A. Gentager med 4 s pause. Esc stopper.');
  // The first sending is over when the loop gives the indicator back.
  await expect.poll(() => marks(server), { timeout: 20_000 }).toBe(CQ_MARKS);
  await expect(page.locator('#fstat')).toHaveText('port OK');
  const last = lines(server).at(-1);
  expect([last.d, last.r]).toEqual([0, 0]);

  // The same call again after the pause.
  await expect.poll(() => marks(server), { timeout: 20_000 }).toBeGreaterThan(CQ_MARKS);
  const [first, second] = pttSpans(server);
  expect(second.on - first.off).toBeGreaterThanOrEqual(4000);
  // Not the pause twice; a loaded machine may add a little to it.
  expect(second.on - first.off).toBeLessThan(5000);

  // Esc stops the sending at once and ends the repetition.
  await page.keyboard.press('Escape');
  await expect(page.locator('#ck_stat')).toHaveText('Stoppet.');
  await expect.poll(() => lines(server).at(-1)).toEqual(expect.objectContaining({ d: 0, r: 0 }));
  const after = marks(server);
  expect(after).toBeLessThan(2 * CQ_MARKS);
  await page.waitForTimeout(4500);
  expect(marks(server)).toBe(after);
});

test('a letter typed in the call field ends a repetition in its pause', async ({ page, server }) => {
  await open(page, server, { ...BASE, keyer: { ...BASE.keyer, macros: [{ n: 'T', t: 'TEST %G%T1,5' }, ...Array(8).fill({ n: 'x', t: 'E' })] } });
  await page.keyboard.press('F4');
  await expect(page.locator('#ck_stat')).toHaveText('Sender 100 WPM: TEST. Gentager med 1.5 s pause. Esc stopper.');
  await expect.poll(() => marks(server), { timeout: 20_000 }).toBe(6);
  await expect(page.locator('#fstat')).toHaveText('port OK');
  await page.locator('#call').pressSequentially('D');
  await expect(page.locator('#ck_stat')).toHaveText('Gentagelse stoppet.');
  await page.waitForTimeout(2500);
  expect(marks(server)).toBe(6);
});

test('with the mode FT8, F4 refuses with the mode message and keys nothing', async ({ page, server }) => {
  await open(page, server, { ...BASE, mode: 'FT8' });
  await page.keyboard.press('F4');
  const msg = 'Mode er FT8. Skift til CW (Alt+M) for at sende CW.';
  await expect(page.locator('#ck_stat')).toHaveText(msg);
  expect(await messages(page)).toContain(msg);
  await page.clock.runFor(1000);
  expect(marks(server)).toBe(0);
});

for (const [wpm, key, want] of [[60, 'PageUp', 60], [60, 'PageDown', 59], [5, 'PageDown', 5], [20, 'PageUp', 21]]) {
  test(`${key} at ${wpm} WPM gives ${want} within the speed limits`, async ({ page, server }) => {
    await open(page, server, { ...BASE, keyer: { ...BASE.keyer, wpm } });
    await page.keyboard.press(key);
    await expect(page.locator('#ck_wpm')).toHaveText(String(want));
    expect(JSON.parse(await stored(page)).keyer.wpm).toBe(want);
  });
}

test('a stored list of ten macros keeps its first nine; eight are replaced by the defaults', async ({ page, server }) => {
  const ten = Array.from({ length: 10 }, (_, i) => ({ n: 'M' + i, t: 'T' + i }));
  await open(page, server, { ...BASE, keyer: { ...BASE.keyer, macros: ten } }, false);
  await expect(page.locator('#fbar button').first()).toHaveText('F4 M0');
  await expect(page.locator('#fbar button').nth(8)).toHaveText('F12 M8');
  await open(page, server, { ...BASE, keyer: { ...BASE.keyer, macros: ten.slice(0, 8) } }, false);
  await expect(page.locator('#fbar button').first()).toHaveText('F4 CQ EME');
  await expect(page.locator('#fbar button').nth(8)).toHaveText('F12 Loc');
});

test('text from the CW window is queued after the text being sent, under the same PTT', async ({ page, server }) => {
  await open(page, server, { ...BASE, keyer: { ...BASE.keyer, ptt: 'RTS' } });
  await page.keyboard.press('Control+k');
  const ta = page.locator('#cwp_txt');
  await expect(ta).toBeFocused();
  await ta.pressSequentially('test test test');
  await ta.press('Enter');
  await expect(ta).toHaveValue('');
  await ta.pressSequentially('e');
  await ta.press('Enter');
  await expect.poll(() => marks(server), { timeout: 20_000 }).toBe(3 * 6 + 1);
  await expect.poll(() => lines(server).at(-1).r).toBe(0);
  // PTT (RTS) went on once: the second text extended the first playback.
  const pttOn = lines(server).filter((l, i, all) => l.r === 1 && (i === 0 || all[i - 1].r === 0)).length;
  expect(pttOn).toBe(1);
});

test('a new F-key during a playback releases the lines, then starts its text with a new PTT lead-in', async ({ page, server }) => {
  const macros = [{ n: 'A', t: 'TEST TEST TEST TEST TEST TEST TEST TEST' }, { n: 'B', t: 'E' }, ...Array(7).fill({ n: 'x', t: 'E' })];
  await open(page, server, { ...BASE, keyer: { ...BASE.keyer, ptt: 'RTS', macros } });
  await page.keyboard.press('F4');
  await expect.poll(() => marks(server), { timeout: 20_000 }).toBeGreaterThan(2);
  await page.keyboard.press('F5');
  await expect(page.locator('#ck_stat')).toHaveText(/^(Sender 100 WPM: E|Sendt: 100 WPM: E\.)$/);
  await expect(page.locator('#fstat')).toHaveText('port OK', { timeout: 20_000 });
  // The sending's line goes with it.
  await expect(page.locator('#ck_stat')).toHaveText('Sendt: 100 WPM: E.');
  await expect.poll(() => lines(server).at(-1).r).toBe(0);
  const l = lines(server);
  const first = marks(server) - 1;
  expect(first).toBeLessThan(8 * 6);
  // PTT went on twice; between the two texts the lines were idle.
  const pttOn = l.map((x, i) => (x.r === 1 && (i === 0 || l[i - 1].r === 0) ? i : -1)).filter((i) => i >= 0);
  expect(pttOn.length).toBe(2);
  const second = l.slice(pttOn[1]);
  expect(second.filter((x) => x.d === 1).length).toBe(1);
  // PTT comes on with the key up: the new text begins with its lead-in.
  expect(second[0].d).toBe(0);
  // The timing report follows the sending.
  await page.clock.runFor(400);
  await expect(page.locator('#ck_diag')).toHaveText(
    /^Timing sidste afsendelse \(tastning i programmet\): største forsinkelse \d+,\d ms\. (Det er fint|Højere end forventet)\.$/);
});

test('the keyer tab keeps only accepted settings and couples the word gap to the character gap', async ({ page, server }) => {
  await open(page, server, BASE, false);
  await page.keyboard.press('Alt+7');
  const keyer = async () => JSON.parse(await stored(page)).keyer;
  const set = async (id, v) => { await page.fill('#' + id, v); await page.locator('#' + id).dispatchEvent('change'); };
  await set('ck_com', ' com7 ');
  await expect(page.locator('#ck_com')).toHaveValue('COM7');
  await set('ck_wgap', '7');
  await set('ck_cgap', '6');
  await expect(page.locator('#ck_wgap')).toHaveValue('9');
  await set('ck_weight', '80');
  await expect(page.locator('#ck_weight')).toHaveValue('50');
  await set('ck_lead', '2000');
  await expect(page.locator('#ck_lead')).toHaveValue('2000');
  await expect(page.locator('#ck_stat')).toHaveText('PTT før første tegn (ms): 2.000 er over 1.000.');
  // Read as every number field is: never a part of the text; Danish decimals.
  await set('ck_tail', '12abc');
  await expect(page.locator('#ck_stat')).toHaveText('PTT efter sidste tegn (ms): "12abc" er ikke et tal.');
  await set('ck_rep', '2,5');
  await expect(page.locator('#ck_rep')).toHaveValue('2,5');
  await set('ck_wmax', '4');
  await expect(page.locator('#ck_wmax')).toHaveValue('60');
  await page.selectOption('#ck_ptt', 'DTR');
  await expect(page.locator('#ck_stat')).toHaveText('PTT og tast bruger samme linje. Vælg en anden linje til PTT.');
  expect(await keyer()).toMatchObject({ com: 'COM7', cgap: 6, wgap: 9, weight: 50, lead: 50, tail: 50, rep: 2.5, wmax: 60, ptt: 'DTR' });
  // Editing a macro rebuilds its button.
  await page.fill('#ck_mn1', 'Svar');
  await expect(page.locator('#fbar button').nth(1)).toHaveText('F5 Svar');
  expect((await keyer()).macros[1].n).toBe('Svar');
});

test('without the backend transport the lines are switched through Web Serial', async ({ page, server }) => {
  await page.addInitScript(() => {
    const calls = [];
    window.__signals = calls;
    const port = {
      open: async () => {},
      close: async () => {},
      setSignals: async (s) => { calls.push(s); },
    };
    Object.defineProperty(navigator, 'serial', {
      value: Object.assign(new EventTarget(), { getPorts: async () => [], requestPort: async () => port }),
    });
  });
  await seed(page, { ...BASE, keyer: { ...BASE.keyer, native: false, ptt: 'RTS', macros: [{ n: 'E', t: 'E' }, ...Array(8).fill({ n: 'x', t: 'E' })] } });
  await page.clock.install();
  await page.goto('/');
  await page.keyboard.press('Alt+7');
  await page.getByRole('button', { name: 'Forbind port' }).click();
  await expect(page.locator('#ck_stat')).toHaveText('Port forbundet. Tastelinje: DTR.');
  await expect(page.locator('#fstat')).toHaveText('port OK');
  await page.keyboard.press('F4');
  await page.clock.runFor(500);
  await expect.poll(() => page.evaluate(() => window.__signals.length)).toBe(7);
  expect(await page.evaluate(() => window.__signals)).toEqual([
    { dataTerminalReady: false }, { requestToSend: false }, // idle on opening
    { requestToSend: true }, { dataTerminalReady: true }, // PTT, then the dot
    { dataTerminalReady: false }, // end of the dot; the trailing gap is not waited for
    { dataTerminalReady: false }, { requestToSend: false }, // end of the loop
  ]);
  await page.clock.runFor(400);
  await expect(page.locator('#ck_diag')).toHaveText(/^Timing sidste afsendelse: største forsinkelse i programmet \d+ ms, porten svarede maks\. på \d+ ms, ventetid i kø maks\. \d+ ms\./);
});

// ---- the transmitter is never left keyed by a page that went away -------------------

// Ten seconds of keying at 100 WPM, PTT on RTS.
const LONG = { ...BASE, keyer: { ...BASE.keyer, ptt: 'RTS', macros: [{ n: 'L', t: 'TEST '.repeat(20).trim() }, ...Array(8).fill({ n: 'x', t: 'E' })] } };

for (const [how, goAway] of [
  ['closed', (page) => page.close()],
  ['crashed', async (page) => {
    const cdp = await page.context().newCDPSession(page);
    const crashed = page.waitForEvent('crash');
    cdp.send('Page.crash').catch(() => {}); // never answered: the renderer is gone
    await crashed;
  }],
  ['reloaded', async (page) => {
    // The reloaded page must not connect again: its cw-open would set the
    // lines idle by itself.
    await page.route('**/api/cw-open*', (r) => r.abort());
    await page.reload({ waitUntil: 'commit' });
  }],
]) {
  test(`a page ${how} during a sending leaves key up and PTT off within 2 s`, async ({ page, server }) => {
    await open(page, server, LONG, false);
    await page.keyboard.press('F4');
    await expect.poll(() => marks(server), { timeout: 20_000 }).toBeGreaterThan(3);
    await goAway(page);
    await expect.poll(() => lines(server).at(-1), { timeout: 2000, intervals: [20] })
      .toEqual(expect.objectContaining({ d: 0, r: 0 }));
    // The key went up before PTT, and nothing followed.
    const l = lines(server);
    expect(l.at(-2)).toEqual(expect.objectContaining({ d: 0 }));
    const n = l.length;
    await new Promise((res) => setTimeout(res, 500));
    expect(lines(server).length).toBe(n);
  });
}

// ---- a port that fails: released as soon as it works, and said until then ------------

// The fake port refuses every line change while this file exists.
const failPort = (server) => writeFileSync(server.serialLog + '.set-error', 'Input/output error');
const mendPort = (server) => rmSync(server.serialLog + '.set-error', { force: true });

for (const [line, ptt] of [['DTR', 'RTS'], ['RTS', 'DTR']]) {
  test(`a port failing during a macro (key ${line}, PTT ${ptt}): the red line and its button until the backend has released key, then PTT`, async ({ page, server }) => {
    const key = (l) => (line === 'DTR' ? l.d : l.r);
    const pttOf = (l) => (ptt === 'DTR' ? l.d : l.r);
    await open(page, server, { ...LONG, keyer: { ...LONG.keyer, wpm: 30, line, ptt } }, false);
    const red = page.locator('#fsafe');
    await expect(red).toBeHidden();
    await page.keyboard.press('F4');
    await expect.poll(() => lines(server).filter((l) => key(l) === 1).length, { timeout: 20_000 }).toBeGreaterThan(2);
    failPort(server);
    try {
      await expect(red).toBeVisible({ timeout: 10_000 });
      await expect(red).toContainText(
        'Senderen kan stå tændt: tast og PTT kunne ikke slippes (Input/output error). Programmet prøver igen hele tiden.');
      // The keyer tab shows the same line.
      await page.keyboard.press('Alt+7');
      await expect(page.locator('#ck_safe')).toBeVisible();
      // Nothing gets through while the port refuses, the button included.
      const n = lines(server).length;
      await page.locator('#ck_safe').getByRole('button', { name: 'Slip tast og PTT' }).click();
      await page.waitForTimeout(1000);
      await expect(page.locator('#ck_safe')).toBeVisible();
      expect(lines(server).length).toBe(n);
    } finally {
      mendPort(server);
    }
    // The backend, not the page, writes the release once the port works.
    await expect.poll(() => lines(server).at(-1), { timeout: 2000, intervals: [20] })
      .toEqual(expect.objectContaining({ d: 0, r: 0 }));
    const l = lines(server);
    expect([key(l.at(-2)), pttOf(l.at(-2))]).toEqual([0, 1]);
    expect(l.filter((x) => key(x) === 1 && pttOf(x) === 0)).toEqual([]);
    await expect(red).toBeHidden();
    await expect(page.locator('#ck_safe')).toBeHidden();
    await expect(page.locator('#ck_stat')).toHaveText('Tast og PTT er sluppet.');
    await expect(page.locator('#ck_diag')).toContainText('FEJL på seriel port: Input/output error.');
  });
}

test('a page closed while the lines are in doubt sends cw-stop as it goes', async ({ page, server }) => {
  await open(page, server, LONG, false);
  await page.keyboard.press('F4');
  await expect.poll(() => marks(server), { timeout: 20_000 }).toBeGreaterThan(2);
  failPort(server);
  try {
    await expect(page.locator('#fsafe')).toBeVisible({ timeout: 10_000 });
    // No sending runs any more: only the doubt makes the page speak.
    await expect(page.locator('#fstat')).toHaveText('port OK');
    // Another client names other idle levels (both lines set); only a
    // cw-stop of the page, sent as it goes, names its own (both cleared).
    const other = await fetch(server.url + '/api/cw-stop?d=1&r=1', { method: 'POST', headers: { 'X-Varovo': '1' } });
    expect(other.status).toBe(200);
    await page.close({ runBeforeUnload: true });
  } finally {
    mendPort(server);
  }
  // Key up (RTS held), then PTT off: the page's levels, not the other's.
  await expect.poll(() => lines(server).slice(-2), { timeout: 3000 })
    .toEqual([expect.objectContaining({ d: 0, r: 1 }), expect.objectContaining({ d: 0, r: 0 })]);
});

// A hidden or minimized window: the browser would run the page's timers once
// a minute. Emulated here by holding every page timer back a minute; keying,
// the repetition's pause and queued text from the CW window must not notice.
test('a hidden page keeps sending and repeating with the right pauses', async ({ page, server }) => {
  await page.addInitScript(() => {
    const st = window.setTimeout.bind(window);
    const si = window.setInterval.bind(window);
    window.setTimeout = (fn, ms, ...a) => st(fn, window.__hidden ? Math.max(ms || 0, 60_000) : ms, ...a);
    window.setInterval = (fn, ms, ...a) => si(fn, window.__hidden ? Math.max(ms || 0, 60_000) : ms, ...a);
  });
  await open(page, server, { ...BASE, keyer: { ...BASE.keyer, ptt: 'RTS', macros: [{ n: 'T', t: 'TEST %G%T1' }, ...Array(8).fill({ n: 'x', t: 'E' })] } }, false);
  await page.evaluate(() => {
    window.__hidden = true;
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    Object.defineProperty(document, 'hidden', { value: true, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.keyboard.press('F4');
  await expect.poll(() => pttSpans(server).length, { timeout: 20_000 }).toBeGreaterThanOrEqual(3);
  const spans = pttSpans(server);
  // Never shorter than set; the upper bound only tells a pause kept by the
  // backend (about 1 s, a few ms more on a quiet machine) from one left to a
  // held-back page timer (60 s), with room for a loaded test machine.
  for (let i = 1; i < 3; i++) {
    expect(spans[i].on - spans[i - 1].off).toBeGreaterThanOrEqual(1000);
    expect(spans[i].on - spans[i - 1].off).toBeLessThan(5000);
  }
  await page.keyboard.press('Escape');
  await expect.poll(() => lines(server).at(-1)).toEqual(expect.objectContaining({ d: 0, r: 0 }));

  // Text from the CW window follows at once, under one PTT.
  await expect(page.locator('#fstat')).toHaveText('port OK');
  const before = pttSpans(server).length;
  await page.keyboard.press('Control+k');
  const ta = page.locator('#cwp_txt');
  await ta.focus();
  await ta.pressSequentially('test test');
  await ta.press('Enter');
  await ta.pressSequentially('e');
  await ta.press('Enter');
  await expect.poll(() => pttSpans(server).length, { timeout: 5000 }).toBe(before + 1);
  await expect.poll(() => pttSpans(server).at(-1).off, { timeout: 5000 }).toBeDefined();
});

// Web Serial: a refused line change does not stop the sending, and a page
// that goes away releases the key, then PTT, at once.
test('through Web Serial a page that goes away releases the key, then PTT', async ({ page, server }) => {
  await page.addInitScript(() => {
    const calls = [];
    window.__signals = calls;
    let n = 0;
    const port = {
      open: async () => {},
      close: async () => {},
      setSignals: async (s) => {
        if (++n === 5) throw new DOMException('device busy', 'NetworkError');
        calls.push(s);
      },
    };
    Object.defineProperty(navigator, 'serial', {
      value: Object.assign(new EventTarget(), { getPorts: async () => [], requestPort: async () => port }),
    });
  });
  await seed(page, { ...LONG, keyer: { ...LONG.keyer, native: false } });
  await page.goto('/');
  await page.keyboard.press('Alt+7');
  await page.getByRole('button', { name: 'Forbind port' }).click();
  await expect(page.locator('#ck_stat')).toHaveText('Port forbundet. Tastelinje: DTR.');
  await page.keyboard.press('F4');
  const keyDowns = () => page.evaluate(() => window.__signals.filter((s) => s.dataTerminalReady === true).length);
  await expect.poll(keyDowns, { timeout: 20_000 }).toBeGreaterThan(4);
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
  await expect.poll(() => page.evaluate(() => window.__signals.slice(-2)))
    .toEqual([{ dataTerminalReady: false }, { requestToSend: false }]);
  const n = await keyDowns();
  await page.waitForTimeout(500);
  expect(await keyDowns()).toBe(n);
});
