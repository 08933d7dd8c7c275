// Every tab and dialog at 1180 × 820 in each layout, in a browser running in
// US English: one walk that reads what is on the screen and fails on a text
// cut short with nothing to show the rest, a number in the English form, a
// text under 4.5:1 against its background, or a date or time in the
// browser's own form. SCREENS=dir keeps a screenshot of every stop.
import { test, expect, seed, settled } from './fixtures.mjs';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const T0 = Date.UTC(2026, 11, 18, 9, 11, 34);
const q = (id, call, loc, time, more = {}) => ({
  id, call, loc, date: '20261218', time, band: '2m', freq: '144.115', mode: 'JT65', rsts: '-24', rstr: '-21',
  qst: 'Y', comment: 'TNX FB QSO', ...more,
});
const QSOS = [
  q('a1', 'K1JT', 'FN20XR', '081000'),
  q('a2', 'K1JT', 'FN20XR', '083000'),
  q('a3', 'DL7APV', 'JO62QM', '090000', { band: '23cm', freq: '1296.065', mode: 'CW', rsts: 'O', rstr: 'O' }),
  q('a4', 'W5UN', 'EM13', '091000', { rsts: '+05', rstr: '-12' }),
];

// What each stop shows: a tab, or a dialog opened over one.
const STOPS = [
  ...[1, 2, 3, 4, 5, 6, 7, 8].map((n) => ({ name: 'tab ' + n, open: (page) => page.locator('#tb' + n).click() })),
  { name: 'edit row', open: async (page) => {
    await page.locator('#tb1').click();
    await page.locator('#logrows > tr', { hasText: 'W5UN' }).locator('td').nth(2).dblclick();
    await expect(page.locator('#editrow')).toBeVisible();
  } },
  { name: 'help', open: async (page) => {
    await page.keyboard.press('Escape');
    await page.locator('#helpBtn').click();
    await expect(page.locator('#help')).toBeVisible();
  } },
  { name: 'CW window', open: async (page) => {
    await page.keyboard.press('Escape');
    await page.locator('#tb7').click();
    await page.keyboard.press('Control+k');
    await expect(page.locator('#cwpop')).toBeVisible();
  } },
];

// Runs in the page: every problem on the screen as "kind: what, where".
function findFaults(layout) {
  const out = [];
  const where = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '')) +
    (el.parentElement?.closest('[id]') ? ' in #' + el.parentElement.closest('[id]').id : '');
  const shown = (el) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && el.getClientRects().length > 0;
  // A title shows a cut text only when it holds that text.
  const titled = (el, text) => (el.closest('[title]:not([title=""])')?.title ?? '').includes(text.trim());

  // Colours: computed colours come as rgb()/rgba() or color(srgb …).
  const parse = (c) => {
    let m = /^rgba?\(([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:[,\s/]+([\d.]+))?\)$/.exec(c);
    if (m) return [+m[1], +m[2], +m[3], m[4] == null ? 1 : +m[4]];
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(c);
    if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] == null ? 1 : +m[4]];
    return null;
  };
  const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3])).concat(1);
  const background = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) {
        layers.push(c);
        if (c[3] >= 1) break;
      }
    }
    let bg = [255, 255, 255, 1];
    for (const c of layers.reverse()) bg = over(c, bg);
    return bg;
  };
  const lum = (c) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, r) => r - p);
    return (x + 0.05) / (y + 0.05);
  };

  // A number in the English form: a decimal point that is no Danish group
  // of thousands, or an ASCII minus before a figure. Dates and times: the
  // browser's own forms. The tactical layout writes its times as 09.13.
  const english = (t) =>
    t.replace(/\b(ver\.|version|START-OF-LOG)\s+\d+(\.\d+)+/gi, '').split(/[\s()[\]{}"';]+/).filter((w) => {
      const s = w.replace(/[°%]|dB$|Hz$|ms$|km$|[,:.]$/g, '');
      if (layout === 'tac' && /^\d\d\.\d\d$/.test(s)) return false;
      return (/^[-+−]?\d+\.\d+$/.test(s) && !/^[-+−]?\d{1,3}(\.\d{3})+$/.test(s)) || /^-\d/.test(s);
    });
  const localeForm = (t) => /\b\d\d?\/\d\d?(\/\d{2,4})?\b|\b\d\d?:\d\d(:\d\d)?\s?(AM|PM)\b|mm\/dd|dd\/mm/i.exec(t)?.[0];

  // The page fits the window: only its own panes scroll.
  for (const root of [document.scrollingElement, document.body])
    if (root.scrollHeight > root.clientHeight + 1 || root.scrollWidth > root.clientWidth + 1 || root.scrollTop)
      out.push('page larger than the window: ' + root.tagName + ' ' + root.scrollWidth + '×' + root.scrollHeight);

  // Rows whose parts stay on one line: a unit never goes under its field.
  for (const row of document.querySelectorAll('.bandbox .brow, .editrow, .ckset > .chk')) {
    if (!shown(row)) continue;
    const tops = [...row.children].filter(shown).map((c) => { const r = c.getBoundingClientRect(); return r.top + r.height / 2; });
    if (Math.max(...tops) - Math.min(...tops) > 4) out.push('wrapped: ' + where(row));
  }

  const els = document.querySelectorAll('body *:not(script):not(style):not(option)');
  for (const el of els) {
    if (!shown(el)) continue;
    const cs = getComputedStyle(el);
    const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('').trim();
    const field = el.matches('input:not([type=checkbox]):not([type=radio]):not([type=file]), textarea, select');
    const text = field ? (el.tagName === 'SELECT' ? el.selectedOptions[0]?.text ?? '' : el.value) : own;
    if (el.matches('input[type=date], input[type=time], input[type=datetime-local], input[type=month], input[type=week]'))
      out.push('locale field: ' + where(el));
    if (!text) continue;
    // Cut short: wider than its box where the box clips it.
    const clips = field || cs.overflowX !== 'visible' || cs.textOverflow === 'ellipsis';
    if (clips && !el.matches('textarea') && el.scrollWidth > el.clientWidth + 1 && !titled(el, text))
      out.push('cut: "' + text.slice(0, 40) + '" ' + where(el) + ' ' + el.scrollWidth + '>' + el.clientWidth);
    if (!el.matches('input[id=call], input[id=loc], textarea'))
      for (const w of english(text)) out.push('English number: "' + w + '" in "' + text.slice(0, 60) + '" ' + where(el));
    const lf = localeForm(text);
    if (lf) out.push('locale date/time: "' + lf + '" ' + where(el));
    // Contrast of the text against what is behind it (disabled controls and
    // placeholders are not text a reader needs).
    if (el.matches(':disabled') || !own && !field) continue;
    const fg = parse(cs.color);
    if (!fg) continue;
    const bg = background(el);
    const r = ratio(over(fg, bg), bg);
    if (r < 4.5) out.push('contrast ' + r.toFixed(2) + ': "' + text.slice(0, 30) + '" ' + where(el) + ' ' + cs.color + ' on ' + bg.slice(0, 3).map(Math.round));
  }
  return [...new Set(out)];
}

test.use({ locale: 'en-US', timezoneId: 'America/New_York', viewport: { width: 1180, height: 820 } });

test('every tab and dialog at 1180 × 820 in each layout: nothing cut, Danish numbers, the page\'s own dates and times, contrast 4.5:1', async ({ page }) => {
  test.setTimeout(240_000);
  const shots = process.env.SCREENS;
  const faults = [], seen = new Set();
  for (const layout of ['win', 'tucnak', 'tac']) {
    await seed(page, {
      qsos: QSOS, layout, layoutSet: true,
      my: { call: 'OZ1ABC', loc: 'JN58MM' }, opt: { minEl: 0 },
      rig: { on: false, host: '127.0.0.1', port: 4532, interval: 2.5 },
    });
    await page.clock.install({ time: T0 });
    await page.goto('/');
    await settled(page);
    // A QSO logged here: the locator list has a line not saved in its file.
    await page.locator('#call').fill('PA3CMP');
    await page.locator('#loc').fill('JO22');
    await page.locator('#loc').press('Enter');
    await expect(page.locator('#tb3')).toHaveClass(/\bwarn\b/);
    await page.locator('#loc').fill('QE38');
    await page.locator('#loc').dispatchEvent('input');
    for (const stop of STOPS) {
      await stop.open(page);
      await page.waitForTimeout(50);
      for (const f of await page.evaluate(findFaults, layout)) {
        const k = layout + ': ' + f;
        if (!seen.has(k)) faults.push(k + ' (' + stop.name + ')');
        seen.add(k);
      }
      if (shots) {
        mkdirSync(shots, { recursive: true });
        await page.screenshot({ path: join(shots, layout + '-' + stop.name.replace(/\s+/g, '') + '.png') });
      }
    }
    await page.keyboard.press('Escape');
  }
  expect(faults).toEqual([]);
});

test('each tab opens where it was left: tab 6 scrolled down leaves tabs 4 and 7 at their top', async ({ page }) => {
  await seed(page, { qsos: QSOS, layout: 'win', layoutSet: true, my: { call: 'OZ1ABC', loc: 'JN58MM' } });
  await page.goto('/');
  const views = page.locator('#views');
  const top = () => views.evaluate((v) => v.scrollTop);
  await page.keyboard.press('Alt+6');
  await views.evaluate((v) => { v.scrollTop = 165; });
  expect(await top()).toBe(165);
  for (const key of ['Alt+4', 'Alt+7']) {
    await page.keyboard.press(key);
    expect(await top(), key).toBe(0);
  }
  await page.keyboard.press('Alt+7');
  await views.evaluate((v) => { v.scrollTop = 40; });
  await page.keyboard.press('Alt+6');
  expect(await top()).toBe(165);
  await page.keyboard.press('Alt+7');
  expect(await top()).toBe(40);
});
