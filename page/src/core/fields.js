// A number typed into a settings field, read as the page reads numbers
// (Danish decimal comma, thousands point): what cannot be taken is named
// with the value it was given and what is used instead, outside the range
// it is bounded, and a reading that changed the text says what it read.
import { readNumber, num } from './numfmt.js';

// { value, said }: `said` is '' when the text was taken as it stands.
// `bound` takes the nearest limit for a number outside the range, else the
// default `def` is used.
export function fieldNumber(raw, { min, max, integer = false, bound = false }, def, what) {
  const text = String(raw ?? '').trim();
  // A whole number (a port) is written without a thousands point.
  const show = (v) => (integer ? String(v) : num(v));
  const r = readNumber(text, { min, max, integer });
  if (!r.error) {
    const same = show(r.value) === text || (!integer && r.text === text);
    return { value: r.value, said: same ? '' : what + ': "' + text + '" er læst som ' + show(r.value) + '.' };
  }
  const value = bound && typeof r.value === 'number' ? Math.min(max, Math.max(min, r.value)) : def;
  return { value, said: what + ': ' + r.error + ' Bruger ' + show(value) + '.' };
}
