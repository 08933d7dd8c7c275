// The keyer's text window (Ctrl+K): free CW text typed while listening,
// queued after whatever is being sent. The wiring hangs it on the keyer (keyerHooks).
import { $ } from '../core/dom.js';
import { ckSend, ckStop, ckBusy } from './queue.js';
import { ckRefresh } from './status.js';
import { ckWpm } from './view.js';

const el = (tag, props = {}, ...kids) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...kids);
  return e;
};

export function popToggle(open) {
  const w = $('cwpop');
  if (!w) return;
  const show = open == null ? w.hidden : !!open;
  w.hidden = !show;
  if (show) {
    ckRefresh();
    setTimeout(() => $('cwp_txt')?.focus(), 0);
  } else $('call')?.focus();
}

export function popSend() {
  const ta = $('cwp_txt');
  const text = ta.value.replace(/\s*[\r\n]+\s*/g, ' ').trim();
  if (text && ckSend(text, true)) ta.value = '';
  ta.focus();
}

export function cwwinInit() {
  if ($('cwpop')) return;
  const ta = el('textarea', {
    id: 'cwp_txt',
    placeholder:
      'Skriv CW-tekst. Tab går til Afsend CW. Du kan skrive videre, mens der sendes. Variabler: %c %m %r %n %l',
  });
  const back = (fn) => () => {
    fn();
    ta.focus();
  };
  const btn = (text, fn, props = {}) => {
    const b = el('button', { type: 'button', textContent: text, ...props });
    b.addEventListener('click', fn);
    return b;
  };
  ta.addEventListener('input', () => {
    const a = ta.selectionStart,
      b = ta.selectionEnd;
    const up = ta.value.toUpperCase();
    if (up !== ta.value) {
      ta.value = up;
      ta.setSelectionRange(a, b);
    }
  });
  ta.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (!e.ctrlKey) popSend();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (ckBusy()) ckStop();
      else popToggle(false);
    }
  });
  const win = el(
    'div',
    { id: 'cwpop', className: 'cwpop', hidden: true },
    el(
      'div',
      { className: 'cwp_head' },
      el('b', { textContent: 'CW-tekst (Ctrl+K åbner og lukker)' }),
      btn('✕', () => popToggle(false), { title: 'Luk' }),
    ),
    el('div', { id: 'cwp_st', className: 'cwp_st' }),
    ta,
    el(
      'div',
      { className: 'cwp_btns' },
      btn('Afsend CW', back(popSend)),
      btn(
        'Ryd',
        back(() => {
          ta.value = '';
        }),
      ),
      btn('Stop', back(ckStop)),
      el(
        'span',
        { className: 'cwp_sp' },
        'WPM ',
        btn(
          '\u2212',
          back(() => ckWpm(-1)),
        ),
        el('b', { id: 'cwp_wpm' }),
        btn(
          '+',
          back(() => ckWpm(1)),
        ),
      ),
    ),
    el('p', {
      className: 'note',
      textContent:
        'Tab går fra teksten til Afsend CW. Enter i teksten eller Afsend CW sender det skrevne. Esc stopper afsendelsen, og et ekstra Esc lukker vinduet.',
    }),
  );
  // Esc inside the window belongs to it, not to the page's handlers.
  win.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') e.stopPropagation();
  });
  document.body.append(win);
}
