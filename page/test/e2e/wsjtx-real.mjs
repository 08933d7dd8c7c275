// WSJT-X itself for the end-to-end tests (Debian's wsjtx, xvfb, xdotool and
// imagemagick): one Xvfb on a display it picks itself, one WSJT-X on it with a
// configuration of its own, driven as an operator would, by clicks and keys
// at offsets in its windows (there is no window manager). WAV files come from
// the package's own simulator, jt65sim.
//
// Nothing of the machine's own WSJT-X is touched: HOME, the XDG folders and
// the temporary folder (WSJT-X's shared memory and jt9's files) are a fresh
// folder, and the rig name (hence the settings file, the shared memory key
// and the window titles) is this run's own. Everything started is stopped by
// its process id.
//
//   const w = await realWsjtx({ port, call: 'OZ1ABC', grid: 'JO65HP' });
//   await w.dial('144.120');
//   await w.open(await w.wav('OZ1ABC K2UYH FN20', '0301'));
//   await w.logQso({ rsts: '-21', rstr: '-19', power: '500' });
//   await w.quit();  // File > Exit: WSJT-X sends Close
//   await w.stop();  // whatever is left, and the folder
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, renameSync, rmSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const run = (prog, args, opts = {}) =>
  new Promise((res, rej) =>
    execFile(prog, args, { timeout: 30_000, ...opts }, (err, out, errOut) =>
      err ? rej(new Error(`${prog} ${args.join(' ')}: ${err.message}${errOut ? '\n' + errOut : ''}`)) : res(out)));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives something other than null/undefined/false.
async function until(what, fn, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => null);
    if (v !== null && v !== undefined && v !== false) return v;
    if (Date.now() > end) throw new Error('WSJT-X: timed out waiting for ' + what);
    await sleep(100);
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The children of a process (jt9 is WSJT-X's).
const childrenOf = (pid) => {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((t) =>
      readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
  } catch {
    return [];
  }
};

async function end(pid, ms = 5000) {
  if (!pid || !alive(pid)) return;
  try { process.kill(pid, 'SIGTERM'); } catch { return; }
  const t = Date.now() + ms;
  while (alive(pid) && Date.now() < t) await sleep(50);
  if (alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
}

// Window offsets of WSJT-X 2.6.1's main window at its default size
// (880x685) and of its Log QSO dialog, found on screenshots.
const AT = {
  fileMenu: [19, 9],
  logQso: [51, 395],
  bandBox: [42, 432],
  dlg: { rsts: [138, 123], rstr: [202, 123], power: [217, 154] },
  // The single-period decode list, on the screen.
  decodes: { x: 12, y: 102, w: 410, h: 290 },
};

// Starts Xvfb and WSJT-X sending to 127.0.0.1:`port`, JT65 B with VHF
// features on. Returns when WSJT-X's main window is up.
export async function realWsjtx({ port, call, grid }) {
  const dir = mkdtempSync(join(tmpdir(), 'qx-wsjtx-'));
  const rig = 'qxtest' + process.pid;
  const home = join(dir, 'home');
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
    TMPDIR: join(dir, 'tmp'),
    // Decimal points in what is typed, whatever the machine's language.
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
  };
  for (const d of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.TMPDIR]) mkdirSync(d, { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  // The dial frequency is not read from here at start: dial() types it.
  writeFileSync(join(env.XDG_CONFIG_HOME, `WSJT-X - ${rig}.ini`), [
    '[Configuration]', `MyCall=${call}`, `MyGrid=${grid}`, 'Rig=None', 'UDPServer=127.0.0.1', `UDPServerPort=${port}`,
    'AcceptUDPRequests=true', 'VHFUHF=true',
    '[Common]', 'Mode=JT65', 'ModeTx=JT65',
    // Sub-mode B; read from [General] only.
    '[General]', 'SubMode_JT65=1', '',
  ].join('\n'));

  const procs = { xvfb: null, wsjtx: null };
  // A test process that ends without stop() (a crash, an exit in the
  // middle) leaves nothing running: killed at once, by process id.
  const orphans = () => {
    for (const p of [...(procs.wsjtx ? [procs.wsjtx.pid, ...childrenOf(procs.wsjtx.pid)] : []), procs.xvfb?.pid]) {
      if (p) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
    }
  };
  process.once('exit', orphans);
  const w = {
    dir,
    // The id WSJT-X sends in every datagram.
    id: `WSJT-X - ${rig}`,
    display: '',
    log: '',
    async stop() {
      process.off('exit', orphans);
      const kids = procs.wsjtx ? childrenOf(procs.wsjtx.pid) : [];
      await end(procs.wsjtx?.pid);
      for (const k of kids) await end(k);
      await end(procs.xvfb?.pid);
      rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
    // Xvfb picks a free display and writes its number to fd 3.
    procs.xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'], env });
    procs.xvfb.on('error', () => {});
    if (!procs.xvfb.pid) throw new Error("Xvfb not found (Debian's xvfb)");
    w.display = ':' + await new Promise((res, rej) => {
      let got = '';
      const t = setTimeout(() => rej(new Error('Xvfb gave no display')), 30_000);
      procs.xvfb.stdio[3].on('data', (d) => {
        got += d;
        if (got.includes('\n')) { clearTimeout(t); res(got.trim()); }
      });
      procs.xvfb.once('exit', () => { clearTimeout(t); rej(new Error("Xvfb ended (Debian's xvfb)")); });
    });
    env.DISPLAY = w.display;

    procs.wsjtx = spawn('wsjtx', [`--rig-name=${rig}`], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
    procs.wsjtx.on('error', (e) => { w.log += e.message; });
    if (!procs.wsjtx.pid) throw new Error("wsjtx not found (Debian's wsjtx)");
    procs.wsjtx.stdout.on('data', (d) => { w.log += d; });
    procs.wsjtx.stderr.on('data', (d) => { w.log += d; });

    const xdo = (...args) => run('xdotool', args.map(String), { env });
    const find = async (re) => (await xdo('search', '--onlyvisible', '--name', re).catch(() => '')).trim().split('\n').filter(Boolean)[0] ?? null;
    const main = await until('its main window (Debian\'s wsjtx and xdotool)', async () => {
      if (procs.wsjtx.exitCode !== null) throw new Error('wsjtx ended: ' + w.log);
      return find(`^WSJT-X - ${rig} +v`);
    }, 60_000).catch((e) => { throw new Error(e.message + (w.log ? '\n' + w.log : '')); });
    const click = async (win, [x, y]) => xdo('mousemove', '--window', win, x, y, 'click', 1);
    const focus = (win) => xdo('windowfocus', '--sync', win);
    const type = (text) => xdo('type', '--delay', 20, '--', text);

    Object.assign(w, {
      pid: procs.wsjtx.pid,
      // The dial frequency typed into the band box, in MHz ('144.120').
      async dial(mhz) {
        await focus(main);
        await click(main, AT.bandBox);
        await xdo('key', 'ctrl+a');
        await type(mhz);
        await xdo('key', 'Return');
      },
      // A WAV of one JT65 B signal at WSJT-X's receive frequency (1500 Hz)
      // carrying `message`, some 8 dB above where decoding gets doubtful;
      // `hhmm` is the period's time, taken from the file's name. Returns its
      // path. (A locator far north, second letter R, is sent as a prefix.)
      async wav(message, hhmm, snr = -16) {
        const at = join(dir, 'wav-' + hhmm);
        mkdirSync(at);
        // The simulator writes 000000_0001.wav into the folder it runs in.
        await run('jt65sim', ['-m', 'B', '-n', '1', '-f', '1', '-s', '\\' + snr, '-M', message], { cwd: at, env });
        const file = join(at, `261218_${hhmm}.wav`);
        renameSync(join(at, '000000_0001.wav'), file);
        return file;
      },
      // File > Open (Ctrl+O) with the file's path typed in.
      async open(file) {
        await focus(main);
        await xdo('key', 'ctrl+o');
        const dlg = await until('the Open File dialog', () => find('^Open File$'));
        await focus(dlg);
        await type(file);
        await xdo('key', 'Return');
        await until('the Open File dialog to close', async () => !(await find('^Open File$')));
      },
      // Log QSO, the reports and power typed into its dialog, then OK (Enter).
      async logQso({ rsts, rstr, power }) {
        await focus(main);
        await click(main, AT.logQso);
        const dlg = await until('the Log QSO dialog', () => find(`^WSJT-X - ${rig} .* - Log QSO$`));
        await focus(dlg);
        for (const [k, v] of [['rsts', rsts], ['rstr', rstr], ['power', power]]) {
          await click(dlg, AT.dlg[k]);
          await xdo('key', 'ctrl+a');
          await type(v);
        }
        await xdo('key', 'Return');
        await until('the Log QSO dialog to close', async () => !(await find(`^WSJT-X - ${rig} .* - Log QSO$`)));
      },
      // How many pixels of the decode list have colour `hex` ('#20a040').
      async pixels(hex) {
        const { x, y, w: cw, h } = AT.decodes;
        const shot = join(dir, 'screen.png');
        await run('import', ['-window', 'root', shot], { env });
        const out = await run('convert', [shot, '-crop', `${cw}x${h}+${x}+${y}`, '+repage',
          '-fill', 'black', '+opaque', hex, '-fill', 'white', '-opaque', hex, '-format', '%[fx:round(mean*w*h)]', 'info:']);
        return Number(out.trim());
      },
      // A screenshot of the whole screen, for looking at a failure.
      screenshot: (file) => run('import', ['-window', 'root', file], { env }),
      // File > Exit, as an operator ends it; waits until it has ended.
      async quit() {
        const ended = () => procs.wsjtx.exitCode !== null || procs.wsjtx.signalCode !== null;
        // The menu may take a moment to open on a busy machine: tried again.
        for (let i = 0; i < 3 && !ended(); i++) {
          await focus(main).catch(() => {});
          await click(main, AT.fileMenu).catch(() => {});
          await sleep(500);
          // Up from the menu's top goes round to its last item, Exit.
          await xdo('key', 'Up').catch(() => {});
          await xdo('key', 'Return').catch(() => {});
          await until('WSJT-X to end', async () => ended(), 15_000).catch(() => {});
        }
        if (!ended()) throw new Error('WSJT-X did not end by File > Exit');
      },
    });
    return w;
  } catch (e) {
    await w.stop();
    throw e;
  }
}
