// A program on a network of its own, with a second computer on it: the
// qx-testserver runs in a network namespace made here (10.213.7.1), a
// second namespace inside it is the other computer (10.213.7.2), joined by a
// veth pair. The page reaches the server over a unix socket relayed to
// 127.0.0.1 on both sides, at the same port number, so the page's origin is
// what the server expects. Nothing leaves the namespaces.
import { spawn, spawnSync } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../../..');
export const OWN = '10.213.7.1';
export const OTHER = '10.213.7.2';

// Whether this machine lets us make namespaces and veth pairs.
export const canMakeNetworks = () =>
  spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link add qxa type veth peer name qxb && unshare -n true'], {
    stdio: 'ignore',
  }).status === 0 && spawnSync('nsenter', ['--version'], { stdio: 'ignore' }).status === 0;

const pipeBoth = (a, b) => {
  a.pipe(b);
  b.pipe(a);
  a.on('error', () => b.destroy());
  b.on('error', () => a.destroy());
};

const SCRIPT = `
set -e
ip link set lo up
ip link add qxa type veth peer name qxb
ip addr add ${OWN}/24 dev qxa
ip link set qxa up
unshare -n sleep 3600 &
peer=$!
own=$(readlink /proc/self/ns/net)
while [ "$(readlink /proc/$peer/ns/net)" = "$own" ]; do sleep 0.02; done
ip link set qxb netns $peer
nsenter -t $peer -n sh -c 'ip link set lo up && ip addr add ${OTHER}/24 dev qxb && ip link set qxb up'
echo "peer $peer"
"$NODE" -e 'const n=require("net");n.createServer(c=>{const t=n.connect(+process.argv[2],"127.0.0.1");c.pipe(t);t.pipe(c);c.on("error",()=>t.destroy());t.on("error",()=>c.destroy())}).listen(process.argv[1])' "$SOCK" "$PORT" &
relay=$!
while [ ! -S "$SOCK" ]; do sleep 0.02; done
echo "relay $relay"
exec "$BIN" --port "$PORT" --dir "$DIR"
`;

export async function startNetServer() {
  const bin = process.env.QX_TESTSERVER || resolve(root, 'build/qx-testserver');
  const dir = mkdtempSync(join(tmpdir(), 'qx-e2e-net-'));
  const sock = join(dir, 'relay.sock');
  const proxy = createServer((c) => pipeBoth(c, connect(sock)));
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  const port = proxy.address().port;
  const child = spawn('unshare', ['-rn', 'sh', '-c', SCRIPT], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, NODE: process.execPath, SOCK: sock, PORT: String(port), BIN: bin, DIR: dir,
      LUNABOOK_NOBROWSER: '1', XDG_DATA_HOME: dir },
  });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  let out = '';
  const [peer, relay] = await new Promise((res, rej) => {
    child.on('exit', (code) => rej(new Error('network server exited with ' + code + '\n' + err)));
    child.stdout.on('data', (d) => {
      out += d;
      const p = /^peer (\d+)$/m.exec(out);
      const r = /^relay (\d+)$/m.exec(out);
      if (p && r && /^listening /m.test(out)) res([Number(p[1]), Number(r[1])]);
    });
  });
  child.removeAllListeners('exit');
  return {
    url: `http://127.0.0.1:${port}`,
    // One datagram from the other computer to this one's `udpPort`.
    send(bytes, udpPort) {
      const js = `const s=require('dgram').createSocket('udp4');s.send(Buffer.from('${Buffer.from(bytes).toString('base64')}','base64'),${udpPort},'${OWN}',(e)=>{s.close();process.exit(e?1:0)})`;
      const r = spawnSync('nsenter', ['-t', String(peer), '-n', process.execPath, '-e', js], { encoding: 'utf8' });
      if (r.status !== 0) throw new Error('send from ' + OTHER + ' failed: ' + r.stderr);
    },
    async stop() {
      const gone = new Promise((r) => child.once('exit', r));
      process.kill(child.pid, 'SIGTERM');
      await gone;
      for (const pid of [peer, relay]) {
        try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
      }
      proxy.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

