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
import fs from 'node:fs';
import path from 'node:path';
import { startFakeServer } from './fake_server.mjs';
import { gameRecord } from './test_project.mjs';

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

// The fake server with its lobby world and relay, PROJECT pointed at it, and
// two players it knows: Ann (id 1, token "tok-ann") and Bo (id 2, "tok-bo").
export async function startLobbyServer(binDir, project) {
  const server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 300 }, { name: 'relay' }] });
  const { port } = await server.send({ op: 'relay.port' });
  await server.send({ op: 'lobbies.relay_port', port });
  await server.send({ op: 'point', project });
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
