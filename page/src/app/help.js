// The help overlay (F1) and the version label. While the help is open it owns
// the keyboard: nothing typed there sends CW, switches a tab or touches the log.
import { $ } from '../core/dom.js';
import { tabShown } from '../core/frame.js';
import { entryHooks } from '../log/entry.js';

export const APP_VER = '1.0 rev. 11';
export const APP_DATE = '2026-12-02';

// Room left between the sticky header and a heading a link scrolls to.
const GAP_PX = 6;

export const helpOpen = () => !$('help').hidden;

export function helpFilter() {
  const q = $('hfind').value.trim().toLowerCase();
  for (const s of document.querySelectorAll('#hbox .hs')) {
    s.hidden = !!q && !s.textContent.toLowerCase().includes(q);
  }
}

export function helpToggle(open) {
  const show = open ?? !helpOpen();
  if (show) {
    entryHooks.run('hideSuggest');
    $('hfind').value = '';
    helpFilter();
    $('help').hidden = false;
    setTimeout(() => {
      $('hbox').scrollTop = 0;
      $('hbox').focus();
    }, 0);
  } else {
    $('help').hidden = true;
    if (tabShown() === 1) $('call').focus();
    else {
      if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
      document.body.focus();
    }
  }
}

function keys(e) {
  if (e.key === 'F1' && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    e.stopImmediatePropagation();
    helpToggle();
    return;
  }
  if (!helpOpen()) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopImmediatePropagation();
    helpToggle(false);
    return;
  }
  // Everything else but Tab stays in the help; the browser's own handling
  // (typing in the search field, scrolling the box) still applies.
  if (e.key !== 'Tab') e.stopImmediatePropagation();
}

export function helpInit() {
  const nav = $('hnav');
  for (const s of document.querySelectorAll('#hbox .hs')) {
    const a = document.createElement('button');
    a.type = 'button';
    a.className = 'hlink';
    a.dataset.id = s.id;
    a.textContent = s.querySelector('h3').textContent;
    a.addEventListener('click', () => {
      $('hfind').value = '';
      helpFilter();
      // The header's height depends on the window's width (its links
      // wrap), so it is measured, not assumed.
      const box = $('hbox'),
        head = box.querySelector('.hhead'),
        h = s.querySelector('h3');
      box.scrollTop += h.getBoundingClientRect().top - head.getBoundingClientRect().bottom - GAP_PX;
    });
    nav.appendChild(a);
  }
  $('hfind').addEventListener('input', helpFilter);
  $('hclose').addEventListener('click', () => helpToggle(false));
  $('helpBtn').addEventListener('click', () => helpToggle(true));
  $('help').addEventListener('mousedown', (e) => {
    if (e.target === $('help')) helpToggle(false);
  });
  window.addEventListener('keydown', keys, true);
}

export function verInit() {
  document.title = 'Qx EME logbook ' + APP_VER;
  for (const el of document.querySelectorAll('.verlbl')) el.textContent = 'ver. ' + APP_VER;
  $('verline').textContent = [
    'Denne udgave: version ',
    APP_VER,
    ' (',
    APP_DATE,
    '). Revisionsnummeret stiger for hver ny udgave.',
  ].join('');
}
