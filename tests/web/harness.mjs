// What the page's tests share: a static server for the built page on the loopback address,
// Debian's Chromium driven through playwright-core, levels made to order, and the native
// ConvertLevel to compare with. The test files run at once, so each has a work folder of its
// own, removed when it ends.
import { execFileSync } from 'node:child_process';
import { createCipheriv, createHash } from 'node:crypto';
import {
  closeSync, ftruncateSync, mkdirSync, openSync, readFileSync, readSync, renameSync, rmSync, writeFileSync,
  writeSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { basename, extname, join } from 'node:path';
import { after } from 'node:test';
import { chromium } from 'playwright-core';

export const pageDir = process.env.PAGE_DIR;
export const samplesDir = process.env.SAMPLES_DIR;
export const screenshotDir = process.env.SCREENSHOT_DIR;
export const workDir = join(process.env.WORK_DIR, `run-${process.pid}`);
mkdirSync(workDir, { recursive: true });
process.on('exit', () => rmSync(workDir, { recursive: true, force: true }));

const ContentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};

const sha256 = (body) => createHash('sha256').update(body).digest('hex');

// Serves the page's folder as any static host would; resolves to { origin, close }.
// replace(file, body) serves body in place of one of the page's files from then on.
// release(changes) publishes a new version of the page: the files in changes ({ name: body })
// in place of the page's, and a service worker whose list names their bytes. restore() serves
// the built page again.
// answerEverything(body) answers every request with the HTML body from then on, as a network
// that wants its visitors to log in does; null ends that.
export function servePage() {
  const replaced = new Map();
  let everything = null;
  const served = (file) => replaced.get(join(pageDir, file)) ?? readFileSync(join(pageDir, file));
  const server = createServer((request, response) => {
    if (everything !== null) {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(everything);
      return;
    }
    const path = new URL(request.url, 'http://localhost').pathname;
    const file = join(pageDir, path === '/' ? 'index.html' : path.slice(1));
    let body;
    try {
      body = replaced.get(file) ?? readFileSync(file);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': ContentTypes[extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((done) => server.close(done)),
        replace: (file, body) => replaced.set(join(pageDir, file), body),
        release: (changes) => {
          const worker = served('sw.js').toString();
          const [line, listed] = worker.match(/^const Release = (.*);$/m);
          const { files } = JSON.parse(listed);
          for (const [file, body] of Object.entries(changes)) {
            replaced.set(join(pageDir, file), body);
            files[file] = sha256(body);
          }
          const release = { version: sha256(JSON.stringify(files)), files };
          replaced.set(join(pageDir, 'sw.js'), worker.replace(line, `const Release = ${JSON.stringify(release)};`));
        },
        restore: () => replaced.clear(),
        answerEverything: (body) => {
          everything = body;
        },
      });
    });
  });
}

// Debian's Chromium, headless; close() ends it, and kills it by its pid when it has not ended
// within ten seconds.
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM, timeout: 30_000 });
  const session = await browser.newBrowserCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  const pid = processInfo.find((info) => info.type === 'browser').id;
  const renderers = async () => (await session.send('SystemInfo.getProcessInfo')).processInfo
    .filter((info) => info.type === 'renderer').map((info) => info.id);
  return {
    browser,
    // The renderers' peaks start again from what each holds now.
    async resetRendererPeaks() {
      for (const renderer of await renderers()) {
        writeFileSync(`/proc/${renderer}/clear_refs`, '5');
      }
    },
    // The largest peak of any renderer since the last reset, and what it holds now, in bytes.
    async rendererMemory() {
      const memory = { peak: 0, now: 0 };
      for (const renderer of await renderers()) {
        const fields = readFileSync(`/proc/${renderer}/status`, 'utf8');
        const kib = (field) => Number(fields.match(new RegExp(`${field}:\\s+(\\d+) kB`))[1]) * 1024;
        memory.peak = Math.max(memory.peak, kib('VmHWM'));
        memory.now = Math.max(memory.now, kib('VmRSS'));
      }
      return memory;
    },
    async close() {
      const closed = await Promise.race([
        browser.close().then(() => true),
        new Promise((done) => setTimeout(done, 10_000, false).unref()),
      ]);
      if (!closed) {
        process.kill(pid, 'SIGKILL');
      }
    },
  };
}

// Opens the page and waits until it is ready for a level. Every request is recorded in
// requests; each that leaves the page's origin (other than data: and blob: URLs) is also
// recorded in offOrigin, and refused. initScript, when given, runs before the page's own.
export async function openPage(browser, origin, { viewport = { width: 1024, height: 768 }, deviceScaleFactor = 1, initScript } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport, deviceScaleFactor });
  if (initScript) {
    await context.addInitScript(initScript);
  }
  const requests = [];
  const offOrigin = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    requests.push(url);
    if (url.startsWith(`${origin}/`) || url.startsWith('data:') || url.startsWith('blob:')) {
      return route.continue();
    }
    offOrigin.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  page.setDefaultTimeout(60_000);
  await page.goto(`${origin}/`);
  await page.waitForSelector('#level:not([disabled])');
  return { page, requests, offOrigin };
}

// Does what makes the page convert (a pick or a drop) and waits until the page has ended
// with it: no batch is running, and the status has said how the batch ended. A batch takes as
// long as its levels do, so the wait is bounded by the test's own time.
export async function untilConverted(page, action) {
  const said = await page.textContent('#status');
  await action();
  // Asked in the page every 100 ms rather than on every frame, which would have the page
  // drawn for it (the main thread's figures are the page's own).
  await page.waitForFunction((earlier) => document.querySelector('#working').hidden &&
    document.querySelector('#status').textContent !== earlier, said, { polling: 100, timeout: 0 });
}

// As untilConverted, for count files. Earlier rows stay on the page. Gives each new level
// row, as listedRows does.
export async function convertOnPage(page, action, count = 1) {
  const before = (await listedRows(page)).length;
  await untilConverted(page, action);
  const rows = (await listedRows(page)).slice(before);
  if (rows.length < count) {
    throw new Error(`${rows.length} new level rows where ${count} were expected`);
  }
  return rows;
}

// In the page: reads the results list as a user meets it, scrolling from its top down, a
// window's height at a time: the list shows only the rows in or near the view. Each row says
// where it stands (aria-level, aria-posinset), so that rows shown out of order (next to the
// focus) are told from those read in turn. Gives every level row, in order, as { index, name,
// folders, text, state, error, diagnosis }, text being its name and what became of it; with
// stopAt, it stops at the level row of that index, scrolled into view, and gives also shownAt,
// its place among the level rows shown. The page is scrolled back where it was unless it stops.
async function readList(stopAt) {
  const list = document.querySelector('#results');
  const frame = () => new Promise(requestAnimationFrame);
  const scrolled = scrollY;
  const rows = [];
  const rowsAbove = []; // the last row read at each level, its folders first: { name, position }
  let last = null; // the element of the row read last
  let stoppedAt = null;
  const follows = (item) => {
    const depth = Number(item.ariaLevel) - 1;
    const position = Number(item.ariaPosInSet);
    if (!last) {
      return depth === 0 && position === 1;
    }
    if (depth === rowsAbove.length) {
      return position === 1 && !last.matches('.level'); // the first in the folder read last
    }
    return depth < rowsAbove.length && position === rowsAbove[depth].position + 1;
  };
  if (!list.closest('[hidden]')) {
    scrollTo(0, scrollY + list.getBoundingClientRect().top);
    await frame();
    for (;;) {
      if (last && !last.isConnected) {
        throw new Error(`the row read last, ${last.querySelector('.name').textContent}, was not kept in view`);
      }
      const items = [...list.children];
      let read = 0;
      for (const item of items.slice(last ? items.indexOf(last) + 1 : 0)) {
        if (!follows(item)) {
          break;
        }
        const depth = Number(item.ariaLevel) - 1;
        const name = item.querySelector('.name').textContent;
        rowsAbove.length = depth;
        rowsAbove.push({ name, position: Number(item.ariaPosInSet) });
        last = item;
        read += 1;
        if (!item.matches('.level')) {
          continue;
        }
        rows.push({
          index: rows.length,
          name,
          folders: rowsAbove.slice(0, -1).map((folder) => folder.name),
          text: name + item.querySelector('.outcome').textContent.replace(/\s+$/, ''),
          state: item.dataset.state,
          error: item.querySelector('.error')?.textContent ?? '',
          diagnosis: item.querySelector('.diagnosis')?.textContent ?? '',
        });
        if (rows.length - 1 === stopAt) {
          stoppedAt = item;
          break;
        }
      }
      if (!read || stoppedAt) {
        break;
      }
      last.scrollIntoView({ block: 'start' });
      await frame();
    }
  }
  if (stoppedAt) {
    stoppedAt.scrollIntoView({ block: 'center' });
    await frame();
    return { rows, shownAt: [...list.querySelectorAll('li.level')].indexOf(stoppedAt) };
  }
  scrollTo(0, scrolled);
  await frame();
  return { rows };
}

// Every level row of the results list, read as a user reads it (see readList).
export async function listedRows(page) {
  return (await page.evaluate(readList, null)).rows;
}

// The level rows from index first on.
export async function rowsFrom(page, first) {
  return (await listedRows(page)).slice(first);
}

// Picks the files at paths (one path or several) with the page's file input: convertOnPage's
// rows.
export function pickLevels(page, paths) {
  const files = [paths].flat();
  return convertOnPage(page, () => page.setInputFiles('#level', files), files.length);
}

// Drops the files and folders at paths on the page as the system's file manager would, through
// Chromium's own drag events.
export async function drop(page, paths) {
  const session = await page.context().newCDPSession(page);
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await session.send('Input.dispatchDragEvent', { type, x: 100, y: 200, data });
  }
  await session.detach();
}

// Drops paths, as drop does, and waits for count level rows: convertOnPage's rows.
export function dropPaths(page, paths, count) {
  return convertOnPage(page, () => drop(page, paths), count);
}

// Picks one file: its row.
export async function pickLevel(page, path) {
  return (await pickLevels(page, path))[0];
}

// Downloads through a link on the page: { name, path, download }. The download starts once the
// page has made the file, which for a large zip takes as long as reading all its levels: the
// wait is bounded by the test's own time, not by the page's default for a step.
export async function downloadThrough(page, link) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 0 }), link.click()]);
  const path = await download.path();
  if (await download.failure()) {
    throw new Error(`the download of ${download.suggestedFilename()} failed: ${await download.failure()}`);
  }
  return { name: download.suggestedFilename(), path, download };
}

// The row of a level at index (the last row unless given), scrolled into view: rows out of
// sight are not shown. The locator holds while the page is not scrolled away from the row.
export async function levelRow(page, index = -1) {
  const at = index < 0 ? (await listedRows(page)).length + index : index;
  const { shownAt } = await page.evaluate(readList, at);
  if (shownAt === undefined) {
    throw new Error(`no level row ${index}`);
  }
  return page.locator('#results li.level').nth(shownAt);
}

// Downloads the converted level of the row at index (the last row unless given): { name, bytes }.
export async function downloadResult(page, index = -1) {
  const row = await levelRow(page, index);
  const { name, path, download } = await downloadThrough(page, row.locator('a.download'));
  const bytes = readFileSync(path);
  await download.delete();
  return { name, bytes };
}

// The native ConvertLevel on the file at path: { bytes } or { error }.
export function convertNatively(path) {
  const output = join(workDir, `${basename(path)}.native`);
  try {
    execFileSync(process.env.NATIVE_LEVEL, ['convert', path, output], { timeout: 60_000 });
  } catch (failure) {
    if (failure.status === 1) {
      return { error: failure.stdout.toString().trim() };
    }
    throw failure;
  }
  return { bytes: readFileSync(output) };
}

// Deterministic opaque bytes, never all zero, so a byte out of place shows: an AES-CTR
// stream keyed by the seed, fast enough for levels of hundreds of MiB.
function opaque(seed, length) {
  const key = createHash('sha256').update(seed).digest().subarray(0, 16);
  return createCipheriv('aes-128-ctr', key, Buffer.alloc(16)).update(Buffer.alloc(length));
}

// A level written to workDir/name: the External layout holds the records, then the moved
// value, then the tail; the Internal layout holds the moved value ahead of the records.
// recordCount is stored as given; elementCounts are written as given, negative ones too; cut
// bytes are taken off the end.
export function writeLevel(
  name, { layout, elementCounts, recordCount = elementCounts.length, tail = 16, cut = 0 },
) {
  const records = elementCounts.map((count, index) => {
    const record = opaque(`${name} record ${index}`, 8 + 16 * Math.max(count, 0));
    record.writeInt32LE(count, 4);
    return record;
  });
  const count = Buffer.alloc(8);
  count.writeDoubleLE(recordCount);
  const moved = opaque(`${name} moved`, 8);
  const body = layout === 'External' ? [...records, moved] : [moved, ...records];
  const magic = Buffer.from(layout === 'External' ? 'POT1\x34' : '@@^!\x40', 'latin1');
  const level = Buffer.concat([magic, opaque(`${name} header`, 125), count, ...body, opaque(`${name} tail`, tail)]);
  const path = join(workDir, name);
  writeFileSync(path, level.subarray(0, level.length - cut));
  return path;
}

// count small levels of both layouts and a few shapes in the folder "many levels" of the run's
// work folder: the folder, and each level's name and path, in order.
export function writeManyLevels(count) {
  const folder = join(workDir, 'many levels');
  mkdirSync(folder, { recursive: true });
  const levels = Array.from({ length: count }, (_, index) => {
    const layout = index % 2 ? 'Internal' : 'External';
    const name = `level ${String(index).padStart(5, '0')}${layout === 'External' ? '.lev' : '.leb'}`;
    const path = join(folder, name);
    renameSync(writeLevel(name, { layout, elementCounts: [index % 3, 1, index % 5], tail: 1 + (index % 7) }), path);
    return { name, path };
  });
  return { folder, levels };
}

// A level of size bytes written to workDir/name as a sparse file: its header, record count,
// element counts, moved value and last 16 bytes are written, the rest (the elements, and the
// records of zero elements when elementCounts is shorter than recordCount) is a hole of
// zeros that costs no disk. Gives { path, blockLength }, blockLength being the record
// block's.
export function writeSparseLevel(name, { layout, size, elementCounts, recordCount = elementCounts.length }) {
  const path = join(workDir, name);
  const file = openSync(path, 'w');
  try {
    ftruncateSync(file, size);
    const head = Buffer.concat([
      Buffer.from(layout === 'External' ? 'POT1\x34' : '@@^!\x40', 'latin1'), opaque(`${name} header`, 125), Buffer.alloc(8),
    ]);
    head.writeDoubleLE(recordCount, 130);
    writeSync(file, head, 0, head.length, 0);
    const blockStart = layout === 'External' ? 138 : 146;
    let at = blockStart;
    for (const [index, count] of elementCounts.entries()) {
      const record = opaque(`${name} record ${index}`, 8);
      record.writeInt32LE(count, 4);
      writeSync(file, record, 0, 8, at);
      at += 8 + 16 * count;
    }
    const blockLength = at - blockStart + 8 * (recordCount - elementCounts.length);
    const movedAt = layout === 'External' ? blockStart + blockLength : 138;
    writeSync(file, opaque(`${name} moved`, 8), 0, 8, movedAt);
    const tailAt = Math.max(size - 16, movedAt + 8);
    writeSync(file, opaque(`${name} tail`, size - tailAt), 0, size - tailAt, tailAt);
    return { path, blockLength };
  } finally {
    closeSync(file);
  }
}

// One buffer for every hash's reads: a fresh one each time would be zeroed each time, which
// for the 70,000 files of one test took minutes.
const hashChunk = Buffer.allocUnsafe(16 << 20);

// SHA-256 of length bytes of the file at path from offset on (all of it unless given), added
// to hash, read a chunk at a time.
function hashRange(hash, path, offset = 0, length = Infinity) {
  const file = openSync(path, 'r');
  try {
    for (let done = 0; done < length;) {
      const read = readSync(file, hashChunk, 0, Math.min(hashChunk.length, length - done), offset + done);
      if (read === 0) {
        break;
      }
      hash.update(hashChunk.subarray(0, read));
      done += read;
    }
  } finally {
    closeSync(file);
  }
  return hash;
}

export function fileHash(path) {
  return hashRange(createHash('sha256'), path).digest('hex');
}

// SHA-256 of the conversion of the level at path, of the layout it holds and its record
// block's length, made from its pieces: the new magic, the rest of the header, the block and
// the moved value in the new order, the tail.
export function convertedHash(path, layout, blockLength) {
  const hash = createHash('sha256');
  hash.update(Buffer.from(layout === 'External' ? '@@^!\x40' : 'POT1\x34', 'latin1'));
  hashRange(hash, path, 5, 133);
  if (layout === 'External') {
    hashRange(hash, path, 138 + blockLength, 8);
    hashRange(hash, path, 138, blockLength);
    hashRange(hash, path, 146 + blockLength);
  } else {
    hashRange(hash, path, 146, blockLength);
    hashRange(hash, path, 138, 8);
    hashRange(hash, path, 146 + blockLength);
  }
  return hash.digest('hex');
}

// Serves the page and starts the browser for a test file, once and when its first page is
// opened, and ends both after the file's tests. Gives what opens a fresh page there, and the
// page's origin.
export function usePage() {
  const session = {};
  let ready;
  const started = async () => {
    ready ??= (async () => {
      session.server = await servePage();
      session.chromium = await launchBrowser();
    })();
    await ready;
    return session;
  };
  after(async () => {
    await ready?.catch(() => {});
    await session.chromium?.close();
    await session.server?.close();
  });
  return {
    open: async (options) => {
      const { server, chromium } = await started();
      return openPage(chromium.browser, server.origin, options);
    },
    origin: async () => (await started()).server.origin,
    chromium: async () => (await started()).chromium,
    server: async () => (await started()).server,
  };
}
