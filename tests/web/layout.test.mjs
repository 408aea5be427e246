// The page at a phone's width, a desktop's and 320 px: nothing wider than the screen after a
// batch, whatever the names (a screenshot of each; docs/ shows the desktop's); names with a
// right-to-left override kept from the page's own words; the system's colours and a drop zone
// whose border shows in either scheme; and a conversion done with the keyboard alone.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';
import { dropPaths, levelRow, pickLevels, samplesDir, screenshotDir, usePage, workDir, writeLevel } from './harness.mjs';

const site = usePage();

before(() => {
  mkdirSync(screenshotDir, { recursive: true });
});

function pageOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
}

test('the page fits a phone and a desktop after a batch', { timeout: 60_000 }, async () => {
  const batch = [
    join(samplesDir, 'meadow.lev'), join(samplesDir, 'cavern.leb'), join(samplesDir, 'fractional.lev'),
    writeLevel('broken level.lev', { layout: 'External', elementCounts: [2, -1] }),
  ];
  const widths = [
    ['phone', { viewport: { width: 390, height: 800 }, deviceScaleFactor: 2 }],
    ['desktop', { viewport: { width: 1200, height: 860 } }],
  ];
  for (const [name, options] of widths) {
    const { page } = await site.open(options);
    await pickLevels(page, batch);
    const overflow = await pageOverflow(page);
    assert.ok(overflow <= 0, `${name}: ${overflow} px wider than the screen`);
    await page.screenshot({ path: join(screenshotDir, `tovrik-web-${name}.png`), fullPage: true });
  }
});

test('long names and right-to-left overrides at 320 px', { timeout: 60_000 }, async () => {
  const { page } = await site.open({ viewport: { width: 320, height: 640 } });
  const names = [
    `${'a'.repeat(251)}.lev`,
    'a level with a name of 38 characters.lev',
    'abc\u202Egnp.lev',
  ];
  const rows = await pickLevels(page, names.map((name) => writeLevel(name, { layout: 'External', elementCounts: [1] })));
  assert.deepEqual(rows.map((row) => row.state), ['converted', 'converted', 'converted']);
  const overflow = await pageOverflow(page);
  assert.ok(overflow <= 0, `${overflow} px wider than the screen`);
  await page.screenshot({ path: join(screenshotDir, 'tovrik-web-320.png'), fullPage: true });
  // The words after the overridden name still run left to right: the first letter of
  // "External" stands left of its last.
  const order = await page.evaluate(() => {
    const outcome = [...document.querySelectorAll('#results li.level .outcome')].at(-1);
    const text = outcome.firstChild;
    const at = (offset) => {
      const range = document.createRange();
      range.setStart(text, offset);
      range.setEnd(text, offset + 1);
      return range.getBoundingClientRect().left;
    };
    const word = text.data.indexOf('External');
    return { first: at(word), last: at(word + 7) };
  });
  assert.ok(order.first < order.last, `the page's words reversed: ${JSON.stringify(order)}`);
  for (const index of names.keys()) {
    const row = await levelRow(page, index);
    await row.locator('a.download').waitFor();
    assert.equal(await row.locator('.name bdi, .outcome bdi, a.download bdi').count(), 3,
      `every name, proposed name and link name is in a bdi: ${names[index]}`);
  }
});

test('at 320 px a level eight folders deep keeps a wide row, and each Save as… is named for its level', { timeout: 60_000 }, async () => {
  const { page } = await site.open({ viewport: { width: 320, height: 640 } });
  const folders = ['campaign', 'chapter one', 'the caves', 'lower', 'west', 'flooded', 'secret', 'bonus'];
  const name = 'a level whose name runs on well past the width of the row.lev';
  rmSync(join(workDir, folders[0]), { recursive: true, force: true });
  mkdirSync(join(workDir, ...folders), { recursive: true });
  writeLevel(join(...folders, name), { layout: 'External', elementCounts: [1] });
  const rows = await dropPaths(page, [join(workDir, folders[0]), join(samplesDir, 'cavern.leb')], 2);
  assert.deepEqual(rows.map((row) => [row.folders, row.state]), [[folders, 'converted'], [[], 'converted']]);
  const overflow = await pageOverflow(page);
  assert.ok(overflow <= 0, `${overflow} px wider than the screen`);
  const deep = await page.evaluate(() => {
    const row = document.querySelector('#results li.level');
    // The lines a text node is laid out on.
    const lines = (text) => {
      const range = document.createRange();
      range.selectNodeContents(text);
      return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
    };
    return {
      width: row.getBoundingClientRect().width,
      nameLines: lines(row.querySelector('.name bdi').firstChild),
      buttonLines: lines(row.querySelector('.save-as').firstChild),
    };
  });
  assert.ok(deep.width >= 160, `the deep row is ${deep.width} px wide`);
  assert.ok(deep.nameLines > 1, 'the name wraps');
  assert.equal(deep.buttonLines, 1, 'Save as… is on one line');
  await page.screenshot({ path: join(screenshotDir, 'tovrik-web-320-deep.png'), fullPage: true });
  // Each button's accessible name, as the browser's tree gives it, names the level it saves.
  for (const [index, proposed] of ['a level whose name runs on well past the width of the row.leb', 'cavern.lev'].entries()) {
    await levelRow(page, index);
    assert.equal(await page.getByRole('button', { name: `Save as… ${proposed}`, exact: true }).count(), 1, proposed);
    assert.equal(await page.getByRole('link', { name: `Download ${proposed}`, exact: true }).count(), 1, proposed);
  }
});

// WCAG's contrast ratio of two colours given as "rgb(r, g, b)".
function contrast(first, second) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map((value) => {
      const channel = Number(value) / 255;
      return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

test('the page takes the system colours, and the drop zone shows at 3:1 in either scheme', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    const colours = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.style.cssText = 'background: Canvas; color: CanvasText';
      document.body.append(probe);
      const system = getComputedStyle(probe);
      const html = getComputedStyle(document.documentElement);
      const colours = {
        background: html.backgroundColor, text: html.color, canvas: system.backgroundColor,
        canvasText: system.color, border: getComputedStyle(document.querySelector('#drop-zone')).borderTopColor,
      };
      probe.remove();
      return colours;
    });
    assert.equal(colours.background, colours.canvas, colorScheme);
    assert.equal(colours.text, colours.canvasText, colorScheme);
    const ratio = contrast(colours.border, colours.background);
    assert.ok(ratio >= 3, `${colorScheme}: the drop zone's border is at ${ratio.toFixed(2)}:1`);
  }
});

test('a level is picked and its result downloaded with the keyboard alone', { timeout: 60_000 }, async () => {
  const { page } = await site.open();
  // Asked for before the keys are pressed: the browser's driver passes on a file chooser only
  // once it has taken the request, which a chooser opened by the very next key can outrun.
  const chosen = page.waitForEvent('filechooser');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'level');
  await page.keyboard.press('Space');
  const chooser = await chosen;
  await chooser.setFiles(join(samplesDir, 'cavern.leb'));
  await page.waitForSelector('#results li.level[data-state="converted"]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'level', 'focus stays on the input');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'download');
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  assert.equal(download.suggestedFilename(), 'cavern.lev');
});

// Rows out of sight are not shown until they come near it, or near the focus.
test('Tab and Shift+Tab walk every link and button of a list longer than the window, in order', { timeout: 60_000 }, async () => {
  const { page } = await site.open({ viewport: { width: 800, height: 400 } });
  const names = Array.from({ length: 40 }, (_, index) => `walked ${String(index).padStart(2, '0')}.lev`);
  await pickLevels(page, names.map((name) => writeLevel(name, { layout: 'External', elementCounts: [1] })));
  const focused = () => page.evaluate(() => `${document.activeElement.closest('li')?.querySelector('.name').textContent} ${document.activeElement.className}`);
  const inOrder = names.flatMap((name) => [`${name} download`, `${name} save-as`]);
  await page.focus('#save-all');
  const walked = [];
  for (const _ of inOrder) {
    await page.keyboard.press('Tab');
    walked.push(await focused());
  }
  assert.deepEqual(walked, inOrder);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('footer') !== null), true, 'then the footer');
  const back = [];
  for (const _ of inOrder) {
    await page.keyboard.press('Shift+Tab');
    back.push(await focused());
  }
  assert.deepEqual(back, inOrder.toReversed());
  // Scrolled away from the focus, the next row is still the next stop.
  await page.focus('#results li.level .save-as');
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await page.waitForFunction(() => !document.querySelector('#results li.level[aria-posinset="3"]'));
  await page.keyboard.press('Tab');
  assert.equal(await focused(), `${names[1]} download`);
});

test('a window made narrower keeps the row at the top of the view there', { timeout: 60_000 }, async () => {
  const { page } = await site.open({ viewport: { width: 1024, height: 700 } });
  const names = Array.from({ length: 100 }, (_, index) => `kept ${String(index).padStart(2, '0')}.lev`);
  await pickLevels(page, names.map((name) => writeLevel(name, { layout: 'External', elementCounts: [1] })));
  await levelRow(page, 60);
  const atTop = () => page.evaluate(() => {
    const row = [...document.querySelectorAll('#results li')].find((item) => item.getBoundingClientRect().bottom > 0);
    return row.querySelector('.name').textContent;
  });
  const before = await atTop();
  await page.setViewportSize({ width: 320, height: 640 });
  // The resize is handled in the next frame, and the rows it scrolled to in the one after.
  await page.evaluate(() => new Promise(requestAnimationFrame).then(() => new Promise(requestAnimationFrame)));
  assert.equal(await atTop(), before);
  assert.ok(await pageOverflow(page) <= 0, 'nothing wider than the screen');
});
