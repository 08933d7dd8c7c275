// How a file leaves the page: saved by the backend into "EME files", else
// downloaded, else shown selected for copying. One message per delivery.
import { state } from '../core/state.js';
import { $, say } from '../core/dom.js';
import { utcParts } from '../core/dates.js';
import { GUARD, apiSave, apiRead } from '../core/http.js';
import { adif } from './adifwrite.js';
import { csv } from './cabrillo.js';
import { log } from '../log/logstore.js';

// Today's UTC date, YYYYMMDD.
export function stamp() {
  return utcParts(new Date()).date;
}

// Shows the text in the export tab's box, focused and all selected.
export function showText(text) {
  const out = $('out');
  out.hidden = false;
  out.value = text;
  out.focus();
  out.select();
}

function download(text, name) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.appendChild(a);
  a.click();
  setTimeout(() => {
    URL.revokeObjectURL(url);
    a.remove();
  }, 1000);
}

const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// A name in the save folder that holds no other file: the name itself, or
// with -2, -3, … before its extension (an earlier export of the day, or
// another contest's, is never replaced). A file with the very same bytes
// is taken as free: saving it again changes nothing.
async function freeName(name, bytes) {
  const dot = name.lastIndexOf('.');
  const base = dot > 0 ? name.slice(0, dot) : name,
    ext = dot > 0 ? name.slice(dot) : '';
  for (let i = 1; i < 1000; i++) {
    const n = i === 1 ? name : base + '-' + i + ext;
    const old = await apiRead(n);
    if (old === undefined) return name; // cannot be told: as before
    if (old === null || sameBytes(old, bytes)) return n;
  }
  return name;
}

async function chain(text, name, report, useApi, savedEnd) {
  if (useApi) {
    const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : text;
    const free = await freeName(name, bytes);
    const path = await apiSave(free, text);
    if (path) {
      report('Gemt: ' + path + (free !== name ? ' (' + name + ' findes allerede og er ikke ændret)' : '') + savedEnd);
      return;
    }
  }
  try {
    download(text, name);
    report('Filen ' + name + ' er hentet til din Overførsler-mappe.');
  } catch {
    showText(typeof text === 'string' ? text : new TextDecoder().decode(text));
    report('Download mislykkedes. Teksten er markeret, kopiér den og gem som ' + name + '.');
  }
}

// Backend save (when useApi), else download, else the selected text box;
// `report` gets exactly one message. `text` is a string, or bytes that are
// saved and downloaded unchanged.
export function deliver(text, name, report, useApi) {
  return chain(text, name, report, useApi, '');
}

// The Cabrillo file: the backend save is always tried, and its message ends
// with a full stop.
export function saveEdi(name, text, report) {
  return chain(text, name, report, true, '.');
}

export function exportFile(kind) {
  if (!log.qsos.length) {
    say('Loggen er tom.');
    return Promise.resolve();
  }
  const isAdif = kind === 'adif';
  const text = isAdif ? adif(log.qsos, state.my) : csv(log.qsos);
  return deliver(text, 'EME-log-' + stamp() + (isAdif ? '.adi' : '.csv'), say, true);
}

export async function copyAdif() {
  if (!log.qsos.length) {
    say('Loggen er tom.');
    return;
  }
  const text = adif(log.qsos, state.my);
  try {
    await navigator.clipboard.writeText(text);
    say('ADIF kopieret til udklipsholderen.');
  } catch {
    showText(typeof text === 'string' ? text : new TextDecoder().decode(text));
    say('Teksten er markeret. Tryk Kopiér i din browser.');
  }
}

// "Åbn mappen EME files": the outcome does not matter to the page.
export function openDir() {
  fetch('/api/open-folder', { method: 'POST', headers: GUARD }).catch(() => {});
}
