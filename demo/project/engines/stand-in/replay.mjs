// The stand-in game's replays: a file in the game's replay format (its header
// of texts and Lua tables: the map, the mods, the options and the armies;
// then the body's tick records), so the launcher lists a stand-in battle
// under Replays and Watch starts the stand-in on it.
//
//   node replay.mjs SESSION_FILE REPLAYS_FOLDER
// writes the replay of the battle the session file sets up into the folder.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };

// One Lua value as the game writes it: a tag byte and its payload. A JS
// number is a 32-bit float, a text NUL-ended, an object a table (a list's
// entries keyed 1, 2, ...).
function luaValue(v) {
  if (typeof v === 'number') {
    const b = Buffer.alloc(5);
    b.writeFloatLE(v, 1);
    return b;
  }
  if (typeof v === 'string') return Buffer.concat([Buffer.from([1]), Buffer.from(v, 'utf8'), Buffer.from([0])]);
  if (typeof v === 'boolean') return Buffer.from([3, v ? 1 : 0]);
  if (v === null || v === undefined) return Buffer.from([2]);
  const pairs = Array.isArray(v) ? v.map((e, i) => [i + 1, e]) : Object.entries(v);
  return Buffer.concat([Buffer.from([4]), ...pairs.flatMap(([k, e]) => [luaValue(k), luaValue(e)]), Buffer.from([5])]);
}

const section = (v) => {
  const bytes = luaValue(v);
  return Buffer.concat([le32(bytes.length), bytes]);
};
const text = (t) => Buffer.concat([Buffer.from(t, 'utf8'), Buffer.from([0])]);

// A replay of MAP with ARMIES (the game's army tables: PlayerName, Faction,
// Team, StartSpot, PlayerColor, Human, AIPersonality), OPTIONS and MODS
// ([{uid, name, version}]), lasting TICKS beats.
export function replayBytes({ map, armies = [], options = {}, mods = [], ticks = 600 }) {
  const tick = Buffer.concat([Buffer.from([0, 7, 0]), le32(ticks)]);
  return Buffer.concat([
    text('Velmora: Durnmarch'), text('recorder'), text(`1.5.3599\r\n/maps/${map}/${map}_scenario.lua`), text(''),
    section(mods), section({ Options: options }),
    Buffer.from([0, 0, armies.length]),
    ...armies.flatMap((a) => [section(a), Buffer.from([0xff])]),
    le32(12345), tick,
  ]);
}

// A Lua value of the session file as JS: a single-quoted text, a number or a boolean.
function sessionValue(lua) {
  const quoted = /^'((?:[^'\\]|\\.)*)'$/.exec(lua);
  if (quoted) return quoted[1].replace(/\\(.)/g, '$1');
  if (lua === 'true' || lua === 'false') return lua === 'true';
  return Number(lua);
}

// The battle a session file sets up: its map, options and armies. The file
// is the launcher's own: one table entry a line, each army's on one line.
export function sessionBattle(session) {
  const pairs = (line) => Object.fromEntries([...line.matchAll(/(\w+) = ('(?:[^'\\]|\\.)*'|[^,{}\s]+)/g)]
    .map(([, key, value]) => [key, sessionValue(value)]));
  const lines = session.split('\n');
  const options = {};
  const armies = [];
  let table = '';
  for (const line of lines) {
    const opened = /^ {2}(\w+) = \{$/.exec(line);
    if (opened) { table = opened[1]; continue; }
    if (table === 'GameOptions') Object.assign(options, pairs(line));
    if (table === 'PlayerOptions' && /^ {4}\[\d+\] = \{/.test(line)) {
      const { PlayerName, Faction, Team, StartSpot, PlayerColor, Human, AIPersonality } = pairs(line.replace(/^ {4}\[\d+\] = /, ''));
      armies.push({ PlayerName, Faction, Team, StartSpot, PlayerColor, Human, AIPersonality });
    }
  }
  const map = /^\/maps\/([^/]+)\//.exec(String(options.ScenarioFile || ''));
  return { map: map ? map[1] : 'unknown', options, armies };
}

// Writes the replay of the battle SESSION_FILE sets up into FOLDER, named
// after the map and the time: its path.
export function writeReplay(sessionFile, folder, now = new Date()) {
  const battle = sessionBattle(fs.readFileSync(sessionFile, 'utf8'));
  const pad = (n) => String(n).padStart(2, '0');
  const stamp = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())} ${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${battle.map} ${stamp}.VLDMReplay`);
  fs.writeFileSync(file, replayBytes(battle));
  return file;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [sessionFile, folder] = process.argv.slice(2);
  if (!sessionFile || !folder) {
    console.error('usage: node replay.mjs SESSION_FILE REPLAYS_FOLDER');
    process.exit(2);
  }
  console.log(writeReplay(sessionFile, folder));
}
