// End-to-end tests of what two launchers say around the end of an online
// game and of a lobby's missing map, each launcher in its own project folder
// and real window, through the fake server (its lobby world, relay and map
// vault) on 127.0.0.1 and the fake game: a member whose lobby map the vault
// lists but can't give, or doesn't list; a lobby map named by 5,000 letters
// at the smallest size; the dock and the lobby view once the game has exited
// while its result or its replay is being sent (or there is no replay), the
// result told as in once it is while the replay is held; a result answer
// trickled past its bound; a leave after the game gave its result but before
// it said its battle had ended.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-server and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, consoleErrors } from './webdriver.mjs';
import { mapZip, removeTemp, writeMap } from './test_project.mjs';
import { startLobbyServer, openPairOnPanel, battleSteps, signal, playBattle, toastOf, cardOf, backOnPanel } from './online_play.mjs';

const binDir = builtPrograms();

let server;
let temp;
let ann;
let bo;

// A player's own maps folder under their launcher's home.
const ownMaps = (home) => path.join(home, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'maps');
// Maps of Bo's own that Ann lacks: [folder, name, armies, size].
const BIG = ['BIG', 'Big', 2, 1024];
const FAR = ['FAR', 'Far', 2, 1024];
// A map of Bo's named by one word of 5,000 letters.
const LONG = ['LONG_01', 'Durnmarch'.repeat(556).slice(0, 5000), 2, 512];

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-end-'));
  server = await startLobbyServer(binDir, null);
  await server.send({ op: 'world', name: 'map-vault', token: 'tok-ann' });
  [ann, bo] = await openPairOnPanel(binDir, server, temp, (homes) => {
    for (const map of [BIG, FAR, LONG]) writeMap(ownMaps(homes.bo), map);
  });
});

after(async () => {
  for (const l of [ann, bo]) if (l) await l.close();
  if (server) server.stop();
  removeTemp(temp);
});

// L's toast emptied, so the next one read is this battle's.
const clearToast = (l) => l.ui.inPage(`const t = document.getElementById('toast'); t.textContent = ''; t.classList.remove('show');`);
// L's dock as [title, sub-line, button, whether the button is disabled].
const dockOf = (l) => l.ui.inPage(`const b = document.querySelector('#dock .play-btn');
  return [document.querySelector('#dock .dock-title').textContent, document.querySelector('#dock .dock-sub').textContent, b.textContent, b.disabled];`);
// The lobby view's panel "The game": its tag and the words under its lines.
const gamePanelOf = (l) => l.ui.inPage(`const h = [...document.querySelectorAll('#view h2.panel-title')].find((t) => t.textContent === 'The game');
  const p = h && h.closest('.panel');
  return p && [p.querySelector('.panel-head .tag').textContent, (p.querySelector('.panel-body p.muted') || {}).textContent || null];`);

test('a member whose lobby map the vault can\'t give is told so, and the host\'s launcher is asked for it', async () => {
  const scratch = path.join(temp, 'scratch');
  const zipFile = path.join(temp, 'big.zip');
  fs.writeFileSync(zipFile, mapZip(scratch, BIG));
  // Listed and approved, but the zip served isn't the one the vault's entry names: the launcher refuses it.
  await server.send({ op: 'map-vault.put', zip_file: zipFile,
    entry: { id: 4, folder: 'BIG', name: 'Big', status: 'approved', author: 'Bo', players: 2, sha256: '0'.repeat(64) } });
  const cases = [
    // [the lobby, its map, what the member is told]
    ['Vault refuses', BIG, 'The map vault couldn\'t give Big: The map fetched isn\'t the vault\'s (its SHA-256 differs). Asking the host\'s launcher for it…'],
    ['Vault lacks', FAR, 'You don\'t have this map: asking the host\'s launcher for it…'],
  ];
  for (const [name, [folder], told] of cases) {
    await bo.ui.fill('onGameName', name);
    await bo.ui.clickOn('#onHost', 20000);
    await bo.driver.until(async () => (await bo.ui.textOf('#view .page-head h1')) === name, `${name}: Bo's lobby`, 40000);
    const id = (await server.send({ op: 'lobbies.last' })).id;
    const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: id });
    await server.asPlayer(bo.token, 'POST', `/api/v1/lobbies/${id}/setup`, { map: folder, slots: [
      { spot: 1, kind: 'player', user: bo.id, faction: 1, team: 1, color: 1 }, { spot: 2, kind: 'open' }] });
    await ann.ui.fill('onCode', lobby.code);
    await ann.ui.clickOn('#onJoinCode');

    assert.equal(await toastOf(ann, /host's launcher for it/, name), told, name);
    const wants = (await server.send({ op: 'requests', path: `/api/v1/lobbies/${id}/want` })).requests.filter((r) => r.token === 'tok-ann');
    assert.deepEqual(wants.map((r) => JSON.parse(r.body)), [{ kind: 'map', name: folder }], name);
    // Bo's launcher passes the map: Ann's dock no longer says she lacks it.
    await ann.driver.until(async () => (await dockOf(ann))[0] === 'Press Ready when you\'re set', `${name}: the map passed to Ann`, 60000);
    for (const l of [ann, bo]) {
      await l.ui.clickOn('#onLeave');
      await backOnPanel(l);
    }
  }
  for (const l of [ann, bo]) assert.deepEqual(consoleErrors(l.driver), [], l.name);
});

// At the window's smallest size the lobby view's map heading and the dock's
// line shorten a name of 5,000 letters as the Skirmish page does, the whole
// name in their title.
test('a lobby on a map named by 5,000 letters: the view\'s heading and the host\'s dock shorten it at the smallest size', async () => {
  const [folder, name] = LONG;
  const windowAt = async (width, height) => {
    await bo.driver.setWindowRect({ width, height });
    await bo.driver.until(() => bo.ui.inPage(`return innerWidth === ${width} && innerHeight === ${height};`), `Bo's window at ${width} × ${height}`);
  };
  await windowAt(1100, 700);
  try {
    await bo.ui.fill('onGameName', 'Long map');
    await bo.ui.clickOn('#onHost', 20000);
    await bo.driver.until(async () => (await bo.ui.textOf('#view .page-head h1')) === 'Long map', 'Bo\'s lobby', 40000);
    const id = (await server.send({ op: 'lobbies.last' })).id;
    await server.asPlayer(bo.token, 'POST', `/api/v1/lobbies/${id}/setup`, { map: folder, slots: [
      { spot: 1, kind: 'player', user: bo.id, faction: 1, team: 1, color: 1 },
      { spot: 2, kind: 'ai', ai: 'kestrune', faction: 2, team: 2, color: 2 }] });
    const shown = await bo.driver.until(() => bo.ui.inPage(`const h = document.querySelector('#view .setup-top h3');
      const sub = document.querySelector('#dock .dock-sub');
      const named = sub.querySelector('span[title]');
      return h && h.title && named && { heading: [h.textContent, h.title],
        dock: [sub.textContent, named.title, sub.scrollWidth <= sub.clientWidth] };`), 'the lobby on the long map', 20000);
    assert.deepEqual(shown, {
      heading: [name.slice(0, 40) + '…' + name.slice(-19), name],
      dock: [name.slice(0, 20) + '…' + name.slice(-9) + ' · 2 armies · 1 in the lobby', name, true],
    });
    await bo.ui.clickOn('#onLeave');
    await backOnPanel(bo);
  } finally {
    await windowAt(1320, 840);
  }
});

test('once the game has exited, the dock and the lobby view say it ended and what is being sent until the run is done', async () => {
  const result = (l) => ['send', 'GameResult', '1', 'Victory', l.name];
  const heldResult = { method: 'POST', path: '/api/v1/games/([^/]+)/result', json: { status: 'done', rated: true } };
  const cases = [
    // [the lobby, the answer held while the run sends, whether the games give their result, whether they write a replay,
    //  what is being sent, the battle's card once the run is done (unless null)]
    ['End held result', heldResult, true, true, 'Sending its result and its replay to the server', null],
    ['End held replay', { method: 'POST', path: '/api/v1/replays', json: { id: 77, new: true } }, false, true,
      'Sending its replay to the server', null],
    ['End result in', { method: 'POST', path: '/api/v1/replays', json: { id: 78, new: true } }, true, true,
      'Its result reached the server; sending its replay', null],
    // no replay written: none is said to be sent, and the card says there was none
    ['End no replay', heldResult, true, false, 'Sending its result to the server; no replay of it was found',
      ['Your last battle', 'The game is over', 'No replay of this game was found for the vault']],
  ];
  for (const [name, answer, withResult, replay, sending, card] of cases) {
    await server.send({ op: 'answer', match: true, delay_ms: 12000, ...answer });
    for (const l of [ann, bo]) await clearToast(l);
    const ending = (l) => [...(withResult ? [result(l)] : []), ['send', 'GameState', 'Ended'], ['exit', 0]];
    await playBattle(server, bo, ann, name, battleSteps(bo, true, ending(bo), { replay }), battleSteps(ann, false, ending(ann), { replay }));
    for (const l of [ann, bo]) {
      // The result's own answer may come just after the exit: the dock says what is being sent once it has settled.
      const want = JSON.stringify(['The game has ended', sending, 'Working', true]);
      await l.driver.until(async () => JSON.stringify(await dockOf(l)) === want, `${name}: ${l.name}'s dock after the exit`, 30000);
      assert.deepEqual(await gamePanelOf(l), ['Ended', `The game has ended. ${sending}.`], `${name}: ${l.name}`);
    }
    await server.send({ op: 'answer', match: true, ...answer });
    for (const l of [ann, bo]) {
      const told = await toastOf(l, /^The game is over/, name);
      await backOnPanel(l);
      if (card) {
        assert.equal(told, card.slice(1).join('. ') + '.', `${name}: ${l.name}'s toast`);
        assert.deepEqual(await cardOf(l), card, `${name}: ${l.name}'s card`);
      }
    }
  }
});

// The server's whole-request bound is 60 s and what the result's body needs
// at the floor rate: a result answer trickled past it is told in whole seconds.
test('a result answer that trickles past the whole-request bound is told in whole seconds, on the toast and the card', { timeout: 240000 }, async () => {
  const route = { method: 'POST', path: '/api/v1/games/([^/]+)/result' };
  // One byte a second of an answer 200 bytes long.
  await server.send({ op: 'answer', match: true, ...route, trickle_ms: 1000,
    text: JSON.stringify({ status: 'done', rated: true, pad: 'x'.repeat(160) }), content_type: 'application/json' });
  const ending = (l) => [['send', 'GameResult', '1', 'Victory', l.name], ['send', 'GameState', 'Ended'], ['exit', 0]];
  for (const l of [ann, bo]) await clearToast(l);
  try {
    await playBattle(server, bo, ann, 'End trickled', battleSteps(bo, true, ending(bo)), battleSteps(ann, false, ending(ann)));
    const late = 'The result was sent, but the server\'s answer didn\'t come (timed out: the whole request took longer than 61 s)';
    for (const l of [ann, bo]) {
      // The end comes once the result's request has run its 61 s.
      const told = await l.driver.until(async () => {
        const text = await l.ui.textOf('#toast');
        return /^The game is over/.test(text || '') ? text : null;
      }, `${l.name}'s end`, 150000);
      await backOnPanel(l);
      const card = await cardOf(l);
      assert.match(card[1], /^The game is over: its replay is #\d+ in the vault$/, l.name);
      assert.deepEqual(card, ['Your last battle', card[1], late], l.name);
      assert.equal(told, `${card[1]}. ${late}.`, l.name);
    }
  } finally {
    await server.send({ op: 'answer', match: true, ...route, json: { status: 'done', rated: true } });
  }
});

test('a leave after the game gave its result but before its end: the result is said to be on its way, then in', async () => {
  const end = signal(temp, 'end');
  const given = [['send', 'GameResult', '1', 'Victory', 'Bo'], ['wait_file', end.file], ['send', 'GameState', 'Ended'], ['exit', 0]];
  await playBattle(server, bo, ann, 'Leave given', battleSteps(bo, true, given), battleSteps(ann, false, given));
  await ann.driver.until(() => ann.ui.inPage(`return (await Api.onlineInfo()).battle.result === 'given';`), 'Ann\'s game gave its result', 40000);
  await ann.ui.clickOn('#onLeave');

  const panel = () => ann.ui.inPage(`const p = document.querySelector('#onlinePanel .online-lobby'); return p ? p.textContent : null;`);
  await ann.driver.until(async () => (await panel()) === 'You left the battle. Its result is being sent to the server.', 'the leave sentence', 15000);
  assert.deepEqual(await dockOf(ann), ['You left the battle', 'Its result is being sent to the server.', 'Working', true]);

  const told = await toastOf(ann, /^The game is over/, 'the end after the leave');
  assert.equal(told, 'The game is over. Its result reached the server. The replay could not go to the vault: you left before it reached the server.');
  await backOnPanel(ann);
  assert.deepEqual(await cardOf(ann), ['Your last battle', 'The game is over', 'Its result reached the server.',
    'The replay could not go to the vault: you left before it reached the server']);

  end.give();
  await toastOf(bo, /^The game is over: its replay is #\d+ in the vault/, 'Bo\'s end');
  await backOnPanel(bo);
  for (const l of [ann, bo]) assert.deepEqual(consoleErrors(l.driver), [], l.name);
});
