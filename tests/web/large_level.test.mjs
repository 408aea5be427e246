// Large levels: 64 MiB there and back byte for byte as natively; levels of 600 MiB and of
// 2 GiB less one byte (sparse files) converted and downloaded whole while the renderer's
// memory stays flat; and a long walk of element-less records that shows its progress, keeps
// the page responsive, and is cancelled midway.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  convertedHash, convertNatively, downloadResult, downloadThrough, fileHash, pickLevel, usePage,
  workDir, writeLevel, writeSparseLevel,
} from './harness.mjs';

const site = usePage();
const MiB = 2 ** 20;

test('a 64 MiB level converts there and back', { timeout: 120_000 }, async () => {
  const { page } = await site.open();
  // Three records of a million elements and more: 64 MiB with the header, the moved value and
  // the tail.
  const elementCounts = [1 << 20, 1 << 21, (1 << 20) - 11];
  let path = writeLevel('large.lev', { layout: 'External', elementCounts, tail: 6 });
  assert.equal(statSync(path).size, 64 << 20);
  mkdirSync(join(workDir, 'downloads'), { recursive: true });
  for (const proposed of ['large.leb', 'large.lev']) {
    const expected = convertNatively(path);
    const row = await pickLevel(page, path);
    assert.match(row.text, new RegExp(`3 records → ${proposed}$`));
    const { name, bytes } = await downloadResult(page, row.index);
    assert.equal(name, proposed);
    assert.ok(bytes.equals(expected.bytes), `${name}: the page's bytes are the native ones`);
    path = join(workDir, 'downloads', name);
    writeFileSync(path, bytes);
  }
});

test('levels of 600 MiB and 2 GiB less one byte convert and download whole in flat memory', { timeout: 170_000 }, async (t) => {
  const { page } = await site.open();
  const chromium = await site.chromium();
  const cases = [
    ['huge600.lev', { layout: 'External', size: 600 * MiB, elementCounts: [8 * MiB, 16 * MiB, 13 * MiB, 1000] }],
    ['largest.leb', { layout: 'Internal', size: 2 ** 31 - 1, elementCounts: [32 * MiB, 32 * MiB, 32 * MiB, 31 * MiB] }],
  ];
  for (const [name, shape] of cases) {
    const { path, blockLength } = writeSparseLevel(name, shape);
    assert.equal(statSync(path).size, shape.size);
    const idle = await chromium.rendererMemory();
    await chromium.resetRendererPeaks();
    const row = await pickLevel(page, path);
    assert.equal(row.state, 'converted', row.text);
    const download = await downloadThrough(page, page.locator('#results li.level').nth(row.index).locator('a.download'));
    const { peak } = await chromium.rendererMemory();
    t.diagnostic(`${name}: renderer peak ${((peak - idle.now) / MiB).toFixed(1)} MiB above the idle page`);
    assert.ok(peak - idle.now < 48 * MiB, `${name}: the renderer grew by ${(peak - idle.now) / MiB} MiB`);
    assert.equal(statSync(download.path).size, shape.size, `${name}: downloaded whole`);
    assert.equal(fileHash(download.path), convertedHash(path, shape.layout, blockLength), `${name}: the converted bytes`);
    await download.download.delete();
    rmSync(path);
  }
});

test('a long walk shows its progress, leaves the page responsive and is cancelled midway', { timeout: 120_000 }, async (t) => {
  const { page } = await site.open();
  // 1 GiB of element-less records: 134 million of them, a walk of seconds.
  const size = 2 ** 30;
  const recordCount = (size - 146 - 16) / 8;
  const { path } = writeSparseLevel('walk.lev', { layout: 'External', size, elementCounts: [], recordCount });
  await page.evaluate(() => {
    window.longestTask = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.longestTask = Math.max(window.longestTask, entry.duration);
      }
    }).observe({ type: 'longtask' });
    window.shares = [];
    const progress = document.querySelector('#progress');
    new MutationObserver(() => window.shares.push(progress.position)).observe(progress, { attributes: true });
  });
  await page.focus('#level');
  const [worker] = await Promise.all([page.waitForEvent('worker'), page.setInputFiles('#level', path)]);
  await page.waitForFunction(() => window.shares.some((share) => share > 0.1));
  assert.equal(await page.getAttribute('#progress', 'aria-label'), 'Share of the levels converted');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'level', 'focus stays on the input');
  const shares = await page.evaluate(() => window.shares);
  assert.ok(shares.every((share, index) => index === 0 || share >= shares[index - 1]), 'the share only grows');
  await Promise.all([new Promise((done) => worker.once('close', done)), page.click('#cancel')]);
  const row = page.locator('#results li.level').last();
  assert.equal(await row.getAttribute('data-state'), 'cancelled');
  assert.equal(await page.isHidden('#working'), true);
  const longest = await page.evaluate(() => window.longestTask);
  t.diagnostic(`longest main-thread task during the walk: ${longest} ms`);
  // A page whose main thread did the walk froze for seconds; the bound only catches that.
  assert.ok(longest < 500, `the main thread was busy for ${longest} ms at once`);
  rmSync(path);
});
