// The window's command bridge under load: the page keeps twenty calls of list
// and state commands in flight for a minute (BRIDGE_LOAD_SECONDS), as a busy
// player's page would, and the window must answer every one of them, right,
// to the end. Replies of larger lists once brought the window down within
// seconds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow, startXServer, until, webProcess, windowEnv } from './webdriver.mjs';
import { LOAD_MAPS, bridgeLoadCounters, bridgeLoadProject, startBridgeLoad, stopBridgeLoad } from './bridge_load.mjs';
import { removeTemp } from './test_project.mjs';

const seconds = Number(process.env.BRIDGE_LOAD_SECONDS || 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = promisify(execFile);
const restarted = "The launcher's page stopped and was started again.";
const stoppedAgain = "The launcher's page stopped again. It loads again when you press OK.";

let temp;
let project;
let win;

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-e2e-bridge-'));
  ({ project } = bridgeLoadProject(temp, builtPrograms()));
  win = await openWindow({ project, temp });
  const refreshed = await win.driver.inPage('return await window.__TARN__.core.invoke("refresh_maps", {});');
  assert.ok(refreshed && !refreshed.error, `the catalog was made: ${JSON.stringify(refreshed)}`);
});

after(async () => {
  if (win) await win.close();
  removeTemp(temp);
});

test('the window answers twenty calls at a time of list and state commands for a minute', async (t) => {
  const { driver } = win;
  await startBridgeLoad(driver, { mode: 'mix', lanes: 20 });
  const deadline = Date.now() + seconds * 1000;
  let last = 0;
  while (Date.now() < deadline) {
    await sleep(2000);
    // A window that died or stopped answering fails here.
    const now = await bridgeLoadCounters(driver);
    assert.ok(now.answered + now.refused > last, `the bridge answers (${JSON.stringify(now)})`);
    last = now.answered + now.refused;
  }
  await stopBridgeLoad(driver);
  const total = await bridgeLoadCounters(driver);
  t.diagnostic(`${total.answered} calls answered in ${seconds} s`);
  assert.deepEqual(total.errors, []);
  assert.equal(total.refused, 0);
  assert.equal(total.wrong, 0);
  assert.ok(total.answered > seconds * 20, `answered ${total.answered}`);
  // The page itself still works after the load.
  assert.equal(await driver.inPage('return (await window.__TARN__.core.invoke("maps", {})).length;'), LOAD_MAPS);
});

test("the page shows the shell's notice as its toast", async () => {
  const shown = await win.driver.inPage(`window.dispatchEvent(new CustomEvent('tarn-shell-notice', { detail: arguments[0] }));
    const t = document.querySelector('#toast');
    return t.classList.contains('show') && t.textContent;`, [restarted]);
  assert.equal(shown, restarted);
});

// The X windows named NAME on DISPLAY, with their widths; none while a
// window goes away under xwininfo's walk of the tree (asked again).
async function windowsNamed(display, name) {
  let stdout;
  try {
    ({ stdout } = await run('xwininfo', ['-root', '-tree', '-display', display]));
  } catch (e) {
    if (/Bad (Window|Drawable)/.test(e.stderr || e.message)) return [];
    throw e;
  }
  return stdout.split('\n').filter((l) => l.includes(`"${name}"`))
    .map((l) => {
      const [, width, height] = (l.match(/\s(\d+)x(\d+)\+/) || [0, 0, 0]).map(Number);
      return { id: l.trim().split(/\s+/)[0], width, height };
    });
}

// WebDriver ends its session when the page's process dies, so this window is
// watched without it: the launcher reports each page it has drawn, and the
// notice it gave the page, on its standard output.
test('a page whose process died is loaded again and says so; a second death soon after asks the player first', async () => {
  const xserver = await startXServer();
  const home = fs.mkdtempSync(path.join(temp, 'restart-'));
  const launcher = spawn(path.join(builtPrograms(), 'tarn-launcher'), ['--report-start'], {
    env: windowEnv({ display: xserver.display, project, temp: home }), stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  launcher.stdout.on('data', (d) => { output += d; });
  const drawn = () => output.split('\n').filter((l) => l.startsWith('first-frame tarn://localhost')).length;
  const env = { ...process.env, DISPLAY: xserver.display };
  try {
    await until(() => drawn() === 1 && webProcess(launcher.pid), 'the first page', 30000);
    const first = webProcess(launcher.pid);
    process.kill(first, 'SIGKILL');
    // A new process draws the page again, and the page is told once.
    await until(() => drawn() === 2, 'the page drawn again', 30000);
    await until(() => output.includes(`page-notice ${restarted}`), 'the notice', 10000);
    assert.notEqual(webProcess(launcher.pid), first);
    assert.equal(launcher.exitCode, null, 'the launcher lives on');

    // Within the minute: no reload loop, a native message says it; closing it brings the page back.
    process.kill(webProcess(launcher.pid), 'SIGKILL');
    const dialog = await until(async () => (await windowsNamed(xserver.display, 'Kestrune')).find((w) => w.width < 1000),
      'the native message', 20000);
    assert.equal(webProcess(launcher.pid), undefined, 'no page is loaded again while the message shows');
    assert.equal(drawn(), 2);
    // The message says what is true: the page is not back until OK.
    const messages = output.split('\n').filter((l) => l.startsWith('page-message '));
    assert.deepEqual(messages, [`page-message ${stoppedAgain}`]);
    await run('xdotool', ['windowfocus', '--sync', dialog.id], { env });
    await run('xdotool', ['key', 'Return'], { env });
    await until(() => drawn() === 3, 'the page back after the message', 30000);
    assert.equal(output.split('\n').filter((l) => l.startsWith('page-notice')).length, 1, 'the page was told once');
  } finally {
    launcher.kill('SIGTERM');
    xserver.stop();
  }
});

// The native message of a page that died twice, as the launcher draws it
// with THEME in GTK_THEME (none: the desktop's own): its size.
async function nativeMessageSize(theme) {
  const xserver = await startXServer();
  const home = fs.mkdtempSync(path.join(temp, 'theme-'));
  const env = windowEnv({ display: xserver.display, project, temp: home });
  if (theme) env.GTK_THEME = theme;
  else delete env.GTK_THEME;
  const launcher = spawn(path.join(builtPrograms(), 'tarn-launcher'), ['--report-start'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  launcher.stdout.on('data', (d) => { output += d; });
  const drawn = () => output.split('\n').filter((l) => l.startsWith('first-frame tarn://localhost')).length;
  try {
    await until(() => drawn() === 1 && webProcess(launcher.pid), 'the first page', 30000);
    process.kill(webProcess(launcher.pid), 'SIGKILL');
    await until(() => drawn() === 2 && webProcess(launcher.pid), 'the page drawn again', 30000);
    process.kill(webProcess(launcher.pid), 'SIGKILL');
    const dialog = await until(async () => (await windowsNamed(xserver.display, 'Kestrune')).find((w) => w.width < 1000),
      'the native message', 20000);
    return { width: dialog.width, height: dialog.height };
  } finally {
    launcher.kill('SIGTERM');
    xserver.stop();
  }
}

// The window starts on an empty theme of GTK's and loads the desktop's
// while the page loads: its native message then looks as it does where the
// player names that theme (loaded at once), not as on the empty one.
test("the window's native message is drawn in the desktop's theme", async () => {
  const [desktops, named, empty] = await Promise.all([
    nativeMessageSize(null), nativeMessageSize('Adwaita'), nativeMessageSize('Default:keys')]);
  assert.deepEqual(desktops, named);
  assert.notDeepEqual(named, empty, 'the empty theme draws the message otherwise');
});
