// Calls to the backend that every feature shares.
import { hasApi } from './state.js';

// The header the backend's guard wants on every call that changes something.
export const GUARD = { 'X-Varovo': '1' };

// The full path of the file the backend wrote, or '' (no backend, a refused
// or failed request, a reply without a path). Never a message.
// `text` may also be the file's bytes (a Uint8Array), sent as they are.
export async function apiSave(name, text) {
  if (!hasApi) return '';
  try {
    const r = await fetch('/api/save-file?name=' + encodeURIComponent(name), {
      method: 'POST',
      headers: { ...GUARD, 'Content-Type': 'application/octet-stream' },
      body: typeof text === 'string' ? new TextEncoder().encode(text) : text,
    });
    if (!r.ok) return '';
    const j = await r.json();
    return j && typeof j.path === 'string' ? j.path : '';
  } catch {
    return '';
  }
}
