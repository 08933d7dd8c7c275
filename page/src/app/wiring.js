// How the page's parts hear of each other: every registry a feature owns is
// filled here, once, before anything starts. Read top to bottom, this is who
// follows whom; no module adds itself to a registry, and features reach each
// other only through these lines and the log model.
import { state, hasApi, logSaved, stateHooks } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { frameHooks, tabShown, stationFill, applyLayout } from '../core/frame.js';
import { log, journalState, storeHooks } from '../log/logstore.js';
import { subscribe } from '../log/model.js';
import { entryHooks, checkDupe, previewQso } from '../log/entry.js';
import { bandHooks, repList, setRstDefault } from '../log/bandbox.js';
import { render, applyChange, leaveList, listMode } from '../log/table.js';
import { renderMap, resetMapBand } from '../log/stats.js';
import { renderArchive } from '../log/archive.js';
import { moonTick } from '../moon/panel.js';
import { moonTabShown } from '../moon/table.js';
import { ediChanged, ediTabShown } from '../files/exports.js';
import { cwHooks, cwUpdate } from '../calllist/store.js';
import { cwLookup } from '../calllist/list.js';
import { sgListChanged, cwSuggest, sgCalls, setLocUser, sgHide } from '../calllist/suggest.js';
import { sgAdded } from '../calllist/sgindex.js';
import { udpHooks, udpReporting, udpTransmitting, followRadio, udpDown, udpBack } from '../wsjtx/client.js';
import { autologHooks, udpLog, udpDupeCheck, dupeAlarm } from '../wsjtx/autolog.js';
import { heardDecode, schedule as judgeHeard } from '../wsjtx/heard.js';
import { rigHooks, rigDefaults, rigDown, rigConfig } from '../rig/rig.js';
import { rotorHooks, rotorTurn, rotorDown, rotorBack } from '../rotor/rotor.js';
import { keyerHooks, ckDefaults, ckBusy, ckCancelRep, ckDown, ckBack } from '../keyer/keyer.js';
import { healthHooks } from '../core/health.js';
import { settingsToDisk } from '../core/settingsdisk.js';
import { cwwinInit, popToggle } from '../keyer/textwindow.js';

// Another window changed a setting: everything drawn from the state is drawn
// again. What this window's operator has in hand stays: the entry line with
// its band, mode and frequency, an open edit, the search text, the active
// tab and the list position.
function fromOtherWindow() {
  const a = document.activeElement;
  if (a !== $('mycall') && a !== $('myloc')) stationFill();
  const lay = $('layout');
  if (lay && lay.value !== state.layout) {
    lay.value = state.layout;
    applyLayout();
  }
  render();
  // Tab 2 draws itself when it is opened.
  if (tabShown() === 2) renderMap();
  renderArchive();
  previewQso();
}

const WHOLE = ['new', 'open', 'clear'];

// An operation on the log (this window's, another window's, or the whole log
// read anew): the views that show it are drawn again, the same way whichever
// window made it; what this window has in hand stays. The export tab's band
// counts follow every change. No other code redraws the log after a change.
export function logChanged(ch) {
  ediChanged();
  if (ch.op?.k === 'adel') {
    renderArchive();
    return;
  }
  if (!ch.reload && ch.before && !WHOLE.includes(ch.op?.k)) {
    // One QSO (or a few): just their rows and the counters.
    applyChange(ch.before);
    if (tabShown() === 2) renderMap();
    checkDupe();
    previewQso();
    return;
  }
  render();
  if (tabShown() === 2) renderMap();
  renderArchive();
  previewQso();
}

export function wire() {
  // Settings: the defaults features add to every loaded document, and
  // another window's change of them.
  stateHooks.on('fill', ckDefaults);
  stateHooks.on('fill', rigDefaults);
  stateHooks.on('synced', fromOtherWindow);
  // Every change of the settings reaches the copy beside the journal.
  stateHooks.on('written', settingsToDisk);
  // "IKKE GEMT I BROWSEREN" names the copy on disk only while the journal is kept.
  stateHooks.on('diskCopy', () => hasApi && journalState() === 'on');

  // The log: its store speaks in the message area; every operation redraws
  // what shows it (the export tab's band counts too) and judges the heard
  // list again.
  storeHooks.on('say', (t) => logMsg(t));
  storeHooks.on('warn', (t) => logMsg(t, 'warn'));
  storeHooks.on('failed', () => logSaved(false));
  storeHooks.on('ok', () => logSaved(true));
  subscribe(log, logChanged);
  subscribe(log, judgeHeard);

  // The frame's redraws: the table follows the layout, the own locator (its
  // KM column) and every redraw; the squares and the Moon follow their tabs.
  frameHooks.on('layout', render);
  frameHooks.on('ownLoc', render);
  frameHooks.on('redraw', render);
  frameHooks.on('redraw', judgeHeard);
  frameHooks.on('tab2', renderMap);
  frameHooks.on('bandReset', resetMapBand);
  frameHooks.on('tab4', ediTabShown);
  frameHooks.on('moon', moonTick);
  frameHooks.on('tab8', moonTabShown);

  // The entry line: a call typed stops a repeating CVQ and asks for
  // suggestions; a saved QSO teaches the locator list; F3 hides the box and
  // leaves the list; the band box keeps the reports.
  entryHooks.on('callInput', () => ckCancelRep('Gentagelse stoppet.'));
  entryHooks.on('callInput', cwSuggest);
  entryHooks.on('callInput', sgCalls);
  entryHooks.on('saved', cwUpdate);
  entryHooks.on('saved', () => sgHide());
  entryHooks.on('locUser', setLocUser);
  entryHooks.on('hideSuggest', sgHide);
  entryHooks.on('leaveList', () => leaveList());
  entryHooks.on('repList', repList);
  entryHooks.on('rstDefault', setRstDefault);
  bandHooks.on('changed', judgeHeard);

  // The locator list feeds the suggestions and automatic logging.
  cwHooks.on('suggest', sgListChanged);
  cwHooks.on('added', sgAdded);
  autologHooks.on('cwLookup', (call) => cwLookup(call)?.loc);
  autologHooks.on('cwUpdate', cwUpdate);

  // WSJT-X: logged QSOs and statuses to automatic logging, decodes to the
  // heard list; the radio defers to it while it reports.
  udpHooks.on('logged', udpLog);
  udpHooks.on('status', udpDupeCheck);
  udpHooks.on('alarmTest', () => dupeAlarm('TEST'));
  udpHooks.on('decode', heardDecode);
  udpHooks.on('settings', judgeHeard);
  rigHooks.on('udpReporting', udpReporting);
  rigHooks.on('follow', followRadio);

  // The keyer: no antenna turn while anything transmits; F-keys stay the
  // list's in list mode; its text window and its turn button.
  rotorHooks.on('sending', udpTransmitting);
  rotorHooks.on('sending', ckBusy);
  keyerHooks.on('inList', () => listMode);
  keyerHooks.on('turn', rotorTurn);
  keyerHooks.on('textWindowBuild', cwwinInit);
  keyerHooks.on('textWindowOpen', () => popToggle(true));

  // The program behind the page: when it stops answering every card that
  // needs it says so; when it is back each sends it its settings again.
  for (const f of [udpDown, ckDown, rigDown, rotorDown]) healthHooks.on('down', f);
  for (const f of [udpBack, ckBack, rigConfig, rotorBack]) healthHooks.on('up', f);
}
