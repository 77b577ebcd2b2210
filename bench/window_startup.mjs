// The window's start-up and memory, against a blank page in the same web view.
//
//   node bench/window_startup.mjs [ROUNDS]      (default 5 rounds of each)
//
// Starts tarn-launcher on a private X server through WebKitWebDriver,
// alternately on the page set and on an empty page (--blank), and takes for
// each start:
// - the time from asking for the window to the first frame that shows what
//   the start is for: for the launcher, the Home view drawn from the back
//   end's answers (the page's own origin and title "Kestrune · Home", the
//   hero, the dock drawn); for the blank page, its first frame;
// - the proportional set size (PSS) of the window's whole process tree (the
//   window's process, the web process, the network process) once it settled,
//   and the private part of it.
// A launcher start counts only when its Home shows the back end's answers
// (the dock follows the `install` answer, the featured map the `maps`
// answer), both asked again once the time is taken. It prints the medians and the
// launcher's cost as ratios to the blank page. When Chromium is installed, it
// also shows the same page set (served from src/ui on 127.0.0.1, in its
// preview mode) in each round, and the launcher's settled memory is printed
// against Chromium's too. Uses the launcher of build/bin
// (set TARN_BIN_DIR for another); build it without the sanitizers, as
// scripts/run does, or the numbers say little.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { WebDriver, startXServer } from '../tests/e2e/webdriver.mjs';
import { childRunning, tree, treeMemoryKb } from './process_tree.mjs';
import { pageFile } from '../src/ui/app/join.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const binDir = process.env.TARN_BIN_DIR || path.join(repo, 'build', 'bin');
const launcher = path.join(binDir, 'tarn-launcher');
const rounds = Number(process.argv[2] || 5);
const settleMs = 6000;  // the web process keeps growing for a few seconds after the first frame

if (!fs.existsSync(launcher)) {
  console.error(`no launcher at ${launcher}: run scripts/build first (or set TARN_BIN_DIR)`);
  process.exit(1);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Milliseconds since 1970 with a fraction; the page's clock is the same one.
const now = () => performance.timeOrigin + performance.now();

// The window's process: the driver's child running the launcher.
const launcherPid = (driverPid) => childRunning(driverPid, launcher);

// Runs in the page: the time of the first frame that showed Home. When the
// page has not drawn it yet, the condition is checked at every animation
// frame and the frame after the one that first meets it is the answer
// ("watched"). When Home is already there (WebDriver runs scripts only once
// the page has loaded, and Home may come first), the hero's animations tell
// when it was first drawn: each starts with the frame that first shows it
// ("animations"). Animations that stand still (the window out of focus, or
// reduced motion) leave only an upper bound: now ("late").
const HOME_FRAME = `
  const done = arguments[arguments.length - 1];
  const hero = () => document.querySelector('#view .hero');
  const drawn = () => {
    const dock = document.getElementById('dock');
    return location.protocol === 'tarn:' && location.host === 'localhost' &&
      document.title === 'Kestrune · Home' && !!hero() && !!dock && dock.childElementCount > 0;
  };
  const at = (time) => performance.timeOrigin + time;
  if (drawn()) {
    const running = document.getAnimations().filter((a) =>
      a.playState === 'running' && a.effect && a.effect.target && hero().contains(a.effect.target));
    if (!running.length) { done({ at: at(performance.now()), how: 'late' }); return; }
    // An animation that has not started yet gets its start with the next frame.
    Promise.all(running.map((a) => a.ready)).then(() =>
      done({ at: at(Math.min(...running.map((a) => a.startTime))), how: 'animations' }));
    return;
  }
  const look = () => {
    if (drawn()) requestAnimationFrame(() => done({ at: at(performance.now()), how: 'watched' }));
    else requestAnimationFrame(look);
  };
  look();`;

// Runs in the page once the time is taken: asks the back end again and tells
// whether Home shows its answers: the dock's "Game not found" exactly when
// `install` says not found, the featured map exactly when `maps` has maps,
// and "Maps ready" (where Home draws it) the number of maps.
const SHOWS_ANSWERS = `
  const done = arguments[arguments.length - 1];
  const invoke = (name) => window.__TARN__.core.invoke(name, {});
  Promise.all([invoke('install'), invoke('maps')]).then(([install, maps]) => {
    const view = document.getElementById('view');
    const problems = [];
    const notFound = !!install && install.ok === false;
    if (notFound !== document.getElementById('dock').textContent.includes('Game not found')) {
      problems.push('the dock does not follow the install answer');
    }
    if (!Array.isArray(maps)) problems.push('the maps answer is not a list');
    else if ((maps.length > 0) !== !!view.querySelector('.holo')) problems.push('the featured map does not follow the maps answer');
    const ready = view.textContent.match(/maps ready\\s*([\\d,]+)/i);
    if (ready && Array.isArray(maps) && Number(ready[1].replace(/,/g, '')) !== maps.length) {
      problems.push('"Maps ready" is not the number of maps');
    }
    done(problems);
  }, (e) => done(['a command was refused: ' + e]));`;

// Resolves with the time at which the driver's output (the launcher's
// standard output) next holds a line starting with WORD, and that line's rest.
function nextLine(driver, word) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => { driver.child.stdout.off('data', hear); reject(new Error(`no "${word}" within 30 s`)); }, 30000);
    const hear = (d) => {
      text += d;
      const line = text.split('\n').slice(0, -1).find((l) => l === word || l.startsWith(word + ' '));
      if (line === undefined) return;
      const when = now();
      clearTimeout(timer);
      driver.child.stdout.off('data', hear);
      resolve({ when, rest: line.slice(word.length).trim() });
    };
    driver.child.stdout.on('data', hear);
  });
}

// One start: the blank page's time is its first drawn frame after loading,
// as the window itself reports it (--report-start); the launcher's is the
// first frame of Home.
async function oneStart(driver, blank) {
  const args = ['--automation', ...(blank ? ['--blank', '--report-start'] : [])];
  const reported = blank ? nextLine(driver, 'first-frame') : null;
  const started = now();
  await driver.newSession(launcher, args);
  let frame;
  if (blank) {
    // "first-frame ORIGIN TITLE": the empty page has no origin ("null") and no title.
    const { when, rest } = await reported;
    if (rest !== 'null') throw new Error(`the blank start showed "${rest}", not the empty page`);
    frame = { at: when, how: 'reported' };
  } else {
    frame = await driver.executeAsync(HOME_FRAME);
    const problems = await driver.executeAsync(SHOWS_ANSWERS);
    if (problems.length) throw new Error(`Home does not show the back end's answers: ${problems.join('; ')}`);
  }
  const pid = launcherPid(driver.child.pid);
  if (pid === null) throw new Error('the launcher\'s process was not found');
  await sleep(settleMs);
  const kb = treeMemoryKb(pid);
  await driver.request('DELETE', driver.s(''));
  driver.session = null;
  for (let i = 0; i < 100 && fs.existsSync(`/proc/${pid}`); i++) await sleep(20);
  return { ms: frame.at - started, mb: kb.pss / 1024, own: kb.own / 1024, how: frame.how };
}

// Chromium, when the machine has it.
const chromium = ['chromium', 'chromium-browser', 'google-chrome']
  .flatMap((name) => (process.env.PATH || '').split(':').map((dir) => path.join(dir, name)))
  .find((file) => fs.existsSync(file));

// Serves the seven page files from src/ui on 127.0.0.1 and remembers which
// were asked for, so a Chromium start counts only when the whole page loaded.
async function servePage() {
  const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };
  const asked = new Set();
  const server = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname) || 'index.html';
    if (!PAGE_FILES.includes(name)) { res.writeHead(404).end(); return; }
    asked.add(name);
    res.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
    res.end(pageFile(path.join(repo, 'src', 'ui'), name));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, asked, close: () => server.close() };
}

const PAGE_FILES = ['index.html', 'styles.css', 'boot.js', 'data.js', 'lobby-defaults.js', 'api.js', 'app.js'];

// One Chromium start showing the page in an app window of the launcher's
// size; its tree's memory once it settled.
async function chromiumStart(env, page) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-chromium-'));
  page.asked.clear();
  // Chromium refuses to run as root with its sandbox (containers, CI).
  const sandbox = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const child = spawn(chromium, [...sandbox, '--no-first-run', '--no-default-browser-check', '--disable-sync',
    '--password-store=basic', `--user-data-dir=${profile}`, '--window-size=1320,860', `--app=${page.url}`],
  { env, stdio: 'ignore' });
  try {
    for (let i = 0; i < 300 && PAGE_FILES.some((f) => !page.asked.has(f)); i++) await sleep(50);
    if (PAGE_FILES.some((f) => !page.asked.has(f))) throw new Error('Chromium did not load the whole page');
    await sleep(settleMs);
    const kb = treeMemoryKb(child.pid);
    return { mb: kb.pss / 1024, own: kb.own / 1024 };
  } finally {
    for (const pid of tree(child.pid).reverse()) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', resolve)));
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const x = await startXServer();
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-'));
const env = {
  ...process.env,
  DISPLAY: x.display,
  HOME: home,
  XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CACHE_HOME: path.join(home, 'cache'),
  XDG_CONFIG_HOME: path.join(home, 'config'),
  TARN_PROJECT: path.join(repo, 'demo', 'project'),
  NO_AT_BRIDGE: '1',  // no accessibility bus to look for
};
delete env.DBUS_SESSION_BUS_ADDRESS;
const results = { blank: [], page: [], chromium: [] };
const page = chromium ? await servePage() : null;
let driver;
try {
  driver = await WebDriver.start(env, { output: true });
  await oneStart(driver, true);   // warm the disk cache; not counted
  await oneStart(driver, false);
  if (chromium) await chromiumStart(env, page);
  for (let i = 0; i < rounds; i++) {
    results.blank.push(await oneStart(driver, true));
    results.page.push(await oneStart(driver, false));
    if (chromium) results.chromium.push(await chromiumStart(env, page));
  }
} finally {
  if (page) page.close();
  if (driver) await driver.stop();
  x.stop();
  fs.rmSync(home, { recursive: true, force: true });
}

const summary = (list) => ({
  ms: median(list.map((r) => r.ms)), mb: median(list.map((r) => r.mb)), own: median(list.map((r) => r.own)),
});
const blank = summary(results.blank);
const ours = summary(results.page);
const late = results.page.filter((r) => r.how === 'late').length;
console.log(`rounds: ${rounds} of each (median)`);
console.log(`start to first frame of Home   blank ${blank.ms.toFixed(0)} ms   launcher ${ours.ms.toFixed(0)} ms   ratio ${(ours.ms / blank.ms).toFixed(2)}`);
console.log(`process tree PSS, settled      blank ${blank.mb.toFixed(1)} MB   launcher ${ours.mb.toFixed(1)} MB   ratio ${(ours.mb / blank.mb).toFixed(2)}`);
console.log(`  of it private                blank ${blank.own.toFixed(1)} MB   launcher ${ours.own.toFixed(1)} MB   ratio ${(ours.own / blank.own).toFixed(2)}`);
if (chromium) {
  const other = { mb: median(results.chromium.map((r) => r.mb)), own: median(results.chromium.map((r) => r.own)) };
  console.log(`against Chromium (same page)   PSS ${other.mb.toFixed(1)} MB, launcher ${(ours.mb / other.mb).toFixed(2)}x   private ${other.own.toFixed(1)} MB, launcher ${(ours.own / other.own).toFixed(2)}x`);
} else {
  console.log('Chromium is not installed here: no comparison with it');
}
const counted = (how) => results.page.filter((r) => r.how === how).length;
console.log(`Home's frame found: ${counted('watched')} watched, ${counted('animations')} from its animations, ${late} late`);
if (late) console.log(`(${late} of ${rounds} launcher starts had Home drawn with its animations standing still: their times are upper bounds)`);
