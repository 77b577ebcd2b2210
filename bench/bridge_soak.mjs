// The window's command bridge soaked: the page keeps twenty calls of list and
// state commands in flight, then asks the start-up's seven commands once a
// second, each for SOAK_SECONDS (default 600), in the real window over the
// real back end. Prints the replies answered and the window's memory (the
// whole process tree's anonymous and shared memory, with its PSS beside it)
// early in each soak and at its end, and fails (exit code 1) when the window
// dies, a call is refused or answered wrong, or that memory grew by more
// than 10 %.
//
//   node bench/bridge_soak.mjs          (SOAK_SECONDS=60 for a quick try)
//
// Uses the programs of build/bin, then build-test/bin (set TARN_BIN_DIR for
// another, such as a sanitized build).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openWindow } from '../tests/e2e/webdriver.mjs';
import { bridgeLoadCounters, bridgeLoadProject, startBridgeLoad, stopBridgeLoad } from '../tests/e2e/bridge_load.mjs';
import { childRunning, treeMemoryKb } from './process_tree.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const binDir = process.env.TARN_BIN_DIR ||
  [path.join(repo, 'build', 'bin'), path.join(repo, 'build-test', 'bin')]
    .find((d) => fs.existsSync(path.join(d, 'tarn-launcher')));
if (!binDir) {
  console.error('tarn-launcher is not built: run scripts/build first (or set TARN_BIN_DIR)');
  process.exit(1);
}
process.env.TARN_BIN_DIR = binDir;

const seconds = Number(process.env.SOAK_SECONDS || 600);
const warmSeconds = Math.min(30, seconds / 4);  // memory is first taken once the load is going
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (kb) => (kb / 1024).toFixed(1);

async function soak(win, launcherPid, mode) {
  const { driver } = win;
  await startBridgeLoad(driver, { mode, lanes: 20, period: 1000 });
  const started = Date.now();
  let early = null;
  let last = 0;
  while (Date.now() - started < seconds * 1000) {
    await sleep(5000);
    const now = await bridgeLoadCounters(driver);
    if (now.answered + now.refused <= last) throw new Error(`the bridge stopped answering: ${JSON.stringify(now)}`);
    last = now.answered + now.refused;
    if (!early && Date.now() - started >= warmSeconds * 1000) early = treeMemoryKb(launcherPid);
  }
  await stopBridgeLoad(driver);
  const end = treeMemoryKb(launcherPid);
  const counters = await bridgeLoadCounters(driver);
  // Judged on what the tree allocated: its PSS also moves with the web processes around it.
  const growth = end.anon / early.anon - 1;
  console.log(`${mode}: ${counters.answered} replies answered in ${seconds} s` +
    (mode === 'startup' ? ` (${counters.rounds} rounds)` : '') +
    `, ${counters.refused} refused, ${counters.wrong} wrong; memory of the window's processes ` +
    `(Pss_Anon + Pss_Shmem) ${mb(early.anon)} MB after ${warmSeconds} s, ${mb(end.anon)} MB at the end: ` +
    `${(growth * 100).toFixed(1)} % (PSS ${mb(early.pss)} → ${mb(end.pss)} MB, Private_Dirty ${mb(early.dirty)} → ` +
    `${mb(end.dirty)} MB; other web processes on the machine ${early.otherWebProcesses} → ${end.otherWebProcesses})`);
  const faults = [];
  if (counters.refused || counters.wrong) faults.push(`calls refused or wrong: ${JSON.stringify(counters.errors)}`);
  if (growth > 0.10) faults.push(`memory grew by ${(growth * 100).toFixed(1)} %`);
  return faults;
}

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bridge-soak-'));
let win;
let faults = [];
try {
  const { project } = bridgeLoadProject(temp, binDir);
  win = await openWindow({ project, temp });
  await win.driver.inPage('return await window.__TARN__.core.invoke("refresh_maps", {});');
  const launcherPid = childRunning(win.driver.child.pid, path.join(binDir, 'tarn-launcher'));
  console.log(`launcher ${path.join(binDir, 'tarn-launcher')}, ${seconds} s a soak, load ${os.loadavg()[0].toFixed(1)}`);
  console.log(`memory at rest: ${mb(treeMemoryKb(launcherPid).pss)} MB`);
  for (const mode of ['mix', 'startup']) faults = faults.concat(await soak(win, launcherPid, mode));
} catch (e) {
  faults.push(String(e && e.stack || e));
} finally {
  if (win) await win.close();
  fs.rmSync(temp, { recursive: true, force: true });
}
if (faults.length) {
  console.log('FAILED: ' + faults.join('; '));
  process.exit(1);
}
console.log('passed');
