// Every JavaScript file of the project: ESLint's recommended rules, and what
// a reader would take for a mistake besides. The page runs in the browser;
// the tests, benchmarks and scripts run in node (and hand functions to the
// browser through Playwright, so they may name its globals too).
import js from '@eslint/js';
import globals from 'globals';

const MISTAKES = {
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
  'no-undef': 'error',
  eqeqeq: ['error', 'always', { null: 'ignore' }],
};

export default [
  { ignores: ['build/**', 'build-*/**', 'node_modules/**', 'page/dist/**', 'test-results/**'] },
  js.configs.recommended,
  {
    files: ['page/src/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.browser } },
    rules: { ...MISTAKES, 'no-implicit-globals': 'error' },
  },
  {
    files: ['**/*.mjs', 'page/test/**/*.js', 'bench/**/*.js', 'scripts/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    rules: MISTAKES,
  },
];
