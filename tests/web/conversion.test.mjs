// Both directions in the page, byte for byte against the native ConvertLevel: the sample
// levels, a few generated ones, and each result converted back. The download carries the
// name tovrik proposes, and the page says what it did.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';
import {
  convertNatively, convertOnPage, downloadResult, pickLevel, samplesDir, usePage, workDir, writeLevel,
} from './harness.mjs';

const site = usePage();
let page;

before(async () => {
  ({ page } = await site.open());
});

// Converts the file in the page, checks the bytes against the native conversion and gives
// the path the download was saved under, by its own name.
async function convertAndCompare(path) {
  const expected = convertNatively(path);
  assert.ok(expected.bytes, `${path} converts natively`);
  const picked = await pickLevel(page, path);
  assert.equal(picked.state, 'converted', picked.text);
  const { name, bytes } = await downloadResult(page, picked.index);
  assert.ok(bytes.equals(expected.bytes), `${name}: the page's bytes are the native ones`);
  const saved = join(workDir, `downloaded-${name}`);
  writeFileSync(saved, bytes);
  return { name, status: picked.text, saved };
}

test('samples convert there and back as natively', { timeout: 60_000 }, async () => {
  const cases = [
    ['meadow.lev', 'meadow.leb', 'meadow.lev: External level, 5 records → meadow.leb'],
    ['cavern.leb', 'cavern.lev', 'cavern.leb: Internal level, 4 records → cavern.lev'],
    ['empty.lev', 'empty.leb', 'empty.lev: External level, 0 records → empty.leb'],
    ['fractional.lev', 'fractional.leb', 'fractional.lev: External level, 2 records → fractional.leb'],
    ['no_tail.lev', 'no_tail.leb', 'no_tail.lev: External level, 3 records → no_tail.leb'],
  ];
  for (const [sample, proposed, said] of cases) {
    const there = await convertAndCompare(join(samplesDir, sample));
    assert.equal(there.name, proposed, sample);
    assert.equal(there.status, said, sample);
    const back = await convertAndCompare(there.saved);
    assert.equal(back.name, `downloaded-${sample}`, `${proposed} back`);
  }
});

test('generated levels convert there and back as natively, under the proposed names', { timeout: 60_000 }, async () => {
  const cases = [
    ['LEVEL1.LEV', { layout: 'External', elementCounts: [3, 0, 7], tail: 0 }, 'LEVEL1.LEB', 3],
    ['map.leb', { layout: 'Internal', elementCounts: [0, 0, 5, 1] }, 'map.lev', 4],
    ['one.lev', { layout: 'External', elementCounts: [2] }, 'one.leb', 1],
    ['a.lev.lev', { layout: 'External', elementCounts: [1, 1], recordCount: 2.5 }, 'a.lev.leb', 2],
    // An External level named with the Internal extension keeps its name.
    ['named.leb', { layout: 'External', elementCounts: [4] }, 'named.leb', 1],
    ['no_extension', { layout: 'Internal', elementCounts: [9, 2] }, 'no_extension', 2],
    ['été.Lev', { layout: 'External', elementCounts: [] }, 'été.Leb', 0],
  ];
  for (const [file, shape, proposed, records] of cases) {
    const there = await convertAndCompare(writeLevel(file, shape));
    assert.equal(there.name, proposed, file);
    assert.match(there.status, new RegExp(`^${file}: ${shape.layout} level, ${records} records? → `), file);
    await convertAndCompare(there.saved);
  }
});

test('a level dropped on the page converts as natively', { timeout: 60_000 }, async () => {
  const path = join(samplesDir, 'cavern.leb');
  const dataTransfer = await page.evaluateHandle((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'cavern.leb'));
    return transfer;
  }, [...readFileSync(path)]);
  const [row] = await convertOnPage(page, () => page.dispatchEvent('#drop-zone', 'drop', { dataTransfer }));
  const { name, bytes } = await downloadResult(page, row.index);
  assert.equal(name, 'cavern.lev');
  assert.ok(bytes.equals(convertNatively(path).bytes));
});
