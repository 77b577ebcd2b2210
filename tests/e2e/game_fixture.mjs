// A generated base game for the window tests and the page benchmarks: each
// map a scenario script, a save script with its starts, and a .vlmap file
// whose preview is a tiny DDS image; and the demo project pointed at it, with
// the fake game as its engine program.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };

// An uncompressed 32-bit DDS image of W × H pixels.
function ddsImage(w, h) {
  const head = Buffer.alloc(128);
  head.write('DDS ', 0, 'latin1');
  const fields = [[4, 124], [8, 0x100f], [12, h], [16, w], [76, 32], [80, 0x41], [88, 32],
    [92, 0x00ff0000], [96, 0x0000ff00], [100, 0x000000ff], [104, 0xff000000]];
  for (const [at, v] of fields) head.writeUInt32LE(v >>> 0, at);
  const pixels = Buffer.concat(Array.from({ length: w * h }, (_, k) => le32(0xff204080 + k * 0x010101)));
  return Buffer.concat([head, pixels]);
}

// A .vlmap file carrying IMAGE as its preview.
function vlmap(image) {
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

// The three maps of the window tests: [folder, name, armies, size in map units].
export const MAPS = [
  ['VLMP_009', 'Durnmarch Crossing', 2, 1024],
  ['VLMP_002', 'Ashen Fields', 4, 512],
  ['VLMP_031', 'Aldmere', 6, 2048],
];

// N maps with 2 to 12 starts, for the benchmarks.
export function manyMaps(n) {
  return Array.from({ length: n }, (_, i) => [`BENCH_${String(i).padStart(4, '0')}`, `Bench map ${i}`, 2 + (i % 6) * 2, 256 * (1 + (i % 8))]);
}

// Writes a base game install holding MAPS under DIR.
export function makeGame(dir, maps = MAPS) {
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'bin', 'VelmoraGame.exe'), 'not a program');
  const image = vlmap(ddsImage(4, 4));
  for (const [folder, name, count, size] of maps) {
    const armies = Array.from({ length: count }, (_, i) => `ARMY_${i + 1}`);
    const mapDir = path.join(dir, 'maps', folder);
    fs.mkdirSync(mapDir, { recursive: true });
    fs.writeFileSync(path.join(mapDir, `${folder}_scenario.lua`), scenario(name, armies, size));
    fs.writeFileSync(path.join(mapDir, `${folder}_save.lua`), saveScript(armies, size));
    fs.writeFileSync(path.join(mapDir, `${folder}.vlmap`), image);
  }
}

// A copy of the demo project under TEMP whose game is a generated install of
// MAPS and whose engine program is the fake game. Gives {project, game}.
export function makeProject(temp, binDir, maps = MAPS) {
  const project = path.join(temp, 'project');
  fs.cpSync(path.join(repo, 'demo', 'project'), project, { recursive: true });
  const game = path.join(temp, 'game');
  makeGame(game, maps);
  fs.writeFileSync(path.join(project, 'launcher', 'settings.json'), JSON.stringify({ gameDir: game }));
  const manifestFile = path.join(project, 'launcher', 'engines', 'stand-in.json');
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  manifest.exe = path.join(binDir, 'tarn-fake-game');
  fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2));
  return { project, game, manifestFile };
}
