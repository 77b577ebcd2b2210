// Home's CPU time in the window, with the pointer moving and after a minute
// without input, against Chromium showing the same page set in the same run.
//
//   node bench/home_cpu.mjs      (HOME_CPU_SECONDS=10 for a quick try; default 30)
//
// Optional, for the page as it was at an earlier revision:
//   HOME_CPU_BASELINE=REV        Chromium also shows the page set of git revision REV
//   TARN_BASELINE_BIN=DIR        a tarn-launcher built at REV, measured on Home too
//
// Each window, alone on a private X server, shows Home with one featured map
// (six starts, a 256 × 256 preview). The CPU time (user and system) of its
// whole process tree (the launcher's window, web and network processes, or
// Chromium's processes) is taken over the given seconds:
// - active: the pointer moves over the page ten times a second (xdotool);
// - idle: after the page's quiet period (60 s) and a margin without any input;
// - at rest: Chromium on the earlier page, and the earlier launcher, a few
//   seconds after start without input (that page knows no quiet period).
// It prints each as a share of one core and as a ratio to Chromium showing
// the same page in this run, with the settled PSS of the launchers' trees.
// Chromium is optional (without it only the launchers are measured). Uses the
// programs of build/bin (set TARN_BIN_DIR for another): build them without
// the sanitizers, as scripts/run does, or the numbers say little.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WebDriver, startXServer, windowEnv } from '../tests/e2e/webdriver.mjs';
import { makeProject } from '../tests/e2e/test_project.mjs';
import { childRunning, cpuBetween, treeCpu, treeMemoryKb } from './process_tree.mjs';
import { MAP, chromium, featureOneMap, movePointer as movePointerFor, pageFiles, pointAt, repo, sleep, startChromium } from './page_windows.mjs';

const binDir = process.env.TARN_BIN_DIR || path.join(repo, 'build', 'bin');
const launcher = path.join(binDir, 'tarn-launcher');
const baselineRev = process.env.HOME_CPU_BASELINE || '';
const baselineLauncher = process.env.TARN_BASELINE_BIN ? path.join(process.env.TARN_BASELINE_BIN, 'tarn-launcher') : '';
const seconds = Number(process.env.HOME_CPU_SECONDS || 30);
for (const file of [launcher, baselineLauncher].filter(Boolean)) {
  if (!fs.existsSync(file)) {
    console.error(`no launcher at ${file}: run scripts/build first (or set TARN_BIN_DIR / TARN_BASELINE_BIN)`);
    process.exit(1);
  }
}
if (!(seconds > 0)) {
  console.error('HOME_CPU_SECONDS must be a positive number');
  process.exit(1);
}
const settleMs = 5000;       // start-up work and the first draw end within this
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

// The tree's proportional set size in MB.
const treePssMb = (root) => treeMemoryKb(root).pss / 1024;

// ---- the launcher -----------------------------------------------------------------

// LAUNCHER on Home: active then idle (WITH_IDLE), or only at rest.
async function launcherRun(program, { withIdle }) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-home-'));
  const { project, game } = makeProject(temp, path.dirname(program));
  featureOneMap(game);
  const xserver = await startXServer();
  let driver;
  try {
    driver = await WebDriver.start(windowEnv({ display: xserver.display, project, temp }));
    await driver.newSession(program, ['--automation']);
    await driver.timeouts({ script: 30000 });
    await driver.pageDrawn();
    await driver.until(() => driver.inPage(`return document.querySelectorAll('#view .holo .blip').length === ${MAP[2]};`),
      'the featured map on Home', 20000);
    const pid = childRunning(driver.child.pid, program);
    if (pid === null) throw new Error('the launcher\'s process was not found');
    const box = await driver.inPage('return { x: screenX, y: screenY, w: outerWidth, h: outerHeight };');
    pointAt(xserver.display, box.x + box.w / 2, box.y + box.h / 2);
    await sleep(settleMs);
    const result = {};
    // The memory is taken at the same time after start in both kinds of run.
    if (!withIdle) {
      result.rest = await measure(pid);
      result.pss = treePssMb(pid);
    } else {
      result.active = await measure(pid, movePointer(xserver.display, box));
      result.pss = treePssMb(pid);
      result.activeCalm = await driver.inPage(`return document.body.classList.contains('calm');`);
      await sleep(quietMs);
      result.idle = await measure(pid);
      result.idleCalm = await driver.inPage(`return document.body.classList.contains('calm');`);
    }
    result.focused = await driver.inPage('return document.hasFocus();');
    if (!(await driver.inPage(`return !!document.querySelector('#view .hero');`))) throw new Error('the window left Home');
    return result;
  } finally {
    if (driver) await driver.stop();
    xserver.stop();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// ---- Chromium ---------------------------------------------------------------------

// Chromium showing FILES in an app window of the launcher's size: active
// then idle (WITH_IDLE), or only at rest.
async function chromiumRun(files, { withIdle }) {
  const browser = await startChromium(files);
  try {
    await sleep(settleMs);
    pointAt(browser.display, browser.box.x + browser.box.w / 2, browser.box.y + browser.box.h / 2);
    await sleep(settleMs);
    const result = {};
    if (!withIdle) {
      result.rest = await measure(browser.pid);
    } else {
      result.active = await measure(browser.pid, movePointer(browser.display, browser.box));
      await sleep(quietMs);
      result.idle = await measure(browser.pid);
    }
    return result;
  } finally {
    await browser.stop();
  }
}

// ---- the run --------------------------------------------------------------------

const loadAtStart = os.loadavg();
const ours = await launcherRun(launcher, { withIdle: true });
const oldOurs = baselineLauncher ? await launcherRun(baselineLauncher, { withIdle: false }) : null;
const browser = chromium ? await chromiumRun(pageFiles(''), { withIdle: true }) : null;
const oldBrowser = chromium && baselineRev ? await chromiumRun(pageFiles(baselineRev), { withIdle: false }) : null;

const pct = (share) => `${(share * 100).toFixed(1).padStart(6)}% of one core`;
const ratio = (a, b) => (b ? `   ${(a / b).toFixed(2)}x Chromium` : '');
console.log(`CPU of the window's process tree on Home over ${seconds} s (launcher: window, web and network processes)`);
console.log(`  launcher, pointer moving:          ${pct(ours.active)}${ratio(ours.active, browser && browser.active)}` +
  `${oldBrowser ? ratio(ours.active, oldBrowser.rest).replace('Chromium', 'Chromium on the earlier page') : ''}`);
console.log(`  launcher, ${quietMs / 1000} s without input:    ${pct(ours.idle)}${ratio(ours.idle, browser && browser.idle)}`);
console.log(`    focused: ${ours.focused}; calm while active: ${ours.activeCalm}; calm when idle: ${ours.idleCalm}`);
if (browser) {
  console.log(`  Chromium, pointer moving:          ${pct(browser.active)}`);
  console.log(`  Chromium, ${quietMs / 1000} s without input:    ${pct(browser.idle)}`);
}
if (oldOurs) console.log(`  earlier launcher (${baselineRev || 'baseline'}), at rest:  ${pct(oldOurs.rest)}${ratio(oldOurs.rest, oldBrowser && oldBrowser.rest)}`);
if (oldBrowser) console.log(`  Chromium, earlier page, at rest:   ${pct(oldBrowser.rest)}`);
if (oldOurs) console.log(`  launcher active / earlier launcher at rest: ${(ours.active / oldOurs.rest).toFixed(2)}`);
console.log(`process tree PSS, ${(settleMs / 1000) + seconds} s after Home showed: launcher ${ours.pss.toFixed(1)} MB${oldOurs ? `, earlier launcher ${oldOurs.pss.toFixed(1)} MB (${(ours.pss / oldOurs.pss).toFixed(2)}x)` : ''}`);
if (!chromium) console.log('Chromium is not installed here: no comparison with it');
const load = (l) => l.map((v) => v.toFixed(2)).join(', ');
console.log(`load average at start: ${load(loadAtStart)}; at the end: ${load(os.loadavg())} (${os.cpus().length} cores)`);
