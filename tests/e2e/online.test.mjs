// End-to-end tests of the Multiplayer page in the real window: signing in, the
// lobby list and a refresh of it the server refuses, a list taken while a
// field of the panel has the focus shown once it is left, hosting into the lobby
// view with the host's own mods switches, a change reaching the server, the
// launch starting the game from the lobby's "launch" event, a member's game
// started by another host's launch, a refused join, leaving, a player the host
// removes told so, a battle's end told with what didn't reach the server, a
// lobby the server no longer has, and a LAN join by address starting the
// game. The launcher talks to the fake server (tarn-fake-server with its lobby
// world) on 127.0.0.1 and starts the fake game; a second player is the test
// itself, calling the fake server directly.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-server and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow } from './webdriver.mjs';
import { gameRecord, makeProject, removeTemp } from './test_project.mjs';
import { pageActions, asPlayer as playerRequest, startLobbyServer, playOnline, HOST_STEPS, MEMBER_STEPS } from './online_play.mjs';

const binDir = builtPrograms();

const HOSTILE = '"><img src=x onerror=window.__owned=1>';

let win;
let closeWindow;
let driver;
let server;
let temp;
let project;
let record;
let play;
let ui;

const inPage = (script, args) => ui.inPage(script, args);
const textOf = (css) => ui.textOf(css);
const toastSays = (text, what) => ui.toastSays(text, what);
const fill = (id, text) => ui.fill(id, text);
const clickOn = (css, timeout) => ui.clickOn(css, timeout);
const asPlayer = (token, method, route, body) => playerRequest(server, token, method, route, body);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-online-'));
  ({ project, record } = makeProject(temp, binDir));
  // The stand-in plays online too.
  play = playOnline(project, temp, record);

  server = await startLobbyServer(binDir, project);
  await server.send({ op: 'answer', method: 'POST', path: '/api/v1/signin', json: { token: 'tok-ann', user: { id: 1, name: 'Ann' } } });

  win = await openWindow({ project, temp, extra: { TARN_FAKE_GAME_RECORD: record }, scriptMs: 20000, restartable: true });
  ({ driver, close: closeWindow } = win);
  ui = pageActions(driver);
});

after(async () => {
  if (closeWindow) await closeWindow();
  if (server) server.stop();
  removeTemp(temp);
});

test('signing in on the Multiplayer page shows the signed-in panel and the lobby list, names as text', async () => {
  // Bo hosts an open lobby with a hostile name before Ann looks.
  const game = await inPage(`return (await Api.onlineInfo()).game || '';`);
  await asPlayer('tok-bo', 'POST', '/api/v1/lobbies', { name: HOSTILE, map: 'VLMP_002', locked: false, version: game, setup: { slots: [] } });

  await driver.click(await driver.find('.nav[data-view="multiplayer"]'));
  await driver.until(() => inPage(`return !!document.getElementById('onSignin');`), 'the sign-in form');
  await fill('onName', 'Ann');
  await fill('onPass', 'a secret');
  await clickOn('#onSignin');
  await driver.until(async () => (await textOf('#onlineWho')) === 'Signed in as Ann · Sign out', 'the signed-in line');
  // The account chip takes a tab's room in the title bar: the tabs close up, and the last stays in sight.
  const bar = await inPage(`const last = document.querySelector('.nav[data-view="credits"]').getBoundingClientRect();
    return { width: innerWidth, chip: document.getElementById('userChip').textContent,
             tab: getComputedStyle(document.querySelector('.tabs .nav')).paddingLeft,
             lastInSight: last.right <= document.querySelector('.tabs').getBoundingClientRect().right + 0.5 };`);
  assert.deepEqual(bar, { width: 1320, chip: 'AAnn', tab: '8px', lastInSight: true });
  const [signin] = (await server.send({ op: 'requests', path: '/api/v1/signin' })).requests;
  assert.deepEqual(JSON.parse(signin.body), { name: 'Ann', password: 'a secret' });

  await driver.until(() => inPage(`return !!document.querySelector('[data-joinlobby]');`), 'the lobby list');
  const row = await inPage(`const tr = document.querySelector('[data-joinlobby]').closest('tr');
    return { name: tr.cells[0].textContent, host: tr.cells[1].textContent, map: tr.cells[2].textContent,
             players: tr.cells[3].textContent, imgs: document.querySelectorAll('#view img[src="x"]').length, owned: !!window.__owned };`);
  assert.deepEqual(row, { name: HOSTILE, host: 'Bo', map: 'Ashen Fields', players: '1 / 8', imgs: 0, owned: false });
});

test('a refused join shows the back end\'s words', async () => {
  await fill('onCode', 'NOPE1');
  await clickOn('#onJoinCode');
  await toastSays('That lobby doesn\'t exist.');
  assert.equal(await inPage(`return !!document.getElementById('lchat');`), false);
});

test('a lobby list the server refuses stays, said to be not refreshed in the back end\'s words, until a refresh comes', async () => {
  const listed = () => inPage(`const line = document.getElementById('lobbiesRefused');
    return [line ? line.textContent : null, [...document.querySelectorAll('#onlinePanel tr td:first-child b')].map((b) => b.textContent)];`);
  const [none, kept] = await listed();
  assert.equal(none, null);
  assert.notDeepEqual(kept, []);
  const refuse = (answer) => server.send(Object.assign({ op: 'lobbies.refuse_list' }, answer));
  const cases = [
    // [what the server does, the line over the list then, the lobbies listed then]
    ['a 503 with its own words; meanwhile Cy hosts', async () => {
      await refuse({ status: 503, json: { error: 'The lobby list is resting.' } });
      await server.send({ op: 'lobbies.account', token: 'tok-cy', id: 3, name: 'Cy' });
      await asPlayer('tok-cy', 'POST', '/api/v1/lobbies', { name: 'Cy\'s late one', map: 'VLMP_002', locked: false, version: '', setup: { slots: [] } });
    }, async () => 'Not refreshed: The lobby list is resting.', kept],
    // the back end's own sentence, as it gives it
    ['a 503 without words', () => refuse({ status: 503, text: 'busy' }),
      async () => 'Not refreshed: ' + await inPage(`return (await Api.onlineLobbies()).error;`), kept],
    ['the list answered again', () => refuse({}), async () => null, [...kept, 'Cy\'s late one']],
  ];
  for (const [what, does, line, lobbies] of cases) {
    await does();
    const want = [await line(), lobbies];
    let shown;
    await driver.until(async () => same(shown = await listed(), want), what, 15000).catch(() => {});
    assert.deepEqual(shown, want, what);
  }
});

// The panel is not drawn while one of its fields has the focus (the field
// would lose what is being typed); a list the poll took meanwhile is owed,
// and shows once the field is left, whichever way: the focus then stays on
// the button it went to, through the draw.
test('a lobby listed while the lobby-name field has the focus shows once the field is left, the focus kept on the button', async () => {
  const listGets = async () => (await server.send({ op: 'requests', path: '/api/v1/lobbies' })).requests.filter((r) => r.method === 'GET').length;
  const listedNames = () => inPage(`return [...document.querySelectorAll('#onlinePanel tr td:first-child b')].map((b) => b.textContent);`);
  await server.send({ op: 'lobbies.account', token: 'tok-dee', id: 4, name: 'Dee' });
  const cases = [
    // [the lobby Dee hosts meanwhile, how the field is left, the button then focused]
    ['Dee\'s first', () => driver.actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }]),
      'button[data-lock="0"]'],
    ['Dee\'s second', async () => driver.click(await driver.find('button[data-lock="0"]')), 'button[data-lock="0"]'],
  ];
  for (const [name, leave, button] of cases) {
    await driver.click(await driver.find('#onGameName'));
    await driver.until(() => inPage(`return document.activeElement && document.activeElement.id === 'onGameName';`), 'the field focused');
    await asPlayer('tok-dee', 'POST', '/api/v1/lobbies', { name, map: 'VLMP_002', locked: false, version: '', setup: { slots: [] } });
    // Two asks of the list after the hosting: the page has taken the first one's answer (its polls run one at a time).
    const asked = await listGets();
    await driver.until(async () => (await listGets()) >= asked + 2, `${name}: the list asked twice`, 15000);
    assert.ok(!(await listedNames()).includes(name), `${name}: not drawn while the field has the focus`);
    await leave();
    // An owed draw is made at once; the live games' own draws come at most
    // every 10 s, so a short wait tells the two apart.
    await driver.until(async () => (await listedNames()).includes(name), `${name}: listed once the field is left`, 1500);
    const focus = await inPage(`const b = document.querySelector(arguments[0]);
      return { on: document.activeElement === b, tag: document.activeElement && document.activeElement.tagName };`, [button]);
    assert.deepEqual(focus, { on: true, tag: 'BUTTON' }, name);
  }
  await inPage(`document.activeElement.blur();`);
});

let lobbyId;

test('hosting opens the lobby view with the Skirmish set-up; a change reaches the server; the launch and the leave', async () => {
  await fill('onGameName', 'Ann\'s evening');
  await clickOn('#onHost');
  await driver.until(() => inPage(`return !!document.getElementById('lchat');`), 'the lobby view', 20000);
  const hosted = (await server.send({ op: 'requests', path: '/api/v1/lobbies' })).requests.filter((r) => r.method === 'POST');
  const body = JSON.parse(hosted.at(-1).body);
  assert.equal(body.name, 'Ann\'s evening');
  assert.equal(body.locked, false);
  assert.deepEqual(body.setup.slots.map((s) => s.kind), ['human', 'ai']);
  assert.equal(typeof body.setup.options.UnitCap, 'string');
  lobbyId = (await server.send({ op: 'lobbies.last' })).id;
  assert.equal(await textOf('#view .page-head h1'), 'Ann\'s evening');
  assert.match(await textOf('#view .page-head p'), /^Host Ann · in the lobby list, and the code works too/);

  // The host's option change goes to the set-up.
  await inPage(`const s = document.querySelector('select[data-lopt="UnitCap"]'); s.value = '2000';
    s.dispatchEvent(new Event('change', { bubbles: true }));`);
  await driver.until(async () => (await server.send({ op: 'requests', path: `/api/v1/lobbies/${lobbyId}/setup` })).requests.length > 0, 'the setup change');
  const [change] = (await server.send({ op: 'requests', path: `/api/v1/lobbies/${lobbyId}/setup` })).requests;
  assert.deepEqual(JSON.parse(change.body), { options: { UnitCap: '2000' } });

  // Bo joins with a hostile chat line, and shows in the lobby by the poll.
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: lobbyId });
  await asPlayer('tok-bo', 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
  await asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${lobbyId}/chat`, { text: HOSTILE });
  // The fake world keeps the set-up as given; the test seats both players as the real server would.
  await asPlayer('tok-ann', 'POST', `/api/v1/lobbies/${lobbyId}/setup`, { slots: [
    { spot: 1, kind: 'player', user: 1, faction: 1, team: 1, color: 1 },
    { spot: 2, kind: 'player', user: 2, faction: 2, team: 2, color: 2 }] });
  await driver.until(() => inPage(`return document.querySelectorAll('.lobby-members .lm').length === 2 &&
    [...document.querySelectorAll('#lchatLog .cl')].some((l) => l.textContent === 'Bo: ' + arguments[0]);`, [HOSTILE]), 'Bo in the lobby');
  assert.equal(await inPage(`return document.querySelectorAll('#view img[src="x"]').length + (window.__owned ? 1 : 0);`), 0);
  await driver.until(async () => (await textOf('#dock .dock-sub')) === 'Waiting for Bo to press Ready.', 'the seats in the dock');
  assert.equal(await textOf('#dock .dock-title'), 'Not ready to launch');

  // A lobby at rest is drawn again only where an answer changed it: Bo's next
  // line changes the chat log, and the polls meanwhile at most the members'
  // measured trips and speeds; the map, its markers, the members list and the
  // dock's lamp stay the very same nodes.
  await inPage(`window.__kept = { map: document.querySelector('#view .map-spots'), members: document.querySelector('#view .lobby-members'),
      marks: [...document.querySelectorAll('#view .map-spots .spot-mark')], lamp: document.querySelector('#dock .led') };
    window.__touched = [];
    window.__restWatch = new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        if (!el || !el.closest('#lchatLog, .lm')) __touched.push((el && (el.id || el.className)) || r.target.nodeName);
      }
    });
    for (const id of ['view', 'dock']) __restWatch.observe(document.getElementById(id), { childList: true, subtree: true, attributes: true, characterData: true });`);
  await asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${lobbyId}/chat`, { text: 'one more line' });
  await driver.until(() => inPage(`return [...document.querySelectorAll('#lchatLog .cl')].some((l) => l.textContent === 'Bo: one more line');`), 'Bo\'s line');
  const rest = await inPage(`__restWatch.disconnect();
    return { touched: __touched, map: __kept.map === document.querySelector('#view .map-spots'),
      members: __kept.members === document.querySelector('#view .lobby-members'), lamp: __kept.lamp === document.querySelector('#dock .led'),
      marks: __kept.marks.length > 0 && __kept.marks.every((m) => document.contains(m)) };`);
  assert.deepEqual(rest, { touched: [], map: true, members: true, lamp: true, marks: true });

  // The mods window open in the lobby follows the set-up's mods as the polls
  // bring them: a mod this PC lacks is named, and goes with the mod.
  await clickOn('#openMods[data-for="lobby"]');
  await driver.until(() => inPage(`return !!document.querySelector('#modsDialog[open] #modsList h3');`), 'the lobby\'s mods window');
  const missingLine = () => inPage(`const p = document.querySelector('#modsDialog[open] .mod-missing'); return p ? p.textContent : null;`);
  assert.equal(await missingLine(), null);
  await asPlayer('tok-ann', 'POST', `/api/v1/lobbies/${lobbyId}/setup`, { mods: [{ uid: 'far-away-uid', info: { name: 'Far Away' } }] });
  await driver.until(async () => (await missingLine()) === 'The lobby\'s battle has a mod you don\'t have: Far Away. Put it in your mods folder, then press Look for new mods.',
    'the missing mod in the open window');
  await asPlayer('tok-ann', 'POST', `/api/v1/lobbies/${lobbyId}/setup`, { mods: [] });
  await driver.until(async () => (await missingLine()) === null, 'the missing mod gone from the open window');

  // Ann's own switches in her open window: each shows as soon as the lobby
  // holds it, so the next press starts from the lobby's mods.
  const modsFolder = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'mods');
  for (const name of ['Alpha', 'Beta']) {
    const folder = path.join(modsFolder, name.toLowerCase());
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'mod_info.lua'), `name = '${name}'\nuid = '${name.toLowerCase()}-uid'\nversion = 1\n`);
  }
  await clickOn('#modsRescan');
  const switches = () => inPage(`return [...document.querySelectorAll('#modsDialog[open] [data-lmod]')]
    .map((b) => b.getAttribute('data-lmod') + ' ' + b.textContent).sort();`);
  await driver.until(async () => same(await switches(), ['alpha-uid Off', 'beta-uid Off']), 'the two mods in the window');
  const lobbyMods = async () => (await server.send({ op: 'lobbies.lobby', lobby: lobbyId })).lobby.setup.mods.map((m) => m.uid);
  const toggles = [
    // [the switch pressed, the lobby's mods then, the window's switches then]
    ['alpha-uid', ['alpha-uid'], ['alpha-uid On', 'beta-uid Off']],
    ['beta-uid', ['alpha-uid', 'beta-uid'], ['alpha-uid On', 'beta-uid On']],
    ['alpha-uid', ['beta-uid'], ['alpha-uid Off', 'beta-uid On']],
    ['beta-uid', [], ['alpha-uid Off', 'beta-uid Off']],
  ];
  for (const [uid, held, shown] of toggles) {
    await clickOn(`#modsDialog[open] [data-lmod="${uid}"]`);
    await driver.until(async () => same(await lobbyMods(), held), `the lobby's mods after ${uid}`);
    let now;
    await driver.until(async () => same(now = await switches(), shown), `the window after ${uid}`, 5000).catch(() => {});
    assert.deepEqual(now, shown, `the window after ${uid}, the lobby holding ${held}`);
  }
  // Polls that bring other changes leave the list as drawn.
  await inPage(`window.__modRow = document.querySelector('#modsList [data-lmod]');`);
  await asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${lobbyId}/chat`, { text: 'mods look fine' });
  await driver.until(() => inPage(`return [...document.querySelectorAll('#lchatLog .cl')].some((l) => l.textContent === 'Bo: mods look fine');`), 'Bo\'s line');
  assert.equal(await inPage(`return document.contains(window.__modRow);`), true);
  await inPage(`document.getElementById('modsDialog').close();`);

  // Bo is ready: the dock's Launch asks the server to launch at the set-up's
  // rev; the "launch" event starts the host's game, which gets the writer's text.
  await asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${lobbyId}/me`, { ready: true });
  await driver.until(async () => (await textOf('#dock .dock-title')) === 'Ready to launch', 'Launch enabled', 15000);
  play.script(HOST_STEPS);
  const written = await inPage(`return Session.toLua(Session.fromLobby((await Api.onlineInfo()).lobby));`);
  const seen = (await server.send({ op: 'lobbies.lobby', lobby: lobbyId })).lobby;
  await clickOn('#lobbyLaunch');
  await toastSays('Launching: every player\'s game starts…');
  const launches = (await server.send({ op: 'requests', path: `/api/v1/lobbies/${lobbyId}/launch` })).requests;
  assert.equal(launches.length, 1);
  assert.deepEqual(JSON.parse(launches[0].body), { rev: seen.setup.rev });
  assert.deepEqual((await server.send({ op: 'lobbies.events', lobby: lobbyId })).events.filter((e) => e.kind === 'launch').map((e) => e.user),
    [{ id: 1, name: 'Ann' }]);

  const started = await play.started(driver);
  assert.deepEqual(started.args.slice(0, 2), ['--init', path.join(project, 'play', 'init_play.lua')]);
  assert.match(started.args[started.args.indexOf('--ulxnet') + 1], /^127\.0\.0\.1:\d+$/);
  const [setup] = await driver.until(() => (play.received('HostGame').length ? play.received('TARNSetup') : null), 'the hosting in the game', 20000);
  assert.equal(setup[0], written);
  assert.ok(written.startsWith('-- Written by the Velm 64 launcher.'), written);
  assert.match(written, /\nGameConfig = \{\n/);
  assert.match(written, new RegExp(`ScenarioFile = '/maps/${seen.setup.map}/${seen.setup.map}_scenario.lua'`));
  assert.match(written, /PlayerName = 'Ann'/);
  assert.match(written, /PlayerName = 'Bo'/);
  assert.deepEqual(play.received('HostGame'), [[seen.setup.map, 'Ann\'s evening']]);
  // The game closes before any battle: back in the lobby.
  await ui.gameClosed();

  // Leaving goes back to the panel and the server sees the host leave.
  await clickOn('#onLeave');
  await driver.until(() => inPage(`return !document.getElementById('lchat') && !!document.getElementById('onHost');`), 'the panel again', 15000);
  const left = (await server.send({ op: 'requests', path: `/api/v1/lobbies/${lobbyId}/leave` })).requests;
  assert.equal(left.length, 1);
});

test('every member\'s game starts from the lobby\'s launch: Bo hosts, Ann joins by code and is Ready, Bo launches', async () => {
  // Bo's launcher launches: the event alone starts Ann's game, which joins Bo's.
  const { id, launched } = await playInBosLobby('Bo\'s evening', MEMBER_STEPS);
  assert.equal(launched.lobby.game, `g${id}`);
  const started = play.record();
  assert.match(started.args[started.args.indexOf('--ulxnet') + 1], /^127\.0\.0\.1:\d+$/);
  const [join] = await driver.until(() => { const got = play.received('JoinGame'); return got.length ? got : null; }, 'the join in the game', 20000);
  assert.match(String(join[0]), /^127\.0\.0\.1:\d+$/);
  assert.deepEqual(join.slice(1), ['Bo', 2]);
  assert.deepEqual(play.received('TARNSetup'), []);
  // Only the host launched.
  const launches = (await server.send({ op: 'requests', path: `/api/v1/lobbies/${id}/launch` })).requests;
  assert.deepEqual(launches.map((r) => r.token), ['tok-bo']);

  await ui.gameClosed();
  await clickOn('#onLeave');
  await driver.until(() => inPage(`return !document.getElementById('lchat') && !!document.getElementById('onHost');`), 'the panel again', 15000);
});

test('a player the host removes is back on the Multiplayer page and told so', async () => {
  const game = await inPage(`return (await Api.onlineInfo()).game || '';`);
  const hosted = await asPlayer('tok-bo', 'POST', '/api/v1/lobbies', { name: 'Bo\'s short one', map: 'VLMP_009', locked: true, version: game, setup: { slots: [] } });
  await fill('onCode', hosted.lobby.code);
  await clickOn('#onJoinCode');
  await driver.until(async () => (await textOf('#view .page-head h1')) === 'Bo\'s short one', 'Bo\'s lobby', 20000);
  await asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${hosted.lobby.id}/kick`, { user: 1 });
  await toastSays('The host removed you from the lobby.');
  assert.equal(await inPage(`return !document.getElementById('lchat') && !!document.getElementById('onHost');`), true);
});

// Bo hosts a locked lobby, Ann joins it by its code and is Ready, and Bo
// launches: Ann's game, scripted with STEPS, starts. Gives the lobby's id and
// the launch's answer.
async function playInBosLobby(name, steps) {
  play.script(steps);
  const game = await inPage(`return (await Api.onlineInfo()).game || '';`);
  const hosted = await asPlayer('tok-bo', 'POST', '/api/v1/lobbies', { name, map: 'VLMP_009', locked: true, version: game, setup: { slots: [] } });
  const id = hosted.lobby.id;
  await fill('onCode', hosted.lobby.code);
  await clickOn('#onJoinCode');
  await driver.until(async () => (await textOf('#view .page-head h1')) === name, `the lobby ${name}`, 20000);
  await asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${id}/setup`, { slots: [
    { spot: 1, kind: 'player', user: 2, faction: 2, team: 1, color: 2 },
    { spot: 2, kind: 'player', user: 1, faction: 1, team: 2, color: 1 }] });
  await driver.until(async () => (await textOf('#dock .dock-title')) === 'Press Ready when you\'re set', 'the Ready button');
  await clickOn('#lobbyReady');
  await driver.until(async () => {
    const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: id });
    return lobby.members.find((m) => m.id === 1).ready === true;
  }, 'Ann ready on the server');
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: id });
  const launched = await asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${id}/launch`, { rev: lobby.setup.rev });
  await play.started(driver);
  return { id, launched };
}

test('a battle\'s end is told in the toast and kept on the panel, with the result the server refused', async () => {
  // Ann's game plays a short battle, writes its replay and reports the result.
  const battle = [
    ['send', 'GameState', 'Idle'], ['expect', 'CreateLobby'], ['send', 'GameState', 'Lobby'], ['expect', 'JoinGame'],
    ['send', 'GameState', 'Launching'], ['replay', path.join(project, 'replays', 'online-battle.VLDMReplay'), 10],
    ['send', 'GameResult', '2', 'Victory', 'Ann'], ['send', 'GameState', 'Ended'], ['exit', 0],
  ];
  fs.mkdirSync(path.join(project, 'replays'), { recursive: true });
  await server.send({ op: 'answer', method: 'POST', path: '/api/v1/games/([^/]+)/result', match: true, status: 503,
    json: { error: 'The results store is down.' } });
  const { id: first } = await playInBosLobby('Bo\'s first battle', battle);
  const told = await driver.until(async () => {
    const text = await textOf('#toast');
    return /^The game is over: its replay is #\d+ in the vault\. /.test(text || '') ? text : null;
  }, 'the battle\'s end in the toast', 60000);
  assert.match(told, /^The game is over: its replay is #\d+ in the vault\. The result couldn't be reported: The results store is down\.$/);
  const notice = told.slice(0, told.indexOf('. '));
  // Out of the lobby after a played battle; the panel keeps what happened.
  await driver.until(() => inPage(`return !document.getElementById('lchat') && !!document.getElementById('onHost');`), 'the panel again', 15000);
  const kept = await inPage(`const card = document.querySelector('#onlinePanel .battle-end');
    return card ? [...card.children].map((c) => c.textContent) : null;`);
  assert.deepEqual(kept, ['Your last battle', notice, 'The result couldn\'t be reported: The results store is down.']);
  assert.equal((await server.send({ op: 'requests', path: `/api/v1/games/g${first}/result` })).requests.length, 1);
  // Never told it was removed, nor of its own leave.
  assert.equal(await inPage(`return (await Api.onlineInfo()).chat.some((n) => n.text === 'The host removed you from the lobby.' || n.text === 'Ann left');`), false);

  // The next battle reports all: the toast is the closing notice alone; the
  // lobby between took the last one off the panel.
  await server.send({ op: 'answer', method: 'POST', path: '/api/v1/games/([^/]+)/result', match: true,
    json: { status: 'done', rated: true } });
  await playInBosLobby('Bo\'s second battle', battle);
  const second = await driver.until(async () => {
    const text = await textOf('#toast');
    return /^The game is over: its replay is #\d+ in the vault$/.test(text || '') && text !== notice ? text : null;
  }, 'the second battle\'s end in the toast', 60000);
  await driver.until(() => inPage(`return !document.getElementById('lchat') && !!document.getElementById('onHost');`), 'the panel again', 15000);
  assert.deepEqual(await inPage(`return [...document.querySelectorAll('#onlinePanel .battle-end > *')].map((c) => c.textContent);`),
    ['Your last battle', second]);
});

// The page's web process dies and the launcher loads the page anew: the
// back end still holds the last battle's closing notice and Ann has joined no
// lobby since, so the first poll puts the card back, without its toast.
test('the last battle\'s card is back after the page\'s process was killed, and its toast is not told again', async () => {
  const card = () => inPage(`return [...document.querySelectorAll('#onlinePanel .battle-end > *')].map((c) => c.textContent);`);
  const before = await card();
  assert.equal(before[0], 'Your last battle');
  const first = win.webProcess();
  process.kill(first, 'SIGKILL');
  await driver.until(() => win.webProcess() && win.webProcess() !== first, 'a new web process', 30000);
  await win.reattach();
  assert.equal(await inPage(`return location.hash;`), '#multiplayer');
  await driver.until(async () => same(await card(), before), 'the card again', 20000);
  await toastSays('The launcher\'s page stopped and was started again.');
});

// The panel's and the dock's words, as shown: the held game's sentence, its
// button (null when none), whether the lobby's code shows, and its heading
// (null when none).
const heldPanel = () => inPage(`const p = document.querySelector('#onlinePanel .online-lobby');
  const leave = document.getElementById('onLeave');
  const kicker = p && p.querySelector('.kicker');
  return p && [[...p.querySelectorAll('p.muted')].pop().textContent, leave ? leave.textContent : null, !!p.querySelector('.code-box'),
    kicker ? kicker.textContent : null];`);
const dockNow = () => inPage(`const b = document.querySelector('#dock .play-btn');
  return [document.querySelector('#dock .dock-title').textContent, document.querySelector('#dock .dock-sub').textContent,
    b.textContent, b.disabled];`);
async function openView(view) {
  await clickOn(`.nav[data-view="${view}"]`);
  await driver.until(() => inPage(`return location.hash === '#${view}';`), view);
}

test('out of its lobby, Ann\'s online game still runs: the panel and the dock say so, on Home too, until it has ended', async () => {
  const battle = (...end) => [
    ['send', 'GameState', 'Idle'], ['expect', 'CreateLobby'], ['send', 'GameState', 'Lobby'], ['expect', 'JoinGame'],
    ['send', 'GameState', 'Launching'], ['send', 'GameResult', '2', 'Victory', 'Ann'], ...end];
  const resultsOf = async (id) => (await server.send({ op: 'requests', path: `/api/v1/games/g${id}/result` })).requests;
  const running = 'Your online game is running. When it ends, its replay goes to the vault.';
  const sending = 'You left the battle. Its result is being sent to the server.';
  const closing = 'You left the battle. Your game is closing.';
  const livePath = (id) => `/api/v1/live/g${id}`;
  fs.mkdirSync(path.join(project, 'replays'), { recursive: true });
  const cases = [
    // [what happens, the lobby's name, the game's steps, what then happens to Ann's lobby, the panel, the dock,
    //  the results the server gets]
    // the lobby has gone: the card says so, not that it is an open lobby
    ['the server forgot the lobby mid-battle', 'Bo\'s forgetful one', battle(['sleep', 60000]),
      (id) => server.send({ op: 'lobbies.forget', lobby: id }),
      [running, 'Leave and close the game', false, 'Battle still running · lobby closed'],
      ['Your online game is running', 'Bo\'s forgetful one', 'In game', true], 1],
    // the server takes 9 s to answer the result: Ann leaves while it is sent, and the dock says what the panel says
    ['a leave while the result is sent', 'Bo\'s slow one', battle(['send', 'GameState', 'Ended'], ['exit', 0]),
      async (id) => {
        await driver.until(async () => (await resultsOf(id)).length > 0, 'the result on its way', 30000);
        await clickOn('#onLeave');
      },
      [sending, null, false, null], ['You left the battle', 'Its result is being sent to the server.', 'Working', true], 1],
    // Ann leaves half-way, her game still playing: it has no result to send,
    // and its run ends with the live replay's last piece, which the server
    // takes 10 s to answer (last: that route stays slow)
    ['a leave mid-battle', 'Bo\'s half-way one', [
      ['send', 'GameState', 'Idle'], ['expect', 'CreateLobby'], ['send', 'GameState', 'Lobby'], ['expect', 'JoinGame'],
      ['send', 'GameState', 'Launching'], ['replay', path.join(project, 'replays', 'online-battle.VLDMReplay'), 10], ['sleep', 60000]],
      async (id) => {
        await driver.until(async () => (await server.send({ op: 'requests', path: livePath(id) })).requests.length > 0, 'the live replay', 30000);
        await server.send({ op: 'answer', method: 'POST', path: '/api/v1/live/([^/]+)', match: true, delay_ms: 10000, json: {} });
        await clickOn('#onLeave');
      },
      [closing, null, false, null], ['You left the battle', 'Your game is closing.', 'Working', true], 0],
  ];
  await server.send({ op: 'answer', method: 'POST', path: '/api/v1/games/([^/]+)/result', match: true, delay_ms: 9000,
    json: { status: 'done', rated: true } });
  for (const [what, name, steps, then, panel, dock, results] of cases) {
    const { id } = await playInBosLobby(name, steps);
    await then(id);
    // The last card seen, not the panel it gave way to, tells a failure.
    let shown = null;
    await driver.until(async () => {
      const now = await heldPanel();
      shown = now || shown;
      return same(now, panel);
    }, `the panel: ${what}`, 20000).catch(() => {});
    assert.deepEqual(shown, panel, what);
    assert.deepEqual(await dockNow(), dock, what);
    // Wherever Ann is.
    await openView('home');
    assert.deepEqual(await dockNow(), dock, what);
    await openView('multiplayer');
    if (panel[1]) await clickOn('#onLeave');
    // Once it has ended, on Home, Ann may play again.
    await openView('home');
    await driver.until(async () => (await dockNow())[0] === 'Ready to play', `the dock after the game: ${what}`, 30000);
    assert.equal((await resultsOf(id)).length, results, what);
    await openView('multiplayer');
    await driver.until(() => inPage(`return !!document.getElementById('onHost');`), 'the panel again', 15000);
  }
});

test('a lobby the server no longer has ends: back on the Multiplayer page and told so', async () => {
  const game = await inPage(`return (await Api.onlineInfo()).game || '';`);
  const hosted = await asPlayer('tok-bo', 'POST', '/api/v1/lobbies', { name: 'Bo\'s lost one', map: 'VLMP_009', locked: true, version: game, setup: { slots: [] } });
  await fill('onCode', hosted.lobby.code);
  await clickOn('#onJoinCode');
  await driver.until(async () => (await textOf('#view .page-head h1')) === 'Bo\'s lost one', 'Bo\'s lobby', 20000);
  await server.send({ op: 'lobbies.forget', lobby: hosted.lobby.id });
  await toastSays('You\'re no longer in the lobby.');
  await driver.until(() => inPage(`return !document.getElementById('lchat') && !!document.getElementById('onHost');`), 'the panel again', 15000);
  assert.equal(await inPage(`const o = await Api.onlineInfo(); return o.member === false && o.lobby === null;`), true);
});

test('a LAN join by address starts the game with the port added', async () => {
  fs.rmSync(record, { force: true });
  await fill('joinAddr', ' 127.0.0.1 ');
  assert.equal(await inPage(`return localStorage.getItem('tarn.joinAddr');`), '"127.0.0.1"');
  await clickOn('#lanJoin');
  const got = await driver.until(() => gameRecord(record), 'the fake game to start', 20000);
  const at = got.args.indexOf('/join');
  assert.equal(got.args[at + 1], '127.0.0.1:16010');
  await toastSays('Opening the LAN screen with 127.0.0.1:16010 filled in: press Connect.');
  // Nothing on the way threw in the page.
  assert.deepEqual(driver.output.split('\n').filter((l) => /\bCONSOLE\b.*\bERROR\b/.test(l)), []);
});
