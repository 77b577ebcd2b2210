// What the online window tests share: the page's fields and buttons driven as
// a player would, the fake server with the lobbies and the relay, another
// player's requests straight to it, and
// the stand-in engine set up to play online games with the fake game, which
// plays the lobby protocol from a script the test writes before each launch.
//
//   const ui = pageActions(driver);
//   await ui.clickOn('#onHost');
//   const play = playOnline(project, temp);
//   play.script(HOST_STEPS);            // before the launch
//   const started = await play.started(driver);
//   play.received('TARNSetup');         // the arguments of each such message
//
// Two launchers, each in its own project folder and window, play each other:
//   const ann = await openLauncher(binDir, server, annTemp, { name: 'Ann', id: 1, token: 'tok-ann' });
//   const id = await playBattle(server, bo, ann, 'Evening', battleSteps(bo, true, [...]), battleSteps(ann, false, [...]));
import fs from 'node:fs';
import path from 'node:path';
import { startFakeServer } from './fake_server.mjs';
import { gameRecord, makeProject } from './test_project.mjs';
import { openWindow } from './webdriver.mjs';

// The page's actions, in the window of DRIVER.
export function pageActions(driver) {
  const inPage = (script, args) => driver.inPage(script, args);
  const textOf = (css) => inPage(`const el = document.querySelector(arguments[0]); return el ? el.textContent : null;`, [css]);
  return {
    inPage,
    textOf,
    toastSays: (text, what) => driver.until(async () => (await textOf('#toast')) === text, what || `the toast "${text}"`, 15000),
    // Types TEXT into the field of id ID as a keystroke would leave it.
    fill: (id, text) => inPage(`const f = document.getElementById(arguments[0]); f.value = arguments[1];
      f.dispatchEvent(new Event('input', { bubbles: true }));`, [id, text]),
    // Clicks the first enabled match of CSS, found and pressed in one step:
    // the 1 s poll may redraw the panel between a find and a separate click.
    clickOn: (css, timeout = 10000) => driver.until(() => inPage(`const b = document.querySelector(arguments[0]);
      if (!b || b.disabled) return false;
      b.click();
      return true;`, [css]), css, timeout),
    // Waits for the lobby's chat to say that this launcher's game closed before any battle.
    gameClosed: () => driver.until(() => inPage(`return [...document.querySelectorAll('#lchatLog .cl')]
      .some((l) => l.textContent.startsWith('Back in the lobby'));`), 'the game to close', 30000),
  };
}

// Another player's request (by their TOKEN), straight to the fake SERVER.
export async function asPlayer(server, token, method, route, body) {
  const r = await fetch(server.url + route, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return r.json();
}

// The fake server with its lobby world and relay, PROJECT (when given) pointed at it, and
// two players it knows: Ann (id 1, token "tok-ann") and Bo (id 2, "tok-bo").
export async function startLobbyServer(binDir, project) {
  const server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 300 }, { name: 'relay' }] });
  const { port } = await server.send({ op: 'relay.port' });
  await server.send({ op: 'lobbies.relay_port', port });
  if (project) await server.send({ op: 'point', project });
  await server.send({ op: 'lobbies.account', token: 'tok-ann', id: 1, name: 'Ann' });
  await server.send({ op: 'lobbies.account', token: 'tok-bo', id: 2, name: 'Bo' });
  return server;
}

// The host's game: it enters the lobby and waits for the set-up and the
// hosting, then closes before any battle.
export const HOST_STEPS = [
  ['send', 'GameState', 'Idle'], ['expect', 'CreateLobby'], ['send', 'GameState', 'Lobby'], ['expect', 'HostGame'], ['exit', 0],
];
// A member's game: the same up to the join of the host's game.
export const MEMBER_STEPS = [
  ['send', 'GameState', 'Idle'], ['expect', 'CreateLobby'], ['send', 'GameState', 'Lobby'], ['expect', 'JoinGame'], ['exit', 0],
];

// Sets PROJECT's stand-in engine to play online games with the fake game
// (already its program), and gives the handles of what that game leaves under
// TEMP: the record of its start and the lobby-protocol messages it received.
export function playOnline(project, temp, record) {
  const scriptFile = path.join(temp, 'online-script.jsonl');
  const messagesFile = path.join(temp, 'online-messages.jsonl');
  const manifestFile = path.join(project, 'launcher', 'engines', 'stand-in.json');
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  manifest.launch.online = {
    log: '{project}/logs/stand-in/game_{stamp}.log',
    args: ['--init', '{project}/play/init_play.lua', '/log', '{log}', '--script', scriptFile, '--messages', messagesFile],
  };
  fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2));
  const readRecord = () => gameRecord(record);
  const messages = () => {
    let text = '';
    try {
      text = fs.readFileSync(messagesFile, 'utf8');
    } catch {
      return [];
    }
    return text.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
  };
  return {
    // The steps the next game plays; the record and messages of an earlier one go.
    script(steps) {
      fs.writeFileSync(scriptFile, steps.map((s) => JSON.stringify(s)).join('\n') + '\n');
      fs.rmSync(record, { force: true });
      fs.rmSync(messagesFile, { force: true });
    },
    record: readRecord,
    // The record of the game's start, once it has started.
    started: (driver, timeout = 30000) => driver.until(readRecord, 'the fake game to start', timeout),
    // The arguments of each message named COMMAND that the game received.
    received: (command) => messages().filter((m) => m.command === command).map((m) => m.args),
  };
}

// ---- launchers playing each other ------------------------------------------------

// One player's launcher: its own project folder under TEMP, its own copy of
// the fake game (the process list tells the two players' games apart by
// their programs), signed in to SERVER as NAME, in a window of its own.
export async function openLauncher(binDir, server, temp, { name, id, token }) {
  const { project, record } = makeProject(temp, binDir);
  const program = path.join(temp, 'bin', `game-${name.toLowerCase()}`);
  fs.mkdirSync(path.dirname(program), { recursive: true });
  fs.copyFileSync(path.join(binDir, 'tarn-fake-game'), program);
  fs.chmodSync(program, 0o755);
  const manifestFile = path.join(project, 'launcher', 'engines', 'stand-in.json');
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  manifest.exe = program;
  fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2));
  const play = playOnline(project, temp, record);
  fs.mkdirSync(path.join(project, 'replays'), { recursive: true });
  await server.send({ op: 'point', project });
  await server.send({ op: 'lobbies.account', token, id, name });
  await server.send({ op: 'account', project, name, token, id });
  const win = await openWindow({ project, temp, extra: { TARN_FAKE_GAME_RECORD: record }, scriptMs: 20000 });
  const ui = pageActions(win.driver);
  return { name, id, token, temp, project, play, win, driver: win.driver, ui, close: () => win.close() };
}

// The steps of a battle's game up to its start: the host's game hosts, a
// member's joins; each then reports the battle as begun and writes some of
// its replay (unless REPLAY is false), and goes on with MORE.
export function battleSteps(launcher, hosting, more, { replay = true } = {}) {
  return [
    ['send', 'GameState', 'Idle'], ['expect', 'CreateLobby'], ['send', 'GameState', 'Lobby'],
    ['expect', hosting ? 'HostGame' : 'JoinGame'], ['send', 'GameState', 'Launching'],
    ...(replay ? [['replay', path.join(launcher.project, 'replays', 'online-battle.VLDMReplay'), 10]] : []),
    ...more,
  ];
}

// A signal for the fake games, which wait for its file (["wait_file", PATH]):
// no server needed, so it serves when the server is down too.
export function signal(temp, name) {
  const file = path.join(temp, `signal-${name}`);
  fs.rmSync(file, { force: true });
  return { file, give: () => fs.writeFileSync(file, '') };
}

// HOST hosts a lobby named NAME from its page, MEMBER joins it by its code
// and presses Ready, and HOST launches: each game plays the steps given.
// The fake world keeps a set-up as sent, so the test seats both players as
// the real server does. Gives the lobby's id.
export async function playBattle(server, host, member, name, hostSteps, memberSteps) {
  host.play.script(hostSteps);
  member.play.script(memberSteps);
  await host.ui.fill('onGameName', name);
  await host.ui.clickOn('#onHost', 20000);
  await host.driver.until(async () => (await host.ui.textOf('#view .page-head h1')) === name, `${host.name}'s lobby ${name}`, 40000);
  const id = (await server.send({ op: 'lobbies.last' })).id;
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: id });
  await member.ui.fill('onCode', lobby.code);
  await member.ui.clickOn('#onJoinCode');
  await member.driver.until(async () => (await member.ui.textOf('#view .page-head h1')) === name, `${member.name} in ${name}`, 20000);
  await server.asPlayer(host.token, 'POST', `/api/v1/lobbies/${id}/setup`, { slots: [
    { spot: 1, kind: 'player', user: host.id, faction: 1, team: 1, color: 1 },
    { spot: 2, kind: 'player', user: member.id, faction: 2, team: 2, color: 2 }] });
  await member.ui.clickOn('#lobbyReady', 20000);
  await host.driver.until(async () => (await host.ui.textOf('#dock .dock-title')) === 'Ready to launch', `${host.name} may launch`, 20000);
  await host.ui.clickOn('#lobbyLaunch');
  await Promise.all([host.play.started(host.driver), member.play.started(member.driver)]);
  return id;
}

// Ann and Bo, each in a project folder of their own under TEMP (made here),
// signed in to SERVER and on the Multiplayer panel. BEFORE_OPEN(homes) runs
// once the folders are made, before either window opens.
export async function openPairOnPanel(binDir, server, temp, beforeOpen = () => {}) {
  const homes = { ann: path.join(temp, 'ann'), bo: path.join(temp, 'bo') };
  for (const home of Object.values(homes)) fs.mkdirSync(home);
  await beforeOpen(homes);
  const pair = [];
  try {
    pair.push(await openLauncher(binDir, server, homes.ann, { name: 'Ann', id: 1, token: 'tok-ann' }));
    pair.push(await openLauncher(binDir, server, homes.bo, { name: 'Bo', id: 2, token: 'tok-bo' }));
    for (const l of pair) {
      await l.ui.clickOn('.nav[data-view="multiplayer"]');
      await l.driver.until(() => l.ui.inPage(`return !!document.getElementById('onHost');`), `${l.name}'s panel`, 30000);
    }
  } catch (e) {
    for (const l of pair) await l.close();  // the caller never gets them to close
    throw e;
  }
  return pair;
}

// The toast of L once it matches PATTERN.
export const toastOf = (l, pattern, what) => l.driver.until(async () => {
  const text = await l.ui.textOf('#toast');
  return pattern.test(text || '') ? text : null;
}, `${l.name}'s toast: ${what}`, 60000);
// The last battle's card on L's panel, line by line.
export const cardOf = (l) => l.ui.inPage(`return [...document.querySelectorAll('#onlinePanel .battle-end > *')].map((c) => c.textContent);`);
// L out of its lobby, back on the panel.
export const backOnPanel = (l) => l.driver.until(() => l.ui.inPage(`return !document.getElementById('lchat') && !!document.getElementById('onHost');`),
  `${l.name} on the panel`, 60000);
