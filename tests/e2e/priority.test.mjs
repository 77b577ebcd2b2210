// End-to-end test of the priority of the window's threads: every thread of
// the launcher's process, of the web view's processes (the page's script,
// its garbage collector and compiler threads, the network process) runs at
// the priority the launcher was started with, also where the system would
// allow a higher one (as root), and while a game the launcher started runs,
// nothing of the launcher's runs above the game.
//   TARN_BIN_DIR  the folder holding tarn-launcher and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow } from './webdriver.mjs';
import { gameRecord, makeProject, removeTemp } from './test_project.mjs';
import { childRunning, tree } from '../../bench/process_tree.mjs';

const binDir = builtPrograms();
const launcher = path.join(binDir, 'tarn-launcher');

let closeWindow;
let driver;
let temp;
let record;

const inPage = (script, args = []) => driver.inPage(script, args);
const click = async (css) => driver.click(await driver.find(css));

// Each thread of process PID: its process's and its own name and its nice value
// (field 19 of its stat line, after the name).
function threadsOf(pid) {
  const out = [];
  let tasks = [];
  try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { return out; }
  const process = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  for (const tid of tasks) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const nice = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[16]);
      out.push({ process, thread: fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim(), nice });
    } catch { /* ended meanwhile */ }
  }
  return out;
}

// Every thread of the window's process tree (the launcher, its web and
// network processes), without the processes of PIDS (a started game).
function windowThreads(leaveOut = []) {
  const root = childRunning(driver.child.pid, launcher);
  assert.ok(root, 'the launcher\'s process');
  return tree(root).filter((pid) => !leaveOut.includes(pid)).flatMap(threadsOf);
}

// Whether this system lets this user raise a program's priority (root, or
// an RLIMIT_NICE that allows it): only there can the window take too much.
function raiseAllowed() {
  const child = spawn('sleep', ['5'], { stdio: 'ignore' });
  try {
    os.setPriority(child.pid, -1);
    return true;
  } catch {
    return false;
  } finally {
    child.kill();
  }
}

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-priority-'));
  let project;
  ({ project, record } = makeProject(temp, binDir));
  ({ driver, close: closeWindow } = await openWindow({ project, temp, scriptMs: 20000,
    extra: { TARN_FAKE_GAME_RECORD: record, TARN_FAKE_GAME_STAY_MS: '60000' } }));
  await driver.pageDrawn();
});

after(async () => {
  if (closeWindow) await closeWindow();
  removeTemp(temp);
});

test('the window\'s threads keep the launcher\'s priority, and nothing of the launcher\'s outranks a game it started', async (t) => {
  if (!raiseAllowed()) t.diagnostic('this system allows no higher priority: the window could not take one here anyway');
  const own = os.getPriority();
  // Home drawn and the Skirmish page opened: the page's script, its collector and the network have all run.
  await click('.nav[data-view="play"]');
  await driver.until(() => inPage(`return !!document.querySelector('#dock #launch');`), 'the Skirmish page');
  const atRest = windowThreads();
  const processes = new Set(atRest.map((th) => th.process));
  for (const name of ['tarn-launcher', 'WebKitWebProces', 'WebKitNetworkPr']) assert.ok(processes.has(name), `${name} in ${[...processes]}`);
  assert.deepEqual(atRest.filter((th) => th.nice !== own), [], `threads not at the launcher's own priority ${own}`);

  await click('#dock #launch');
  const started = await driver.until(() => gameRecord(record), 'the fake game to start', 20000);
  const gameNice = threadsOf(started.pid)[0]?.nice;
  assert.equal(gameNice, own, 'the game starts at the launcher\'s own priority');
  // The launch answered: the page tells the battle is on its way.
  await driver.until(() => inPage(`return document.getElementById('toast').textContent.startsWith('Launching the battle');`),
    'the launch\'s toast', 20000);
  assert.ok(fs.existsSync(`/proc/${started.pid}`), 'the game still runs');
  const inBattle = windowThreads([started.pid]);
  assert.deepEqual(inBattle.filter((th) => th.nice < gameNice), [], `threads above the game's priority ${gameNice}`);
  process.kill(started.pid, 'SIGKILL');
});
