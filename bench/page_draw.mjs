// The Skirmish and Maps pages' drawing time with a big map catalog, against
// the same pages with a small one in the same run.
//
//   node bench/page_draw.mjs [ROUNDS]      (default 15 draws of each)
//
// Starts tarn-launcher on a private X server through WebKitWebDriver twice:
// on a generated base game of 10 maps and of 500 (2 to 12 starts each, as
// the window tests make them). For each it times, inside the page, from the
// click on the view's tab to the end of the layout it forces (so the markup,
// the parse and the layout all count, not the paint):
// - opening the Skirmish page and the Maps page (from Home);
// - each keystroke of a map search on the Skirmish page (the input event
//   redraws the map grid and its count).
// The grid draws its cards 60 at a time as it is scrolled, so a big catalog
// costs its first step on each drawing; the run checks first that scrolling
// brings every map.
// It prints the medians and the 500-map figures as ratios to the 10-map
// ones; a keystroke should stay well under a frame (16.7 ms). When Chromium
// is installed, it also types the same search, timed the same way, on the
// page set in Chromium (served on 127.0.0.1 in the page's preview mode) with
// a catalog of the very 500 maps the launcher answered, and prints the
// launcher's keystroke (median and fastest quarter) as a ratio to Chromium's; PAGE_DRAW_BASELINE=REV
// also types it in Chromium on the page as git revision REV had it. Uses the
// launcher of build/bin, then build-test/bin (set TARN_BIN_DIR for another);
// the page runs in the web process, which the sanitizers of build-test do not
// slow, but the catalog scan at start does take longer there.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver, startXServer, windowEnv } from '../tests/e2e/webdriver.mjs';
import { makeProject, MAPS, writeMap } from '../tests/e2e/test_project.mjs';
import { chromium, pageFiles, startChromium } from './page_windows.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const binDir = process.env.TARN_BIN_DIR ||
  [path.join(repo, 'build', 'bin'), path.join(repo, 'build-test', 'bin')].find((d) => fs.existsSync(path.join(d, 'tarn-launcher')));
if (!binDir) {
  console.error('tarn-launcher is not built: run scripts/build first (or set TARN_BIN_DIR)');
  process.exit(1);
}
const launcher = path.join(binDir, 'tarn-launcher');
const rounds = Number(process.argv[2] || 15);
const SEARCH = 'bench map 4';
const keyRounds = Math.max(1, Math.round(rounds / 5));
const baselineRev = process.env.PAGE_DRAW_BASELINE || '';

// Runs in the page: the milliseconds from a tab's click to the end of the
// layout it brings, ROUNDS times, from Home each time.
const TIME_TAB = `
  const [view, rounds] = arguments;
  const tab = (v) => document.querySelector('.nav[data-view="' + v + '"]');
  const out = [];
  for (let i = 0; i < rounds; i++) {
    tab('home').click();
    document.body.getBoundingClientRect();
    await new Promise((r) => requestAnimationFrame(r));
    const t0 = performance.now();
    tab(view).click();
    document.getElementById('view').scrollHeight;  // forces the layout
    out.push(performance.now() - t0);
    await new Promise((r) => requestAnimationFrame(r));
  }
  return out;`;

// Runs in the page: each keystroke of TEXT typed into the Skirmish page's map
// search, ROUNDS times over.
const TIME_KEYS = `
  const [text, rounds] = arguments;
  document.querySelector('.nav[data-view="play"]').click();
  const out = [];
  for (let i = 0; i < rounds; i++) {
    for (let k = 1; k <= text.length; k++) {
      const field = document.getElementById('mapSearch');
      field.focus();
      field.value = text.slice(0, k);
      const t0 = performance.now();
      field.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('view').scrollHeight;
      out.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(r));
    }
    const field = document.getElementById('mapSearch');
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  return out;`;

const inPage = (driver, script, args) => driver.inPage(script, args);

// The test project's maps and more of them, 2 to 12 starts each, to COUNT in all.
function addMaps(game, count) {
  for (let i = MAPS.length; i < count; i++) {
    writeMap(path.join(game, 'maps'), [`BENCH_${String(i).padStart(4, '0')}`, `Bench map ${i}`, 2 + (i % 6) * 2, 256 * (1 + (i % 8))]);
  }
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
// The time the fastest quarter stays under: on a busy machine, what the
// keystroke itself costs, with less of the waits for a core.
const quarter = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 4)];

async function measure(xserver, count) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-draw-'));
  const { project, game } = makeProject(temp, binDir);
  addMaps(game, count);
  const env = windowEnv({ display: xserver.display, project, temp, extra: {
    UBSAN_OPTIONS: [process.env.UBSAN_OPTIONS, `suppressions=${path.join(repo, 'tests', 'e2e', 'ubsan.supp')}`].filter(Boolean).join(':'),
  } });
  const driver = await WebDriver.start(env);
  try {
    await driver.newSession(launcher, ['--automation']);
    await driver.timeouts({ script: 600000 });
    await driver.until(() => driver.execute(`return document.querySelectorAll('#view .hero').length === 1 &&
      !!document.querySelector('#dock .play-btn');`), 'Home', 300000);
    // The grid draws its cards in steps as it scrolls: scrolled to its end
    // again and again, it shows the whole catalog.
    const maps = await inPage(driver, `document.querySelector('.nav[data-view="play"]').click();
      const grid = document.querySelector('#view .map-grid');
      for (let i = 0; i < 50; i++) {
        grid.scrollTop = grid.scrollHeight;
        await new Promise((r) => requestAnimationFrame(r));
      }
      return grid.querySelectorAll('[data-map]').length;`, []);
    if (maps !== count) throw new Error(`the Skirmish page shows ${maps} maps, not ${count}`);
    await inPage(driver, `document.querySelector('.nav[data-view="home"]').click();`, []);
    await inPage(driver, TIME_TAB, ['play', 3]);  // warm up
    return {
      play: median(await inPage(driver, TIME_TAB, ['play', rounds])),
      maps: median(await inPage(driver, TIME_TAB, ['maps', rounds])),
      keys: await inPage(driver, TIME_KEYS, [SEARCH, keyRounds]),
      catalog: await driver.executeAsync(`const done = arguments[arguments.length - 1];
        window.__TARN__.core.invoke('maps', {}).then(done, () => done(null));`),
    };
  } finally {
    await driver.stop();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// The same keystrokes in Chromium, on the catalog MAPS (previews 4 pixels
// square, as the launcher's are), on the page of git revision REV (of src/ui
// without one).
async function keysInChromium(maps, rev = '') {
  const browser = await startChromium(pageFiles(rev), { hash: '#play', catalog: { maps, side: 4 } });
  try {
    const args = JSON.stringify([SEARCH, keyRounds]);
    const shown = await browser.evaluate(`new Promise((done) => { const look = () => (document.getElementById('mapSearch') &&
      document.querySelector('[data-grid-count]') ? done(document.querySelector('[data-grid-count]').textContent) : requestAnimationFrame(look)); look(); })`);
    if (shown !== `${maps.length} of ${maps.length}`) throw new Error(`Chromium's Skirmish page shows "${shown}" maps, not ${maps.length}`);
    await browser.evaluate(`(async function () { ${TIME_KEYS} }).apply(null, ${args})`);  // warm up
    return await browser.evaluate(`(async function () { ${TIME_KEYS} }).apply(null, ${args})`);
  } finally {
    await browser.stop();
  }
}

const xserver = await startXServer();
try {
  const small = await measure(xserver, 10);
  const big = await measure(xserver, 500);
  if (!Array.isArray(big.catalog) || big.catalog.length !== 500) throw new Error('the launcher did not answer its 500 maps');
  const browserKeys = chromium ? await keysInChromium(big.catalog) : null;
  const earlierKeys = chromium && baselineRev ? await keysInChromium(big.catalog, baselineRev) : null;
  for (const drawn of [small, big]) drawn.key = median(drawn.keys);
  const row = (label, key) => console.log(`${label.padEnd(34)} ${small[key].toFixed(2).padStart(8)} ms ${big[key].toFixed(2).padStart(8)} ms   x${(big[key] / small[key]).toFixed(2)}`);
  console.log(`${''.padEnd(34)} ${'10 maps'.padStart(11)} ${'500 maps'.padStart(11)}   ratio`);
  row('draw the Skirmish page', 'play');
  row('draw the Maps page', 'maps');
  row('redraw after a search keystroke', 'key');
  console.log(`a keystroke with 500 maps takes ${(big.key / (1000 / 60) * 100).toFixed(0)}% of a 60 Hz frame`);
  // A keystroke's median and fastest quarter, with their ratios to BASE's when given.
  const keyFigures = (keys, base) => {
    const ratio = (of) => (base ? ` (${(of(keys) / of(base)).toFixed(2)}x ${base === browserKeys ? 'Chromium' : 'the earlier page'})` : '');
    return `median ${median(keys).toFixed(2)} ms${ratio(median)}, fastest quarter ${quarter(keys).toFixed(2)} ms${ratio(quarter)}`;
  };
  if (browserKeys !== null) {
    console.log(`a keystroke on 500 maps (${big.keys.length} of each)`);
    console.log(`  launcher:                         ${keyFigures(big.keys, browserKeys)}`);
    console.log(`  Chromium, same page and maps:     ${keyFigures(browserKeys, earlierKeys)}`);
    if (earlierKeys !== null) console.log(`  Chromium, the page of ${baselineRev.padEnd(11)} ${keyFigures(earlierKeys)}`);
  } else {
    console.log('Chromium is not installed here: no comparison with it');
  }
} finally {
  xserver.stop();
}
