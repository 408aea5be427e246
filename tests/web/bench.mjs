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

// A pause before each timed step, so that it does not run beside work the browser still does
// after the step before; a player converts one level at a time. Without it, the page's
// conversion measured up to 1.7 times as long here, and the native one was hit too.
const settle = () => new Promise((done) => setTimeout(done, 2000));

// The native ConvertLevel's milliseconds in each direction, one conversion each.
function nativeMilliseconds(path) {
  const output = execFileSync(process.env.NATIVE_LEVEL, ['time', path]).toString();
  return Object.fromEntries(output.trim().split('\n').map((line) => {
    const [direction, seconds] = line.split(' ');
    return [direction, Number(seconds) * 1000];
  }));
}

// The page's measures in milliseconds after picking the level at path once.
async function pageMeasures(page, path) {
  await settle();
  await pickLevel(page, path);
  return page.evaluate(() => Object.fromEntries(['copy in', 'convert', 'copy out', 'pick to link'].map(
    (name) => [name, performance.getEntriesByName(name, 'measure').at(-1).duration],
  )));
}

// Each round times the native conversion and then the page's, in both directions, so that
// both sides see the same load on the machine.
async function conversionRounds(page, external, internal) {
  const rounds = [];
  for (let round = 0; round < Rounds; ++round) {
    await settle();
    const native = nativeMilliseconds(external);
    rounds.push({
      'External to Internal': { native: native.external_to_internal, ...(await pageMeasures(page, external)) },
      'Internal to External': { native: native.internal_to_external, ...(await pageMeasures(page, internal)) },
    });
  }
  return rounds;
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

// Four records of about 4 Mi elements each: 256 MiB with the header, the moved value and the
// tail.
const elementCounts = [1 << 22, 1 << 22, 1 << 22, (1 << 22) - 12];
const external = writeLevel('bench.lev', { layout: 'External', elementCounts, tail: 14 });
const internal = join(workDir, 'bench.leb');
execFileSync(process.env.NATIVE_LEVEL, ['convert', external, internal]);

const server = await servePage();
const chromium = await launchBrowser();
try {
  const { page } = await openPage(chromium.browser, server.origin);
  const rounds = await conversionRounds(page, external, internal);
  const starts = await coldStarts(chromium.browser, server.origin);

  const format = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`256 MiB level, ${elementCounts.length} records; fastest of ${Rounds} rounds, median in brackets`);
  for (const direction of ['External to Internal', 'Internal to External']) {
    const values = (name) => rounds.map((round) => round[direction][name]);
    const line = (label, name) =>
      console.log(`  ${label.padEnd(22)}${format(fastest(values(name)))} (${format(median(values(name)))})`);
    console.log(`${direction}:`);
    line('native ConvertLevel', 'native');
    line('page conversion', 'convert');
    const ratio = (pick) => (pick(values('convert')) / pick(values('native'))).toFixed(2);
    console.log(`  ${'ratio page/native'.padEnd(22)}${ratio(fastest)} (${ratio(median)})`);
    line('copy in', 'copy in');
    line('copy out', 'copy out');
    line('pick to link', 'pick to link');
  }
  console.log(`cold start, from the navigation: first paint ${format(median(starts.paint))}, ` +
    `ready ${format(median(starts.ready))}, ready minus first paint ` +
    `${format(median(starts.paintToReady))} (medians of ${Rounds})`);
} finally {
  await chromium.close();
  await server.close();
  rmSync(external);
  rmSync(internal);
}
