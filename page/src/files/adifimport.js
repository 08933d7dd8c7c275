// The import: records read from a file become QSOs by the log's rules (a
// record the log already holds is left out, fresh ids, the log's order),
// counted, and told in Danish.
import { bandFromFreq } from '../core/bands.js';
import { num, normReport } from '../core/numfmt.js';
import { sortLog, newId } from '../log/model.js';
import { repeatKey } from '../log/judge.js';
import { makeQso, pwrText } from '../core/qso.js';
import { adifRead } from './adifread.js';
import { APP, udpMode, pageBand } from './adifmodes.js';
import { adifFault, adifClean, fieldFault, callOf, dateOf, timeOf, freqText } from './adiffields.js';

const Q65_HEAD = /^Q65([A-H]?)(?: |$)/;

// The Moon figures an import takes from the file rather than computing them
// anew: the polarization offset and the degradation as they were when the
// QSO was made (so a restored backup writes them again unchanged). Without
// them in the file the QSO has none.
const APP_MOON = [
  ['spo', 'SPO'],
  ['dgrd', 'DGRD'],
];
function appMoon(r, q) {
  for (const [k, tag] of APP_MOON) {
    delete q[k];
    const t = String(r[APP + tag] ?? '').trim();
    if (t && !fieldFault(APP + tag, t)) q[k] = Number(t);
  }
}

// The QSO record of one imported field map, or null when adifFault finds
// fault with it. `band` is the fallback band (the band selector's value).
// The id is left empty: the import gives one to each QSO it adds.
export function adifQso(r, band, now) {
  if (adifFault(r, now)) return null;
  r = adifClean(r);
  const time = timeOf(r).padEnd(6, '0');
  const freq = freqText(r.FREQ);
  const b = pageBand(r.BAND) || (freq ? bandFromFreq(Number(freq)) : '') || band;
  const qst =
    String(r.QSO_COMPLETE ?? '')
      .trim()
      .toUpperCase() === 'N'
      ? 'N'
      : 'Y';
  let mode = udpMode(r.MODE, r.SUBMODE, '');
  // A multi-line note stays whole in its own field; the comment, a String,
  // gets it on one line.
  const notes = String(r.NOTES ?? '').trim();
  let comment = String(r.COMMENT || notes.replace(/\s*[\r\n]+\s*/g, ' ')).trim();
  // Our own export keeps the Q65 sub-mode letter only at the head of the
  // comment (ADIF has no place for it), also for a bare "Q65"; it is taken
  // back from there exactly once, so a re-imported export or backup gives
  // the same mode and comment again, and a comment of its own that begins
  // with a mode name stays as it was.
  const sub = mode === 'Q65' ? Q65_HEAD.exec(comment) : null;
  if (sub) {
    mode = 'Q65' + sub[1];
    comment = comment.slice(sub[0].length).trim();
  }
  const app = String(r[APP + 'MODE'] ?? '').trim();
  if (app) mode = app;
  const q = makeQso({
    call: callOf(r),
    date: dateOf(r),
    time,
    freq,
    band: b,
    mode,
    rsts: normReport(r.RST_SENT),
    rstr: normReport(r.RST_RCVD),
    loc: String(r.GRIDSQUARE ?? '')
      .trim()
      .toUpperCase(),
    name: String(r.NAME ?? '').trim(),
    qth: String(r.QTH ?? '').trim(),
    comment,
    qst,
    pwr: pwrText(r.TX_PWR),
  });
  if (/[\r\n]/.test(notes)) q.notes = notes;
  return { id: '', ...q };
}

// Merges an ADIF file (its bytes, or a text taken as UTF-8) into `qsos` in
// place and sorts it; the caller saves. opts.band: the fallback band;
// opts.stamp(q): sets the Moon data of a new QSO; opts.added: a list that
// gets the QSOs to add, in the log's order, instead of `qsos`. Gives the counts
// {n, add, dup, bad, why, left, chars}, `why` counting the skipped records
// by reason ('call', 'date', 'time', 'cut': a length past the end of the
// file), `left` the fields left out of the added QSOs ('freq', 'band': a
// FREQ off the record's BAND, 'loc', 'ctrl', 'moon'), `chars` the values read by a length in characters. Nothing of a
// skipped record reaches the log. opts.now: the clock (ms) for "tomorrow".
// A record is left out as already there ('dup') only when the log as it was
// before the import holds the same station, band and mode in the same
// minute (judge.js, repeatKey); the file's records are never weighed against
// each other, so a backup restored into an empty log brings every QSO back.
export function adifImport(input, qsos, opts = {}) {
  const { recs, cut, chars } = adifRead(input);
  const now = opts.now ?? Date.now();
  const res = {
    n: recs.length + (cut ? 1 : 0),
    add: 0,
    dup: 0,
    bad: 0,
    why: { call: 0, date: 0, time: 0, cut: 0 },
    left: { freq: 0, band: 0, loc: 0, ctrl: 0, moon: 0, pwr: 0 },
    chars,
  };
  if (cut) {
    res.bad++;
    res.why.cut++;
  }
  // What the log held before the import, built once for it.
  let seen = null;
  // An id made twice within a millisecond is made again.
  let ids = null;
  const added = [];
  for (const raw of recs) {
    const fault = adifFault(raw, now);
    if (fault) {
      res.bad++;
      res.why[fault]++;
      continue;
    }
    const left = {};
    const r = adifClean(raw, left);
    const q = adifQso(r, opts.band ?? '', now);
    if (!seen) {
      seen = new Set(qsos.map(repeatKey));
      ids = new Set(qsos.map((o) => o.id));
    }
    if (seen.has(repeatKey(q))) {
      res.dup++;
      continue;
    }
    do q.id = newId();
    while (ids.has(q.id));
    ids.add(q.id);
    if (opts.stamp) opts.stamp(q);
    appMoon(r, q);
    for (const k in left) res.left[k] += left[k];
    added.push(q);
    res.add++;
  }
  // The file is oldest first, the log newest first: QSOs of the same second
  // go in reversed, so a restored backup keeps their order. With opts.added
  // the caller takes them (as one operation on the log): `qsos` stays as it is.
  for (let i = added.length - 1; i >= 0; i--) (opts.added || qsos).push(added[i]);
  if (!opts.added) sortLog(qsos);
  return res;
}

const WHY = [
  ['call', ' uden gyldigt kaldesignal'],
  ['date', ' med ugyldig dato'],
  ['time', ' med ugyldigt klokkeslæt'],
  ['cut', ' afskåret (et felt er længere end resten af filen)'],
];

const LEFT = [
  ['freq', 'frekvens ', ' (ikke et positivt decimaltal på et kendt bånd)'],
  ['band', 'frekvens ', ' (uden for postens bånd)'],
  ['loc', 'locator ', ' (ikke 4, 6 eller 8 gyldige tegn)'],
  ['ctrl', 'med styretegn ', ''],
  ['moon', 'Måne-tal ', ' (uden for området)'],
  ['pwr', 'effekt ', ' (ikke et positivt tal)'],
];

// The import's message for the summed counts of all chosen files.
export function importText(sum) {
  if (!sum.n) return 'Ingen QSO fundet i filen. Er det en ADIF-fil (.adi)?';
  let t = 'Importerede ' + num(sum.add) + ' QSO af ' + num(sum.n) + '. ' + num(sum.dup) + ' fandtes allerede';
  if (sum.bad) {
    const why = WHY.filter(([k]) => sum.why?.[k]).map(([k, w]) => num(sum.why[k]) + w);
    t += ', ' + num(sum.bad) + ' sprunget over' + (why.length ? ' (' + why.join(', ') + ')' : '');
  }
  t += '.';
  const left = LEFT.filter(([k]) => sum.left?.[k]).map(([k, a, b]) => a + num(sum.left[k]) + b);
  if (left.length) t += ' Felter udeladt: ' + left.join(', ') + '.';
  if (sum.chars)
    t += ' ' + num(sum.chars) + (sum.chars === 1 ? ' værdi' : ' værdier') + ' læst med længder talt i tegn.';
  return t;
}
