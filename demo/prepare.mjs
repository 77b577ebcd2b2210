// Makes the demo project ready to play, for scripts/run and the window test of
// it:
// - a stand-in base game with four sample maps in BUILD_DIR/demo/game, written
//   afresh each time;
// - the project's play/paths.lua (ignored by git) naming it, so the launcher
//   finds it when it finds no install of the player's own;
// - a home of the demo's own in BUILD_DIR/demo/home for what the window and the
//   desktop keep per user (web data, caches, desktop settings) and for the
//   player's Documents folder, which the launcher finds through the desktop's
//   user-dirs file. So a demo run writes nothing in the user's home.
//
//   node demo/prepare.mjs PROJECT BUILD_DIR
// prints the environment to start the launcher with, one NAME=value a line.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeStandInGame } from './stand_in_game.mjs';

// Names GAME in the project's play/paths.lua, the last place the launcher looks
// for the base game: an install set in Settings or found on this PC comes
// first. When the named folder changes, the old map catalog goes, so the
// launcher scans anew when it is first asked for its maps.
function pointPathsAt(project, game) {
  if (game.includes(']]')) throw new Error(`the build folder's path cannot be written in play/paths.lua: ${game}`);
  const file = path.join(project, 'play', 'paths.lua');
  const text = `-- Written by demo/prepare.mjs: the demo's stand-in game.\nGameDir = [[${game}]]\n`;
  let old = null;
  try {
    old = fs.readFileSync(file, 'utf8');
  } catch {
    // none yet
  }
  if (old === text) return;
  fs.writeFileSync(file, text);
  fs.rmSync(path.join(project, 'launcher', 'cache', 'maps-data.js'), { force: true });
}

// The per-user folders of the desktop, inside HOME, with a user-dirs file
// naming HOME/Documents as the Documents folder.
function demoHome(home) {
  const folders = {
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_STATE_HOME: path.join(home, 'state'),
  };
  fs.mkdirSync(folders.XDG_CONFIG_HOME, { recursive: true });
  const quoted = path.join(home, 'Documents').replace(/[\\"]/g, '\\$&');
  fs.writeFileSync(path.join(folders.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${quoted}"\n`);
  return folders;
}

// Prepares PROJECT with its stand-in game and home under BUILD_DIR; gives the
// game's folder and the environment variables to run the launcher with.
export function prepareDemo(project, buildDir) {
  const demo = path.join(path.resolve(buildDir), 'demo');
  const game = path.join(demo, 'game');
  fs.rmSync(game, { recursive: true, force: true });
  writeStandInGame(game);
  pointPathsAt(path.resolve(project), game);
  return { game, env: { TARN_PROJECT: path.resolve(project), ...demoHome(path.join(demo, 'home')) } };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [project, buildDir] = process.argv.slice(2);
  if (!project || !buildDir) {
    console.error('usage: node demo/prepare.mjs PROJECT BUILD_DIR');
    process.exit(2);
  }
  const { env } = prepareDemo(project, buildDir);
  for (const [name, value] of Object.entries(env)) console.log(`${name}=${value}`);
}
