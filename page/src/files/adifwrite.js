// The log as ADIF text: a pure function of the QSO list and the own station,
// for the export, the clipboard and the automatic copy on disk.
import { bandFromFreq } from '../core/bands.js';
import { APP, adifMode, adifBand, appMode } from './adifmodes.js';
import { locOk, freqText, fieldFault } from './adiffields.js';
import { nextTask } from '../core/nexttask.js';
import { pwrText } from '../core/qso.js';

// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const NON_ASCII = /[^\x00-\x7f]/;

// UTF-8 byte length, counted without encoding: a pair of surrogates is one
// 4-byte character, a lone surrogate is written as U+FFFD (3 bytes), exactly
// as the text is encoded when it is saved or downloaded.
export function blen(text) {
  const s = String(text ?? '');
  let n = s.length;
  if (!NON_ASCII.test(s)) return n;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) {
      n += 1;
      continue;
    }
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 2;
        i++;
        continue;
      }
    }
    n += 2;
  }
  return n;
}

// One field "<TAG:bytes>value " , or '' for an empty or missing value.
export function f(tag, value) {
  if (value == null) return '';
  const v = String(value);
  return v === '' ? '' : '<' + tag + ':' + blen(v) + '>' + v + ' ';
}

export const ADIF_HEAD = 'Qx EME logbook ADIF export\n<ADIF_VER:5>3.1.4 <PROGRAMID:14>Qx EME logbook <EOH>\n\n';

// One record line, "<EOR>" and the line feed included. Built as one join:
// a record glued together with "+" stays a tree of small pieces, and joining
// 20,000 such trees into the file costs several times more than the records.
export function adifRecord(q, my) {
  const mode = String(q.mode ?? '');
  const [am, sm] = adifMode(mode || 'DIGI');
  const q65 = mode.startsWith('Q65') ? mode : '';
  let c = str(q.comment);
  // A locator ADIF would refuse stays with the QSO, marked, in the comment.
  const loc = str(q.loc),
    myLoc = str(my?.loc);
  // (Once: a re-imported comment already has it.)
  const mark = (m) => {
    if (!c.includes(m)) c = (c ? c + ' ' : '') + m;
  };
  if (loc && !locOk(loc)) mark('(ugyldig locator ' + loc + ')');
  if (myLoc && !locOk(myLoc)) mark('(ugyldig egen locator ' + myLoc + ')');
  const comment = q65 && c ? q65 + ' ' + c : q65 || c;
  const freq = freqText(q.freq) && bandFromFreq(Number(freqText(q.freq))) === q.band ? str(q.freq) : '';
  return [
    f('CALL', str(q.call)),
    f('QSO_DATE', str(q.date)),
    f('TIME_ON', adifTime(str(q.time))),
    f('BAND', q.band == null ? q.band : adifBand(str(q.band))),
    f('FREQ', freq),
    f('MODE', am),
    f('SUBMODE', sm),
    f('RST_SENT', str(q.rsts)),
    f('RST_RCVD', str(q.rstr)),
    f('NAME', str(q.name)),
    f('QTH', str(q.qth)),
    f('TX_PWR', pwrText(q.pwr)),
    f('GRIDSQUARE', locOk(loc) ? loc : ''),
    f('COMMENT', comment),
    f('NOTES', multi(q.notes)),
    f('PROP_MODE', 'EME'),
    f('QSO_COMPLETE', q.qst === 'N' ? 'N' : 'Y'),
    f('STATION_CALLSIGN', str(my?.call)),
    f('MY_GRIDSQUARE', locOk(myLoc) ? myLoc : ''),
    f(APP + 'MODE', str(appMode(mode))),
    f(APP + 'SPO', moonText('SPO', q.spo)),
    f(APP + 'DGRD', moonText('DGRD', q.dgrd)),
    '<EOR>\n',
  ].join('');
}

// A String value: line breaks and tabs as blanks, other control characters
// dropped, so no other program's reader stops at one.
const str = (v) =>
  v == null
    ? ''
    : String(v)
        .replace(/[\r\n\t]+/g, ' ')
        // eslint-disable-next-line no-control-regex -- control characters are what it looks for
        .replace(/[\x00-\x1f\x7f]/g, '')
        .trim();
// A MultilineString: line breaks kept, as CR LF.
const multi = (v) =>
  v == null
    ? ''
    : String(v)
        .replace(/\r?\n|\r/g, '\r\n')
        // eslint-disable-next-line no-control-regex -- control characters are what it looks for
        .replace(/[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]/g, '')
        .trim();
// A Moon figure inside its range, else nothing.
const moonText = (tag, v) => (numText(v) && !fieldFault(APP + tag, numText(v)) ? numText(v) : '');

const numText = (v) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

// A time stored as HHMM goes out as HHMMSS, the form an import stores, so a
// restored backup writes the same file again.
const adifTime = (t) => (t != null && /^\d{4}$/.test(String(t)) ? t + '00' : t);

// The whole log as ADIF, oldest first (the log is kept newest first), with
// line feeds only. `my` is the own station {call, loc}.
// Each QSO's record is kept with the own call and locator it was made for:
// the automatic copy writes the whole log a few seconds after every change,
// and a logged QSO never changes in place (an edit stores a new record), so
// only the records of new QSOs are made again.
const records = new WeakMap();

const mineOf = (my) => str(my?.call) + '\n' + str(my?.loc);

export function adif(qsos, my) {
  const mine = mineOf(my);
  const parts = [ADIF_HEAD];
  for (let i = qsos.length - 1; i >= 0; i--) {
    const q = qsos[i];
    if (q === null || typeof q !== 'object') {
      parts.push(adifRecord(q, my));
      continue;
    }
    let r = records.get(q);
    if (!r || r.mine !== mine) records.set(q, (r = { mine, text: adifRecord(q, my) }));
    parts.push(r.text);
  }
  return parts.join('');
}

// The records adif() lacks, made a slice at a time, each slice in a task of
// its own: for the automatic copy, which after a start (or a change of the
// own station) finds none of 20,000 records made, and making them at once
// would hold the page for a tenth of a second while the operator types.
export async function makeRecords(qsos, my, slice = 1000) {
  const mine = mineOf(my);
  let made = 0;
  for (const q of qsos) {
    if (q === null || typeof q !== 'object') continue;
    if (records.get(q)?.mine === mine) continue;
    records.set(q, { mine, text: adifRecord(q, my) });
    if (++made % slice === 0) await new Promise((r) => nextTask(r));
  }
}
