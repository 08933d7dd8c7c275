// The journal on disk, from the page's side: every operation is in it as the
// page made it, a fresh profile takes the log back from it, and a journal that
// is damaged, of another contest or unreadable is never replayed blindly nor
// written over without being set aside.
import { test, expect, seed, settled, storedLog, messages, journalFiles } from './fixtures.mjs';
import { mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { crc32 } from 'node:zlib';
import { join } from 'node:path';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };
const JOURNAL = 'qx-journal.jsonl';
const jpath = (server) => join(server.dir, 'EME files', JOURNAL);
const line = (o) => {
  const t = JSON.stringify(o);
  return crc32(Buffer.from(t)).toString(16).padStart(8, '0') + ' ' + t + '\n';
};
const ops = (server) => readFileSync(jpath(server), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l.slice(9)));
const qso = (id, call, time) => ({ id, call, date: '20261201', time, freq: '144.120', band: '2m', mode: 'CW', rsts: 'O',
  rstr: 'O', loc: 'JO30AA', name: '', qth: '', comment: '', qst: 'Y', rev: 1, seq: 1 });
const add = (c, q) => ({ k: 'add', c, id: q.id, rev: q.rev, q });
const calls = async (page) => (await storedLog(page)).qsos.map((q) => q.call).sort();

async function start(page, settings = { my: MY }) {
  await seed(page, settings);
  await page.goto('/');
  await settled(page);
}

async function logCall(page, call) {
  await page.locator('#call').fill(call);
  await page.locator('#call').press('Enter');
  await expect(page.locator('#msgs > *').last()).toContainText('Gemt ' + call);
}

test('every operation reaches the journal as the page made it, and a fresh profile gets the same log from it', async ({ page, browser, server }) => {
  await start(page);
  await logCall(page, 'K2X');
  await logCall(page, 'W5LUA');
  await page.locator('#logrows tr', { hasText: 'K2X' }).dblclick();
  await page.locator('#call').fill('K2Y');
  await page.locator('#call').press('Enter');
  await expect(page.locator('#msgs > *').last()).toContainText('Rettet K2Y');
  const del = page.locator('#logrows tr', { hasText: 'W5LUA' }).locator('[data-a="del"]');
  await del.click();
  await del.click();
  await settled(page);
  expect(ops(server).map((o) => o.k)).toEqual(['add', 'add', 'edit', 'del']);
  expect(await calls(page)).toEqual(['K2Y']);

  // Another profile on the same disk (the browser's store lost): the journal
  // gives the log back, the deleted QSO stays deleted, the edit is there.
  const other = await browser.newContext({ baseURL: server.url });
  const p2 = await other.newPage();
  await p2.goto('/');
  await settled(p2);
  expect(await calls(p2)).toEqual(['K2Y']);
  expect(await messages(p2)).toContain('4 ændringer hentet fra journalen på disken.');
  // What p2 logs goes on in the same journal, of the same contest.
  await p2.locator('#tb1').click();
  await logCall(p2, 'G3SEK');
  await settled(p2);
  const last = ops(server).at(-1);
  expect([last.k, last.q.call, last.c]).toEqual(['add', 'G3SEK', ops(server)[0].c]);
  await other.close();
});

test('a start reads the journal from where the last start left it, and still takes in a line the browser\'s store lacks', async ({ page, server }) => {
  await start(page);
  await logCall(page, 'K2X');
  await settled(page);
  // The first start after the journal began: read whole, the place kept.
  const read = () => page.waitForResponse((r) => r.url().includes('/api/journal/read'));
  let got = read();
  await page.reload();
  await settled(page);
  const first = await got;
  expect(new URL(first.url()).searchParams.get('from')).toBe('0');
  const whole = await first.json();
  expect(whole.ops.map((o) => o.q?.call)).toEqual(['K2X']);
  // A line written after that start which the store never got (its commit
  // lost in a crash): the next start reads only from the place on, and takes it.
  await page.goto('/api/ping');
  writeFileSync(jpath(server), readFileSync(jpath(server), 'utf8') + line(add(ops(server)[0].c, qso('zz', 'W5LUA', '101500'))));
  got = read();
  await page.goto('/');
  await settled(page);
  const tail = await (await got).json();
  expect([tail.from, tail.ops.map((o) => o.q.call)]).toEqual([whole.size, ['W5LUA']]);
  expect(await calls(page)).toEqual(['K2X', 'W5LUA']);
  expect(await messages(page)).toContain('1 ændring hentet fra journalen på disken.');
});

test.describe('a journal the page meets at start', () => {
  const LOG = [qso('a', 'W1AW', '091000')];
  // [what, the journal's bytes given the contest of the profile, what the log
  // holds after the start, set aside?, the warning]
  const cases = [
    ['a torn last line is skipped', (c) => line(add(c, qso('b', 'K1JT', '100000'))) + '0badc0de {"k":"add","c":"' + c + '","id":"z"',
      ['K1JT', 'W1AW'], false, null],
    ['a line with a bad checksum: the sound lines are taken, the journal set aside and written anew',
      (c) => line(add(c, qso('b', 'K1JT', '100000'))) + line(add(c, qso('c', 'G3SEK', '101000'))).replace(/^......../, '00000000')
        + line(add(c, qso('d', 'DL7APV', '102000'))),
      ['DL7APV', 'K1JT', 'W1AW'], true, /^Journalen på disken har 1 beskadiget linje \(2 læst ind\)\. Den er ikke læst ind i loggen og ligger urørt som "EME files\/qx-journal-\d{8}-\d{6}(-\d+)?\.aside\.jsonl"\.$/],
    ['a journal of another contest is not replayed and is set aside',
      () => line(add('cOTHER', qso('b', 'K1JT', '100000'))),
      ['W1AW'], true, /^Journalen på disken hører til en anden contest\. Den er ikke læst ind i loggen og ligger urørt som "EME files\/qx-journal-\d{8}-\d{6}(-\d+)?\.aside\.jsonl"\.$/],
  ];
  for (const [what, bytes, want, aside, warning] of cases) {
    test(what, async ({ page, server }) => {
      // The profile's log (moved from local storage), then its contest known.
      await start(page, { qsos: LOG, my: MY });
      const contest = await page.evaluate(() => new Promise((res) => {
        const r = indexedDB.open('varovo-eme-log');
        r.onsuccess = () => { const g = r.result.transaction('meta').objectStore('meta').get('contest'); g.onsuccess = () => res(g.result.v); };
      }));
      await page.goto('/api/ping');
      mkdirSync(join(server.dir, 'EME files'), { recursive: true });
      writeFileSync(jpath(server), bytes(contest));
      await page.goto('/');
      await settled(page);
      await expect.poll(() => calls(page)).toEqual(want);
      const told = await messages(page);
      if (warning) expect(told.filter((m) => warning.test(m)), told.join('\n')).toHaveLength(1);
      expect(journalFiles(server.dir).some((n) => n.endsWith('.aside.jsonl'))).toBe(aside);
      // The journal in use holds the log now (rewritten where it was set
      // aside) and takes the next QSO.
      await logCall(page, 'OZ9ZZ');
      await expect.poll(() => ops(server).filter((o) => o.k === 'add').map((o) => o.q.call).sort())
        .toEqual(aside ? [...want, 'OZ9ZZ'].sort() : expect.arrayContaining(['OZ9ZZ']));
      expect(ops(server).every((o) => !o.c || o.c === contest)).toBe(true);
    });
  }

  test('a journal that cannot be read (a folder in its place) is set aside, never replayed, and the log works', async ({ page, server }) => {
    await start(page, { qsos: LOG, my: MY });
    await page.goto('/api/ping');
    rmSync(jpath(server), { force: true });
    mkdirSync(jpath(server), { recursive: true });
    await page.goto('/');
    await settled(page);
    expect(await calls(page)).toEqual(['W1AW']);
    const told = await messages(page);
    expect(told.filter((m) => /^Journalen på disken kunne ikke læses \(.+\)\. Den er ikke læst ind i loggen og ligger urørt som "EME files\/qx-journal-.*\.aside\.jsonl"\.$/.test(m)), told.join('\n')).toHaveLength(1);
    await logCall(page, 'K1JT');
    await expect.poll(() => ops(server).filter((o) => o.k === 'add').map((o) => o.q.call).sort()).toEqual(['K1JT', 'W1AW']);
  });
});

test('past its size the journal is rewritten from the log, and a fresh profile reads the same log from it', async ({ page, browser, server }) => {
  await seed(page, { my: MY });
  await page.evaluate(() => localStorage.setItem('varovo-eme-journal-max', '1000'));
  await page.goto('/');
  await settled(page);
  for (const c of ['K2X', 'W5LUA', 'G3SEK', 'DL7APV']) await logCall(page, c);
  const del = page.locator('#logrows tr', { hasText: 'W5LUA' }).locator('[data-a="del"]');
  await del.click();
  await del.click();
  await settled(page);
  await expect.poll(() => ops(server)[0].k).toBe('base');
  expect(ops(server).filter((o) => o.k === 'base')).toHaveLength(1);
  // A fresh profile on the rewritten journal: the same log.
  const other = await browser.newContext({ baseURL: server.url });
  const p2 = await other.newPage();
  await p2.goto('/');
  await settled(p2);
  expect(await calls(p2)).toEqual(await calls(page));
  await other.close();
});

test('a rewrite from a journal that another window changed meanwhile is refused; the page takes in that line and rewrites with it', async ({ page, server }) => {
  await seed(page, { my: MY });
  await page.evaluate(() => localStorage.setItem('varovo-eme-journal-max', '1000'));
  await page.goto('/');
  await settled(page);
  // Another window's QSO reaches the journal just as this window sends its
  // rewrite (its message on the channel not yet taken in).
  const answers = [];
  let other = null;
  await page.route('**/api/journal/compact*', async (route) => {
    if (!other) {
      other = qso('zz1', 'OH2AAA', '101500');
      const r = await fetch(server.url + '/api/journal/append', {
        method: 'POST', headers: { 'X-Varovo': '1', 'Content-Type': 'application/json' }, body: JSON.stringify([add(ops(server)[0].c, other)]),
      });
      expect(r.status).toBe(200);
    }
    const res = await route.fetch();
    answers.push(res.status());
    await route.fulfill({ response: res });
  });
  for (const c of ['K2X', 'W5LUA', 'G3SEK', 'DL7APV']) await logCall(page, c);
  await expect.poll(() => answers.slice(0, 2)).toEqual([409, 200]);
  await settled(page);
  const rewritten = ops(server);
  expect(rewritten[0].k).toBe('base');
  expect(rewritten.filter((o) => o.k === 'add').map((o) => o.q.call).sort()).toEqual(['DL7APV', 'G3SEK', 'K2X', 'OH2AAA', 'W5LUA']);
  expect(await calls(page)).toEqual(['DL7APV', 'G3SEK', 'K2X', 'OH2AAA', 'W5LUA']);
  await expect(page.locator('#logrows tr', { hasText: 'OH2AAA' })).toHaveCount(1);
});

const apath = (server) => join(server.dir, 'EME files', 'qx-archive.jsonl');
const aops = (server) => readFileSync(apath(server), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l.slice(9)));

// Below its size limit the archive's journal only grows; past it (the last
// operation here) it is rewritten to the live logs alone, a log only the file
// holds (another profile's) among them, and a fresh profile takes the same
// archive back either way.
for (const rewrite of [false, true]) test(`a fresh profile takes the archive back from the archive's journal, less the logs opened or deleted since${rewrite ? ' (rewritten past its size)' : ''}`, async ({ page, browser, server }) => {
  await start(page);
  // Another profile's archived log, in the file only.
  const theirs = qso('zz1', 'OH2AAA', '101500');
  const r = await fetch(server.url + '/api/archive/append', {
    method: 'POST', headers: { 'X-Varovo': '1', 'Content-Type': 'application/json' },
    body: JSON.stringify([{ k: 'alog', a: 'theirs', title: 'Deres log', count: 1, c: 'cx', at: 1, n: 1 }, { k: 'aqs', a: 'theirs', qs: [theirs] }]),
  });
  expect(r.status).toBe(200);
  const newContest = async () => {
    await page.locator('#tb5').click();
    await page.locator('#newc').click();
    await page.locator('#newc').click();
    await expect(page.locator('#msgs > *').last()).toContainText('Ny blank log er klar');
    await page.locator('#tb1').click();
  };
  const arch = page.locator('#arlist .arrow');
  for (const calls of [['K2X', 'W5LUA'], ['G3SEK'], ['OH2AAA'], ['SM6CKU']]) {
    for (const c of calls) await logCall(page, c);
    await newContest();
  }
  await logCall(page, 'DL7APV');
  // Of four archived logs one is deleted and one opened (the log of
  // DL7APV archived in its place).
  await page.locator('#tb5').click();
  await expect(arch).toHaveCount(4);
  await arch.nth(1).locator('[data-act="del"]').click();
  await arch.nth(1).locator('[data-act="del"]').click();
  await expect(arch).toHaveCount(3);
  // The archive's journal is read only to be rewritten.
  const reads = [];
  await page.context().route('**/api/archive/read', (r) => { reads.push(r.request().url()); return r.continue(); });
  if (rewrite) {
    // The delete's line on disk first: the opening alone passes the limit.
    await settled(page);
    await page.evaluate(() => localStorage.setItem('varovo-eme-journal-max', '1'));
  }
  await arch.nth(0).locator('[data-act="open"]').click();
  await expect(page.locator('#msgs > *').last()).toContainText('Arkiveret log er åbnet.');
  await settled(page);
  // The opening's mark and the log archived in its place pass the limit
  // twice: one rewrite.
  expect(reads).toHaveLength(rewrite ? 1 : 0);
  const want = await storedLog(page);
  expect(want.archive.map((e) => e.qsos.map((q) => q.call))).toEqual([['DL7APV'], ['G3SEK'], ['W5LUA', 'K2X']]);
  expect(want.qsos.map((q) => q.call)).toEqual(['SM6CKU']);
  const live = ['theirs', ...want.archive.map((e) => e.id)].sort();
  const inFile = () => [...new Set(aops(server).map((o) => o.a))].sort();
  if (rewrite) {
    // Rewritten: the live logs' lines only, no marks of opened or deleted ones.
    await expect.poll(() => aops(server).some((o) => o.k === 'adel' || o.k === 'aopen')).toBe(false);
    expect(inFile()).toEqual(live);
  } else expect(inFile()).not.toEqual(live);

  const other = await browser.newContext({ baseURL: server.url });
  const p2 = await other.newPage();
  await p2.goto('/');
  await expect.poll(() => messages(p2)).toContain('4 arkiverede logs hentet fra arkivets journal på disken.');
  await settled(p2);
  const got = await storedLog(p2);
  expect(got.archive.filter((e) => e.id !== 'theirs')).toEqual(want.archive);
  const { rev, seq, ...plain } = theirs;
  expect(got.archive.find((e) => e.id === 'theirs').qsos).toEqual([plain]);
  expect(got.qsos).toEqual(want.qsos);
  await p2.locator('#tb5').click();
  await expect(p2.locator('#arlist .arrow')).toHaveCount(4);
  // A second fresh start of that profile reads nothing more.
  await p2.reload();
  await settled(p2);
  expect(await messages(p2)).not.toContain('4 arkiverede logs hentet fra arkivets journal på disken.');
  expect((await storedLog(p2)).archive).toEqual(got.archive);
  await other.close();
});

test('a QSO saved before the log has been read at start waits for it and goes into that log and its contest', async ({ page, server }) => {
  // A log moved from local storage at this start: reading it takes a moment.
  const old = Array.from({ length: 3000 }, (_, i) => ({ ...qso('o' + i, 'K' + i + 'X', '10' + String(i % 6000).padStart(4, '0')), rev: undefined, seq: undefined }));
  await seed(page, { my: MY, qsos: old });
  await page.evaluate(() => { location.href = '/'; });
  await page.waitForFunction(() => document.documentElement.dataset.entry === 'ready', null, { polling: 5 });
  const early = await page.evaluate(() => document.documentElement.dataset.log !== 'ready');
  await page.locator('#call').fill('OZ9EARLY');
  await page.locator('#call').press('Enter');
  await expect(page.locator('#msgs > *').last()).toContainText('Gemt OZ9EARLY', { timeout: 20_000 });
  await settled(page);
  const got = await storedLog(page);
  expect(got.qsos).toHaveLength(3001);
  expect(got.qsos.filter((q) => q.call === 'OZ9EARLY')).toHaveLength(1);
  const mine = ops(server).filter((o) => o.q?.call === 'OZ9EARLY');
  expect(mine).toHaveLength(1);
  expect(mine[0].c).toBe(ops(server)[0].c);
  expect(mine[0].c).not.toBe('');
  // (On a fast machine the log may be read before the key: then this test
  // shows only the ordinary path.)
  test.info().annotations.push({ type: 'early', description: String(early) });
});

// A page whose rules refuse workers does their work itself.
test('without workers the page writes the copy and the archive\'s journal itself', async ({ page, server }) => {
  await page.addInitScript(() => { delete globalThis.Worker; });
  await start(page);
  expect(await page.evaluate(() => typeof Worker)).toBe('undefined');
  await logCall(page, 'K2X');
  const copy = join(server.dir, 'EME files', 'EME-log-sikkerhedskopi.adi');
  await expect.poll(() => { try { return readFileSync(copy, 'utf8'); } catch { return ''; } }).toContain('<CALL:3>K2X');
  await page.locator('#tb5').click();
  await page.locator('#newc').click();
  await page.locator('#newc').click();
  await expect(page.locator('#msgs > *').last()).toContainText('Ny blank log er klar');
  await settled(page);
  expect(aops(server).filter((o) => o.k === 'aqs').flatMap((o) => o.qs.map((q) => q.call))).toEqual(['K2X']);
});
