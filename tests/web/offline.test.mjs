// Wherever the page is opened: from the disk it says that it must be served and how; after one
// visit it loads and converts with the network gone. A new version is taken whole, after a
// visit online or while a page is open, and a page keeps the version it was opened with; a
// worker that fails says so in the row; a network that answers with a login page replaces
// nothing kept.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pageDir, pickLevel, samplesDir, usePage } from './harness.mjs';

const meadow = join(samplesDir, 'meadow.lev');
const converted = 'meadow.lev: External level, 5 records → meadow.leb';
const built = (file) => readFileSync(join(pageDir, file));
const LoginPage = '<!doctype html><title>Log in</title><h1>Log in to use the Wi-Fi</h1>';

const site = usePage();

test('opened from the disk, the page says it must be served and how', { timeout: 60_000 }, async () => {
  const { browser } = await site.chromium();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`file://${join(pageDir, 'index.html')}`);
  await page.waitForFunction(() => document.querySelector('#status').classList.contains('notice'));
  const status = await page.textContent('#status');
  assert.match(status, /must be served, not opened from the disk/);
  assert.match(status, /scripts\/web\.sh/);
  assert.equal(await page.isDisabled('#level'), true);
  await context.close();
});

// Opens the page and waits until its service worker controls it.
// Serves the built page again first.
async function openControlled() {
  (await site.server()).restore();
  const { page } = await site.open();
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((done) => navigator.serviceWorker.addEventListener('controllerchange', done, { once: true }));
    }
  });
  return page;
}

// Asks the browser to look for a new version, from page: 'activated' once one is taken,
// 'redundant' when it was not, or 'refused: ' and the browser's reason when the service
// worker itself was not.
function takeRelease(page) {
  return page.evaluate(async () => {
    const registration = await navigator.serviceWorker.ready;
    return new Promise((done) => {
      registration.addEventListener('updatefound', () => {
        const worker = registration.installing;
        const settled = () => ['activated', 'redundant'].includes(worker.state) && done(worker.state);
        worker.addEventListener('statechange', settled);
        settled();
      }, { once: true });
      registration.update().catch((error) => done(`refused: ${error.message}`));
    });
  });
}

async function reload(page) {
  await page.reload();
  await page.waitForSelector('#level:not([disabled])');
  return page.textContent('h1');
}

// A version whose module's tovrik_plan is called tovrik_PLAN, with a worker that calls it so:
// either half with the other version's fails.
function renamedPlan(heading) {
  const wasm = built('tovrik.wasm');
  const at = wasm.indexOf('tovrik_plan');
  return {
    'index.html': built('index.html').toString().replace('<h1>tovrik</h1>', `<h1>${heading}</h1>`),
    'tovrik.wasm': Buffer.concat([wasm.subarray(0, at), Buffer.from('tovrik_PLAN'), wasm.subarray(at + 11)]),
    'convert_worker.js': built('convert_worker.js').toString().replaceAll('tovrik_plan', 'tovrik_PLAN'),
  };
}

test('a new version is taken whole, and an open page keeps the one it was opened with', { timeout: 60_000 }, async () => {
  const page = await openControlled();
  const server = await site.server();
  const context = page.context();
  await context.setOffline(true);
  assert.equal(await reload(page), 'tovrik');
  assert.equal((await pickLevel(page, meadow)).text, converted);
  assert.equal(await page.getAttribute('link[rel=manifest]', 'href'), 'tovrik.webmanifest');

  // Visited online without converting, then converted offline.
  await context.setOffline(false);
  server.release(renamedPlan('tovrik, version 2'));
  assert.equal(await takeRelease(page), 'activated');
  assert.equal(await reload(page), 'tovrik, version 2');
  await context.setOffline(true);
  assert.equal(await reload(page), 'tovrik, version 2', 'the new version is the one kept');
  assert.equal((await pickLevel(page, meadow)).text, converted);

  // A release while the page is open: the page converts with its own version's worker.
  await context.setOffline(false);
  server.release(renamedPlan('tovrik, version 3'));
  server.release({ 'convert_worker.js': built('convert_worker.js') });
  assert.equal(await takeRelease(page), 'activated');
  assert.equal((await pickLevel(page, meadow)).text, converted);
  await context.setOffline(true);
  assert.equal(await reload(page), 'tovrik, version 3');
  const row = await pickLevel(page, meadow);
  assert.equal(row.error, 'Error: browser');
  assert.match(row.diagnosis, /^the browser failed while converting \(TypeError: .*tovrik_plan is not a function\)$/);
});

test('a worker that fails says so in the row of the file it was on, and the batch ends', { timeout: 60_000 }, async () => {
  const page = await openControlled();
  const server = await site.server();
  const worker = built('convert_worker.js').toString();
  const cases = [
    ['fails as it loads', `throw new Error('no converter here');\n${worker}`,
      /^the converter stopped \(Uncaught Error: no converter here\)$/],
    ['cannot start the module', worker.replace('emscripten_notify_memory_growth() {},', ''),
      /^the converter stopped \(LinkError: .*emscripten_notify_memory_growth.*\)$/],
  ];
  for (const [name, body, diagnosis] of cases) {
    server.release({ 'convert_worker.js': body });
    assert.equal(await takeRelease(page), 'activated', name);
    await reload(page);
    const row = await pickLevel(page, meadow);
    assert.deepEqual([row.state, row.error], ['failed', 'Error: browser'], name);
    assert.match(row.diagnosis, diagnosis, name);
    assert.equal(await page.textContent('#status'), '0 converted, 1 failed. Choose more levels, or drop them.', name);
  }
});

test('a network that answers with a login page replaces nothing kept', { timeout: 60_000 }, async () => {
  const page = await openControlled();
  const server = await site.server();
  server.answerEverything(LoginPage);
  try {
    assert.equal(await reload(page), 'tovrik');
    assert.match(await takeRelease(page), /^refused: /);
    assert.equal((await pickLevel(page, meadow)).text, converted);
  } finally {
    server.answerEverything(null);
  }
  // A new version whose worker the network answered with the login page is not taken.
  server.release({ 'index.html': built('index.html').toString().replace('<h1>tovrik</h1>', '<h1>tovrik, version 2</h1>') });
  server.replace('convert_worker.js', LoginPage);
  assert.equal(await takeRelease(page), 'redundant');
  await page.context().setOffline(true);
  assert.equal(await reload(page), 'tovrik');
  assert.equal((await pickLevel(page, meadow)).text, converted);
});
