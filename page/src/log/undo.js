// A deleted QSO says what it was, and can be taken back for a few seconds:
// the message area shows "Slettet …" with a button "Fortryd" (Ctrl+Z outside
// a field with text). Taking it back is an operation like any other: the same QSO
// added again, under a new id, so the deletion's tombstone stays and no copy
// read back later brings the old record to life twice.
import { $, logMsg } from '../core/dom.js';
import { fmtDate, tstr } from '../core/dates.js';
import { log, run } from './logstore.js';
import { opAdd } from './model.js';

export const UNDO_MS = 10000;

let last = null; // { q, line, timer } while the deletion can be taken back

export const deletedText = (q) =>
  'Slettet ' +
  [q.call, q.loc, q.band, q.mode, fmtDate(q.date), tstr(q.time)].filter(Boolean).join(' ') +
  '. Fortryd med knappen eller Ctrl+Z inden ' +
  UNDO_MS / 1000 +
  ' sekunder.';

function forget() {
  if (!last) return;
  clearTimeout(last.timer);
  last.line.querySelector('button')?.remove();
  last = null;
}

// Called once the QSO `q` has gone from the log.
export function tellDeleted(q) {
  forget();
  logMsg(deletedText(q));
  const line = $('msgs')?.lastElementChild;
  if (!line) return;
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'undo';
  b.textContent = 'Fortryd';
  b.addEventListener('click', undoDelete);
  line.append(' ', b);
  last = { q, line, timer: setTimeout(forget, UNDO_MS) };
}

// The deleted QSO back in the log; false when there is nothing to take back.
export function undoDelete() {
  if (!last) return false;
  const { q } = last;
  forget();
  const { id, rev, seq, ...rest } = q;
  run(opAdd(log, rest)).then(
    () => logMsg('Fortrudt: ' + q.call + ' er i loggen igen.'),
    () => {},
  );
  return true;
}

// Ctrl+Z outside a field with text (where it undoes typing) takes the
// deletion back.
export function undoKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'z') return false;
  const a = document.activeElement;
  const typed = a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA') && a.value !== '';
  if (typed || a?.isContentEditable) return false;
  if (!last) return false;
  e.preventDefault();
  return undoDelete();
}
