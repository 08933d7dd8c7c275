// DOM-free rules for the radio and the rotor through hamlib: what a rig's
// mode means to our mode selector, and when a Moon-following turn may be made.

// hamlib's mode names as our selector knows them; '' where the rig's mode
// says nothing we have (the data modes: the digital mode is left alone).
export function rigMode(m) {
  switch (String(m ?? '').trim().toUpperCase()) {
    case 'CW': case 'CWR': return 'CW';
    case 'USB': case 'LSB': return 'SSB';
    case 'FM': case 'FMN': case 'WFM': return 'FM';
    default: return '';
  }
}

// A second of the minute 0..59 from a setting's text or number; `def` when
// it is not one.
export function secondOf(v, def) {
  const t = String(v ?? '').trim();
  if (!/^\d{1,2}$/.test(t)) return def;
  const n = Number(t);
  return n <= 59 ? n : def;
}

// True when second `s` lies in from..to (both included); a window that
// passes the full minute (55 to 5) wraps.
export function inWindow(s, from, to) {
  return from <= to ? s >= from && s <= to : s >= from || s <= to;
}

// The first moment at or after `ms` (epoch milliseconds) whose UTC second
// lies in the window, at the start of that second.
export function nextWindow(ms, from, to) {
  const start = Math.floor(ms / 1000) * 1000;
  if (inWindow(new Date(ms).getUTCSeconds(), from, to)) return ms;
  for (let k = 1; k <= 60; k++) {
    const t = start + k * 1000;
    if (inWindow(new Date(t).getUTCSeconds(), from, to)) return t;
  }
  return ms;
}
