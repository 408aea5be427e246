// The page asks only its own origin for anything, before and after a conversion, and its
// Content-Security-Policy stops a request to anywhere else before it is made.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { downloadResult, pickLevel, samplesDir, usePage } from './harness.mjs';

const site = usePage();

test('no request leaves the page\'s origin', { timeout: 60_000 }, async () => {
  const { page, requests, offOrigin } = await site.open();
  await pickLevel(page, join(samplesDir, 'meadow.lev'));
  await downloadResult(page);
  assert.equal(await page.evaluate(async () => (await fetch(document.querySelector('link[rel=icon]').href)).ok), true);

  const paths = new Set(requests.map((url) => new URL(url).pathname));
  for (const file of ['/', '/tovrik.css', '/tovrik.js', '/file_notice.js', '/tovrik.wasm', '/tovrik.ico',
    '/tovrik.webmanifest', '/sw.js', '/convert_worker.js']) {
    assert.ok(paths.has(file), `${file} was asked for`);
  }
  const blocked = await page.evaluate(() => fetch('http://127.0.0.1:9/elsewhere').then(() => false, () => true));
  assert.equal(blocked, true, 'the policy refuses another origin');
  assert.deepEqual(offOrigin, []);
});

test('the request record catches a request to another origin', { timeout: 60_000 }, async () => {
  const { page, offOrigin } = await site.open();
  // The server's 404 answer carries no policy, so a request from it does leave.
  await page.goto(`${await site.origin()}/no-such-page`);
  await page.evaluate(() => fetch('http://127.0.0.1:9/elsewhere').catch(() => {}));
  assert.deepEqual(offOrigin, ['http://127.0.0.1:9/elsewhere']);
});
