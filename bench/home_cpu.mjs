// Home's CPU time in the window, with the pointer moving and after a minute
// without input, against Chromium showing the same page set in the same run.
//
//   node bench/home_cpu.mjs      (HOME_CPU_SECONDS=10 for a quick try; default 30)
//   HOME_CPU_ROUNDS=N            rounds of every window (default 2; made even)
//
// Optional, for the page as it was at an earlier revision:
//   HOME_CPU_BASELINE=REV        Chromium also shows the page set of git revision REV
//   TARN_BASELINE_BIN=DIR        a tarn-launcher built at REV, measured on Home too
//
// Each window, alone on a private X server, shows Home with one featured map
// (six starts, a 256 × 256 preview), the pointer over its middle, and is
// left to settle for the same time once Home shows the map. The CPU time
// (user and system) of its whole process tree (the launcher's window, web
// and network processes, or Chromium's processes) is taken over the given
// seconds:
// - active: the pointer moves over the page ten times a second (xdotool);
// - idle: after the page's quiet period (60 s) and a margin without any input;
// - at rest: Chromium on the earlier page, and the earlier launcher, a few
//   seconds after start without input (that page knows no quiet period).
// Every other round starts the windows in reverse order. It prints each
// figure as a share of one core, by order and over all rounds, and as a
// ratio to Chromium showing the same page in this run, with the settled
// memory of every tree.
// Chromium shows the page as the window shows it, answered by the
// launcher's back end (tarn-invoke) on a project of its own with the same
// map. Chromium is optional (without it only the launchers are measured). Uses the
// programs of build/bin (set TARN_BIN_DIR for another): build them without
// the sanitizers, as scripts/run does, or the numbers say little.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeProject } from '../tests/e2e/test_project.mjs';
import { MEMORY_FIGURES, cpuBetween, treeCpu, treeMemoryKb } from './process_tree.mjs';
import {
  MAP, chromium, featureOneMap, movePointer as movePointerFor, pageFiles, pointAt, repo, sleep, withChromium, withLauncher,
} from './page_windows.mjs';
import { alternate, printByOrder, printCompared } from './rounds.mjs';

const binDir = process.env.TARN_BIN_DIR || path.join(repo, 'build', 'bin');
const launcher = path.join(binDir, 'tarn-launcher');
const baselineRev = process.env.HOME_CPU_BASELINE || '';
const baselineLauncher = process.env.TARN_BASELINE_BIN ? path.join(process.env.TARN_BASELINE_BIN, 'tarn-launcher') : '';
const seconds = Number(process.env.HOME_CPU_SECONDS || 30);
const rounds = Number(process.env.HOME_CPU_ROUNDS || 2);
for (const file of [launcher, baselineLauncher].filter(Boolean)) {
  if (!fs.existsSync(file)) {
    console.error(`no launcher at ${file}: run scripts/build first (or set TARN_BIN_DIR / TARN_BASELINE_BIN)`);
    process.exit(1);
  }
}
for (const [name, value] of [['HOME_CPU_SECONDS', seconds], ['HOME_CPU_ROUNDS', rounds]]) {
  if (!(value > 0)) {
    console.error(`${name} must be a positive number`);
    process.exit(1);
  }
}
const settleMs = 5000;       // start-up work and the first draws end within this, on either side
const quietMs = 60000 + 5000;  // the page's quiet period, and a margin

// ---- measuring --------------------------------------------------------------------

const cpuShare = (s) => s / seconds;

// The share of one core ROOT's tree spends over the measuring window, while
// DURING runs (a promise that ends with the window) when given.
async function measure(root, during) {
  const before = treeCpu(root);
  await Promise.all([sleep(seconds * 1000), during]);
  return cpuShare(cpuBetween(before, treeCpu(root)).total);
}

// Moves the pointer over the page ten times a second for the measuring window.
const movePointer = (display, box) => movePointerFor(display, box, seconds);

// Runs in the page: whether Home shows the featured map with its starts.
const HOME_SHOWN = `document.querySelectorAll('#view .holo .blip').length === ${MAP[2]}`;

// ROOT's tree on Home, once shown with the pointer at the middle of BOX and
// settled: active then idle (WITH_IDLE), or only at rest, with the tree's
// memory taken at the same time after start in both kinds of run. CALM
// tells whether the page has calmed down.
async function measureHome(root, { display, box, calm }, { withIdle }) {
  pointAt(display, box.x + box.w / 2, box.y + box.h / 2);
  await sleep(settleMs);
  const result = {};
  if (!withIdle) {
    result.rest = await measure(root);
    result.memory = treeMemoryKb(root);
  } else {
    result.active = await measure(root, movePointer(display, box));
    result.memory = treeMemoryKb(root);
    result.activeCalm = await calm();
    await sleep(quietMs);
    result.idle = await measure(root);
    result.idleCalm = await calm();
  }
  return result;
}

// ---- the launcher -----------------------------------------------------------------

// LAUNCHER on Home: active then idle (WITH_IDLE), or only at rest.
async function launcherRun(program, { withIdle }) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-home-'));
  const { project, game } = makeProject(temp, path.dirname(program));
  featureOneMap(game);
  try {
    return await withLauncher(program, { project, temp }, async ({ driver, pid, display, box }) => {
      await driver.until(() => driver.inPage(`return ${HOME_SHOWN};`), 'the featured map on Home', 20000);
      const calm = () => driver.inPage(`return document.body.classList.contains('calm');`);
      const result = await measureHome(pid, { display, box, calm }, { withIdle });
      result.focused = await driver.inPage('return document.hasFocus();');
      if (!(await driver.inPage(`return !!document.querySelector('#view .hero');`))) throw new Error('the window left Home');
      return result;
    });
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// ---- Chromium ---------------------------------------------------------------------

// Chromium showing FILES as the launcher's window shows them, at the
// launcher's size: active then idle (WITH_IDLE), or only at rest.
function chromiumRun(files, { withIdle }) {
  return withChromium(binDir, files, {}, async (browser) => {
    const deadline = Date.now() + 20000;
    while (!(await browser.evaluate(HOME_SHOWN))) {
      if (Date.now() > deadline) throw new Error('Chromium did not show the featured map on Home within 20 s');
      await sleep(20);
    }
    const calm = () => browser.evaluate(`document.body.classList.contains('calm')`);
    return measureHome(browser.pid, { ...browser, calm }, { withIdle });
  });
}

// ---- the run --------------------------------------------------------------------

const loadAtStart = os.loadavg();
const EARLIER = 'earlier launcher';
const EARLIER_PAGE = 'Chromium, earlier page';
const run = await alternate([
  { name: 'launcher', run: () => launcherRun(launcher, { withIdle: true }) },
  ...(chromium ? [{ name: 'Chromium', run: () => chromiumRun(pageFiles(''), { withIdle: true }) }] : []),
  ...(baselineLauncher ? [{ name: EARLIER, run: () => launcherRun(baselineLauncher, { withIdle: false }) }] : []),
  ...(chromium && baselineRev ? [{ name: EARLIER_PAGE, run: () => chromiumRun(pageFiles(baselineRev), { withIdle: false }) }] : []),
], rounds);
const orders = chromium ? ['launcher first', 'Chromium first'] : ['launcher first', 'launcher last'];
const sides = chromium ? ['launcher', 'Chromium'] : ['launcher'];
const againstChromium = chromium ? [['launcher', 'Chromium']] : [];

const pct = (key) => (r) => r[key] * 100;
console.log(`CPU of the window's process tree on Home over ${seconds} s (launcher: window, web and network processes), ` +
  `in % of one core: medians of ${run.rounds} rounds, every other in reverse order`);
printCompared('pointer moving', run, orders, { names: sides, pick: pct('active'), digits: 1, ratios: againstChromium });
printCompared(`${quietMs / 1000} s without input`, run, orders, { names: sides, pick: pct('idle'), digits: 1, ratios: againstChromium });
if (baselineLauncher || baselineRev) {
  const earlier = [...(baselineLauncher ? [EARLIER] : []), ...(chromium && baselineRev ? [EARLIER_PAGE] : [])];
  printCompared(`at rest, a few seconds after start (earlier: ${baselineRev || 'baseline'})`, run, orders,
    { names: earlier, pick: pct('rest'), digits: 1, ratios: earlier.length === 2 ? [earlier] : [] });
  const activeAgainst = (name) => (m) => m('launcher', pct('active')) / m(name, pct('rest'));
  printByOrder('launcher, pointer moving, against the earlier ones at rest', run, orders, earlier.map((name) => (
    { head: `launcher moving/${name} at rest`, value: activeAgainst(name) })));
}
const flags = (key) => run.figures.launcher.map((r) => r[key]).join(', ');
console.log(`launcher by round: focused: ${flags('focused')}; calm while active: ${flags('activeCalm')}; calm when idle: ${flags('idleCalm')}`);
if (!chromium) console.log('Chromium is not installed here: no comparison with it');
const memorySides = [...sides, ...(baselineLauncher ? [EARLIER] : [])];
console.log(`memory of each process tree, ${(settleMs / 1000) + seconds} s after Home showed:`);
for (const figure of MEMORY_FIGURES) {
  printCompared(`  ${figure.what}`, run, orders, {
    names: memorySides, pick: (r) => figure.value(r.memory), digits: figure.digits,
    ratios: figure.ratios ? [...againstChromium, ...(baselineLauncher ? [['launcher', EARLIER]] : [])] : [],
  });
}
const load = (l) => l.map((v) => v.toFixed(2)).join(', ');
console.log(`load average at start: ${load(loadAtStart)}; at the end: ${load(os.loadavg())} (${os.cpus().length} cores)`);
