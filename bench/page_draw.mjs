// A real key on the Maps page's map search with 500 maps, from the key's
// press to the first frame on the screen that shows the new list, in the
// window against Chromium showing the same page with the same answers.
//
//   node bench/page_draw.mjs [ROUNDS]      (default 4 rounds of 14 keys on each side; made even)
//   PAGE_DRAW_LOAD=N   keeps N busy processes running while the keys are timed
//
// Starts tarn-launcher on a private X server through WebKitWebDriver on a
// generated base game of 500 maps (2 to 12 starts each, as the window tests
// make them), checks that its grid brings every map as it scrolls, and, when
// Chromium is installed, Chromium on its own X server showing the same page
// as the window shows it, answered by the launcher's back end on the same
// project (tarn-invoke, see startChromium). Both windows take the same keys,
// pressed through their X servers as a player's are, in rounds that
// alternate which window goes first (after one round each that is not
// counted); each key is timed from its press to the first frame on the
// screen that changes the map grid's pixels (bench/frame_watch.c, built
// here with the C compiler, watches the X server's damage reports), and is
// followed by a check that the grid shows the new list. This is what the
// player waits for: the key's delivery, the page's work, the paint and its
// copy to the screen all count, timed from outside the browsers, so neither
// browser's own clock (WebKit's gives whole milliseconds) enters it. It
// prints the medians for both orders and the launcher's as ratios to
// Chromium's. Uses the launcher of build/bin, then build-test/bin (set
// TARN_BIN_DIR for another).
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { WebDriver, startXServer, until, windowEnv } from '../tests/e2e/webdriver.mjs';
import { makeProject, MAPS, writeMap } from '../tests/e2e/test_project.mjs';
import { chromium, launcherBackEnd, pageFiles, repo, sleep, startChromium, pointAt } from './page_windows.mjs';
import { alternate, evenRounds, printCompared } from './rounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = process.env.TARN_BIN_DIR ||
  [path.join(repo, 'build', 'bin'), path.join(repo, 'build-test', 'bin')].find((d) => fs.existsSync(path.join(d, 'tarn-launcher')));
if (!binDir) {
  console.error('tarn-launcher is not built: run scripts/build first (or set TARN_BIN_DIR)');
  process.exit(1);
}
const launcher = path.join(binDir, 'tarn-launcher');
const keyRounds = Number(process.argv[2] || 4);
const busyProcesses = Number(process.env.PAGE_DRAW_LOAD || 0);
// Keys for the search on the screen: each one changes the cards in view
// (checked before the run), and a round ends with the field empty again.
const SCREEN_KEYS = ['4', '2', 'BackSpace', 'BackSpace', '7', '1', 'BackSpace', 'BackSpace', '3', 'BackSpace', '9', '5', 'BackSpace', 'BackSpace'];

// Runs in the page: the Maps page with an empty search holding the focus, the
// grid at its top; gives the grid's box in the page and where the page's
// corner is on the screen, as far as the page knows it.
const OPEN_MAPS = `
  document.querySelector('.nav[data-view="maps"]').click();
  const field = document.getElementById('mapSearch');
  if (field.value) {
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  field.focus();
  const grid = document.querySelector('#view .map-grid');
  grid.scrollTop = 0;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const r = grid.getBoundingClientRect();
  const bottom = Math.min(r.bottom, innerHeight);
  return { grid: { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(bottom - r.top) },
    screen: { x: screenX + Math.round((outerWidth - innerWidth) / 2), y: screenY + outerHeight - innerHeight } };`;

// Runs in the page: whether the Maps page shows the list of the search Q,
// whose first folder is FIRST and which has COUNT maps.
const SHOWS = `
  const [q, first, count] = arguments;
  const cards = document.querySelectorAll('#view .map-grid .map-card');
  return document.getElementById('mapSearch').value === q && cards.length >= Math.min(count, 60) &&
    cards.length <= count && !!cards[0] && cards[0].getAttribute('data-map') === first;`;

// The test project's maps and more of them, 2 to 12 starts each, to COUNT in all.
function addMaps(game, count) {
  for (let i = MAPS.length; i < count; i++) {
    writeMap(path.join(game, 'maps'), [`BENCH_${String(i).padStart(4, '0')}`, `Bench map ${i}`, 2 + (i % 6) * 2, 256 * (1 + (i % 8))]);
  }
}


// The support reminder, due 20 s after start, takes a row above the view and
// moves the grid mid-run: neither side shows it.
const NO_REMINDER = `localStorage.setItem('tarn.supportNever', 'true');`;

// The launcher on a generated game of COUNT maps, at Home, its grid checked
// to bring every map as it scrolls; `run(script, args)` runs a page script.
async function openLauncher(xserver, count) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-draw-'));
  const { project, game } = makeProject(temp, binDir);
  addMaps(game, count);
  const env = windowEnv({ display: xserver.display, project, temp });
  const driver = await WebDriver.start(env);
  const stop = async () => {
    await driver.stop();
    fs.rmSync(temp, { recursive: true, force: true });
  };
  try {
    await driver.newSession(launcher, ['--automation']);
    await driver.timeouts({ script: 600000 });
    await driver.until(() => driver.execute(`return document.querySelectorAll('#view .hero').length === 1 &&
      !!document.querySelector('#dock .play-btn');`), 'Home', 300000);
    // The grid draws its cards in steps as it scrolls: scrolled to its end
    // again and again, it shows the whole catalog.
    const maps = await driver.inPage(`document.querySelector('.nav[data-view="play"]').click();
      const grid = document.querySelector('#view .map-grid');
      for (let i = 0; i < 50; i++) {
        grid.scrollTop = grid.scrollHeight;
        await new Promise((r) => requestAnimationFrame(r));
      }
      return grid.querySelectorAll('[data-map]').length;`, []);
    if (maps !== count) throw new Error(`the Skirmish page shows ${maps} maps, not ${count}`);
    await driver.inPage(`document.querySelector('.nav[data-view="home"]').click(); ${NO_REMINDER}`, []);
    const catalog = await driver.executeAsync(`const done = arguments[arguments.length - 1];
      window.__TARN__.core.invoke('maps', {}).then(done, () => done(null));`);
    const { x, y } = await driver.windowRect();
    const id = xWindow(xserver.display, ['--name', '^Kestrune']);
    return { name: 'launcher', display: xserver.display, id, corner: { x, y }, catalog, env, stop,
      run: (script, args = []) => driver.inPage(script, args) };
  } catch (e) {
    await stop();
    throw e;
  }
}

// The first shown window on DISPLAY that xdotool's search with ARGS finds.
function xWindow(display, args) {
  return execFileSync('xdotool', ['search', '--sync', '--onlyvisible', ...args],
    { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).trim().split('\n')[0];
}

// Chromium showing the launcher's page answered by the back end of WINDOW's
// project (see startChromium), on its Skirmish page with every map.
async function openChromium(window) {
  const backEnd = launcherBackEnd(binDir, window.env);
  let browser;
  const stop = async () => {
    if (browser) await browser.stop();
    backEnd.stop();
  };
  let id;
  let run;
  try {
    browser = await startChromium(pageFiles(''), { hash: '#play', backEnd });
    run = (script, args = []) => browser.evaluate(`(async function () { ${script} }).apply(null, ${JSON.stringify(args)})`);
    const count = window.catalog.length;
    const shown = await browser.evaluate(`new Promise((done) => { const look = () => (document.getElementById('mapSearch') &&
      document.querySelector('[data-grid-count]') ? done(document.querySelector('[data-grid-count]').textContent) : requestAnimationFrame(look)); look(); })`);
    if (shown !== `${count} of ${count}`) throw new Error(`Chromium's Skirmish page shows "${shown}" maps, not ${count}`);
    await run(NO_REMINDER);
    // The page as big as the launcher's (1320 × 840), Chromium's own title bar aside.
    const env = { ...process.env, DISPLAY: browser.display };
    id = xWindow(browser.display, ['--class', 'Chromium']);
    const frame = await run('return outerHeight - innerHeight;');
    execFileSync('xdotool', ['windowsize', id, '1320', String(840 + frame)], { env });
    await until(() => run('return innerWidth === 1320 && innerHeight === 840;'), 'Chromium\'s page at 1320 × 840');
  } catch (e) {
    await stop();
    throw e;
  }
  return { name: 'Chromium', display: browser.display, id, corner: null, stop, run };
}

// Runs MEASURE(window) on each of WINDOWS once not counted, then in ROUNDS
// rounds of alternating order (see rounds.mjs): each window's list of values by round.
async function warmedRounds(windows, rounds, measure) {
  for (const w of windows) await measure(w);
  return alternate(windows.map((w) => ({ name: w.name, run: () => measure(w) })), rounds);
}

// ---- the frame on the screen ------------------------------------------------------

// bench/frame_watch.c built once for its source, or null when no C compiler
// or X development files are here.
function frameWatchProgram() {
  const source = path.join(here, 'frame_watch.c');
  const hash = crypto.createHash('sha1').update(fs.readFileSync(source)).digest('hex').slice(0, 12);
  const program = path.join(os.tmpdir(), `tarn-frame-watch-${hash}`);
  if (fs.existsSync(program)) return program;
  try {
    const libs = execFileSync('pkg-config', ['--cflags', '--libs', 'x11', 'xdamage', 'xtst'], { encoding: 'utf8' }).trim().split(/\s+/);
    execFileSync('cc', ['-O2', '-o', `${program}.part`, source, ...libs], { stdio: 'inherit' });
    fs.renameSync(`${program}.part`, program);
    return program;
  } catch {
    return null;
  }
}

// A frame watcher on DISPLAY: `ask(line)` sends it a command and gives its answer.
function startFrameWatch(program, display) {
  const child = spawn(program, [], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    async ask(line) {
      child.stdin.write(line + '\n');
      const { value, done } = await lines.next();
      if (done) throw new Error('the frame watcher ended');
      return value;
    },
    stop: () => child.kill(),
  };
}

// The search text after each key of SCREEN_KEYS, from an empty field, and
// the list each one shows (the page sorts the catalog by name); fails unless
// every key changes the first cards.
function screenSearches(catalog) {
  const byName = [...catalog].sort((a, b) => String(a.name || '').localeCompare(String(b.name || '')));
  const shown = (q) => byName.filter((m) => !q || String(m.name).toLowerCase().includes(q) || String(m.folder).toLowerCase().includes(q));
  const steps = [];
  let q = '';
  let before = shown(q);
  for (const key of SCREEN_KEYS) {
    q = key === 'BackSpace' ? q.slice(0, -1) : q + key;
    const maps = shown(q);
    if (!maps.length || maps.slice(0, 12).map((m) => m.folder).join() === before.slice(0, 12).map((m) => m.folder).join()) {
      throw new Error(`the key ${key} (search "${q}") does not change the cards in view`);
    }
    steps.push({ key, q, first: maps[0].folder, count: maps.length });
    before = maps;
  }
  return steps;
}

// Types SCREEN_KEYS on WINDOW's Maps page through its X server: the
// milliseconds from each key's press to the first frame that changes the
// grid's pixels on the screen, each list then checked.
async function keysToScreen(window, steps) {
  const place = await window.run(OPEN_MAPS);
  const corner = window.corner || place.screen;
  const { grid } = place;
  // The window has the keyboard; the pointer rests on the page's head, away from the cards' hover.
  execFileSync('xdotool', ['windowfocus', '--sync', window.id], { env: { ...process.env, DISPLAY: window.display } });
  pointAt(window.display, corner.x + grid.x + grid.w - 20, corner.y + Math.max(80, grid.y - 140));
  if ((await window.watch.ask(`region ${corner.x + grid.x} ${corner.y + grid.y} ${grid.w} ${grid.h}`)) !== 'ok') throw new Error('no region');
  const out = [];
  for (const step of steps) {
    await window.watch.ask('settle 150 5000');
    const answer = await window.watch.ask(`key ${step.key} 5000`);
    const deadline = Date.now() + 10000;
    while (!(await window.run(SHOWS, [step.q, step.first, step.count]))) {
      if (Date.now() > deadline) throw new Error(`${window.name} does not show the maps of "${step.q}"`);
      await sleep(20);
    }
    if (!answer.startsWith('frame ')) throw new Error(`${window.name}: no frame on the screen after the key ${step.key} (${answer})`);
    out.push(Number(answer.split(' ')[1]));
  }
  return out;
}

// N processes that keep a core busy each until stopped.
function startLoad(n) {
  const nowhere = fs.openSync('/dev/null', 'w');
  const busy = Array.from({ length: n }, () => spawn('timeout', ['1800', 'yes'], { stdio: ['ignore', nowhere, 'ignore'] }));
  fs.closeSync(nowhere);
  return () => busy.forEach((child) => child.kill());
}

// RUN's figures (from `warmedRounds`) by the window that went first, with
// the launcher's median as a ratio to Chromium's.
function printAlternated(title, run) {
  printCompared(title, run, ['launcher first', 'Chromium first'],
    { names: ['launcher', 'Chromium'], pick: (values) => values, ratios: [['launcher', 'Chromium']] });
}

const xserver = await startXServer();
try {
  const bigWindow = await openLauncher(xserver, 500);
  let browser = null;
  const watchers = [];
  let stopLoad = () => {};
  try {
    if (!Array.isArray(bigWindow.catalog) || bigWindow.catalog.length !== 500) throw new Error('the launcher did not answer its 500 maps');
    const program = frameWatchProgram();
    if (!chromium) {
      console.log('Chromium is not installed here: no comparison with it');
    } else if (!program) {
      console.log('no C compiler or X development files here: no keys to the screen');
    } else {
      browser = await openChromium(bigWindow);
      const windows = [bigWindow, browser];
      const loadText = busyProcesses ? `, ${busyProcesses} busy processes beside` : '';
      const steps = screenSearches(bigWindow.catalog);
      for (const w of windows) {
        w.watch = startFrameWatch(program, w.display);
        watchers.push(w.watch);
      }
      stopLoad = startLoad(busyProcesses);
      const screen = await warmedRounds(windows, keyRounds, (w) => keysToScreen(w, steps));
      printAlternated(`a real key on the Maps page's search with 500 maps, from its press to the new list on the screen, ms (median of ${evenRounds(keyRounds) * steps.length} each${loadText})`, screen);
    }
  } finally {
    stopLoad();
    for (const watch of watchers) watch.stop();
    if (browser) await browser.stop();
    await bigWindow.stop();
  }
} finally {
  xserver.stop();
}
