// Each failure shows tovrik's text in the alert, with the level code's diagnosis where it
// gives one, and offers nothing; the native ConvertLevel fails the same files the same way.
import assert from 'node:assert/strict';
import { truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';
import { convertNatively, convertOnPage, pickLevel, usePage, workDir, writeLevel, writeSparseLevel } from './harness.mjs';

const site = usePage();
let page;

before(async () => {
  ({ page } = await site.open());
});

async function alertAfterPicking(path) {
  const row = await pickLevel(page, path);
  assert.equal(row.state, 'failed', `${path}: nothing offered`);
  assert.equal(await page.locator('#results li.level').nth(row.index).locator('a').count(), 0);
  return row.error + row.diagnosis;
}

test('levels that do not convert show the error and where the level breaks', { timeout: 60_000 }, async () => {
  const short = join(workDir, 'short.lev');
  writeFileSync(short, Buffer.from('POT1\x34'.padEnd(157, '\0'), 'latin1'));
  const notLevel = join(workDir, 'notes.lev');
  writeFileSync(notLevel, Buffer.from('Just some text, long enough to be a level. '.repeat(5)));
  const cases = [
    [short, 'Error: size', 'the file is 157 bytes long; a level has at least 158'],
    [notLevel, 'Error: header', 'the file starts with 4A 75 73 74'],
    [writeLevel('negative.lev', { layout: 'External', elementCounts: [1, -1, 2] }),
      'Error: size', 'record 2 of 3 at offset 162 has a negative element count (-1)'],
    [writeLevel('past_end.leb', { layout: 'Internal', elementCounts: [1], recordCount: 3 }),
      'Error: size', 'record 2 of 3 at offset 170'],
    [writeLevel('no_moved_value.lev', { layout: 'External', elementCounts: [2], tail: 0, cut: 1 }),
      'Error: size', 'the record block ends at offset 178, leaving 7 bytes'],
  ];
  for (const [path, error, diagnosis] of cases) {
    assert.equal(convertNatively(path).error, error, `${path} natively`);
    const alert = await alertAfterPicking(path);
    assert.ok(alert.startsWith(error + diagnosis), `${path}: "${alert}"`);
  }
});

test('a file of 2 GiB is refused before it is read', { timeout: 60_000 }, async () => {
  const huge = join(workDir, 'huge.lev');
  writeFileSync(huge, 'POT1');
  truncateSync(huge, 2 ** 31); // sparse: nothing is written
  const alert = await alertAfterPicking(huge);
  assert.equal(alert, 'Error: sizethe file is 2147483648 bytes long; a level is below 2 GiB');
});

// A small file is read whole ahead of its walk; a larger one in windows as the walk goes.
const changing = [
  ['a small file', () => writeLevel('changing.lev', { layout: 'External', elementCounts: [3] })],
  ['a file read in windows', () => writeSparseLevel('changing-windows.lev', {
    layout: 'External', size: 40 * 2 ** 20, elementCounts: [], recordCount: (40 * 2 ** 20 - 146 - 16) / 8,
  }).path],
];
for (const [kind, write] of changing) {
  test(`${kind} that changed after it was picked fails to read`, { timeout: 60_000 }, async () => {
    const path = write();
    // Hold the first change event once the file's size is known, as the page knows it from the
    // pick on, change the file, then let the page see the pick.
    await page.evaluate(() => {
      document.addEventListener('change', (event) => {
        window.pickedSize = event.target.files[0].size;
        event.stopImmediatePropagation();
      }, { capture: true, once: true });
    });
    await page.setInputFiles('#level', path);
    // Shorter than when it was picked: the browser cannot read it whole, whatever its clock.
    truncateSync(path, 100);
    const [row] = await convertOnPage(page, () => page.dispatchEvent('#level', 'change'));
    assert.equal(row.error, 'Error: read');
    assert.match(row.diagnosis, /^the browser cannot read the file \(NotReadableError: .+\)$/);
  });
}
