// End-to-end tests of the ranked queue in the real window: joining from the
// queue card, the 3 s queue poll finding the match the fake server made and
// bringing the player into the ranked lobby from another page, and the ranked
// lobby launching by itself, once, when the other player is Ready. The
// launcher talks to the fake server (tarn-fake-server with its lobby world) on
// 127.0.0.1 and starts the fake game; the opponent is the test itself.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-server and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow, consoleErrors } from './webdriver.mjs';
import { makeProject, removeTemp } from './test_project.mjs';
import { pageActions, asPlayer, startLobbyServer, playOnline, HOST_STEPS } from './online_play.mjs';

const binDir = builtPrograms();

// The Skirmish page's own start plays faction 3: the queue takes its faction from there.
const SLOTS = [
  { spot: 1, kind: 'human', faction: 3, team: 1, color: 1 },
  { spot: 2, kind: 'ai', ai: 'kestrune', faction: 0, team: 2, color: 2 },
];

let closeWindow;
let driver;
let ui;
let server;
let temp;
let play;
let game;
let lobbyId;

const launchesOf = async (id) => (await server.send({ op: 'requests', path: `/api/v1/lobbies/${id}/launch` })).requests;

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-queue-'));
  const { project, record } = makeProject(temp, binDir);
  play = playOnline(project, temp, record);

  server = await startLobbyServer(binDir, project);
  // Ann is signed in already.
  await server.send({ op: 'account', project, name: 'Ann', token: 'tok-ann', id: 1 });

  ({ driver, close: closeWindow } = await openWindow({ project, temp, extra: { TARN_FAKE_GAME_RECORD: record }, scriptMs: 20000 }));
  ui = pageActions(driver);
  await driver.reloadWith({ 'tarn.slots': JSON.stringify(SLOTS), 'tarn.map': JSON.stringify('VLMP_009') });
  game = await ui.inPage(`return (await Api.onlineInfo()).game || '';`);
});

after(async () => {
  if (closeWindow) await closeWindow();
  if (server) server.stop();
  removeTemp(temp);
});

test('joining the queue, the poll finds the match and brings the player into the ranked lobby from another page', async () => {
  await ui.clickOn('.nav[data-view="multiplayer"]');
  await ui.clickOn('#queueJoin', 20000);
  await driver.until(async () => (await ui.textOf('.net-card b')) === 'Looking for an opponent…', 'the queued card');
  const { entry } = await server.send({ op: 'lobbies.queue', player: 1 });
  assert.deepEqual(entry, { faction: 3, join: true, version: game });
  // The card follows the server's queue state on each poll.
  await driver.until(async () => /^0:00 · 1 in the queue · ratings within 100$/.test(await ui.textOf('.net-card .faint')), 'the polled queue line');

  // Ann looks at another page while she waits; Bo queues, and the server pairs them.
  await ui.clickOn('.nav[data-view="home"]');
  await driver.until(() => ui.inPage(`return !!document.querySelector('#view .hero');`), 'Home');
  await asPlayer(server, 'tok-bo', 'POST', '/api/v1/queue', { faction: 2, join: true, version: game });
  lobbyId = (await server.send({ op: 'lobbies.match', first: 1, second: 2, map: 'VLMP_009' })).id;

  await ui.toastSays('Match found: into its lobby');
  await driver.until(() => ui.inPage(`return !!document.getElementById('lchat');`), 'the ranked lobby view', 15000);
  assert.equal(await ui.inPage(`return document.querySelector('.nav.active')?.getAttribute('data-view') || null;`), 'multiplayer');
  assert.equal(await ui.textOf('#view .page-head h1'), 'Ranked');
  assert.ok(await ui.inPage(`return [...document.querySelectorAll('#view .tag')].some((t) => t.textContent === 'Ranked 1v1');`));
  assert.equal(await ui.inPage(`return document.querySelectorAll('.lobby-members .lm').length;`), 2);
  // The launcher took the match out of the queue; the page stopped polling it.
  const posts = (await server.send({ op: 'requests', path: '/api/v1/queue' })).requests.filter((r) => r.method === 'POST' && r.token === 'tok-ann');
  assert.deepEqual(posts.map((r) => JSON.parse(r.body).join), [true, false]);
  assert.equal((await server.send({ op: 'lobbies.queue', player: 1 })).entry, null);
  assert.equal(await ui.textOf('#queueLeave'), null);
});

test('the ranked lobby launches by itself once the opponent is Ready, and only once', async () => {
  assert.ok(lobbyId, 'the match of the test before');
  play.script(HOST_STEPS);
  // The opponent isn't Ready yet: the poll that shows it launches nothing.
  await driver.until(async () => (await ui.textOf('#dock .dock-sub')) === 'Waiting for Bo to press Ready.', 'the wait for Bo');
  assert.deepEqual(await launchesOf(lobbyId), []);

  await asPlayer(server, 'tok-bo', 'POST', `/api/v1/lobbies/${lobbyId}/me`, { ready: true });
  const [launch] = await driver.until(async () => {
    const got = await launchesOf(lobbyId);
    return got.length ? got : null;
  }, 'the launch', 15000);
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: lobbyId });
  assert.deepEqual(JSON.parse(launch.body), { rev: lobby.setup.rev });
  assert.equal(launch.token, 'tok-ann');

  // The lobby's "launch" event starts the host's game with the writer's text of the ranked set-up.
  const started = await play.started(driver);
  assert.match(started.args[started.args.indexOf('--ulxnet') + 1], /^127\.0\.0\.1:\d+$/);
  const [setup] = await driver.until(() => (play.received('HostGame').length ? play.received('TARNSetup') : null), 'the hosting in the game', 20000);
  assert.match(setup[0], /ScenarioFile = '\/maps\/VLMP_009\/VLMP_009_scenario.lua'/);
  assert.match(setup[0], /Faction = 3, Human = true, OwnerID = '1', PlayerColor = 1, PlayerName = 'Ann'/);
  assert.match(setup[0], /Faction = 2, Human = true, OwnerID = '2', PlayerColor = 2, PlayerName = 'Bo'/);

  // The game closes before any battle; the polls after it, with nothing
  // standing in the way again, launch nothing more.
  await ui.gameClosed();
  await asPlayer(server, 'tok-bo', 'POST', `/api/v1/lobbies/${lobbyId}/chat`, { text: 'again?' });
  await driver.until(() => ui.inPage(`return [...document.querySelectorAll('#lchatLog .cl')].some((l) => l.textContent === 'Bo: again?');`), 'a later poll');
  assert.equal((await launchesOf(lobbyId)).length, 1);
  assert.deepEqual(consoleErrors(driver), []);
});
