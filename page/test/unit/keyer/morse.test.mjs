import { test } from 'node:test';
import assert from 'node:assert/strict';

import { MORSE, ckExpand, ckSegments, ckLevels, ckTimeline } from '../../../src/keyer/morse.js';

const K = { wpm: 20, weight: 50, cgap: 4, wgap: 9, line: 'DTR', ptt: 'RTS', lead: 50, tail: 50 };

const seg = (on, u) => ({ on, u });
const close = (a, b) => Math.abs(a - b) < 1e-9;

function assertSegs(got, want) {
  assert.equal(got.length, want.length, JSON.stringify(got));
  got.forEach((s, i) => {
    assert.equal(s.on, want[i].on, `segment ${i}`);
    assert.ok(close(s.u, want[i].u), `segment ${i}: ${s.u} != ${want[i].u}`);
  });
}

const total = (segs) => segs.reduce((a, s) => a + s.u, 0);

test('the worked example: E at 20 WPM, DTR key, RTS PTT, lead and tail 50', () => {
  const segs = ckSegments('E', K);
  assertSegs(segs, [seg(true, 1), seg(false, 1), seg(false, 3)]);
  assert.deepEqual(ckTimeline(segs, K), [
    { t: 0, d: 0, r: 1 },
    { t: 50, d: 1, r: 1 },
    { t: 110, d: 0, r: 1 },
    { t: 160, d: 0, r: 0 },
  ]);
  assert.equal(JSON.stringify(ckTimeline(segs, K)[1]), '{"t":50,"d":1,"r":1}');
});

test('a timeline has n + 3 events; key-up segments after the last mark are left out', () => {
  const segs = ckSegments('EE  ', K);
  const marks = segs.map((s) => s.on).lastIndexOf(true) + 1;
  const tl = ckTimeline(segs, K);
  assert.equal(tl.length, marks + 3);
  // E, element space, character gap, E: the second dot starts 1 + 1 + 3 dots in.
  assert.deepEqual(tl.map((e) => e.t), [0, 50, 110, 170, 350, 410, 460]);
});

test('weight moves time from each space to its mark and keeps the character length', () => {
  const base = total(ckSegments('Q', K));
  for (const [weight, dot, space] of [[30, 0.6, 1.4], [70, 1.4, 0.6]]) {
    const segs = ckSegments('Q', { ...K, weight });
    assert.ok(close(total(segs), base), `weight ${weight}`);
    const dotIdx = 4; // Q is --.-: the third element is the dot
    assert.ok(close(segs[dotIdx].u, dot));
    assert.ok(close(segs[dotIdx + 1].u, space));
    assert.ok(close(segs[0].u, 3 + (weight - 50) / 50));
  }
  // A missing or zero weight, cgap and wgap fall back to 50, 4 and 9.
  assertSegs(ckSegments('E E', { wpm: 20, weight: 0, cgap: 0 }), ckSegments('E E', K));
});

test('gaps between elements, characters and words', () => {
  const k = { ...K, cgap: 5, wgap: 11 };
  assertSegs(ckSegments('EI T', k), [
    seg(true, 1), seg(false, 1), seg(false, 4),
    seg(true, 1), seg(false, 1), seg(true, 1), seg(false, 1), seg(false, 4),
    seg(false, 6),
    seg(true, 3), seg(false, 1), seg(false, 4),
  ]);
  // Element space, character gap and word space add up to wgap.
  const segs = ckSegments('E E', K);
  assert.equal(segs[1].u + segs[2].u + segs[3].u, K.wgap);
});

test('leading blanks add nothing; each further blank adds the word gap again', () => {
  assertSegs(ckSegments('   E', K), ckSegments('E', K));
  const one = ckSegments('E E', K);
  const two = ckSegments('E  E', K);
  assert.equal(two.length, one.length + 1);
  const gap = (segs) => segs.slice(1, segs.findIndex((s, i) => i > 0 && s.on)).reduce((a, s) => a + s.u, 0);
  assert.equal(gap(one), K.wgap);
  assert.equal(gap(two), 2 * (K.wgap - K.cgap) + K.cgap);
  // Trailing blanks stay as key-up segments at the end.
  assert.equal(ckSegments('E ', K).length, 4);
});

test('prosigns join their characters without gaps', () => {
  const marks = (segs) =>
    segs.filter((s) => s.on).map((s) => (s.u === 1 ? '.' : '-')).join('');
  for (const [text, code] of [['<AR>', '.-.-.'], ['<SK>', '...-.-'], ['<BT>', '-...-'], ['<kn>', '-.--.']]) {
    const segs = ckSegments(text, K);
    assert.equal(marks(segs), code, text);
    // One character: a single character gap at the end, no other.
    assert.equal(segs.filter((s) => s.u === 3 && !s.on).length, 1, text);
  }
  assert.deepEqual(ckSegments('<>', K), []);
  assert.deepEqual(ckSegments('<%#>', K), []);
  // Unknown characters inside add nothing; scanning goes on after ">".
  assert.equal(marks(ckSegments('<A%R>E', K)), '.-.-..');
  // A "<" without a later ">" is an ordinary character without a code.
  assertSegs(ckSegments('a<sk', K), ckSegments('ASK', K));
});

test('nothing sendable gives no segments and no timeline', () => {
  for (const text of ['', '    ', '%#\n\t<', '<>']) {
    assert.deepEqual(ckSegments(text, K), [], JSON.stringify(text));
  }
  assert.equal(ckTimeline([], K), null);
  assert.equal(ckTimeline([seg(false, 3), seg(false, 5)], K), null);
});

test('MORSE: letters, digits, punctuation and the national letters', () => {
  assert.equal(Object.keys(MORSE).length, 26 + 10 + 13 + 3);
  assert.equal(MORSE.Æ, '.-.-');
  assert.equal(MORSE.Ø, '---.');
  assert.equal(MORSE.Å, '.--.-');
  assert.equal(MORSE['0'], '-----');
  assert.equal(MORSE['?'], '..--..');
  assert.equal(MORSE['"'], '.-..-.');
  // Lower-case national letters are upper-cased and sent with their codes.
  assertSegs(ckSegments('æøå', K), ckSegments('ÆØÅ', K));
  assert.equal(ckSegments('æ', K).filter((s) => s.on).length, 4);
});

test('ckExpand: variables, cut numbers and unknown variables', () => {
  const v = { call: ' dl7abc ', rsts: ' 599 ', myCall: 'OZ1ABC', myLoc: 'JO65', cut: false };
  assert.equal(ckExpand('%c DE %m %r %l', v), 'DL7ABC DE OZ1ABC 599 JO65');
  assert.equal(ckExpand('%C%M%R%N%L', v), 'DL7ABCOZ1ABC599JO65');
  assert.equal(ckExpand('%r', { ...v, cut: true }), '5NN');
  assert.equal(ckExpand('%r', { ...v, rsts: '1090', cut: true }), '1TNT');
  assert.equal(ckExpand('%r', { ...v, rsts: 'O', cut: true }), 'O');
  assert.equal(ckExpand('A%nB', v), 'AB');
  assert.equal(ckExpand('100%% %%c', v), '100% %c');
  assert.equal(ckExpand('%x %', v), '%x %');
  // Missing values are empty.
  assert.equal(ckExpand('[%c|%m|%r|%l]', {}), '[|||]');
  // An unknown variable sends just its letter: "%" has no code.
  assertSegs(ckSegments(ckExpand('%x', v), K), ckSegments('X', K));
  assert.deepEqual(ckSegments(ckExpand('%n', v), K), []);
});

test('ckLevels: keying line, inversion and PTT', () => {
  const cases = [
    // line, inv, ptt, pinv, [key up/PTT off, key down/PTT on, key up/PTT on]
    ['DTR', false, 'RTS', false, [{ d: 0, r: 0 }, { d: 1, r: 1 }, { d: 0, r: 1 }]],
    ['RTS', false, 'DTR', false, [{ d: 0, r: 0 }, { d: 1, r: 1 }, { d: 1, r: 0 }]],
    ['DTR', true, 'RTS', true, [{ d: 1, r: 1 }, { d: 0, r: 0 }, { d: 1, r: 0 }]],
    ['DTR', false, 'NONE', false, [{ d: 0, r: 0 }, { d: 1, r: 0 }, { d: 0, r: 0 }]],
    ['RTS', false, undefined, false, [{ d: 0, r: 0 }, { d: 0, r: 1 }, { d: 0, r: 0 }]],
    // BEGGE keys both lines and ignores PTT; so does a PTT on the keying line.
    ['BEGGE', false, 'RTS', false, [{ d: 0, r: 0 }, { d: 1, r: 1 }, { d: 0, r: 0 }]],
    ['BEGGE', true, 'DTR', false, [{ d: 1, r: 1 }, { d: 0, r: 0 }, { d: 1, r: 1 }]],
    ['DTR', false, 'DTR', false, [{ d: 0, r: 0 }, { d: 1, r: 0 }, { d: 0, r: 0 }]],
    ['RTS', false, 'RTS', true, [{ d: 0, r: 0 }, { d: 0, r: 1 }, { d: 0, r: 0 }]],
  ];
  for (const [line, inv, ptt, pinv, [idle, down, upPtt]] of cases) {
    const k = { line, inv, ptt, pinv };
    const name = JSON.stringify(k);
    assert.deepEqual(ckLevels(false, false, k), idle, name);
    assert.deepEqual(ckLevels(true, true, k), down, name);
    assert.deepEqual(ckLevels(false, true, k), upPtt, name);
  }
});

test('ckTimeline: BEGGE, PTT on the keying line, no PTT, lead 0 and defaults', () => {
  const segs = ckSegments('E', K);
  assert.deepEqual(ckTimeline(segs, { ...K, line: 'BEGGE' }).map(({ d, r }) => [d, r]), [[0, 0], [1, 1], [0, 0], [0, 0]]);
  assert.deepEqual(ckTimeline(segs, { ...K, ptt: 'DTR' }).map(({ d, r }) => [d, r]), [[0, 0], [1, 0], [0, 0], [0, 0]]);
  assert.deepEqual(ckTimeline(segs, { ...K, ptt: 'NONE' }).map(({ d, r }) => [d, r]), [[0, 0], [1, 0], [0, 0], [0, 0]]);
  const zero = ckTimeline(segs, { ...K, lead: 0 });
  assert.deepEqual(zero.slice(0, 2), [{ t: 0, d: 0, r: 1 }, { t: 0, d: 1, r: 1 }]);
  // Lead and tail: 50 when missing or negative.
  for (const k of [{ ...K, lead: undefined, tail: undefined }, { ...K, lead: -5, tail: -1 }]) {
    assert.deepEqual(ckTimeline(segs, k).map((e) => e.t), [0, 50, 110, 160]);
  }
  assert.deepEqual(ckTimeline(segs, { ...K, lead: 200, tail: 0 }).map((e) => e.t), [0, 200, 260, 260]);
  // Speed: the dot is 1200 / wpm ms, here 40 ms at 30 WPM.
  assert.deepEqual(ckTimeline(ckSegments('T', K), { ...K, wpm: 30 }).map((e) => e.t), [0, 50, 170, 220]);
});
