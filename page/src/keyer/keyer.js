// The operator's side of the CW keyer, as the rest of the page meets it:
// start-up, and the few names the wiring and the page's keys use. The work
// is done in the files beside it: settings.js (settings and macros),
// queue.js (what is sent, restart, queue and repetition), serial.js and
// native.js (the two transports: Web Serial lines switched here, or the
// backend's timeline player), status.js (status lines and the timing
// report), view.js (the keyer card, the macro bar, the keys).
import { ckDefaults, K } from './settings.js';
import { $ } from '../core/dom.js';
import { ckRefresh } from './status.js';
import { serialWatch } from './serial.js';
import { ckPageHide } from './queue.js';
import { keyerHooks, buildTab, ckBar } from './view.js';

export { ckDefaults } from './settings.js';
export { ckAutoConnect, ckDown, ckBack } from './native.js';
export { ckBusy, ckCancelRep, ckStop } from './queue.js';
export { keyerHooks, ckFKey, ckPgKey } from './view.js';

export function ckInit() {
  ckDefaults();
  const k = K();
  const card = $('card_keyer');
  if (card) buildTab(card);
  keyerHooks.run('textWindowBuild');
  ckBar();
  ckRefresh();
  window.addEventListener('pagehide', ckPageHide);
  serialWatch();
  return k;
}
