// End-to-end test of the priority of the window's threads: every thread of
// the launcher's process, of the web view's processes (the page's script,
// its garbage collector and compiler threads, the network process) runs at
// the priority the launcher was started with and at no real-time policy,
// also where the system would allow a higher one (as root), and while a game
// the launcher started runs, nothing of the launcher's runs above the game.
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

// The scheduling policies that put a thread above every thread of the
// normal one: SCHED_FIFO, SCHED_RR and SCHED_DEADLINE.
const REAL_TIME = new Set([1, 2, 6]);
const realTime = (th) => REAL_TIME.has(th.policy) || th.rtPriority !== 0;

// Each thread of process PID: its process's and its own name, its nice value,
// real-time priority and scheduling policy (fields 19, 40 and 41 of its stat
// line, counted after the name, which may hold spaces and parentheses).
function threadsOf(pid) {
  const out = [];
  let tasks = [];
  try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { return out; }
  const process = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  for (const tid of tasks) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');  // from field 3 on
      const field = (n) => Number(fields[n - 3]);
      out.push({ process, thread: fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim(),
        nice: field(19), rtPriority: field(40), policy: field(41) });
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
  assert.deepEqual(atRest.filter(realTime), [], 'threads at a real-time policy');

  await click('#dock #launch');
  const started = await driver.until(() => gameRecord(record), 'the fake game to start', 20000);
  const game = threadsOf(started.pid);
  const gameNice = game[0]?.nice;
  assert.equal(gameNice, own, 'the game starts at the launcher\'s own priority');
  assert.deepEqual(game.filter(realTime), [], 'the game\'s threads at a real-time policy');
  // The launch answered: the page tells the battle is on its way.
  await driver.until(() => inPage(`return document.getElementById('toast').textContent.startsWith('Launching the battle');`),
    'the launch\'s toast', 20000);
  assert.ok(fs.existsSync(`/proc/${started.pid}`), 'the game still runs');
  const inBattle = windowThreads([started.pid]);
  assert.deepEqual(inBattle.filter((th) => th.nice < gameNice), [], `threads above the game's priority ${gameNice}`);
  assert.deepEqual(inBattle.filter(realTime), [], 'threads at a real-time policy above the game');
  process.kill(started.pid, 'SIGKILL');
});
