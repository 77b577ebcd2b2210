// The demo's online mode (scripts/run --online): the project's own fake
// server program (tarn-fake-server, which the window tests use) on 127.0.0.1,
// with a few players, three open lobbies of others, chat lines, a friend and
// the players' ratings, and the demo project signed in to it as Mara, so every
// online page shows something. Nothing leaves this computer, and the sign-in
// goes when the launcher closes.
//
//   node demo/online.mjs BIN_DIR PROJECT -- LAUNCHER [ARGS...]
// starts the server, runs LAUNCHER with TARN_SERVER naming it, and stops the
// server when the launcher ends, with the launcher's exit code.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeServer } from '../tests/e2e/fake_server.mjs';

// The signed-in player, and the others: [token, id, name, online].
export const ME = { token: 'tok-mara', id: 1, name: 'Mara' };
export const PLAYERS = [['tok-brisk', 2, 'Brisk', true], ['tok-oak', 3, 'Oakheart', true], ['tok-vel', 4, 'Velt', true],
  ['tok-ise', 5, 'Isenne', false], ['tok-tam', 6, 'Tamsin', true], ['tok-rook', 7, 'Rook', true], ['tok-harl', 8, 'Harl', true],
  ['tok-wren', 9, 'Wren', true]];
// The global room's lines: [id, name, text].
export const CHAT_LINES = [
  [2, 'Brisk', 'Anyone up for a 2v2 on Durnmarch Basin?'],
  [3, 'Oakheart', 'In. Give me five minutes to finish this replay.'],
  [4, 'Velt', 'The new Kestrune AI held the ridge against me for 40 minutes. Respect.'],
  [2, 'Brisk', 'Hosting now, locked: code on request.'],
  [5, 'Isenne', 'gg all, that last one was close'],
];
// Lobbies of others: [host's token, name, map, the tokens of those who joined].
export const LOBBIES = [['tok-brisk', 'Sunday 4v4, all welcome', 'VLMP_014', ['tok-rook', 'tok-harl']],
  ['tok-vel', '1v1 warm-up', 'VLMP_009', ['tok-tam']], ['tok-ise', 'Islands, no rush 20', 'VLMP_021', []]];
export const OAKHEART = {
  name: 'Oakheart', online: true, rated: 41, rating: 1684, wins: 27, losses: 13, draws: 1, games: 41, created: 1748000000,
  factions: { 1: 17, 2: 9, 3: 12, 4: 3 },
  recent: [
    { started: 1765540000, map: 'VLMP_014', rated: true, replay: 311,
      armies: [{ name: 'Oakheart', user: 3, result: 'victory', before: 1671, after: 1684 }, { name: 'Brisk', user: 2, result: 'defeat' }] },
    { started: 1765450000, map: 'VLMP_021', rated: true, replay: 298,
      armies: [{ name: 'Oakheart', user: 3, result: 'defeat', before: 1685, after: 1671 }, { name: 'Velt', user: 4, result: 'victory' }] },
    { started: 1765360000, map: 'VLMP_030', rated: false, replay: 290,
      armies: [{ name: 'Oakheart', user: 3, result: 'victory' }, { name: 'Isenne', user: 5, result: 'defeat' }] },
  ],
};
// What the worlds don't keep: the player's own record, friends and the players' list.
export const ANSWERS = [
  ['/api/v1/me', { admin: false, rating: 1592, rated: true }],
  ['/api/v1/friends', { friends: [
    { name: 'Oakheart', online: true, rated: true, rating: 1684, lobby: null },
    { name: 'Isenne', online: false, rated: true, rating: 1530, last_seen: 1765550000, lobby: null }] }],
  ['/api/v1/players', { players: [
    { name: 'Oakheart', rated: true, rating: 1684, games: 41, wins: 27 },
    { name: 'Velt', rated: true, rating: 1651, games: 58, wins: 33 },
    { name: 'Mara', rated: true, rating: 1592, games: 22, wins: 12 },
    { name: 'Isenne', rated: true, rating: 1530, games: 17, wins: 8 },
    { name: 'Brisk', rated: true, rating: 1477, games: 35, wins: 15 }] }],
  ['/api/v1/players/Oakheart', OAKHEART],
];

// Starts the server of BIN_DIR's tarn-fake-server with its worlds filled,
// and signs PROJECT in to it: the server's address (TARN_SERVER), the server
// itself, and stop, which also takes the sign-in away. POLL_CAP_MS, when
// given, holds the worlds' long polls no longer (a driver that waits for the
// page's requests needs it short).
export async function startOnlineDemo(binDir, project, { pollCapMs } = {}) {
  const cap = pollCapMs ? { poll_cap_ms: pollCapMs } : {};
  const server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', ...cap }, { name: 'chat', ...cap }] });
  try {
    await server.send({ op: 'account', project, name: ME.name, token: ME.token, id: ME.id });
    for (const [token, id, name, online] of [[ME.token, ME.id, ME.name, true], ...PLAYERS]) {
      await server.send({ op: 'lobbies.account', token, id, name });
      await server.send({ op: 'chat.account', token, id, name, online });
    }
    for (const [id, name, text] of CHAT_LINES) await server.send({ op: 'chat.say', room: 0, id, name, text });
    for (const [route, json] of ANSWERS) await server.send({ op: 'answer', method: 'GET', path: route, json });
    for (const [token, name, map, joiners] of LOBBIES) {
      // The demo's game build has no version of its own, so the lobbies carry none either.
      await server.asPlayer(token, 'POST', '/api/v1/lobbies', { name, map, locked: false, version: '', setup: { slots: [] } });
      const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: (await server.send({ op: 'lobbies.last' })).id });
      for (const joiner of joiners) await server.asPlayer(joiner, 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
    }
  } catch (e) {
    server.stop();
    throw e;
  }
  return {
    url: server.url,
    server,
    stop() {
      server.stop();
      fs.rmSync(path.join(project, 'launcher', 'account.json'), { force: true });
    },
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [binDir, project, dashes, launcher, ...args] = process.argv.slice(2);
  if (!binDir || !project || dashes !== '--' || !launcher) {
    console.error('usage: node demo/online.mjs BIN_DIR PROJECT -- LAUNCHER [ARGS...]');
    process.exit(2);
  }
  const demo = await startOnlineDemo(binDir, project);
  console.error(`The demo's server is at ${demo.url}, on this computer only; you are signed in as ${ME.name}.`);
  const child = spawn(launcher, args, { stdio: 'inherit', env: { ...process.env, TARN_SERVER: demo.url } });
  // A stop asked of the demo ends the launcher first, so the sign-in goes too.
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => child.kill(signal));
  const code = await new Promise((resolve) => {
    // Ended by a signal: the shell's code for it.
    child.on('exit', (c, signal) => resolve(c ?? 128 + (os.constants.signals[signal] || 0)));
    child.on('error', (e) => { console.error(`${launcher}: ${e.message}`); resolve(1); });
  });
  demo.stop();
  process.exit(code);
}
