// hamlib's own daemons for the end-to-end tests: rigctld -m 1 (dummy radio)
// and rotctld -m 1 (dummy rotator) on a free port of 127.0.0.1, set and read
// with their command-line clients (rigctl -m 2, rotctl -m 2).
import { spawn, execFile } from 'node:child_process';
import { createServer, connect } from 'node:net';

export async function freePort() {
  const srv = createServer();
  await new Promise((res) => srv.listen(0, '127.0.0.1', res));
  const { port } = srv.address();
  await new Promise((res) => srv.close(res));
  return port;
}

const answers = (port) => new Promise((res) => {
  const s = connect(port, '127.0.0.1');
  s.once('connect', () => { s.destroy(); res(true); });
  s.once('error', () => res(false));
});

// program: 'rigctld' or 'rotctld'. Returns { port, client(...args), stop(), start() }.
export async function daemon(program, port = 0) {
  port = port || await freePort();
  let child = null;
  const d = {
    port,
    async start() {
      child = spawn(program, ['-m', '1', '-T', '127.0.0.1', '-t', String(port)], { stdio: 'ignore' });
      child.on('error', () => {});
      for (let i = 0; i < 200 && !(await answers(port)); i++) await new Promise((r) => setTimeout(r, 20));
      if (!(await answers(port))) throw new Error(`${program} does not listen on ${port} (Debian's libhamlib-utils)`);
    },
    async stop() {
      if (!child || child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((r) => child.once('exit', r));
      process.kill(child.pid, 'SIGTERM');
      await gone;
    },
    // The daemon's client against it; its output.
    client(...args) {
      const prog = program === 'rigctld' ? 'rigctl' : 'rotctl';
      return new Promise((res, rej) => execFile(prog, ['-m', '2', '-r', `127.0.0.1:${port}`, ...args.map(String)],
        (err, out) => (err ? rej(err) : res(out))));
    },
    // rotctl's position as numbers.
    async position() {
      const [az, el] = (await d.client('p')).trim().split(/\s+/).map(Number);
      return { az, el };
    },
  };
  await d.start();
  return d;
}

// A daemon that misbehaves as a broken rigctld or rotctld would: 'silent'
// never answers, 'noise' answers every command with a line that is no
// reply, 'endless' sends one line without end, 'answers' replies from
// `table` ("+f" -> the whole reply text, or a function of the command;
// "RPRT -11" for commands it lacks).
// Returns { port, stop() }.
export async function hostile(kind, table = {}) {
  const socks = new Set();
  const srv = createServer((s) => {
    socks.add(s);
    s.on('close', () => socks.delete(s));
    s.on('error', () => {});
    if (kind === 'endless') {
      const chunk = Buffer.alloc(65536, 'x');
      const pump = () => { while (!s.destroyed && s.write(chunk)); };
      s.on('drain', pump);
      pump();
    }
    let buf = '';
    s.on('data', (d) => {
      buf += d.toString('latin1');
      for (let nl; (nl = buf.indexOf('\n')) >= 0;) {
        const cmd = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        if (kind === 'noise') s.write('\x13\x37 zzz ~~ garbage 12345\n');
        if (kind === 'answers') s.write((typeof table === 'function' ? table(cmd) : table[cmd]) ?? 'RPRT -11\n');
      }
    });
  });
  await new Promise((res) => srv.listen(0, '127.0.0.1', res));
  return {
    port: srv.address().port,
    async stop() {
      for (const s of socks) s.destroy();
      await new Promise((res) => srv.close(res));
    },
  };
}

// A rigctld reply table: frequency `f` (as text) and mode `m`.
export const rigAnswers = (f, m = 'CW') => ({
  '+f': `get_freq:\nFrequency: ${f}\nRPRT 0\n`,
  '+m': `get_mode:\nMode: ${m}\nPassband: 500\nRPRT 0\n`,
});
