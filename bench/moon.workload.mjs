// The Moon workloads the page runs synchronously, and their timing. Shared by
// the node and the Chromium benchmark so both measure the same thing. Pure:
// no imports, the Moon functions are passed in.

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

export const STREAM = 20000;

// moon: { moonPos, moonAt }; own and dx: [lat, lon].
export function moonWorkloads(moon, own, dx) {
  const { moonPos, moonAt } = moon;
  const from = Date.UTC(2026, 11, 2);
  const w = { sink: 0 };
  // A common-window search over 48 hours: 577 samples at two stations.
  w.windowSearch = () => {
    for (let i = 0; i <= 576; i++) {
      const t = from + i * 300000;
      w.sink += moonPos(own, t).el + moonPos(dx, t).el;
    }
  };
  // The seven-day Moon table: 337 rows at two stations.
  w.table = () => {
    for (let i = 0; i <= 336; i++) {
      const t = from + i * 1800000;
      w.sink += moonAt(own, t).rr + moonAt(dx, t).rr;
    }
  };
  // A steady stream of single evaluations for the rate.
  w.stream = () => {
    for (let i = 0; i < STREAM; i++) w.sink += moonPos(own, from + i * 61000).az;
  };
  return w;
}

// clock: () => ms. Each sample runs a workload reps times and divides, for
// clocks coarser than the workload (a browser's performance.now()).
export function runMoonBench(w, clock, runs = 15, reps = 1, cold = true) {
  const time = (fn, n = reps) => {
    const t0 = clock();
    for (let i = 0; i < n; i++) fn();
    return (clock() - t0) / n;
  };
  // The first search and table after load run partly unoptimised.
  const coldWindowMs = cold ? time(w.windowSearch, 1) : NaN;
  const coldTableMs = cold ? time(w.table, 1) : NaN;
  // Warm-up so the medians are the optimised code's.
  for (let i = 0; i < 5; i++) { w.windowSearch(); w.table(); }
  w.stream();

  const win = [], tab = [], rate = [];
  for (let r = 0; r < runs; r++) {
    win.push(time(w.windowSearch));
    tab.push(time(w.table));
    rate.push(STREAM / time(w.stream, 1));
  }
  return {
    moonPosPerMs: median(rate), windowSearchMs: median(win), tableMs: median(tab),
    coldWindowMs, coldTableMs, runs,
  };
}

export function formatMoonBench(where, r) {
  const lines = [
    `${where}: moonPos evaluations per ms (median of ${r.runs}): ${r.moonPosPerMs.toFixed(0)}` +
      ` (${(1000 / r.moonPosPerMs).toFixed(2)} us each)`,
    `${where}: 1154 moonPos (48 h common-window search, two stations): ${r.windowSearchMs.toFixed(3)} ms median (goal < 3 ms)`,
    `${where}: 674 moonAt (7-day Moon table, two stations): ${r.tableMs.toFixed(3)} ms median (goal < 6 ms)`,
  ];
  if (Number.isFinite(r.coldWindowMs)) {
    lines.push(`${where}: first run after load: window search ${r.coldWindowMs.toFixed(3)} ms, table ${r.coldTableMs.toFixed(3)} ms`);
  }
  return lines.join('\n');
}
