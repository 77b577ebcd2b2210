// The page drawn again while a person uses it, in the real window at
// 1100 × 700 against the real back end and the fake server: a draw changes
// only what changed, so a press of the pointer held on a control (600 ms,
// through the X server), the focus and what the pointer is over survive
// the server changing things every 200 ms. Names from outside that carry
// a direction override turn none of the words after them around; a list
// the server gave in a form that can't be read says so; the account's
// avatar shows the first whole letter of its name, control characters none.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-server and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow, clickWhenReady, waitToShow, openView, pressOn as pressWith } from './webdriver.mjs';
import { makeProject, playsOnline, removeTemp } from './test_project.mjs';
import { asPlayer as playerRequest, startLobbyServer } from './online_play.mjs';

const binDir = builtPrograms();

const RLO = '\u202E';
const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}';
// The account's name: a bell first (shown as nothing), then a family of four (one letter).
const ME = '\u0007' + FAMILY + 'Ann';
const TURNER = 'Rex' + RLO + 'olleh';              // a right-to-left override, never closed
const ARABIC_TURNER = 'مرحبا' + RLO;                // Arabic ending in the override
const PLAYERS = [['tok-cy', 3, 'Cy'], ['tok-dee', 4, 'Dee'], ['tok-rex', 5, TURNER], ['tok-ara', 6, ARABIC_TURNER]];

let win;
let driver;
let server;
let temp;
let project;

const inPage = (script, args) => driver.inPage(script, args);
const clickOn = (css, what) => clickWhenReady(driver, css, what);
const shows = (css, what, timeout) => waitToShow(driver, css, what, timeout);
const asPlayer = (token, method, route, body) => playerRequest(server, token, method, route, body);
const requests = async (route, method) => (await server.send({ op: 'requests', path: route })).requests.filter((r) => r.method === method);

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-steady-'));
  ({ project } = makeProject(temp, binDir));
  playsOnline(project);
  // A mod of the player's named with an override: its version and author follow it.
  const mod = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'mods', 'turned');
  fs.mkdirSync(mod, { recursive: true });
  fs.writeFileSync(path.join(mod, 'mod_info.lua'), `name = ${JSON.stringify(TURNER)}\nuid = 'turned-uid'\nversion = '1.0'\nauthor = 'Zed'\n`);

  server = await startLobbyServer(binDir, project);
  await server.send({ op: 'world', name: 'chat', poll_cap_ms: 1000 });
  await server.send({ op: 'account', project, name: ME, token: 'tok-ann', id: 1 });
  await server.send({ op: 'lobbies.account', token: 'tok-ann', id: 1, name: ME });
  await server.send({ op: 'chat.account', token: 'tok-ann', id: 1, name: ME, online: true });
  for (const [token, id, name] of PLAYERS) {
    await server.send({ op: 'lobbies.account', token, id, name });
    await server.send({ op: 'chat.account', token, id, name, online: true });
  }
  // Live games whose players carry overrides, each followed by another player, the map and the time.
  await server.send({ op: 'answer', method: 'GET', path: '/api/v1/live', json: { delay: 300, live: [
    { game: 5, name: 'First', players: [TURNER, 'Bo'], map: 'Basin', seconds: 900, watchable: true },
    { game: 6, name: 'Second', players: [ARABIC_TURNER, 'Kai'], map: 'Ridge', seconds: 1260, watchable: true }] } });
  await server.send({ op: 'answer', method: 'GET', path: '/api/v1/status', json: { online: 3, lobbies: 1, games_running: 2 } });
  // The vault's list, with a title whose bytes aren't UTF-8: the back end can't read it.
  const unreadable = path.join(temp, 'vault-list.json');
  fs.writeFileSync(unreadable, Buffer.concat([Buffer.from('{"replays":[{"id":301,"title":"Evening '),
    Buffer.from([0xff, 0xfe]), Buffer.from('","map":"Basin","minutes":30,"created":1765500000}]}')]));
  await server.send({ op: 'answer', method: 'GET', path: '/api/v1/replays', file: unreadable, content_type: 'application/json' });

  win = await openWindow({ project, temp, scriptMs: 20000 });
  driver = win.driver;
  await driver.reloadWith({ 'tarn.supportNever': 'true' });
  await driver.setWindowRect({ width: 1100, height: 700 });
  await driver.until(async () => (await driver.execute('return innerWidth;')) === 1100, 'the window at 1100 px');
});

after(async () => {
  if (win) await win.close();
  if (server) server.stop();
  removeTemp(temp);
});

const pressOn = (css, hold) => pressWith(win, css, hold);
// Holds KEY down HOLD ms on the window, through the X server.
const holdKey = (key, hold) => new Promise((resolve, reject) => execFile('xdotool', ['keydown', key, 'sleep', String(hold / 1000), 'keyup', key],
  { env: { ...process.env, DISPLAY: win.display } }, (e) => (e ? reject(e) : resolve())));

// Runs CHANGE every 200 ms until the function this gives is called (and awaited).
function every200ms(change) {
  let on = true;
  const running = (async () => {
    while (on) {
      await change();
      await new Promise((r) => setTimeout(r, 200));
    }
  })();
  return async () => {
    on = false;
    await running;
  };
}

// In the page: the left edge of each of PIECES (texts, in the order they
// are written) inside CSS's element, found one after the other in its text;
// a piece that isn't there gives its own words.
const LEFT_EDGES = `
const [css, pieces] = arguments;
const box = document.querySelector(css);
if (!box) return css + ' is missing';
const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
const texts = [];
for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n);
const lefts = [];
let from = 0;
for (const piece of pieces) {
  let rect = null;
  for (let i = from; i < texts.length && !rect; i++) {
    const at = texts[i].data.indexOf(piece);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(texts[i], at);
    range.setEnd(texts[i], at + piece.length);
    rect = range.getClientRects()[0];
    from = i;
  }
  if (!rect) return 'no ' + piece + ' in ' + css;
  lefts.push(Math.round(rect.left));
}
return lefts;`;

// Whether PIECES show left to right in CSS's element, as written.
async function inOrder(css, pieces, what) {
  const lefts = await driver.execute(LEFT_EDGES, [css, pieces]);
  assert.ok(Array.isArray(lefts), `${what}: ${lefts}`);
  assert.deepEqual([...lefts].sort((a, b) => a - b), lefts, `${what}: ${pieces.join(' | ')} at ${lefts.join(', ')}`);
}

test('the words after a name carrying a direction override keep their order', { timeout: 120000 }, async () => {
  await openView(driver, 'replays');
  await driver.until(() => inPage(`return document.getElementById('view').textContent.includes('21 min');`), 'the live games', 20000);
  const cases = [
    // [the element, the words in the order written, what]
    ['#view', ['Rex', 'Bo', 'on Basin', '15 min'], 'a live game whose first player turns'],
    ['#view', ['Kai', 'on Ridge', '21 min'], 'a live game whose Arabic player ends in an override'],
  ];
  for (const [css, pieces, what] of cases) await inOrder(css, pieces, what);


  await openView(driver, 'play');
  await clickOn('#openMods');
  await shows('#modsDialog[open] .lm');
  await inOrder('#modsDialog .lm', ['Rex', 'v1.0', 'Zed'], 'the mods window');
  await driver.execute(`document.getElementById('modsDialog').close();`);
});

test('a vault list the back end can\'t read says it couldn\'t be fetched, and why', { timeout: 60000 }, async () => {
  await openView(driver, 'replays');
  await shows('#view .list-failed', 'the vault list\'s failure', 20000);
  const said = await inPage(`return document.querySelector('#view .list-failed').textContent;`);
  assert.match(said, /^The vault's list couldn't be fetched: \S/);
  assert.equal(await inPage(`return document.getElementById('view').textContent.includes('No online game has been played yet');`), false);
});

test('the account\'s avatar is the first whole letter of its name, with no control characters', async () => {
  await shows('#userChip .avatar', 'the account chip');
  assert.equal(await inPage(`return document.querySelector('#userChip .avatar').textContent;`), FAMILY);
  assert.equal(await inPage(`return document.querySelector('#userChip b').textContent;`), FAMILY + 'Ann');
});

test('the chat\'s rooms take a press held 600 ms while lines arrive every 200 ms', { timeout: 120000 }, async () => {
  await asPlayer('tok-cy', 'POST', '/api/v1/chat/rooms', { names: [ME] });
  await openView(driver, 'chat');
  await shows('#chatRooms [data-chatroom]:not([data-chatroom="0"])', 'the private room', 20000);
  const privateRoom = await inPage(`return document.querySelector('#chatRooms [data-chatroom]:not([data-chatroom="0"])').dataset.chatroom;`);
  let said = 0;
  const stop = every200ms(() => server.send({ op: 'chat.say', room: 0, id: 4, name: 'Dee', text: `line ${++said}` }));
  try {
    await driver.until(() => inPage(`return document.getElementById('chatLines').textContent.includes('line 3');`), 'the lines arriving', 15000);
    for (const room of [privateRoom, '0', privateRoom, '0']) {
      await pressOn(`#chatRooms [data-chatroom="${room}"]`, 600);
      await driver.until(() => inPage(`return document.querySelector('#chatRooms [data-chatroom="${room}"]').classList.contains('on');`),
        `room ${room} opened by the press`, 3000);
    }
  } finally {
    await stop();
  }
});

test('the dock\'s Ready keeps the focus and takes each press (the pointer held 600 ms, Space 250 ms) while the lobby changes every 200 ms', { timeout: 180000 }, async () => {
  await openView(driver, 'multiplayer');
  await shows('#onGameName', 'the signed-in panel', 30000);
  const game = await inPage(`return (await Api.onlineInfo()).game || '';`);
  await asPlayer('tok-cy', 'POST', '/api/v1/lobbies', { name: 'Cy\'s evening', map: 'VLMP_002', locked: false, version: game, mode: 2,
    setup: { slots: [] } });
  const lobbyId = (await server.send({ op: 'lobbies.last' })).id;
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: lobbyId });
  await clickOn(`[data-joinlobby="${lobbyId}"]:not([disabled])`, 'Join on Cy\'s lobby');
  await shows('#lchat', 'the lobby view', 30000);
  await shows('#lobbyReady:not([disabled])', 'Ready', 15000);
  // A player who turns joins: the words after their name in the members' row keep their order.
  await asPlayer('tok-rex', 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: game });
  await driver.until(() => inPage(`return document.querySelectorAll('.lobby-members .lm').length === 3;`), 'Rex in the lobby', 15000);
  await inOrder('.lobby-members', ['Rex', 'Not ready'], 'a lobby\'s row');
  // Dee comes and goes every 200 ms: the dock's line counts them.
  let inside = false;
  const stop = every200ms(async () => {
    await asPlayer('tok-dee', 'POST', inside ? `/api/v1/lobbies/${lobbyId}/leave` : '/api/v1/lobbies/join', { code: lobby.code, version: game });
    inside = !inside;
  });
  const readies = async () => (await requests(`/api/v1/lobbies/${lobbyId}/me`, 'POST')).map((r) => JSON.parse(r.body)).filter((c) => 'ready' in c);
  const dockSays = () => inPage(`return document.querySelector('#dock .dock-sub').textContent;`);
  try {
    // The focus on Ready stays on the very button through the dock's draws.
    await inPage(`const b = document.getElementById('lobbyReady'); b.focus(); b.tarnMarked = true;`);
    let line = await dockSays();
    let draws = 0;
    await driver.until(async () => {
      const now = await dockSays();
      if (now !== line) draws++;
      line = now;
      return draws >= 4;
    }, 'the dock drawn again four times', 15000);
    assert.equal(await inPage(`return document.activeElement.id === 'lobbyReady' && document.activeElement.tarnMarked === true;`), true,
      'the focus on Ready through the dock\'s draws');
    await inPage(`document.activeElement.blur();`);

    // [how Ready is pressed, held (ms)]: the pointer, then Space with the focus on it.
    const presses = [['pointer', 600], ['pointer', 600], ['pointer', 600], ['pointer', 600], ['space', 250], ['space', 250]];
    for (const [i, [how, hold]] of presses.entries()) {
      const press = i + 1;
      const before = (await readies()).length;
      if (how === 'pointer') {
        await pressOn('#lobbyReady', hold);
      } else {
        await inPage(`document.getElementById('lobbyReady').focus();`);
        await holdKey('space', hold);
      }
      await driver.until(async () => (await readies()).length > before, `press ${press} (${how}): Ready sent`, 5000);
      // Once: no second change follows the press.
      await driver.until(async () => (await inPage(`return document.getElementById('lobbyReady').textContent;`)) === (press % 2 ? 'Not ready' : 'Ready'),
        `press ${press} (${how}): the button turned`, 5000);
      assert.deepEqual((await readies()).slice(before).map((c) => c.ready), [press % 2 === 1], `press ${press} (${how}): one change`);
    }
  } finally {
    await stop();
  }
  await clickOn('#onLeave');
  await shows('#onHost', 'the panel again', 20000);
});
