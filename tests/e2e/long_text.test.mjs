// Every view in the real window at its smallest size, 1100 × 700, with
// every text that comes from outside made as long as it may come: the
// server's answers (lobbies, the replay vault, live games, players, friends,
// the map vault, the notice), the chat server's lines and rooms, other
// players' names, the files of the game and the player (map names and
// descriptions, mods, replays) and the player's own store. Each is one word
// of 5,000 letters, a sentence of 5,000 letters, or Arabic with its
// direction marks. Looked over each view: no box wider than the window, no
// view or part of one scrolling sideways, and the fit check of page_fit.mjs
// (nothing passing the box it sits in). A name the back end kept only the
// start of shows whole letters only.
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
import { writeMapFolder, ddsImage } from '../../demo/stand_in_game.mjs';

const binDir = builtPrograms();

// One word of N letters (nothing to break a line at), told apart by its start.
const word = (start, n = 5000) => (start + 'Durnmarch'.repeat(Math.ceil(n / 9))).slice(0, n);
// A sentence of about N letters.
const sentence = (start, n = 5000) => (start + ' ' + 'the long evening on the basin'.repeat(Math.ceil(n / 29))).slice(0, n);
// Arabic, with the marks that set its direction, and no space in it.
const ARABIC = '\u200F' + 'مرحباباللاعبين'.repeat(360) + '\u200E';
// A family of four (25 bytes of UTF-8): the back end keeps a name's first
// 400 bytes, which ends this name inside its sixteenth family.
const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}';
const CUT_NAME = 'Ann' + FAMILY.repeat(40);

const ME = word('Kestrel');
const OTHERS = [word('Lonelyhill'), word('Marrowfield'), ARABIC, word('Thornwick')];
const BIG_MAP = ['VLMP_808', word('Basin'), 8, 1024];
const OWN_MAP = ['my_own_ridge_map', word('Ridge'), 6, 512];

let win;
let driver;
let server;
let temp;
let project;

const inPage = (script, args) => driver.inPage(script, args);
const clickOn = (css, what) => clickWhenReady(driver, css, what);
const shows = (css, what, timeout) => waitToShow(driver, css, what, timeout);

const open = (view) => openView(driver, view);

// In the page: every shown element under ROOTS whose box passes the window's
// right edge, and every box the player could scroll sideways (the page itself too).
const WIDE_CHECK = `
const [roots] = arguments;
const found = [];
const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
for (const page of [document.documentElement, document.body]) {
  if (page.scrollWidth > innerWidth + 1) found.push('the page scrolls sideways by ' + (page.scrollWidth - innerWidth));
}
for (const root of document.querySelectorAll(roots)) {
  for (const el of [root, ...root.querySelectorAll('*')]) {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height || getComputedStyle(el).visibility === 'hidden') continue;
    if (r.right > innerWidth + 1) found.push(name(el) + ' reaches x ' + Math.round(r.right) + ' of ' + innerWidth);
    if (el.scrollWidth > el.clientWidth + 1 && ['auto', 'scroll'].includes(getComputedStyle(el).overflowX)) {
      found.push(name(el) + ' scrolls sideways by ' + (el.scrollWidth - el.clientWidth));
    }
  }
}
return found;`;

// What the two checks find in ROOTS, each line led by WHERE.
async function misfits(where, roots = '#view, #dock') {
  const found = [...await driver.execute(WIDE_CHECK, [roots]), ...await driver.execute(FIT_CHECK, [roots, BY_DESIGN])];
  return [...new Set(found)].map((p) => `${where}: ${p.slice(0, 300)}`);
}

const profile = (name) => ({
  name, online: true, rated: 41, rating: 1684, wins: 27, losses: 13, draws: 1, games: 41, created: 1748000000,
  factions: { 1: 17, 2: 9, 3: 12, 4: 3 },
  recent: [0, 1].map((k) => ({
    started: 1765540000 - k * 90000, map: word('Unknownmap'), rated: false, why: sentence('Unrated because'), replay: 311 - k,
    armies: [ME, ...OTHERS].map((n, i) => ({ name: n, user: i + 1, result: i % 2 ? 'defeat' : 'victory' })),
  })),
});

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-long-'));
  let game;
  ({ project, game } = makeProject(temp, binDir));
  playsOnline(project);
  writeMapFolder(path.join(game, 'maps'), { folder: BIG_MAP[0], name: BIG_MAP[1], description: word('Description'), size: BIG_MAP[3],
    spots: Array.from({ length: 8 }, (_, i) => ({ x: (i + 1) * 100, z: 512 })), preview: ddsImage(4, 4) });
  const documents = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch');
  writeMap(path.join(documents, 'maps'), OWN_MAP);
  // A mod of the player's whose every word is long.
  const mod = path.join(documents, 'mods', 'long-mod');
  fs.mkdirSync(mod, { recursive: true });
  fs.writeFileSync(path.join(mod, 'mod_info.lua'), `name = ${JSON.stringify(word('Modname'))}\nuid = 'long-mod-uid'\n` +
    `version = ${JSON.stringify(word('Version', 300))}\nauthor = ${JSON.stringify(word('Author'))}\ndescription = ${JSON.stringify(sentence('About'))}\n` +
    `requires = { ${JSON.stringify(word('Missinguid', 300))} }\n`);
  // Replays and a saved game whose names fill what a file name may hold, played by long names.
  const replays = path.join(project, 'replays');
  fs.mkdirSync(replays, { recursive: true });
  const army = (PlayerName, StartSpot) => ({ PlayerName, Faction: 1 + (StartSpot % 4), Team: 1 + (StartSpot % 2), StartSpot, PlayerColor: StartSpot, Human: true, AIPersonality: '' });
  fs.writeFileSync(path.join(replays, word('Replay', 230) + '.VLDMReplay'),
    replayBytes({ map: BIG_MAP[0], armies: [ME, ...OTHERS].map((n, i) => army(n, i + 1)) }));
  const logs = path.join(project, 'logs', 'stand-in');
  fs.mkdirSync(logs, { recursive: true });
  fs.writeFileSync(path.join(logs, 'game_20261201-100000.log'), 'started\nFATAL: ' + word('Fault') + '\n');

  server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 300 }, { name: 'relay' }, { name: 'chat', poll_cap_ms: 1000 },
    { name: 'map-vault', token: 'tok-me' }] });
  const { port } = await server.send({ op: 'relay.port' });
  await server.send({ op: 'lobbies.relay_port', port });
  await server.send({ op: 'point', project });
  await server.send({ op: 'account', project, name: ME, token: 'tok-me', id: 1 });
  const token = (i) => (i ? `tok-${i}` : 'tok-me');
  for (const [i, name] of [ME, ...OTHERS, CUT_NAME].entries()) {
    await server.send({ op: 'lobbies.account', token: token(i), id: i + 1, name });
    await server.send({ op: 'chat.account', token: token(i), id: i + 1, name, online: true });
  }
  // Lobbies of others: every text column long, one of another game build.
  for (const [i, version] of [[1, 'ui-44'], [2, word('Build', 60)]]) {
    await server.asPlayer(token(i), 'POST', '/api/v1/lobbies', { name: i === 1 ? word('Lobby', 60) : sentence('A lobby'), map: word('Lobbymap', 60),
      locked: false, version, mode: 2, setup: { slots: [] } });
  }
  // The global room: long lines, Arabic, a long name saying something.
  for (const [i, text] of [[1, word('Line')], [2, sentence('Said')], [3, ARABIC]]) {
    await server.send({ op: 'chat.say', room: 0, id: i + 1, name: [ME, ...OTHERS][i], text });
  }
  // A private room started by a long name: the chat server's own line names them.
  await server.asPlayer('tok-1', 'POST', '/api/v1/chat/rooms', { names: [ME, OTHERS[1]] });

  const zip = mapZip(path.join(temp, 'scratch'), ['VLMP_901', 'Vault Map', 4, 512]);
  const zipFile = path.join(temp, 'vault.zip');
  fs.writeFileSync(zipFile, zip);
  const sha256 = createHash('sha256').update(zip).digest('hex');
  for (const entry of [
    { id: 1, folder: 'VLMP_901', name: word('Vaultmap'), author: word('Mapauthor'), players: 8, size: word('Size', 60), bytes: 1572864,
      downloads: 3, permission: 'allowed', uploader: OTHERS[0], note: word('https://forum.invalid/threads/'), description: sentence('About it'), status: 'pending' },
    { id: 2, folder: 'VLMP_902', name: ARABIC, author: 'Cy', players: 4, bytes: 300, downloads: 1, permission: 'author', uploader: OTHERS[2],
      status: 'rejected', review: word('Review') },
  ]) await server.send({ op: 'map-vault.put', zip_file: zipFile, entry: { ...entry, sha256 } });

  const canned = [
    ['/api/v1/me', { admin: true, rating: 1592, rated: true }],
    ['/api/v1/friends', { friends: [
      { name: OTHERS[0], online: true, rated: true, rating: 1684, lobby: null },
      { name: OTHERS[2], online: false, rated: true, rating: 1530, last_seen: 1765550000, lobby: null }] }],
    ['/api/v1/players', { players: [ME, ...OTHERS].map((name, i) => ({ name, rated: true, rating: 1700 - i * 20, games: 40 + i, wins: 20 })) }],
    [`/api/v1/players/${encodeURIComponent(OTHERS[0])}`, profile(OTHERS[0])],
    ['/api/v1/replays', { replays: [word('Title'), sentence('A title'), ARABIC].map((title, i) => ({ id: 300 + i, title,
      rated: i === 1, map: word('Vaultreplaymap'), minutes: 34 + i, created: 1765500000 - i * 3600 })) }],
    ['/api/v1/live', { delay: 300, live: [{ game: 5, name: word('Livegame'), players: [ME, ...OTHERS], map: word('Livemap'), seconds: 900, watchable: true }] }],
    ['/api/v1/status', { online: 9, lobbies: 3, games_running: 1 }],
    ['/api/v1/info', { notice: { text: word('Notice'), line: word('Notice') } }],
  ];
  for (const [p, json] of canned) await server.send({ op: 'answer', method: 'GET', path: p, json });

  win = await openWindow({ project, temp, scriptMs: 30000 });
  driver = win.driver;
  await driver.reloadWith({
    'tarn.playerName': JSON.stringify(word('Player')), 'tarn.supportNever': 'true', 'tarn.hostName': JSON.stringify(word('Hostname')),
    'tarn.mutedNames': JSON.stringify([word('Muted')]), 'tarn.map': JSON.stringify(BIG_MAP[0]),
    'tarn.presets': JSON.stringify([{ name: word('Preset'), map: BIG_MAP[0], options: {}, slots: [], spectate: false, mods: [], modNames: {} }]),
  });
  await driver.setWindowRect({ width: 1100, height: 700 });
  await driver.until(async () => (await driver.execute('return innerWidth;')) === 1100, 'the window at 1100 px');
});

after(async () => {
  if (win) await win.close();
  if (server) server.stop();
  removeTemp(temp);
});

test('every view with text from outside of any length keeps to the window at 1100 × 700, none scrolling sideways', { timeout: 600000 }, async () => {
  const found = [];
  await open('home');
  await shows('#view .notice-bar');
  found.push(...await misfits('Home'));
  await clickOn('[data-crash]', 'the crash report');
  await shows('#crashNote');
  found.push(...await misfits('Home with the crash report'));
  await clickOn('#crashCancel');

  await open('play');
  await shows(`#view .setup-top h2`);
  found.push(...await misfits('Skirmish'));
  await clickOn('#openMods');
  await shows('#modsDialog[open] .lm');
  found.push(...await misfits('the mods window', '#modsDialog'));
  await driver.execute(`document.getElementById('modsDialog').close();`);

  await open('maps');
  await shows('#view .map-card');
  found.push(...await misfits('Maps'));
  await clickOn(`[data-share="${OWN_MAP[0]}"]`, 'Share');
  await shows('#view .share-grid');
  found.push(...await misfits('Maps, sharing a map'));
  await clickOn('#shCancel');
  await clickOn('[data-maptab="vault"]');
  await driver.until(() => inPage(`return document.querySelectorAll('#view .vault-map').length === 2;`), 'the vault\'s maps');
  found.push(...await misfits('the map vault'));
  await clickOn('[data-maptab="yours"]');

  for (const view of ['settings', 'about']) {
    await open(view);
    found.push(...await misfits(view));
  }

  await open('replays');
  await driver.until(() => inPage(`return [...document.querySelectorAll('#view .lbl')].some((l) => l.textContent.startsWith('Live games')) &&
    !!document.querySelector('#view [data-vault]');`), 'the vault and the live games', 20000);
  found.push(...await misfits('Replays'));

  await open('multiplayer');
  await driver.until(() => inPage(`return document.querySelectorAll('#onlinePanel .lobby-list tbody tr').length === 2 &&
    [...document.querySelectorAll('#view .lbl')].some((l) => l.textContent.startsWith('Live games'));`), 'the lobby list and the live games', 20000);
  found.push(...await misfits('Multiplayer'));

  await open('chat');
  await driver.until(() => inPage(`return document.querySelectorAll('#chatLines .chat-line').length >= 3;`), 'the global room', 20000);
  found.push(...await misfits('Chat, the global room'));
  await clickOn('#chatRooms [data-chatroom]:not([data-chatroom="0"])', 'the private room');
  await driver.until(() => inPage(`return !!document.getElementById('chatInvite') && !!document.querySelector('#chatLines .chat-line.info');`),
    'the private room with the chat server\'s line');
  found.push(...await misfits('Chat, a private room'));

  await open('players');
  await clickOn('#view button[data-profile]', 'a player\'s page');
  await driver.until(() => inPage(`return document.querySelectorAll('#view table.games tbody tr').length === 2;`), 'the last games');
  found.push(...await misfits('a player\'s page'));

  // The host's lobby: long-named players join and talk, one of them a name the back end keeps only the start of.
  await open('multiplayer');
  await clickOn('#onHost', 'Host');
  await shows('#lchat', 'the lobby', 40000);
  const id = (await server.send({ op: 'lobbies.last' })).id;
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: id });
  for (const t of ['tok-1', 'tok-3', 'tok-5']) await server.asPlayer(t, 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
  await server.asPlayer('tok-me', 'POST', `/api/v1/lobbies/${id}/setup`, {
    slots: [1, 2, 4].map((user, i) => ({ spot: i + 1, kind: 'player', user, faction: 1 + i, team: 1 + (i % 2), color: i + 1 })),
    mods: [{ uid: 'far-away-mod-uid', info: { name: word('Lobbymod'), location: '/mods/far-away-mod' } }],
  });
  await server.asPlayer('tok-5', 'POST', `/api/v1/lobbies/${id}/chat`, { text: sentence('Hello') });
  await server.asPlayer('tok-1', 'POST', `/api/v1/lobbies/${id}/chat`, { text: word('Chatline') });
  await driver.until(() => inPage(`return document.querySelectorAll('.lobby-members .lm').length === 4 && document.querySelectorAll('#lchatLog .cl').length >= 3;`),
    'the seated lobby', 20000);
  found.push(...await misfits('the host\'s lobby'));

  assert.deepEqual(found, [], `misfits:\n${found.join('\n')}`);
});

test('a name the back end kept only the start of shows whole letters only, in the line and its title', async () => {
  const line = await driver.until(() => inPage(`const b = [...document.querySelectorAll('#lchatLog .cl b span[title]')]
      .find((s) => s.title.startsWith('Ann'));
    return b && { shown: b.textContent, title: b.title };`), 'the line of the player named long', 10000);
  const kept = 'Ann' + FAMILY.repeat(15);
  assert.deepEqual(line, { shown: kept + '…', title: kept + '… (only a name\'s first 400 bytes are kept)' });
});
