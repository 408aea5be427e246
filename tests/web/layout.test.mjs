// The page at a phone's width and a desktop's: nothing wider than the screen, a screenshot of
// each after a conversion (docs/ shows them), and a conversion done with the keyboard alone.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';
import { pickLevel, samplesDir, screenshotDir, usePage } from './harness.mjs';

const site = usePage();

before(async () => {
  mkdirSync(screenshotDir, { recursive: true });
});

test('the page fits a phone and a desktop after a conversion', { timeout: 60_000 }, async () => {
  const widths = [
    ['phone', { viewport: { width: 390, height: 700 }, deviceScaleFactor: 2 }],
    ['desktop', { viewport: { width: 1200, height: 640 } }],
  ];
  for (const [name, options] of widths) {
    const { page } = await site.open(options);
    await pickLevel(page, join(samplesDir, 'meadow.lev'));
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
    assert.ok(overflow <= 0, `${name}: ${overflow} px wider than the screen`);
    await page.screenshot({ path: join(screenshotDir, `tovrik-web-${name}.png`) });
  }
});

test('a level is picked and its result downloaded with the keyboard alone', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'level');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
  await chooser.setFiles(join(samplesDir, 'cavern.leb'));
  await page.waitForSelector('#result:not([hidden])');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'download');
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  assert.equal(download.suggestedFilename(), 'cavern.lev');
});
