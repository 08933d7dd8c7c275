// Start-up of the page: load the state document, bring up every feature in a
// fixed order, find out whether the backend is there, start the clock.
import {
  state,
  store,
  load,
  save,
  setHasApi,
  hasApi,
  setAsideCount,
  asideText,
  syncInit,
  legacy,
  damaged,
  releaseDamaged,
  STATE_KEY,
  setEntry,
  liveWire,
  freshProfile,
} from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { showTab, tabShown, tabsInit, tick, layoutInit, stationFill, stationWire } from '../core/frame.js';
import { keysInit } from './keys.js';
import { nextTask } from '../core/nexttask.js';
import { dateFieldsWire } from '../core/datefields.js';
import { wire, logChanged } from './wiring.js';
import { fillSelects, applyBandFreq, setRstDefault, bandsWire } from '../log/bandbox.js';
import { render, searchWire, listKeysWire } from '../log/table.js'; // log table
import { warmSearch } from '../log/tablerows.js';
import { mapInit } from '../log/stats.js'; // worked squares
import { moonInit } from '../moon/panel.js'; // Moon panel and Moon table
import { entryWire, cancelEditWire, entryKeysWire, previewQso } from '../log/entry.js'; // entry line
import { initEdi, imInit, exportInit } from '../files/exports.js'; // exports and import
import { arInit, renderArchive, arLegacy, AR_KEY } from '../log/archive.js'; // new contest and archive
import { backupInit, backupProbed, backupReady } from '../files/backup.js'; // automatic copy on disk
import { log, startStore, journalStart, setAsideInStore, DB_NAME } from '../log/logstore.js'; // the log's store and journal
import { cwInit, cwBuiltin } from '../calllist/store.js'; // locator list
import { ckInit, ckAutoConnect } from '../keyer/keyer.js'; // CW keyer
import { sgInit } from '../calllist/suggest.js'; // call and locator suggestions
import { udpInit, udpConfig, udpNoApi, ensureMode } from '../wsjtx/client.js'; // WSJT-X client
import { heardInit } from '../wsjtx/heard.js'; // heard list: the client's decodes judged by the log
import { rigInit, rigConfig } from '../rig/rig.js'; // radio through rigctld
import { rotorWire } from '../rotor/rotor.js'; // rotor: its card and keys
import { helpInit, verInit } from './help.js'; // help overlay, version label
import { healthStart } from '../core/health.js'; // whether the program answers
import { settingsFromDisk, settingsRestoredSay } from '../core/settingsdisk.js'; // settings beside the journal

const NO_STORE_HINT = 'Loggen kan ikke gemmes i denne visning. Eksportér ADIF, før du lukker siden.';
const WELCOME =
  'Qx EME logbook er klar. Alt+B skifter bånd, Alt+M skifter mode, Alt+1 til Alt+8 skifter fane (Alt+8 er månetabellen). F1 viser hjælp, F4 til F12 sender CW, F3 rydder indtastningen.';
const FILL_STATION = 'Udfyld dit kaldesignal og locator under 6:Opsætning.';

// One GET without extra headers, never repeated: a 2xx reply means the page
// is served by the backend; anything else (also a network error when the page
// was opened as a file) leaves it in browser-only mode until reloaded.
let probed;
const apiKnown = new Promise((r) => {
  probed = r;
});

// A fresh profile reads its log only once the settings on disk have been
// looked at: taking them reloads the page, and a log database begun before
// that would start a contest of its own and set the journal aside.
let settingsLooked;
const settingsKnown = new Promise((r) => {
  settingsLooked = r;
});

async function probeApi() {
  let ok = false;
  try {
    const r = await fetch('/api/ping', { cache: 'no-store' });
    ok = r.ok;
  } catch {
    ok = false;
  }
  if (!ok) {
    settingsLooked();
    udpNoApi();
    backupProbed();
    rigConfig(); // radio: says it needs the program
    probed();
    return;
  }
  setHasApi(true);
  // A fresh profile takes the operator's settings from disk and starts anew.
  if (await settingsFromDisk()) return;
  settingsLooked();
  probed();
  backupProbed();
  document.documentElement.classList.add('api');
  const od = $('openDir');
  if (od) od.hidden = false;
  udpConfig();
  cwBuiltin(); // locator list
  // When no Web Serial port is open, state.keyer.native is on and state.keyer.com
  // names a port: setTimeout(ckConnectNative, 300);
  ckAutoConnect(); // keyer
  rigConfig(); // radio through rigctld
  healthStart();
}

export const damagedText = (n, name) =>
  'Den gemte log i browserens lager kunne ikke læses (' +
  n +
  (n === 1 ? ' post' : ' poster') +
  '). Den er lagt til side' +
  (name ? ' som "' + name + '" (IndexedDB ' + DB_NAME + ', aside)' : '') +
  ' og er ikke slettet.';
export const damagedKeptText = (n) =>
  'Den gemte log i browserens lager kunne ikke læses (' +
  n +
  (n === 1 ? ' post' : ' poster') +
  ') og kunne ikke lægges til side. Den ligger urørt under "' +
  STATE_KEY +
  '"; ændringer gemmes ikke dér.';

// The log from the browser's database (moved there from local storage on
// the first start after the update), then what the journal on disk holds
// that the database lacks.
async function startLog(ar) {
  if (damaged) {
    const name = await setAsideInStore(STATE_KEY, damaged.text, damaged.n);
    if (name) {
      logMsg(damagedText(damaged.n, name), 'warn');
      releaseDamaged();
    } else logMsg(damagedKeptText(damaged.n), 'warn');
  }
  if (freshProfile) await settingsKnown;
  const move = legacy || ar ? { qsos: legacy ? legacy.qsos : [], archive: ar || [] } : null;
  const { fresh, failed } = await startStore(move, () => {
    save();
    try {
      store.removeItem(AR_KEY);
    } catch {
      /* stays until the next start */
    }
  });
  // A hint when the log cannot be kept in this browser at all.
  if (failed) $('timenote').textContent = NO_STORE_HINT;
  // The first drawing of a big log in a task of its own, after the one that
  // read it: a key typed meanwhile waits for one of them only.
  await new Promise((r) => nextTask(r));
  logChanged({ reload: true });
  await apiKnown;
  await journalStart(hasApi, fresh);
  document.documentElement.dataset.log = 'ready';
  // Whatever the start drew, the keys go to the entry line.
  if (tabShown() === 1 && (document.activeElement === document.body || !document.activeElement)) $('call')?.focus();
  backupReady();
  warmSearch(log.qsos);
}

function init() {
  // Who follows whom, before anything loads or starts.
  wire();

  // The selectors first: loading the document sets their values.
  fillSelects();
  liveWire();
  dateFieldsWire();
  load();

  // Station fields, active mode and band, that band's frequency, default reports.
  stationFill();
  // A mode that arrived by UDP or ADIF is not among the selector's own.
  if (state.mode) ensureMode(state.mode);
  setEntry('mode', state.mode || 'CW');
  setEntry('band', state.band || '2m');
  applyBandFreq();
  setRstDefault();

  // The entry line, band, frequency, mode, station and search fields.
  entryWire();
  bandsWire();
  stationWire();
  searchWire();

  // The features, in a fixed order.
  udpInit();
  heardInit();
  rigInit(); // radio through rigctld
  initEdi();
  probeApi();
  cwInit(); // locator list
  ckInit(); // keyer
  sgInit(); // call and locator suggestions
  helpInit();
  verInit();
  moonInit(); // Moon panel and Moon table
  rotorWire();
  layoutInit();
  imInit();
  backupInit();

  // New contest and archive, worked squares, export buttons, edit cancel button.
  arInit();
  renderArchive();
  mapInit();
  exportInit();
  cancelEditWire();

  // The other windows' saves of the settings.
  syncInit();

  // The clock, then the first full draw.
  tick();
  setInterval(tick, 1000);
  render();

  // Tab buttons and the page-wide keys; the entry line's field keys and
  // the list keys are wired by their own modules here.
  tabsInit();
  keysInit();
  entryKeysWire();
  listKeysWire();

  // The first tab: the log when the station is filled in, else the set-up.
  previewQso();
  showTab(state.my.call && state.my.loc ? 1 : 6);
  // A first start begins in the own call's field, not on the page's body.
  if (tabShown() === 6) $('mycall')?.focus();

  // The welcome and whatever the operator must know at once.
  logMsg(WELCOME);
  settingsRestoredSay();
  if (!state.my.call || !state.my.loc) {
    // The request goes as soon as it is met.
    const line = logMsg(FILL_STATION, 'warn');
    const met = () => {
      if (!state.my.call || !state.my.loc) return;
      line?.remove();
      for (const id of ['mycall', 'myloc']) $(id)?.removeEventListener('change', met);
    };
    for (const id of ['mycall', 'myloc']) $(id)?.addEventListener('change', met);
  }
  // An archive left by an older page: its damaged records count into the
  // one warning.
  const ar = arLegacy();
  if (setAsideCount) logMsg(asideText(setAsideCount), 'warn');
  startLog(ar);
  // The entry line takes keys from here on; what is saved before the log
  // has been read waits for it (logstore.run).
  document.documentElement.dataset.entry = 'ready';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
