// A stand-in for the base game's install, made from nothing but this code: the
// game program (a small file carrying a Windows program's version record, which
// is all the launcher reads of it) and map folders as the game ships them (a
// scenario script, a save script with the start positions, and a .vlmap whose
// embedded DDS image is the map's preview). The demo's sample maps get a
// terrain-like preview drawn from value noise; the same maps and pictures serve
// the README's screenshots.

import fs from 'node:fs';
import path from 'node:path';

// The version the stand-in program says it is.
export const STAND_IN_VERSION = [1, 5, 3599, 0];

// The demo's sample maps: square, of four sizes and start counts.
export const SAMPLE_MAPS = [
  { folder: 'VLMP_009', name: 'Ashen Ford', description: 'Two armies meet where the old river road crosses the ash plain.', size: 896, starts: 2 },
  { folder: 'VLMP_014', name: 'Durnmarch Basin', description: 'A wide basin ringed by ridges, with rich ground at its heart and passes at every side.', size: 1280, starts: 8 },
  { folder: 'VLMP_021', name: 'Kestrel Isles', description: 'Islands linked by shallows; whoever holds the straits holds the map.', size: 768, starts: 4 },
  { folder: 'VLMP_030', name: 'Cinder Steppe', description: 'Open grassland with scattered hills and long sight lines.', size: 512, starts: 6 },
];

// The side of a sample map's preview, in pixels.
const PREVIEW_SIZE = 256;

const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };

// Start positions spread on a ring around the map's centre, rounded to a tenth.
export function ringSpots(size, count) {
  const round = (v) => Math.round(v * 10) / 10;
  return Array.from({ length: count }, (_, k) => {
    const angle = (2 * Math.PI * k) / count + Math.PI / 4;
    return { x: round(size / 2 + Math.cos(angle) * size * 0.36), z: round(size / 2 + Math.sin(angle) * size * 0.36) };
  });
}

// A terrain-like picture of SIZE × SIZE pixels as RGBA bytes: four octaves of
// value noise from SEED, shaded from deep water to bare rock.
export function terrainPixels(seed, size) {
  let s = seed >>> 0;
  const rnd = () => { s = (s * 1664525 + 1013904223) >>> 0; return s / 4294967296; };
  const grid = (n) => Array.from({ length: (n + 1) * (n + 1) }, rnd);
  const octaves = [4, 8, 16, 32].map((n) => ({ n, g: grid(n) }));
  const smooth = (t) => t * t * (3 - 2 * t);
  const noise = (x, y) => {
    let v = 0;
    let amp = 1;
    let total = 0;
    for (const { n, g } of octaves) {
      const fx = x * n;
      const fy = y * n;
      const ix = Math.floor(fx);
      const iy = Math.floor(fy);
      const tx = smooth(fx - ix);
      const ty = smooth(fy - iy);
      const at = (i, j) => g[j * (n + 1) + i];
      const a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
      const b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
      v += (a + (b - a) * ty) * amp;
      total += amp;
      amp *= 0.5;
    }
    return v / total;
  };
  const ramp = [[0.38, [22, 48, 74]], [0.45, [40, 84, 110]], [0.48, [170, 160, 120]],
    [0.6, [72, 104, 58]], [0.7, [58, 84, 48]], [0.8, [104, 96, 84]], [1.01, [196, 194, 188]]];
  // Clamped and rounded per channel, as a canvas stores its pixels.
  const pixels = new Uint8ClampedArray(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const h = noise(x / size, y / size);
      const c = ramp.find(([top]) => h < top)[1];
      const shade = 0.85 + (noise((x + 1) / size, (y + 1) / size) - h) * 6;
      const i = (y * size + x) * 4;
      pixels[i] = c[0] * shade;
      pixels[i + 1] = c[1] * shade;
      pixels[i + 2] = c[2] * shade;
      pixels[i + 3] = 255;
    }
  }
  return Buffer.from(pixels.buffer);
}

// An uncompressed 32-bit DDS image of W × H pixels (8-bit channels, red
// highest, as the game's own previews), from RGBA bytes when given, else a
// plain gradient.
export function ddsImage(w, h, rgba) {
  const head = Buffer.alloc(128);
  head.write('DDS ', 0, 'latin1');
  const fields = [[4, 124], [8, 0x100f], [12, h], [16, w], [76, 32], [80, 0x41], [88, 32],
    [92, 0x00ff0000], [96, 0x0000ff00], [100, 0x000000ff], [104, 0xff000000]];
  for (const [at, v] of fields) head.writeUInt32LE(v >>> 0, at);
  const pixels = Buffer.alloc(w * h * 4);
  for (let k = 0; k < w * h; k++) {
    const value = rgba
      ? (rgba[4 * k + 3] << 24 | rgba[4 * k] << 16 | rgba[4 * k + 1] << 8 | rgba[4 * k + 2]) >>> 0
      : 0xff204080 + k * 0x010101;
    pixels.writeUInt32LE(value >>> 0, 4 * k);
  }
  return Buffer.concat([head, pixels]);
}

// A .vlmap file carrying IMAGE as its preview.
export function vlmap(image) {
  const head = Buffer.alloc(34);
  head.write('Map\x1a', 0, 'latin1');
  head.writeUInt32LE(image.length, 30);
  return Buffer.concat([head, image, Buffer.alloc(64)]);
}

// Quoted for a Lua string in single quotes.
const luaQuoted = (text) => `'${String(text).replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;

function scenarioScript({ name, description, size, armies }) {
  const list = armies.map(luaQuoted).join(',');
  return `version = 3\nScenarioInfo = {\n    name = ${luaQuoted(name)},\n    description = ${luaQuoted(description)},\n` +
    `    type = 'skirmish',\n    size = {${size}, ${size}},\n    Configurations = {\n        ['standard'] = {\n` +
    `            teams = {\n                { name = 'FFA', armies = {${list}} },\n            },\n        },\n    },\n}\n`;
}

function saveScript(armies, spots) {
  const blocks = armies.map((a, i) => `        ['${a}'] = {\n            ['position'] = VECTOR3( ${spots[i].x}, 20, ${spots[i].z} ),\n        },\n`);
  return `Scenario = {\n    MasterChain = {\n        ['_MASTERCHAIN_'] = {\n            Markers = {\n${blocks.join('')}            },\n        },\n    },\n}\n`;
}

// One map folder under MAPS_DIR: FOLDER with NAME and DESCRIPTION, SIZE map
// units square, an army at each of SPOTS ({x, z}), and PREVIEW (a DDS image).
export function writeMapFolder(mapsDir, { folder, name, description, size, spots, preview }) {
  const armies = spots.map((_, i) => `ARMY_${i + 1}`);
  const mapDir = path.join(mapsDir, folder);
  fs.mkdirSync(mapDir, { recursive: true });
  fs.writeFileSync(path.join(mapDir, `${folder}_scenario.lua`), scenarioScript({ name, description, size, armies }));
  fs.writeFileSync(path.join(mapDir, `${folder}_save.lua`), saveScript(armies, spots));
  fs.writeFileSync(path.join(mapDir, `${folder}.vlmap`), vlmap(preview));
}

// The game program's bytes: a few words, then the fixed file-info record of a
// Windows program (its signature, structure version, and the file version as
// two 32-bit halves) carrying VERSION.
export function gameProgram(version = STAND_IN_VERSION) {
  const [major, minor, build, revision] = version;
  return Buffer.concat([
    Buffer.from('MZ stand-in for the game program: never run, only found and read for its version.\n', 'latin1'),
    le32(0xfeef04bd), le32(0x00010000), le32(major << 16 | minor), le32(build << 16 | revision), Buffer.alloc(36),
  ]);
}

// Writes the stand-in install into DIR: bin/VelmoraGame.exe and the sample
// maps with their previews.
export function writeStandInGame(dir) {
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'bin', 'VelmoraGame.exe'), gameProgram());
  for (const [index, map] of SAMPLE_MAPS.entries()) {
    const preview = ddsImage(PREVIEW_SIZE, PREVIEW_SIZE, terrainPixels(7919 * (index + 3), PREVIEW_SIZE));
    writeMapFolder(path.join(dir, 'maps'), { ...map, spots: ringSpots(map.size, map.starts), preview });
  }
}
