// Tab 4 "Eksport": the Cabrillo card with the entrant's settings, the
// "Øvrig eksport" buttons and the ADIF import.
import { state, save, $, logMsg, say } from './state.js';
import { VHF } from './bands.js';
import { adifImport } from './adif.js';
import { EDI_COMMON, CABB, cabRows, ediFileName, buildEdi, ediBandCounts } from './cabrillo.js';
import { stamp, showText, saveEdi, exportFile, copyAdif, openDir } from './deliver.js';
import { moonStamp } from './moonstamp.js';
import { render } from './log.js';
import { resetMapBand } from './stats.js';

// ---- Cabrillo --------------------------------------------------------------

// The contest log's QSOs with the card's filters as they stand now.
export function ediRows() {
  return cabRows(state.qsos, {
    from: $('e_from').value,
    to: $('e_to').value,
    cBand: $('e_cBand').value,
    cMode: $('e_cMode').value,
  }, state.opt);
}

export function ediName() {
  return ediFileName(state.my.call || $('mycall').value, ediRows(), stamp());
}

export function updateEdiName() {
  $('e_fname').textContent = ediName();
}

export function refreshEdiBands() {
  const sel = $('e_cBand');
  if (!sel) return;
  const keep = state.edi.cBand || sel.value || 'ALL';
  const n = ediBandCounts(state.qsos);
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
  setTimeout(() => { if (m.textContent === text) m.textContent = ''; }, 30000);
}

// The own call and locator are taken from tab 6 as they stand, also when not
// yet committed there.
function buildNow() {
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

// One character per byte (the ADIF lengths count bytes); the import decodes
// the UTF-8 values itself.
function readText(file) {
  return new Promise((resolve, reject) => {
    const fr = new FileReader();
    fr.onload = () => resolve(String(fr.result));
    fr.onerror = () => reject(fr.error);
    fr.readAsText(file, 'iso-8859-1');
  });
}

// Merges one ADIF text (one character per byte) into the log by the
// import's rules; nothing is saved or redrawn. Gives {n, add, dup, bad}.
export const mergeAdif = (text) => adifImport(text, state.qsos, { band: $('band').value, stamp: moonStamp });

// Saves and redraws after QSOs were merged in.
export function merged() {
  save();
  resetMapBand();
  render();
}

export async function importFiles(files) {
  if (!files.length) return;
  const sum = { n: 0, add: 0, dup: 0, bad: 0 };
  for (const file of files) {
    let text;
    try {
      text = await readText(file);
    } catch {
      continue;
    }
    const r = mergeAdif(text);
    for (const k of Object.keys(sum)) sum[k] += r[k];
  }
  if (sum.add) merged();
  if (!sum.n) say('Ingen QSO fundet i filen. Er det en ADIF-fil (.adi)?');
  else {
    say('Importerede ' + sum.add + ' QSO af ' + sum.n + '. ' + sum.dup + ' fandtes allerede'
      + (sum.bad ? ', ' + sum.bad + ' sprunget over (mangler kaldesignal eller dato)' : '') + '.');
  }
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
