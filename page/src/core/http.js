// Calls to the backend that every feature shares.
import { hasApi } from './state.js';

// The header the backend's guard wants on every call that changes something.
export const GUARD = { 'X-Varovo': '1' };

// The full path of the file the backend wrote, or '' (no backend, a refused
// or failed request, a reply without a path). Never a message.
// `text` may also be the file's bytes (a Uint8Array), sent as they are.
export async function apiSave(name, text) {
  if (!hasApi) return '';
  const url = '/api/save-file?name=' + encodeURIComponent(name);
  try {
    const j = await (sender() ? fromWorker(url, text) : post(url, text, GUARD));
    return j && typeof j.path === 'string' ? j.path : '';
  } catch {
    return '';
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
let worker,
  workerSeq = 0;
const waiting = new Map();
function sender() {
  if (worker !== undefined) return worker;
  worker = null;
  try {
    const src = `const post = ${post};
      onmessage = async ({ data: [id, url, body, guard] }) => {
        let j = null;
        try {
          j = await post(url, body, guard);
        } catch {
          /* failed: null */
        }
        postMessage([id, j]);
      };`;
    worker = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
    worker.onmessage = ({ data: [id, j] }) => {
      waiting.get(id)?.(j);
      waiting.delete(id);
    };
    // A worker that failed answers nothing more: what waits for it failed too.
    worker.onerror = () => {
      for (const res of waiting.values()) res(null);
      waiting.clear();
    };
  } catch {
    // No workers here (a page opened as a file may refuse them): sent from the page.
  }
  return worker;
}

function fromWorker(url, body) {
  const id = ++workerSeq;
  return new Promise((res) => {
    waiting.set(id, res);
    // A blob worker resolves a bare path against its own blob: address.
    worker.postMessage([id, location.origin + url, body, GUARD]);
  });
}
