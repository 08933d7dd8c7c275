// The heard list on tab 1: the stations WSJT-X, MSHV or JTDX decoded in the
// last periods, newest first, each judged by the log on the active band and
// mode group ("Dupe", "Nyt felt", "Ny station") with the DX's Moon elevation
// now. A click or Enter puts the station in the entry line and, with the
// option on, asks the program to answer it (Reply). With the other option on,
// the program marks dupes and new squares in its own decode windows
// (Highlight Callsign). Fed by the WSJT-X client's decode hook.
import { state, live } from '../core/state.js';
import { $, logMsg } from '../core/dom.js';
import { logIndex, callFacts, squareWorked } from '../log/logindex.js';
import { editId } from '../log/entry.js';
import { qsoCalc } from '../log/flags.js';
import { loc2ll } from '../moon/geo.js';
import { moonPos } from '../moon/ephemeris.js';
import { num, signed } from '../core/numfmt.js';
import { udpSend, fillDx } from './client.js';
import { autologHooks } from './autolog.js';
import { readDecode, messageText } from './decodemsg.js';
import { log } from '../log/logstore.js';

// Decodes of this many periods (by the decode's own time) are kept, and none
// older than KEEP_MS whatever came since. Decodes of a recording (off air)
// keep periods of their own: a file played at 15:02 with decodes timed 03:00
// never pushes the periods heard live out.
const KEEP_PERIODS = 4;
const KEEP_MS = 30 * 60000;
// The Moon's elevation is worked out anew for a locator after this long.
const EL_MS = 60000;
// Highlight Callsign requests per POST (the route takes 200).
const MARKS_PER_POST = 100;

// The colours WSJT-X marks a call with: white on red for a dupe, black on
// green for a new square. Help and README say the same.
const MARKS = {
  D: { bg: '#c02020', fg: '#ffffff' },
  N: { bg: '#20a040', fg: '#000000' },
};
const LABEL = { D: 'Dupe', N: 'Nyt felt', S: 'Ny station' };

// call -> { call, loc (from a message, '' when none came), snr, dec (the
// newest decode naming it as sender), n (arrival number), period, off (a
// decode of a recording), at }
const heard = new Map();
// Decode times of the kept periods, oldest first: live, and off air.
const periods = { live: [], off: [] };
let arrivals = 0;
// id + '\n' + call -> { id, call, loc, kind }: the marks asked of a program.
const marks = new Map();
// The row the keyboard is on, by call.
let cursor = '';
let queued = false;
let lastErr = '';

// locator -> { at, el }
const elCache = new Map();
function elevation(loc, now) {
  let c = elCache.get(loc);
  if (!c || now - c.at > EL_MS) {
    const ll = loc2ll(loc.length === 4 ? loc + 'MM' : loc);
    c = { at: now, el: ll ? moonPos(ll, now).el : null };
    if (elCache.size > 2000) elCache.clear();
    elCache.set(loc, c);
  }
  return c.el;
}

const hhmm = (ms) => {
  const m = Math.floor((Number(ms) || 0) / 60000) % 1440;
  return String(Math.floor(m / 60)).padStart(2, '0') + ':' + String(m % 60).padStart(2, '0');
};
const kept = (off) => (off ? periods.off : periods.live);

// ---- taking decodes ---------------------------------------------------------

export function heardDecode(e) {
  const who = readDecode(e.message, state.my?.call);
  if (!who) return;
  const t = Number(e.time) || 0;
  const off = !!e.offair;
  const list = kept(off);
  if (!list.includes(t)) {
    list.push(t);
    if (list.length > KEEP_PERIODS) list.splice(0, list.length - KEEP_PERIODS);
  }
  const old = heard.get(who.call);
  heard.set(who.call, {
    call: who.call,
    // A report does not carry the locator an earlier CQ did.
    loc: who.loc || old?.loc || '',
    snr: Number(e.snr) || 0,
    dec: e,
    n: ++arrivals,
    period: t,
    off,
    at: Date.now(),
  });
  schedule();
}

function prune(now) {
  for (const [call, h] of heard) if (!kept(h.off).includes(h.period) || now - h.at > KEEP_MS) heard.delete(call);
}

// ---- judging ----------------------------------------------------------------

function context() {
  return {
    idx: logIndex(log.qsos),
    calc: qsoCalc(),
    band: live.band,
    mode: live.mode,
    perBand: !!state.opt.dupeBand,
  };
}

// The locator of a heard call: from its messages, else from its newest QSO
// in the log, else from the locator list. src: 'msg', 'log', 'list' or ''.
function locOf(h, facts) {
  if (h.loc) return { loc: h.loc, src: 'msg' };
  const l = String(facts.last?.loc ?? '')
    .trim()
    .toUpperCase();
  if (loc2ll(l)) return { loc: l.slice(0, 4), src: 'log' };
  const c = String(autologHooks.ask('cwLookup', h.call) || '').toUpperCase();
  if (loc2ll(c)) return { loc: c.slice(0, 4), src: 'list' };
  return { loc: '', src: '' };
}

// 'D' dupe, 'N' new square on the band, 'S' a station that counts.
function judge(call, loc, ctx, facts = callFacts(ctx.idx, call, ctx.band, ctx.mode, ctx.perBand)) {
  if (facts.dup) return 'D';
  const sq = loc ? loc.slice(0, 4) : '';
  if (sq && !squareWorked(ctx.idx, ctx.band, sq, null, ctx.calc)) return 'N';
  return 'S';
}

// ---- drawing ------------------------------------------------------------------

// Drawn once before the next frame, however many decodes a burst brings in
// how many polls; a hidden window draws no frames, so a timer stands in
// (the marks in WSJT-X must follow also while the logbook is minimised).
export function schedule() {
  if (queued) return;
  queued = true;
  let frame = 0,
    timer = 0;
  const run = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    if (!queued) return;
    queued = false;
    render();
  };
  frame = requestAnimationFrame(run);
  timer = setTimeout(run, 200);
}

function cell(cls, text, title) {
  const s = document.createElement('span');
  s.className = cls;
  s.textContent = text;
  if (title) s.title = title;
  return s;
}

// call -> { row, sig }: a row is built again only when what it shows changed.
const rowCache = new Map();

function rowFor(h, loc, src, kind, el) {
  const elText = el == null ? '' : num(Math.round(el)) + '°';
  const msg = messageText(h.dec.message);
  const unsure = !!h.dec.lowconf;
  const sig = [h.period, h.off, unsure, loc, src, h.snr, kind, elText, msg].join('|');
  const c = rowCache.get(h.call);
  if (c && c.sig === sig) return c.row;
  const row = document.createElement('div');
  // In the old row's place, so the rows around it stay where they are.
  if (c?.row.parentNode) c.row.replaceWith(row);
  row.className = 'hrow k-' + kind + (h.off ? ' offair' : '') + (unsure ? ' lowconf' : '');
  row.dataset.call = h.call;
  row.setAttribute('role', 'option');
  row.append(
    cell(
      'hd-t',
      hhmm(h.period) + (h.off ? ' fil' : ''),
      h.off ? 'Afkodet fra en optagelse, ikke hørt i luften nu' : '',
    ),
    cell('hd-c', h.call),
    cell(
      'hd-l' + (src && src !== 'msg' ? ' muted' : ''),
      loc,
      src === 'log' ? 'Locator fra loggen' : src === 'list' ? 'Locator fra lokator-listen' : '',
    ),
    cell('hd-s num', signed(h.snr)),
    cell('hd-j', LABEL[kind]),
    cell('hd-e num', elText),
    cell('hd-m', msg + (unsure ? ' ?' : ''), unsure ? 'Usikker afkodning' : ''),
  );
  rowCache.set(h.call, { row, sig });
  return row;
}

// Rows this far out of sight keep their contents (content-visibility:
// hidden): Chromium lays out content-visibility: auto rows up to one and a
// half window heights below the list's six, some 70 rows of every burst.
const SLACK = 12;

// Whether rows are drawn only near the part of the list in sight: they are
// when the list is scrolled to its top. Read before the rows change, while the
// layout is clean; scrolled, every row is drawn (a burst's rows put in front
// move the rows in sight) until the scroll handler fences them again.
function sightAtTop(body) {
  return body.scrollTop === 0 && body.firstElementChild ? body.clientHeight : -1;
}

// Marks the rows outside [first - SLACK, last + SLACK], the rows in sight
// being first..last; sight < 0: none.
function fence(rows, first, last) {
  for (let i = 0; i < rows.length; i++) {
    const far = first >= 0 && (i < first - SLACK || i > last + SLACK);
    if (rows[i].classList.contains('far') !== far) rows[i].classList.toggle('far', far);
  }
}

function fenceInSight() {
  const body = $('heard_rows');
  const rows = body.children;
  const h = rows[0]?.offsetHeight;
  if (!h) return fence(rows, -1, -1);
  const first = Math.floor(body.scrollTop / h);
  fence(rows, first, first + Math.ceil(body.clientHeight / h));
}

function render() {
  const box = $('heard');
  if (!box) return;
  const body = $('heard_rows');
  const sight = sightAtTop(body);
  const rowH = sight >= 0 ? body.firstElementChild.offsetHeight : 0;
  const now = Date.now();
  prune(now);
  for (const call of rowCache.keys()) if (!heard.has(call)) rowCache.delete(call);
  const list = [...heard.values()].sort((a, b) => b.n - a.n);
  const ctx = context();
  const rows = [];
  const want = new Map();
  for (const h of list) {
    const facts = callFacts(ctx.idx, h.call, ctx.band, ctx.mode, ctx.perBand);
    const { loc, src } = locOf(h, facts);
    const kind = judge(h.call, loc, ctx, facts);
    h.shownLoc = loc;
    want.set(h.dec.id + '\n' + h.call, { id: h.dec.id, call: h.call, loc, kind });
    const row = rowFor(h, loc, src, kind, loc ? elevation(loc, now) : null);
    const tab = h.call === cursor ? 0 : -1;
    if (row.tabIndex !== tab) row.tabIndex = tab;
    rows.push(row);
  }
  const hadFocus = box.contains(document.activeElement);
  // Rows already in place stay untouched (a burst puts its rows in front of
  // them); only new and moved rows are inserted, and the rest removed: the
  // frame after a burst lays out those rows, not the whole list.
  let at = body.firstElementChild;
  for (const row of rows) {
    if (row === at) at = at.nextElementSibling;
    else body.insertBefore(row, at);
  }
  while (at) {
    const next = at.nextElementSibling;
    at.remove();
    at = next;
  }
  fence(rows, rowH ? 0 : -1, rowH ? Math.ceil(sight / rowH) : -1);
  if (rows.length && !rows.some((r) => r.tabIndex === 0)) rows[0].tabIndex = 0;
  box.hidden = rows.length === 0;
  if (hadFocus) body.querySelector('[tabindex="0"]')?.focus();
  const head = rows.length ? ctx.band + ' ' + ctx.mode : '';
  if ($('heard_n').textContent !== head) $('heard_n').textContent = head;
  markAll(want, ctx);
}

// ---- picking a station -----------------------------------------------------------

function pick(call) {
  const h = heard.get(call);
  if (!h) return;
  cursor = call;
  if (editId == null) {
    fillDx(h.call, h.shownLoc || h.loc);
    $('call').focus();
  }
  if (state.udp.reply) {
    const d = h.dec;
    udpSend({
      id: d.id,
      reply: {
        time: d.time,
        snr: d.snr,
        dt: Number(d.dt) || 0,
        df: d.df,
        mode: d.mode,
        message: d.message,
        lowconf: !!d.lowconf,
      },
    }).then(say);
  }
}

// A refusal is told once until a request goes through again.
function say(err) {
  if (err === lastErr) return;
  lastErr = err;
  if (err) logMsg('WSJT-X: ' + err, 'warn');
}

function onKey(e) {
  const row = e.target.closest('.hrow');
  if (!row) return;
  if (e.key === 'Enter') {
    e.preventDefault();
    pick(row.dataset.call);
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const next = e.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
    if (next) {
      row.tabIndex = -1;
      next.tabIndex = 0;
      cursor = next.dataset.call;
      next.focus();
    }
  }
}

// ---- marks in WSJT-X ---------------------------------------------------------------

// Every mark asked of a program is judged again with the heard list: a call
// no longer heard keeps its mark until its judgment changes. With the option
// off, every mark is cleared.
function markAll(want, ctx) {
  const on = !!state.udp.mark;
  if (!on && !marks.size) return;
  for (const [key, m] of marks) {
    if (want.has(key)) continue;
    want.set(key, { ...m, kind: judge(m.call, m.loc, ctx) });
  }
  const byId = new Map();
  for (const [key, w] of want) {
    const kind = on && MARKS[w.kind] ? w.kind : '';
    const had = marks.get(key)?.kind || '';
    if (kind === had) continue;
    if (kind) marks.set(key, { id: w.id, call: w.call, loc: w.loc, kind });
    else marks.delete(key);
    const c = MARKS[kind];
    if (!byId.has(w.id)) byId.set(w.id, []);
    byId.get(w.id).push({ call: w.call, bg: c ? c.bg : null, fg: c ? c.fg : null });
  }
  for (const [id, list] of byId) {
    for (let i = 0; i < list.length; i += MARKS_PER_POST) {
      udpSend({ id, highlight: list.slice(i, i + MARKS_PER_POST) }).then(say);
    }
  }
}

// ---- wiring ---------------------------------------------------------------------------

// A QSO logged or changed anywhere, a band or mode changed, the dupe rule
// changed: judged again.

export function heardInit() {
  const body = $('heard_rows');
  body.addEventListener('click', (e) => {
    const row = e.target.closest('.hrow');
    if (row) pick(row.dataset.call);
  });
  body.addEventListener('keydown', onKey);
  body.addEventListener('scroll', fenceInSight, { passive: true });
  // The Moon moves and old decodes age out also while nothing is decoded.
  setInterval(() => {
    if (heard.size) schedule();
  }, EL_MS);
}
