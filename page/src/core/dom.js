// The page's smallest DOM helpers: an element by id, and the message area.
export const $ = (id) => document.getElementById(id);

const MSG_LINES = 4;

export function logMsg(text, cls) {
  const box = globalThis.document?.getElementById('msgs');
  if (!box) return;
  const d = new Date();
  const line = document.createElement('div');
  line.className = 'ml' + (cls ? ' ' + cls : '');
  const two = (n) => String(n).padStart(2, '0');
  line.textContent = two(d.getHours()) + ':' + two(d.getMinutes()) + ' ' + text;
  line.title = line.textContent; // a long line is cut on screen
  box.appendChild(line);
  while (box.children.length > MSG_LINES) box.firstElementChild.remove();
  return line;
}

export function say(text) {
  logMsg(text);
  const m = $('msg');
  if (!m) return;
  m.textContent = text;
  setTimeout(() => {
    if (m.textContent === text) m.textContent = '';
  }, 5000);
}
