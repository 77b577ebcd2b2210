// The window's CPU time on the Multiplayer view inside a lobby, against the
// same window resting on the Chat page, in the same run, with the same
// people and chat lines on the server and both awake; then one lobby redraw
// with 16 members and 300 notice lines against an empty lobby.
//
//   node bench/online_cpu.mjs      (ONLINE_CPU_SECONDS=10 for a quick try; default 60)
//   ONLINE_CPU_ROUNDS=N            rounds, each in a new window (default 2; made even)
//
// Starts tarn-launcher on a private X server through WebKitWebDriver, signed
// in to the fake server program (tarn-fake-server, on 127.0.0.1) with its
// lobby and chat worlds, their long polls held as long as the real server
// holds them (20 s for a lobby's events, 25 s for the chat's). It takes the
// CPU time (user and system) of the window's whole process tree (the
// launcher, its web process and its network process, and helpers they
// reaped) over the given seconds twice: on the Chat page, and in a lobby the
// window's player hosts with a second player seated, where the lobby's own
// polls join the chat's; the Chat page first in even rounds, the lobby first
// (and left before the Chat page) in odd ones. The pointer touches the window
// every 20 s, so the page never calms down in either. It prints both for each
// round, as seconds and as a share of one core, with each program's part,
// then their medians by order and over all rounds, and the lobby's as a
// ratio to the Chat page's. The redraw times are bench/lobby_redraw.mjs's. Uses the
// programs of build/bin, then build-test/bin (set TARN_BIN_DIR for another);
// a build without the sanitizers says more about the launcher's own share.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpuBetween, treeCpu } from './process_tree.mjs';
import { lobbyRedrawTimes, printLobbyRedraw } from './lobby_redraw.mjs';
import { CHAT_AND_LOBBY, chatAndLobbyWindow } from './page_windows.mjs';
import { alternate, inOrderOf, printByOrder } from './rounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const needed = ['tarn-launcher', 'tarn-fake-server', 'tarn-fake-game'];
const binDir = process.env.TARN_BIN_DIR ||
  [path.join(repo, 'build', 'bin'), path.join(repo, 'build-test', 'bin')]
    .find((d) => needed.every((p) => fs.existsSync(path.join(d, p))));
if (!binDir) {
  console.error(`${needed.join(', ')} are not built: run scripts/build first (or set TARN_BIN_DIR)`);
  process.exit(1);
}
const launcher = path.join(binDir, 'tarn-launcher');
const seconds = Number(process.env.ONLINE_CPU_SECONDS || 60);
if (!(seconds > 0)) {
  console.error('ONLINE_CPU_SECONDS must be a positive number');
  process.exit(1);
}
const rounds = Number(process.env.ONLINE_CPU_ROUNDS || 2);
if (!(rounds > 0)) {
  console.error('ONLINE_CPU_ROUNDS must be a positive number');
  process.exit(1);
}
const settleMs = 5000;  // the window's start-up work, and a view's first loads, end within this
const redrawRounds = 2000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The CPU seconds ROOT's tree spends over the measuring window.
async function cpuOver(root) {
  const before = treeCpu(root);
  await sleep(seconds * 1000);
  return cpuBetween(before, treeCpu(root));
}

// One window signed in to a new fake server, measured on the Chat page and
// in a lobby in ORDER (see chatAndLobbyWindow).
async function oneWindow(order) {
  const measure = async (view, pid, server) => {
    const requestsOf = async () => (await server.send({ op: 'requests' })).requests.length;
    const before = await requestsOf();
    const cpu = await cpuOver(pid);
    return { cpu, requests: (await requestsOf()) - before };
  };
  const measured = await chatAndLobbyWindow(binDir, { order, settleMs, measure });
  return { chat: measured.chat.value, inLobby: measured.lobby.value };
}

const loadAtStart = os.loadavg();
const run = await alternate([{ name: 'window', run: (round) => oneWindow(inOrderOf(round, CHAT_AND_LOBBY)) }], rounds);

const core = (s) => `${((s / seconds) * 100).toFixed(1)}% of one core`;
const parts = ({ byName }) => Object.entries(byName).sort((a, b) => b[1] - a[1])
  .map(([name, s]) => `${name} ${s.toFixed(2)} s`).join(', ');
console.log(`CPU time of the window's process tree over ${seconds} s (launcher, web and network processes)`);
const row = (label, { cpu, requests }) => {
  console.log(`  ${label.padEnd(30)} ${cpu.total.toFixed(2).padStart(6)} s   ${core(cpu.total)}   (${requests} requests to the fake server)`);
  console.log(`    ${parts(cpu)}`);
};
run.figures.window.forEach((figures, round) => {
  console.log(`round ${round + 1}, ${inOrderOf(round, CHAT_AND_LOBBY)[0]} first:`);
  row('Chat page, signed in:', figures.chat);
  row('Multiplayer, inside a lobby:', figures.inLobby);
});
const chat = (f) => f.chat.cpu.total;
const lobby = (f) => f.inLobby.cpu.total;
printByOrder(`medians of ${run.rounds} rounds, in CPU seconds`, run, CHAT_AND_LOBBY.map((v) => `${v} first`), [
  { head: 'Chat page', value: (m) => m('window', chat) },
  { head: 'lobby', value: (m) => m('window', lobby) },
  { head: 'lobby/Chat page', value: (m) => m('window', lobby) / m('window', chat) },
]);
printLobbyRedraw(lobbyRedrawTimes(redrawRounds), redrawRounds);
const load = (l) => l.map((v) => v.toFixed(2)).join(', ');
console.log(`load average at start: ${load(loadAtStart)}; at the end: ${load(os.loadavg())} (${os.cpus().length} cores)`);
