// Shared fixtures of the page's end-to-end tests.
//
// Each worker starts its own qx-testserver on an ephemeral port with a fresh
// folder for saved files; each test gets a fresh browser context (so a clean
// local storage) whose baseURL is that server.
import { test as base, expect } from '@playwright/test';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

export const STATE_KEY = 'varovo-eme-v1';
export const AR_KEY = 'varovo-eme-archive-v1';
export const JOURNAL = 'qx-journal.jsonl';
export const LOG_DB = 'varovo-eme-log';
// The operator's settings beside the journal: a fresh profile takes them.
export const SETTINGS_FILE = 'qx-settings.json';

// The journal files in a server's save folder (the journal and those set aside).
export const journalFiles = (dir) => {
  try { return readdirSync(join(dir, 'EME files')).filter((n) => n.startsWith('qx-journal')).sort(); } catch { return []; }
};

// The archive's journal and those set aside.
export const archiveFiles = (dir) => {
  try { return readdirSync(join(dir, 'EME files')).filter((n) => n.startsWith('qx-archive')).sort(); } catch { return []; }
};

// `at` starts it again on a port and folder a server had before (a restart
// under an open page).
export function startServer(extra = [], at = null) {
  const bin = process.env.QX_TESTSERVER || resolve(root, 'build/qx-testserver');
  const dir = at ? at.dir : mkdtempSync(join(tmpdir(), 'qx-e2e-'));
  const child = spawn(bin, ['--port', String(at ? at.port : 0), '--dir', dir, ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
    // A CALL3.TXT of the machine's own WSJT-X must not reach the page.
    env: { ...process.env, LUNABOOK_NOBROWSER: '1', XDG_DATA_HOME: dir },
  });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((res, rej) => {
    let out = '';
    const fail = (why) => {
      child.kill();
      if (!at) rmSync(dir, { recursive: true, force: true });
      rej(new Error(`${bin}: ${why}${err ? '\n' + err : ''}`));
    };
    child.on('error', (e) => fail(e.message));
    child.on('exit', (code) => fail(`exited with ${code} before listening`));
    child.stdout.on('data', function onData(d) {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      child.stdout.off('data', onData);
      child.removeAllListeners('exit');
      child.stdout.resume();
      const m = /^listening 127\.0\.0\.1:(\d+)$/.exec(out.slice(0, nl).trim());
      if (!m) return fail(`unexpected first line: ${out.slice(0, nl)}`);
      const port = Number(m[1]);
      res({ child, port, dir, url: `http://127.0.0.1:${port}` });
    });
  });
}

// `keep` leaves the folder for a server started again on it.
export async function stopServer(s, keep = false) {
  if (s.child.exitCode === null && s.child.signalCode === null) {
    const gone = new Promise((r) => s.child.once('exit', r));
    process.kill(s.child.pid, 'SIGTERM');
    await gone;
  }
  if (!keep) rmSync(s.dir, { recursive: true, force: true });
}

export const test = base.extend({
  // { port, dir, url } of this worker's backend.
  // eslint-disable-next-line no-empty-pattern -- Playwright reads the fixtures a function names
  server: [async ({}, use) => {
    const s = await startServer();
    try {
      await use({ port: s.port, dir: s.dir, url: s.url });
    } finally {
      await stopServer(s);
    }
  }, { scope: 'worker' }],

  baseURL: async ({ server }, use) => { await use(server.url); },

  // The worker's tests share one save folder: a journal (or the settings) an
  // earlier test left there would be taken into this one's fresh profile.
  // Nor does an export of an earlier test stand in the way of this one's:
  // an export never replaces another file, it takes a name of its own.
  cleanJournal: [async ({ server }, use) => {
    let exports = [];
    try { exports = readdirSync(join(server.dir, 'EME files')).filter((n) => /^EME-log-\d{8}.*\.(adi|csv)$|-ARRL-EME-.*\.log$/.test(n)); } catch { /* no folder yet */ }
    for (const n of [...journalFiles(server.dir), ...archiveFiles(server.dir), SETTINGS_FILE, ...exports]) rmSync(join(server.dir, 'EME files', n), { recursive: true, force: true });
    await use();
  }, { auto: true }],

  // Page errors fail the test that caused them.
  page: async ({ page }, use) => {
    const errors = [];
    page.on('pageerror', (e) => { errors.push(e); if (process.env.QX_STACK) console.error(e.stack); });
    if (process.env.QX_STACK) page.on('console', (m) => console.error('console:', m.text()));
    // The worker's tests share one save folder: the automatic copy of the
    // log an earlier test left there would be read back into this one.
    // backup.spec.mjs reads it for real (realCopy).
    await page.route('**/api/read-file?name=' + BACKUP_FILE, (r) =>
      r.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found\n' }));
    // The log comes from its database a moment after the page has started:
    // a test's first key press finds it there.
    const waitLog = async (r) => {
      if (/\/api\//.test(page.url())) return r;
      await page.waitForFunction(() => document.documentElement.dataset.log === 'ready', null, { polling: 10, timeout: 15_000 })
        .catch(() => {});
      return r;
    };
    const goto = page.goto.bind(page), reload = page.reload.bind(page);
    page.goto = async (...a) => waitLog(await goto(...a));
    page.reload = async (...a) => waitLog(await reload(...a));
    await use(page);
    expect(errors, 'uncaught errors in the page').toEqual([]);
  },
});

export { expect };

const BACKUP_FILE = 'EME-log-sikkerhedskopi.adi';

// The page reads the automatic copy back from the backend, as it does outside tests.
export const realCopy = (page) => page.unroute('**/api/read-file?name=' + BACKUP_FILE);

// Puts a stored text under the state key before the page first runs: the
// origin is opened on a plain backend route, so the page itself never sees
// the storage empty. A non-string is stored as its JSON text.
// The state key's document is the profile as a page from before the log's
// database left it: the database is emptied, and the page moves that log
// into it at start.
export async function seed(page, doc, key = STATE_KEY) {
  await page.goto('/api/ping');
  await page.evaluate(async ([k, v, db]) => {
    localStorage.setItem(k, v);
    if (k === 'varovo-eme-v1') {
      await new Promise((res) => { const r = indexedDB.deleteDatabase(db); r.onsuccess = r.onerror = r.onblocked = () => res(); });
    }
  }, [key, typeof doc === 'string' ? doc : JSON.stringify(doc), LOG_DB]);
}

// Waits for what the page has posted to run after the last change: the log
// read from its database at start, every operation committed (the message
// that tells of it follows the commit), and the settings' write in a task of
// its own.
export async function settled(page) {
  await page.waitForFunction(() => {
    const d = document.documentElement.dataset;
    return d.log === 'ready' && (d.ops ?? '0') === '0';
  }, null, { polling: 10 });
  await page.evaluate(() => new Promise((done) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => done();
    ch.port2.postMessage(0);
  }));
}

// The log as the browser's database holds it: { qsos, archive } with each
// QSO as the page logged it (without its revision), newest first, and the
// archive's logs as the tab lists them, each with its QSOs.
export async function storedLog(page) {
  return page.evaluate(async (name) => {
    const db = await new Promise((res, rej) => { const r = indexedDB.open(name); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
    if (!db.objectStoreNames.contains('qsos')) { db.close(); return { qsos: [], archive: [] }; }
    const t = db.transaction(['qsos', 'logs', 'arch'], 'readonly');
    const all = (s) => new Promise((res) => { const r = t.objectStore(s).getAll(); r.onsuccess = () => res(r.result); });
    const [qsos, logs, arch] = await Promise.all([all('qsos'), all('logs'), all('arch')]);
    db.close();
    const strip = (q) => { const { rev, seq, ...rest } = q; return rest; };
    const key = (q) => String(q.date ?? '') + String(q.time ?? '');
    const sort = (l) => l.slice().sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : (b.seq || 0) - (a.seq || 0))).map(strip);
    logs.sort((a, b) => (b.at || 0) - (a.at || 0));
    return {
      qsos: sort(qsos),
      archive: logs.map((e) => ({ id: e.id, title: e.title, count: e.count, qsos: sort(arch.filter((r) => r.a === e.id).map((r) => r.q)) })),
    };
  }, LOG_DB);
}

// A stored text as the tests knew it from local storage: the state key gives
// the settings with the log from the database in `qsos`, the archive key the
// archive from the database (null while it is empty); other keys are read
// from local storage.
export async function stored(page, key = STATE_KEY) {
  await settled(page);
  const text = await page.evaluate((k) => localStorage.getItem(k), key);
  if (key !== STATE_KEY && key !== AR_KEY) return text;
  const got = await storedLog(page);
  if (key === AR_KEY) return got.archive.length ? JSON.stringify(got.archive) : null;
  if (text === null && !got.qsos.length) return null;
  let doc = null;
  try { doc = JSON.parse(text); } catch { doc = null; }
  return JSON.stringify({ ...(doc && typeof doc === 'object' ? doc : {}), qsos: got.qsos });
}

// The page as served by a server that is not the backend: /api/ping is 404.
export async function browserOnly(page) {
  await page.route('**/api/ping', (r) => r.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' }));
}

// The page opened as a local file (the bytes the backend serves, written to a
// temporary file): no backend, downloads instead of saved files.
export async function openFromFile(page, server) {
  const html = Buffer.from(await (await fetch(server.url + '/')).arrayBuffer());
  const dir = mkdtempSync(join(tmpdir(), 'qx-file-'));
  const file = join(dir, 'index.html');
  writeFileSync(file, html);
  page.once('close', () => rmSync(dir, { recursive: true, force: true }));
  await page.goto(pathToFileURL(file).href);
  return file;
}

// The texts of the message area, oldest first, without the leading HH:MM.
export async function messages(page) {
  await settled(page);
  const lines = await page.locator('#msgs > *').allTextContents();
  return lines.map((t) => t.replace(/^\d\d:\d\d /, ''));
}

// keyer: a server whose keying port is a recording fake; `server.serialLog`
// is the file that gets one line "<ms> <dtr> <rts>" per line change (ms since
// the port was opened). Other specs keep the plain server.
export const serialTest = test.extend({
  // eslint-disable-next-line no-empty-pattern -- Playwright reads the fixtures a function names
  server: [async ({}, use) => {
    const logDir = mkdtempSync(join(tmpdir(), 'qx-serial-'));
    const log = join(logDir, 'serial.log');
    const s = await startServer(['--fake-serial', log]);
    try {
      await use({ port: s.port, dir: s.dir, url: s.url, serialLog: log });
    } finally {
      await stopServer(s);
      rmSync(logDir, { recursive: true, force: true });
    }
  }, { scope: 'worker' }],
});
