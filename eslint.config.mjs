// The page's code: what a reader would take for a mistake is refused here.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    files: ['page/src/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.browser } },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
      'no-undef': 'error',
      'no-implicit-globals': 'error',
      eqeqeq: ['error', 'always', { null: 'ignore' }],
    },
  },
];
