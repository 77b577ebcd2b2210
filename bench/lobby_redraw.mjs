// The lobby view's redraw: a full lobby (16 members, 16 starts, 300 lines in
// the notice list) against an empty one (the host alone on a two-start map),
// in the same run.
//
//   node bench/lobby_redraw.mjs [ROUNDS]      (default 2000 draws of each)
//
// Loads the page's scripts into node:vm as the page logic tests do and times
// the lobby view's markup (`lobbyView`, what every poll's redraw builds);
// the web view's own layout of that markup is not part of it. Prints the
// median time of one draw of each and the full lobby's cost as a ratio to
// the empty one. bench/online_cpu.mjs takes the same figures through
// `lobbyRedrawTimes`.
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { loadPage } from '../tests/ui/page_context.mjs';

const MAP = {
  folder: 'VLMP_100', name: 'Sixteen Ways', players: 16, km: 40, size: [1024, 1024], preview: 'maps/x.png',
  spots: Array.from({ length: 16 }, (_, i) => ({ x: 64 * i, z: 1024 - 64 * i })),
};

function lobby(members, lines) {
  const people = Array.from({ length: members }, (_, i) => ({
    id: i + 1, name: `Player ${i + 1}`, ready: i % 2 === 0, version: 'ui-44', rated: true, rating: 1000 + i, ping: 40 + i, cpu: 300 + i,
  }));
  const slots = Array.from({ length: Math.max(2, members) }, (_, i) => (i < members
    ? { spot: i + 1, kind: 'player', user: i + 1, faction: (i % 4) + 1, team: (i % 2) + 1, color: i + 1 }
    : { spot: i + 1, kind: 'open', faction: 0, team: 0, color: i + 1 }));
  const chat = Array.from({ length: lines }, (_, i) => (i % 5 === 0
    ? { kind: 'info', name: '', text: `Player ${i % 16} joined` }
    : { kind: 'chat', name: `Player ${(i % 16) + 1}`, text: `line ${i}: gg, ready when you are <3` }));
  return {
    ok: true, configured: true, user: 'Player 1', member: true, me: 1, running: false, lines: [], chat,
    lobby: {
      id: 7, name: 'Big one', code: 'C7', locked: false, host: 'Player 1', host_id: 1, version: 'ui-44', members: people,
      setup: { map: MAP.folder, options: {}, mods: [], observers: [], rev: 1, slots },
    },
  };
}

function median(fn, rounds) {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

// The median time in ms of one draw of the empty lobby and of the full one,
// over ROUNDS draws of each.
export function lobbyRedrawTimes(rounds = 2000) {
  const core = loadPage().TARN_APP_CORE;
  const { S } = core;
  S.view = 'multiplayer';
  S.maps = [MAP];
  const full = lobby(16, 300);
  const empty = lobby(1, 0);
  const draw = (state) => () => {
    S.online = state;
    return core.lobbyView();
  };
  // Warm both paths up before timing.
  for (let i = 0; i < 200; i++) {
    draw(full)();
    draw(empty)();
  }
  return { empty: median(draw(empty), rounds), full: median(draw(full), rounds) };
}

export function printLobbyRedraw({ empty, full }, rounds) {
  console.log(`lobby redraw, empty lobby:                    ${(empty * 1000).toFixed(1)} µs (median of ${rounds})`);
  console.log(`lobby redraw, 16 members and 300 notice lines: ${(full * 1000).toFixed(1)} µs (median of ${rounds})`);
  console.log(`ratio full / empty: ${(full / empty).toFixed(2)}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const rounds = Number(process.argv[2] || 2000);
  printLobbyRedraw(lobbyRedrawTimes(rounds), rounds);
}
