// Morse timing: from a macro text to the segments the Web Serial loop keys
// and to the timeline of line states that the backend plays.
//
// No DOM and no stored state here: the keyer settings (`state.keyer`) and the
// values of the variables are passed in by the caller, so the same functions
// serve the sending logic and the unit tests.

// International Morse (ITU-R M.1677) with the Danish and Norwegian letters.
export const MORSE = {
  A: '.-',
  B: '-...',
  C: '-.-.',
  D: '-..',
  E: '.',
  F: '..-.',
  G: '--.',
  H: '....',
  I: '..',
  J: '.---',
  K: '-.-',
  L: '.-..',
  M: '--',
  N: '-.',
  O: '---',
  P: '.--.',
  Q: '--.-',
  R: '.-.',
  S: '...',
  T: '-',
  U: '..-',
  V: '...-',
  W: '.--',
  X: '-..-',
  Y: '-.--',
  Z: '--..',
  0: '-----',
  1: '.----',
  2: '..---',
  3: '...--',
  4: '....-',
  5: '.....',
  6: '-....',
  7: '--...',
  8: '---..',
  9: '----.',
  '.': '.-.-.-',
  ',': '--..--',
  '?': '..--..',
  '/': '-..-.',
  '=': '-...-',
  '+': '.-.-.',
  '"': '.-..-.',
  '-': '-....-',
  '@': '.--.-.',
  '(': '-.--.',
  ')': '-.--.-',
  ':': '---...',
  "'": '.----.',
  Æ: '.-.-',
  Ø: '---.',
  Å: '.--.-',
};

const codeOf = (ch) => (Object.hasOwn(MORSE, ch) ? MORSE[ch] : '');

// Replaces %c %m %r %n %l (either case) and %% in a macro text. `v` holds the
// values as they are now: `call` and `rsts` (the entry line's call and sent
// report fields, as typed), `myCall`, `myLoc`, and `cut` (cut numbers in the
// report).
export function ckExpand(t, v = {}) {
  return String(t).replace(/%([cmrnl%])/gi, (m, k) => {
    switch (k.toLowerCase()) {
      case 'c':
        return String(v.call ?? '')
          .trim()
          .toUpperCase();
      case 'm':
        return String(v.myCall ?? '');
      case 'r': {
        const r = String(v.rsts ?? '').trim();
        return v.cut ? r.replace(/0/g, 'T').replace(/9/g, 'N') : r;
      }
      case 'n':
        return '';
      case 'l':
        return String(v.myLoc ?? '');
      default:
        return '%';
    }
  });
}

// Cuts an upper-cased text into tokens: ' ' for a word space, else a code
// (possibly empty, for a prosign of unknown characters).
function tokens(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '<') {
      const end = text.indexOf('>', i + 1);
      if (end >= 0) {
        let code = '';
        for (const c of text.slice(i + 1, end)) code += codeOf(c);
        out.push(code);
        i = end;
        continue;
      }
    }
    if (ch === ' ') out.push(' ');
    else if (codeOf(ch)) out.push(codeOf(ch));
  }
  return out;
}

// Key-down and key-up segments of a text, lengths in dot units. `k` is the
// keyer settings record; weight, cgap and wgap fall back to 50, 4 and 9 when
// missing or zero.
export function ckSegments(text, k = {}) {
  const weight = k.weight || 50;
  const cgap = k.cgap || 4;
  const wgap = k.wgap || 9;
  const dw = (weight - 50) / 50;
  const segs = [];
  for (const tok of tokens(String(text).toUpperCase())) {
    if (tok === ' ') {
      if (segs.length) segs.push({ on: false, u: Math.max(0, wgap - cgap) });
      continue;
    }
    if (!tok) continue;
    for (const el of tok) {
      segs.push({ on: true, u: (el === '-' ? 3 : 1) + dw });
      segs.push({ on: false, u: 1 - dw });
    }
    segs.push({ on: false, u: Math.max(0, cgap - 1) });
  }
  return segs;
}

const usesPtt = (k) => !!k.ptt && k.ptt !== 'NONE' && k.ptt !== k.line && k.line !== 'BEGGE';

// DTR and RTS levels for a key state and a PTT state under the settings `k`.
export function ckLevels(keyOn, pttOn, k = {}) {
  const kl = keyOn !== !!k.inv ? 1 : 0;
  let d = k.line !== 'RTS' ? kl : 0;
  let r = k.line !== 'DTR' ? kl : 0;
  if (usesPtt(k)) {
    const pl = pttOn !== !!k.pinv ? 1 : 0;
    if (k.ptt === 'DTR') d = pl;
    else r = pl;
  }
  return { d, r };
}

// The timeline {t, d, r} of a list of segments: PTT on at 0, the first
// element after the lead-in, PTT off a tail after the last mark. Null when no
// segment keys.
export function ckTimeline(all, k = {}) {
  let last = -1;
  for (let i = 0; i < all.length; i++) if (all[i].on) last = i;
  if (last < 0) return null;
  const dot = 1200 / k.wpm;
  const lead = k.lead == null || k.lead < 0 ? 50 : k.lead;
  const tail = k.tail == null || k.tail < 0 ? 50 : k.tail;
  const ev = (t, keyOn, pttOn) => ({ t, ...ckLevels(keyOn, pttOn, k) });
  const out = [ev(0, false, true)];
  let t = lead;
  for (let i = 0; i <= last; i++) {
    out.push(ev(t, all[i].on, true));
    t += all[i].u * dot;
  }
  out.push(ev(t, false, true));
  out.push(ev(t + tail, false, false));
  return out;
}
