// A person's press of the mouse in the real window, through the X server:
// the button goes down, is held a moment, and comes up. While it is held
// the page may owe a draw (a lobby list taken while a field had the focus,
// a player who joined while a team list had it), and the press itself
// moves the focus, which pays what was owed. The press must still take:
// what the pressed button does happens, once. WebDriver's own click sends
// the press and the release together and can't show this; xdotool can.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-server and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow, pressOn as pressWith } from './webdriver.mjs';
import { makeProject, playsOnline, removeTemp } from './test_project.mjs';
import { pageActions, asPlayer as playerRequest, startLobbyServer } from './online_play.mjs';

const binDir = builtPrograms();

let win;
let driver;
let server;
let temp;
let ui;

const inPage = (script, args) => ui.inPage(script, args);
const asPlayer = (token, method, route, body) => playerRequest(server, token, method, route, body);
const requests = async (route, method) => (await server.send({ op: 'requests', path: route })).requests.filter((r) => r.method === method);

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-press-'));
  const { project } = makeProject(temp, binDir);
  playsOnline(project);
  server = await startLobbyServer(binDir, project);
  await server.send({ op: 'account', project, name: 'Ann', token: 'tok-ann', id: 1 });
  for (const [token, id, name] of [['tok-cy', 3, 'Cy'], ['tok-dee', 4, 'Dee']]) await server.send({ op: 'lobbies.account', token, id, name });
  win = await openWindow({ project, temp, scriptMs: 20000 });
  driver = win.driver;
  ui = pageActions(driver);
  await driver.reloadWith({ 'tarn.supportNever': 'true' });
  // The window's smallest size: the lobby view takes one column, its members above its armies.
  await driver.setWindowRect({ width: 1100, height: 700 });
  await driver.until(async () => (await driver.execute('return innerWidth;')) === 1100, 'the window at 1100 px');
});

after(async () => {
  if (win) await win.close();
  if (server) server.stop();
  removeTemp(temp);
});

const pressOn = (css, hold) => pressWith(win, css, hold);

// Puts the focus on CSS's element, as a Tab would, and waits until it has it.
async function focusOn(css) {
  await driver.until(() => inPage(`const el = document.querySelector(arguments[0]);
    if (!el) return false;
    el.focus();
    return document.activeElement === el;`, [css]), `${css} focused`);
}

// Waits until the page has taken an answer it can't draw yet: the lobby list
// asked twice after CHANGE (the polls run one at a time, so the first
// answer is in), and SHOWN (a check in the page) still false.
async function drawOwed(change, shown, what) {
  const asked = (await requests('/api/v1/lobbies', 'GET')).length;
  await change();
  await driver.until(async () => (await requests('/api/v1/lobbies', 'GET')).length >= asked + 2, `${what}: the list asked twice`, 15000);
  assert.equal(await inPage(shown), false, `${what}: drawn while the field has the focus`);
}

test('a press held on a button of the panel while a draw waits takes, and the waiting draw comes after it', { timeout: 180000 }, async () => {
  await driver.execute(`document.querySelector('.nav[data-view="multiplayer"]').click();`);
  await driver.until(() => inPage(`return !!document.getElementById('onGameName');`), 'the signed-in panel', 30000);
  const game = await inPage(`return (await Api.onlineInfo()).game || '';`);
  await asPlayer('tok-cy', 'POST', '/api/v1/lobbies', { name: 'Cy\'s open one', map: 'VLMP_002', locked: false, version: game, mode: 2, setup: { slots: [] } });
  await driver.until(() => inPage(`return !!document.querySelector('[data-joinlobby]:not([disabled])');`), 'Cy\'s lobby listed', 15000);
  const listed = (name) => `return [...document.querySelectorAll('#onlinePanel tr td:first-child b')].some((b) => b.textContent === ${JSON.stringify(name)});`;
  const cases = [
    // [the field focused, the lobby Dee hosts meanwhile, the button pressed and held (ms), what the press did]
    ['#onGameName', 'Dee\'s first', 'button[data-lock="1"]', 30,
      () => inPage(`return document.querySelector('button[data-lock="1"]').classList.contains('on') && localStorage.getItem('tarn.hostLocked') === 'true';`)],
    ['#onGameName', 'Dee\'s second', 'button[data-lock="0"]', 250,
      () => inPage(`return document.querySelector('button[data-lock="0"]').classList.contains('on') && localStorage.getItem('tarn.hostLocked') === 'false';`)],
    ['#onCode', 'Dee\'s third', '[data-joinlobby]', 100,
      async () => (await requests('/api/v1/lobbies/join', 'POST')).length === 1 && inPage(`return !!document.getElementById('lchat');`)],
  ];
  for (const [field, name, button, hold, took] of cases) {
    await focusOn(field);
    await drawOwed(() => asPlayer('tok-dee', 'POST', '/api/v1/lobbies', { name, map: 'VLMP_002', locked: false, version: game, mode: 2, setup: { slots: [] } }),
      listed(name), name);
    await pressOn(button, hold);
    await driver.until(took, `${name}: the press on ${button} took`, 5000);
    if (button !== '[data-joinlobby]') await driver.until(() => inPage(listed(name)), `${name}: listed after the press`, 3000);
  }
  await ui.clickOn('#onLeave');
  await driver.until(() => inPage(`return !!document.getElementById('onHost');`), 'the panel again', 20000);
});

// Shift+Tab from the lobby-name field goes out of the panel, to the
// signed-in line's Sign out; the draw the field held back keeps it there.
test('Shift+Tab from the lobby-name field to Sign out keeps the focus there through the waiting draw', async () => {
  const game = await inPage(`return (await Api.onlineInfo()).game || '';`);
  await focusOn('#onGameName');
  const name = 'Dee\'s fourth';
  await drawOwed(() => asPlayer('tok-dee', 'POST', '/api/v1/lobbies', { name, map: 'VLMP_002', locked: false, version: game, mode: 2, setup: { slots: [] } }),
    `return [...document.querySelectorAll('#onlinePanel tr td:first-child b')].some((b) => b.textContent === ${JSON.stringify(name)});`, name);
  await win.pressAndWait('shift+Tab');
  await driver.until(() => inPage(`return [...document.querySelectorAll('#onlinePanel tr td:first-child b')].some((b) => b.textContent === arguments[0]);`, [name]),
    'the waiting draw', 3000);
  assert.equal(await inPage(`return document.activeElement.id;`), 'onSignout');
  await inPage(`document.activeElement.blur();`);
});

// The team list focused by script, or as a person does it: a real click,
// which opens its list, then Escape. A player's arrival is drawn while it
// keeps the focus (the very list: a draw changes only what changed), and a
// press then held on a faction takes.
test('a press held on a faction in the lobby after a player\'s arrival with a team list focused takes', { timeout: 180000 }, async () => {
  await ui.clickOn('#onHost');
  await driver.until(() => inPage(`return !!document.getElementById('lchat');`), 'the lobby view', 30000);
  const lobbyId = (await server.send({ op: 'lobbies.last' })).id;
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: lobbyId });
  // The fake world keeps the set-up as given; Ann is seated as the real server would.
  await asPlayer('tok-ann', 'POST', `/api/v1/lobbies/${lobbyId}/setup`, { slots: [
    { spot: 1, kind: 'player', user: 1, faction: 1, team: 1, color: 1 }, { spot: 2, kind: 'ai', ai: 'kestrune', faction: 2, team: 2, color: 2 }] });
  await driver.until(() => inPage(`return !!document.querySelector('select[data-lfield="team"][data-row="0"]:not([disabled])');`), 'Ann seated', 15000);
  // The host's own start changes by the member's route (which also carries the launcher's own measures).
  const changes = async () => (await requests(`/api/v1/lobbies/${lobbyId}/me`, 'POST')).map((r) => JSON.parse(r.body)).filter((c) => 'faction' in c);
  const members = () => inPage(`return document.querySelectorAll('.lobby-members .lm').length;`);
  const team = 'select[data-lfield="team"][data-row="0"]';
  const cases = [
    // [who joins meanwhile, how the team list is focused, the faction pressed, held (ms), the members then]
    ['tok-cy', 'Cy', 'script', 2, 100, 2],
    ['tok-dee', 'Dee', 'click', 3, 120, 3],
  ];
  for (const [token, name, how, faction, hold, count] of cases) {
    if (how === 'script') {
      await focusOn(team);
    } else {
      await pressOn(team, 50);
      await win.pressKeys('Escape');
      await driver.until(() => inPage(`return document.activeElement === document.querySelector(arguments[0]);`, [team]), `${name}: the team list focused`);
    }
    await inPage(`document.activeElement.tarnMarked = true;`);
    const before = (await changes()).length;
    await asPlayer(token, 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
    await driver.until(async () => (await members()) === count, `${name}: the arrival drawn`, 15000);
    assert.equal(await inPage(`return document.activeElement.tarnMarked === true && document.activeElement.matches(arguments[0]);`, [team]), true,
      `${name}: the team list keeps the focus through the draw`);
    await pressOn(`button[data-lfaction="${faction}"][data-row="0"]`, hold);
    await driver.until(async () => (await changes()).length > before, `${name}: the faction sent`, 5000);
    assert.deepEqual((await changes()).slice(before).map((c) => c.faction), [faction], `${name}: one change, the faction pressed`);
  }
});
