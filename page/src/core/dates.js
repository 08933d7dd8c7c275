// Dates and times as the log keeps them (YYYYMMDD, HHMMSS, UTC) and as the
// screen shows them; the tactical layout writes times with a dot.
import { state } from './state.js';

export const pad = (n) => (n < 10 ? '0' : '') + n;

export function utcParts(d) {
  return {
    date: d.getUTCFullYear() + pad(d.getUTCMonth() + 1) + pad(d.getUTCDate()),
    time: pad(d.getUTCHours()) + pad(d.getUTCMinutes()) + pad(d.getUTCSeconds()),
  };
}

export function fmtDate(s) {
  s = String(s ?? '');
  return s.length < 8 ? '' : s.slice(0, 4) + '-' + s.slice(4, 6) + '-' + s.slice(6, 8);
}

export function fmtTime(s) {
  s = String(s ?? '');
  const hm = s.slice(0, 2) + ':' + s.slice(2, 4);
  return s.length >= 6 ? hm + ':' + s.slice(4, 6) : hm;
}

export const isTac = () => state.layout === 'tac';

export function tstr(t) {
  const hm = fmtTime(String(t ?? '').slice(0, 4));
  return isTac() ? hm.replace(':', '.') : hm;
}
