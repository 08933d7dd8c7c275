// The automatic copy of the log on disk: after a change the whole log goes,
// as the ADIF export text, to "EME files" through the backend. The page still
// owns the log; this only keeps a file that survives a lost browser profile.
import { state, hasApi, $, logMsg, addSaveHook, diskCopy } from './state.js';
import { adif } from './adif.js';
import { apiSave } from './deliver.js';

export const BACKUP_NAME = 'EME-log-sikkerhedskopi.adi';
export const BACKUP_EVERY_MS = 2000;
export const BACKUP_FAIL = 'Automatisk sikkerhedskopi mislykkedes. Eksportér ADIF nu.';
export const BACKUP_NO_API = 'Automatisk sikkerhedskopi kræver exe-versionen af programmet.';

let timer = null;
let writing = false;
let again = false;       // a change arrived while a write was under way
let written = null;      // the text of the last successful write
let failed = false;      // the last write failed (warned once until one succeeds)
let probed = false;      // the start-up probe has answered

function show(text, warn) {
  const line = $('bk_line');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('warn', !!warn);
}

const hms = (d) => d.toISOString().slice(11, 19);

async function write() {
  timer = null;
  if (!hasApi) {
    if (probed) show(BACKUP_NO_API);
    return;
  }
  const text = adif(state.qsos, state.my);
  // Settings changes save the state document too; they leave the copy as is.
  if (text === written) return;
  const count = state.qsos.length;
  writing = true;
  const path = await apiSave(BACKUP_NAME, text);
  writing = false;
  if (path) {
    written = text;
    failed = false;
    show('Automatisk sikkerhedskopi: ' + hms(new Date()) + ' · ' + count + ' QSO i EME files.');
  } else {
    show(BACKUP_FAIL, true);
    if (!failed) logMsg(BACKUP_FAIL, 'warn');
    failed = true;
  }
  if (again) {
    again = false;
    schedule();
  }
}

// At most one write every BACKUP_EVERY_MS: the first change of a burst starts
// the wait, and the write takes the log as it is when the wait ends, so the
// last change of the burst is always in it.
export function schedule() {
  if (writing) {
    again = true;
    return;
  }
  if (!timer) timer = setTimeout(write, BACKUP_EVERY_MS);
}

// Called once the start-up probe has answered.
export function backupProbed() {
  probed = true;
  if (!hasApi) show(BACKUP_NO_API);
}

export function backupInit() {
  addSaveHook(schedule);
  diskCopy.ok = () => hasApi && !failed;
}
