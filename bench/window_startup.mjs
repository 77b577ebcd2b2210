// The window's start-up and memory, against a blank page in the same web
// view and against Chromium showing the same page with the same answers.
//
//   node bench/window_startup.mjs [ROUNDS]      (default 6 rounds of each; made even)
//   TARN_BEFORE_BIN_DIR=DIR node bench/window_startup.mjs [ROUNDS]
//
// With TARN_BEFORE_BIN_DIR, the launcher of that folder's programs (an
// earlier build, its page set embedded in it) starts in the same rounds too,
// "before", so a change is weighed against the build without it in one run,
// under the same load.
//
// Starts tarn-launcher on a private X server, alternately on the page set
// and on an empty page (--blank), and, when
// Chromium is installed, Chromium in an app window showing the same page set
// as the window shows it: its script interface first, every command answered
// by the launcher's back end on the same project (tarn-invoke, see
// startChromium), started with it, as the launcher's starts with its
// window. For each start it takes:
// - the time from starting the program to the first frame that shows what
//   the start is for: Home with its featured map, as the page marks it on its
//   own clock, read the same way on both sides; for the blank page, its
//   first frame as the window reports it (--report-start);
// - the memory of the window's whole process tree (for the launcher the
//   window's process, the web process and the network process) a fixed time
//   after that first frame, on every side alike: its proportional set size
//   (PSS), which moves with the other web processes on the machine (counted
//   beside it), and the PSS of its anonymous and shared memory and its
//   Private_Dirty, which move less;
// - the CPU time spent up to that first frame of Home, read from the outside
//   as the start runs (see cpuSampler): by the whole process tree, by its
//   page process (the web process; Chromium's renderer) and by that
//   process's main thread, where the page's scripts, style, layout and
//   painting run. On a busy machine these move less than the clock does.
// A start counts only when its Home shows the back end's answers (the dock
// follows the `install` answer, the featured map the `maps` answer), both
// asked again once the time is taken. One start of each comes first,
// uncounted; then every other round starts them in reverse order. It prints
// the medians of each order and of all rounds, and the launcher's as ratios
// to the blank page and to Chromium. Uses the programs of build/bin (set
// TARN_BIN_DIR for another); build them without the sanitizers, as the
// README's Benchmarks section says, or the numbers say little.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { WebDriver, attachSession, freePort, startXServer } from '../tests/e2e/webdriver.mjs';
import { makeProject } from '../tests/e2e/test_project.mjs';
import { MEMORY_FIGURES, cpuSampler, treeMemoryKb } from './process_tree.mjs';
import { MAP, chromium, featureOneMap, launcherBackEnd, pageFiles, repo, sleep, startChromium } from './page_windows.mjs';
import { alternate, printCompared } from './rounds.mjs';

const binDir = process.env.TARN_BIN_DIR || path.join(repo, 'build', 'bin');
const launcher = path.join(binDir, 'tarn-launcher');
const beforeDir = process.env.TARN_BEFORE_BIN_DIR || '';
const launcherBefore = beforeDir ? path.join(beforeDir, 'tarn-launcher') : '';
const rounds = Number(process.argv[2] || 6);
const settleMs = 6000;  // the web process keeps growing for a few seconds after the first frame

if (!fs.existsSync(launcher)) {
  console.error(`no launcher at ${launcher}: run scripts/build first (or set TARN_BIN_DIR)`);
  process.exit(1);
}
if (launcherBefore && !fs.existsSync(launcherBefore)) {
  console.error(`no launcher at ${launcherBefore} (TARN_BEFORE_BIN_DIR)`);
  process.exit(1);
}

// Milliseconds since 1970 with a fraction; the page's clock is the same one.
const now = () => performance.timeOrigin + performance.now();

// Runs in the page (with `done` to call): the time of the first frame that
// showed Home with its featured map, as the page marks it on its clock
// ("home-shown", at the animation frame after the hologram's first paint),
// read the same way in both browsers once the mark is there.
const HOME_FRAME = `
  const look = () => {
    const mark = performance.getEntriesByName('home-shown')[0];
    if (mark) done(performance.timeOrigin + mark.startTime);
    else setTimeout(look, 10);
  };
  look();`;
// A page script with `done` to call, as the driver and as Chromium run it.
const byDriver = (body) => `const done = arguments[arguments.length - 1];\n${body}`;
const inChromium = (body) => `new Promise((done) => {\n${body}\n})`;
// Home features the one map both sides have.
const FEATURED = `!!document.querySelector('#view .holo') && document.querySelector('#view .hero').textContent.includes(${JSON.stringify(MAP[1])})`;

// Runs in the page once the time is taken: asks the back end again and tells
// whether Home shows its answers: the dock's "Game not found" exactly when
// `install` says not found, the featured map exactly when `maps` has maps,
// and "Maps ready" (where Home draws it) the number of maps.
const SHOWS_ANSWERS = `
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

// Resolves with the time at which CHILD's standard output next holds a line
// starting with WORD, and that line's rest.
function nextLine(child, word) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => { child.stdout.off('data', hear); reject(new Error(`no "${word}" within 30 s`)); }, 30000);
    const hear = (d) => {
      text += d;
      const line = text.split('\n').slice(0, -1).find((l) => l === word || l.startsWith(word + ' '));
      if (line === undefined) return;
      const when = now();
      clearTimeout(timer);
      child.stdout.off('data', hear);
      resolve({ when, rest: line.slice(word.length).trim() });
    };
    child.stdout.on('data', hear);
  });
}

// ROOT's tree's memory (see treeMemoryKb) SETTLEMS after the first frame AT.
async function settledMemory(root, at) {
  await sleep(Math.max(0, at + settleMs - now()));
  return treeMemoryKb(root);
}

// Runs READ (given a driver) on the running launcher whose remote inspector
// listens on INSPECTOR, through a WebDriver session attached to it (which
// leaves the page as it is); gives READ's value.
async function throughDriver(inspector, read) {
  const driver = await WebDriver.start(env, { target: inspector });
  try {
    await attachSession(driver);
    return await read(driver);
  } finally {
    await driver.stop();
  }
}

// One start of the launcher, started here as a player starts it (the clock
// runs from just before its process starts, as for Chromium): the blank
// page's time is its first drawn frame after loading, as the window itself
// reports it (--report-start); the launcher's is the first frame of Home, as
// the page marked it, read once the window has reported its first frame
// (the launcher then also runs WebKit's remote inspector, to be read).
async function oneStart(blank, program = launcher) {
  const inspector = blank ? null : `127.0.0.1:${await freePort()}`;
  const args = blank ? ['--blank', '--report-start'] : ['--automation', '--report-start'];
  const started = now();
  const child = spawn(program, args, { env: blank ? env : { ...env, WEBKIT_INSPECTOR_SERVER: inspector },
    stdio: ['ignore', 'pipe', 'ignore'] });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const cpu = cpuSampler(child.pid, now);
  try {
    // "first-frame ORIGIN TITLE": the empty page has no origin ("null") and no title.
    const { when, rest } = await nextLine(child, 'first-frame');
    let at = when;
    if (blank) {
      if (rest !== 'null') throw new Error(`the blank start showed "${rest}", not the empty page`);
    } else {
      at = await throughDriver(inspector, async (driver) => {
        const home = await driver.executeAsync(byDriver(HOME_FRAME));
        if (!(await driver.execute(`return ${FEATURED};`))) throw new Error(`the launcher's Home does not feature ${MAP[1]}`);
        const problems = await driver.executeAsync(byDriver(SHOWS_ANSWERS));
        if (problems.length) throw new Error(`the launcher's Home does not show the back end's answers: ${problems.join('; ')}`);
        return home;
      });
    }
    cpu.stop();
    return { ms: at - started, cpu: blank ? null : cpu.at(at), memory: await settledMemory(child.pid, at) };
  } finally {
    cpu.stop();
    child.kill('SIGTERM');
    await ended;
  }
}

// One Chromium start showing the launcher's page and answers (see
// startChromium), timed and measured as the launcher's is (its private X
// server is up before the clock starts).
async function chromiumStart() {
  // A back end of its own from the start, as the launcher's starts with its window.
  const backEnd = launcherBackEnd(binDir, env);
  const browser = await startChromium(pageFiles(''), { backEnd });
  const cpu = cpuSampler(browser.pid, now);
  try {
    const at = await browser.evaluate(inChromium(HOME_FRAME));
    cpu.stop();
    if (!(await browser.evaluate(FEATURED))) throw new Error(`Chromium's Home does not feature ${MAP[1]}`);
    const problems = await browser.evaluate(inChromium(SHOWS_ANSWERS));
    if (problems.length) throw new Error(`Chromium's Home does not show the back end's answers: ${problems.join('; ')}`);
    const memory = await settledMemory(browser.pid, at);
    return { ms: at - browser.started, cpu: cpu.at(at), memory };
  } finally {
    cpu.stop();
    await browser.stop();
    backEnd.stop();
  }
}

const x = await startXServer();
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-'));
// Home features the one map of the project both sides are answered from.
const { project, game } = makeProject(home, binDir);
featureOneMap(game);
const env = {
  ...process.env,
  DISPLAY: x.display,
  HOME: home,
  XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CACHE_HOME: path.join(home, 'cache'),
  XDG_CONFIG_HOME: path.join(home, 'config'),
  TARN_PROJECT: project,
  NO_AT_BRIDGE: '1',  // no accessibility bus to look for
};
delete env.DBUS_SESSION_BUS_ADDRESS;
const subjects = [
  { name: 'blank', run: () => oneStart(true) },
  { name: 'launcher', run: () => oneStart(false) },
  ...(launcherBefore ? [{ name: 'before', run: () => oneStart(false, launcherBefore) }] : []),
  ...(chromium ? [{ name: 'Chromium', run: chromiumStart }] : []),
];
const loadAtStart = os.loadavg();
let run;
try {
  // One start of each, not counted: the disk cache warmed for every side alike.
  for (const subject of subjects) await subject.run();
  run = await alternate(subjects, rounds);
} finally {
  x.stop();
  fs.rmSync(home, { recursive: true, force: true });
}

const names = subjects.map((s) => s.name);
const orders = [`${names[0]} first`, `${names.at(-1)} first`];
const ratios = [['launcher', 'blank'], ...(launcherBefore ? [['launcher', 'before']] : []),
  ...(chromium ? [['launcher', 'Chromium']] : [])];
const load = (l) => l.map((v) => v.toFixed(2)).join(' ');
console.log(`medians of ${run.rounds} rounds, every other in reverse order; memory ${settleMs / 1000} s after the first frame on every side`);
console.log(`load average (1, 5, 15 min): ${load(loadAtStart)} at the start, ${load(os.loadavg())} at the end, on ${os.cpus().length} cores`);
printCompared('start to first frame of Home, ms', run, orders, { names, pick: (r) => r.ms, digits: 0, ratios });
const cpuRatios = ratios.filter(([, b]) => b !== 'blank');
for (const [what, key] of [['whole tree', 'total'], ['page process', 'page'], ['page process\'s main thread', 'pageMain']]) {
  printCompared(`CPU up to the first frame of Home, ${what}, ms`, run, orders, {
    names, pick: (r) => (r.cpu ? r.cpu[key] : NaN), digits: 0, ratios: cpuRatios,
  });
}
console.log('memory of the process tree:');
for (const figure of MEMORY_FIGURES) {
  printCompared(`  ${figure.what}`, run, orders, {
    names, pick: (r) => figure.value(r.memory), digits: figure.digits, ratios: figure.ratios ? ratios : [],
  });
}
if (!chromium) console.log('Chromium is not installed here: no comparison with it');
