// Two pages that cost more than they should, each against its own baseline,
// in one run:
// - Skirmish with a map chosen and the second army's start picked, pointer
//   still, in the window against Chromium showing the same page set with the
//   same map, picked the same way; both measured once the pick's ripple has
//   run its rounds;
// - a lobby at rest (its host and a second player seated, nothing changing)
//   against the same window resting on the Chat page, both awake (the
//   pointer touches the window every 20 s, so neither calms down).
//
//   node bench/page_cost.mjs      (PAGE_COST_SECONDS=10 for a quick try; default 30)
//   PAGE_COST_BASELINE=REV        Chromium also shows Skirmish as git revision REV had it
//
// The CPU time (user and system) of each window's whole process tree is taken
// over the given seconds, after the view has settled, awake and focused, and
// printed as a share of one core and as a ratio to its baseline (goals:
// Skirmish at most 0.5x Chromium, the lobby within 2x the Chat page). For
// the lobby and the Chat page it also counts how often the view's markup
// was replaced. Chromium is optional (without it Skirmish is measured
// alone). Uses the programs of build/bin (set TARN_BIN_DIR for another):
// build them without the sanitizers, as scripts/run does, or the numbers say
// little.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WebDriver, startXServer, windowEnv } from '../tests/e2e/webdriver.mjs';
import { makeProject, playsOnline } from '../tests/e2e/test_project.mjs';
import { startFakeServer } from '../tests/e2e/fake_server.mjs';
import { childRunning, cpuBetween, treeCpu } from './process_tree.mjs';
import {
  AWAKE, RIPPLE_DONE, chatThenLobby, chromium, featureOneMap, pageFiles, repo, restPointer, seatAnnAndBo, sleep, startChromium, whileAwake,
} from './page_windows.mjs';

const binDir = process.env.TARN_BIN_DIR || path.join(repo, 'build', 'bin');
const needed = ['tarn-launcher', 'tarn-fake-server', 'tarn-fake-game'];
for (const program of needed) {
  if (!fs.existsSync(path.join(binDir, program))) {
    console.error(`no ${program} in ${binDir}: run scripts/build first (or set TARN_BIN_DIR)`);
    process.exit(1);
  }
}
const launcher = path.join(binDir, 'tarn-launcher');
const seconds = Number(process.env.PAGE_COST_SECONDS || 30);
if (!(seconds > 0)) {
  console.error('PAGE_COST_SECONDS must be a positive number');
  process.exit(1);
}
const baselineRev = process.env.PAGE_COST_BASELINE || '';
const settleMs = 5000;  // start-up work, a view's first loads and its first draw end within this

// The share of one core ROOT's tree spends over the measuring window.
async function measure(root) {
  const before = treeCpu(root);
  await sleep(seconds * 1000);
  return cpuBetween(before, treeCpu(root)).total / seconds;
}

// The launcher with the project PROJECT on its own X server; RUN gets the
// driver, the launcher's process, the X display and where the pointer rests.
async function withLauncher(project, temp, run) {
  const xserver = await startXServer();
  let driver;
  try {
    driver = await WebDriver.start(windowEnv({ display: xserver.display, project, temp }));
    await driver.newSession(launcher, ['--automation']);
    await driver.timeouts({ script: 30000 });
    await driver.pageDrawn();
    const pid = childRunning(driver.child.pid, launcher);
    if (pid === null) throw new Error('the launcher\'s process was not found');
    const box = await driver.inPage('return { x: screenX, y: screenY, w: outerWidth, h: outerHeight };');
    return await run(driver, pid, xserver.display, restPointer(xserver.display, box));
  } finally {
    if (driver) await driver.stop();
    xserver.stop();
  }
}

// ---- Skirmish with a start selected -------------------------------------------------

const PICK_SECOND = `document.querySelector('#view .slots tr[data-row="1"] td').click();`;
const SECOND_PICKED = `!!document.querySelector('#view .map-spots .spot-mark.sel[data-spot="1"]')`;

// Picks the second army's start through INPAGE (a script's value), waits for
// the ripple to rest, and measures ROOT's tree awake.
async function pickedStartCost(inPage, root, display, rest) {
  await inPage(PICK_SECOND);
  const deadline = Date.now() + 20000;
  while (!(await inPage(`${SECOND_PICKED} && ${RIPPLE_DONE}`))) {
    if (Date.now() > deadline) throw new Error('the picked start\'s ripple did not rest within 20 s');
    await sleep(50);
  }
  const share = await whileAwake(display, rest, () => measure(root));
  if (!(await inPage(`${SECOND_PICKED} && ${AWAKE}`))) {
    throw new Error('the window left Skirmish, its focus, or woke no more while it was measured');
  }
  return share;
}

async function skirmishInLauncher() {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-cost-'));
  try {
    const { project, game } = makeProject(temp, binDir);
    featureOneMap(game);
    return await withLauncher(project, temp, async (driver, pid, display, rest) => {
      await driver.inPage(`document.querySelector('.nav[data-view="play"]').click();`);
      await driver.until(() => driver.inPage(`return !!document.querySelector('#view .map-spots .spot-mark.sel');`),
        'Skirmish', 20000);
      await sleep(settleMs);
      return pickedStartCost((script) => driver.inPage(`return ${script}`), pid, display, rest);
    });
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// Chromium at the same view of the page files of git revision REV (of src/ui
// without one), with the same map, the second army's start picked the same way.
async function skirmishInChromium(rev) {
  const browser = await startChromium(pageFiles(rev), { hash: '#play' });
  try {
    const rest = restPointer(browser.display, browser.box);
    await browser.evaluate(`new Promise((done) => { const look = () => (document.querySelector('#view .map-spots .spot-mark.sel') ? done() : requestAnimationFrame(look)); look(); })`);
    await sleep(settleMs);
    return await pickedStartCost((script) => browser.evaluate(script), browser.pid, browser.display, rest);
  } finally {
    await browser.stop();
  }
}

// ---- a lobby at rest against the Chat page ------------------------------------------

async function lobbyAgainstChat() {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-cost-'));
  const { project } = makeProject(temp, binDir);
  playsOnline(project);
  const server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 20000 }, { name: 'chat', poll_cap_ms: 25000 }] });
  try {
    await seatAnnAndBo(server, project);
    return await withLauncher(project, temp, (driver, pid, display, rest) =>
      chatThenLobby(driver, server, { display, rest, settleMs, measure: () => measure(pid) }));
  } finally {
    server.stop();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// ---- the run --------------------------------------------------------------------

const loadAtStart = os.loadavg();
const skirmish = await skirmishInLauncher();
const browserSkirmish = chromium ? await skirmishInChromium('') : null;
const earlierSkirmish = chromium && baselineRev ? await skirmishInChromium(baselineRev) : null;
const online = await lobbyAgainstChat();

const pct = (share) => `${(share * 100).toFixed(1).padStart(6)}% of one core`;
console.log(`CPU of each window's process tree over ${seconds} s, pointer still, window focused and awake`);
console.log(`  launcher, Skirmish with a start selected:  ${pct(skirmish)}` +
  (browserSkirmish ? `   ${(skirmish / browserSkirmish).toFixed(2)}x Chromium (goal: at most 0.50x)` : ''));
if (browserSkirmish) console.log(`  Chromium, Skirmish with a start selected:  ${pct(browserSkirmish)}`);
else console.log('  Chromium is not installed here: no comparison with it');
if (earlierSkirmish) {
  console.log(`  Chromium, Skirmish of ${baselineRev}:${' '.repeat(Math.max(1, 22 - baselineRev.length))}${pct(earlierSkirmish)}` +
    `   launcher ${(skirmish / earlierSkirmish).toFixed(2)}x this`);
}
console.log(`  launcher, Chat page:                       ${pct(online.chat.value)}   (${online.chat.redraws} redraws of the view)`);
console.log(`  launcher, a lobby at rest:                 ${pct(online.lobby.value)}   ${(online.lobby.value / online.chat.value).toFixed(2)}x the Chat page ` +
  `(goal: at most 2x; ${online.lobby.redraws} redraws of the view)`);
const load = (l) => l.map((v) => v.toFixed(2)).join(', ');
console.log(`load average at start: ${load(loadAtStart)}; at the end: ${load(os.loadavg())} (${os.cpus().length} cores)`);
