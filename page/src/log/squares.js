// The figures of the counters and the worked-squares view, without the DOM.
// All of them come from the log and the flags of qsoCalc.
import { BANDS } from '../core/bands.js';
import { square } from './judge.js';

// The bands that occur in the log plus the selected one, in the order of the
// band table. A band name the table does not know (from an imported file)
// follows at the end, so its squares can still be looked at.
export function bandsInLog(qsos, sel) {
  const seen = new Set();
  for (const q of qsos) if (q.band) seen.add(q.band);
  if (sel) seen.add(sel);
  const out = BANDS.map((b) => b[0]).filter((b) => seen.delete(b));
  return out.concat([...seen]);
}

// The band tab 2 shows: its own choice while that band is in the list, else
// the selected band, else the first band of the list.
export function curBandOf(mapBand, inLog, sel) {
  if (mapBand && inLog.includes(mapBand)) return mapBand;
  return sel || inLog[0] || '';
}

// QSOs that count for a band in the average and the serial number: those on
// the band and those without one.
const onBand = (q, band) => !q.band || q.band === band;

// Whole kilometres, averaged over the band's QSOs with a known distance that
// are not duplicates (incomplete ones count); 0 when none is left.
export function avgKm(qsos, calc, band) {
  let sum = 0,
    n = 0;
  for (const q of qsos) {
    if (!onBand(q, band)) continue;
    const r = calc.get(q.id);
    if (!r || r.flg === 'D' || !(r.km > 0)) continue;
    sum += r.km;
    n++;
  }
  return n ? Math.round(sum / n) : 0;
}

// Every QSO of the band counts, whatever its flag.
export function nextNr(qsos, band) {
  let n = 0;
  for (const q of qsos) if (onBand(q, band)) n++;
  return n + 1;
}

// The status line's counters: "2m: 12 QSO · 9 felter · 1 ufuldst. · 2 dupe".
export function cntText(band, s) {
  let t = (band ? band + ': ' : '') + s.valid + ' QSO · ' + s.wwlN + ' felter';
  if (s.inc) t += ' · ' + s.inc + ' ufuldst.';
  if (s.dupes) t += ' · ' + s.dupes + ' dupe';
  return t;
}

// Why a QSO in a square's list is not counted, by its flag.
const NOT_COUNTED = { D: 'dupe', U: 'ufuldst.' };

// One row per square of the score, in ascending text order: the square, its
// number of valid QSOs, whether it is the own square, the calls of the QSOs
// it counts (as many as its number) and apart from them the other QSOs on
// the band whose locator starts with it, each with why it does not count;
// newest first. `calc`: qsoCalc's flags, as the score was made with.
export function squareRows(qsos, band, score, ownLoc, calc = new Map()) {
  const calls = new Map(),
    other = new Map();
  for (const sq of score.wwl.keys()) {
    calls.set(sq, []);
    other.set(sq, []);
  }
  for (const q of qsos) {
    if (q.band !== band) continue;
    const sq = String(q.loc ?? '')
      .slice(0, 4)
      .toUpperCase();
    if (!calls.has(sq)) continue;
    const why = NOT_COUNTED[calc.get(q.id)?.flg] ?? (square(q.loc) === sq ? '' : 'ugyldig locator');
    if (why) other.get(sq).push({ call: q.call, why });
    else calls.get(sq).push(q.call);
  }
  const own = String(ownLoc ?? '')
    .trim()
    .slice(0, 4)
    .toUpperCase();
  return [...score.wwl.keys()]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((sq) => ({
      sq,
      n: score.wwl.get(sq),
      own: own.length === 4 && sq === own,
      calls: calls.get(sq),
      other: other.get(sq),
    }));
}

export function noSquaresText(band) {
  return 'Ingen kørte felter på ' + (band || 'dette bånd') + ' endnu.';
}

export function sumText(wwlN, band) {
  return 'Kørt ' + wwlN + ' felter' + (band ? ' på ' + band : '');
}
