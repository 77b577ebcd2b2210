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
// keeps its text through a redraw of the view: every field does, those the
// page holds no text of too, since a draw keeps a field it draws again]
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
  ['vfQ', 'replays', null, true],
  ['vfPlayer', 'replays', null, true],
  ['vfMap', 'replays', null, true],
  ['replayNo', 'replays', null, true],
  ['shAuthor', 'maps', `[data-share="${OWN_MAP[0]}"]`, true],
  ['shNote', 'maps', '[data-shperm="allowed"]', true],
  ['shDesc', 'maps', null, true],
  ['pwOld', 'settings', null, true],
  ['pwNew', 'settings', null, true],
  ['pwNew2', 'settings', null, true],
];

// Each field's view is drawn again while the accent waits for its letter.
test('every other text field takes a dead key\'s letter across a redraw, undoes it with its word, and the page keeps no stray accent', { timeout: 600000 }, async () => {
  const found = [];
  // The web view's own fields, a text and a password field, the reference: the letter lands, and the typing is one step.
  for (const type of ['text', 'password']) {
    await keys.plainField(type);
    await keys.play('plain', `a plain ${type} field`, [['a', 'a|'], ['dead_acute', 'a\u00b4|'], ['e', 'aé|'], ['b', 'aéb|'], ['ctrl+z', '|']], found);
    await keys.removePlainField();
  }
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

// What the window shows wrong at its size, run in the page: a view that
// scrolls sideways, a button outside the window, and for each [selector,
// what] of NAMES, the first match showing LONG cut: its title not the whole
// name, or taller than a few lines.
const FIT_PROBE = `const [names, long] = arguments;
const problems = [];
for (const root of document.querySelectorAll('#view, #dock')) {
  if (root.scrollWidth > root.clientWidth + 1) problems.push(root.id + ' scrolls sideways by ' + (root.scrollWidth - root.clientWidth));
  for (const el of root.querySelectorAll('*')) {
    const s = getComputedStyle(el);
    if (['auto', 'scroll'].includes(s.overflowX) && el.scrollWidth > el.clientWidth + 1) problems.push((el.id || el.className) + ' scrolls sideways');
  }
  for (const b of root.querySelectorAll('button')) {
    const r = b.getBoundingClientRect();
    if (r.width && (r.left < -1 || r.right > innerWidth + 1)) problems.push('the button "' + b.textContent.slice(0, 30) + '" outside the window');
  }
}
for (const [css, what] of names) {
  const el = document.querySelector(css);
  if (!el) {
    problems.push(what + ': none shown');
    continue;
  }
  if (el.title !== long && !el.closest('[title]')?.title.includes(long)) problems.push(what + ': its title isn\\'t the whole name');
  const box = (el.closest('tr, .row, .lm, .chat-person, .tag, h1, .lbl, .dock-title') || el).getBoundingClientRect();
  const line = parseFloat(getComputedStyle(el).fontSize) * 1.6;
  if (box.height > line * 5) problems.push(what + ': ' + Math.round(box.height / line) + ' lines');
  if (box.right > innerWidth + 1) problems.push(what + ': past the window');
}
return problems;`;

test('names of 5,000 letters from the server and from storage at 1100 × 700: cut, whole in a title, no view scrolls sideways, every button in the window', { timeout: 300000 }, async () => {
  const found = [];
  const look = async (where, names) => {
    for (const p of await driver.execute(FIT_PROBE, [names, LONG])) found.push(`${where}: ${p}`);
  };
  await driver.setWindowRect({ width: 1100, height: 700 });
  await driver.until(() => inPage(`return innerWidth === 1100 && innerHeight === 700;`), 'the window at 1100 × 700');
  try {
    const game = await inPage(`return (await Api.onlineInfo()).game || '';`);
    await server.send({ op: 'lobbies.account', token: 'tok-long', id: 4, name: LONG });
    await server.send({ op: 'chat.account', token: 'tok-long', id: 4, name: LONG, online: true });
    const lobby = (token, name, map) => server.asPlayer(token, 'POST', '/api/v1/lobbies', { name, map, locked: false, version: game, mode: 2, setup: { slots: [] } });
    await lobby('tok-bo', LONG, 'VLMP_002');
    const longId = (await server.send({ op: 'lobbies.last' })).id;
    await lobby('tok-cy', 'A short one', 'VLMP_002');
    await lobby('tok-long', 'Its host\'s name is long', LONG);
    await server.send({ op: 'answer', method: 'GET', path: '/api/v1/rejoin', json: { battles: [{ id: 99, name: LONG, map: LONG, players: 3 }] } });

    // The panel: the lobby list, the map hosted on, the battle to rejoin.
    await driver.reloadWith({ 'tarn.supportNever': 'true', 'tarn.map': JSON.stringify(LONG_MAP[0]) }, '#multiplayer');
    await driver.until(() => inPage(`return document.querySelectorAll('[data-joinlobby]').length === 3 && !!document.querySelector('.rejoin-card');`),
      'the lobby list and the rejoin card', 20000);
    await look('the panel', [['#onlinePanel table.lobby-list tbody tr:nth-child(1) td:nth-child(1) [title]', 'a lobby\'s name'],
      ['#onlinePanel table.lobby-list [data-profile][title]', 'a host'], ['#onlinePanel table.lobby-list tr:nth-child(3) td:nth-child(3) [title]', 'a map'],
      ['#onlinePanel .lbl [title]', '"Host a lobby on"'], ['.rejoin-card b [title]', 'the battle to rejoin'],
      ['.rejoin-card .row > span > [title]:not(b *)', 'its map']]);
    const rejoin = await inPage(`const r = document.querySelector('.rejoin-card .row > span').getBoundingClientRect();
      return r.right <= innerWidth && document.querySelector('.rejoin-card .row > span').textContent.endsWith('· 3 still in it');`);
    if (!rejoin) found.push('the rejoin card: "· 3 still in it" not shown');
    await server.send({ op: 'answer', method: 'GET', path: '/api/v1/rejoin', json: { battles: [] } });

    // The lobby view, its heading, members, mods and the dock's missing mod.
    await server.asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${longId}/setup`, {
      mods: [{ uid: 'long-mod', info: { name: LONG, location: '/mods/long-mod' } }],
      slots: [{ spot: 1, kind: 'player', user: 2, faction: 1, team: 1, color: 1 }, { spot: 2, kind: 'open' }] });
    const { lobby: held } = await server.send({ op: 'lobbies.lobby', lobby: longId });
    await server.asPlayer('tok-long', 'POST', '/api/v1/lobbies/join', { code: held.code, version: game });
    await ui.fill('onCode', held.code);
    await ui.clickOn('#onJoinCode');
    await driver.until(() => inPage(`return !!document.getElementById('lchat') && document.querySelectorAll('.lobby-members .lm').length === 3;`),
      'Ann in the lobby of the long name', 20000);
    await look('the lobby view', [['#view .page-head h1', 'its heading'], ['.lobby-members [data-profile][title]', 'a member'],
      ['.mods-tag [title]', 'the "Mods:" tag']]);
    const dock = await inPage(`const t = document.querySelector('#dock .dock-title');
      return [t.textContent, t.scrollWidth <= t.clientWidth + 1 && t.scrollHeight <= t.clientHeight + 1];`);
    if (!(dock[0].startsWith('You don\'t have the mod ') && dock[0].endsWith('.') && dock[1])) found.push(`the dock: "${dock[0].slice(0, 80)}"${dock[1] ? "" : ", cut"}`);
    await leaveLobby();

    // A contact on the Chat page.
    await open('chat');
    await driver.until(() => inPage(`return document.querySelectorAll('#chatSide .chat-name[data-chatname="' + arguments[0] + '"]').length > 0;`, [LONG]),
      'the long name online');
    await look('the Chat page', [[`#chatSide .chat-name[data-chatname="${LONG}"]`, 'a contact']]);

    // A player name stored longer than its field takes, in the Skirmish slot.
    await driver.reloadWith({ 'tarn.supportNever': 'true', 'tarn.playerName': JSON.stringify(LONG) }, '#play');
    await shows('.slots select[data-field="player"]');
    await look('Skirmish', [['.slots select[data-field="player"] option[value="human"]', 'the slot\'s player']]);
  } finally {
    await driver.setWindowRect({ width: 1320, height: 840 });
    await driver.reloadWith({ 'tarn.supportNever': 'true' });
  }
  assert.deepEqual(found, []);
});
