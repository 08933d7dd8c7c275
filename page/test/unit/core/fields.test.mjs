import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fieldNumber } from '../../../src/core/fields.js';

test('a settings field names the value it cannot take and what is used instead', () => {
  const port = { min: 1, max: 65535, integer: true };
  const every = { min: 0.5, max: 5, bound: true };
  const cases = [
    ['2237', port, 2237, 2237, ''],
    ['45.123', port, 2237, 45123, 'Port: "45.123" er læst som 45123.'],
    ['65536', port, 2237, 2237, 'Port: 65.536 er over 65.535. Bruger 2237.'],
    ['0', port, 2237, 2237, 'Port: 0 er under 1. Bruger 2237.'],
    ['x', port, 2237, 2237, 'Port: "x" er ikke et tal. Bruger 2237.'],
    // A Danish decimal comma, then bounded to the range.
    ['0,4', every, 1, 0.5, 'Interval: 0,4 er under 0,5. Bruger 0,5.'],
    ['9', every, 1, 5, 'Interval: 9 er over 5. Bruger 5.'],
    ['2,5', every, 1, 2.5, ''],
    ['2.5', every, 1, 2.5, ''],
    ['', every, 1, 1, 'Interval: Feltet er tomt. Bruger 1.'],
  ];
  for (const [raw, opts, def, value, said] of cases) {
    const what = opts.integer ? 'Port' : 'Interval';
    assert.deepEqual(fieldNumber(raw, opts, def, what), { value, said }, raw);
  }
});
