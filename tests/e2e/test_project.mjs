// What the window tests build their temporary projects from: a base game
// install with generated maps (scenario, save script and a .vlmap whose
// preview is a small DDS image), and the game's replay files written in memory.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

import { ddsImage, vlmap, writeMapFolder } from '../../demo/stand_in_game.mjs';

export { ddsImage, vlmap };

const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };

// [folder, name, armies, size in map units]
export const MAPS = [
  ['VLMP_009', 'Durnmarch Crossing', 2, 1024],
  ['VLMP_002', 'Ashen Fields', 4, 512],
  ['VLMP_031', 'Aldmere', 6, 2048],
];

// The processes other than this one started with DIR in their arguments or
// their environment (the window's home is there): those not yet ended.
function processesUsing(dir) {
  const marks = [`${dir}/`, `${dir}\0`];
  const using = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      if (stat[stat.lastIndexOf(')') + 2] === 'Z') continue;  // ended, waiting for its parent
      const started = fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1') + '\0' + fs.readFileSync(`/proc/${entry}/environ`, 'latin1');
      if (marks.some((m) => started.includes(m))) using.push(Number(entry));
    } catch {
      // gone while looked at, or not ours to read
    }
  }
  return using;
}

const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// Removes a test's folder (nothing when DIR is unset). The launcher's web
// processes, and a game it started, can outlive the window by seconds on a
// busy machine and go on writing there: they are ended first, and a removal
// that still finds the folder filling tries anew.
export function removeTemp(dir) {
  if (!dir) return;
  const deadline = Date.now() + 10000;
  for (let left = processesUsing(dir); left.length && Date.now() < deadline; left = processesUsing(dir)) {
    for (const pid of left) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
    }
    pause(20);
  }
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// One map folder under MAPS_DIR, its armies' starts in a row across the middle.
export function writeMap(mapsDir, [folder, name, count, size]) {
  const spots = Array.from({ length: count }, (_, i) => ({ x: (i + 1) * size / (count + 1), z: size / 2 }));
  writeMapFolder(mapsDir, { folder, name, description: 'Made by the window tests', size, spots, preview: ddsImage(4, 4) });
}

export function makeGame(dir, maps = MAPS) {
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'bin', 'VelmoraGame.exe'), 'not a program');
  for (const map of maps) writeMap(path.join(dir, 'maps'), map);
}

// ---- replay files ------------------------------------------------------------------

// The game's replay files, as the demo's stand-in game writes them.
export { replayBytes } from '../../demo/project/engines/stand-in/replay.mjs';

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
// The demo project as a fresh clone has it (its tracked files only) under
// TEMP/checkout, made ready as scripts/run makes it, with HOME as the home:
// the project and the environment to start the launcher with.
export function demoCheckout(temp, home) {
  const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
  const project = path.join(temp, 'checkout', 'demo', 'project');
  const tracked = execFileSync('git', ['-C', path.join(repo, 'demo', 'project'), 'ls-files', '-z', '.']).toString()
    .split('\0').filter(Boolean);
  for (const file of tracked) {
    fs.mkdirSync(path.dirname(path.join(project, file)), { recursive: true });
    fs.copyFileSync(path.join(repo, 'demo', 'project', file), path.join(project, file));
  }
  // As scripts/run does: the preparation's lines are the launcher's environment.
  const stdout = execFileSync('node', [path.join(repo, 'demo', 'prepare.mjs'), project, path.join(temp, 'checkout', 'build')],
    { env: { ...process.env, HOME: home } }).toString();
  const env = Object.fromEntries(stdout.trim().split('\n').map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
  return { project, tracked, env };
}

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
  // The demo's engine plays online for its online mode; a test's project plays
  // online only when the test says so (playsOnline).
  delete manifest.launch.online;
  // The fake game goes by another name than the stand-in's, and a stand-in of
  // another run must not count as this project's game running.
  delete manifest.process;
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

// Every entry below DIR (links not followed) that belongs to root.
export function rootsEntries(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const at = path.join(dir, entry.name);
    if (fs.lstatSync(at).uid === 0) found.push(at);
    if (entry.isDirectory()) found.push(...rootsEntries(at));
  }
  return found;
}
