// Who a decoded message is from, and the locator it carries. No DOM: the
// heard list and its tests share it.
//
// The shapes read:
//   CQ K2UYH FN20          CQ DX K2UYH FN20     QRZ K2UYH     DE K2UYH FN20
//   OZ1ABC K2UYH FN20      OZ1ABC K2UYH -21     OZ1ABC K2UYH R-21
//   OZ1ABC K2UYH RRR       OZ1ABC K2UYH RR73    OZ1ABC K2UYH 73
//   OZ1ABC/P DL/K2UYH      <OZ1ABC> K2UYH       (a hashed call in brackets)
// In a message to a station the sender is the second call. A message naming
// no call (RRR, 73, TNX QSO, <...>) gives null, and so does one this station
// sent (its own CQ, or its call second: its echo, or another program's copy).
// WSJT-X pads a decode with blanks and may end it with the decoder's flag
// (`f`, `a2`, `?`, …), lower case after two or more blanks: never a call.
import { LOCRE } from '../moon/geo.js';

// A call's core: a prefix of 1 to 3 characters holding a letter, a digit,
// and a suffix that ends in a letter (K2UYH, OZ1ABC, 3D2AG, 9A1A, 4X4DK).
// The letter in the prefix keeps out numbers with units and times (500W,
// 2300Z, 10DB), which otherwise have the same shape.
const CORE = /^(?:[A-Z][A-Z0-9]{0,2}|[0-9][A-Z][A-Z0-9]?)[0-9][A-Z0-9]{0,3}[A-Z]$/;
// What stands beside a call's core: a country prefix (DL, PJ4, 3D2) or a
// suffix (P, M, QRP, 2).
const PART = /^[A-Z0-9]{1,4}$/;
const GRID4 = /^[A-R]{2}[0-9]{2}$/;
// Tokens that are words of the protocol, never calls.
const WORDS = new Set(['CQ', 'QRZ', 'DE', 'RRR', 'RR73', 'RO', 'OOO', 'TNX', 'TU']);
const FLAG = /\s{2,}(?:[a-z][a-z0-9]?|[?*#^.])\s*$/;

// The message without WSJT-X's padding and decoder flag.
export const messageText = (message) =>
  String(message ?? '')
    .replace(FLAG, '')
    .trim();

// A locator never counts as a call, even one that has a call's shape
// (JO65HP would).
function isCall(t) {
  if (!t || WORDS.has(t) || LOCRE.test(t)) return false;
  const parts = t.split('/');
  if (parts.length > 3) return false;
  let core = 0;
  for (const p of parts) {
    if (CORE.test(p)) core++;
    else if (!PART.test(p)) return false;
  }
  return core >= 1;
}

// A hashed call WSJT-X could resolve comes in brackets; one it could not is
// <...> and names nobody.
const unbracket = (t) => (t.length > 2 && t[0] === '<' && t.at(-1) === '>' ? t.slice(1, -1) : t);

// The four-character locator a token is, RR73 excepted (a sign-off that
// has a locator's shape); else ''.
const gridOf = (t) => (t && t !== 'RR73' && GRID4.test(t) ? t : '');

// { call, loc } of the sender, loc '' when the message carries none; null
// when the message names no heard station. `myCall`: this station's call.
export function readDecode(message, myCall = '') {
  const toks = messageText(message).toUpperCase().trim().split(/\s+/).filter(Boolean).map(unbracket);
  if (!toks.length) return null;
  const me = String(myCall ?? '')
    .trim()
    .toUpperCase();
  const heard = (call, loc) => (call === me ? null : { call, loc });
  let i = 0;
  if (toks[0] === 'CQ' || toks[0] === 'QRZ' || toks[0] === 'DE') {
    // CQ with a direction or a number before the call (CQ DX, CQ NA, CQ 290).
    i = isCall(toks[1]) ? 1 : 2;
    if (!isCall(toks[i])) return null;
    return heard(toks[i], gridOf(toks[i + 1]));
  }
  const a = isCall(toks[0]) ? toks[0] : '',
    b = isCall(toks[1]) ? toks[1] : '';
  if (a && b) return heard(b, gridOf(toks[2]));
  // One call only (K2UYH 73, TNX K2UYH): it is the station heard.
  const one = toks.find(isCall);
  return one ? heard(one, gridOf(toks[toks.indexOf(one) + 1])) : null;
}
