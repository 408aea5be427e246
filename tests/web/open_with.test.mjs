// Levels opened with the installed page from the system's "Open with": the files the browser
// hands to launchQueue are converted as a pick is, each against the native conversion. The
// browser's launchQueue is stood in for before the page's script runs, and the files are
// handles in the origin's private folder.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { convertNatively, convertOnPage, downloadResult, samplesDir, usePage } from './harness.mjs';

const site = usePage();

function standInLaunchQueue() {
  Object.defineProperty(window, 'launchQueue', {
    configurable: true,
    value: { setConsumer: (consumer) => { window.launchConsumer = consumer; } },
  });
}

test('levels opened with the page are converted as a pick is', { timeout: 60_000 }, async () => {
  const { page } = await site.open({ initScript: standInLaunchQueue });
  await page.waitForFunction(() => window.launchConsumer);
  const levels = ['meadow.lev', 'cavern.leb'].map((name) => ({ name, bytes: [...readFileSync(join(samplesDir, name))] }));
  const rows = await convertOnPage(page, () => page.evaluate(async (opened) => {
    const folder = await navigator.storage.getDirectory();
    const files = [];
    for (const { name, bytes } of opened) {
      const handle = await folder.getFileHandle(name, { create: true });
      const writable = await handle.createWritable();
      await writable.write(new Uint8Array(bytes));
      await writable.close();
      files.push(handle);
    }
    window.launchConsumer({ files });
  }, levels), 2);
  assert.deepEqual(rows.map(({ text }) => text), [
    'meadow.lev: External level, 5 records → meadow.leb',
    'cavern.leb: Internal level, 4 records → cavern.lev',
  ]);
  for (const [index, { name }] of levels.entries()) {
    const { bytes } = await downloadResult(page, index);
    assert.ok(bytes.equals(convertNatively(join(samplesDir, name)).bytes), name);
  }
});
