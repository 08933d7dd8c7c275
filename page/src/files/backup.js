// The automatic copy of the log on disk: after a change the whole log goes,
// as the ADIF export text, to "EME files" through the backend. The page still
// owns the log; this only keeps a file that survives a lost browser profile.
//
// The browser writes its storage to disk lazily, so after a crash the profile
// can be older than the copy. Before the copy is first replaced, the page
// reads it back and takes the QSOs it lacks, so a restart never writes an
// older log over a newer copy.
import { nextTask } from '../app/nexttask.js';
import { state, hasApi, $, logMsg, say, addSaveHook, diskCopy } from '../app/state.js';
import { adif } from './adif.js';
import { apiSave, GUARD } from './deliver.js';
import { mergeAdif, merged } from './exports.js';

export const BACKUP_NAME = 'EME-log-sikkerhedskopi.adi';
export const BACKUP_EVERY_MS = 2000;
export const BACKUP_FAIL = 'Automatisk sikkerhedskopi mislykkedes. Eksportér ADIF nu.';
export const BACKUP_NO_API = 'Automatisk sikkerhedskopi kræver exe-versionen af programmet.';
export const restoredText = (n) =>
  n + (n === 1 ? ' QSO' : " QSO'er") + ' hentet fra sikkerhedskopien på disken';

let timer = null;
let queued = false;      // a write starts as soon as the current task ends
let writing = false;
let again = false;       // a change arrived while a write was under way
let written = null;      // the text of the last successful write (or of the copy read back)
let failed = false;      // the last write failed (warned once until one succeeds)
let probed = false;      // the start-up probe has answered
let ready = false;       // the copy on disk was read back: it may be replaced
let restoring = false;
let lastStart = -Infinity; // Date.now() when the last write started

function show(text, warn) {
  const line = $('bk_line');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('warn', !!warn);
}

function warnFail() {
  show(BACKUP_FAIL, true);
  if (!failed) logMsg(BACKUP_FAIL, 'warn');
  failed = true;
}

const hms = (d) => d.toISOString().slice(11, 19);

async function write() {
  timer = null;
  queued = false;
  if (!hasApi) {
    if (probed) show(BACKUP_NO_API);
    return;
  }
  const text = adif(state.qsos, state.my);
  // Settings changes save the state document too; they leave the copy as is.
  if (text === written) return;
  const count = state.qsos.length;
  writing = true;
  lastStart = Date.now();
  const path = await apiSave(BACKUP_NAME, text);
  writing = false;
  if (path) {
    written = text;
    failed = false;
    show('Automatisk sikkerhedskopi: ' + hms(new Date()) + ' · ' + count + ' QSO i EME files.');
  } else {
    warnFail();
  }
  if (again) {
    again = false;
    schedule();
  }
}

// The first change after a quiet spell is written at once (in the task right
// after the one that made it, so the whole change is in); changes that follow within
// BACKUP_EVERY_MS of that write wait for the rest of that time and go
// together, the last of them always included. A window in the background may
// have its timers slowed to once a minute: the first write never waits for one.
export function schedule() {
  if (!ready) {
    if (probed && hasApi && !restoring) restore();
    return;
  }
  if (writing) {
    again = true;
    return;
  }
  if (timer || queued) return;
  const wait = lastStart + BACKUP_EVERY_MS - Date.now();
  if (wait > 0) {
    timer = setTimeout(write, wait);
  } else {
    queued = true;
    nextTask(write);
  }
}

// Reads the copy on disk and merges the QSOs the log lacks. Until that has
// worked, nothing replaces the copy: a failed read is reported like a failed
// write and tried again at the next change.
async function restore() {
  restoring = true;
  let bytes = null;
  let found = false;
  try {
    const r = await fetch('/api/read-file?name=' + encodeURIComponent(BACKUP_NAME), { headers: GUARD, cache: 'no-store' });
    if (r.ok) {
      bytes = await r.arrayBuffer();
      found = true;
    } else if (r.status === 404) {
      bytes = new ArrayBuffer(0);
    }
  } catch {
    bytes = null;
  }
  restoring = false;
  if (!bytes) {
    warnFail();
    return;
  }
  ready = true;
  if (found) {
    written = new TextDecoder().decode(bytes);
    const res = mergeAdif(new Uint8Array(bytes));
    if (res.add) {
      merged();
      say(restoredText(res.add));
    }
  }
  // Writes the log when the copy lacks anything of it (or is missing).
  if (found || state.qsos.length) schedule();
}

// Called once the start-up probe has answered.
export function backupProbed() {
  probed = true;
  if (!hasApi) show(BACKUP_NO_API);
  else restore();
}

export function backupInit() {
  addSaveHook(schedule);
  diskCopy.ok = () => hasApi && !failed;
}
