// What the screen says right now about the own station and the frequency:
// fields that are typed but not yet committed already count.
import { state, live } from './state.js';
import { $ } from './dom.js';
import { activeFreq } from './bands.js';

// The own-locator field when it is not empty, else the stored locator.
export function myLoc() {
  const f = $('myloc');
  const v = f && f.value.trim() ? f.value : state.my?.loc;
  return String(v ?? '')
    .trim()
    .toUpperCase();
}

// The frequency field as MHz (a decimal comma counts), else the selected
// band's default frequency, else 144.
export function freqMHz() {
  return activeFreq(live.freq, live.band || state.band);
}
