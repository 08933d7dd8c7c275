// The keyer card's Connect and Disconnect: the backend's port when the
// setting asks for it and the backend is there, else a Web Serial port.
import { hasApi } from '../core/state.js';
import { K } from './settings.js';
import { link } from './port.js';
import { ckStat, ckInfo } from './status.js';
import { serialConnect } from './serial.js';
import { ckConnectNative, ckCheckSafe } from './native.js';
import { ckStop } from './queue.js';

export async function ckConnect() {
  if (K().native && hasApi) return ckConnectNative();
  return serialConnect();
}

export async function ckDisconnect() {
  ckStop();
  if (link.port) {
    const p = link.port;
    link.port = null;
    try {
      await p.close();
    } catch {
      /* already gone */
    }
  }
  ckStat('Port afbrudt.');
  ckInfo();
  ckCheckSafe();
}
