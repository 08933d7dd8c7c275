// Calls to the backend that every feature shares.
import { hasApi } from './state.js';
import { worker } from './worker.js';

// The header the backend's guard wants on every call that changes something.
export const GUARD = { 'X-Varovo': '1' };

// The full path of the file the backend wrote, or '' (no backend, a refused
// or failed request, a reply without a path). Never a message.
// `text` may also be the file's bytes (a Uint8Array), sent as they are.
export async function apiSave(name, text) {
  if (!hasApi) return '';
  const url = '/api/save-file?name=' + encodeURIComponent(name);
  try {
    // A worker resolves a bare path against its own blob: address.
    const j = await sending('post', location.origin + url, text, GUARD);
    return j && typeof j.path === 'string' ? j.path : '';
  } catch {
    return '';
  }
}

// The bytes of a file of the save folder, null when there is none, undefined
// when that cannot be told (no backend, a refusal, a failure).
export async function apiRead(name) {
  if (!hasApi) return undefined;
  try {
    const r = await fetch('/api/read-file?name=' + encodeURIComponent(name), { headers: GUARD, cache: 'no-store' });
    if (r.status === 404) return null;
    return r.ok ? new Uint8Array(await r.arrayBuffer()) : undefined;
  } catch {
    return undefined;
  }
}

// Sends `body` and gives the answer's JSON (null for a refusal). It runs on
// the page or, as its text, in the worker: it uses only its arguments and
// the browser's globals.
async function post(url, body, guard) {
  const r = await fetch(url, {
    method: 'POST',
    headers: { ...guard, 'Content-Type': 'application/octet-stream' },
    body: typeof body === 'string' ? new TextEncoder().encode(body) : body,
  });
  return r.ok ? r.json() : null;
}

// A file is sent from a worker. Encoding a log of 20,000 QSOs (5 MB) and
// handing it to the network stack holds the thread that sends it for a
// tenth of a second and more: on the page's thread, the key pressed in that
// moment (the automatic copy is written a few seconds after every QSO)
// would wait for it. Handing the text to a worker costs a few milliseconds.
const sending = worker({ post });
