// The page's text fields in the real window with a dead-key keyboard, keys
// through the X server, signed in to the fake server (its lobbies and chat):
// a letter being composed while the page is drawn again (another player's
// line in the lobby, Look for new maps, another view and back), a field's
// history kept from another page's field of its id, one dead-key sequence in
// each field not driven elsewhere, and names of 5,000 letters from the server
// and from storage at the window's smallest size.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-game and tarn-fake-server
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, consoleErrors, openWindow } from './webdriver.mjs';
import { startFakeServer } from './fake_server.mjs';
import { makeProject, playsOnline, removeTemp, writeMap } from './test_project.mjs';
import { pageActions } from './online_play.mjs';
import { fieldKeys, typing } from './field_keys.mjs';

const binDir = builtPrograms();

// One word of 5,000 letters: nothing to break a line at.
const LONG = 'Durnmarch'.repeat(556).slice(0, 5000);
const LONG_MAP = ['LONG_01', LONG, 2, 512];
const OWN_MAP = ['my_ridge', 'My Ridge', 2, 512];

let win;
let driver;
let server;
let temp;
let project;
let keys;
let ui;

const inPage = (script, args) => driver.inPage(script, args);
const shows = (css, what = css, timeout = 20000) => driver.until(() => inPage(`return !!document.querySelector(arguments[0]);`, [css]), what, timeout);
const requests = async (p) => (await server.send({ op: 'requests', path: p })).requests;

// Opens VIEW through its tab, pressed by the page's script: the focus stays where it is.
async function open(view) {
  await inPage(`document.querySelector('.nav[data-view="' + arguments[0] + '"]').click();`, [view]);
  await driver.until(() => inPage(`return location.hash === '#' + arguments[0];`, [view]), view);
}

// The field ID focused, its text (when given) set first, the caret at its end.
const focusField = (id, text) => inPage(`const f = document.getElementById(arguments[0]);
  if (arguments[1] !== null) f.value = arguments[1];
  f.focus();
  f.setSelectionRange(f.value.length, f.value.length);`, [id, text === undefined ? null : text]);

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-compose-'));
  let game;
  ({ project, game } = makeProject(temp, binDir));
  playsOnline(project);
  writeMap(path.join(game, 'maps'), LONG_MAP);
  writeMap(path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'maps'), OWN_MAP);
  // The last game crashed: the crash report's note.
  const logs = path.join(project, 'logs', 'stand-in');
  fs.mkdirSync(logs, { recursive: true });
  fs.writeFileSync(path.join(logs, 'game_20261201-100000.log'), 'started\nFATAL: out of memory\n');

  server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 300 }, { name: 'chat', poll_cap_ms: 1000 }] });
  await server.send({ op: 'point', project });
  await server.send({ op: 'account', project, name: 'Ann', token: 'tok-ann', id: 1 });
  for (const [token, id, name] of [['tok-ann', 1, 'Ann'], ['tok-bo', 2, 'Bo'], ['tok-cy', 3, 'Cy']]) {
    await server.send({ op: 'lobbies.account', token, id, name });
    await server.send({ op: 'chat.account', token, id, name, online: true });
  }
  // A private room, where the invite field is.
  await server.asPlayer('tok-ann', 'POST', '/api/v1/chat/rooms', { names: ['Bo'] });
  const canned = [
    ['/api/v1/me', { admin: true, rating: 1500, rated: true }],
    ['/api/v1/friends', { friends: [] }],
    ['/api/v1/players', { players: [{ name: 'Bo', rated: true, rating: 1620, games: 14, wins: 9 }] }],
    ['/api/v1/players/Bo', { name: 'Bo', online: true, rated: 0, factions: {}, recent: [] }],
  ];
  for (const [p, json] of canned) await server.send({ op: 'answer', method: 'GET', path: p, json });

  win = await openWindow({ project, temp, scriptMs: 20000 });
  driver = win.driver;
  keys = fieldKeys(driver, win.pressAndWait);
  ui = pageActions(driver);
  await driver.reloadWith({ 'tarn.supportNever': 'true' });
});

after(async () => {
  if (win) await win.close();
  if (server) server.stop();
  removeTemp(temp);
});

// Ann's own lobby, hosted from the panel, with Bo in it: its id.
async function hostLobby(name) {
  await open('multiplayer');
  await shows('#onHost', 'the panel');
  await ui.fill('onGameName', name);
  await ui.clickOn('#onHost', 20000);
  await shows('#lchat', 'the lobby', 40000);
  const id = (await server.send({ op: 'lobbies.last' })).id;
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: id });
  await server.asPlayer('tok-bo', 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
  return id;
}

async function leaveLobby() {
  await ui.clickOn('#onLeave', 20000);
  await shows('#onHost', 'the panel again');
}

// [what, the field, how the field is reached, keys before the redraw (each
// with the field shown after it), the redraw, the field shown once drawn
// again, keys after it, what the page then holds (a check giving what
// differs, or null)]. The letter lands, its typing is one undo step, and the
// field takes the keys that follow.
const PENDING = [
  ['the lobby chat line, another player\'s line arriving', 'lchat', async (ctx) => {
    ctx.lobby = await hostLobby('Dead keys');
    await focusField('lchat', '');
  }, [['h', 'h|'], ['dead_acute', 'h\u00b4|']], async (ctx) => {
    await server.asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${ctx.lobby}/chat`, { text: 'one line from Bo' });
    await driver.until(() => inPage(`return [...document.querySelectorAll('#lchatLog .cl')].some((l) => l.textContent === 'Bo: one line from Bo');`),
      'Bo\'s line drawn');
  }, 'h\u00b4|', [['e', 'hé|'], ['y', 'héy|'], ['ctrl+z', '|'], ['ctrl+y', 'héy|'], ['Return', '|']], async (ctx) => {
    // The line sent is the one the field showed.
    let sent;
    await driver.until(async () => {
      sent = (await requests(`/api/v1/lobbies/${ctx.lobby}/chat`)).filter((r) => r.token === 'tok-ann').map((r) => JSON.parse(r.body).text);
      return sent.length > 0;
    }, 'Ann\'s line sent').catch(() => {});
    await leaveLobby();
    return JSON.stringify(sent) === JSON.stringify(['héy']) ? null : `sent ${JSON.stringify(sent)}`;
  }],
  ['the map search, Look for new maps', 'mapSearch', async () => {
    await open('maps');
    await focusField('mapSearch', '');
  }, [['a', 'a|'], ['s', 'as|'], ['dead_acute', 'as\u00b4|']], async () => {
    await inPage(`window.__drawn = 0;
      window.__drawWatch = new MutationObserver(() => { __drawn += 1; });
      __drawWatch.observe(document.getElementById('view'), { childList: true, subtree: true });
      document.getElementById('refreshMaps').click();`);
    await driver.until(() => inPage(`return __drawn > 0 && !document.getElementById('refreshMaps').disabled;`), 'the maps looked for');
    await inPage(`__drawWatch.disconnect();`);
  }, 'as\u00b4|', [['e', 'asé|'], ['n', 'asén|'], ['ctrl+z', '|'], ['ctrl+y', 'asén|']], async () => {
    // The Skirmish page's search shows the page's text for it.
    await open('play');
    const text = await inPage(`return document.getElementById('mapSearch').value;`);
    await ui.fill('mapSearch', '');
    return text === 'asén' ? null : `the search held "${text}"`;
  }],
  // Another view opened by the page itself (as a Discord join does), the focus kept: it waits for the letter.
  ['the player name, another view opened and back', 'playerName', async () => {
    await open('settings');
    await focusField('playerName', '');
  }, [['a', 'a|'], ['dead_acute', 'a\u00b4|']], async () => {
    await open('home');
  }, 'a\u00b4|', [], async () => {
    // The letter's key: the field shows it until Home comes.
    await win.pressAndWait('e');
    await driver.until(() => inPage(`return !document.getElementById('playerName') && !!document.querySelector('#view .hero');`), 'Home drawn');
    await open('settings');
    await focusField('playerName');
    const found = [];
    await keys.play('playerName', 'back on Settings', [['b', 'aéb|'], ['ctrl+z', 'aé|'], ['ctrl+y', 'aéb|']], found);
    const stored = await inPage(`return localStorage.getItem('tarn.playerName');`);
    if (stored !== JSON.stringify('aéb')) found.push(`the name stored is ${stored}`);
    return found.length ? found.join('; ') : null;
  }],
];

test('a dead key pending while the page is drawn again: the letter lands, one undo step, the next keys land, the page holds no stray accent', { timeout: 300000 }, async () => {
  const found = [];
  for (const [what, id, reach, before, redraw, drawn, afterKeys, holds] of PENDING) {
    const ctx = {};
    await reach(ctx);
    await keys.play(id, what, before, found);
    await redraw(ctx);
    const now = await keys.shown(id);
    if (now !== drawn) found.push(`${what}: drawn again as "${now}", not "${drawn}"`);
    await keys.play(id, what, afterKeys, found);
    const wrong = await holds(ctx);
    if (wrong) found.push(`${what}: ${wrong}`);
  }
  assert.deepEqual(found, []);
  assert.deepEqual(consoleErrors(driver), []);
});

// [what, the first view, the second, the field of that id on both]
const NAMESAKES = [
  ['the friend name of Players, then of Chat', 'players', 'chat', 'friendName'],
  ['the map search of Maps, then of Skirmish', 'maps', 'play', 'mapSearch'],
];

test('a field\'s history is its own: another page\'s field of its id and its text gets none of it', { timeout: 120000 }, async () => {
  const found = [];
  for (const [what, first, second, id] of NAMESAKES) {
    await open(first);
    await shows('#' + id);
    await focusField(id, '');
    await keys.play(id, what, [...typing('bob'), ['ctrl+a', '[bob]'], ['BackSpace', '|']], found);
    await open(second);
    await shows('#' + id);
    await focusField(id);
    await keys.play(id, what, [['ctrl+z', '|'], ['x', 'x|'], ['ctrl+z', '|']], found);
  }
  assert.deepEqual(found, []);
});

// [the field, how it is reached (its view opened first), whether the page
// keeps its text through a redraw of the view]
const FIELDS = [
  ['chatText', 'chat', null, true],
  ['chatNewNames', 'chat', '#chatNewToggle', true],
  ['chatInvite', 'chat', '#chatRooms [data-chatroom]:not([data-chatroom="0"])', true],
  ['friendName', 'chat', null, true],
  ['plSearch', 'players', null, true],
  ['friendName', 'players', null, true],
  ['noticeText', 'players', null, true],
  ['reportText', 'players', ['#view table button[data-profile="Bo"]', '#view button[data-report="Bo"]'], true],
  ['crashNote', 'home', '[data-crash]', true],
  ['vfQ', 'replays', null, false],
  ['vfPlayer', 'replays', null, false],
  ['vfMap', 'replays', null, false],
  ['replayNo', 'replays', null, false],
  ['shAuthor', 'maps', `[data-share="${OWN_MAP[0]}"]`, true],
  ['shNote', 'maps', '[data-shperm="allowed"]', true],
  ['shDesc', 'maps', null, true],
  ['pwOld', 'settings', null, false],
  ['pwNew', 'settings', null, false],
  ['pwNew2', 'settings', null, false],
];

// Each field's view is drawn again while the accent waits for its letter.
test('every other text field takes a dead key\'s letter across a redraw, undoes it with its word, and the page keeps no stray accent', { timeout: 600000 }, async () => {
  const found = [];
  for (const [id, view, reach, kept] of FIELDS) {
    const what = `${id} on ${view}`;
    await open(view);
    for (const css of [reach].flat().filter(Boolean)) await ui.clickOn(css, 20000);
    await shows('#' + id, what);
    await focusField(id, '');
    await keys.play(id, what, [['a', 'a|'], ['dead_acute', 'a\u00b4|']], found);
    await open(view);
    await keys.play(id, what, [['e', 'aé|'], ['b', 'aéb|'], ['ctrl+z', '|'], ['ctrl+y', 'aéb|']], found);
    // The view drawn again from what the page holds.
    await open(view);
    const text = await driver.until(() => inPage(`const f = document.getElementById(arguments[0]); return f ? [f.value] : null;`, [id]), what);
    if (text[0] !== (kept ? 'aéb' : '')) found.push(`${what}: "${text[0]}" once drawn again`);
    if (kept) await ui.fill(id, '');
  }
  await open('maps');
  await ui.clickOn('#shCancel');
  assert.deepEqual(found, []);
  assert.deepEqual(consoleErrors(driver), []);
});
