// Modes and bands between the log, WSJT-X-style programs and ADIF: the
// sub-mode rule (Q65 and its letter), ADIF's MODE/SUBMODE pairs, the band
// names ADIF spells otherwise.
import { BANDS } from '../core/bands.js';

const LETTER = /^[A-H]$/;
const LETTERED = new Set(['Q65', 'JT65', 'JT4', 'JT9']);

// The log's mode for a mode and sub-mode as WSJT-X and ADIF write them.
// `status` maps a program id to that program's last status event; its
// "submode" supplies the letter a QSO Logged event leaves out ("Q65" sent by
// a program last seen in sub-mode B gives "Q65B").
export function udpMode(mode, sub, id, status) {
  let m = String(mode ?? '')
    .trim()
    .toUpperCase();
  let s = String(sub ?? '')
    .trim()
    .toUpperCase();
  const st = status && id != null ? status[id] : null;
  const ss = String(st?.submode ?? '')
    .trim()
    .toUpperCase();
  if (m === 'MFSK' && s) {
    m = s;
    s = '';
  }
  if (LETTERED.has(m)) {
    if (LETTER.test(s)) return m + s;
    if (s.startsWith(m) && s.length === m.length + 1) return m + s.slice(-1);
    if (LETTER.test(ss)) return m + ss;
    return m;
  }
  if (m === 'USB' || m === 'LSB') return 'SSB';
  return m || 'DIGI';
}

// ADIF 3.1.4's MODE names. A page mode that is none of these (nor a sub-mode
// below) goes out as MFSK, the least wrong of them for a digital mode, with
// the page's own name in an application field.
const ADIF_MODES = new Set(
  (
    'AM ARDOP ATV CHIP CLO CONTESTI CW DIGITALVOICE DOMINO DYNAMIC FAX FM FSK441 FT8 ' +
    'HELL ISCAT JT4 JT44 JT65 JT6M JT9 MFSK MSK144 MT63 OLIVIA OPERA PAC PAX PKT PSK PSK2K Q15 QRA64 ROS RTTY ' +
    'RTTYM SSB SSTV T10 THOR THRB TOR V4 VOI WINMOR WSPR'
  ).split(' '),
);

// Sub-modes the weak-signal programs send as modes of their own, with the
// ADIF mode they belong to.
const SUB_OF = new Map([
  ...['FT4', 'FST4', 'FST4W', 'JS8', 'JTMS', 'Q65'].map((m) => [m, 'MFSK']),
  ...'ABCDEFGH'.split('').map((l) => ['JT9' + l, 'JT9']),
  ...['JT65A', 'JT65B', 'JT65B2', 'JT65C', 'JT65C2'].map((m) => [m, 'JT65']),
  ...'ABCDEFG'.split('').map((l) => ['JT4' + l, 'JT4']),
  ['ISCAT-A', 'ISCAT'],
  ['ISCAT-B', 'ISCAT'],
]);

// Application fields carry what ADIF has no field for.
export const APP = 'APP_QXEME_';

// [MODE, SUBMODE] for a page mode; every pair is one of ADIF's.
export function adifMode(mode) {
  const m = String(mode ?? '');
  if (m.startsWith('Q65')) return ['MFSK', 'Q65'];
  if (m === 'SSB') return ['SSB', 'USB'];
  const of = SUB_OF.get(m);
  if (of) return [of, m];
  if (ADIF_MODES.has(m)) return [m, ''];
  return ['MFSK', ''];
}

// The page mode an import makes of MODE and SUBMODE alone.
const modeBack = (m, s) => udpMode(m, s, '');

// The page's own mode for the application field, '' when MODE and SUBMODE
// (with the Q65 letter at the head of the comment) already give it back.
export function appMode(mode) {
  const m = mode || 'DIGI';
  if (m.startsWith('Q65')) return '';
  const [am, sm] = adifMode(m);
  return modeBack(am, sm) === m ? '' : m;
}

// ADIF names 24,000-24,250 MHz "1.25cm"; the page calls it "1.2cm". A file
// with "1.2cm" would be refused or misfiled by LoTW and other logs.
const ADIF_BAND = { '1.2cm': '1.25cm' };
const PAGE_BAND = { '1.25cm': '1.2cm' };
const BAND_NAMES = new Set(BANDS.map((b) => b[0]));

export const adifBand = (b) => ADIF_BAND[b] ?? b;

// A BAND value as the page's band name (any case), or ''.
export function pageBand(v) {
  const b = String(v ?? '')
    .trim()
    .toLowerCase();
  if (BAND_NAMES.has(b)) return b;
  return PAGE_BAND[b] ?? '';
}
