// When a Moon-following turn may be made: the seconds of the minute the
// operator allows (the receive period), without the DOM.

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
