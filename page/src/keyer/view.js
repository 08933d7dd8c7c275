// The keyer in the page: the macro bar under the entry line, the keyer card
// with its settings and macros, the red line for lines in doubt, and the
// keys (F4 to F12, PgUp and PgDn).
import { save } from '../core/state.js';
import { $ } from '../core/dom.js';
import { readNumber, num as shown } from '../core/numfmt.js';
import { hooks } from '../core/hooks.js';
import { K } from './settings.js';
import { link } from './port.js';
import { ckStat, ckInfo, ckRefresh, safeText, safeInDoubt } from './status.js';
import { ckKey, ckPtt } from './serial.js';
import { ckRelease } from './native.js';
import { ckSend, ckStop } from './queue.js';
import { ckConnect, ckDisconnect } from './connect.js';

// The keyer's text window (Ctrl+K) sits on top of the keyer and is hung
// here by the wiring: textWindowBuild makes the window (before the keyer
// first refreshes it), textWindowOpen shows it.
// inList asks whether the log's list has the keys (then F-keys are the
// list's); turn turns the antenna to the DX locator (Ctrl+A, the button).
export const keyerHooks = hooks('textWindowBuild', 'textWindowOpen', 'inList', 'turn');
const runKeyerHooks = keyerHooks.run;

export function ckWpm(d) {
  const k = K();
  k.wpm = Math.min(k.wmax, Math.max(k.wmin, k.wpm + d));
  save();
  ckRefresh();
}

// ---- keys ---------------------------------------------------------------------------

// F4 to F12: macros 1 to 9, restarting what is being sent.
export function ckFKey(e) {
  const m = /^F(\d+)$/.exec(e.key);
  if (!m || e.altKey || e.ctrlKey || e.metaKey) return false;
  const i = Number(m[1]) - 4;
  if (i < 0 || i > 8) return false;
  e.preventDefault();
  ckSend(K().macros[i].t, false);
  return true;
}

// PgUp / PgDn: speed, unless the focus belongs to a list or a text area.
export function ckPgKey(e) {
  if (e.key !== 'PageUp' && e.key !== 'PageDown') return false;
  if (e.altKey || e.ctrlKey) return false;
  const a = document.activeElement;
  if (keyerHooks.any('inList')) return false;
  if (a && (a.tagName === 'SELECT' || a.tagName === 'TEXTAREA' || a.closest?.('#loglist'))) return false;
  e.preventDefault();
  ckWpm(e.key === 'PageUp' ? 1 : -1);
  return true;
}

// ---- the macro bar and the keyer tab ----------------------------------------------

const el = (tag, props = {}, ...kids) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...kids);
  return e;
};
const toCall = () => $('call')?.focus();

function safeLine(id) {
  const box = el('div', { id, className: 'warn cksafe', hidden: !safeInDoubt() });
  box.style.fontWeight = 'bold';
  const b = el('button', { type: 'button', className: 'danger', textContent: 'Slip tast og PTT' });
  b.addEventListener('click', ckRelease);
  box.append(el('span', { className: 'cksafe-text', textContent: safeText() }), ' ', b);
  return box;
}

export function ckBar() {
  const bar = $('fbar');
  if (!bar) return;
  const btn = (text, title, fn, cls) => {
    const b = el('button', { type: 'button', textContent: text, title: title || '' });
    if (cls) b.className = cls;
    b.addEventListener('click', fn);
    return b;
  };
  const kids = K().macros.map((m, i) =>
    btn('F' + (i + 4) + ' ' + m.n, m.t, () => {
      ckSend(K().macros[i].t, false);
      toCall();
    }),
  );
  kids.push(
    el('span', { className: 'muted', textContent: 'WPM' }),
    btn('−', 'Langsommere (PgDn)', () => {
      ckWpm(-1);
      toCall();
    }),
    el('b', { id: 'ck_wpm', className: 'ckwpm', textContent: String(K().wpm) }),
    btn('+', 'Hurtigere (PgUp)', () => {
      ckWpm(1);
      toCall();
    }),
    btn(
      'Stop',
      '',
      () => {
        ckStop();
        toCall();
      },
      'danger',
    ),
    btn('CW-tekst', 'Skriv fri CW-tekst (Ctrl+K)', () => runKeyerHooks('textWindowOpen')),
    btn('Drej ant.', 'Drej antennen mod locatoren (Ctrl+A)', () => {
      runKeyerHooks('turn');
      toCall();
    }),
    el('span', { id: 'fstat', className: 'muted fstat' }),
  );
  bar.replaceChildren(...kids);
  // Its own line under the bar, in sight whatever the bar holds.
  if (!$('fsafe')) bar.after(safeLine('fsafe'));
  ckInfo();
}

// A keyer field's text read as the other number fields are: { value } or
// { error }, never a part of the text.
const readIn = (lo, hi, integer) => (t) => readNumber(t, { min: lo, max: hi, integer });

export function buildTab(card) {
  const k = K();
  const fld = (label, input) => el('label', { className: 'fld' }, el('span', { textContent: label }), input);
  const chk = (id, label, f, after) => {
    const i = el('input', { type: 'checkbox', id, checked: !!k[f] });
    i.addEventListener('change', () => {
      K()[f] = i.checked;
      save();
      after?.();
    });
    return el('label', { className: 'chk' }, i, ' ' + label);
  };
  const sel = (id, label, f, opts, after) => {
    const s = el('select', { id });
    for (const [v, t] of opts) s.append(el('option', { value: v, textContent: t }));
    s.value = k[f];
    s.addEventListener('change', () => {
      K()[f] = s.value;
      save();
      after?.(s.value);
    });
    return fld(label, s);
  };
  // A number field, shown in the Danish form: `take` reads its text
  // ({ value } or { error }); `bad` says what a refused value does besides
  // the message ('ignore' leaves the text, 'reset' shows the kept value).
  const num = (id, label, f, integer, take, bad, after) => {
    const i = el('input', {
      id,
      size: 6,
      inputMode: integer ? 'numeric' : 'decimal',
      autocomplete: 'off',
      value: shown(k[f]),
    });
    i.addEventListener('change', () => {
      const r = take(i.value);
      if (r.error) {
        ckStat(label + ': ' + r.error);
        if (bad === 'reset') i.value = shown(K()[f]);
        return;
      }
      K()[f] = r.value;
      save();
      after?.(r.value);
      i.value = shown(r.value);
    });
    return fld(label, i);
  };
  const intIn = (lo, hi) => readIn(lo, hi, true);
  const realIn = (lo, hi) => readIn(lo, hi, false);

  const native = chk('ck_native', 'Tast via programmet (præcis timing, anbefalet)', 'native', () => {
    ckStat(
      K().native
        ? 'Tastning via programmet. Tryk Forbind port.'
        : 'Tastning via browserens serielle port (mindre præcis). Tryk Forbind port.',
    );
    if (link.port) ckDisconnect();
  });
  const com = el('input', { id: 'ck_com', size: 6, value: k.com });
  com.addEventListener('change', () => {
    K().com = com.value.trim().toUpperCase();
    com.value = K().com;
    save();
  });
  const idleKey = () => ckKey(false);
  const idlePtt = () => ckPtt(false);
  const speed = el('input', {
    id: 'ck_speed',
    size: 4,
    inputMode: 'numeric',
    autocomplete: 'off',
    value: String(k.wpm),
  });
  const wpmIn = readIn(5, 60, true);
  speed.addEventListener('input', () => {
    const r = wpmIn(speed.value);
    if (!r.error) {
      K().wpm = r.value;
      save();
      ckRefresh();
    }
  });
  speed.addEventListener('blur', () => {
    const r = wpmIn(speed.value);
    if (r.error) ckStat('Hastighed (WPM): ' + r.error);
    if (r.error || r.value !== K().wpm) speed.value = String(K().wpm);
    ckRefresh();
  });

  const b = (text, fn, cls) => {
    const x = el('button', { type: 'button', textContent: text });
    if (cls) x.className = cls;
    x.addEventListener('click', fn);
    return x;
  };
  const rows = K().macros.map((m, i) => {
    const n = el('input', { id: 'ck_mn' + i, maxLength: 16, value: m.n });
    const t = el('input', { id: 'ck_mt' + i, value: m.t, autocapitalize: 'characters', spellcheck: false });
    n.addEventListener('input', () => {
      K().macros[i].n = n.value;
      save();
      ckBar();
    });
    t.addEventListener('input', () => {
      K().macros[i].t = t.value;
      save();
      ckBar();
    });
    return el('div', { className: 'ckrow' }, el('span', { className: 'ckkey', textContent: 'F' + (i + 4) }), n, t);
  });
  const now = el('input', { id: 'ck_now', placeholder: 'fx CQ TEST DE %m' });
  now.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      ckSend(now.value, false);
    }
  });

  const wgapFld = num(
    'ck_wgap',
    'Mellemrum mellem ord (priklængder, standard 7)',
    'wgap',
    false,
    realIn(7, 24),
    'reset',
  );
  card.replaceChildren(
    el('h2', { textContent: 'CW-keyer' }),
    el(
      'div',
      { className: 'ckbtns' },
      b('Forbind port', ckConnect),
      b('Afbryd', ckDisconnect),
      b('Test (VVV)', () => ckSend('VVV', false)),
      b('Stop (Esc)', ckStop, 'danger'),
    ),
    el('div', { id: 'ck_stat', className: 'ckstat' }),
    safeLine('ck_safe'),
    el('div', { id: 'ck_diag', className: 'ckdiag' }),
    el(
      'div',
      { className: 'ckset' },
      native,
      fld('COM-port til tastning (fx COM12)', com),
      sel('ck_line', 'Tastelinje', 'line', [
        ['DTR', 'DTR'],
        ['RTS', 'RTS'],
        ['BEGGE', 'DTR + RTS'],
      ]),
      chk('ck_inv', 'Inverteret', 'inv', idleKey),
      sel(
        'ck_ptt',
        'PTT-linje',
        'ptt',
        [
          ['NONE', 'Ingen'],
          ['RTS', 'RTS'],
          ['DTR', 'DTR'],
        ],
        (v) => {
          idlePtt();
          if (v === K().line) ckStat('PTT og tast bruger samme linje. Vælg en anden linje til PTT.');
        },
      ),
      chk('ck_pinv', 'PTT inverteret', 'pinv', idlePtt),
      num('ck_lead', 'PTT før første tegn (ms)', 'lead', true, intIn(0, 1000), 'ignore'),
      num('ck_tail', 'PTT efter sidste tegn (ms)', 'tail', true, intIn(0, 1000), 'ignore'),
      fld('Hastighed (WPM)', speed),
      num('ck_weight', 'Vægtning (30–70, standard 50)', 'weight', true, intIn(30, 70), 'reset'),
      num('ck_wmin', 'PgUp/PgDn fra WPM', 'wmin', true, (t) => intIn(5, K().wmax)(t), 'reset'),
      num('ck_wmax', 'PgUp/PgDn til WPM', 'wmax', true, (t) => intIn(K().wmin, 60)(t), 'reset'),
      num('ck_cgap', 'Mellemrum mellem tegn (priklængder, standard 3)', 'cgap', false, realIn(3, 12), 'reset', (v) => {
        if (K().wgap < v + 3) {
          K().wgap = Math.max(7, v + 3);
          save();
          $('ck_wgap').value = shown(K().wgap);
        }
      }),
      wgapFld,
      num('ck_rep', 'Pause ved gentagelse (sek)', 'rep', false, realIn(0, 120), 'ignore'),
      chk('ck_cut', 'Forkortede tal (0=T, 9=N)', 'cut'),
    ),
    el(
      'div',
      { className: 'ckrow ckhead' },
      el('span', { textContent: 'Knap' }),
      el('span'),
      el('span', { textContent: 'Tekst' }),
    ),
    ...rows,
    fld('Send tekst nu (Enter sender)', now),
    el('p', {
      className: 'note',
      textContent:
        'Variabler: %c modstationens kaldesignal, %m dit kaldesignal, %r sendt rapport, %l din locator, %n intet. ' +
        'Prosigns skrives i vinkelparenteser, fx <SK> eller <AR>. F4 til F12 sender makroerne, F3 rydder indtastningen, ' +
        'PgUp/PgDn ændrer hastigheden, Esc stopper. Et nyt tryk afbryder det, der sendes, og starter forfra; ' +
        'tekst fra CW-vinduet sættes i kø efter det, der sendes. %G gentager makroen, %T8 giver 8 sekunders pause ' +
        '(ellers pausen herover). PTT: PTT til, ventetid, tastning, efterløb, PTT fra; PTT er fra i pauserne mellem gentagelser. ' +
        'Via programmet tastes porten af exe-versionen (luk andre programmer, der bruger porten); via browseren kræves Edge eller Chrome. ' +
        'Radioen giver medhørstonen. Mellemrum måles i priklængder (standard 3 og 7); weight 50 er standard.',
    }),
  );
}
