// Every view in the real window at the window's own width (1320 px) and at
// 1200 px, filled as a busy player's would be: eight armies with long names,
// a lobby of eight starts, a private chat room, the map vault's tags, a
// player's last games of eight armies, long replay and map names. Each view
// is looked over by the fit check of page_fit.mjs: nothing may pass the
// panel it sits in, and no view may scroll sideways.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-game and tarn-fake-server
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow, clickWhenReady, waitToShow, openView } from './webdriver.mjs';
import { startFakeServer } from './fake_server.mjs';
import { makeProject, writeMap, replayBytes, mapZip, playsOnline, removeTemp } from './test_project.mjs';
import { FIT_CHECK, BY_DESIGN } from './page_fit.mjs';

const binDir = builtPrograms();

const ME = 'Kestrel_Longname_20';  // the longest name sign-up allows
const OTHERS = ['Lonelyhill_Ranger_A', 'Lonelyhill_Ranger_B', 'Marrowfield_Scout_C', 'Thornwick_Veteran_D'];
const PLAYER_NAME = 'Commander Wendeline Ash';  // the Skirmish name, at its 24 characters
const BIG_MAP = ['VLMP_808', 'Durnmarch Basin of the Eight Winds', 8, 1024];
const OWN_MAP = ['my_own_ridge_map', 'Ridge of the Long Night, Remade', 6, 512];

let closeWindow;
let driver;
let server;
let temp;
let project;

const inPage = (script, args) => driver.inPage(script, args);
const clickOn = (css, what) => clickWhenReady(driver, css, what);
const shows = (css, what, timeout) => waitToShow(driver, css, what, timeout);

const open = (view) => openView(driver, view);

// What the fit check finds in ROOTS (a selector), each line led by WHERE.
async function misfits(where, roots = '#view') {
  const found = await driver.execute(FIT_CHECK, [roots, BY_DESIGN]);
  return [...new Set(found)].map((p) => `${where}: ${p}`);
}

const profile = (name) => ({
  name, online: true, rated: 41, rating: 1684, wins: 27, losses: 13, draws: 1, games: 41, created: 1748000000,
  factions: { 1: 17, 2: 9, 3: 12, 4: 3 },
  recent: [0, 1, 2].map((k) => ({
    started: 1765540000 - k * 90000, map: BIG_MAP[0], rated: k !== 2, replay: 311 - k,
    armies: [ME, ...OTHERS].map((n, i) => ({ name: n, user: i + 1, result: i % 2 ? 'defeat' : 'victory', before: 1671, after: 1684 }))
      .concat(['kestrune', 'adaptivecheat', 'kestrune_apprentice'].map((ai) => ({ name: '', ai, result: 'defeat' }))),
  })),
});

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-fit-'));
  let game;
  ({ project, game } = makeProject(temp, binDir));
  playsOnline(project);
  writeMap(path.join(game, 'maps'), BIG_MAP);
  writeMap(path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'maps'), OWN_MAP);
  // The last game crashed; a few replays with long names.
  const logs = path.join(project, 'logs', 'stand-in');
  fs.mkdirSync(logs, { recursive: true });
  fs.writeFileSync(path.join(logs, 'game_20261201-100000.log'), 'started\nFATAL: out of memory in the pathing of 50,000 units\n');
  const replays = path.join(project, 'replays');
  fs.mkdirSync(replays, { recursive: true });
  const army = (PlayerName, StartSpot) => ({ PlayerName, Faction: 1 + (StartSpot % 4), Team: 1 + (StartSpot % 2), StartSpot, PlayerColor: StartSpot, Human: true, AIPersonality: '' });
  fs.writeFileSync(path.join(replays, 'Eight armies on the basin, the long evening game of the season.VLDMReplay'),
    replayBytes({ map: BIG_MAP[0], armies: [ME, ...OTHERS].map((n, i) => army(n, i + 1)) }));

  server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 300 }, { name: 'relay' }, { name: 'chat', poll_cap_ms: 1000 },
    { name: 'map-vault', token: 'tok-me' }] });
  const { port } = await server.send({ op: 'relay.port' });
  await server.send({ op: 'lobbies.relay_port', port });
  await server.send({ op: 'point', project });
  await server.send({ op: 'account', project, name: ME, token: 'tok-me', id: 1 });
  const token = (i) => (i ? `tok-${i}` : 'tok-me');
  for (const [i, name] of [ME, ...OTHERS].entries()) {
    await server.send({ op: 'lobbies.account', token: token(i), id: i + 1, name });
    await server.send({ op: 'chat.account', token: token(i), id: i + 1, name, online: i !== 4 });
  }
  // Two lobbies of others, one of another game build.
  for (const [i, name, version] of [[3, 'Sunday four against four, all welcome, bring friends', 'ui-44'], [4, 'Islands, no rush for twenty minutes', 'ui-43']]) {
    await server.asPlayer(token(i), 'POST', '/api/v1/lobbies', { name, map: BIG_MAP[0], locked: false, version, mode: 2, setup: { slots: [] } });
  }
  for (const [i, text] of ['Anyone up for an eight-army game on the basin tonight?', 'In, give me five minutes.'].entries()) {
    await server.send({ op: 'chat.say', room: 0, id: i + 2, name: OTHERS[i], text });
  }
  // A private room of three.
  await server.asPlayer('tok-1', 'POST', '/api/v1/chat/rooms', { names: [ME, OTHERS[1]] });

  // The map vault: a map waiting for an admin, one rejected with the admin's words, one approved.
  const zip = mapZip(path.join(temp, 'scratch'), ['VLMP_901', 'Vault Map', 4, 512]);
  const zipFile = path.join(temp, 'vault.zip');
  fs.writeFileSync(zipFile, zip);
  const sha256 = createHash('sha256').update(zip).digest('hex');
  const vaultMaps = [
    { id: 1, folder: 'VLMP_901', name: 'The Sunken Causeway of Marrowfield', author: OTHERS[0], players: 8, size: '20x20', bytes: 1572864,
      downloads: 3, permission: 'allowed', uploader: OTHERS[1], note: 'https://forum.invalid/threads/12345-sunken-causeway-sharing', status: 'pending' },
    { id: 2, folder: 'VLMP_902', name: 'Old Basin', author: 'Cy', players: 4, bytes: 300, downloads: 1, permission: 'author', uploader: 'Cy',
      status: 'rejected', review: 'Base game map' },
    { id: 3, folder: 'VLMP_903', name: 'Approved Heights', author: 'Cy', players: 2, bytes: 9000, downloads: 12, permission: 'author',
      uploader: 'Cy', status: 'approved' },
  ];
  for (const entry of vaultMaps) await server.send({ op: 'map-vault.put', zip_file: zipFile, entry: { ...entry, sha256 } });

  const canned = [
    ['/api/v1/me', { admin: true, rating: 1592, rated: true }],
    ['/api/v1/friends', { friends: [
      { name: OTHERS[0], online: true, rated: true, rating: 1684, lobby: null },
      { name: OTHERS[3], online: false, rated: true, rating: 1530, last_seen: 1765550000, lobby: null }] }],
    ['/api/v1/players', { players: [ME, ...OTHERS].map((name, i) => ({ name, rated: true, rating: 1700 - i * 20, games: 40 + i, wins: 20 })) }],
    [`/api/v1/players/${OTHERS[0]}`, profile(OTHERS[0])],
    ['/api/v1/replays', { replays: [1, 2, 3].map((i) => ({ id: 300 + i, title: `${OTHERS[i]} against everyone on the basin, round ${i}`,
      rated: i === 1, map: BIG_MAP[0], minutes: 34 + i, created: 1765500000 - i * 3600 })) }],
    ['/api/v1/live', { delay: 300, live: [{ game: 5, name: 'Four against four on the Eight Winds', players: [ME, ...OTHERS].slice(1),
      map: BIG_MAP[0], seconds: 900, watchable: true }] }],
    ['/api/v1/status', { online: 9, lobbies: 3, games_running: 1 }],
  ];
  for (const [p, json] of canned) await server.send({ op: 'answer', method: 'GET', path: p, json });

  ({ driver, close: closeWindow } = await openWindow({ project, temp, scriptMs: 20000 }));
  await driver.reloadWith({ 'tarn.playerName': JSON.stringify(PLAYER_NAME), 'tarn.supportNever': 'true' });
});

after(async () => {
  if (closeWindow) await closeWindow();
  if (server) server.stop();
  removeTemp(temp);
});

async function resize(width) {
  await driver.setWindowRect({ width, height: 840 });
  await driver.until(async () => (await driver.execute('return innerWidth;')) === width, `the window at ${width} px`);
}

// Each view at WIDTH, as a player would fill it; the misfits found.
async function lookOver(width) {
  await resize(width);
  const found = [];
  const at = (what) => `${what} at ${width} px`;

  await open('home');
  await clickOn('[data-crash]', 'the crash report');
  await shows('#crashNote');
  found.push(...await misfits(at('Home with the crash report')));
  await clickOn('#crashCancel');

  await open('play');
  await clickOn(`#view [data-map="${BIG_MAP[0]}"]`, 'the eight-start map');
  await clickOn('[data-preset="big"]');
  await driver.until(() => inPage(`return document.querySelectorAll('.slots tbody tr').length === 8;`), 'eight armies');
  found.push(...await misfits(at('Skirmish with eight armies')));
  await clickOn('#spectate');
  await shows('.spectate-note');
  found.push(...await misfits(at('Skirmish, spectating')));
  await clickOn('#spectate');
  await clickOn('#openMods');
  await shows('#modsDialog[open] #modPath');
  found.push(...await misfits(at('the mods window'), '#modsDialog'));
  await driver.execute(`document.getElementById('modsDialog').close();`);

  await open('maps');
  await shows('#view .map-card');
  found.push(...await misfits(at('Maps')));
  await clickOn(`[data-share="${OWN_MAP[0]}"]`, 'Share');
  await shows('#view .share-grid');
  found.push(...await misfits(at('Maps, sharing a map')));
  await clickOn('#shCancel');
  await clickOn('[data-maptab="vault"]');
  await driver.until(() => inPage(`return document.querySelectorAll('#view .vault-map').length === 3;`), 'the vault\'s maps');
  found.push(...await misfits(at('the map vault')));
  await clickOn('[data-maptab="yours"]');

  for (const view of ['settings', 'about', 'patch', 'credits']) {
    await open(view);
    found.push(...await misfits(at(view)));
  }

  await open('replays');
  await driver.until(() => inPage(`return [...document.querySelectorAll('#view .lbl')].some((l) => l.textContent.startsWith('Live games')) &&
    !!document.querySelector('#view [data-vault]');`),
    'the vault and the live games');
  found.push(...await misfits(at('Replays')));

  await open('multiplayer');
  await driver.until(() => inPage(`return document.querySelectorAll('[data-joinlobby]').length >= 1;`), 'the lobby list', 20000);
  found.push(...await misfits(at('Multiplayer')));

  await open('chat');
  await clickOn('#chatRooms [data-chatroom]:not([data-chatroom="0"])', 'the private room');
  await driver.until(() => inPage(`return !!document.getElementById('chatInvite') && document.querySelectorAll('#chatSide .chat-person').length >= 2;`),
    'the private room and the side column');
  found.push(...await misfits(at('Chat, a private room')));
  await clickOn('#chatRooms [data-chatroom="0"]', 'the global room');
  await driver.until(() => inPage(`return document.querySelectorAll('#chatLines .chat-line').length >= 2;`), 'the global room');
  found.push(...await misfits(at('Chat, the global room')));

  await open('players');
  await clickOn(`#view button[data-profile="${OTHERS[0]}"]`, 'a player\'s page');
  await driver.until(() => inPage(`return document.querySelectorAll('#view table.games tbody tr').length === 3;`), 'the last games');
  found.push(...await misfits(at('a player\'s page')));
  return found;
}

// The host's lobby: eight starts, three players and AIs with long names, a mod this PC lacks.
async function lobbyOver(widths) {
  await open('multiplayer');
  await inPage(`const f = document.getElementById('onGameName'); f.value = 'Eight armies on the basin, long evening';
    f.dispatchEvent(new Event('input', { bubbles: true }));`);
  await clickOn('#onHost', 'Host');
  await shows('#lchat', 'the lobby', 40000);
  const id = (await server.send({ op: 'lobbies.last' })).id;
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: id });
  for (const token of ['tok-1', 'tok-2']) await server.asPlayer(token, 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
  const seat = (spot, user) => ({ spot, kind: 'player', user, faction: 1 + (spot % 4), team: 1 + (spot % 2), color: spot });
  const ai = (spot, key) => ({ spot, kind: 'ai', ai: key, faction: 1 + (spot % 4), team: 1 + (spot % 2), color: spot });
  await server.asPlayer('tok-me', 'POST', `/api/v1/lobbies/${id}/setup`, {
    slots: [seat(1, 1), seat(2, 2), seat(3, 3), ai(4, 'kestrune'), ai(5, 'adaptivecheat'), ai(6, 'kestrune_apprentice'),
      { spot: 7, kind: 'open', faction: 0, team: 0, color: 7 }, { spot: 8, kind: 'closed', faction: 0, team: 0, color: 8 }],
    mods: [{ uid: 'far-away-mod-uid', info: { name: 'A Mod Nobody Here Has Installed', location: '/mods/far-away-mod' } }],
  });
  await server.asPlayer('tok-1', 'POST', `/api/v1/lobbies/${id}/chat`, { text: 'gl hf, I take the northern ridge and the river crossing' });
  await driver.until(() => inPage(`return document.querySelectorAll('.lobby-members .lm').length === 3 &&
    document.querySelectorAll('.online-lobby .slots tbody tr').length === 8;`), 'the seated lobby', 20000);
  const found = [];
  for (const width of widths) {
    await resize(width);
    found.push(...await misfits(`the host's lobby at ${width} px`));
    await clickOn('#openMods[data-for="lobby"]', 'the lobby\'s mods');
    await shows('#modsDialog[open] .mod-missing');
    found.push(...await misfits(`the lobby's mods at ${width} px`, '#modsDialog'));
    await driver.execute(`document.getElementById('modsDialog').close();`);
  }
  await clickOn('#onLeave', 'Leave lobby');
  await shows('#onHost', 'the panel again', 20000);
  return found;
}

test('every view fits its panels at 1320 and 1200 px, and none scrolls sideways', { timeout: 600000 }, async () => {
  const found = [];
  for (const width of [1320, 1200]) found.push(...await lookOver(width));
  found.push(...await lobbyOver([1320, 1200]));
  assert.deepEqual(found, [], `misfits:\n${found.join('\n')}`);
});
