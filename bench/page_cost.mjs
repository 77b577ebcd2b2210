// Two pages that cost more than they should, each against its own baseline,
// in one run:
// - Skirmish with a map chosen and a start selected, pointer still, in the
//   window (measured from the moment a start is picked) against Chromium
//   showing the same page set at the same view;
// - a lobby at rest (its host and a second player seated, nothing changing)
//   against the same window resting on the Chat page.
//
//   node bench/page_cost.mjs      (PAGE_COST_SECONDS=10 for a quick try; default 30)
//   PAGE_COST_BASELINE=REV        Chromium also shows Skirmish as git revision REV had it
//
// The CPU time (user and system) of each window's whole process tree is taken
// over the given seconds, after the view has settled, and printed as a share
// of one core and as a ratio to its baseline (goals: Skirmish at most 0.5x
// Chromium, the lobby within 2x the Chat page). For the lobby and the Chat
// page it also counts how often the view's markup was replaced. Chromium is
// optional (without it Skirmish is measured alone). Uses the programs of
// build/bin (set TARN_BIN_DIR for another): build them without the
// sanitizers, as scripts/run does, or the numbers say little.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WebDriver, startXServer, windowEnv } from '../tests/e2e/webdriver.mjs';
import { makeProject, playsOnline } from '../tests/e2e/test_project.mjs';
import { startFakeServer } from '../tests/e2e/fake_server.mjs';
import { childRunning, cpuBetween, treeCpu } from './process_tree.mjs';
import { chromium, featureOneMap, hostLobbyWithBo, pageFiles, pointAt, repo, sleep, startChromium } from './page_windows.mjs';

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

// Counts from now on how often the view's markup is replaced.
const countRedraws = (driver) => driver.inPage(`window.__viewDraws = 0;
  if (window.__viewWatch) window.__viewWatch.disconnect();
  window.__viewWatch = new MutationObserver((records) => { __viewDraws += records.length; });
  __viewWatch.observe(document.getElementById('view'), { childList: true });`);
const redrawsCounted = (driver) => driver.inPage('return window.__viewDraws;');

// The launcher with the project PROJECT on its own X server; RUN gets the
// driver, the launcher's process and the X display.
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
    // The pointer rests over the window, away from the map, so the window keeps the focus.
    pointAt(xserver.display, box.x + box.w - 60, box.y + box.h / 2);
    return await run(driver, pid);
  } finally {
    if (driver) await driver.stop();
    xserver.stop();
  }
}

// ---- Skirmish with a start selected -------------------------------------------------

async function skirmishInLauncher() {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-cost-'));
  try {
    const { project, game } = makeProject(temp, binDir);
    featureOneMap(game);
    return await withLauncher(project, temp, async (driver, pid) => {
      await driver.inPage(`document.querySelector('.nav[data-view="play"]').click();`);
      await driver.until(() => driver.inPage(`return !!document.querySelector('#view .map-spots .spot-mark.sel');`),
        'Skirmish', 20000);
      await sleep(settleMs);
      // The measure starts as the player picks the second army: the pick's own marking is in it.
      await driver.inPage(`document.querySelector('#view .slots tr[data-row="1"] td').click();`);
      const share = await measure(pid);
      if (!(await driver.inPage(`return !!document.querySelector('#view .map-spots .spot-mark.sel[data-spot="1"]') && document.hasFocus();`))) {
        throw new Error('the window left Skirmish, or its focus, while it was measured');
      }
      return share;
    });
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// Chromium at the same view of the page files of git revision REV (of src/ui
// without one): the page picks the player's own start as it draws.
async function skirmishInChromium(rev) {
  const browser = await startChromium(pageFiles(rev), { hash: '#play' });
  try {
    await sleep(settleMs);
    pointAt(browser.display, browser.box.x + browser.box.w - 60, browser.box.y + browser.box.h / 2);
    await sleep(settleMs);
    return await measure(browser.pid);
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
    await server.send({ op: 'point', project });
    await server.send({ op: 'account', project, name: 'Ann', token: 'tok-ann', id: 1 });
    for (const [token, id, name] of [['tok-ann', 1, 'Ann'], ['tok-bo', 2, 'Bo']]) {
      await server.send({ op: 'lobbies.account', token, id, name });
      await server.send({ op: 'chat.account', token, id, name, online: true });
    }
    for (const text of ['Morning, all', 'Anyone for a 1v1?', 'Hosting in a minute']) {
      await server.send({ op: 'chat.say', room: 0, id: 2, name: 'Bo', text });
    }
    await server.send({ op: 'answer', method: 'GET', path: '/api/v1/me', json: { admin: false, rating: 1500, rated: true } });
    await server.send({ op: 'answer', method: 'GET', path: '/api/v1/friends', json: { friends: [] } });
    return await withLauncher(project, temp, async (driver, pid) => {
      const inPage = (script) => driver.inPage(script);
      await inPage(`document.querySelector('.nav[data-view="chat"]').click();`);
      await driver.until(() => inPage(`return !!document.getElementById('chatText');`), 'the Chat page', 20000);
      await sleep(settleMs);
      await countRedraws(driver);
      const chat = await measure(pid);
      const chatDraws = await redrawsCounted(driver);

      await hostLobbyWithBo(driver, server);
      await sleep(settleMs);
      await countRedraws(driver);
      const inLobby = await measure(pid);
      const lobbyDraws = await redrawsCounted(driver);
      if (!(await inPage(`return !!document.getElementById('lchat') && location.hash === '#multiplayer' && document.hasFocus();`))) {
        throw new Error('the window left the lobby, or its focus, while it was measured');
      }
      return { chat, chatDraws, inLobby, lobbyDraws };
    });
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
console.log(`CPU of each window's process tree over ${seconds} s, pointer still, window focused`);
console.log(`  launcher, Skirmish with a start selected:  ${pct(skirmish)}` +
  (browserSkirmish ? `   ${(skirmish / browserSkirmish).toFixed(2)}x Chromium (goal: at most 0.50x)` : ''));
if (browserSkirmish) console.log(`  Chromium, Skirmish with a start selected:  ${pct(browserSkirmish)}`);
else console.log('  Chromium is not installed here: no comparison with it');
if (earlierSkirmish) {
  console.log(`  Chromium, Skirmish of ${baselineRev}:${' '.repeat(Math.max(1, 22 - baselineRev.length))}${pct(earlierSkirmish)}` +
    `   launcher ${(skirmish / earlierSkirmish).toFixed(2)}x this`);
}
console.log(`  launcher, Chat page:                       ${pct(online.chat)}   (${online.chatDraws} redraws of the view)`);
console.log(`  launcher, a lobby at rest:                 ${pct(online.inLobby)}   ${(online.inLobby / online.chat).toFixed(2)}x the Chat page ` +
  `(goal: at most 2x; ${online.lobbyDraws} redraws of the view)`);
const load = (l) => l.map((v) => v.toFixed(2)).join(', ');
console.log(`load average at start: ${load(loadAtStart)}; at the end: ${load(os.loadavg())} (${os.cpus().length} cores)`);
