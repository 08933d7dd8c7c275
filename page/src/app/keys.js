// The page-wide key handler: the last layer of the key map. The help
// overlay (capture on the window), the suggestion box (capture on the entry
// form) and the focused field's own handlers run before it; a key they took
// does not arrive here.
import { showTab, tabShown } from '../core/frame.js';
import { rotorTurn, moonTurn } from '../rotor/rotor.js'; // rotor
import { cycleBand, cycleMode } from '../log/bandbox.js';
import { ckFKey, ckPgKey, ckBusy, ckStop } from '../keyer/keyer.js'; // keyer
import { popToggle } from '../keyer/textwindow.js'; // keyer

// AltGr arrives as Ctrl+Alt on Windows and as AltGraph elsewhere; on a Danish
// keyboard AltGr+2 types "@", so such a key is text, not a tab switch.
const altOnly = (e) => e.altKey && !e.ctrlKey && !e.metaKey && !e.getModifierState('AltGraph');

function onKey(e) {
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
