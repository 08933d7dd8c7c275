// The page's own date and time fields: plain text fields in one form
// ("2026-12-18", "09:11:34", "2026-12-18 09:11"), whatever language the
// browser runs in; the browser's date pickers would show "12/18/2026" and
// "09:11 AM" in a US English browser. A field is marked by data-utc="date",
// "time" or "datetime"; what is typed in a near form is put in the one form
// when the field is left, and what cannot be read is said on the field.
import { pad } from './dates.js';

function ymd(y, m, d) {
  const t = Date.UTC(+y, +m - 1, +d);
  const x = new Date(t);
  return x.getUTCFullYear() === +y && x.getUTCMonth() === +m - 1 && x.getUTCDate() === +d
    ? y + '-' + m + '-' + d
    : null;
}

// "2026-12-18", "20261218", "18.12.2026", "18-12-2026" -> "2026-12-18";
// '' for an empty text, null for what is no date.
export function readDate(text) {
  const s = String(text ?? '').trim();
  if (!s) return '';
  let m = /^(\d{4})-?(\d\d)-?(\d\d)$/.exec(s);
  if (m) return ymd(m[1], m[2], m[3]);
  m = /^(\d\d?)[.\-/](\d\d?)[.\-/](\d{4})$/.exec(s);
  return m ? ymd(m[3], pad(+m[2]), pad(+m[1])) : null;
}

// "9:11", "09.11", "0911", "091134", "09:11:34" -> "09:11:34" (seconds:
// false gives "09:11"); '' for an empty text, null for what is no time.
export function readTime(text, seconds = true) {
  const s = String(text ?? '').trim();
  if (!s) return '';
  const m = /^(\d\d?)[:.]?(\d\d)(?:[:.]?(\d\d))?$/.exec(s);
  if (!m || +m[1] > 23 || +m[2] > 59 || +(m[3] ?? 0) > 59) return null;
  return pad(+m[1]) + ':' + m[2] + (seconds ? ':' + (m[3] ?? '00') : '');
}

// "2026-12-18 09:11" (also with a "T" or without the blank's time parts'
// separators) -> "2026-12-18 09:11"; '' for an empty text, null otherwise.
export function readDateTime(text) {
  const s = String(text ?? '').trim();
  if (!s) return '';
  const m = /^(\S+)(?:\s+|T)(\S+)$/.exec(s);
  const d = m && readDate(m[1]),
    t = m && readTime(m[2], false);
  return d && t ? d + ' ' + t : null;
}

const KINDS = {
  date: [readDate, 'en dato (ÅÅÅÅ-MM-DD)'],
  time: [readTime, 'et klokkeslæt (TT:MM:SS)'],
  datetime: [readDateTime, 'en dato og et klokkeslæt (ÅÅÅÅ-MM-DD TT:MM)'],
};

// Puts a field's text in the one form, or marks it as not readable. Runs
// before the field's own change listeners, so they read the one form.
export function dateFieldsWire(root = document) {
  root.addEventListener(
    'change',
    (e) => {
      const el = e.target;
      const kind = el?.dataset?.utc;
      if (!KINDS[kind]) return;
      const [read, what] = KINDS[kind];
      if (el.dataset.tip == null) el.dataset.tip = el.title;
      const v = read(el.value);
      el.toggleAttribute('aria-invalid', v == null);
      if (v == null) el.title = '"' + el.value.trim() + '" er ikke ' + what + '.';
      else {
        el.value = v;
        el.title = el.dataset.tip;
      }
    },
    true,
  );
}
