// The automatic copy of the log on disk: a few seconds after a change of the
// log the whole log goes, as the ADIF export text, to "EME files" through the
// backend: a file a person can read and import anywhere. It is written from
// the log and never read back: what a crash lost from the browser comes back
// from the journal (log/logstore.js), by operation, so nothing deleted or
// edited returns with it.
import { nextTask } from '../core/nexttask.js';
import { state, hasApi } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { adif, makeRecords } from './adifwrite.js';
import { apiSave } from '../core/http.js';
import { num } from '../core/numfmt.js';
import { log, whenSettled } from '../log/logstore.js';
import { subscribe } from '../log/model.js';

export const BACKUP_NAME = 'EME-log-sikkerhedskopi.adi';
export const BACKUP_EVERY_MS = 2000;
export const BACKUP_FAIL = 'Automatisk sikkerhedskopi mislykkedes. Eksportér ADIF nu.';
export const BACKUP_NO_API = 'Automatisk sikkerhedskopi kræver exe-versionen af programmet.';

let timer = null;
let queued = false; // a write starts as soon as the current task ends
let writing = false;
let again = false; // a change arrived while a write was under way
let written = null; // the text of the last successful write (or of the copy read back)
let failed = false; // the last write failed (warned once until one succeeds)
let probed = false; // the start-up probe has answered
let ready = false; // the log is read from the store: the copy may be written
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
  writing = true;
  await makeRecords(log.qsos, state.my);
  const text = adif(log.qsos, state.my);
  // Settings changes save the state document too; they leave the copy as is.
  if (text !== written) {
    const count = log.qsos.length;
    lastStart = Date.now();
    const path = await apiSave(BACKUP_NAME, text);
    if (path) {
      written = text;
      failed = false;
      show('Automatisk sikkerhedskopi: ' + hms(new Date()) + ' · ' + num(count) + ' QSO i EME files.');
    } else {
      warnFail();
    }
  }
  writing = false;
  if (again) {
    again = false;
    schedule();
  }
}

// The first change after a quiet spell is written at once (once this window's
// operations are saved, in the task after that, so the whole change is in);
// changes that follow within
// BACKUP_EVERY_MS of that write wait for the rest of that time and go
// together, the last of them always included. A window in the background may
// have its timers slowed to once a minute: the first write never waits for one.
export function schedule() {
  if (!ready || !probed) return;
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
    whenSettled().then(() => nextTask(write));
  }
}

// Called once the start-up probe has answered.
export function backupProbed() {
  probed = true;
  if (!hasApi) show(BACKUP_NO_API);
  else if (ready && log.qsos.length) schedule();
}

// Once the log is read from the store (and taken in from the journal): the
// copy is brought up to date.
export function backupReady() {
  ready = true;
  if (probed && hasApi && log.qsos.length) schedule();
}

// Another window's change: that window writes the copy at once; this one
// writes its own (which holds both windows' changes) only after a quiet
// BACKUP_EVERY_MS, not in the moments right after the change.
function scheduleQuiet() {
  if (!ready || !probed) return;
  if (writing) {
    again = true;
    return;
  }
  if (timer || queued) return;
  timer = setTimeout(write, BACKUP_EVERY_MS);
}

export function backupInit() {
  subscribe(log, (ch) => (ch.local ? schedule() : scheduleQuiet()));
}
