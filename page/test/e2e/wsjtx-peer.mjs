// A WSJT-X stand-in for the end-to-end tests: builds real WSJT-X network
// datagrams (Qt data stream, big-endian, texts as a 32-bit byte count and
// UTF-8, QDateTime as Julian day, milliseconds of the day and a time spec) and
// sends them over UDP to the backend on this machine.
//
// Mirrors backend/wsjtx/tests/datagram.h: same defaults, same bytes (the
// backend's tests compare the two). Keep them in step.
//
//   import { wsjtxPeer, qtime } from './wsjtx-peer.mjs';
//   const peer = await wsjtxPeer(2237);
//   await peer.logged({ call: 'DL7ACA', off: qtime(new Date()) });
//   await peer.decode({ message: 'CQ K2UYH FN20' });
//   const req = await peer.received();   // a Reply or Highlight Callsign, read
//   await peer.stop();
//
// Run directly: `node wsjtx-peer.mjs hex` prints the default datagrams in hex;
// `node wsjtx-peer.mjs send <port>` sends one of each type to 127.0.0.1.
import dgram from 'node:dgram';
import { pathToFileURL } from 'node:url';

export const MAGIC = 0xadbccbda;
export const TYPES = { heartbeat: 0, status: 1, decode: 2, reply: 4, logged: 5, close: 6, adif: 12, highlight: 13 };

// A QDateTime for a JavaScript date, in UTC (spec 1) unless told otherwise.
export function qtime(date, spec = 1, offset = 0, zone = '') {
  const t = date.getTime();
  const day = Math.floor(t / 86400000);
  return { julianDay: day + 2440588, ms: t - day * 86400000, spec, offset, zone };
}

class Writer {
  constructor() {
    this.parts = [];
  }
  u8(v) {
    this.parts.push(Buffer.from([v & 0xff]));
    return this;
  }
  bool(v) {
    return this.u8(v ? 1 : 0);
  }
  u32(v) {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(v >>> 0);
    this.parts.push(b);
    return this;
  }
  i32(v) {
    const b = Buffer.alloc(4);
    b.writeInt32BE(v);
    this.parts.push(b);
    return this;
  }
  u64(v) {
    const b = Buffer.alloc(8);
    b.writeBigUInt64BE(BigInt(v));
    this.parts.push(b);
    return this;
  }
  i64(v) {
    const b = Buffer.alloc(8);
    b.writeBigInt64BE(BigInt(v));
    this.parts.push(b);
    return this;
  }
  u16(v) {
    const b = Buffer.alloc(2);
    b.writeUInt16BE(v);
    this.parts.push(b);
    return this;
  }
  // QDataStream writes a double as its eight IEEE 754 bytes, big-endian.
  f64(v) {
    const b = Buffer.alloc(8);
    b.writeDoubleBE(v);
    this.parts.push(b);
    return this;
  }
  // A QColor: spec (0 invalid, 1 RGB), alpha, red, green, blue, padding.
  color(c) {
    if (!c) return this.u8(0).u16(0xffff).u16(0).u16(0).u16(0).u16(0);
    return this.u8(1).u16(0xffff).u16(c.r * 0x101).u16(c.g * 0x101).u16(c.b * 0x101).u16(0);
  }
  // null writes a null text (count 0xFFFFFFFF).
  utf8(s) {
    if (s === null) return this.u32(0xffffffff);
    const bytes = Buffer.isBuffer(s) ? s : Buffer.from(String(s), 'utf8');
    this.u32(bytes.length);
    this.parts.push(bytes);
    return this;
  }
  dateTime({ julianDay, ms, spec = 1, offset = 0, zone = '' }) {
    this.i64(julianDay).u32(ms).u8(spec);
    if (spec === 2) this.i32(offset);
    if (spec === 3) this.utf8(zone);
    return this;
  }
  raw(buf) {
    this.parts.push(Buffer.from(buf));
    return this;
  }
  bytes() {
    return Buffer.concat(this.parts);
  }
}

// Reads what Writer writes; a read past the end throws.
export class Reader {
  constructor(buf) {
    this.buf = buf;
    this.pos = 0;
  }
  take(n) {
    if (this.pos + n > this.buf.length) throw new Error('datagram cut at ' + this.pos);
    const at = this.pos;
    this.pos += n;
    return at;
  }
  u8() { return this.buf.readUInt8(this.take(1)); }
  bool() { return this.u8() !== 0; }
  u16() { return this.buf.readUInt16BE(this.take(2)); }
  u32() { return this.buf.readUInt32BE(this.take(4)); }
  i32() { return this.buf.readInt32BE(this.take(4)); }
  f64() { return this.buf.readDoubleBE(this.take(8)); }
  utf8() {
    const n = this.u32();
    if (n === 0xffffffff) return null;
    const at = this.take(n);
    return this.buf.toString('utf8', at, at + n);
  }
  // A QColor as '#rrggbb', or null for an invalid one (a cleared mark).
  color() {
    const spec = this.u8(), a = this.u16(), r = this.u16(), g = this.u16(), b = this.u16();
    this.u16();
    if (spec === 0) return null;
    if (spec !== 1 || a !== 0xffff) throw new Error('colour spec ' + spec + ' alpha ' + a);
    return '#' + [r, g, b].map((v) => (v >> 8).toString(16).padStart(2, '0')).join('');
  }
}

// A Reply or Highlight Callsign as WSJT-X reads it; anything else throws.
// The whole datagram must be read.
export function readRequest(buf) {
  const r = new Reader(buf);
  if (r.u32() !== MAGIC) throw new Error('not a WSJT-X datagram');
  const schema = r.u32(), type = r.u32(), id = r.utf8();
  let m;
  if (type === TYPES.reply) {
    m = { type: 'reply', schema, id, time: r.u32(), snr: r.i32(), dt: r.f64(), df: r.u32(), mode: r.utf8(),
      message: r.utf8(), lowconf: r.bool(), modifiers: r.u8() };
  } else if (type === TYPES.highlight) {
    m = { type: 'highlight', schema, id, call: r.utf8(), bg: r.color(), fg: r.color(), last: r.bool() };
  } else {
    throw new Error('type ' + type);
  }
  if (r.pos !== buf.length) throw new Error((buf.length - r.pos) + ' bytes left over');
  return m;
}

export function datagram(type, id = 'WSJT-X', schema = 3) {
  return new Writer().u32(MAGIC).u32(schema).u32(type).utf8(id);
}

export const sampleAdif =
  '\n<adif_ver:5>3.1.0\n<programid:6>WSJT-X\n<EOH>\n' +
  '<call:6>DL7ACA <gridsquare:4>JO62 <mode:3>Q65 <rst_sent:3>-21 <rst_rcvd:3>-19 ' +
  '<qso_date:8>20251213 <time_on:6>123000 <qso_date_off:8>20251213 <time_off:6>123456 ' +
  '<band:4>23cm <freq:11>1296.065000 <station_callsign:6>OZ1ABC <my_gridsquare:6>JO55WM ' +
  '<tx_pwr:3>500 <comment:3>EME <name:4>Hans <prop_mode:3>EME <EOR>';

export const defaults = {
  heartbeat: { id: 'WSJT-X', schema: 3, maxSchema: 3, version: '2.7.0', revision: '6f3fa0' },
  status: {
    id: 'WSJT-X', schema: 3, dial: 1296065000, mode: 'Q65', dxcall: 'DL7ACA', report: '-21', txmode: 'Q65',
    txenabled: true, transmitting: false, decoding: true, rxdf: 1000, txdf: 1200,
    decall: 'OZ1ABC', degrid: 'JO55', dxgrid: 'JO62', watchdog: false, submode: 'D',
    fastMode: false, specialOp: 0, freqTolerance: 50, trPeriod: 60, configName: 'Default',
    txMessage: 'DL7ACA OZ1ABC JO55',
  },
  logged: {
    id: 'WSJT-X', schema: 3,
    off: { julianDay: 2461023, ms: 45296789, spec: 1 }, // 2025-12-13 12:34:56.789 UTC
    call: 'DL7ACA', grid: 'JO62', freq: 1296065000, mode: 'Q65', rsts: '-21', rstr: '-19',
    power: '500', comment: 'EME', name: 'Hans',
    on: { julianDay: 2461023, ms: 45000000, spec: 1 }, // 12:30:00 UTC
    opcall: 'OZ1ABC', mycall: 'OZ1ABC', mygrid: 'JO55WM', exsent: '', exrcvd: '', prop: 'EME',
  },
  close: { id: 'WSJT-X', schema: 3 },
  decode: {
    id: 'WSJT-X', schema: 3, isNew: true, time: 45240000, snr: -21, dt: 2.4, df: 1012, mode: ':',
    message: 'CQ K2UYH FN20', lowconf: false, offair: false,
  },
  adif: { id: 'WSJT-X', schema: 3, adif: sampleAdif },
};

export function heartbeat(o = {}) {
  const m = { ...defaults.heartbeat, ...o };
  return datagram(TYPES.heartbeat, m.id, m.schema).u32(m.maxSchema).utf8(m.version).utf8(m.revision).bytes();
}

export function status(o = {}) {
  const m = { ...defaults.status, ...o };
  return datagram(TYPES.status, m.id, m.schema)
    .u64(m.dial).utf8(m.mode).utf8(m.dxcall).utf8(m.report).utf8(m.txmode)
    .bool(m.txenabled).bool(m.transmitting).bool(m.decoding)
    .u32(m.rxdf).u32(m.txdf).utf8(m.decall).utf8(m.degrid).utf8(m.dxgrid)
    .bool(m.watchdog).utf8(m.submode)
    .bool(m.fastMode).u8(m.specialOp).u32(m.freqTolerance).u32(m.trPeriod)
    .utf8(m.configName).utf8(m.txMessage)
    .bytes();
}

// QSO Logged. `off` and `on` are QDateTimes, e.g. qtime(new Date()).
export function logged(o = {}) {
  const m = { ...defaults.logged, ...o };
  return datagram(TYPES.logged, m.id, m.schema)
    .dateTime(m.off).utf8(m.call).utf8(m.grid).u64(m.freq).utf8(m.mode)
    .utf8(m.rsts).utf8(m.rstr).utf8(m.power).utf8(m.comment).utf8(m.name)
    .dateTime(m.on).utf8(m.opcall).utf8(m.mycall).utf8(m.mygrid)
    .utf8(m.exsent).utf8(m.exrcvd).utf8(m.prop)
    .bytes();
}

// Decode. `time` is milliseconds since midnight UTC; msOfDay(new Date())
// gives now's.
export function decode(o = {}) {
  const m = { ...defaults.decode, ...o };
  return datagram(TYPES.decode, m.id, m.schema)
    .bool(m.isNew).u32(m.time).i32(m.snr).f64(m.dt).u32(m.df).utf8(m.mode).utf8(m.message)
    .bool(m.lowconf).bool(m.offair)
    .bytes();
}

export const msOfDay = (date) => date.getTime() % 86400000;

// The Reply WSJT-X takes for a decode: its own fields, no modifier key.
export function reply(o = {}) {
  const m = { ...defaults.decode, ...o };
  return datagram(TYPES.reply, m.id, m.schema)
    .u32(m.time).i32(m.snr).f64(m.dt).u32(m.df).utf8(m.mode).utf8(m.message).bool(m.lowconf).u8(0)
    .bytes();
}

// Highlight Callsign; colours { r, g, b } or null (clears the mark).
export function highlight(id, call, bg, fg, last = false) {
  return datagram(TYPES.highlight, id, 3).utf8(call).color(bg).color(fg).bool(last).bytes();
}

export function close(o = {}) {
  const m = { ...defaults.close, ...o };
  return datagram(TYPES.close, m.id, m.schema).bytes();
}

// Logged ADIF: the whole ADIF text of one QSO.
export function loggedAdif(o = {}) {
  const m = { ...defaults.adif, ...o };
  return datagram(TYPES.adif, m.id, m.schema).utf8(m.adif).bytes();
}

// A UDP socket on 127.0.0.1 that sends datagrams to `port`. With
// { multicast: group } it sends to that group through the loopback interface
// only (time-to-live 0), so nothing leaves the machine.
export async function wsjtxPeer(port, { multicast = null } = {}) {
  const sock = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => {
    sock.once('error', reject);
    sock.bind(0, multicast ? undefined : '127.0.0.1', () => {
      sock.off('error', reject);
      resolve();
    });
  });
  const host = multicast ?? '127.0.0.1';
  if (multicast) {
    sock.setMulticastInterface('127.0.0.1');
    sock.setMulticastLoopback(true);
    sock.setMulticastTTL(0);
  }
  const send = (buf) =>
    new Promise((resolve, reject) => sock.send(buf, port, host, (err) => (err ? reject(err) : resolve())));
  // What the backend sends back: each datagram with the port it came from,
  // in order of arrival.
  const inbox = [];
  let wake = null;
  sock.on('message', (buf, rinfo) => {
    inbox.push({ buf, port: rinfo.port, address: rinfo.address });
    if (wake) wake();
  });
  async function next(ms) {
    const until = Date.now() + ms;
    while (!inbox.length && Date.now() < until) {
      await new Promise((resolve) => {
        const t = setTimeout(resolve, until - Date.now());
        wake = () => { clearTimeout(t); resolve(); };
      });
      wake = null;
    }
    return inbox.shift() ?? null;
  }
  return {
    // The sender's address as the backend reports it in "from".
    from: `127.0.0.1:${sock.address().port}`,
    send,
    heartbeat: (o) => send(heartbeat(o)),
    status: (o) => send(status(o)),
    logged: (o) => send(logged(o)),
    close: (o) => send(close(o)),
    adif: (o) => send(loggedAdif(o)),
    decode: (o) => send(decode(o)),
    // The next datagram the backend sent to this peer, read as a request
    // (with `port`, `address` and the raw `bytes`), or null after `ms`.
    async received(ms = 5000) {
      const d = await next(ms);
      return d && { ...readRequest(d.buf), port: d.port, address: d.address, bytes: d.buf };
    },
    // Every request that came within `ms`.
    async drain(ms = 300) {
      const out = [];
      for (let d = await next(ms); d; d = await next(ms)) out.push({ ...readRequest(d.buf), port: d.port, bytes: d.buf });
      return out;
    },
    stop: () => new Promise((resolve) => sock.close(resolve)),
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const all = { heartbeat: heartbeat(), status: status(), logged: logged(), close: close(), adif: loggedAdif(), decode: decode() };
  // What the peer expects back from the logbook.
  const requests = {
    reply: reply(),
    highlight: highlight('WSJT-X', 'K2UYH', { r: 0xc0, g: 0x20, b: 0x20 }, { r: 0xff, g: 0xff, b: 0xff }),
    clear: highlight('WSJT-X', 'K2UYH', null, null),
  };
  const [cmd, arg] = process.argv.slice(2);
  if (cmd === 'hex') {
    for (const [name, buf] of Object.entries({ ...all, ...requests })) console.log(`${name} ${buf.toString('hex')}`);
  } else if (cmd === 'send' && Number(arg) > 0) {
    const peer = await wsjtxPeer(Number(arg));
    for (const buf of Object.values(all)) await peer.send(buf);
    console.log(peer.from);
    await peer.stop();
  } else {
    console.error('usage: node wsjtx-peer.mjs hex | send <port>');
    process.exit(2);
  }
}
