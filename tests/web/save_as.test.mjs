// The "Save as…" button hands the browser's save dialog the proposed name and the type of the
// layout now held, and writes the converted bytes to the file chosen there. No test can drive
// the real dialog, so a stand-in for showSaveFilePicker records what the page asks and writes.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { before, test } from 'node:test';
import { convertNatively, pickLevel, samplesDir, usePage } from './harness.mjs';

const site = usePage();
let page;

before(async () => {
  ({ page } = await site.open());
  await page.evaluate(() => {
    window.savePicks = [];
    window.showSaveFilePicker = async (options) => {
      const pick = { options, chunks: [] };
      window.savePicks.push(pick);
      if (window.refuseWrite) {
        return { createWritable: async () => { throw new DOMException('refused', 'NotAllowedError'); } };
      }
      return {
        createWritable: async () => ({
          write: async (blob) => pick.chunks.push([...new Uint8Array(await blob.arrayBuffer())]),
          close: async () => {},
        }),
      };
    };
  });
});

test('Save as proposes the name and type, and writes the converted level', { timeout: 60_000 }, async () => {
  const cases = [
    ['meadow.lev', 'meadow.leb', { description: 'Internal levs (*.leb)', accept: { 'application/octet-stream': ['.leb'] } }],
    ['cavern.leb', 'cavern.lev', { description: 'External levs (*.lev)', accept: { 'application/octet-stream': ['.lev'] } }],
  ];
  for (const [sample, proposed, type] of cases) {
    const path = join(samplesDir, sample);
    const row = await pickLevel(page, path);
    await page.locator('#results li.level').nth(row.index).locator('.save-as').click();
    await page.waitForFunction(() => window.savePicks.at(-1)?.chunks.length === 1);
    const { options, chunks } = await page.evaluate(() => window.savePicks.at(-1));
    assert.deepEqual(options, { suggestedName: proposed, types: [type] });
    assert.ok(Buffer.from(chunks[0]).equals(convertNatively(path).bytes), sample);
  }
});

test('a refused write shows Error: write', { timeout: 60_000 }, async () => {
  const row = await pickLevel(page, join(samplesDir, 'meadow.lev'));
  await page.evaluate(() => { window.refuseWrite = true; });
  assert.equal(await page.textContent('#alert'), '');
  await page.locator('#results li.level').nth(row.index).locator('.save-as').click();
  await page.waitForFunction(() => document.querySelector('#alert').textContent);
  assert.equal(await page.textContent('#alert'), 'Error: write (meadow.leb: refused)');
});
