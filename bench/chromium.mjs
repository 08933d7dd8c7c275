// What the page benchmarks share: Debian's Chromium started headless with the
// flags that work on these machines, the median, and the renderer main
// thread's CPU clock (DevTools metric ThreadTime), which other processes on a
// loaded machine disturb less than the wall clock.
import { chromium } from 'playwright-core';

const options = {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
};
export const launchChromium = () => chromium.launch(options);
// A browser with its profile in `dir` on disk, as the operator's is: its
// database commits reach the disk, where a context of launchChromium's keeps
// them in memory.
export const launchProfile = (dir, context = {}) => chromium.launchPersistentContext(dir, { ...options, ...context });

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

// An async function giving the page's main-thread CPU time in ms (NaN when the
// browser has no such metric).
export async function threadClock(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = metrics.find((x) => x.name === 'ThreadTime');
    return m ? m.value * 1000 : NaN;
  };
}
