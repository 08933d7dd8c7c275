// A browser that can crash for real: Debian's Chromium started by hand with a
// profile on disk, driven over the DevTools protocol, and ended with SIGKILL
// of its browser process. Closing a Playwright context flushes the stores in
// order; a crash does not, and that is what the log has to survive.
//
//   const b = await launchProfile(profileDir);
//   await b.page.goto(server.url + '/');
//   ...
//   await b.kill();                       // as a crash: nothing is flushed
//   const again = await launchProfile(profileDir);   // the same profile
//
// The page's origin is the server's: keep the same server (same port) across
// a restart, or the stores of the first run belong to another origin.
import { chromium } from '@playwright/test';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

export const CHROMIUM = '/usr/bin/chromium';

// The flags of playwright.config.mjs, plus what a browser started outside
// Playwright needs to stay quiet and reachable.
export const CRASH_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-quic',
  '--no-default-browser-check', '--remote-debugging-port=0'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Process ids below `pid` (children, grandchildren...), from /proc.
function descendants(pid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name in parentheses may hold blanks: fields follow the last ')'.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), Number(fields[1]));
    } catch { /* gone meanwhile */ }
  }
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const p = queue.shift();
    for (const [child, pp] of parent) {
      if (pp === p && !out.includes(child)) {
        out.push(child);
        queue.push(child);
      }
    }
  }
  return out;
}

// Gone, or a zombie nobody has reaped yet (it runs nothing any more).
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

async function waitFor(what, test, timeoutMs) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// Starts Chromium on `profileDir` (created when missing) and connects to it.
// Returns { browser, context, page, pid, kill(), close() }: `context` is the
// profile's own (persistent) context, `page` its first tab.
export async function launchProfile(profileDir, { args = [], timeoutMs = 30_000 } = {}) {
  mkdirSync(profileDir, { recursive: true });
  // A killed browser leaves its single-instance lock behind. Chromium would
  // take it over only if the recorded process id is free; a reused id would
  // make the new browser hand its start to a stranger and quit.
  for (const name of ['SingletonLock', 'SingletonSocket', 'SingletonCookie', 'DevToolsActivePort'])
    rmSync(join(profileDir, name), { force: true });

  const child = spawn(CHROMIUM, [...CRASH_FLAGS, `--user-data-dir=${profileDir}`, ...args, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  let gone = false;
  exited.then(() => { gone = true; });

  const portFile = join(profileDir, 'DevToolsActivePort');
  let port;
  try {
    port = await waitFor('DevToolsActivePort', () => {
      if (gone) throw new Error(`chromium exited before listening:\n${stderr}`);
      if (!existsSync(portFile)) return 0;
      const n = Number(readFileSync(portFile, 'utf8').split('\n')[0]);
      return n > 0 ? n : 0;
    }, timeoutMs);
  } catch (e) {
    if (!gone) process.kill(child.pid, 'SIGKILL');
    await exited;
    throw e;
  }

  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: timeoutMs });
  const context = browser.contexts()[0];
  const page = context.pages()[0] ?? await context.newPage();

  // SIGKILL of the browser process: no unload, no store flushed. Its
  // renderers and helpers lose their parent and end on their own; any that
  // lingers past a few seconds is ended by its id.
  async function kill() {
    if (gone) return;
    const below = descendants(child.pid);
    process.kill(child.pid, 'SIGKILL');
    await exited;
    try {
      await waitFor('chromium\'s child processes to end', () => below.every((p) => !alive(p)), 5_000);
    } catch {
      for (const p of below) if (alive(p)) try { process.kill(p, 'SIGKILL'); } catch { /* ended */ }
      await waitFor('chromium\'s child processes to end', () => below.every((p) => !alive(p)), 5_000);
    }
    // The DevTools connection learns of the end by itself; nothing is left
    // to close on a dead browser.
  }

  // An orderly end, for a test's cleanup: SIGTERM, on which Chromium shuts
  // down as when its last window closes; killed if it has not ended in 10 s.
  async function close() {
    await browser.close().catch(() => {});  // over CDP this only disconnects
    if (gone) return;
    process.kill(child.pid, 'SIGTERM');
    await Promise.race([exited, sleep(10_000)]);
    if (!gone) await kill();
  }

  return { browser, context, page, pid: child.pid, kill, close, exited };
}
