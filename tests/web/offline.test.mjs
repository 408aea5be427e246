// Wherever the page is opened: from the disk it says that it must be served and how; after one
// visit it loads and converts with the network gone; and a new version served later replaces
// the one kept.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pageDir, pickLevel, samplesDir, usePage } from './harness.mjs';

const site = usePage();

test('opened from the disk, the page says it must be served and how', { timeout: 60_000 }, async () => {
  const { browser } = await site.chromium();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`file://${join(pageDir, 'index.html')}`);
  await page.waitForFunction(() => document.querySelector('#status').classList.contains('notice'));
  const status = await page.textContent('#status');
  assert.match(status, /must be served, not opened from the disk/);
  assert.match(status, /scripts\/web\.sh/);
  assert.equal(await page.isDisabled('#level'), true);
  await context.close();
});

test('after one visit the page works offline, and a new version replaces the kept one', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  const server = await site.server();
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
  });
  const context = page.context();
  await context.setOffline(true);
  await page.reload();
  await page.waitForSelector('#level:not([disabled])');
  const row = await pickLevel(page, join(samplesDir, 'meadow.lev'));
  assert.equal(row.text, 'meadow.lev: External level, 5 records → meadow.leb');
  assert.equal(await page.getAttribute('link[rel=manifest]', 'href'), 'tovrik.webmanifest');

  await context.setOffline(false);
  const index = readFileSync(join(pageDir, 'index.html'), 'utf8');
  server.replace('index.html', index.replace('<h1>tovrik</h1>', '<h1>tovrik, version 2</h1>'));
  await page.reload();
  assert.equal(await page.textContent('h1'), 'tovrik, version 2');
  await context.setOffline(true);
  await page.reload();
  assert.equal(await page.textContent('h1'), 'tovrik, version 2', 'the new version is the one kept');
  await page.waitForSelector('#level:not([disabled])');
});
