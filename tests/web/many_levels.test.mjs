// A folder of 10,000 small levels dropped on the page: every row ends converted, in order, and
// a few of the results are the native conversions. The page's longest main-thread task is
// printed, as a figure: tests/web/bench.mjs gives the times.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { convertNatively, downloadResult, dropPaths, usePage, writeManyLevels } from './harness.mjs';

const site = usePage();
const Count = 10_000;


test('10,000 levels dropped as a folder all end converted', { timeout: 170_000 }, async (t) => {
  const { folder, levels } = writeManyLevels(Count);
  const { page } = await site.open();
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries())).observe({ type: 'longtask' });
  });
  const rows = await dropPaths(page, [folder], Count);
  // The page's tasks until its last link, not the test's reading of the rows after it.
  const longest = await page.evaluate(() => {
    const { startTime, duration } = performance.getEntriesByName('pick to link').at(-1);
    return Math.max(0, ...window.longTasks.filter((task) => task.startTime < startTime + duration).map((task) => task.duration));
  });
  t.diagnostic(`longest main-thread task: ${longest} ms (0: none over 50 ms)`);
  assert.equal(rows.length, Count);
  assert.deepEqual(rows.filter((row) => row.state !== 'converted').map((row) => row.text), []);
  assert.deepEqual(rows.map((row) => row.name), levels.map(({ name }) => name));
  assert.equal(await page.textContent('#status'), `${Count} converted. Choose more levels, or drop them.`);
  // Drawn only where seen: the rows out of sight have no element, and each row shown says how
  // many rows its folder holds.
  const shown = await page.$$eval('#results li', (items) => items.map((item) => [item.ariaLevel, item.ariaSetSize]));
  assert.ok(shown.length < 100, `${shown.length} rows in the page`);
  assert.deepEqual(new Set(shown.map(String)), new Set(['1,1', `2,${Count}`]), 'the folder and its levels');
  for (const index of [0, 1, 4_999, Count - 1]) {
    const { bytes } = await downloadResult(page, index);
    assert.ok(bytes.equals(convertNatively(levels[index].path).bytes), levels[index].name);
  }
});
