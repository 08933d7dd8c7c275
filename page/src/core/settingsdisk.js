// The operator's settings (the state document without the log) kept beside
// the journal in "EME files", so that a fresh browser profile on the same
// program folder gets them back with the log. Written through the program,
// which replaces the file whole, a moment after each change; read back only
// by a profile that has no settings of its own.
import { state, hasApi, store, STATE_KEY, freshProfile } from './state.js';
import { apiSave, GUARD } from './http.js';
import { logMsg } from './dom.js';

export const SETTINGS_FILE = 'qx-settings.json';
export const RESTORED_TEXT =
  'Indstillingerne (kaldesignal, locator, UDP, keyer, radio og rotor) er hentet fra "EME files" på disken.';
const RESTORED_KEY = 'varovo-eme-settings-restored';
const WRITE_MS = 500;

// Nothing is written before the copy on disk has been looked at: a fresh
// profile's defaults must not replace the operator's settings there.
let ready = false;
let lastText = null;
let timer = null;

const settingsText = () => {
  const { qsos, rev, revs, ...doc } = state;
  return JSON.stringify(doc);
};

export function settingsToDisk() {
  if (!hasApi || !ready) return;
  clearTimeout(timer);
  timer = setTimeout(async () => {
    const text = settingsText();
    if (text === lastText) return;
    if (await apiSave(SETTINGS_FILE, text)) lastText = text;
  }, WRITE_MS);
}

async function readCopy() {
  try {
    const r = await fetch('/api/read-file?name=' + SETTINGS_FILE, { headers: GUARD, cache: 'no-store' });
    if (!r.ok) return null;
    const doc = JSON.parse(await r.text());
    return doc !== null && typeof doc === 'object' && !Array.isArray(doc) ? doc : null;
  } catch {
    return null;
  }
}

// Called once the program answered. A fresh profile takes the copy on disk
// into its store and starts once more from it (true: the page reloads);
// any other profile writes its own settings there.
export async function settingsFromDisk() {
  if (freshProfile && store) {
    const doc = await readCopy();
    if (doc) {
      delete doc.qsos;
      try {
        store.setItem(STATE_KEY, JSON.stringify(doc));
        globalThis.sessionStorage?.setItem(RESTORED_KEY, '1');
        location.reload();
        return true;
      } catch {
        // A store that takes nothing: the page goes on with its defaults.
      }
    }
  }
  ready = true;
  settingsToDisk();
  return false;
}

// After the reload: the message says where the settings came from.
export function settingsRestoredSay() {
  try {
    if (!globalThis.sessionStorage?.getItem(RESTORED_KEY)) return;
    globalThis.sessionStorage.removeItem(RESTORED_KEY);
  } catch {
    return;
  }
  logMsg(RESTORED_TEXT);
}
