// One QSO: the table of its fields and the one maker of QSO records and
// ids. Every part of the page that builds, stores, edits, reads or writes a
// QSO takes its fields from here: the entry line, edits, the import,
// automatic logging, the WSJT-X mappings, the migration, the state
// document's safety rules, ADIF and CSV. Adding a field is adding a row.
//
// Columns of a row:
//   name   the key in the record
//   kind   'text' (stored as a String), 'num' (a number), 'meta' (the
//          record's own bookkeeping: id, revision, order)
//   label  the Danish name the screen and the CSV use ('' when none)
//   adif   the ADIF tag it is written as and read from ('' when ADIF
//          carries it another way: date, time, mode, completeness, Moon data)
//   type   the ADIF data type ('String', 'Number', …)
//   csv    its column in the CSV (1 the first), 0 for none
//   cab    whether the Cabrillo QSO line uses it
//   edit   'set': an edit sets it; 'moon': it goes along when an edit
//          computes the Moon data anew; '': an edit never touches it
export const QSO_FIELDS = [
  { name: 'id', kind: 'meta', label: '', adif: '', type: '', csv: 0, cab: false, edit: '' },
  { name: 'rev', kind: 'meta', label: '', adif: '', type: '', csv: 0, cab: false, edit: '' },
  { name: 'seq', kind: 'meta', label: '', adif: '', type: '', csv: 0, cab: false, edit: '' },
  { name: 'call', kind: 'text', label: 'Kaldesignal', adif: 'CALL', type: 'String', csv: 3, cab: true, edit: 'set' },
  { name: 'date', kind: 'text', label: 'Dato', adif: '', type: 'Date', csv: 1, cab: true, edit: 'set' },
  { name: 'time', kind: 'text', label: 'Tid UTC', adif: '', type: 'Time', csv: 2, cab: true, edit: 'set' },
  { name: 'freq', kind: 'text', label: 'Frekvens MHz', adif: '', type: 'Number', csv: 4, cab: true, edit: 'set' },
  { name: 'band', kind: 'text', label: 'Bånd', adif: '', type: 'Enumeration', csv: 5, cab: true, edit: 'set' },
  { name: 'mode', kind: 'text', label: 'Mode', adif: '', type: 'Enumeration', csv: 6, cab: true, edit: 'set' },
  {
    name: 'rsts',
    kind: 'text',
    label: 'Rapport sendt',
    adif: 'RST_SENT',
    type: 'String',
    csv: 7,
    cab: true,
    edit: 'set',
  },
  {
    name: 'rstr',
    kind: 'text',
    label: 'Rapport modtaget',
    adif: 'RST_RCVD',
    type: 'String',
    csv: 8,
    cab: true,
    edit: 'set',
  },
  { name: 'loc', kind: 'text', label: 'Locator', adif: '', type: 'GridSquare', csv: 12, cab: true, edit: 'set' },
  { name: 'name', kind: 'text', label: 'Navn', adif: 'NAME', type: 'String', csv: 10, cab: false, edit: 'set' },
  { name: 'qth', kind: 'text', label: 'QTH', adif: 'QTH', type: 'String', csv: 11, cab: false, edit: 'set' },
  { name: 'comment', kind: 'text', label: 'Kommentar', adif: '', type: 'String', csv: 13, cab: false, edit: 'set' },
  { name: 'qst', kind: 'text', label: 'Komplet', adif: '', type: 'Enumeration', csv: 9, cab: true, edit: 'set' },
  { name: 'src', kind: 'text', label: '', adif: '', type: '', csv: 0, cab: false, edit: 'set' },
  { name: 'az', kind: 'num', label: 'Måne Az', adif: '', type: 'Number', csv: 14, cab: false, edit: 'moon' },
  { name: 'el', kind: 'num', label: 'Måne El', adif: '', type: 'Number', csv: 15, cab: false, edit: 'moon' },
  { name: 'dxaz', kind: 'num', label: '', adif: '', type: 'Number', csv: 0, cab: false, edit: 'moon' },
  { name: 'dxel', kind: 'num', label: 'DX El', adif: '', type: 'Number', csv: 16, cab: false, edit: 'moon' },
  { name: 'dop', kind: 'num', label: 'Doppler Hz', adif: '', type: 'Number', csv: 17, cab: false, edit: 'moon' },
  { name: 'spo', kind: 'num', label: '', adif: '', type: 'Number', csv: 0, cab: false, edit: 'moon' },
  { name: 'dgrd', kind: 'num', label: '', adif: '', type: 'Number', csv: 0, cab: false, edit: 'moon' },
  { name: 'pwr', kind: 'text', label: 'Effekt W', adif: 'TX_PWR', type: 'Number', csv: 18, cab: false, edit: 'set' },
  { name: 'notes', kind: 'text', label: '', adif: 'NOTES', type: 'MultilineString', csv: 0, cab: false, edit: '' },
];

const named = (pick) => QSO_FIELDS.filter(pick).map((f) => f.name);

// The fields stored as text, and as numbers.
export const TEXT_FIELDS = named((f) => f.kind === 'text');
export const NUM_FIELDS = named((f) => f.kind === 'num');
// What an edit sets (the Moon data goes along when the QSO's moment, locator
// or frequency changed).
export const EDIT_FIELDS = named((f) => f.edit === 'set' || f.edit === 'moon');
// The CSV's columns, in order.
export const CSV_FIELDS = QSO_FIELDS.filter((f) => f.csv).sort((a, b) => a.csv - b.csv);

// The fields a QSO record is made of, each '' unless given: what the entry
// line, automatic logging and the import fill in.
const BLANK = ['call', 'date', 'time', 'freq', 'band', 'mode', 'rsts', 'rstr', 'loc', 'name', 'qth', 'comment', 'qst'];

// A QSO record from what a source knows of it: every field of BLANK (as
// text, '' when missing), completeness 'Y' unless 'N', and any other field
// of the table that the source set (power, source program, notes, Moon
// data). Unknown keys are left out. No id: the log gives one when it is
// stored.
export function makeQso(o) {
  const q = {};
  for (const k of BLANK) q[k] = o[k] == null ? '' : String(o[k]);
  q.qst = q.qst === 'N' ? 'N' : 'Y';
  for (const f of QSO_FIELDS) {
    if (f.kind === 'meta' || BLANK.includes(f.name)) continue;
    const v = o[f.name];
    if (v === undefined || v === null || v === '') continue;
    if (f.kind === 'num' ? typeof v === 'number' && Number.isFinite(v) : typeof v === 'string') q[f.name] = v;
  }
  return q;
}

// Transmit power in watts as the log keeps it: a positive decimal with a
// point ("500", "1.5"), '' for anything else.
export function pwrText(v) {
  const t = String(v ?? '')
    .trim()
    .replace(',', '.');
  return /^\d+(\.\d+)?$/.test(t) && Number(t) > 0 ? t : '';
}

// A QSO as the store keeps it: with its revision (1 unless it has one)
// and `seq`, its place among QSOs of the same second (higher: logged later).
export const asStored = (q, seq) => ({ ...q, rev: q.rev || 1, seq });

let idSeq = 0;
let idLast = '';
// A new id: creation time in base 36, a counter within the same millisecond
// and 4 random base-36 characters (thousands are made in one millisecond by
// an import; ids of two windows differ by the random part).
export function newId() {
  const t = Date.now().toString(36);
  if (t !== idLast) {
    idLast = t;
    idSeq = 0;
  }
  return (
    t +
    (idSeq++).toString(36) +
    Math.floor(Math.random() * 1679616)
      .toString(36)
      .padStart(4, '0')
  );
}

// A contest's id.
export const newContestId = () => 'c' + newId();
