// What the keyer tells the operator in text: the status lines (the keyer
// card's and the text window's), the speed shown, the port's state beside
// the macro bar, the timing report of the last sending, and the red line
// about lines that may hold the transmitter keyed.
import { $ } from '../core/dom.js';
import { K } from './settings.js';
import { link } from './port.js';
import { apiDown } from '../core/health.js';
import { num } from '../core/numfmt.js';

export function ckStat(t) {
  for (const id of ['ck_stat', 'cwp_st']) {
    const e = $(id);
    if (e) {
      e.textContent = t;
      e.title = t;
    }
  }
}

export function ckInfo() {
  const f = $('fstat');
  if (f)
    f.textContent = !link.port ? 'ingen port' : link.port.native && apiDown() ? 'programmet svarer ikke' : 'port OK';
}

export function ckRefresh() {
  for (const id of ['ck_wpm', 'cwp_wpm']) {
    const e = $(id);
    if (e) e.textContent = String(K().wpm);
  }
  const w = $('ck_speed');
  if (w && document.activeElement !== w) w.value = String(K().wpm);
}

export function ckShowDiag() {
  const el = $('ck_diag');
  if (!el) return;
  const d = link.diag;
  if ('err' in d) {
    if (!d.n) return;
    let t = 'Timing sidste afsendelse (tastning i programmet): største forsinkelse ' + num(d.late, 1) + ' ms';
    let warn = d.late > 3;
    t += warn ? '. Højere end forventet.' : '. Det er fint.';
    if (d.err) {
      t += ' FEJL på seriel port: ' + d.err + '.';
      warn = true;
    }
    el.textContent = t;
    el.classList.toggle('warn', warn);
    return;
  }
  if (!d.n) return;
  const a = Math.round(d.late),
    b = Math.round(d.sig),
    c = Math.round(d.q);
  const warn = a > 8 || b > 8 || c > 8;
  el.textContent =
    'Timing sidste afsendelse: største forsinkelse i programmet ' +
    a +
    ' ms, porten svarede maks. på ' +
    b +
    ' ms, ventetid i kø maks. ' +
    c +
    ' ms' +
    (warn
      ? '. Høje tal (over ca. 8 ms) giver ujævn CW, ofte pga. travl pc eller langsom USB-adapter.'
      : '. Det er fint.');
  el.classList.toggle('warn', warn);
}

// The port's error while the lines are in doubt, else null.
let safeErr = null;

export const safeInDoubt = () => safeErr != null;

export const safeText = () =>
  safeErr == null
    ? ''
    : 'Senderen kan stå tændt: tast og PTT kunne ikke slippes' +
      (safeErr ? ' (' + safeErr + ')' : '') +
      '. Programmet prøver igen hele tiden. Sluk senderen, hvis den sender.';

export function showSafe(err) {
  safeErr = err;
  for (const id of ['ck_safe', 'fsafe']) {
    const box = $(id);
    if (!box) continue;
    box.hidden = err == null;
    const t = box.querySelector('.cksafe-text');
    if (t) t.textContent = safeText();
  }
}
