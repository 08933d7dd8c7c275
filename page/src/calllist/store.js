// The page half of the locator list: kept in IndexedDB across page loads,
// opened from a file, written back to it (or downloaded), topped up from the
// backend's CALL3.TXT, and drawn on tab 3.
import { state, save } from '../core/state.js';
import { $ } from '../core/dom.js';
import { deliver } from '../files/deliver.js';
import { GUARD } from '../core/http.js';
import {
  cw,
  cwParseFile,
  cwOut,
  cwWritten,
  cwStoreValue,
  cwRestore,
  cwAdd,
  cwMend,
  c3Version,
  cwMerge,
} from './list.js';
import { hooks } from '../core/hooks.js';

// The suggestions hang their locator hint here (cwSuggest); it is refreshed
// after every load, restore and merge. `added(entry)` hears of each line
// added by logging.
export const cwHooks = hooks('suggest', 'added');
const suggest = () => cwHooks.run('suggest');

// ---- IndexedDB -------------------------------------------------------------------

let dbp = null;

export function idbOpen() {
  if (!dbp) {
    dbp = new Promise((res, rej) => {
      if (!globalThis.indexedDB) throw new Error('ingen indexedDB');
      const r = indexedDB.open('varovo-eme', 1);
      r.onupgradeneeded = () => {
        if (!r.result.objectStoreNames.contains('kv')) r.result.createObjectStore('kv');
      };
      r.onsuccess = () => res(r.result);
      r.onerror = () => rej(r.error);
    });
  }
  return dbp;
}

export async function idbGet(key) {
  const db = await idbOpen();
  return new Promise((res, rej) => {
    const r = db.transaction('kv', 'readonly').objectStore('kv').get(key);
    r.onsuccess = () => res(r.result);
    r.onerror = () => rej(r.error);
  });
}

// Never fails toward the caller: without a store the list still works until
// the page is closed.
export async function idbSet(key, value) {
  try {
    const db = await idbOpen();
    await new Promise((res, rej) => {
      const tx = db.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(value, key);
      // Committed now rather than when the page next goes idle: a write
      // made as the page goes away has no idle moment after it.
      tx.commit?.();
      tx.oncomplete = res;
      tx.onerror = () => rej(tx.error);
      tx.onabort = () => rej(tx.error);
    });
  } catch {
    // not stored
  }
}

// ---- storing and status ------------------------------------------------------------

let persistT = null;

// A run of added lines is stored once, 400 ms after the last.
export function cwPersist(now) {
  clearTimeout(persistT);
  persistT = null;
  const go = () => {
    persistT = null;
    return cwSync();
  };
  if (now) return go();
  persistT = setTimeout(go, 400);
  return undefined;
}

// Other windows on the same list: a line logged in one must not be lost by
// another window's write of an older list. Each write reads the stored list
// in the same transaction; when another window stored it since this one last
// looked, that list is taken and this window's own new lines are added to it.
let known = null; // the tag of the stored value this window last wrote or read
let ownAdds = []; // [call, loc] logged here and not yet stored
let fresh = false; // a file was opened: the next write replaces the list
// Each stored value carries a fresh tag: with an opened file the stored text
// holds only the lines added since its last write, so the text alone cannot
// tell whether another window wrote.
const newTag = () => Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
const chan = typeof BroadcastChannel === 'function' ? new BroadcastChannel('varovo-eme-cw') : null;

function cwSync() {
  return idbOpen()
    .then(
      (db) =>
        new Promise((res, rej) => {
          const tx = db.transaction('kv', 'readwrite');
          const os = tx.objectStore('kv');
          const r = os.get('cw');
          let merged = false;
          r.onsuccess = () => {
            const v = r.result;
            if (!fresh && v && typeof v.text === 'string' && v.tag !== known) {
              cwRestore(v);
              if (v.name) cw.name = v.name;
              cw.dirty = Number(v.dirty) || 0;
              for (const [c, l] of ownAdds) cwAdd(c, l);
              merged = true;
              suggest();
            }
            const val = { ...cwStoreValue(), tag: newTag() };
            os.put(val, 'cw');
            tx.commit?.();
            known = val.tag;
            ownAdds = [];
            fresh = false;
          };
          tx.oncomplete = () => {
            chan?.postMessage('cw');
            if (merged) cwStatus();
            res();
          };
          tx.onerror = () => rej(tx.error);
          tx.onabort = () => rej(tx.error);
        }),
    )
    .catch(() => {
      /* not stored: the list still works until the page is closed */
    });
}

// Another window stored the list: take it, unless lines of this window are
// waiting (their write merges both).
async function cwFromOther() {
  if (ownAdds.length || persistT) return;
  try {
    const v = await idbGet('cw');
    if (!v || typeof v.text !== 'string' || v.tag === known || ownAdds.length) return;
    cwRestore(v);
    if (v.name) cw.name = v.name;
    cw.dirty = Number(v.dirty) || 0;
    known = v.tag;
  } catch {
    return;
  }
  cwStatus();
  suggest();
}

export function cwStatus(extra) {
  const el = $('cwstat');
  if (!el) return;
  let s = cw.n
    ? cw.n + ' kaldesignaler i listen (' + cw.name + ')' + (cw.handle ? ', skriver direkte i filen' : '') + '.'
    : 'Ingen CW-fil indlæst.';
  if (cw.ignored) s += ' ' + cw.ignored + ' linjer kunne ikke læses og gemmes uændret.';
  const more = cw.dirty > 1;
  if (cw.dirty) s += ' ' + cw.dirty + ' ny' + (more ? 'e' : '') + ' linje' + (more ? 'r' : '') + ' ikke gemt i filen.';
  if (extra) s += ' ' + extra;
  el.textContent = s;
  el.className = 'msgline ' + (cw.dirty > 0 ? 'warn' : 'good');
  $('cwSaveB')?.classList.toggle('hi', cw.dirty > 0);
  $('tb3')?.classList.toggle('warn', cw.dirty > 0);
}

// ---- changing the list -------------------------------------------------------------

// `before`: the QSO as it was when an edit mended it, whose line is mended
// rather than a new line added.
export function cwUpdate(call, loc, before) {
  if (before && cwMend(before, call, loc, state.qsos)) {
    cwHooks.run('suggest');
    cwPersist();
    cwStatus();
    if (cw.handle && !cw.denied) cwWrite(true);
    return;
  }
  if (!cwAdd(call, loc)) return;
  ownAdds.push([call, loc]);
  cwHooks.run('added', cw.lines[cw.lines.length - 1]);
  cwPersist();
  cwStatus();
  if (cw.handle && !cw.denied) cwWrite(true);
}

// Writes run one after the other: a second line logged while the file is
// still being written must not race the first write.
let writing = Promise.resolve();

export function cwWrite(silent) {
  writing = writing.then(() => writeNow(silent)).catch(() => {});
  return writing;
}

async function writeNow(silent) {
  const out = cwOut();
  // Lines added while this write is under way are not in `out`: they stay
  // counted as unsaved.
  const written = cw.dirty;
  const done = () => {
    cw.dirty = Math.max(0, cw.dirty - written);
  };
  if (cw.handle) {
    try {
      const h = cw.handle,
        opts = { mode: 'readwrite' };
      let p = await h.queryPermission(opts);
      if (p !== 'granted') p = await h.requestPermission(opts);
      if (p === 'granted') {
        const w = await h.createWritable();
        await w.write(out.bytes);
        await w.close();
        cwWritten(out);
        done();
        cw.denied = false;
        await cwPersist(true);
        cwStatus('Gemt i filen.');
        return;
      }
    } catch {
      // refused or failed: as if denied
    }
    cw.denied = true;
  }
  if (silent) {
    cwStatus();
    return;
  }
  await deliver(
    out.bytes,
    cw.name,
    (msg) => {
      cwWritten(out);
      done();
      cwPersist(true);
      cwStatus(msg);
    },
    false,
  );
}

// The list from an opened file's bytes.
export function cwLoadFile(bytes, name) {
  cwParseFile(bytes);
  cw.name = name || 'CW.txt';
  cw.dirty = 0;
  cw.denied = false;
  fresh = true;
  ownAdds = [];
  cwPersist(true);
  cwStatus();
  suggest();
}

async function fromInput(inp) {
  const f = inp.files && inp.files[0];
  if (!f) return;
  try {
    const bytes = new Uint8Array(await f.arrayBuffer());
    cw.handle = null;
    idbSet('cwh', null);
    cwLoadFile(bytes, f.name);
  } catch {
    // unreadable file: the list stays as it was
  } finally {
    inp.value = '';
  }
}

export async function cwOpen() {
  if (typeof globalThis.showOpenFilePicker === 'function') {
    try {
      const [h] = await globalThis.showOpenFilePicker({ multiple: false });
      const f = await h.getFile();
      const bytes = new Uint8Array(await f.arrayBuffer());
      try {
        await h.requestPermission({ mode: 'readwrite' });
      } catch {
        /* asked again on write */
      }
      cw.handle = h;
      idbSet('cwh', h);
      cwLoadFile(bytes, f.name);
      return;
    } catch (e) {
      if (e && e.name === 'AbortError') return;
    }
  }
  $('cwFile')?.click();
}

// ---- start ---------------------------------------------------------------------------

let restored = Promise.resolve();

async function restore() {
  try {
    const v = await idbGet('cw');
    if (v && typeof v.text === 'string') {
      cwRestore(v);
      if (v.name) cw.name = v.name;
      cw.dirty = Number(v.dirty) || 0;
      known = v.tag;
      cw.handle = (await idbGet('cwh')) || null;
    }
  } catch {
    // nothing stored, or no IndexedDB
  }
  cwStatus();
  suggest();
}

export async function cwBuiltin() {
  await restored;
  let text;
  try {
    const r = await fetch('/api/call3', { headers: GUARD, cache: 'no-store' });
    if (!r.ok) return;
    text = await r.text();
  } catch {
    return;
  }
  const ver = c3Version(text);
  if (state.call3ver === ver && cw.n > 0) return;
  const added = cwMerge(text);
  state.call3ver = ver;
  save();
  if (!cw.name) cw.name = 'CALL3.TXT';
  cwPersist(true);
  cwStatus(added ? added + ' kaldesignaler/locatorer tilføjet fra medfølgende CALL3.TXT (' + ver + ').' : '');
  suggest();
}

export function cwInit() {
  restored = restore();
  $('cwOpenB')?.addEventListener('click', () => cwOpen());
  $('cwSaveB')?.addEventListener('click', () => {
    cw.denied = false;
    cwWrite(false);
  });
  const inp = $('cwFile');
  inp?.addEventListener('change', () => fromInput(inp));
  if (chan)
    chan.onmessage = () => {
      cwFromOther();
    };
  // A line logged just before the page goes away is stored now, not lost
  // with the delayed write.
  // Written at once, without reading first: a page going away runs no
  // further callbacks.
  window.addEventListener('pagehide', () => {
    if (!persistT) return;
    clearTimeout(persistT);
    persistT = null;
    known = newTag();
    idbSet('cw', { ...cwStoreValue(), tag: known });
  });
  cwStatus();
}
