// End-to-end tests of two launchers playing each other, each in its own
// project folder and real window, through the fake server (its lobby world
// and relay) on 127.0.0.1 and the fake game: a game killed mid-battle told as
// a game that stopped, with what of it reached the server (no result given,
// no replay written, answers that came but couldn't be read, a request
// answered 502), each fact once, and the other
// player's battle going on in a closed lobby; the host hosting again at once,
// the name typed reaching the server while the panel redraws; a leave while
// the result is sent, as the dock and the battle's card tell it; the server
// stopped mid-battle, said once in the launcher's words.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-server and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, consoleErrors } from './webdriver.mjs';
import { removeTemp } from './test_project.mjs';
import { startLobbyServer, openPairOnPanel, battleSteps, signal, playBattle, toastOf, cardOf, backOnPanel } from './online_play.mjs';

const binDir = builtPrograms();

let server;
let temp;
let ann;
let bo;

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-pair-'));
  server = await startLobbyServer(binDir, null);
  [ann, bo] = await openPairOnPanel(binDir, server, temp);
});

after(async () => {
  for (const l of [ann, bo]) if (l) await l.close();
  if (server) server.stop();
  removeTemp(temp);
});

// The status lines of L's running game hold LINE.
const saysLine = (l, line) => l.driver.until(() => l.ui.inPage(`return (await Api.onlineInfo()).lines.includes(arguments[0]);`, [line]),
  `${l.name}: ${line}`, 40000);

test('a game killed mid-battle is told as stopped, with what of it reached the server; the other player plays on', async () => {
  // A portal's page in place of the server's answers to the result and the replay, and a proxy's 502 page.
  const pageNotJson = { text: '<html><body>Sign in to the hotel\'s network</body></html>', content_type: 'text/html' };
  const badGateway = { status: 502, text: '<html><body><h1>502 Bad Gateway</h1></body></html>', content_type: 'text/html' };
  const routes = { result: '/api/v1/games/([^/]+)/result', vault: '/api/v1/replays' };
  const cases = [
    // [the lobby; whether the host's game is killed (else the member's), whether it wrote any replay, and whether it
    //  gave its result first; the server's answers in place of its own; what its player is told; the other player's
    //  panel meanwhile]
    // no replay written: it is said there was none, not that it didn't reach the vault
    ['Loop host die 4', true, false, false, [],
      /^Your game stopped unexpectedly: it gave no result, and no replay of it was found$/,
      // the host's launcher left with its game: the lobby closed around the member's running battle
      { kicker: 'Battle still running · lobby closed', say: 'Your online game is running. When it ends, its replay goes to the vault.' }],
    ['Loop member die 5', false, true, false, [],
      /^Your game stopped unexpectedly: it gave no result; its replay is #\d+ in the vault$/,
      null],
    // both answers came but couldn't be read: said so, once, on the toast and the card alike
    ['Loop member die unread', false, true, true, [['result', pageNotJson], ['vault', pageNotJson]],
      /^Your game stopped unexpectedly: its result and its replay were sent, but the server's answers couldn't be read$/,
      null],
    // one request answered 502 with a page: its fate said once, by the notice, on the toast and the card alike
    ['Loop member die 502 result', false, true, true, [['result', badGateway]],
      /^Your game stopped unexpectedly: its result didn't reach the server; its replay is #\d+ in the vault$/, null],
    ['Loop member die 502 replay', false, true, true, [['vault', badGateway]],
      /^Your game stopped unexpectedly: its result reached the server, but its replay didn't reach the vault$/, null],
  ];
  for (const [what, hostDies, wroteReplay, givesResult, answers, told, heldCard] of cases) {
    const [dies, playsOn] = hostDies ? [bo, ann] : [ann, bo];
    for (const [route, answer] of answers) await server.send({ op: 'answer', method: 'POST', path: routes[route], match: true, ...answer });
    const kill = signal(temp, 'kill');
    const end = signal(temp, 'end');
    const dying = [...(givesResult ? [['send', 'GameResult', '2', 'Defeat', dies.name]] : []), ['wait_file', kill.file], ['die']];
    const playing = [['wait_file', end.file], ['send', 'GameResult', '1', 'Victory', playsOn.name], ['send', 'GameState', 'Ended'], ['exit', 0]];
    const steps = (l) => battleSteps(l, l === bo, l === dies ? dying : playing, { replay: l === dies ? wroteReplay : true });
    await playBattle(server, bo, ann, what, steps(bo), steps(ann));
    for (const l of [ann, bo]) await saysLine(l, 'The battle has begun');
    if (givesResult) {
      await dies.driver.until(() => dies.ui.inPage(`return (await Api.onlineInfo()).battle.result === 'given';`), `${what}: the result given`, 40000);
    }
    kill.give();

    const text = await toastOf(dies, told, what);
    await backOnPanel(dies);
    assert.deepEqual(await cardOf(dies), ['Your last battle', text], what);
    // The server's own answers again, for the other player's end.
    if (answers.length) {
      await server.send({ op: 'answer', method: 'POST', path: routes.result, match: true, json: { status: 'done', rated: true } });
      await server.send({ op: 'answer', method: 'POST', path: routes.vault, match: true, json: { id: 77, new: true } });
    }
    // No normal end was told on the way.
    assert.equal(await dies.ui.inPage(`return (await Api.onlineInfo()).chat.some((n) => n.text.startsWith('The game is over'));`), false, what);

    if (heldCard) {
      const card = await playsOn.driver.until(() => playsOn.ui.inPage(`const p = document.querySelector('#onlinePanel .online-lobby');
        return p && { kicker: p.querySelector('.kicker').textContent, say: [...p.querySelectorAll('p.muted')].pop().textContent };`),
      `${playsOn.name}'s held card`, 30000);
      assert.deepEqual(card, heldCard, what);
    }
    // The other player's game ends as a game does: a normal end.
    end.give();
    await toastOf(playsOn, /^The game is over: its replay is #\d+ in the vault$/, what);
    await backOnPanel(playsOn);
  }
  for (const l of [ann, bo]) assert.deepEqual(consoleErrors(l.driver), [], l.name);
});

// Bo hosted the last battle, in which Ann's game was killed, and hosts again
// at once. What shows in the name field is what the lobby is named, whatever
// redraws the panel between the typing and Host: another lobby joining the
// list, or the connection test Bo runs.
test('hosting again at once, the name typed reaches the server while the panel redraws', async () => {
  const { driver, ui } = bo;
  const key = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
  const selectAll = () => driver.actions([{ type: 'key', id: 'keys', actions: [
    { type: 'keyDown', value: '\uE009' }, ...key('a'), { type: 'keyUp', value: '\uE009' }] }]);
  let others = 0;
  // Another player's lobby appears in Bo's list: the panel is drawn again.
  const anotherLobby = async () => {
    const name = `Cy's ${++others}`;
    await server.send({ op: 'lobbies.account', token: 'tok-cy', id: 3, name: 'Cy' });
    await server.asPlayer('tok-cy', 'POST', '/api/v1/lobbies', { name, map: 'VLMP_002', locked: false, version: '', setup: { slots: [] } });
    await driver.until(() => ui.inPage(`return [...document.querySelectorAll('#onlinePanel td b')].some((b) => b.textContent === arguments[0]);`, [name]),
      `${name} in Bo's list`, 20000);
  };
  const cases = [
    // [how the name goes in, the name]
    ['the field cleared, the list redrawn, then typed', async (field, name) => {
      await driver.request('POST', driver.s(`/element/${field}/clear`), {});
      await anotherLobby();
      // The redraw leaves the field as Bo left it: empty, the very field Bo types into.
      assert.equal(await ui.inPage(`return document.getElementById('onGameName').value;`), '', 'the cleared field after the redraw');
      await driver.type(field, name);
    }, 'Loop host die 6'],
    ['typed over the last name, then the connection test redraws the panel', async (field, name) => {
      await driver.click(field);
      await selectAll();
      await driver.type(field, name);
      await ui.clickOn('#netTest');
      await driver.until(async () => /^(Good|Fair|Poor)/.test(await ui.textOf('#onlinePanel .net-card .tag') || ''), 'the test\'s verdict', 30000);
    }, 'Loop host die 7'],
    ['typed, then the list redrawn with the focus elsewhere', async (field, name) => {
      await driver.click(field);
      await selectAll();
      await driver.type(field, name);
      await ui.inPage(`document.activeElement.blur();`);
      await anotherLobby();
    }, 'Loop host die 8'],
  ];
  for (const [what, enter, name] of cases) {
    const before = (await server.send({ op: 'requests', path: '/api/v1/lobbies' })).requests.filter((r) => r.method === 'POST').length;
    const field = await driver.find('#onGameName');
    assert.notEqual(await ui.inPage(`return document.getElementById('onGameName').value;`), '', `${what}: the last name is in the field`);
    await enter(field, name);
    assert.equal(await ui.inPage(`return document.getElementById('onGameName').value;`), name, what);
    await ui.clickOn('#onHost');
    await driver.until(async () => (await ui.textOf('#view .page-head h1')) !== null && !!(await ui.inPage(`return !!document.getElementById('lchat');`)),
      `${what}: the lobby`, 40000);
    const posted = (await server.send({ op: 'requests', path: '/api/v1/lobbies' })).requests.filter((r) => r.method === 'POST');
    const mine = posted.slice(before).filter((r) => r.token === 'tok-bo');
    assert.deepEqual(mine.map((r) => JSON.parse(r.body).name), [name], what);
    assert.equal(await ui.textOf('#view .page-head h1'), name, what);
    await ui.clickOn('#onLeave');
    await backOnPanel(bo);
  }
});

test('a leave while the result is sent: the dock says what the panel says, and the card that only the answer was missed', async () => {
  // The server takes the results and holds its answers past the bound a leave gives them.
  await server.send({ op: 'answer', method: 'POST', path: '/api/v1/games/([^/]+)/result', match: true, delay_ms: 40000,
    json: { status: 'done', rated: true } });
  const end = signal(temp, 'end');
  const ending = [['send', 'GameResult', '1', 'Victory', 'Bo'], ['send', 'GameState', 'Ended'], ['exit', 0]];
  const id = await playBattle(server, bo, ann, 'Loop leave', battleSteps(bo, true, [['wait_file', end.file], ...ending]), battleSteps(ann, false, ending));
  const resultsOf = async (token) => (await server.send({ op: 'requests', path: `/api/v1/games/g${id}/result` })).requests.filter((r) => r.token === token);
  await ann.driver.until(async () => (await resultsOf('tok-ann')).length > 0, 'Ann\'s result on its way', 40000);
  await ann.ui.clickOn('#onLeave');

  const sending = 'You left the battle. Its result is being sent to the server.';
  const dock = () => ann.ui.inPage(`const b = document.querySelector('#dock .play-btn');
    return [document.querySelector('#dock .dock-title').textContent, document.querySelector('#dock .dock-sub').textContent, b.textContent, b.disabled];`);
  const panel = () => ann.ui.inPage(`const p = document.querySelector('#onlinePanel .online-lobby'); return p ? p.textContent : null;`);
  await ann.driver.until(async () => (await panel()) === sending, 'the leave sentence on the panel', 15000);
  assert.deepEqual(await dock(), ['You left the battle', 'Its result is being sent to the server.', 'Working', true]);
  await ann.ui.clickOn('.nav[data-view="home"]');
  await ann.driver.until(async () => (await dock())[0] === 'You left the battle', 'the dock on Home', 10000);
  await ann.ui.clickOn('.nav[data-view="multiplayer"]');

  const told = await toastOf(ann, /^The game is over/, 'the end after the leave');
  assert.equal(told, 'The game is over. The result was sent, but the server\'s answer didn\'t come before your leave ended the wait. ' +
    'The replay could not go to the vault: you left before it reached the server.');
  await backOnPanel(ann);
  assert.deepEqual(await cardOf(ann), ['Your last battle', 'The game is over',
    'The result was sent, but the server\'s answer didn\'t come before your leave ended the wait',
    'The replay could not go to the vault: you left before it reached the server']);
  assert.equal((await resultsOf('tok-ann')).length, 1);

  await server.send({ op: 'answer', method: 'POST', path: '/api/v1/games/([^/]+)/result', match: true, json: { status: 'done', rated: true } });
  end.give();
  await toastOf(bo, /^The game is over: its replay is #\d+ in the vault$/, 'Bo\'s end');
  await backOnPanel(bo);
});

// Last: the server goes for good.
test('the server stopped mid-battle: each launcher says once, in its own words, that it can\'t be reached', async () => {
  const end = signal(temp, 'end');
  const ending = (l) => [['wait_file', end.file], ['send', 'GameResult', '1', 'Victory', l.name], ['send', 'GameState', 'Ended'], ['exit', 0]];
  await playBattle(server, bo, ann, 'Loop server down', battleSteps(bo, true, ending(bo)), battleSteps(ann, false, ending(ann)));
  for (const l of [ann, bo]) await saysLine(l, 'The battle has begun');
  server.stop();
  server = null;
  end.give();
  const once = 'The game is over. The result and the replay couldn\'t be sent: the server can\'t be reached.';
  for (const l of [ann, bo]) {
    assert.equal(await toastOf(l, /^The game is over/, 'the end with the server gone'), once, l.name);
    await backOnPanel(l);
    assert.deepEqual(await cardOf(l), ['Your last battle', 'The game is over', 'The result and the replay couldn\'t be sent: the server can\'t be reached'], l.name);
    const shown = await l.ui.inPage(`const o = await Api.onlineInfo();
      return [document.body.textContent, ...o.lines, ...o.chat.map((n) => n.text)].filter((t) => /Failed to connect|Couldn't connect/.test(t));`);
    assert.deepEqual(shown, [], l.name);
  }
});
