// The crash harness itself: what a committed strict IndexedDB transaction and
// an acknowledged journal append leave behind when the browser process is
// killed right after, and a restart on the same profile.
import { test, expect } from './fixtures.mjs';
import { launchProfile } from './crash.mjs';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

test.setTimeout(120_000);

// Runs in the page: one value put in a strict-durability transaction, the
// promise resolving on its commit.
function putStrict([key, value]) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('crash-probe', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', 'readwrite', { durability: 'strict' });
      tx.objectStore('kv').put(value, key);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    };
  });
}

function readAll() {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('crash-probe', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const req = open.result.transaction('kv').objectStore('kv').getAll();
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    };
  });
}

async function post(page, route, body) {
  return page.evaluate(async ([r, b]) => {
    const res = await fetch('/api/journal/' + r, { method: 'POST', headers: { 'X-Varovo': '1' }, body: b });
    return { status: res.status, body: await res.text() };
  }, [route, body]);
}

test('a strict commit and an acknowledged append survive SIGKILL of the browser, round after round',
  async ({ server }) => {
    const profile = mkdtempSync(join(tmpdir(), 'qx-crash-'));
    const journal = join(server.dir, 'EME files', 'qx-journal.jsonl');
    // The worker's server is shared: a journal an earlier test left is set
    // aside first.
    const aside = await fetch(server.url + '/api/journal/aside', { method: 'POST', headers: { 'X-Varovo': '1' } });
    expect(aside.status).toBe(200);
    let b;
    try {
      // Three crashes on one profile: the stale lock of each is taken over.
      const rounds = 3;
      for (let i = 0; i < rounds; i++) {
        b = await launchProfile(profile);
        await b.page.goto(server.url + '/api/ping');
        // Everything of the earlier rounds is back.
        const kept = await b.page.evaluate(readAll);
        expect(kept).toEqual(Array.from({ length: i }, (_, k) => ({ round: k })));
        const read = await post(b.page, 'read', '');
        expect(read.status).toBe(200);
        const back = JSON.parse(read.body);
        expect(back.ops.map((o) => o.id)).toEqual(Array.from({ length: i }, (_, k) => `q${k}`));
        expect(back.torn).toBe(false);

        const op = { kind: 'add', id: `q${i}`, rev: 1, contest: 'c1', qso: { call: 'OZ1ABC', note: 'x'.repeat(300) } };
        const appended = await post(b.page, 'append', JSON.stringify([op]));
        expect(appended.status).toBe(200);
        await b.page.evaluate(putStrict, [`r${i}`, { round: i }]);
        const pid = b.pid;
        await b.kill();
        expect(() => process.kill(pid, 0)).toThrow();
      }
      // The journal file itself: one checksummed line per acknowledged append.
      const lines = readFileSync(journal, 'utf8').split('\n');
      expect(lines.pop()).toBe('');
      expect(lines).toHaveLength(rounds);
      for (const [k, l] of lines.entries()) {
        expect(l).toMatch(/^[0-9a-f]{8} \{/);
        expect(JSON.parse(l.slice(9)).id).toBe(`q${k}`);
      }
      b = await launchProfile(profile);
      await b.page.goto(server.url + '/api/ping');
      expect(await b.page.evaluate(readAll)).toHaveLength(rounds);
    } finally {
      await b?.close();
      // A killed browser's helper processes may still be writing into the
      // profile for a moment.
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  });
