// The journal on disk, through the backend: one checksummed line per
// operation, appended as each is made and read back at start for what the
// browser's store lost in a crash; rewritten from the log when it grows.
// This window's state of it: off (no backend), wait (start-up has not
// decided yet), on, broken.
import * as M from './model.js';
import { storeOp, ALL } from './idb.js';
import { GUARD } from '../core/http.js';
import { postJson } from './archdisk.js';
import { num } from '../core/numfmt.js';
import { log, tx, rq, busy, storeHooks, journalMax, hasDb, COMPACT_TRIES } from './storebase.js';
import { restoreArchive, archiveBehind } from './archjournal.js';

// off: no backend (or a backend without the journal); wait: start-up has not
// decided yet (appends queue); on; broken: it could not be kept (told once).
let jState = 'wait';
let jChain = Promise.resolve();
let jWaiting = [];
let jSize = 0;
let jWarned = false;
// The journal's state (the backend's "rev") whose every line this window's
// log holds, or '' when another window has written since.
let jRev = '';

// The state after one more write of this window's own onto `rev`.
const revAfter = (rev) => {
  const i = rev.lastIndexOf('.');
  return i < 0 ? '' : rev.slice(0, i + 1) + (Number(rev.slice(i + 1)) + 1);
};

const jPost = (route, body, query = '', base = '/api/journal/') => postJson(base + route + query, body, GUARD);

export const JOURNAL_FAIL =
  'Journalen på disken kunne ikke skrives. Loggen er gemt i browseren; eksportér ADIF for en sikkerheds skyld.';

// Sends an operation to the journal; resolves once it is on disk (or the
// journal is not kept). One at a time, in the order made.
export function journalAppend(op) {
  if (jState === 'off' || jState === 'broken') return Promise.resolve(false);
  if (jState === 'wait') return new Promise((res) => jWaiting.push([op, res]));
  return jQueue(async () => {
    try {
      const r = await jPost('append', [op]);
      jSize = r.size;
      // Another window's append in between: its lines may not be in this
      // window's log yet.
      jRev = jRev && r.rev === revAfter(jRev) ? r.rev : '';
      if (tooBig()) compactSoon();
      return true;
    } catch {
      jposPut(null);
      if (!jWarned) storeHooks.run('warn', JOURNAL_FAIL);
      jWarned = true;
      return false;
    }
  });
}

// The journal's writes, one after the other. One with nothing ahead of it
// is sent at once rather than in a later microtask: after Enter that would
// be once the task that made the QSO has drawn the table.
let jQueued = 0;
function jQueue(fn) {
  const p = (jQueued++ ? jChain.then(fn) : fn()).finally(() => {
    jQueued--;
  });
  jChain = p;
  return p;
}

// Past the limit, and past twice what the last rewrite left: a big log's
// journal is not rewritten after every QSO.
let jBase = 0;
const tooBig = () => jSize > Math.max(journalMax(), 2 * jBase);

// The journal rewritten from the log. The backend takes it only from the
// state this window last saw whole; when another window has written since
// (or is compacting at the same moment), the compaction is refused, and
// this window first takes in what the journal holds that its log lacks, then
// tries again from there: no window writes over a line it has not read.
let compacting = null;
export function compactSoon() {
  if (jState !== 'on' || compacting) return;
  compacting = jQueue(async () => {
    for (let i = 0; i < COMPACT_TRIES; i++) {
      try {
        if (!jRev && !(await catchUp())) break;
        const r = await jPost('compact', M.compactOps(log), '?rev=' + encodeURIComponent(jRev) + '&size=' + jSize);
        jSize = jBase = r.size;
        jRev = r.rev || '';
        break;
      } catch (e) {
        if (e.status !== 409) break; // tried again after a later change
        jRev = '';
      }
    }
    compacting = null;
  });
}

// Reads the journal and takes in what the log lacks (another window's lines,
// not yet heard of on the channel); false when it could not.
async function catchUp() {
  let got;
  try {
    got = await jPost('read');
  } catch {
    return false;
  }
  const ops = Array.isArray(got.ops) ? got.ops : [];
  const plan = M.replayPlan(log, ops, false);
  if (plan.foreign || got.bad > 0) return false;
  await applyPlan(plan);
  jSize = got.size || 0;
  jRev = got.rev || '';
  return !!jRev;
}

// Where the last start left the journal: { head, size, lines }, the
// checksum of its first line, the bytes the store then held all of, and the
// operations in them. Kept in the store's meta record 'jpos'; null: none.
async function jposGet() {
  if (!hasDb()) return null;
  try {
    const r = await tx(['meta'], (t) => rq(t.objectStore('meta').get('jpos')), 'readonly');
    const v = r?.v;
    return v && typeof v.head === 'string' && v.size > 0 ? v : null;
  } catch {
    return null;
  }
}

function jposPut(v) {
  if (!hasDb()) return;
  busy(1);
  tx(
    ['meta'],
    (t) => {
      t.objectStore('meta').put({ k: 'jpos', v });
    },
    'readwrite',
    true,
  )
    .catch(() => {})
    .finally(() => busy(-1));
}

// Applies a replay plan to the store and the log; gives how many QSOs and
// changes it brought.
let applyFailed = false;
export async function applyPlan(plan) {
  let n = 0;
  for (const op of plan.apply) {
    try {
      if (hasDb()) await tx(ALL, (t) => storeOp(op, t));
    } catch {
      applyFailed = true; /* kept in this window; the journal still has it */
    }
    if (M.applyOp(log, op)) n += op.k === 'import' ? op.qs.length : 1;
  }
  if (n) M.notify(log, { reload: true });
  return n;
}

export const journalAsideText = (why, name) =>
  'Journalen på disken ' +
  why +
  '. Den er ikke læst ind i loggen' +
  (name ? ' og ligger urørt som "EME files/' + name + '".' : '.');
export const replayedText = (n) => num(n) + (n === 1 ? ' ændring' : ' ændringer') + ' hentet fra journalen på disken.';

async function asideJournal(why) {
  let name = '';
  try {
    const r = await jPost('aside');
    name = r.name;
    jRev = r.rev || '';
    jSize = 0;
  } catch {
    // Not set aside: never written over either.
    jState = 'broken';
    storeHooks.run('warn', journalAsideText(why, ''));
    return false;
  }
  storeHooks.run('warn', journalAsideText(why, name));
  return true;
}

// Reads the journal and takes in what the store lacks; a journal that
// cannot be read or belongs to another contest is set aside instead.
export async function journalStart(hasApi, fresh) {
  if (!hasApi) {
    jOpen('off');
    return;
  }
  let got = null;
  const pos = fresh ? null : await jposGet();
  try {
    got = await jPost('read', null, '?from=' + (pos ? pos.size + '&head=' + encodeURIComponent(pos.head) : 0));
    // A damaged line after the place: told of, and dealt with, as in a whole read.
    if (got.from > 0 && got.bad > 0) got = await jPost('read', null, '?from=0');
  } catch (e) {
    if (e.status === 404 || e.status === 405 || e.status == null) {
      jOpen('off');
      return;
    }
    if (!(await asideJournal('kunne ikke læses (' + e.message + ')'))) {
      jOpen('broken');
      return;
    }
    jOpen('on');
    compactSoon();
    return;
  }
  const ops = Array.isArray(got.ops) ? got.ops : [];
  // Read from the place the last start left it: the lines before it are in
  // the store already.
  const partial = got.from > 0;
  const plan = M.replayPlan(log, ops, fresh && !log.qsos.length);
  if (plan.foreign) {
    if (!(await asideJournal('hører til en anden contest'))) {
      jOpen('broken');
      return;
    }
    jOpen('on');
    compactSoon();
    return;
  }
  applyFailed = false;
  const n = await applyPlan(plan);
  if (n) storeHooks.run('say', replayedText(n));
  // A log that holds what the journal lacks (moved from local storage, or
  // kept while the journal could not be written) is written into it whole.
  // (After a read from the last start's place the earlier lines were
  // checked then; a failed write since forgets the place.)
  const inJournal = new Map();
  for (const op of ops) {
    if ((op?.k === 'add' || op?.k === 'edit') && op.c === log.contest) inJournal.set(op.id, op.rev);
    else if (op?.k === 'import' && op.c === log.contest) for (const q of op.qs || []) inJournal.set(q.id, q.rev || 1);
    else if (op && (op.k === 'new' || op.k === 'open' || op.k === 'clear')) inJournal.clear();
  }
  let rewrite = !partial && log.qsos.some((q) => (inJournal.get(q.id) ?? -1) < (q.rev || 1));
  if (got.bad > 0) {
    if (
      !(await asideJournal(
        'har ' +
          got.bad +
          (got.bad === 1 ? ' beskadiget linje' : ' beskadigede linjer') +
          ' (' +
          ops.length +
          ' læst ind)',
      ))
    ) {
      jOpen('broken');
      return;
    }
    rewrite = true;
  }
  // (A journal set aside above is gone: the size and state are the aside's.)
  if (!(got.bad > 0)) {
    jSize = got.size || 0;
    jRev = got.rev || '';
  }
  // A journal of mostly QSOs still in the log counts as freshly rewritten;
  // one of many more lines than the log has (edits, deletions) is rewritten.
  const lines = (partial ? pos.lines || 0 : 0) + ops.length;
  jBase = lines > 2 * (log.qsos.length + log.tombs.size) + 100 ? 0 : jSize;
  jOpen('on');
  // The place for the next start: the store now holds every line up to it.
  if (!got.bad && !got.torn && !applyFailed && typeof got.head === 'string' && got.head) {
    jposPut({ head: got.head, size: got.size, lines });
  }
  if (rewrite || tooBig()) compactSoon();
  if (fresh) await restoreArchive();
  archiveBehind();
}

function jOpen(s) {
  jState = s;
  // Operations made now do not reach the journal: the next start reads it whole.
  if (s === 'off' || s === 'broken') jposPut(null);
  const w = jWaiting;
  jWaiting = [];
  for (const [op, res] of w) journalAppend(op).then(res);
}

export const journalState = () => jState;
