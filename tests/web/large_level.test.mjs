// A level of 64 MiB converts in the page there and back, byte for byte as natively, and the
// module can hold the largest level there is.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  convertNatively, downloadResult, pageDir, pickLevel, usePage, workDir, writeLevel,
} from './harness.mjs';

const site = usePage();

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
    const { status } = await pickLevel(page, path);
    assert.match(status, new RegExp(`3 records → ${proposed}$`));
    const { name, bytes } = await downloadResult(page);
    assert.equal(name, proposed);
    assert.ok(bytes.equals(expected.bytes), `${name}: the page's bytes are the native ones`);
    path = join(workDir, 'downloads', name);
    writeFileSync(path, bytes);
  }
});

test('the module holds a level of 2 GiB less one byte', { timeout: 60_000 }, async () => {
  // The page's own module, in Node: memory that is allocated but not written costs nothing.
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: { proc_exit() { throw new Error('the module aborted'); } },
  };
  const { instance } = await WebAssembly.instantiate(readFileSync(join(pageDir, 'tovrik.wasm')), imports);
  instance.exports._initialize();
  const level = instance.exports.malloc(2 ** 31 - 1) >>> 0;
  assert.notEqual(level, 0);
  assert.ok(level + 2 ** 31 - 1 <= instance.exports.memory.buffer.byteLength);
});
