// End-to-end tests of the launcher's window: the real tarn-launcher, driven
// through WebKitWebDriver on a private X server. Every peer is on 127.0.0.1.
//   TARN_BIN_DIR  the folder holding tarn-launcher and tarn-invoke
//                 (default: build-test/bin, then build/bin)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { WebDriver, startXServer, builtPrograms, windowEnv, until } from './webdriver.mjs';
import { pngImage } from './png.mjs';
import { removeTemp } from './test_project.mjs';
import { childRunning } from '../../bench/process_tree.mjs';

const run = promisify(execFile);
const binDir = builtPrograms();
const launcher = path.join(binDir, 'tarn-launcher');
const invoker = path.join(binDir, 'tarn-invoke');

let xserver;
let driver;
let temp;
let project;
let env;
let foreign;          // a web server of another origin
let foreignHits = 0;  // requests it received
let game;             // the game's folder in the player's Documents

// Calls the page's bridge and settles with {answer} or {refusal}.
function invoke(name, args, through = driver) {
  return through.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__TARN__.core.invoke(arguments[0], arguments[1]).then(
       (answer) => done({ answer }), (refusal) => done({ refusal: String(refusal) }));`,
    [name, args]);
}

// Loads an image in the page and tells whether it loaded, with its size.
function loadImage(src) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const img = new Image();
     img.onload = () => done({ loaded: true, width: img.naturalWidth, height: img.naturalHeight });
     img.onerror = () => done({ loaded: false });
     img.src = arguments[0];
     document.body.appendChild(img);`,
    [src]);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-e2e-'));
  project = path.join(temp, 'project');
  fs.mkdirSync(path.join(project, 'play'), { recursive: true });
  fs.writeFileSync(path.join(project, 'play', 'init_play.lua'), '-- e2e project\n');
  fs.mkdirSync(path.join(project, 'launcher', 'cache', 'maps'), { recursive: true });
  fs.writeFileSync(path.join(project, 'launcher', 'cache', 'maps', 'preview.png'), pngImage(3, 2));

  // What a map fetch and a mod install left when a launcher was closed
  // mid-way (each with the launcher's own mark), beside a map of the player's
  // named like a staging folder and one of the player's hidden folders
  // named exactly like one, but without the mark.
  game = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch');
  for (const staging of ['maps/.Lake.part-0123456789abcdef', 'mods/.Tide.part-fedcba9876543210']) {
    fs.mkdirSync(path.join(game, staging, 'work', 'Inner'), { recursive: true });
    fs.writeFileSync(path.join(game, staging, '.tarn-staging'), 'Kestrune launcher: staging folder\n');
    fs.writeFileSync(path.join(game, staging, 'work', 'Inner', 'big.bin'), 'bytes');
  }
  for (const folder of ['maps/Foo.part', 'maps/.mine.part-0123456789abcdef']) {
    fs.mkdirSync(path.join(game, folder), { recursive: true });
    fs.writeFileSync(path.join(game, folder, 'big.bin'), 'bytes');
  }

  foreign = http.createServer((req, res) => {
    foreignHits += 1;
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(pngImage(3, 2));
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));

  xserver = await startXServer();
  env = windowEnv({ display: xserver.display, project, temp });
  driver = await WebDriver.start(env);
  await driver.newSession(launcher, ['--automation']);
  await driver.timeouts({ script: 10000 });
});

after(async () => {
  if (driver) await driver.stop();
  if (xserver) xserver.stop();
  if (foreign) foreign.close();
  removeTemp(temp);
});

test('the window opens at 1320 × 840, centred, without a system frame', async () => {
  // The page core keeps the open view in the address's hash.
  assert.match(await driver.url(), /^tarn:\/\/localhost\/index\.html(#home)?$/);
  const rect = await driver.windowRect();
  assert.deepEqual(rect, { x: (1920 - 1320) / 2, y: (1080 - 840) / 2, width: 1320, height: 840 });

  const xenv = { env: { ...process.env, DISPLAY: xserver.display } };
  const { stdout: ids } = await run('xdotool', ['search', '--name', '^Kestrune$'], xenv);
  const id = ids.trim().split('\n')[0];
  const { stdout: hints } = await run('xprop', ['-id', id, '_MOTIF_WM_HINTS'], xenv);
  // flags, functions, decorations, ...: the decorations flag is set and says none.
  const fields = hints.split('=')[1].split(',').map((v) => Number(v.trim()));
  assert.equal(fields[0] & 2, 2);
  assert.equal(fields[2], 0);
});

test('what a map fetch or mod install left when the launcher was closed mid-way goes once it starts; a folder of the player\'s named alike stays', async () => {
  const listing = () => ['maps', 'mods'].flatMap((f) => fs.readdirSync(path.join(game, f)).map((n) => `${f}/${n}`)).sort();
  await until(() => listing().length === 2, 'the leftover staging folders to go');
  assert.deepEqual(listing(), ['maps/.mine.part-0123456789abcdef', 'maps/Foo.part']);
  for (const kept of ['Foo.part', '.mine.part-0123456789abcdef']) {
    assert.equal(fs.readFileSync(path.join(game, 'maps', kept, 'big.bin'), 'utf8'), 'bytes');
  }
});

test('the window cannot be made smaller than 1100 × 700', async () => {
  await driver.setWindowRect({ width: 800, height: 500 });
  const rect = await driver.windowRect();
  assert.ok(rect.width >= 1100 && rect.height >= 700, JSON.stringify(rect));
  await driver.setWindowRect({ width: 1320, height: 840 });
});

test('the page shell shows, with the shell interface and no boot scripts added', async () => {
  // The page core draws its first view once the back end has answered.
  for (const deadline = Date.now() + 15000; !(await driver.execute('return !!document.querySelector("#dock .play-btn")'));) {
    assert.ok(Date.now() < deadline, 'the page core did not draw');
    await sleep(50);
  }
  const page = await driver.execute(
    `return { title: document.title, tabs: document.querySelectorAll('.tabs .nav').length,
              scripts: [...document.scripts].map((s) => s.getAttribute('src')),
              core: typeof window.__TARN__.core.invoke };`);
  assert.deepEqual(page, {
    title: 'Kestrune · Home', tabs: 10, core: 'function',
    scripts: ['boot.js', 'data.js', 'lobby-defaults.js', 'api.js', 'app.js'],
  });
});

// The window never draws with OpenGL, so its own process sets none up: the
// system's OpenGL driver (Mesa's EGL and DRI driver, with LLVM) stays out of
// it, and with it the time its loading takes before the page is asked for.
test('the launcher\'s own process loads no OpenGL driver, and the page is drawn', async () => {
  await until(() => driver.execute('return !!document.querySelector("#view .hero")'), 'Home');
  const pid = childRunning(driver.child.pid, launcher);
  assert.ok(pid, 'the launcher\'s process was not found');
  const files = fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').map((line) => line.split(/\s+/)[5] || '');
  const drivers = [...new Set(files.filter((file) => /\/dri\/|libEGL_mesa|libGLX_mesa|libLLVM/.test(file)))];
  assert.deepEqual(drivers, []);
});

test('only the closing buttons of a dialog close it', async () => {
  const cases = [
    ['launchDialog', '#copySession', true],
    ['launchDialog', 'button[type=submit]', false],
    ['modsDialog', '[data-folder=mods]', true],
    ['modsDialog', '#modsRescan', true],
    ['modsDialog', 'button[type=submit]', false],
    ['logDialog', 'button[type=submit]', false],
  ];
  for (const [dialog, button, staysOpen] of cases) {
    const open = await driver.execute(
      `const dialog = document.getElementById(arguments[0]);
       dialog.showModal();
       dialog.querySelector(arguments[1]).click();
       const open = dialog.open;
       if (open) dialog.close();
       return open;`, [dialog, button]);
    assert.equal(open, staysOpen, `${dialog} ${button}`);
  }
});

test('a command called from the page writes settings.json in the project', async () => {
  const settingsFile = path.join(project, 'launcher', 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify({ discord: true, gameDir: '/games/durnmarch' }));
  assert.deepEqual(await invoke('set_muted', { names: ['  Ana ', '', 'Bo', 'x'.repeat(45)] }), { answer: { ok: true } });
  assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')), {
    discord: true, gameDir: '/games/durnmarch', muted: ['Ana', 'Bo', 'x'.repeat(40)],
  });
});

test('a command answers the page as it answers the command runner, failures included', async () => {
  const cases = [
    ['maps', {}],
    ['online_status', {}],  // no server set up: a failure, which resolves
  ];
  for (const [name, args] of cases) {
    const fromPage = await invoke(name, args);
    const { stdout } = await run(invoker, [name, JSON.stringify(args)], { env });
    assert.deepEqual(fromPage, { answer: JSON.parse(stdout) }, name);
  }
  assert.equal((await invoke('online_status', {})).answer.ok, false);
});

test('the bridge refuses unknown names, mistyped arguments and commands outside the grant', async () => {
  const titleBefore = await driver.execute('return document.title');
  assert.deepEqual(await invoke('no_such_command', {}), { refusal: 'command no_such_command not found' });
  assert.deepEqual(await invoke('set_mod', { uid: 'x', on: 'true' }),
    { refusal: 'invalid args `on` for command `set_mod`: expected true or false' });
  const title = await invoke('plugin:window|set_title', { label: 'main', value: 'Other' });
  assert.match(title.refusal, /not allowed/);
  assert.equal(await driver.execute('return document.title'), titleBefore);
});

test('events emitted by the page reach its listeners until unlistened', async () => {
  const result = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const shell = window.__TARN__;
     const got = [];
     shell.event.listen('e2e-ping', (e) => got.push(e.payload)).then(async (unlisten) => {
       await shell.event.emit('e2e-ping', { n: 1 });
       await new Promise((r) => setTimeout(r, 100));
       await unlisten();
       await shell.event.emit('e2e-ping', { n: 2 });
       await new Promise((r) => setTimeout(r, 100));
       done(got);
     }, (e) => done(String(e)));`);
  assert.deepEqual(result, [{ n: 1 }]);
});

test('an inline script does not run', async () => {
  const result = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     let violated = null;
     document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
     const s = document.createElement('script');
     s.textContent = 'window.__inlineRan = true';
     document.body.appendChild(s);
     setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 200);`);
  assert.equal(result.ran, false);
  assert.match(result.violated, /^script-src/);
});

test('a cached image loads from the cache origin', async () => {
  assert.deepEqual(await loadImage('dozuvavav://localhost/maps/preview.png'), { loaded: true, width: 3, height: 2 });
  assert.deepEqual(await loadImage('dozuvavav://localhost/maps/missing.png'), { loaded: false });
});

test('an image from another origin does not load and is never asked for', async () => {
  const { port } = foreign.address();
  assert.deepEqual(await loadImage(`http://127.0.0.1:${port}/x.png`), { loaded: false });
  assert.equal(foreignHits, 0);
});

test('the page cannot navigate away or open a second window', async () => {
  const { port } = foreign.address();
  const address = await driver.url();
  const opened = await driver.execute(`return window.open('http://127.0.0.1:${port}/popup') === null;`);
  assert.equal(opened, true);
  await driver.execute(`setTimeout(() => { location.href = 'http://127.0.0.1:${port}/away'; }, 0); return null;`);
  await sleep(300);
  assert.equal(await driver.url(), address);
  assert.equal(foreignHits, 0);
  assert.equal((await driver.windowHandles()).length, 1);
});

test('the window commands of the title bar are allowed', async () => {
  assert.deepEqual(await invoke('plugin:window|is_maximized', { label: 'main' }), { answer: false });
  assert.deepEqual(await invoke('plugin:window|request_user_attention', { label: 'main', value: 2 }),
    { answer: null });
  assert.deepEqual(await invoke('plugin:window|minimize', { label: 'main' }), { answer: null });
});

test('without a project folder the window opens, and a command that needs one rejects the page call', async () => {
  // A copy of the launcher in a folder with no project folder at or above it.
  const alone = path.join(temp, 'alone');
  fs.mkdirSync(alone);
  const copy = path.join(alone, 'tarn-launcher');
  fs.copyFileSync(launcher, copy);
  fs.chmodSync(copy, 0o755);
  const bare = { ...env };
  delete bare.TARN_PROJECT;
  const second = await WebDriver.start(bare);
  try {
    await second.newSession(copy, ['--automation']);
    await second.timeouts({ script: 10000 });
    // The page may already have put its view into the hash.
    assert.match(await second.url(), /^tarn:\/\/localhost\/index\.html(#home)?$/);
    assert.deepEqual(await invoke('maps', {}, second), { answer: [] });
    assert.deepEqual(await invoke('set_muted', { names: ['Ana'] }, second),
      { answer: { ok: false, error: 'The project folder was not found.' } });
    assert.deepEqual(await invoke('online_status', {}, second),
      { refusal: 'The project folder was not found (set TARN_PROJECT to it).' });
  } finally {
    await second.stop();
  }
});

test('without a display the launcher stops with exit code 101 and says why', async () => {
  const bare = { ...env };
  delete bare.DISPLAY;
  delete bare.WAYLAND_DISPLAY;
  const ended = await run(launcher, [], { env: bare }).then(() => ({ code: 0, stderr: '' }), (e) => e);
  assert.equal(ended.code, 101);
  assert.match(ended.stderr, /^the launcher's window could not be opened: .+$/m);
});
