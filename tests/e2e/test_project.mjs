// What the window tests build their temporary projects from: a base game
// install with generated maps (scenario, save script and a .vlmap whose
// preview is a small DDS image), and the game's replay files written in memory.

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };

// An uncompressed 32-bit DDS image of W × H pixels.
export function ddsImage(w, h) {
  const head = Buffer.alloc(128);
  head.write('DDS ', 0, 'latin1');
  const fields = [[4, 124], [8, 0x100f], [12, h], [16, w], [76, 32], [80, 0x41], [88, 32],
    [92, 0x00ff0000], [96, 0x0000ff00], [100, 0x000000ff], [104, 0xff000000]];
  for (const [at, v] of fields) head.writeUInt32LE(v >>> 0, at);
  const pixels = Buffer.concat(Array.from({ length: w * h }, (_, k) => le32(0xff204080 + k * 0x010101)));
  return Buffer.concat([head, pixels]);
}

// A .vlmap file carrying IMAGE as its preview.
export function vlmap(image) {
  const head = Buffer.alloc(34);
  head.write('Map\x1a', 0, 'latin1');
  head.writeUInt32LE(image.length, 30);
  return Buffer.concat([head, image, Buffer.alloc(64)]);
}

function scenario(name, armies, size) {
  const list = armies.map((a) => `'${a}'`).join(',');
  return `version = 3\nScenarioInfo = {\n    name = '${name}',\n    description = "Made by the window tests",\n` +
    `    type = 'skirmish',\n    size = {${size}, ${size}},\n    Configurations = {\n        ['standard'] = {\n` +
    `            teams = {\n                { name = 'FFA', armies = {${list}} },\n            },\n        },\n    },\n}\n`;
}

function saveScript(armies, size) {
  const blocks = armies.map((a, i) => `        ['${a}'] = {\n            ['position'] = VECTOR3( ${(i + 1) * size / (armies.length + 1)}, 20, ${size / 2} ),\n        },\n`);
  return `Scenario = {\n    MasterChain = {\n        ['_MASTERCHAIN_'] = {\n            Markers = {\n${blocks.join('')}            },\n        },\n    },\n}\n`;
}

// [folder, name, armies, size in map units]
export const MAPS = [
  ['VLMP_009', 'Durnmarch Crossing', 2, 1024],
  ['VLMP_002', 'Ashen Fields', 4, 512],
  ['VLMP_031', 'Aldmere', 6, 2048],
];

// One map folder under MAPS_DIR.
export function writeMap(mapsDir, [folder, name, count, size]) {
  const armies = Array.from({ length: count }, (_, i) => `ARMY_${i + 1}`);
  const mapDir = path.join(mapsDir, folder);
  fs.mkdirSync(mapDir, { recursive: true });
  fs.writeFileSync(path.join(mapDir, `${folder}_scenario.lua`), scenario(name, armies, size));
  fs.writeFileSync(path.join(mapDir, `${folder}_save.lua`), saveScript(armies, size));
  fs.writeFileSync(path.join(mapDir, `${folder}.vlmap`), vlmap(ddsImage(4, 4)));
}

export function makeGame(dir, maps = MAPS) {
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'bin', 'VelmoraGame.exe'), 'not a program');
  for (const map of maps) writeMap(path.join(dir, 'maps'), map);
}

// ---- replay files ------------------------------------------------------------------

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

// ---- zip archives ------------------------------------------------------------------

// A zip archive of FILES ({name: bytes}), each stored without compression.
export function zipBytes(files) {
  const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; };
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of Object.entries(files)) {
    const body = Buffer.from(data);
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = zlib.crc32(body);
    // version, flags, method, time, date (1980-01-01), crc, sizes, name length, extra length
    const common = Buffer.concat([u16(0), u16(0), u16(0x21), le32(crc), le32(body.length), le32(body.length), u16(nameBytes.length), u16(0)]);
    const local = Buffer.concat([le32(0x04034b50), u16(20), u16(0), common, nameBytes, body]);
    centrals.push(Buffer.concat([le32(0x02014b50), u16(20), u16(20), u16(0), common, u16(0), u16(0), u16(0), le32(0), le32(offset), nameBytes]));
    locals.push(local);
    offset += local.length;
  }
  const central = Buffer.concat(centrals);
  const end = Buffer.concat([le32(0x06054b50), u16(0), u16(0), u16(centrals.length), u16(centrals.length), le32(central.length), le32(offset), u16(0)]);
  return Buffer.concat([...locals, central, end]);
}

// A map's folder as a zip of its files under FOLDER/, written through a scratch folder.
export function mapZip(scratch, map) {
  writeMap(scratch, map);
  const folder = map[0];
  const files = {};
  for (const name of fs.readdirSync(path.join(scratch, folder))) files[`${folder}/${name}`] = fs.readFileSync(path.join(scratch, folder, name));
  return zipBytes(files);
}

// ---- the temporary project -----------------------------------------------------------

// A copy of the demo project under TEMP whose engine program is the fake game
// of BIN_DIR, with a base game install of generated maps as its game folder.
// Gives the project's folder, the game's folder and the file the fake game
// records its start in.
export function makeProject(temp, binDir) {
  const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
  const project = path.join(temp, 'project');
  fs.cpSync(path.join(repo, 'demo', 'project'), project, { recursive: true });
  const game = path.join(temp, 'game');
  makeGame(game);
  fs.writeFileSync(path.join(project, 'launcher', 'settings.json'), JSON.stringify({ gameDir: game }));
  const manifestFile = path.join(project, 'launcher', 'engines', 'stand-in.json');
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  manifest.exe = path.join(binDir, 'tarn-fake-game');
  fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2));
  return { project, game, record: path.join(temp, 'game-record.json') };
}

// The fake game's record of its start in the file RECORD, or null until the
// game has written it (a driver's wait polls this).
export function gameRecord(record) {
  try {
    return JSON.parse(fs.readFileSync(record, 'utf8'));
  } catch {
    return null;
  }
}

// Lets the stand-in engine of PROJECT play online games too (the demo's
// manifest has no online launch), for the online pages' Host and Join.
export function playsOnline(project) {
  const manifestFile = path.join(project, 'launcher', 'engines', 'stand-in.json');
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  manifest.launch.online = { log: '{project}/logs/stand-in/game_{stamp}.log', args: ['--init', '{project}/play/init_play.lua', '/log', '{log}'] };
  fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2));
}
