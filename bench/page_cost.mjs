// Two pages that cost more than they should, each against its own baseline,
// in one run:
// - Skirmish with a map chosen and the second army's start picked, pointer
//   still, in the window against Chromium showing the same page set with the
//   same map, picked the same way (Chromium shows the page as the window
//   shows it, answered by the launcher's back end: see withChromium); both
//   measured once the pick's ripple has run its rounds;
// - a lobby at rest (its host and a second player seated, nothing changing)
//   against the same window resting on the Chat page, both awake (the
//   pointer touches the window every 20 s, so neither calms down).
//
//   node bench/page_cost.mjs      (PAGE_COST_SECONDS=10 for a quick try; default 30)
//   PAGE_COST_BASELINE=REV        Chromium also shows Skirmish as git revision REV had it
//   PAGE_COST_ROUNDS=N            rounds of everything (default 6; made even)
//
// The CPU time (user and system) of each window's whole process tree is taken
// over the given seconds, once the view has settled (at least 5 s, then
// until the tree's CPU use stops falling, so start-up's tail stays out of
// the figure), awake and focused, and
// printed as a share of one core and as a ratio to its baseline (goals:
// Skirmish at most 0.5x Chromium, the lobby within 2x the Chat page). Every
// other round runs the windows, and the lobby and the Chat page, in reverse
// order; the figures are given for each order and over all rounds. For
// the lobby and the Chat page it also counts how often the view's markup
// was replaced. Chromium is optional (without it Skirmish is measured
// alone). Uses the programs of build/bin (set TARN_BIN_DIR for another):
// build them without the sanitizers, as scripts/run does, or the numbers say
// little.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeProject } from '../tests/e2e/test_project.mjs';
import { cpuBetween, settleCpu, treeCpu } from './process_tree.mjs';
import {
  AWAKE, CHAT_AND_LOBBY, RIPPLE_DONE, chatAndLobbyWindow, chromium, featureOneMap, pageFiles, repo, restPointer, sleep,
  whileAwake, withChromium, withLauncher,
} from './page_windows.mjs';
import { alternate, inOrderOf, printByOrder } from './rounds.mjs';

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
const rounds = Number(process.env.PAGE_COST_ROUNDS || 6);
if (!(rounds > 0)) {
  console.error('PAGE_COST_ROUNDS must be a positive number');
  process.exit(1);
}
// A view is measured once the window's start-up tail has ended: at least
// 5 s, then until the tree's CPU use stops falling (see settleCpu).
const settled = (root) => settleCpu(root, { leastMs: 5000 });

// The share of one core ROOT's tree spends over the measuring window.
async function measure(root) {
  const before = treeCpu(root);
  await sleep(seconds * 1000);
  return cpuBetween(before, treeCpu(root)).total / seconds;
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
    return await withLauncher(launcher, { project, temp }, async ({ driver, pid, display, box }) => {
      const rest = restPointer(display, box);
      await driver.inPage(`document.querySelector('.nav[data-view="play"]').click();`);
      await driver.until(() => driver.inPage(`return !!document.querySelector('#view .map-spots .spot-mark.sel');`),
        'Skirmish', 20000);
      await settled(pid);
      return pickedStartCost((script) => driver.inPage(`return ${script}`), pid, display, rest);
    });
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// Chromium at the same view of the page files of git revision REV (of src/ui
// without one), as the launcher's window shows them and answered by its back
// end (see withChromium), with the same map, the second army's start picked
// the same way.
function skirmishInChromium(rev) {
  return withChromium(binDir, pageFiles(rev), { hash: '#play' }, async (browser) => {
    const rest = restPointer(browser.display, browser.box);
    await browser.evaluate(`new Promise((done) => { const look = () => (document.querySelector('#view .map-spots .spot-mark.sel') ? done() : requestAnimationFrame(look)); look(); })`);
    await settled(browser.pid);
    return pickedStartCost((script) => browser.evaluate(script), browser.pid, browser.display, rest);
  });
}

// ---- a lobby at rest against the Chat page ------------------------------------------

// The Chat page and the lobby measured in ORDER (see chatAndLobbyWindow).
const lobbyAgainstChat = (order) => chatAndLobbyWindow(binDir, { order, settle: settled, measure: (view, pid) => measure(pid) });

// ---- the run --------------------------------------------------------------------

const loadAtStart = os.loadavg();
const earlier = `Chromium ${baselineRev}`;
const run = await alternate([
  { name: 'launcher', run: skirmishInLauncher },
  ...(chromium ? [{ name: 'Chromium', run: () => skirmishInChromium('') }] : []),
  ...(chromium && baselineRev ? [{ name: earlier, run: () => skirmishInChromium(baselineRev) }] : []),
  { name: 'online', run: (round) => lobbyAgainstChat(inOrderOf(round, CHAT_AND_LOBBY)) },
], rounds);

const pct = (name, pick = (share) => share) => (m) => m(name, pick) * 100;
console.log(`CPU of each window's process tree over ${seconds} s, pointer still, window focused and awake, in % of one core:` +
  ` medians of ${run.rounds} rounds, every other in reverse order`);
printByOrder('Skirmish with a start selected', run, chromium ? ['launcher first', 'Chromium first'] : ['launcher first', 'launcher last'], [
  { head: 'launcher', digits: 1, value: pct('launcher') },
  ...(chromium ? [
    { head: 'Chromium', digits: 1, value: pct('Chromium') },
    { head: 'launcher/Chromium (goal: at most 0.50)', value: (m) => m('launcher', Number) / m('Chromium', Number) },
  ] : []),
  ...(chromium && baselineRev ? [
    { head: earlier, digits: 1, value: pct(earlier) },
    { head: `launcher/${earlier}`, value: (m) => m('launcher', Number) / m(earlier, Number) },
  ] : []),
]);
if (!chromium) console.log('  Chromium is not installed here: no comparison with it');
const chat = (o) => o.chat.value;
const lobby = (o) => o.lobby.value;
printByOrder('A lobby at rest against the Chat page (redraws: of the view, while measured)', run, CHAT_AND_LOBBY.map((v) => `${v} first`), [
  { head: 'Chat page', digits: 1, value: pct('online', chat) },
  { head: 'lobby', digits: 1, value: pct('online', lobby) },
  { head: 'lobby/Chat page (goal: at most 2)', value: (m) => m('online', lobby) / m('online', chat) },
  { head: 'Chat redraws', digits: 0, value: (m) => m('online', (o) => o.chat.redraws) },
  { head: 'lobby redraws', digits: 0, value: (m) => m('online', (o) => o.lobby.redraws) },
]);
const load = (l) => l.map((v) => v.toFixed(2)).join(', ');
console.log(`load average at start: ${load(loadAtStart)}; at the end: ${load(os.loadavg())} (${os.cpus().length} cores)`);
