// The page-wide key handler: the last layer of the key map. The help
// overlay (capture on the window), the suggestion box (capture on the entry
// form) and the focused field's own handlers run before it; a key they took
// does not arrive here.
import { showTab, tabShown } from '../core/frame.js';
import { $, say } from '../core/dom.js';
import { rotorTurn, moonTurn } from '../rotor/rotor.js'; // rotor
import { cycleBand, cycleMode } from '../log/bandbox.js';
import { ckFKey, ckPgKey, ckBusy, ckStop } from '../keyer/keyer.js'; // keyer
import { popToggle } from '../keyer/textwindow.js'; // keyer
import { undoKey } from '../log/undo.js'; // a deletion taken back

// AltGr arrives as Ctrl+Alt on Windows and as AltGraph elsewhere; on a Danish
// keyboard AltGr+2 types "@", so such a key is text, not a tab switch.
const altOnly = (e) => e.altKey && !e.ctrlKey && !e.metaKey && !e.getModifierState('AltGraph');

// The heard list's chosen station takes the keys (arrows, Enter); from the
// list the same key goes back to the call field.
function heardFocus() {
  const box = $('heard');
  if (box?.contains(document.activeElement)) return $('call')?.focus();
  const row = box && !box.hidden ? box.querySelector('[tabindex="0"]') || box.querySelector('.hrow') : null;
  if (row) row.focus();
  else say('Listen "Hørt" er tom: den viser stationer, når WSJT-X sender afkodninger (UDP under 6:Opsætning).');
}

function onKey(e) {
  // Ctrl+Z outside a field with text: the last deletion taken back (log).
  if (undoKey(e)) return;
  // Ctrl+K: CW text window (keyer).
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'k') {
    // keyer
    e.preventDefault();
    popToggle();
    return;
  }
  // Ctrl+Shift+A: antenna to the Moon (rotor).
  // Ctrl+A on tab 1, outside the search field and text areas: antenna toward the LOC field (rotor).
  if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'a') {
    // rotor
    const inText = document.activeElement?.id === 'search' || document.activeElement?.tagName === 'TEXTAREA';
    if (e.shiftKey) {
      e.preventDefault();
      moonTurn(false);
      return;
    }
    if (tabShown() === 1 && !inText) {
      e.preventDefault();
      rotorTurn();
      return;
    }
  }
  // F3 (no Ctrl, Alt or Meta): fClear (entry line).
  // F4 to F12 (no Ctrl, Alt or Meta): keyer macros 1 to 9.
  // Page Up / Page Down outside list mode, selectors, text areas and the log list: keyer speed.
  if (ckFKey(e) || ckPgKey(e)) return; // keyer
  // Alt+B / Alt+Shift+B by e.code 'KeyB': cycleBand (bands).
  // Alt+M / Alt+Shift+M by e.code 'KeyM': cycleMode (bands).
  if (altOnly(e) && (e.code === 'KeyB' || e.code === 'KeyM')) {
    e.preventDefault();
    (e.code === 'KeyB' ? cycleBand : cycleMode)(e.shiftKey ? -1 : 1);
    return;
  }

  // Alt+H on tab 1: into the heard list and back to the call field.
  if (altOnly(e) && !e.shiftKey && e.code === 'KeyH' && tabShown() === 1) {
    e.preventDefault();
    heardFocus();
    return;
  }

  // Alt+1 to Alt+8 by the physical digit key, so every keyboard layout works.
  if (altOnly(e) && /^Digit[1-8]$/.test(e.code)) {
    e.preventDefault();
    showTab(Number(e.code.slice(5)));
    return;
  }

  // Ctrl+F on tab 1: focus and select the search field (log table).
  // Escape while CW is queued, sending or repeating: stop sending (keyer), then go on.
  if (e.key === 'Escape' && ckBusy()) ckStop(); // keyer
  // Escape on tab 1: cancel an edit, leave list mode, focus the call field (entry line, log table).
}

export function keysInit() {
  document.addEventListener('keydown', onKey);
}
