// Tab 4 "Eksport": the Cabrillo card with the entrant's settings, the
// "Øvrig eksport" buttons and the ADIF import.
import { state, save, live } from '../core/state.js';
import { $, logMsg, say } from '../core/dom.js';
import { VHF } from '../core/bands.js';
import { readDate } from '../core/datefields.js';
import { adifImport, importText } from './adifimport.js';
import { opImport } from '../log/model.js';
import { log, run } from '../log/logstore.js';
import { EDI_COMMON, CABB, cabRows, ediFileName, buildEdi, ediBandCounts } from './cabrillo.js';
import { stamp, showText, saveEdi, exportFile, copyAdif, openDir } from './deliver.js';
import { moonStamp } from '../moon/stamp.js';
import { resetShownBand, tabShown } from '../core/frame.js';

// ---- Cabrillo --------------------------------------------------------------

// The contest log's QSOs with the card's filters as they stand now.
export function ediRows() {
  return cabRows(
    log.qsos,
    {
      from: readDate($('e_from').value) ?? '',
      to: readDate($('e_to').value) ?? '',
      cBand: $('e_cBand').value,
      cMode: $('e_cMode').value,
    },
    state.opt,
  );
}

export function ediName() {
  return ediFileName(state.my.call || $('mycall').value, ediRows(), stamp());
}

export function updateEdiName() {
  $('e_fname').textContent = ediName();
}

// The band list counts the whole log and the file name walks the contest's
// rows: while tab 4 is out of view a change of the log only marks them, and
// they are made when the tab is shown or an export needs them.
let ediStale = true;
export function ediChanged() {
  if (tabShown() === 4) refreshEdiBands();
  else ediStale = true;
}
// The export tab opened: its band list catches up with the log.
export function ediTabShown() {
  if (ediStale) refreshEdiBands();
}

export function refreshEdiBands() {
  const sel = $('e_cBand');
  if (!sel) return;
  ediStale = false;
  const keep = state.edi.cBand || sel.value || 'ALL';
  const n = ediBandCounts(log.qsos);
  const opts = [new Option('ALL (alle bånd)', 'ALL')];
  for (const b of VHF) opts.push(new Option(n[b] ? CABB[b] + ' (' + n[b] + ' QSO)' : CABB[b], CABB[b]));
  sel.replaceChildren(...opts);
  sel.value = keep;
  if (sel.value !== keep) sel.value = 'ALL';
  updateEdiName();
}

export function ediSay(text) {
  logMsg(text);
  const m = $('edimsg');
  m.textContent = text;
  setTimeout(() => {
    if (m.textContent === text) m.textContent = '';
  }, 30000);
}

// The own call and locator are taken from tab 6 as they stand, also when not
// yet committed there.
function buildNow() {
  if (ediStale) refreshEdiBands();
  state.my.call = $('mycall').value.trim().toUpperCase();
  state.my.loc = $('myloc').value.trim().toUpperCase();
  return buildEdi({ call: state.my.call, loc: state.my.loc, edi: state.edi, rows: ediRows() });
}

export async function exportEdi() {
  const r = buildNow();
  if (r.error) {
    ediSay(r.error);
    return;
  }
  const sum = [...r.bands].map(([b, c]) => c + ' på ' + b).join(', ');
  await saveEdi(ediName(), r.text, (m) => ediSay(m + ' ' + r.n + ' komplette QSO (' + sum + ').'));
  save();
}

export function showCab() {
  const r = buildNow();
  if (r.error) {
    ediSay(r.error);
    return;
  }
  showText(r.text);
  ediSay('Cabrillo-teksten står under Øvrig eksport.');
  $('out').scrollIntoView({ block: 'center' });
}

export function initEdi() {
  if (!state.edi.TName) state.edi.TName = 'ARRL-EME';
  refreshEdiBands();
  for (const k of EDI_COMMON) {
    const el = $('e_' + k);
    // The band choice was made by refreshEdiBands, which knows its options.
    if (k !== 'cBand' && state.edi[k] != null) el.value = state.edi[k];
    const keep = () => {
      state.edi[k] = el.value;
      save();
      updateEdiName();
    };
    el.addEventListener('input', keep);
    el.addEventListener('change', keep);
  }
  for (const id of ['e_from', 'e_to']) $(id).addEventListener('change', updateEdiName);
  $('exCab').addEventListener('click', exportEdi);
  $('showCab').addEventListener('click', showCab);
  $('openDir').addEventListener('click', openDir);
}

// ---- ADIF import -------------------------------------------------------------

// The file's bytes: the ADIF lengths count bytes, and the import decides
// the text's encoding per value itself.
function readBytes(file) {
  return new Promise((resolve, reject) => {
    const fr = new FileReader();
    fr.onload = () => resolve(new Uint8Array(fr.result));
    fr.onerror = () => reject(fr.error);
    fr.readAsArrayBuffer(file);
  });
}

// Takes one ADIF file (its bytes) into the log by the import's rules, as
// one operation; gives adifImport's counts and `done`, the promise of the
// store having it.
export function mergeAdif(bytes) {
  const added = [];
  resetShownBand();
  const r = adifImport(bytes, log.qsos, { band: state.band || live.band, stamp: moonStamp, added });
  r.done = added.length ? run(opImport(log, added)) : Promise.resolve(null);
  return r;
}

export async function importFiles(files) {
  if (!files.length) return;
  const sum = {
    n: 0,
    add: 0,
    dup: 0,
    bad: 0,
    why: { call: 0, date: 0, time: 0, cut: 0 },
    left: { freq: 0, band: 0, loc: 0, ctrl: 0, moon: 0, pwr: 0 },
    chars: 0,
  };
  const done = [];
  for (const file of files) {
    let bytes;
    try {
      bytes = await readBytes(file);
    } catch {
      continue;
    }
    const r = mergeAdif(bytes);
    for (const k of ['n', 'add', 'dup', 'bad', 'chars']) sum[k] += r[k];
    for (const k of Object.keys(sum.why)) sum.why[k] += r.why[k];
    for (const k of Object.keys(sum.left)) sum.left[k] += r.left[k];
    done.push(r.done);
  }
  // Told once the store has every QSO taken in.
  await Promise.all(done);
  say(importText(sum));
}

export function imInit() {
  const pick = $('imFile');
  $('imAdif').addEventListener('click', () => {
    pick.value = '';
    pick.click();
  });
  pick.addEventListener('change', () => importFiles([...pick.files]));
}

// ---- "Øvrig eksport" -----------------------------------------------------------

export function exportInit() {
  $('exAdif').addEventListener('click', () => exportFile('adif'));
  $('exCsv').addEventListener('click', () => exportFile('csv'));
  $('cpAdif').addEventListener('click', copyAdif);
}
