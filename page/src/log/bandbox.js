// The box "Bånd og mode": band and mode selectors, the frequency field with
// its per-band memory, band and mode cycling, and the report defaults and
// suggestions that follow the mode. The box's two sub lines are written by
// the counters (band) and the entry line's preview (mode and frequency).
import { state, save, live, setEntry } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import {
  BANDS,
  VHF,
  DEFFREQ,
  EDIBAND,
  MODES,
  defRst,
  repsFor,
  parseFreq,
  bandFromFreq,
  readFreq,
  freqShown,
} from '../core/bands.js';
import { editId, checkDupe, previewQso } from './entry.js';
import { redraw, resetShownBand, moonRedraw } from '../core/frame.js';
import { hooks } from '../core/hooks.js';
import { shownReport } from '../core/numfmt.js';

const TIP_BAND = 'Aktivt bånd (Alt+B)';
const TIP_MODE = 'Mode (Alt+M)';
const TIP_FREQ = 'Frekvens i MHz (sættes automatisk efter bånd)';

// Who else follows the active band and mode; each slot is a list of
// functions, called in order:
//   changed()   the band or the mode changed (the heard list judges anew)
export const bandHooks = hooks('changed');
const runBandHooks = () => bandHooks.run('changed');

function options(sel, values) {
  sel.replaceChildren(...values.map((v) => new Option(v, v)));
}

export function fillSelects() {
  const band = $('band'),
    mode = $('mode');
  options(
    band,
    BANDS.map((b) => b[0]),
  );
  options(mode, MODES);
  band.title = TIP_BAND;
  mode.title = TIP_MODE;
  $('freq').title = TIP_FREQ;
}

// The suggestion list both report fields share; the entry line points its
// fields at it by list="rep_list".
function repDatalist() {
  let dl = $('rep_list');
  if (!dl) {
    dl = document.createElement('datalist');
    dl.id = 'rep_list';
    document.body.appendChild(dl);
  }
  return dl;
}

export function repList() {
  const dl = repDatalist();
  dl.replaceChildren(...repsFor(live.mode).map((v) => new Option(shownReport(v), shownReport(v))));
}

export function setRstDefault() {
  const rst = shownReport(defRst(live.mode));
  for (const id of ['rsts', 'rstr']) {
    const f = $(id);
    if (f) f.value = rst;
  }
  const q = $('qst');
  if (q) q.value = 'Y';
  repList();
}

export function applyBandFreq() {
  const b = live.band;
  setEntry('freq', freqShown(state.freqs[b] || DEFFREQ[b] || ''));
}

// keepFreq: the band was found from a typed or received frequency, which
// stays in the field.
export function bandChanged(keepFreq) {
  const b = live.band;
  if (!keepFreq) applyBandFreq();
  if (b !== state.band) {
    state.band = b;
    save();
    logMsg('Aktivt bånd: ' + b + (EDIBAND[b] ? ' (' + EDIBAND[b] + ')' : ''));
  }
  // The worked-squares view follows the active band again.
  resetShownBand();
  checkDupe();
  previewQso();
  redraw();
  moonRedraw(true);
  runBandHooks();
}

export function modeChanged() {
  const m = live.mode;
  if (m !== state.mode) {
    state.mode = m;
    save();
    logMsg('Mode: ' + m);
  }
  // An edited QSO keeps its own reports; only the suggestions follow.
  if (editId != null) repList();
  else setRstDefault();
  checkDupe();
  previewQso();
  runBandHooks();
}

// Over the bands from 6m up; from an HF band either direction lands on 6m.
export function cycleBand(dir) {
  const i = VHF.indexOf(live.band);
  setEntry('band', i < 0 ? VHF[0] : VHF[(i + dir + VHF.length) % VHF.length]);
  bandChanged();
}

// Over every option of the mode selector, extra modes included.
export function cycleMode(dir) {
  const sel = $('mode');
  const n = sel.options.length;
  if (!n) return;
  setEntry('mode', sel.options[(sel.selectedIndex + dir + n) % n].value);
  modeChanged();
}

export function bandsWire() {
  const band = $('band'),
    mode = $('mode'),
    freq = $('freq');
  band.addEventListener('change', () => bandChanged());
  mode.addEventListener('change', () => modeChanged());
  freq.addEventListener('input', () => {
    const b = bandFromFreq(parseFreq(live.freq));
    const r = readFreq(live.freq, b || live.band);
    freq.title = r.error || TIP_FREQ;
    freq.toggleAttribute('aria-invalid', !!r.error);
    if (b) {
      setEntry('band', b);
      bandChanged(true);
    } else {
      checkDupe();
      // The box's sub line shows the frequency as typed.
      previewQso();
    }
  });
  freq.addEventListener('change', () => {
    // Said at once; only a frequency on the selected band is kept for it,
    // with a decimal point as the files have it, and shown the Danish way.
    const r = readFreq(live.freq, live.band);
    if (r.error) {
      logMsg(r.error, 'warn');
      return;
    }
    state.freqs[live.band] = r.text;
    setEntry('freq', freqShown(r.text));
    save();
    moonRedraw(true);
  });
  freq.addEventListener('focus', () => freq.select());
}
