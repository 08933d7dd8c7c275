// The channel between this profile's windows: every operation a window
// commits is told to the others, which apply it to their log.
import { newId } from '../core/qso.js';

const CHANNEL = 'varovo-eme-log';
export const winId = newId();

let chan = null;
export function post(op) {
  if (!chan) return;
  // An opened log's QSOs are read from the store by the other windows.
  const slim = op.k === 'open' ? { ...op, qs: undefined } : op;
  try {
    chan.postMessage({ from: winId, op: slim });
  } catch {
    /* closed */
  }
}

// Listens for the other windows' operations: onMessage({ from, op }).
export function openChannel(onMessage) {
  chan = typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL) : null;
  if (chan) chan.onmessage = (e) => onMessage(e.data);
}
