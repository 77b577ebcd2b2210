// End-to-end tests of the dock's update offers in the real window, against
// the fake project server (tarn-fake-server) on 127.0.0.1 with signed update
// entries: both offers at once, a game update installed with its progress,
// and a download that does not match what was published.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-game and tarn-fake-server
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, consoleErrors as windowConsoleErrors, openWindow } from './webdriver.mjs';
import { makeProject, zipBytes, removeTemp } from './test_project.mjs';
import { startFakeServer } from './fake_server.mjs';

const binDir = builtPrograms();

let closeWindow;
let driver;
let server;
let temp;
let project;

const inPage = (script, args = []) => driver.inPage(script, args);

const consoleErrors = () => windowConsoleErrors(driver);

// Reloads the page (a new update check) and waits for its dock.
async function reload() {
  await driver.refresh();
  await driver.until(() => inPage(`return !!document.querySelector('#view .hero') && !!document.querySelector('#dock .play-btn');`), 'Home');
}

const dock = () => inPage(`return [document.querySelector('#dock .dock-title').textContent, document.querySelector('#dock .dock-sub').textContent,
  document.querySelector('#dock .play-btn').textContent];`);

// Everything the dock and the toast show from now on.
const watch = () => inPage(`window.__seen = { dock: [], toasts: [] };
  const t = document.getElementById('toast');
  new MutationObserver(() => { if (t.textContent) __seen.toasts.push(t.textContent); })
    .observe(t, { childList: true, characterData: true, subtree: true });
  new MutationObserver(() => {
    const title = document.querySelector('#dock .dock-title');
    const sub = document.querySelector('#dock .dock-sub');
    if (title) __seen.dock.push(title.textContent + ' | ' + (sub ? sub.textContent : ''));
  }).observe(document.getElementById('dock'), { childList: true, subtree: true, characterData: true });`);
const seen = () => inPage(`return __seen;`);

// A whole game build of VERSION as a zip, FILLER bytes of noise making its
// download long enough to watch.
function gameBuild(version, filler) {
  const zip = path.join(temp, `play_${version}.zip`);
  fs.writeFileSync(zip, zipBytes({
    'build-ui/brenn64ui.exe': 'MZ game', 'init_play.lua': '-- play\n',
    'VERSION.json': JSON.stringify({ build: version }), 'data/filler.bin': crypto.randomBytes(filler),
  }));
  return zip;
}

function installBuild(version) {
  const play = path.join(project, 'releases', 'play');
  fs.mkdirSync(path.join(play, 'build-ui'), { recursive: true });
  fs.writeFileSync(path.join(play, 'build-ui', 'brenn64ui.exe'), 'MZ old');
  fs.writeFileSync(path.join(play, 'init_play.lua'), '-- play\n');
  fs.writeFileSync(path.join(play, 'VERSION.json'), JSON.stringify({ build: version }));
}

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-dock-'));
  ({ project } = makeProject(temp, binDir));
  installBuild('ui-41');
  server = await startFakeServer(binDir);
  await server.send({ op: 'point', project });
  // The launcher's own update stays on offer throughout; it is never installed here.
  const launcherFile = path.join(temp, 'launcher-setup.exe');
  fs.writeFileSync(launcherFile, Buffer.alloc(512000, 1));
  await server.send({ op: 'update', kind: 'launcher', version: '9.9.9', name: 'launcher-setup.exe', file: launcherFile, notes: 'Faster start' });
  ({ driver, close: closeWindow } = await openWindow({ project, temp, scriptMs: 20000 }));
  await driver.until(() => inPage(`return !!document.querySelector('#dock .play-btn');`), 'the dock');
});

after(async () => {
  if (closeWindow) await closeWindow();
  if (server) server.stop();
  removeTemp(temp);
});

test('both offers: the game first, then the launcher\'s own', async () => {
  const zip = gameBuild('ui-42', 1024);
  await server.send({ op: 'update', kind: 'game', version: 'ui-42', name: 'play_ui-42.zip', file: zip, notes: '' });
  await reload();
  await driver.until(async () => (await dock())[0] === 'Update available', 'the offer');
  const [title, sub, button] = await dock();
  assert.equal(title, 'Update available');
  assert.match(sub, /^The game: ui-42 \(you have ui-41\) · \d+ KB · then the launcher's own$/);
  assert.equal(button, 'Continue');
  assert.equal(await inPage(`return document.querySelector('#dock .play-btn').dataset.update;`), 'game');
});

test('a download that does not match what was published is refused in a toast, and the offer comes back', async () => {
  const zip = gameBuild('ui-42', 1024);
  await server.send({ op: 'update', kind: 'game', version: 'ui-42', name: 'play_ui-42.zip', file: zip, notes: '' });
  await server.send({ op: 'answer', method: 'GET', path: '/files/play_ui-42.zip', text: 'not the published bytes', content_type: 'application/octet-stream' });
  await reload();
  await driver.until(async () => (await dock())[0] === 'Update available', 'the offer');
  await watch();
  await inPage(`document.querySelector('#dock [data-update="game"]').click();`);
  const refused = await driver.until(async () => {
    const s = await seen();
    return s.toasts.length ? s.toasts[0] : null;
  }, 'the toast', 60000);
  assert.match(refused, /^The update wasn't installed: .+/);
  assert.doesNotMatch(refused, /unknown error/);
  await driver.until(async () => (await dock())[0] === 'Update available', 'the offer again');
  const s = await seen();
  assert.ok(s.dock.some((line) => line.startsWith('Downloading the game | Downloading…')), JSON.stringify(s.dock));
  assert.equal(fs.readFileSync(path.join(project, 'releases', 'play', 'VERSION.json'), 'utf8'), JSON.stringify({ build: 'ui-41' }));
});

test('a game update installs with its progress in the dock, and the launcher\'s offer follows at once', async () => {
  const zip = gameBuild('ui-43', 48 << 20);
  await server.send({ op: 'update', kind: 'game', version: 'ui-43', name: 'play_ui-43.zip', file: zip, notes: 'The big one' });
  // The download pauses a while after its first 8 MB, so the dock's ticker
  // sees it under way however fast the machine is.
  await server.send({ op: 'answer', method: 'GET', path: '/files/play_ui-43.zip', file: zip, stall_after: 8 << 20, stall_ms: 2500 });
  await reload();
  await driver.until(async () => (await dock())[1].startsWith('The game: ui-43'), 'the offer');
  assert.match((await dock())[1], /^The game: ui-43 \(you have ui-41\) · 48 MB · The big one · then the launcher's own$/);
  await watch();
  await inPage(`document.querySelector('#dock [data-update="game"]').click();`);
  const done = await driver.until(async () => {
    const s = await seen();
    return s.toasts.length ? s : null;
  }, 'the toast', 120000);
  assert.deepEqual(done.toasts.slice(0, 1), ['The game is now ui-43.']);
  assert.ok(done.dock.some((line) => line.startsWith('Downloading the game | Downloading…')), JSON.stringify(done.dock));
  // The 700 ms ticker wrote the download's progress while it ran.
  assert.ok(done.dock.some((l) => /^Downloading the game \| Downloading… \d+ of 48 MB$/.test(l)), JSON.stringify(done.dock));
  await driver.until(async () => (await dock())[1].startsWith('The launcher: 9.9.9'), 'the launcher\'s offer');
  assert.equal(JSON.parse(fs.readFileSync(path.join(project, 'releases', 'play', 'VERSION.json'), 'utf8')).build, 'ui-43');
  assert.deepEqual(consoleErrors(), []);
});
