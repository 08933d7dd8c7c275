// The log through a real crash: Chromium on a profile on disk, killed with
// SIGKILL a moment after an operation, then started again on the same
// profile, and a fresh profile started on the journal as the crash left it.
// The log each shows is the log as of the last message shown (or a later
// state the crash allowed), never anything else: nothing lost, nothing twice,
// nothing deleted or edited back.
//
// One row per operation and delay. The delays are chosen per operation to
// keep the table near three minutes: 0 and 300 ms for every operation (the
// store's commit and the journal's sync in flight), 50 and 1,000 ms for the
// add, 1,000 ms for the operations that move the whole log.
import { test, expect, storedLog, journalFiles } from './fixtures.mjs';
import { launchProfile } from './crash.mjs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

test.setTimeout(90_000);

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ADI = '<EOH>\n<CALL:5>G3SEK <QSO_DATE:8>20241019 <TIME_ON:4>0315 <BAND:2>2m <MODE:2>CW <EOR>\n';

const typeCall = async (page, call) => {
  await page.locator('#call').fill(call);
  await page.locator('#call').press('Enter');
};
const lastMsg = (page) => page.locator('#msgs > *').last();

// Each operation: the setup (waited for), the operation itself (not waited
// for), the log's states in order (calls, sorted) and, for each step after
// the first, the message that says it is done (null: the committed store
// says so — a delete shows no message).
const OPS = {
  add: {
    setup: async () => {},
    run: async (p) => typeCall(p, 'K2X'),
    states: [[], ['K2X']],
    done: [/^Gemt K2X /],
  },
  'two adds 400 ms apart': {
    setup: async () => {},
    run: async (p) => { await typeCall(p, 'K2X'); await sleep(400); await typeCall(p, 'W5LUA'); },
    states: [[], ['K2X'], ['K2X', 'W5LUA']],
    done: [/^Gemt K2X /, /^Gemt W5LUA /],
  },
  edit: {
    setup: async (p) => { await typeCall(p, 'K2X'); await expect(lastMsg(p)).toContainText('Gemt K2X'); },
    run: async (p) => {
      await p.locator('#logrows tr', { hasText: 'K2X' }).dblclick();
      await p.locator('#call').fill('K2Y');
      await p.locator('#call').press('Enter');
    },
    states: [['K2X'], ['K2Y']],
    done: [/^Rettet K2Y /],
  },
  delete: {
    setup: async (p) => { await typeCall(p, 'K2X'); await expect(lastMsg(p)).toContainText('Gemt K2X'); },
    run: async (p) => {
      const del = p.locator('#logrows tr', { hasText: 'K2X' }).locator('[data-a="del"]');
      await del.click();
      await del.click();
    },
    states: [['K2X'], []],
    done: [null],
  },
  'new contest': {
    setup: async (p) => { await typeCall(p, 'K2X'); await expect(lastMsg(p)).toContainText('Gemt K2X'); await p.locator('#tb5').click(); },
    run: async (p) => { await p.locator('#newc').click(); await p.locator('#newc').click(); },
    states: [['K2X'], []],
    done: [/^Ny blank log er klar/],
  },
  'delete the log': {
    setup: async (p) => { await typeCall(p, 'K2X'); await expect(lastMsg(p)).toContainText('Gemt K2X'); await p.locator('#tb4').click(); },
    run: async (p) => { await p.locator('#clear').click(); await p.locator('#clear').click(); },
    states: [['K2X'], []],
    done: [/^Loggen er slettet\./],
  },
  import: {
    setup: async (p) => { await p.locator('#tb4').click(); },
    run: async (p, file) => p.locator('#imFile').setInputFiles(file),
    states: [[], ['G3SEK']],
    done: [/^Importerede 1 QSO af 1\./],
  },
};

const ROWS = [
  ['add', 0], ['add', 50], ['add', 300], ['add', 1000],
  ['two adds 400 ms apart', 0], ['two adds 400 ms apart', 300],
  ['edit', 0], ['edit', 300], ['delete', 0], ['delete', 300],
  ['new contest', 0], ['new contest', 300], ['new contest', 1000],
  ['delete the log', 0], ['delete the log', 300], ['delete the log', 1000],
  ['import', 0], ['import', 300], ['import', 1000],
];

const calls = async (page) => (await storedLog(page)).qsos.map((q) => q.call).sort();

// The page after a start, with its log read from the store and the journal.
async function ready(page) {
  await page.waitForFunction(() => document.documentElement.dataset.log === 'ready', null, { timeout: 20_000 });
  return calls(page);
}

for (const [name, delay] of ROWS) {
  test(`killed ${delay} ms after: ${name}`, async ({ server, browser }) => {
    const op = OPS[name];
    const profile = mkdtempSync(join(tmpdir(), 'qx-logcrash-'));
    const file = join(profile, '..', 'qx-logcrash-' + process.pid + '.adi');
    writeFileSync(file, ADI);
    let b;
    try {
      b = await launchProfile(profile);
      const p = b.page;
      await p.goto(server.url + '/api/ping');
      await p.evaluate((doc) => localStorage.setItem('varovo-eme-v1', doc), JSON.stringify({ my: MY, band: '2m', mode: 'CW' }));
      await p.goto(server.url + '/');
      await p.waitForFunction(() => document.documentElement.dataset.log === 'ready');
      await op.setup(p);
      await op.run(p, file);
      if (delay) await sleep(delay);
      // What the screen says at the moment of the crash.
      const [shown, idle] = await p.evaluate(() => [
        [...document.querySelectorAll('#msgs > *')].map((e) => e.textContent.replace(/^\d\d:\d\d /, '')),
        (document.documentElement.dataset.ops ?? '0') === '0',
      ]);
      await b.kill();
      b = null;

      // How far the screen said the operation had got: that state or a later one.
      let confirmed = 0;
      op.done.forEach((re, i) => { if (re ? shown.some((m) => re.test(m)) : idle) confirmed = i + 1; });
      const allowed = op.states.slice(confirmed).map((s) => JSON.stringify(s));

      // A fresh profile on the journal as the crash left it.
      const fresh = await browser.newContext({ baseURL: server.url });
      const fp = await fresh.newPage();
      await fp.goto('/');
      const fromJournal = await ready(fp);
      await fresh.close();
      expect(allowed, `fresh profile: ${fromJournal} (shown: ${shown.at(-1)})`).toContain(JSON.stringify(fromJournal));

      // The old profile again.
      b = await launchProfile(profile);
      await b.page.goto(server.url + '/');
      const again = await ready(b.page);
      expect(allowed, `old profile: ${again} (shown: ${shown.at(-1)})`).toContain(JSON.stringify(again));
      expect(journalFiles(server.dir).filter((n) => n.endsWith('.aside.jsonl'))).toEqual([]);
    } finally {
      // Its end is another crash: nothing of it is read again.
      if (b) await b.kill();
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      rmSync(file, { force: true });
    }
  });
}
