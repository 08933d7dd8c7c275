// Moon ephemeris speed in node: prints medians, never fails on a number.
//   node bench/moon.bench.mjs [runs]
import { moonPos, moonAt } from '../page/src/moon.js';
import { loc2ll } from '../page/src/geo.js';
import { runMoonBench, formatMoonBench } from './moon.workload.mjs';

const runs = Number(process.argv[2]) || 15;
const r = runMoonBench({ moonPos, moonAt }, loc2ll('JN58MM'), loc2ll('FN20'), () => performance.now(), runs);
console.log(formatMoonBench(`node ${process.version}`, r));
