import { test } from 'node:test';
import assert from 'node:assert/strict';
import { baseCall, sameQso, repeatKey, dupeKey, qsoCalc, qsoCalcMore, qsoCalcChange, scoreBand, num, square, typedKm } from '../../../src/log/judge.js';
import { loc2ll, distKm, fullLoc } from '../../../src/moon/geo.js';
import { fewChanged } from '../../../src/log/logindex.js';

const MY = 'JO65HP';

// A log written oldest first, as one reads it; the page keeps it newest first.
// Each row: [call, band, mode, qst, loc].
function log(rows) {
  return rows.map(([call, band, mode, qst, loc], i) => ({
    id: 'q' + i, call, band, mode, qst, loc, date: '20260101', time: '1200' + String(i).padStart(2, '0'),
  })).reverse();
}
const flags = (qsos, opt = {}, my = MY) => {
  const c = qsoCalc(qsos, opt, my);
  return [...qsos].reverse().map((q) => c.get(q.id).flg);
};

test('station identity: the longest part with a digit and a letter; equally long calls stay together', () => {
  const cases = [
    ['dl1abc', 'DL1ABC'],
    ['OZ/DL1ABC/P', 'DL1ABC'],
    ['DL1ABC/P', 'DL1ABC'],
    ['DL1ABC/A', 'DL1ABC'],
    ['DL1ABC/MM', 'DL1ABC'],
    ['PA/DL1ABC', 'DL1ABC'],
    ['OH0/K1JT', 'K1JT'],
    ['K1JT/OH0', 'K1JT'],
    // Equal length: a part with a letter after its last digit (a call) wins
    // over a prefix; two calls or two prefixes of one length name the
    // station together, in alphabetical order.
    ['OH0/K1A', 'K1A'],
    ['OH0/W1B', 'W1B'],
    ['K1A/OH0', 'K1A'],
    ['OH0/K1A/P', 'K1A'],
    ['3D2/K1A', 'K1A'],
    ['VP2V/W1AW', 'VP2V/W1AW'],
    ['W1AW/VP2V', 'VP2V/W1AW'],
    ['VK9X/K1JT/P', 'K1JT/VK9X'],
    ['K1A/W1B', 'K1A/W1B'],
    ['OH0/3D2', '3D2/OH0'],
    ['OH0/3D2A', '3D2A'],
    ['EA8/OZ1X', 'OZ1X'], // EA8 has 3 characters; OZ1X is longer
    ['ABC/DEF', 'ABC/DEF'], // no part with a digit: the whole text
    ['TEST', 'TEST'],
    ['A1/B2', 'A1/B2'], // parts too short
    ['123/4567', '123/4567'], // no letters
    ['', ''],
    [undefined, ''],
  ];
  for (const [c, b] of cases) assert.equal(baseCall(c), b, `baseCall(${c})`);
  // Pairs of calls: one station or two, and so a duplicate or not.
  const pairs = [
    ['VK9X/K1JT', 'VK9X/W7EW', false],
    ['VP2E/K1JT', 'VP2E/W1AW', false],
    ['VK9X/K1JT', 'K1JT/VK9X', true],
    ['VK9X/K1JT', 'VK9X/K1JT/P', true],
    ['VK9X/K1JT', 'K1JT', false],
    ['OZ/DL1ABC/P', 'DL1ABC', true],
    ['DL/OK1DFC/P', 'OK1DFC', true],
    ['OH0/K1A', 'K1A', true],
    ['DL1ABC', 'DL1ABD', false],
  ];
  for (const [a, b, same] of pairs) {
    assert.equal(baseCall(a) === baseCall(b), same, `${a} and ${b}`);
    const q = (call, id) => ({ id, call, band: '2m', mode: 'CW', qst: 'Y', loc: 'FN20', date: '20260101', time: id === 'a' ? '120000' : '121000' });
    const c = qsoCalc([q(b, 'b'), q(a, 'a')], {}, MY);
    assert.equal(c.get('b').flg === 'D', same, `${b} after ${a} is a duplicate`);
  }
});

test('dupeKey: band, base call, mode group unless dupeBand is on', () => {
  const cases = [
    [{ call: 'OZ/DL1ABC/P', band: '2m', mode: 'CW' }, {}, '2m|DL1ABC|CW'],
    [{ call: 'DL1ABC', band: '2m', mode: 'Q65A' }, {}, '2m|DL1ABC|DG'],
    [{ call: 'DL1ABC', band: '2m', mode: 'SSB' }, {}, '2m|DL1ABC|PH'],
    [{ call: 'DL1ABC', band: '2m', mode: '' }, undefined, '2m|DL1ABC|DG'],
    [{ call: 'DL1ABC', mode: 'CW' }, {}, '|DL1ABC|CW'],
    [{ call: 'DL1ABC', band: '2m', mode: 'CW' }, { dupeBand: true }, '2m|DL1ABC|'],
  ];
  for (const [q, opt, key] of cases) assert.equal(dupeKey(q, opt), key);
});

test('qsoCalc flags small logs', () => {
  const cases = [
    {
      name: 'portable and prefixed call is a duplicate of the plain call',
      rows: [['DL1ABC', '2m', 'CW', 'Y', 'JO31'], ['OZ/DL1ABC/P', '2m', 'CW', 'Y', 'JO31MM']],
      want: ['N', 'D'],
    },
    {
      name: 'two stations behind the same prefix are no duplicates of each other',
      rows: [['OH0/K1A', '2m', 'CW', 'Y', 'KP00'], ['OH0/W1B', '2m', 'CW', 'Y', 'KP00'], ['K1A', '2m', 'CW', 'Y', 'FN42']],
      want: ['N', '', 'D'],
    },
    {
      name: 'a call without digits is its own base call',
      rows: [['ABC/DEF', '2m', 'CW', 'Y', 'JO31'], ['ABC', '2m', 'CW', 'Y', 'JO32'], ['ABC/DEF', '2m', 'CW', 'Y', 'JO33']],
      want: ['N', 'N', 'D'],
    },
    {
      name: 'CW and Q65A on 2m are both valid with dupeBand off',
      rows: [['K1JT', '2m', 'CW', 'Y', 'FN20'], ['K1JT', '2m', 'Q65A', 'Y', 'FN20']],
      want: ['N', ''],
    },
    {
      name: 'CW and Q65A on 2m: the later is a duplicate with dupeBand on',
      opt: { dupeBand: true },
      rows: [['K1JT', '2m', 'CW', 'Y', 'FN20'], ['K1JT', '2m', 'Q65A', 'Y', 'FN20']],
      want: ['N', 'D'],
    },
    {
      name: 'Q65A and JT65B are the same group',
      rows: [['K1JT', '2m', 'Q65A', 'Y', 'FN20'], ['K1JT', '2m', 'JT65B', 'Y', 'FN20']],
      want: ['N', 'D'],
    },
    {
      name: 'another band is no duplicate',
      rows: [['K1JT', '2m', 'CW', 'Y', 'FN20'], ['K1JT', '70cm', 'CW', 'Y', 'FN20']],
      want: ['N', 'N'],
    },
    {
      name: 'incomplete then complete: the complete one counts',
      rows: [['K1JT', '2m', 'CW', 'N', 'FN20'], ['K1JT', '2m', 'CW', 'Y', 'FN20']],
      want: ['U', 'N'],
    },
    {
      name: 'an incomplete QSO works no square',
      rows: [['K1JT', '2m', 'CW', 'N', 'FN20'], ['W1AW', '2m', 'CW', 'Y', 'FN20']],
      want: ['U', 'N'],
    },
    {
      name: 'no locator first is "!", the later one with a locator is "D"',
      rows: [['K1JT', '2m', 'CW', 'Y', ''], ['K1JT', '2m', 'CW', 'Y', 'FN20']],
      want: ['!', 'D'],
    },
    {
      name: 'an invalid or missing locator is "!"',
      rows: [['K1JT', '2m', 'CW', 'Y', 'XX99'], ['W1AW', '2m', 'CW', 'Y', undefined], ['G3SEK', '2m', 'CW', 'Y', 'IO91VP12']],
      want: ['!', '!', '!'],
    },
    {
      name: 'a duplicate works no square; the square is per band and case-blind',
      rows: [['K1JT', '2m', 'CW', 'Y', 'FN20'], ['K1JT', '2m', 'CW', 'Y', 'FN21'], ['W1AW', '2m', 'CW', 'Y', 'fn21ab'],
        ['W2XX', '2m', 'CW', 'Y', 'FN21'], ['W3XX', '70cm', 'CW', 'Y', 'FN21']],
      want: ['N', 'D', 'N', '', 'N'],
    },
    {
      name: 'QSOs without a band share the empty band',
      rows: [['K1JT', undefined, 'CW', 'Y', 'FN20'], ['K1JT', '', 'CW', 'Y', 'FN20']],
      want: ['N', 'D'],
    },
  ];
  for (const c of cases) assert.deepEqual(flags(log(c.rows), c.opt), c.want, c.name);
});

test('qsoCalc distance: whole km rounded down, 0 without either position', () => {
  const qsos = log([['K1JT', '2m', 'CW', 'Y', 'FN20'], ['W1AW', '2m', 'CW', 'Y', ''], ['G3SEK', '2m', 'CW', 'N', 'IO91VP']]);
  const exact = distKm(loc2ll(MY), loc2ll('FN20'));
  const c = qsoCalc(qsos, {}, MY);
  assert.equal(c.get('q0').km, Math.floor(exact));
  assert.notEqual(Math.floor(exact), exact);
  assert.equal(c.get('q1').km, 0);
  assert.equal(c.get('q2').km, Math.floor(distKm(loc2ll(MY), loc2ll('IO91VP'))), 'incomplete QSOs have a distance too');
  const own = [['', 0], ['XX', 0], ['JO65HP12', 0], [' jo65hp ', Math.floor(exact)], [undefined, 0]];
  for (const [my, km] of own) assert.equal(qsoCalc(qsos, {}, my).get('q0').km, km, `own locator ${JSON.stringify(my)}`);
  assert.equal(qsoCalc([], {}, MY).size, 0);
});

test('qsoCalc follows a log that changes between calls', () => {
  const qsos = log([['K1JT', '2m', 'CW', 'Y', 'FN20'], ['W1AW', '2m', 'CW', 'Y', 'FN20'], ['G3SEK', '2m', 'CW', 'Y', 'IO91']]);
  assert.deepEqual(flags(qsos), ['N', '', 'N']);
  // An edit in place: another call and locator on the same record.
  qsos[1].call = 'K1JT/P';
  assert.deepEqual(flags(qsos), ['N', 'D', 'N']);
  qsos[1].call = 'W1AW';
  qsos[1].loc = 'FN31';
  assert.deepEqual(flags(qsos), ['N', 'N', 'N']);
  // Records replaced, inserted and removed; a frozen record is judged too.
  qsos[0] = Object.freeze({ ...qsos[0], call: 'OZ/K1JT' });
  qsos.unshift({ id: 'new', call: 'G3SEK', band: '2m', mode: 'CW', qst: 'Y', loc: 'IO91' });
  // (a duplicate works no square, so IO91 is new for the later G3SEK)
  assert.deepEqual(flags(qsos), ['N', 'N', 'D', 'N']);
  qsos.splice(2, 1);
  assert.deepEqual(flags(qsos), ['N', 'D', 'N']);
  // Options and the own locator change between calls.
  qsos.push({ id: 'x', call: 'K1JT', band: '2m', mode: 'Q65A', qst: 'Y', loc: 'FN20' }); // the oldest
  assert.deepEqual(flags(qsos), ['N', '', 'D', 'N']);
  assert.deepEqual(flags(qsos, { dupeBand: true }), ['N', 'D', 'D', 'N']);
  const km = (my) => qsoCalc(qsos, {}, my).get('x').km;
  assert.equal(km(MY), Math.floor(distKm(loc2ll(MY), loc2ll('FN20'))));
  assert.equal(km(''), 0);
  assert.equal(km('FN20'), 0);
  assert.equal(km(MY), Math.floor(distKm(loc2ll(MY), loc2ll('FN20'))));
  // The memo is never part of the stored record.
  assert.equal(JSON.stringify(qsos[3]), JSON.stringify({ id: 'x', call: 'K1JT', band: '2m', mode: 'Q65A', qst: 'Y', loc: 'FN20' }));
  assert.deepEqual(Object.keys({ ...qsos[3] }), ['id', 'call', 'band', 'mode', 'qst', 'loc']);
});

test('qsoCalcMore judges QSOs logged since a walk as a whole walk would, and refuses a walk that is no longer the last', () => {
  const base = log([['K1JT', '2m', 'CW', 'Y', 'FN20'], ['W1AW', '70cm', 'CW', 'Y', 'FN31'], ['G3SEK', '2m', 'CW', 'N', 'IO91']]);
  // Each newer QSO: a duplicate, the same station in another mode group, a
  // square already worked, a new square, no locator, an incomplete one, a
  // band met for the first time.
  const more = log([['K1JT/P', '2m', 'CW', 'Y', 'FN20'], ['K1JT', '2m', 'Q65A', 'Y', 'FN20'], ['W1AW', '2m', 'CW', 'Y', 'FN20'],
    ['G3SEK', '2m', 'CW', 'Y', 'IO91'], ['DL1ABC', '2m', 'CW', 'Y', ''], ['OZ1X', '2m', 'CW', 'N', 'JO65'], ['K1JT', '23cm', 'CW', 'Y', 'FN20']])
    .map((q) => ({ ...q, id: 'm' + q.id }));
  for (const opt of [{}, { dupeBand: true }]) {
    const whole = qsoCalc([...more, ...base], opt, MY);
    const calc = qsoCalc(base, opt, MY);
    // In two steps, as two windows' QSOs arrive.
    assert.equal(qsoCalcMore(calc, more.slice(4), opt, MY), true);
    assert.equal(qsoCalcMore(calc, more.slice(0, 4), opt, MY), true);
    assert.deepEqual([...calc].sort(), [...whole].sort());
  }
  const calc = qsoCalc(base, {}, MY);
  assert.equal(qsoCalcMore(calc, more, { dupeBand: true }, MY), false);
  assert.equal(qsoCalcMore(calc, more, {}, 'JO65'), false);
  qsoCalc(base, {}, MY); // another walk (an export's) since
  assert.equal(qsoCalcMore(calc, more, {}, MY), false);
});

test('a few QSOs changed anywhere in the log: fewChanged finds them and qsoCalcChange judges them as a whole walk would', () => {
  // Few stations, squares, bands and moments, so that changes meet
  // duplicates, worked squares and QSOs of the same moment and order on both
  // sides; every change is checked against a whole walk, and the results it
  // reports as gone and come add up to that walk.
  let seed = 7;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const CALLS = ['K1JT', 'K1JT/P', 'W1AW', 'G3SEK', 'DL1ABC'], LOCS = ['FN20', 'FN20AA', 'FN31', 'IO91', '', 'XX'];
  const BANDS = ['2m', '70cm', ''], MODES = ['CW', 'Q65A', 'SSB'];
  let n = 0;
  const qso = (time) => ({
    id: 'q' + n++, call: CALLS[rnd(5)], band: BANDS[rnd(3)], mode: MODES[rnd(3)], qst: rnd(5) ? 'Y' : 'N', loc: LOCS[rnd(6)],
    date: '20260101', time: String(time).padStart(6, '0'), seq: rnd(3),
  });
  const order = (qs) => qs.sort((a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : b.seq - a.seq));
  for (const opt of [{}, { dupeBand: true }]) {
    let qsos = order(Array.from({ length: 60 }, () => qso(100000 + rnd(40) * 10)));
    let calc = qsoCalc(qsos, opt, MY);
    for (let step = 0; step < 300; step++) {
      const i = rnd(qsos.length), gone = [], came = [];
      const kind = rnd(3);
      if (kind === 0) { // an edit of one field or the moment
        const q = { ...qsos[i] };
        const f = ['call', 'band', 'mode', 'qst', 'loc', 'time'][rnd(6)];
        const fresh = qso(0);
        q[f] = f === 'time' ? String(100000 + rnd(40) * 10 + 5).padStart(6, '0') : fresh[f];
        gone.push(qsos[i]);
        came.push(q);
      } else if (kind === 1) gone.push(qsos[i]); // a deletion
      else came.push(qso(100000 + rnd(40) * 10 + 1)); // another window's QSO put in its place
      const next = order(qsos.filter((q) => !gone.includes(q)).concat(came));
      // The change as the page finds it: from the log before and after.
      const few = fewChanged(qsos, next);
      const ids = (l) => l.map((q) => q.id).sort();
      assert.deepEqual([ids(few.gone), ids(few.came)], [ids(gone), ids(came)], 'fewChanged, step ' + step);
      const before = new Map(calc);
      const got = qsoCalcChange(calc, next, few.gone, few.came, opt, MY);
      const whole = qsoCalc(next, opt, MY);
      const plain = (m) => [...m].map(([id, r]) => [id, r.flg, r.km]).sort();
      assert.deepEqual(plain(calc), plain(whole), 'step ' + step);
      const reported = new Map(before);
      for (const [q] of got.was) reported.delete(q.id);
      for (const [q, r] of got.now) reported.set(q.id, r);
      assert.deepEqual(plain(reported), plain(whole), 'the reported changes, step ' + step);
      for (const [q, r] of got.was) assert.equal(before.get(q.id), r);
      qsos = next;
      calc = whole;
    }
  }
  // Made with other options, or not the last walk: refused.
  const qsos = log([['K1JT', '2m', 'CW', 'Y', 'FN20']]);
  const calc = qsoCalc(qsos, {}, MY);
  assert.equal(qsoCalcChange(calc, [], [qsos[0]], [], { dupeBand: true }, MY), null);
  qsoCalc(qsos, {}, MY);
  assert.equal(qsoCalcChange(calc, [], [qsos[0]], [], {}, MY), null);
});

test('scoreBand counts valid, incomplete, duplicates and squares of one band', () => {
  const qsos = log([
    ['K1JT', '2m', 'CW', 'Y', 'FN20'], //   N  valid, FN20
    ['W1AW', '2m', 'CW', 'Y', 'FN20'], //   "" valid, FN20 again
    ['K1JT', '2m', 'CW', 'Y', 'FN20'], //   D
    ['G3SEK', '2m', 'CW', 'N', 'IO91'], //  U  incomplete in a new square: no square
    ['OZ1X', '2m', 'CW', 'Y', ''], //       !  valid, no square
    ['DL1ABC', '70cm', 'CW', 'Y', 'JO31'], // other band
    ['SM2CEW', '', 'CW', 'Y', 'KP15'], //   no band: in no score
  ]);
  const calc = qsoCalc(qsos, {}, MY);
  const s = scoreBand(qsos, calc, '2m');
  assert.deepEqual({ ...s, wwl: Object.fromEntries(s.wwl) },
    { valid: 3, inc: 1, dupes: 1, wwl: { FN20: 2 }, wwlN: 1 });
  const u = scoreBand(qsos, calc, '70cm');
  assert.deepEqual([u.valid, u.wwlN, [...u.wwl]], [1, 1, [['JO31', 1]]]);
  const e = scoreBand(qsos, calc, '');
  assert.deepEqual([e.valid, e.inc, e.dupes, e.wwlN], [0, 0, 0, 0], 'the empty band is no band');
  const z = scoreBand([], new Map(), '2m');
  assert.deepEqual([z.valid, z.inc, z.dupes, z.wwlN], [0, 0, 0, 0]);
});

test('square: the first four characters of a valid locator, upper-cased', () => {
  const cases = [['jo65hp', 'JO65'], ['FN20', 'FN20'], ['', ''], ['XX99', ''], [undefined, ''], ['JO65HP12', '']];
  for (const [l, s] of cases) assert.equal(square(l), s, `square(${l})`);
});

test('num is the screen\'s Danish number format', () => {
  assert.equal(num(-1234), '\u22121.234');
});

test('typedKm: the preview measures the locator as it will be logged', () => {
  // A 4-character locator is stored completed with MM, whose centre is not
  // the square's: the preview must show what qsoCalc gives the saved QSO.
  const cases = [
    ['JO65HP', 'JO62', 348], // the square's own centre is 350 km away
    ['JO65HP', 'jo62 ', 348],
    ['JO65HP', 'JO62QM', 350],
    ['JO65HP', 'FN20', 6263],
    ['JO65', 'KP20', 900],
    ['JO65HP', 'JO65HP', 0],
    ['JO65HP', 'XX99', null],
    ['JO65HP', '', null],
    ['', 'JO62', null],
  ];
  for (const [my, typed, want] of cases) {
    const km = typedKm(my, typed);
    const stored = fullLoc(typed);
    const logged = qsoCalc([{ id: 'a', call: 'K1JT', band: '2m', mode: 'CW', qst: 'Y', loc: stored }], {}, my).get('a').km;
    if (want != null) assert.equal(km, want, `typedKm(${my}, ${typed})`);
    assert.equal(km ?? 0, logged, `typedKm(${my}, ${typed}) against the logged QSO`);
  }
  // The square's own centre gives another figure: the fault this prevents.
  assert.notEqual(Math.floor(distKm(loc2ll('JO65HP'), loc2ll('JO62'))), typedKm('JO65HP', 'JO62'));
});

test('one QSO twice (three-minute rule) and an import\'s repeat: station, band and mode group or mode', () => {
  const q = (call, time, more = {}) => ({ call, date: '20241019', time, band: '2m', mode: 'CW', ...more });
  const a = q('W5LUA', '031500');
  // [other record, one QSO by the three-minute rule, a repeat for the import]
  const cases = [
    [q('W5LUA/P', '031800'), true, false],
    [q('W5LUA', '031530', { rsts: '559', qst: 'N' }), true, true],
    [q('W5LUA', '031801'), false, false],
    [q('W5LUA', '031500', { band: '70cm' }), false, false],
    [q('W5LUA', '031600', { mode: 'Q65A' }), false, false],
    [q('W5LUA', '031500', { mode: 'SSB' }), false, false],
    [q('W5LUA', '031500', { date: '20241020' }), false, false],
    [q('K2X', '031500'), false, false],
    [q('VK9X/K1JT', '031500'), false, false],
  ];
  for (const [b, one, repeat] of cases) {
    const what = b.call + ' ' + b.time + ' ' + b.mode + ' ' + b.band;
    assert.equal(sameQso(a, b), one, what);
    assert.equal(repeatKey(a) === repeatKey(b), repeat, what);
  }
});
