// The first start after the update: a contest-size log and an archive of
// three contests move from local storage into the log's database, and the old
// keys go only once the moved copy reads back equal.
import { test, expect, seed, settled, storedLog, STATE_KEY, AR_KEY } from './fixtures.mjs';

const MY = { call: 'OZ1ABC', loc: 'JO65HP' };

function makeLog(n, prefix, day) {
  const t0 = Date.UTC(2024, 9, day);
  const out = [];
  for (let i = 0; i < n; i++) {
    const d = new Date(t0 + (n - i) * 7000).toISOString();
    out.push({
      id: prefix + i.toString(36), call: 'K' + (i % 1500) + 'X', date: d.slice(0, 10).replace(/-/g, ''),
      time: d.slice(11, 19).replace(/:/g, ''), freq: '144.120', band: '2m', mode: i % 2 ? 'CW' : 'Q65B',
      rsts: 'O', rstr: 'RO', loc: 'JO' + (i % 90 + 10) + 'AA', name: i % 3 ? '' : 'Øle', qth: '', comment: '', qst: 'Y',
      az: 123.4, el: 21.5,
    });
  }
  return out;
}

test('20,000 QSOs and an archive of three contests move over whole; the old keys go; a restart finds the same, once', async ({ page }) => {
  test.slow();
  const log = makeLog(20000, 'q', 26);
  const archive = [
    { id: 'k3', title: 'ARRL-EME 2024-10-19', count: 300, qsos: makeLog(300, 'c', 19) },
    { id: 'k2', title: 'ARRL-EME 2024-09-14', count: 500, qsos: makeLog(500, 'b', 14) },
    { id: 'k1', title: 'ARRL-EME 2023-10-21', count: 200, qsos: makeLog(200, 'a', 21) },
  ];
  await seed(page, { qsos: log, my: MY, band: '2m', mode: 'CW' });
  await seed(page, archive, AR_KEY);
  await page.goto('/');
  await settled(page);
  await expect(page.locator('#count')).toHaveText('20.000 QSO på 2m');

  const check = async () => {
    const got = await storedLog(page);
    expect(got.qsos.length).toBe(20000);
    expect(got.qsos).toEqual(log);
    expect(got.archive).toEqual(archive);
  };
  await check();
  const [doc, ar] = await page.evaluate(([k, a]) => [localStorage.getItem(k), localStorage.getItem(a)], [STATE_KEY, AR_KEY]);
  expect('qsos' in JSON.parse(doc)).toBe(false);
  expect(JSON.parse(doc).my).toEqual(MY);
  expect(ar).toBeNull();
  await page.locator('#tb5').click();
  await expect(page.locator('#arlist .artitle')).toHaveText(archive.map((e) => e.title));

  await page.reload();
  await settled(page);
  await expect(page.locator('#count')).toHaveText('20.000 QSO på 2m');
  await check();
});
