// Batches: several files picked, folders and nested folders dropped, a mix with a damaged
// level and a file that is no level; each file's row checked against the native conversion,
// its download byte for byte under the proposed name. Download all as a zip whose entries are
// the native conversions, clashing names made distinct; the same file picked again after it
// changed; a pick while a batch runs; a pick of thousands cancelled while it is still being
// listed; something dropped that is no file.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { unzipSync } from 'fflate';
import {
  convertNatively, convertOnPage, downloadResult, downloadThrough, dropPaths, listedRows, pickLevel, pickLevels, rowsFrom,
  samplesDir, usePage, workDir, writeLevel, writeSparseLevel,
} from './harness.mjs';

const site = usePage();

// A folder of workDir with the files given as [path within it, contents from this path].
function folder(name, files) {
  const root = join(workDir, name);
  rmSync(root, { recursive: true, force: true });
  for (const [inside, from] of files) {
    mkdirSync(join(root, inside, '..'), { recursive: true });
    writeFileSync(join(root, inside), readFileSync(from));
  }
  return root;
}

const sample = (name) => join(samplesDir, name);
const notes = join(workDir, 'notes.txt');
writeFileSync(notes, 'Not a level, but long enough to look like one. '.repeat(5));
const damaged = writeLevel('damaged.lev', { layout: 'External', elementCounts: [1, -1] });
const generated = writeLevel('generated.leb', { layout: 'Internal', elementCounts: [5, 0, 2] });

// Each batch: how it is given to the page, and each file's row in order as [folders, file
// it holds, the row's text].
const batches = [
  ['several files picked', { pick: [sample('meadow.lev'), sample('cavern.leb'), sample('empty.lev')] }, [
    [[], sample('meadow.lev'), 'meadow.lev: External level, 5 records → meadow.leb'],
    [[], sample('cavern.leb'), 'cavern.leb: Internal level, 4 records → cavern.lev'],
    [[], sample('empty.lev'), 'empty.lev: External level, 0 records → empty.leb'],
  ]],
  ['a folder dropped', { drop: () => [folder('levels', [['b.lev', sample('no_tail.lev')], ['a.leb', generated]])] }, [
    [['levels'], generated, 'a.leb: Internal level, 3 records → a.lev'],
    [['levels'], sample('no_tail.lev'), 'b.lev: External level, 3 records → b.leb'],
  ]],
  ['a nested folder and a file dropped', {
    drop: () => [folder('world', [['one/two/deep.lev', sample('fractional.lev')], ['top.leb', sample('cavern.leb')]]), sample('meadow.lev')],
  }, [
    [['world', 'one', 'two'], sample('fractional.lev'), 'deep.lev: External level, 2 records → deep.leb'],
    [['world'], sample('cavern.leb'), 'top.leb: Internal level, 4 records → top.lev'],
    [[], sample('meadow.lev'), 'meadow.lev: External level, 5 records → meadow.leb'],
  ]],
  ['folders side by side, each holding a level', {
    drop: () => [folder('pair', [['a/x.lev', sample('meadow.lev')], ['b/c/y.leb', sample('cavern.leb')], ['d.lev', sample('fractional.lev')]])],
  }, [
    [['pair', 'a'], sample('meadow.lev'), 'x.lev: External level, 5 records → x.leb'],
    [['pair', 'b', 'c'], sample('cavern.leb'), 'y.leb: Internal level, 4 records → y.lev'],
    [['pair'], sample('fractional.lev'), 'd.lev: External level, 2 records → d.leb'],
  ]],
  ['a mix with a damaged level and a file that is no level', {
    drop: () => [folder('mixed', [['damaged.lev', damaged], ['good.lev', sample('meadow.lev')], ['notes.txt', notes]])],
  }, [
    [['mixed'], damaged, 'damaged.lev: Error: sizerecord 2 of 2 at offset 162 has a negative element count (-1)'],
    [['mixed'], sample('meadow.lev'), 'good.lev: External level, 5 records → good.leb'],
    [['mixed'], notes, 'notes.txt: Error: headerthe file starts with 4E 6F 74 20, neither "POT1" (50 4F 54 31) nor "@@^!" (40 40 5E 21)'],
  ]],
];

for (const [batch, given, expected] of batches) {
  test(`${batch}: each file as natively`, { timeout: 60_000 }, async () => {
    const { page } = await site.open();
    const rows = given.pick
      ? await pickLevels(page, given.pick)
      : await dropPaths(page, given.drop(), expected.length);
    assert.deepEqual(rows.map(({ folders, text }) => [folders, text]), expected.map(([folders, , text]) => [folders, text]));
    for (const [index, [, from]] of expected.entries()) {
      const native = convertNatively(from);
      assert.equal(rows[index].state, native.bytes ? 'converted' : 'failed', rows[index].text);
      if (native.bytes) {
        const { name, bytes } = await downloadResult(page, rows[index].index);
        assert.equal(name, rows[index].text.split(' → ')[1]);
        assert.ok(bytes.equals(native.bytes), `${rows[index].text}: the native bytes`);
      } else {
        assert.equal(rows[index].error, native.error);
      }
    }
  });
}

test('Download all gives a zip of every converted level, clashing names made distinct', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  assert.equal(await page.isHidden('#download-all'), true);
  const upper = join(workDir, 'upper');
  mkdirSync(upper, { recursive: true });
  const paths = [sample('meadow.lev'), sample('cavern.leb'), folder('copy', [['meadow.lev', sample('meadow.lev')]]) + '/meadow.lev',
    join(upper, 'MEADOW.LEV'), damaged, sample('empty.lev')];
  writeFileSync(paths[3], readFileSync(sample('fractional.lev')));
  const rows = await pickLevels(page, paths);
  assert.equal(rows.filter((row) => row.state === 'converted').length, 5);
  const { name, path, download } = await downloadThrough(page, page.locator('#download-all'));
  assert.equal(name, 'levels.zip');
  const entries = unzipSync(readFileSync(path));
  const expected = [
    ['meadow.leb', sample('meadow.lev')], ['cavern.lev', sample('cavern.leb')], ['meadow (2).leb', sample('meadow.lev')],
    ['MEADOW (3).LEB', sample('fractional.lev')], ['empty.leb', sample('empty.lev')],
  ];
  assert.deepEqual(Object.keys(entries), expected.map(([entry]) => entry));
  for (const [entry, from] of expected) {
    assert.ok(Buffer.from(entries[entry]).equals(convertNatively(from).bytes), entry);
  }
  await download.delete();
});

test('the same file picked again after it changed converts again', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  const path = writeLevel('again.lev', { layout: 'External', elementCounts: [1, 2] });
  const first = await pickLevel(page, path);
  assert.equal(first.text, 'again.lev: External level, 2 records → again.leb');
  writeLevel('again.lev', { layout: 'External', elementCounts: [4, 0, 3] });
  const second = await pickLevel(page, path);
  assert.equal(second.text, 'again.lev: External level, 3 records → again.leb');
  const { bytes } = await downloadResult(page, second.index);
  assert.ok(bytes.equals(convertNatively(path).bytes));
});

test('a pick while a batch runs is queued and converted after it', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  const size = 2 ** 28;
  const { path } = writeSparseLevel('queued walk.lev', { layout: 'External', size, elementCounts: [], recordCount: (size - 146 - 16) / 8 });
  await page.setInputFiles('#level', path);
  await page.waitForSelector('#results li.level[data-state="converting"]');
  const rows = await convertOnPage(page, () => page.setInputFiles('#level', sample('meadow.lev')), 1);
  assert.deepEqual(rows.map((row) => [row.name, row.state]), [['meadow.lev', 'converted']]);
  assert.deepEqual((await listedRows(page)).map((row) => row.state), ['converted', 'converted']);
  rmSync(path);
});

test('focus on Cancel goes to the file input after a cancel, and to the results when the batch ends', { timeout: 60_000 }, async () => {
  const size = 2 ** 28;
  const { path } = writeSparseLevel('focused walk.lev', { layout: 'External', size, elementCounts: [], recordCount: (size - 146 - 16) / 8 });
  const endings = [
    ['Cancel pressed', (page) => page.keyboard.press('Enter'), 'level'],
    ['the batch ended', () => {}, 'results-heading'],
  ];
  for (const [ending, end, focused] of endings) {
    const { page } = await site.open();
    await page.setInputFiles('#level', path);
    await page.waitForSelector('#results li.level[data-state="converting"]');
    const onCancel = await page.evaluate(() => {
      document.querySelector('#cancel').focus();
      return document.activeElement.id;
    });
    assert.equal(onCancel, 'cancel', `${ending}: the batch ran long enough to focus Cancel`);
    await end(page);
    await page.waitForSelector('#working', { state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.id), focused, ending);
  }
  rmSync(path);
});

test('a pick of thousands cancelled while it is listed ends every row, and the next pick converts', { timeout: 90_000 }, async () => {
  const { page } = await site.open();
  const paths = Array.from({ length: 3000 }, (_, index) => writeLevel(`many ${index}.lev`, { layout: 'External', elementCounts: [1] }));
  await page.setInputFiles('#level', paths);
  await page.click('#cancel');
  // How many rows the list says it holds, as assistive technology is told.
  const listed = () => page.$eval('#results li.level', (row) => Number(row.ariaSetSize));
  const listedAtCancel = await listed();
  await page.setInputFiles('#level', sample('meadow.lev'));
  // The rest of the pick is listed after the cancel, then the next pick is converted.
  await page.waitForFunction((count) => document.querySelector('#working').hidden &&
    Number(document.querySelector('#results li.level').ariaSetSize) === count, paths.length + 1, { polling: 100 });
  const rows = await rowsFrom(page, 0);
  assert.ok(listedAtCancel < paths.length, `cancelled after all ${listedAtCancel} rows were listed`);
  assert.deepEqual(rows.slice(0, -1).filter(({ state }) => !['converted', 'cancelled'].includes(state)), []);
  assert.deepEqual(rows.slice(listedAtCancel, -1).filter(({ state }) => state !== 'cancelled'), [], 'listed after the cancel');
  assert.equal(rows.at(-1).text, 'meadow.lev: External level, 5 records → meadow.leb');
});

test('something dropped that is no file is named and skipped', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  const dataTransfer = await page.evaluateHandle(() => {
    const transfer = new DataTransfer();
    transfer.setData('text/plain', 'meadow.lev');
    return transfer;
  });
  await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer });
  const row = page.locator('#results li[data-state="skipped"]');
  assert.equal(await row.textContent(), 'The dropped text: not a file, skipped');
});
