// Download all's zip, read back by the unzippers users have (Info-ZIP's unzip, 7-Zip, bsdtar
// and Python's zipfile), every entry against the native conversion: a small batch; names that
// must change to be one file each in every reader that extracts them; a ZIP64
// batch of two levels of 2 GiB - 1 and one past 4 GiB, zipped in flat memory with its progress
// shown; a zip of 70,000 entries; a zip cancelled. Levels whose files changed, grew or went
// after they were converted, through their link, Save as and Download all; and Save all into
// a folder (an origin-private one standing in for the picker) that refuses a name.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  appendFileSync, copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  convertedHash, convertNatively, downloadResult, downloadThrough, fileHash, pickLevels, samplesDir, usePage, workDir,
  writeLevel, writeSparseLevel,
} from './harness.mjs';

const site = usePage();
const MiB = 2 ** 20;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Each entry's name, SHA-256 and size, in the zip's order, as zipfile reads them; zipfile
// checks each entry's CRC-32 as it reaches the entry's end.
const PythonRead = `
import hashlib, json, sys, zipfile
entries = []
with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        digest = hashlib.sha256()
        with archive.open(info) as entry:
            while chunk := entry.read(1 << 24):
                digest.update(chunk)
        entries.append([info.filename, digest.hexdigest(), info.file_size])
print(json.dumps(entries))
`;

function run(command, args) {
  const result = spawnSync(command, args, {
    encoding: 'utf8', maxBuffer: 1 << 30, env: { ...process.env, LC_ALL: 'C.UTF-8' },
  });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}: exit ${result.status}\n${result.stdout.slice(-3000)}${result.stderr}`);
  return result.stdout;
}

// The zip at path read back by every reader, each entry checked against expected, a list of
// [name, SHA-256, size] in the zip's order. The readers' summaries go to the test's notes.
function readBack(t, path, expected) {
  const unzip = run('unzip', ['-t', path]);
  assert.match(unzip, /No errors detected in compressed data of /);
  const sevenZip = run('7z', ['t', path]);
  assert.match(sevenZip, /Everything is Ok/);

  const extracted = join(workDir, 'extracted');
  rmSync(extracted, { recursive: true, force: true });
  mkdirSync(extracted);
  run('bsdtar', ['-xf', path, '-C', extracted]);
  const files = readdirSync(extracted).sort();
  assert.deepEqual(files, expected.map(([name]) => name).sort(), 'bsdtar: the files extracted');
  const byName = new Map(expected.map(([name, hash, size]) => [name, [hash, size]]));
  for (const file of files) {
    const at = join(extracted, file);
    assert.deepEqual([fileHash(at), statSync(at).size], byName.get(file), `bsdtar: ${file}`);
  }
  rmSync(extracted, { recursive: true });

  const python = JSON.parse(run('python3', ['-c', PythonRead, path]));
  assert.deepEqual(python, expected, 'zipfile: the entries');

  t.diagnostic(`unzip -t: ${unzip.trim().split('\n').at(-1)}`);
  t.diagnostic(`7z t: ${sevenZip.split('\n').filter((line) => /^(Type|Physical Size|Files|Size|Everything)/.test(line)).join('; ')}`);
  t.diagnostic(`bsdtar -xf: ${files.length} files, each as natively`);
  t.diagnostic(`zipfile: ${python.length} entries, each as natively`);
}

// Downloads the zip of Download all: the download and what the status said.
async function downloadAll(page) {
  const zip = await downloadThrough(page, page.locator('#download-all'));
  assert.equal(zip.name, 'levels.zip');
  await page.waitForSelector('#zipping', { state: 'hidden' });
  return { ...zip, status: await page.textContent('#status') };
}

// The expected entry of a small level converted natively.
function nativeEntry(name, path) {
  const { bytes } = convertNatively(path);
  return [name, sha256(bytes), bytes.length];
}

test('a small batch: every reader gets every level back exactly', { timeout: 60_000 }, async (t) => {
  const { page } = await site.open();
  const paths = [join(samplesDir, 'meadow.lev'), join(samplesDir, 'cavern.leb'), join(samplesDir, 'empty.lev'),
    writeLevel('Wiese über dem Tal.lev', { layout: 'External', elementCounts: [3, 0, 1] })];
  await pickLevels(page, paths);
  const zip = await downloadAll(page);
  assert.equal(zip.status, 'The zip of 4 levels is downloading as levels.zip.');
  readBack(t, zip.path, [['meadow.leb', paths[0]], ['cavern.lev', paths[1]], ['empty.leb', paths[2]],
    ['Wiese über dem Tal.leb', paths[3]]].map(([name, path]) => nativeEntry(name, path)));
  await zip.download.delete();
});

// The files and folders each reader makes of the zip at path, as paths under the folder
// it extracts into.
function extractedBy(path) {
  const made = {};
  for (const [reader, extract] of Object.entries({
    unzip: (into) => ['unzip', ['-q', path, '-d', into]],
    '7z': (into) => ['7z', ['x', path, `-o${into}`]],
    bsdtar: (into) => ['bsdtar', ['-xf', path, '-C', into]],
  })) {
    const into = join(workDir, `extracted by ${reader}`);
    rmSync(into, { recursive: true, force: true });
    mkdirSync(into);
    run(...extract(into));
    made[reader] = readdirSync(into, { recursive: true }).sort();
    rmSync(into, { recursive: true });
  }
  return made;
}

test('each entry is one file in every reader, its name within 255 bytes, and its row says it', { timeout: 60_000 }, async (t) => {
  const { page } = await site.open();
  // Two names of 255 bytes that are the same but for case, and a name with a backslash.
  const long = ['Ü' + 'ü'.repeat(124) + 'x.lev', 'ü'.repeat(125) + 'x.lev'];
  const paths = [writeLevel('a\\b.lev', { layout: 'External', elementCounts: [1] }),
    ...long.map((name, index) => writeLevel(name, { layout: 'External', elementCounts: [index + 2] }))];
  await pickLevels(page, paths);
  const zip = await downloadAll(page);
  assert.equal(zip.status, 'The zip of 3 levels is downloading as levels.zip.');
  // The clash's copy is cut a whole character at a time to fit " (2)" in 255 bytes.
  const names = ['a_b.leb', 'Ü' + 'ü'.repeat(124) + 'x.leb', 'ü'.repeat(123) + ' (2).leb'];
  const made = extractedBy(zip.path);
  for (const files of Object.values(made)) {
    assert.deepEqual(files, [...names].sort());
  }
  assert.ok(names.every((name) => Buffer.byteLength(name) <= 255));
  // The native converter's output is named after its input, too long a name here.
  readBack(t, zip.path, names.map((name, index) => {
    const short = join(workDir, `level ${index}.lev`);
    copyFileSync(paths[index], short);
    return nativeEntry(name, short);
  }));
  const notes = await page.locator('#results li.level').evaluateAll(
    (rows) => rows.map((row) => row.querySelector('.zip-name')?.textContent ?? null));
  assert.deepEqual(notes, ['In the zip as a_b.leb', null, `In the zip as ${names[2]}`]);
  t.diagnostic(`extracted: ${JSON.stringify(made.unzip)}`);
  await zip.download.delete();
});

test('a ZIP64 batch past 4 GiB is zipped in flat memory, its progress shown', { timeout: 540_000 }, async (t) => {
  const { page } = await site.open();
  const chromium = await site.chromium();
  const counts = [32 * MiB, 32 * MiB, 32 * MiB, 31 * MiB];
  const large = [['first.leb', 'Internal'], ['second.lev', 'External']].map(([name, layout]) => ({
    layout, ...writeSparseLevel(name, { layout, size: 2 ** 31 - 1, elementCounts: counts }),
  }));
  const small = join(samplesDir, 'meadow.lev');
  const rows = await pickLevels(page, [...large.map(({ path }) => path), small]);
  assert.deepEqual(rows.map((row) => row.state), ['converted', 'converted', 'converted']);
  await page.evaluate(() => {
    window.shares = [];
    const progress = document.querySelector('#zip-progress');
    new MutationObserver(() => window.shares.push(progress.position)).observe(progress, { attributes: true });
  });
  const idle = await chromium.rendererMemory();
  await chromium.resetRendererPeaks();
  const zip = await downloadAll(page);
  const { peak } = await chromium.rendererMemory();
  t.diagnostic(`renderer peak while zipping 4 GiB: ${((peak - idle.now) / MiB).toFixed(1)} MiB above the idle page`);
  assert.ok(peak - idle.now < 48 * MiB, `the renderer grew by ${(peak - idle.now) / MiB} MiB`);
  const shares = await page.evaluate(() => window.shares);
  assert.ok(shares.some((share) => share > 0 && share < 1), `the progress shown: ${shares}`);
  assert.ok(shares.every((share, index) => index === 0 || share >= shares[index - 1]), 'the share only grows');
  assert.equal(zip.status, 'The zip of 3 levels is downloading as levels.zip.');
  assert.ok(statSync(zip.path).size > 2 ** 32, 'the zip is past 4 GiB');
  readBack(t, zip.path, [
    ...large.map(({ path, layout, blockLength }, index) => [
      ['first.lev', 'second.leb'][index], convertedHash(path, layout, blockLength), 2 ** 31 - 1,
    ]),
    nativeEntry('meadow.leb', small),
  ]);
  await zip.download.delete();
  for (const { path } of large) {
    rmSync(path);
  }
});

test('a zip of 70,000 entries, some empty, is read back whole', { timeout: 300_000 }, async (t) => {
  const { page } = await site.open();
  const count = 70_000;
  const entry = (index) => [`level ${String(index).padStart(5, '0')}.leb`, index % 1000 ? `level ${index}\n`.repeat(index % 7 + 1) : ''];
  // The page's zip worker, given the entries as Download all gives it the levels.
  await page.evaluate(async ([total, entrySource]) => {
    const made = new Function(`return ${entrySource}`)();
    const levels = Array.from({ length: total }, (_, index) => {
      const [name, text] = made(index);
      return { name, blob: new Blob([text]) };
    });
    const worker = new Worker('zip_worker.js', { type: 'module' });
    const zip = await new Promise((done) => {
      worker.onmessage = ({ data }) => data.zip !== undefined && done(data.zip);
      worker.postMessage({ levels });
    });
    const link = document.createElement('a');
    link.id = 'many';
    link.href = URL.createObjectURL(zip);
    link.download = 'many.zip';
    link.textContent = 'many';
    document.body.append(link);
  }, [count, entry.toString()]);
  const zip = await downloadThrough(page, page.locator('#many'));
  readBack(t, zip.path, Array.from({ length: count }, (_, index) => {
    const [name, text] = entry(index);
    return [name, sha256(text), Buffer.byteLength(text)];
  }));
  await zip.download.delete();
});

test('a zip is cancelled midway', { timeout: 120_000 }, async () => {
  const { page } = await site.open();
  const { path } = writeSparseLevel('cancelled.leb', { layout: 'Internal', size: 2 ** 31 - 1, elementCounts: [32 * MiB, 32 * MiB, 32 * MiB, 31 * MiB] });
  await pickLevels(page, [path, join(samplesDir, 'meadow.lev')]);
  await page.focus('#download-all');
  const [worker] = await Promise.all([page.waitForEvent('worker'), page.keyboard.press('Enter')]);
  assert.equal(await page.textContent('#status'), 'Making a zip of 2 levels…');
  await page.waitForFunction(() => document.querySelector('#zip-progress').position > 0);
  await Promise.all([new Promise((done) => worker.once('close', done)), page.click('#cancel-zip')]);
  assert.equal(await page.textContent('#status'), 'The zip was cancelled.');
  assert.equal(await page.isHidden('#zipping'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'download-all', 'focus goes back to Download all');
  rmSync(path);
});

// Levels written for a test of files that change after they were converted, as many as
// names, each of one distinct shape.
// Levels over 4 KiB, which the page reads from their files whenever they are used.
function levelsNamed(...names) {
  return names.map((name, index) => writeLevel(name, { layout: 'External', elementCounts: [index + 1, 300] }));
}

// The browser's reason, which the row gives too, varies with what became of the file.
const Changed = /^the file changed after it was converted; pick it again \(\w+: .+\)$/;

test('a file changed, grown or deleted after it was converted is said in its row', { timeout: 60_000 }, async (t) => {
  const { page } = await site.open();
  const [edited, grown, deleted, cut, kept] = levelsNamed('edited.lev', 'grown.lev', 'deleted.lev', 'cut.lev', 'kept.lev');
  await page.evaluate(() => {
    window.picksShown = 0;
    window.showSaveFilePicker = async () => {
      window.picksShown += 1;
      throw new DOMException('cancelled', 'AbortError');
    };
  });
  const rows = await pickLevels(page, [edited, grown, deleted, cut, kept]);
  assert.deepEqual(rows.map((row) => row.state), Array(5).fill('converted'));
  const bytes = readFileSync(edited);
  bytes[200] ^= 1;
  writeFileSync(edited, bytes);
  appendFileSync(grown, 'more');
  rmSync(deleted);
  truncateSync(cut, statSync(cut).size - 1);
  const row = (index) => page.locator('#results li.level').nth(index);
  const failed = async (index) => {
    await page.waitForFunction((at) => document.querySelectorAll('#results li.level')[at].dataset.state === 'failed', index);
    return {
      error: await row(index).locator('.error').textContent(),
      diagnosis: await row(index).locator('.diagnosis').textContent(),
      links: await row(index).locator('a.download, .save-as').count(),
    };
  };

  await row(0).locator('a.download').click();
  const link = await failed(0);
  assert.equal(link.error, 'Error: read');
  assert.match(link.diagnosis, Changed);
  assert.equal(link.links, 0, 'the row no longer offers the level');
  t.diagnostic(`the row of a file edited in place: ${await row(0).textContent()}`);

  await row(1).locator('.save-as').click();
  const saved = await failed(1);
  assert.match(saved.diagnosis, Changed);
  assert.equal(await page.evaluate(() => window.picksShown), 0, 'no save dialog for a level that cannot be read');

  const zip = await downloadAll(page);
  assert.equal(zip.status, 'The zip of 1 level is downloading as levels.zip. ' +
    'Left out: deleted.lev and cut.lev, which changed after they were converted; pick them again.');
  for (const index of [2, 3]) {
    assert.match((await failed(index)).diagnosis, Changed);
  }
  readBack(t, zip.path, [nativeEntry('kept.leb', kept)]);
  await zip.download.delete();
});

test('a small level is kept whole once converted: its link, Save all and the zip give it after its file changed or went', { timeout: 60_000 }, async (t) => {
  const { page } = await site.open();
  await page.evaluate(() => {
    window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('kept', { create: true });
  });
  const [gone, edited] = ['gone.lev', 'edited.lev'].map((name, index) => writeLevel(name, { layout: 'External', elementCounts: [index + 1, 2] }));
  const expected = [nativeEntry('gone.leb', gone), nativeEntry('edited.leb', edited)];
  const rows = await pickLevels(page, [gone, edited]);
  assert.deepEqual(rows.map((row) => row.state), ['converted', 'converted']);
  rmSync(gone);
  appendFileSync(edited, 'more');
  const links = [await downloadResult(page, 0), await downloadResult(page, 1)];
  assert.deepEqual(links.map(({ name, bytes }) => [name, sha256(bytes), bytes.length]), expected);
  const zip = await downloadAll(page);
  assert.equal(zip.status, 'The zip of 2 levels is downloading as levels.zip.');
  readBack(t, zip.path, expected);
  await zip.download.delete();
  await page.click('#save-all');
  await page.waitForFunction(() => /saved in the folder/.test(document.querySelector('#status').textContent));
  assert.equal(await page.textContent('#status'), '2 levels saved in the folder kept.');
  const saved = await page.evaluate(async () => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('kept');
    return Promise.all(['gone.leb', 'edited.leb'].map(async (name) => [...new Uint8Array(await (await (await folder.getFileHandle(name)).getFile()).arrayBuffer())]));
  });
  assert.deepEqual(saved.map((bytes) => sha256(Buffer.from(bytes))), expected.map(([, hash]) => hash));
});

test('Save all saves every level it can and says each one it cannot in its row', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  // The page's origin-private folder stands in for the one picked.
  await page.evaluate(() => {
    window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('picked', { create: true });
  });
  const [refused, changed] = levelsNamed('a\\b.lev', 'changed.lev');
  const paths = [join(samplesDir, 'meadow.lev'), refused, changed, join(samplesDir, 'cavern.leb')];
  await pickLevels(page, paths);
  appendFileSync(changed, 'more');
  await page.click('#save-all');
  await page.waitForFunction(() => /saved in the folder/.test(document.querySelector('#status').textContent));
  assert.equal(await page.textContent('#status'), '2 of 4 levels saved in the folder picked; the rows of the others say why.');
  const rows = page.locator('#results li.level');
  assert.equal(await rows.nth(1).locator('.save-error').textContent(), 'Not saved in the folder as a\\b.leb (TypeError: Failed to execute \'getFileHandle\' on \'FileSystemDirectoryHandle\': Name is not allowed.)');
  assert.equal(await rows.nth(1).getAttribute('data-state'), 'converted', 'the level itself is still offered');
  assert.match(await rows.nth(2).locator('.diagnosis').textContent(), Changed);
  const folder = await page.evaluate(async () => {
    const picked = await (await navigator.storage.getDirectory()).getDirectoryHandle('picked');
    const files = {};
    for await (const [name, handle] of picked.entries()) {
      files[name] = [...new Uint8Array(await (await handle.getFile()).arrayBuffer())];
    }
    return files;
  });
  assert.deepEqual(Object.keys(folder).sort(), ['cavern.lev', 'meadow.leb']);
  assert.ok(Buffer.from(folder['meadow.leb']).equals(convertNatively(paths[0]).bytes));
  assert.ok(Buffer.from(folder['cavern.lev']).equals(convertNatively(paths[3]).bytes));
});
