// The README's run path in the real window: a fresh home, a copy of the demo
// project made ready by demo/prepare.mjs exactly as scripts/run makes it, and
// a newcomer's first skirmish launched from the page reaching the stand-in
// game. What the run leaves in the project must all be ignored by git, and the
// home must stay empty.
//   TARN_BIN_DIR  the folder holding tarn-launcher
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtPrograms, consoleErrors as windowConsoleErrors, openWindow } from './webdriver.mjs';
import { demoCheckout, removeTemp } from './test_project.mjs';

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
builtPrograms();

let closeWindow;
let driver;
let temp;
let home;
let project;
let tracked;

const inPage = (script, args = []) => driver.inPage(script, args);
const click = async (css) => driver.click(await driver.find(css));

// Every file under DIR, relative to it.
const filesUnder = (dir) => fs.readdirSync(dir, { recursive: true })
  .filter((f) => fs.statSync(path.join(dir, f)).isFile()).sort();

// The stand-in's newest log text once it holds LINE, else null.
function standInLog(line) {
  const dir = path.join(project, 'logs', 'stand-in');
  const logs = fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
  if (!logs.length) return null;
  const text = fs.readFileSync(path.join(dir, logs[logs.length - 1]), 'utf8');
  return text.includes(line) ? text : null;
}

// The status tags of the Settings page's game logs, read afresh by opening it.
async function logStatuses() {
  await click('.nav[data-view="home"]');
  await click('.nav[data-view="settings"]');
  return inPage(`return [...document.querySelectorAll('#view tr[title] .tag')].map((t) => t.textContent);`);
}

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-demo-'));
  home = path.join(temp, 'home');
  fs.mkdirSync(home);
  let demoEnv;
  ({ project, tracked, env: demoEnv } = demoCheckout(temp, home));
  assert.equal(demoEnv.TARN_PROJECT, project);
  ({ driver, close: closeWindow } = await openWindow({ project, temp: home, extra: demoEnv, scriptMs: 20000 }));
  await driver.pageDrawn();
});

after(async () => {
  if (closeWindow) await closeWindow();
  removeTemp(temp);
});

test('Home finds the stand-in game with four maps and offers to play', async () => {
  const home = await driver.until(() => inPage(`const stat = [...document.querySelectorAll('#view .stat')]
      .find((s) => s.querySelector('.k').textContent === 'Maps ready');
    const title = document.querySelector('#dock .dock-title');
    return stat && title ? { maps: stat.querySelector('.v').textContent, dock: title.textContent,
      button: document.querySelector('#dock .play-btn').textContent } : null;`), 'Home');
  assert.deepEqual(home, { maps: '4', dock: 'Ready to play', button: 'Play' });
  const install = await inPage(`return await Api.install();`);
  assert.equal(install.ok, true, JSON.stringify(install));
  assert.equal(install.gameVersion, '1.5.3599');
  const maps = await inPage(`return (await Api.maps()).map((m) => [m.folder, m.players, m.km, m.spots.length,
    typeof m.preview === 'string' && m.preview.endsWith('/maps/' + m.folder + '.png')]);`);
  assert.deepEqual(maps, [['VLMP_009', 2, 18, 2, true], ['VLMP_014', 8, 25, 8, true],
    ['VLMP_021', 4, 15, 4, true], ['VLMP_030', 6, 10, 6, true]]);
});

test('Skirmish shows the maps with their previews, and Launch starts the stand-in, seen running until it closes', async () => {
  await click('#dock [data-go="play"]');
  const previews = await driver.until(() => inPage(`const imgs = [...document.querySelectorAll('#view .map-grid [data-map] img')];
    imgs.forEach((i) => { i.loading = 'eager'; });
    return imgs.length === 4 && imgs.every((i) => i.complete && i.naturalWidth === 256) ? imgs.length : 0;`), 'the map previews');
  assert.equal(previews, 4);
  await click('#view [data-map="VLMP_014"]');
  await click('#dock #launch');
  const log = await driver.until(() => standInLog('Stand-in game started.'), 'the stand-in game to start', 20000);
  const session = /^Session file: (.+)$/m.exec(log);
  assert.ok(session, log);
  assert.match(fs.readFileSync(session[1], 'utf8'), /VLMP_014/);
  // The launcher tells the stand-in is running by its program's name, as it
  // tells the real game, until it closes.
  assert.deepEqual(await driver.until(async () => {
    const statuses = await logStatuses();
    return statuses.length ? statuses : null;
  }, 'the game log'), ['Running']);
  await driver.until(() => standInLog('closed normally'), 'the stand-in game to close', 30000);
  await driver.until(async () => (await logStatuses())[0] === 'Closed normally', 'the log to show the game closed');
  assert.deepEqual(windowConsoleErrors(driver), []);
});

test('the battle\'s replay is listed under Replays with its map and armies, and Watch starts the stand-in on it', async () => {
  // The stand-in of the test before has closed and written its replay.
  const written = /^Replay written: (.+)$/m.exec(standInLog('closed normally'));
  assert.ok(written, standInLog('closed normally'));
  assert.equal(path.dirname(written[1]), path.join(project, 'replays'));
  const setup = await inPage(`return await Api.replaySetup(${JSON.stringify(written[1])});`);
  assert.equal(setup.ok, true, JSON.stringify(setup));
  assert.equal(setup.map, 'VLMP_014');
  assert.deepEqual(setup.players.map((p) => p.human), [true, false]);  // the player and an AI, as set up
  await click('.nav[data-view="replays"]');
  const listed = await driver.until(() => inPage(`const b = document.querySelector('#view [data-watch]');
    return b && { key: b.getAttribute('data-watch'), name: b.closest('tr').querySelector('b').textContent };`), 'the replay listed');
  assert.deepEqual(listed, { key: written[1], name: path.basename(written[1], '.VLDMReplay') });
  await click('#view [data-watch]');
  await driver.until(() => standInLog(`Replay: ${written[1]}`), 'the stand-in to start on the replay', 20000);
  await driver.until(() => standInLog('closed normally'), 'the stand-in to close', 30000);
});

test('the run wrote nothing in the home, and nothing in the project that git would show', async () => {
  assert.deepEqual(filesUnder(home), []);
  const written = filesUnder(project).filter((f) => !tracked.includes(f));
  assert.ok(written.some((f) => f.startsWith(path.join('logs', 'stand-in'))), written.join('\n'));
  const { stdout } = await run('git', ['-C', repo, 'check-ignore', '--no-index', ...written.map((f) => path.join('demo', 'project', f))]);
  assert.deepEqual(stdout.trim().split('\n').sort(), written.map((f) => path.join('demo', 'project', f)).sort());
});
