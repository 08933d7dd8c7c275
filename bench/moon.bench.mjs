// Moon ephemeris speed in node: prints medians, never fails on a number.
//   node bench/moon.bench.mjs [runs]
// Wall-clock figures are what the operator waits; on a shared, loaded
// machine the CPU-time figures (this process only) are the steadier ones.
import { moonPos, moonAt } from '../page/src/moon/ephemeris.js';
import { loc2ll } from '../page/src/moon/geo.js';
import { moonWorkloads, runMoonBench, formatMoonBench } from './moon.workload.mjs';

const runs = Number(process.argv[2]) || 15;
const w = moonWorkloads({ moonPos, moonAt }, loc2ll('JN58MM'), loc2ll('FN20'));
const cpu = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};
console.log(formatMoonBench(`node ${process.version} wall`, runMoonBench(w, () => performance.now(), runs)));
console.log(formatMoonBench(`node ${process.version} cpu`, runMoonBench(w, cpu, runs, 5, false)));
