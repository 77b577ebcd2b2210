// The README's screenshots: the real window on the demo project, Home view,
// at the window's own size (1320 × 840) and at 1180 px wide; then, signed in
// to the fake server program, the Chat page, the Multiplayer page with its
// lobby list, a lobby the player hosts, and a player's page.
//
//   node scripts/screenshots.mjs [OUT_DIR]      (default docs/)
//
// The screenshots are taken on a copy of the demo project made ready as
// scripts/run makes it (its stand-in game with four sample maps, previews
// included), so Home shows its featured map (the one map of 20 km or more, so
// both pictures show the same one). Uses the
// launcher of build-test/bin, then build/bin (set TARN_BIN_DIR for another).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver, startXServer } from '../tests/e2e/webdriver.mjs';
import { prepareDemo } from '../demo/prepare.mjs';
import { startOnlineDemo } from '../demo/online.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const outDir = path.resolve(process.argv[2] || path.join(repo, 'docs'));
const binDir = process.env.TARN_BIN_DIR ||
  [path.join(repo, 'build-test', 'bin'), path.join(repo, 'build', 'bin')]
    .find((dir) => fs.existsSync(path.join(dir, 'tarn-launcher')));
if (!binDir) {
  console.error('tarn-launcher is not built: run scripts/build first (or set TARN_BIN_DIR)');
  process.exit(1);
}
const launcher = path.join(binDir, 'tarn-launcher');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves once Home has been drawn from the back end's answers, with the
// featured map's preview loaded when there is one.
const HOME_DRAWN = `
  const done = arguments[arguments.length - 1];
  const check = () => {
    const hero = document.querySelector('#view .hero');
    const dock = document.getElementById('dock');
    const img = document.querySelector('#view .holo-img');
    if (document.title === 'Kestrune · Home' && hero && dock && dock.childElementCount &&
        (!img || (img.complete && img.naturalWidth))) {
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    } else {
      setTimeout(check, 50);
    }
  };
  check();`;

// Resolves once the glitching titles are at rest, with at least half a
// second before their next flash, so a picture shows the words whole.
const GLITCH_AT_REST = `
  const done = arguments[arguments.length - 1];
  const resting = () => document.getAnimations().every((a) => {
    if (!/^glitch/.test(a.animationName) || a.playState === 'idle') return true;
    const { duration } = a.effect.getComputedTiming();
    return (a.currentTime % duration) / duration < 0.85;
  });
  const look = () => (resting() ? done(true) : setTimeout(look, 100));
  look();`;

// The page stands still once nobody has touched it for a minute; a pointer
// move at the window's corner wakes it, so a picture shows it in motion.
let wakeX = 0;
async function wake(driver) {
  wakeX = 1 - wakeX;
  await driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', x: 1 + wakeX, y: 1 }] }]);
}

async function screenshot(driver, file) {
  await wake(driver);
  await sleep(1000);  // the web view's paint settles after the last layout
  await driver.executeAsync(GLITCH_AT_REST);
  const data = await driver.request('GET', driver.s('/screenshot'));
  fs.writeFileSync(file, Buffer.from(data, 'base64'));
  console.log(`wrote ${path.relative(process.cwd(), file)}`);
}

// A view without a running animation paints nothing new (its polls draw
// nothing while their answers stay the same), and the web view's snapshot
// waits for a paint, so the driver's screenshot would never answer: one
// unseen pixel flickers meanwhile.
async function stillShot(driver, file) {
  await driver.execute(`const e = document.createElement('i');
    e.id = 'shotKick';
    e.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:0.01';
    document.body.appendChild(e);
    let k = 0;
    window.__shotKick = setInterval(() => { e.style.opacity = String(0.01 + (k++ % 2) * 0.01); }, 30);`);
  try {
    await screenshot(driver, file);
  } finally {
    await driver.execute(`clearInterval(window.__shotKick); document.getElementById('shotKick').remove();`);
  }
}

// The Skirmish page with a map chosen and an eight-army battle, then the
// mods window over it (two sample mods in the player's mods folder).
async function skirmishShots(driver) {
  const modsFolder = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'mods');
  const sampleMods = [['better-pathing', 'Better Pathing', 'Units find their way around each other.'],
    ['quiet-hud', 'Quiet HUD', 'A calmer score board.', true]];
  for (const [folder, name, description, uiOnly] of sampleMods) {
    fs.mkdirSync(path.join(modsFolder, folder), { recursive: true });
    fs.writeFileSync(path.join(modsFolder, folder, 'mod_info.lua'), `name = '${name}'\nuid = '${folder}-uid'\nversion = 2\n` +
      `author = 'Sample author'\ndescription = '${description}'\n${uiOnly ? 'ui_only = true\n' : ''}`);
  }
  await driver.execute(`document.querySelector('.nav[data-view="play"]').click();`);
  await driver.execute(`document.querySelector('#view [data-map="VLMP_014"]').click();
    document.querySelector('[data-preset="big"]').click();`);
  await screenshot(driver, path.join(outDir, 'skirmish-1320.png'));
  await driver.execute(`document.getElementById('openMods').click();`);
  for (let i = 0; i < 100; i++) {
    if (await driver.execute(`return !!document.querySelector('#modsList [data-mod]');`)) break;
    await sleep(50);
  }
  await screenshot(driver, path.join(outDir, 'mods-1320.png'));
  await driver.execute(`document.getElementById('modsDialog').close();`);
}

async function resize(driver, width, height) {
  await driver.setWindowRect({ width, height });
  for (let i = 0; i < 40; i++) {
    const inner = await driver.execute('return [innerWidth, innerHeight];');
    if (inner[0] === width && inner[1] === height) return;
    await sleep(50);
  }
  throw new Error(`the window did not take the size ${width} × ${height}`);
}

// The Maps and Settings pages, each opened by its tab.
async function pageShots(driver) {
  // The support reminder stays out of the pictures (and a screenshot taken
  // while it shows does not come back).
  await driver.execute(`localStorage.setItem('tarn.supportNever', 'true');
    const drop = document.querySelector('.support-drop'); if (drop) drop.remove();`);
  for (const view of ['maps', 'settings']) {
    await driver.execute(`document.querySelector('.nav[data-view="${view}"]').click();`);
    await driver.executeAsync(`const done = arguments[arguments.length - 1];
      const look = () => (location.hash === '#${view}' && document.querySelector('#view .page-head') ? done(true) : setTimeout(look, 50));
      look();`);
    await stillShot(driver, path.join(outDir, `${view}.png`));
  }
}

// The online pages, signed in to the server of the demo's online mode
// (scripts/run --online): its players, lobbies of others and chat.
// The Chat page first.
async function socialShots(driver) {
  // The page reads the sign-in when it loads: load it again, on the Chat page.
  await driver.request('POST', driver.s('/url'), { url: 'tarn://localhost/index.html#chat' });
  await driver.refresh();
  await driver.executeAsync(`const done = arguments[arguments.length - 1];
    const look = () => (document.querySelectorAll('#chatLines .chat-line').length >= 5 &&
      document.querySelectorAll('#chatSide .chat-person').length >= 3 ? done(true) : setTimeout(look, 100));
    look();`);
  await screenshot(driver, path.join(outDir, 'chat.png'));
}

// The Multiplayer page with the three open lobbies of others, a lobby the
// player hosts with two others and an AI seated and a few chat lines, and
// another player's page.
async function onlineShots(driver, server) {
  await driver.navigate('tarn://localhost/index.html#multiplayer');
  await driver.refresh();
  await driver.pageDrawn();
  await driver.until(() => driver.inPage(`return document.querySelectorAll('[data-joinlobby]').length === 3 &&
    document.getElementById('onlineWho').textContent.startsWith('Signed in');`), 'the lobby list', 20000);
  // The list sits below the host and join rows: scrolled up into the window.
  await driver.execute(`document.querySelector('[data-joinlobby]').closest('table').scrollIntoView({ block: 'end' });`);
  await stillShot(driver, path.join(outDir, 'multiplayer.png'));

  // Mara hosts on the Skirmish page's map; Oakheart and Wren join, and she
  // seats them with an AI.
  await driver.inPage(`const f = document.getElementById('onGameName'); f.value = 'Ridge and river, 2v2 + AI';
    f.dispatchEvent(new Event('input', { bubbles: true }));`);
  await driver.until(() => driver.inPage(`const b = document.getElementById('onHost');
    if (!b || b.disabled) return false;
    b.click();
    return true;`), 'the Host button');
  await driver.until(() => driver.inPage(`return !!document.getElementById('lchat');`), 'the lobby view', 30000);
  const lobbyId = (await server.send({ op: 'lobbies.last' })).id;
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: lobbyId });
  for (const token of ['tok-oak', 'tok-wren']) {
    await server.asPlayer(token, 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
  }
  const seat = (spot, user, faction, team) => ({ spot, kind: 'player', user, faction, team, color: spot });
  const ai = (spot, key, faction, team) => ({ spot, kind: 'ai', ai: key, faction, team, color: spot });
  await server.asPlayer('tok-mara', 'POST', `/api/v1/lobbies/${lobbyId}/setup`, { slots: [
    seat(1, 1, 1, 1), seat(2, 3, 3, 2), seat(3, 9, 2, 1), ai(4, 'kestrune_advanced', 4, 2),
    ...[5, 6, 7, 8].map((spot) => ({ spot, kind: spot === 8 ? 'closed' : 'open', faction: 0, team: 0, color: spot }))] });
  for (const [token, text] of [['tok-oak', 'gl hf! I\'ll take the ridge side.'], ['tok-wren', 'First time on this map, go easy :)'],
    ['tok-mara', 'Wren, hold the river crossing and we\'re fine.'], ['tok-oak', 'Ready when you are.']]) {
    await server.asPlayer(token, 'POST', `/api/v1/lobbies/${lobbyId}/chat`, { text });
  }
  await server.asPlayer('tok-oak', 'POST', `/api/v1/lobbies/${lobbyId}/me`, { ready: true });
  await driver.until(() => driver.inPage(`const img = document.querySelector('#view .map-spots img');
    return document.querySelectorAll('.lobby-members .lm').length === 3 &&
      [...document.querySelectorAll('#lchatLog .cl')].some((l) => l.textContent.startsWith('Oakheart: Ready')) &&
      document.querySelectorAll('#view .spot-mark:not(.open)').length === 4 && !!img && img.complete && img.naturalWidth > 0 &&
      getComputedStyle(document.getElementById('toast')).opacity === '0';`),
  'the seated lobby, the hosting toast gone', 20000);
  await driver.execute(`document.querySelector('#view .page-head').scrollIntoView({ block: 'start' });`);
  await stillShot(driver, path.join(outDir, 'lobby.png'));
  await driver.until(() => driver.inPage(`const b = document.getElementById('onLeave'); if (b) b.click(); return !!b;`), 'Leave');
  await driver.until(() => driver.inPage(`return !!document.getElementById('onHost');`), 'the panel again', 20000);

  // A player's page: the list, then Oakheart's record and last games.
  await driver.execute(`document.querySelector('.nav[data-view="players"]').click();`);
  await driver.until(() => driver.inPage(`return !!document.querySelector('#view button[data-profile="Oakheart"]');`), 'the players list');
  await driver.execute(`document.querySelector('#view button[data-profile="Oakheart"]').click();`);
  await driver.until(() => driver.inPage(`const r = document.querySelector('#view .big-rating'); return !!r && r.textContent.startsWith('1684');`),
    'Oakheart\'s page');
  await stillShot(driver, path.join(outDir, 'player.png'));
}

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-shots-'));
const project = path.join(temp, 'project');
fs.cpSync(path.join(repo, 'demo', 'project'), project, { recursive: true });
prepareDemo(project, path.join(temp, 'build'));

const xserver = await startXServer();
const env = {
  ...process.env,
  DISPLAY: xserver.display,
  TARN_PROJECT: project,
  HOME: temp,
  XDG_DATA_HOME: path.join(temp, 'data'),
  XDG_CACHE_HOME: path.join(temp, 'cache'),
  XDG_CONFIG_HOME: path.join(temp, 'config'),
  NO_AT_BRIDGE: '1',
  // A sanitized launcher (build-test) needs the window tests' one suppression.
  UBSAN_OPTIONS: [process.env.UBSAN_OPTIONS, `suppressions=${path.join(repo, 'tests', 'e2e', 'ubsan.supp')}`]
    .filter(Boolean).join(':'),
};
delete env.DBUS_SESSION_BUS_ADDRESS;
let driver;
let demo;
try {
  driver = await WebDriver.start(env);
  await driver.newSession(launcher, ['--automation']);
  await driver.timeouts({ script: 30000 });

  fs.mkdirSync(outDir, { recursive: true });
  await resize(driver, 1320, 840);
  await driver.request('POST', driver.s('/url'), { url: 'tarn://localhost/index.html' });
  await driver.executeAsync(HOME_DRAWN);
  await screenshot(driver, path.join(outDir, 'home-1320.png'));
  await resize(driver, 1180, 840);
  await driver.executeAsync(HOME_DRAWN);
  await screenshot(driver, path.join(outDir, 'home-1180.png'));
  await resize(driver, 1320, 840);
  await pageShots(driver);
  await skirmishShots(driver);
  // A short hold: the driver waits for the page's pending requests before each step.
  demo = await startOnlineDemo(binDir, project, { pollCapMs: 1000 });
  await demo.server.send({ op: 'point', project });
  await socialShots(driver);
  await onlineShots(driver, demo.server);
} finally {
  if (driver) await driver.stop();
  if (demo) demo.stop();
  xserver.stop();
  fs.rmSync(temp, { recursive: true, force: true });
}
