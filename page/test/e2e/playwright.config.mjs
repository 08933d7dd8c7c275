// End-to-end tests of the page: Debian's Chromium against the real backend
// (qx-testserver, started once per worker by fixtures.mjs).
import { defineConfig } from '@playwright/test';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  testDir: here,
  testMatch: /.*\.spec\.mjs$/,
  outputDir: resolve(here, '../../../test-results'),
  workers: 2,
  // In CI a failed test is tried once more (shared, noisy machines); the
  // test script names what passed only then.
  retries: process.env.CI ? 1 : 0,
  fullyParallel: true,
  reporter: 'list',
  timeout: 30_000,
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    },
  },
});
