// The page's figures on this machine, printed: converting a 256 MiB level of a few large
// records in the page against the native ConvertLevel on the same bytes (the conversion
// alone, and apart from it the copies into and out of the module's memory and the whole
// pick-to-link time), and the page's cold start from first paint to ready.
// Run through `cmake --build --preset web --target web_bench`, which sets the environment.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, pickLevel, servePage, workDir, writeLevel } from './harness.mjs';

const Rounds = 9;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fastest = (values) => Math.min(...values);

function nativeSeconds(path) {
  const output = execFileSync(process.env.NATIVE_LEVEL, ['time', path]).toString();
  return Object.fromEntries(output.trim().split('\n').map((line) => {
    const [direction, seconds] = line.split(' ');
    return [direction, Number(seconds)];
  }));
}

// Picks the level Rounds times and gives each of the page's measures in milliseconds.
async function pageMeasures(page, path) {
  const measures = { 'copy in': [], convert: [], 'copy out': [], 'pick to link': [] };
  for (let round = 0; round < Rounds; ++round) {
    await pickLevel(page, path);
    const durations = await page.evaluate((names) => names.map(
      (name) => performance.getEntriesByName(name, 'measure').at(-1).duration,
    ), Object.keys(measures));
    Object.values(measures).forEach((list, index) => list.push(durations[index]));
  }
  return measures;
}

// Loads the page in a new context each round and gives, from the start of the navigation,
// when it first painted and when its module was ready for a level.
async function coldStarts(browser, origin) {
  const starts = { paint: [], ready: [], paintToReady: [] };
  for (let round = 0; round < Rounds; ++round) {
    const { page } = await openPage(browser, origin);
    const [paint, ready] = await page.evaluate(() => [
      performance.getEntriesByName('first-paint')[0].startTime,
      performance.getEntriesByName('ready', 'mark')[0].startTime,
    ]);
    starts.paint.push(paint);
    starts.ready.push(ready);
    starts.paintToReady.push(ready - paint);
    await page.context().close();
  }
  return starts;
}

// Four records of 4 Mi elements each: 256 MiB with the header, the moved value and the tail.
const elementCounts = [1 << 22, 1 << 22, 1 << 22, (1 << 22) - 12];
const external = writeLevel('bench.lev', { layout: 'External', elementCounts, tail: 14 });
const internal = join(workDir, 'bench.leb');
execFileSync(process.env.NATIVE_LEVEL, ['convert', external, internal]);
const native = nativeSeconds(external);

const server = await servePage();
const chromium = await launchBrowser();
try {
  const { page } = await openPage(chromium.browser, server.origin);
  const there = await pageMeasures(page, external);
  const back = await pageMeasures(page, internal);
  const starts = await coldStarts(chromium.browser, server.origin);

  const format = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`256 MiB level, ${elementCounts.length} records; fastest of ${Rounds}, median in brackets`);
  for (const [direction, measures, nativeTime] of [
    ['External to Internal', there, native.external_to_internal],
    ['Internal to External', back, native.internal_to_external],
  ]) {
    const convert = fastest(measures.convert);
    console.log(`${direction}:`);
    console.log(`  native ConvertLevel   ${format(nativeTime * 1000)}`);
    console.log(`  page conversion       ${format(convert)} (${format(median(measures.convert))})`);
    console.log(`  ratio page/native     ${(convert / (nativeTime * 1000)).toFixed(2)}`);
    console.log(`  copy in               ${format(fastest(measures['copy in']))} (${format(median(measures['copy in']))})`);
    console.log(`  copy out              ${format(fastest(measures['copy out']))} (${format(median(measures['copy out']))})`);
    console.log(`  pick to link          ${format(fastest(measures['pick to link']))} (${format(median(measures['pick to link']))})`);
  }
  console.log(`cold start, from the navigation: first paint ${format(median(starts.paint))}, ` +
    `ready ${format(median(starts.ready))}, ready minus first paint ${format(median(starts.paintToReady))} ` +
    `(medians of ${Rounds})`);
} finally {
  await chromium.close();
  await server.close();
  rmSync(external);
  rmSync(internal);
}
