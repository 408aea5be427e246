// The page's figures on this machine, printed, for three levels: 256 MiB and 1.5 GiB of four
// records, and 256 MiB of element-less records. For each, the page's pick-to-link time, the
// renderer's peak memory above the idle page and the main thread's longest task, against the
// native `levtool convert` of the same file and against reading the file once in the page
// (file.arrayBuffer()), as ratios. Then 10,000 small levels, dropped as a folder and picked,
// against levtool converting them in one run, and the page's cold start.
// Run through `cmake --build --preset web --target web_bench`, which sets the environment;
// LEVTOOL names the native levtool (build/native/levtool/posix/levtool unless set).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  drop, launchBrowser, listedRows, openPage, pickLevel, servePage, untilConverted, workDir, writeManyLevels,
  writeSparseLevel,
} from './harness.mjs';

const Rounds = 3;
const MiB = 2 ** 20;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const levtool = process.env.LEVTOOL ?? fileURLToPath(new URL('../../build/native/levtool/posix/levtool', import.meta.url));
if (!existsSync(levtool)) {
  console.error(`${levtool} is missing: build it with \`cmake --preset native && cmake --build --preset native --target levtool\`, or set LEVTOOL`);
  process.exit(1);
}

// A pause before each timed step, so that it does not run beside work the browser still does
// after the step before.
const settle = () => new Promise((done) => setTimeout(done, 1500));

// A level written out whole (no holes, so that every byte is read from the page cache as a
// real level's would be).
function denseLevel(name, shape) {
  const { path } = writeSparseLevel(`${name}.sparse`, shape);
  const dense = join(workDir, name);
  execFileSync('cp', ['--sparse=never', path, dense]);
  rmSync(path);
  return dense;
}

function nativeMilliseconds(path) {
  const output = join(workDir, 'bench-native-output');
  const start = process.hrtime.bigint();
  execFileSync(levtool, ['convert', '-f', '-o', output, path]);
  const milliseconds = Number(process.hrtime.bigint() - start) / 1e6;
  rmSync(output);
  return milliseconds;
}

// Watches the page's main thread for long tasks (over 50 ms, the only ones the browser
// reports) from now on.
function watchLongTasks(page) {
  return page.evaluate(() => {
    window.longestTask = 0;
    window.taskWatcher?.disconnect();
    window.taskWatcher = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.longestTask = Math.max(window.longestTask, entry.duration);
      }
    });
    window.taskWatcher.observe({ type: 'longtask' });
  });
}

async function pageConversion(chromium, page, path) {
  await settle();
  const idle = await chromium.rendererMemory();
  await chromium.resetRendererPeaks();
  await watchLongTasks(page);
  const row = await pickLevel(page, path);
  if (row.state !== 'converted') {
    throw new Error(`${path}: ${row.text}`);
  }
  const link = await page.evaluate(() => performance.getEntriesByName('pick to link', 'measure').at(-1).duration);
  const { peak } = await chromium.rendererMemory();
  return { link, peak: peak - idle.now, longest: await page.evaluate(() => window.longestTask) };
}

// One file.arrayBuffer() of the file in the page, from a file input of the bench's own.
async function pageRead(chromium, page, path) {
  await settle();
  await page.evaluate(() => {
    document.querySelector('#bench-input')?.remove();
    const input = Object.assign(document.createElement('input'), { type: 'file', id: 'bench-input', hidden: true });
    document.body.append(input);
  });
  await page.setInputFiles('#bench-input', path);
  const idle = await chromium.rendererMemory();
  await chromium.resetRendererPeaks();
  await watchLongTasks(page);
  const read = await page.evaluate(async () => {
    const start = performance.now();
    const bytes = await document.querySelector('#bench-input').files[0].arrayBuffer();
    const milliseconds = performance.now() - start;
    return bytes.byteLength > 0 ? milliseconds : 0;
  });
  await new Promise((done) => setTimeout(done, 200)); // the long-task entry arrives after the task
  const { peak } = await chromium.rendererMemory();
  const longest = await page.evaluate(() => window.longestTask);
  await page.evaluate(() => document.querySelector('#bench-input').remove());
  return { read, peak: peak - idle.now, longest };
}

const largeLevels = [
  ['256 MiB, four records', 'bench-256.lev',
    { layout: 'External', size: 256 * MiB, elementCounts: [4 * MiB, 4 * MiB, 4 * MiB, 4 * MiB - 12] }],
  ['1.5 GiB, four records', 'bench-1536.lev',
    { layout: 'External', size: 1536 * MiB, elementCounts: [24 * MiB, 24 * MiB, 24 * MiB, 24 * MiB - 12] }],
  ['256 MiB, element-less records', 'bench-empty.lev',
    { layout: 'External', size: 256 * MiB, elementCounts: [], recordCount: (256 * MiB - 146 - 16) / 8 }],
];

const ManyCount = 10_000;


// The many levels given to a fresh page by give (a drop or a pick): the time until the page
// said the batch ended, the longest main-thread task until the last link and the longest that started
// after the page heard of the files (a pick's first task is the browser's own making of its
// list of files), and the renderer's memory per level at its peak, kept after, and kept once
// the page's garbage is collected.
async function manyOnPage(chromium, give) {
  const { page } = await openPage(chromium.browser, server.origin);
  await settle();
  const idle = await chromium.rendererMemory();
  await chromium.resetRendererPeaks();
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries())).observe({ type: 'longtask' });
    for (const type of ['change', 'drop']) {
      document.addEventListener(type, () => { window.given = performance.now(); }, { capture: true, once: true });
    }
  });
  const start = performance.now();
  await untilConverted(page, () => give(page));
  const milliseconds = performance.now() - start;
  const tasks = await page.evaluate(() => {
    const { startTime, duration } = performance.getEntriesByName('pick to link').at(-1);
    const page = window.longTasks.filter((task) => task.startTime < startTime + duration);
    const longest = (some) => Math.max(0, ...some.map((task) => task.duration));
    return { longest: longest(page), afterGiven: longest(page.filter((task) => task.startTime > window.given)) };
  });
  await settle();
  const memory = await chromium.rendererMemory();
  const session = await page.context().newCDPSession(page);
  await session.send('HeapProfiler.collectGarbage');
  await settle();
  const collected = await chromium.rendererMemory();
  // Read once the page's memory is known: scrolling through the list costs memory of its own.
  const rows = await listedRows(page);
  if (rows.length !== ManyCount) {
    throw new Error(`${rows.length} rows of ${ManyCount}`);
  }
  if (rows.some((row) => row.state !== 'converted')) {
    throw new Error(`not converted: ${rows.find((row) => row.state !== 'converted').text}`);
  }
  await page.context().close();
  const perLevel = (bytes) => (bytes - idle.now) / ManyCount;
  return { milliseconds, ...tasks, peak: perLevel(memory.peak), kept: perLevel(memory.now), collected: perLevel(collected.now) };
}

const server = await servePage();
const chromium = await launchBrowser();
const format = (ms) => `${ms.toFixed(0)} ms`;
const mib = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;
try {
  console.log(`medians of ${Rounds} rounds; memory is the renderer's peak above the idle page`);
  for (const [label, name, shape] of largeLevels) {
    const path = denseLevel(name, shape);
    const { page } = await openPage(chromium.browser, server.origin);
    const native = [];
    const conversions = [];
    const reads = [];
    for (let round = 0; round < Rounds; ++round) {
      await settle();
      native.push(nativeMilliseconds(path));
      conversions.push(await pageConversion(chromium, page, path));
      reads.push(await pageRead(chromium, page, path));
    }
    const link = median(conversions.map((c) => c.link));
    const read = median(reads.map((r) => r.read));
    const nativeMs = median(native);
    console.log(`${label}:`);
    console.log(`  page, pick to link     ${format(link)}; peak ${mib(median(conversions.map((c) => c.peak)))}; ` +
      `longest main-thread task ${format(Math.max(...conversions.map((c) => c.longest)))} (0: none over 50 ms)`);
    console.log(`  native levtool convert ${format(nativeMs)}`);
    console.log(`  file.arrayBuffer()     ${format(read)}; peak ${mib(median(reads.map((r) => r.peak)))}; ` +
      `longest main-thread task ${format(Math.max(...reads.map((r) => r.longest)))}`);
    console.log(`  ratios: page/native ${(link / nativeMs).toFixed(2)}, page/arrayBuffer ${(link / read).toFixed(2)} ` +
      '(targets: page/arrayBuffer at most 1.2, peak at most 48 MiB)');
    await page.context().close();
    rmSync(path);
  }
  const { folder, levels } = writeManyLevels(ManyCount);
  const paths = levels.map((level) => level.path);
  const output = join(workDir, 'many levels converted');
  const native = [];
  const ways = [
    ['dropped as a folder', (page) => drop(page, [folder]), []],
    ['picked', (page) => page.setInputFiles('#level', paths), []],
  ];
  for (let round = 0; round < Rounds; ++round) {
    await settle();
    mkdirSync(output, { recursive: true });
    const nativeStart = process.hrtime.bigint();
    execFileSync(levtool, ['convert', '-f', '-d', output, ...paths]);
    native.push(Number(process.hrtime.bigint() - nativeStart) / 1e6);
    rmSync(output, { recursive: true });
    for (const [, give, figures] of ways) {
      figures.push(await manyOnPage(chromium, give));
    }
  }
  const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
  console.log(`${ManyCount} small levels (targets: under 15 s, no main-thread task over 100 ms, a few KiB a level):`);
  for (const [way, , figures] of ways) {
    console.log(`  page, ${way}: ${format(median(figures.map((f) => f.milliseconds)))} to the last row; ` +
      `longest main-thread task ${format(Math.max(...figures.map((f) => f.longest)))}, ` +
      `${format(Math.max(...figures.map((f) => f.afterGiven)))} after the page had the files; ` +
      `renderer ${kib(median(figures.map((f) => f.peak)))} a level at its peak, ${kib(median(figures.map((f) => f.kept)))} kept after, ` +
      `${kib(median(figures.map((f) => f.collected)))} after a garbage collection`);
  }
  console.log(`  native levtool convert, one run: ${format(median(native))}`);
  rmSync(folder, { recursive: true });

  // Cold start: from the navigation to the first paint and to the module being ready.
  const starts = [];
  for (let round = 0; round < Rounds; ++round) {
    const { page } = await openPage(chromium.browser, server.origin);
    starts.push(await page.evaluate(() => [
      performance.getEntriesByName('first-paint')[0].startTime,
      performance.getEntriesByName('ready', 'mark')[0].startTime,
    ]));
    await page.context().close();
  }
  console.log(`cold start, from the navigation: first paint ${format(median(starts.map((s) => s[0])))}, ` +
    `ready ${format(median(starts.map((s) => s[1])))}`);
} finally {
  await chromium.close();
  await server.close();
}
