// The keyer's settings in the state document (state.keyer): their defaults,
// the repair of whatever a stored or older state holds, and the element
// length they give.
import { state } from '../core/state.js';

export const CK_DEF = [
  { n: 'CQ EME', t: 'CQ CQ CQ DE %m %m %m %G' },
  { n: 'Kald', t: '%c %c %c DE %m %m %m' },
  { n: 'Kald + O', t: '%c DE %m %m OOO OOO' },
  { n: 'RO', t: '%c DE %m RO RO RO' },
  { n: 'RRR', t: 'RRR RRR RRR DE %m' },
  { n: '73', t: 'TNX QSO 73 DE %m TU <SK>' },
  { n: 'QRZ', t: 'QRZ DE %m %m' },
  { n: 'Mit kald', t: '%m %m %m %m' },
  { n: 'Loc', t: '%l %l DE %m' },
];

export const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Repairs state.keyer in `s` (the freshly loaded state by default).
export function ckDefaults(s = state) {
  if (s.keyer === null || typeof s.keyer !== 'object' || Array.isArray(s.keyer)) s.keyer = {};
  const k = s.keyer;
  const fix = (f, ok, d) => {
    if (!ok(k[f])) k[f] = d;
  };
  fix('wpm', (v) => isNum(v) && v >= 5, 15);
  fix('weight', (v) => isNum(v) && v >= 30 && v <= 70, 50);
  fix('wmin', (v) => isNum(v) && v >= 5 && v <= 60, 5);
  fix('wmax', (v) => isNum(v) && v >= k.wmin && v <= 60, 60);
  fix('cgap', (v) => isNum(v) && v >= 3 && v <= 12, 4);
  fix('wgap', (v) => isNum(v) && v >= 7 && v <= 24, 9);
  fix('native', (v) => typeof v === 'boolean', true);
  fix('com', (v) => typeof v === 'string', 'COM12');
  fix('line', (v) => !!v, 'DTR');
  fix('ptt', (v) => !!v, 'NONE');
  fix('lead', (v) => isNum(v) && v >= 0, 50);
  fix('tail', (v) => isNum(v) && v >= 0, 50);
  fix('rep', (v) => isNum(v) && v >= 0, 4);
  fix('cut', (v) => v != null, false);
  // Ten macros is an older layout whose first nine are F4 to F12.
  if (Array.isArray(k.macros) && k.macros.length === 10) k.macros = k.macros.slice(0, 9);
  if (!Array.isArray(k.macros) || k.macros.length !== 9) k.macros = CK_DEF.map((m) => ({ ...m }));
  return k;
}

export const K = () => state.keyer;

// One dot in ms at the set speed.
export const dot = () => 1200 / K().wpm;
