// The Moon workloads the page runs synchronously, timed with the clock it is
// given. Shared by the node and the Chromium benchmark so both measure the
// same thing. Pure: no imports, the Moon functions are passed in.

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

// moon: { moonPos, moonAt }, own and dx: [lat, lon], now: () => ms (float).
// Each timed sample runs a workload reps times and divides, for clocks that
// are coarser than the workload (a browser's performance.now()).
export function runMoonBench(moon, own, dx, now, runs = 15, reps = 1) {
  const { moonPos, moonAt } = moon;
  const from = Date.UTC(2026, 11, 2);
  let sink = 0;

  // A common-window search over 48 hours: 577 samples at two stations.
  const windowSearch = () => {
    for (let i = 0; i <= 576; i++) {
      const t = from + i * 300000;
      sink += moonPos(own, t).el + moonPos(dx, t).el;
    }
  };
  // The seven-day Moon table: 337 rows at two stations.
  const table = () => {
    for (let i = 0; i <= 336; i++) {
      const t = from + i * 1800000;
      sink += moonAt(own, t).rr + moonAt(dx, t).rr;
    }
  };
  // A steady stream of single evaluations for the rate.
  const stream = () => {
    for (let i = 0; i < 20000; i++) sink += moonPos(own, from + i * 61000).az;
  };

  const time = (fn, n = reps) => {
    const t0 = now();
    for (let i = 0; i < n; i++) fn();
    return (now() - t0) / n;
  };
  // The first search and table after page load run partly unoptimised.
  const coldWindowMs = time(windowSearch, 1);
  const coldTableMs = time(table, 1);
  // Warm-up so the medians are the optimised code's.
  for (let i = 0; i < 5; i++) { windowSearch(); table(); }
  stream();

  const win = [], tab = [], rate = [];
  for (let r = 0; r < runs; r++) {
    win.push(time(windowSearch));
    tab.push(time(table));
    rate.push(20000 / time(stream, 1));
  }
  return {
    moonPosPerMs: median(rate),
    windowSearchMs: median(win),
    tableMs: median(tab),
    coldWindowMs,
    coldTableMs,
    runs,
    sink,
  };
}

export function formatMoonBench(where, r) {
  return [
    `${where}: moonPos evaluations per ms (median of ${r.runs}): ${r.moonPosPerMs.toFixed(0)}` +
      ` (${(1000 / r.moonPosPerMs).toFixed(2)} us each)`,
    `${where}: 1154 moonPos (48 h common-window search, two stations): ${r.windowSearchMs.toFixed(3)} ms median (goal < 3 ms)`,
    `${where}: 674 moonAt (7-day Moon table, two stations): ${r.tableMs.toFixed(3)} ms median (goal < 6 ms)`,
    `${where}: first run after load: window search ${r.coldWindowMs.toFixed(3)} ms, table ${r.coldTableMs.toFixed(3)} ms`,
  ].join('\n');
}
