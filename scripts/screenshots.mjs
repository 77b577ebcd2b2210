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
import { startFakeServer } from '../tests/e2e/fake_server.mjs';
import { playsOnline } from '../tests/e2e/test_project.mjs';
import { prepareDemo } from '../demo/prepare.mjs';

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

// The Chat page, signed in to the fake server program with a chat of a few
// players.
const PLAYERS = [['tok-mara', 1, 'Mara'], ['tok-brisk', 2, 'Brisk'], ['tok-oak', 3, 'Oakheart'], ['tok-vel', 4, 'Velt'],
  ['tok-ise', 5, 'Isenne']];
const CHAT_LINES = [
  [2, 'Brisk', 'Anyone up for a 2v2 on Durnmarch Basin?'],
  [3, 'Oakheart', 'In. Give me five minutes to finish this replay.'],
  [4, 'Velt', 'The new Kestrune AI held the ridge against me for 40 minutes. Respect.'],
  [2, 'Brisk', 'Hosting now, locked: code on request.'],
  [5, 'Isenne', 'gg all, that last one was close'],
];
async function socialShots(driver, project) {
  // A short hold: the driver waits for the page's pending requests before each step.
  const server = await startFakeServer(binDir, { worlds: [{ name: 'chat', poll_cap_ms: 1000 }] });
  try {
    await server.send({ op: 'point', project });
    await server.send({ op: 'account', project, name: 'Mara', token: 'tok-mara', id: 1 });
    for (const [token, id, name] of PLAYERS) await server.send({ op: 'chat.account', token, id, name, online: name !== 'Isenne' });
    for (const [id, name, text] of CHAT_LINES) await server.send({ op: 'chat.say', room: 0, id, name, text });
    const canned = [
      ['/api/v1/me', { admin: false, rating: 1592, rated: true }],
      ['/api/v1/friends', { friends: [
        { name: 'Oakheart', online: true, rated: true, rating: 1684, lobby: null },
        { name: 'Isenne', online: false, rated: true, rating: 1530, last_seen: 1765550000, lobby: null }] }],
    ];
    for (const [p, json] of canned) await server.send({ op: 'answer', method: 'GET', path: p, json });

    // The page reads the sign-in when it loads: load it again, on the Chat page.
    await driver.request('POST', driver.s('/url'), { url: 'tarn://localhost/index.html#chat' });
    await driver.refresh();
    await driver.executeAsync(`const done = arguments[arguments.length - 1];
      const look = () => (document.querySelectorAll('#chatLines .chat-line').length >= 5 &&
        document.querySelectorAll('#chatSide .chat-person').length >= 3 ? done(true) : setTimeout(look, 100));
      look();`);
    await screenshot(driver, path.join(outDir, 'chat.png'));

  } finally {
    server.stop();
  }
}

// The online pages, signed in to the fake server program's lobby and chat
// worlds (so every poll of those pages runs): the Multiplayer page with three
// open lobbies of other players, a lobby the player hosts with two others and
// an AI seated and a few chat lines, and another player's page.
const LOBBY_PLAYERS = [['tok-tam', 6, 'Tamsin'], ['tok-rook', 7, 'Rook'], ['tok-harl', 8, 'Harl'], ['tok-wren', 9, 'Wren']];
const OAKHEART = {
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
async function onlineShots(driver, project) {
  const server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 1000 }, { name: 'chat', poll_cap_ms: 1000 }] });
  try {
    await server.send({ op: 'point', project });
    await server.send({ op: 'account', project, name: 'Mara', token: 'tok-mara', id: 1 });
    for (const [token, id, name] of [...PLAYERS, ...LOBBY_PLAYERS]) {
      await server.send({ op: 'lobbies.account', token, id, name });
      await server.send({ op: 'chat.account', token, id, name, online: true });
    }
    const canned = [
      ['/api/v1/me', { admin: false, rating: 1592, rated: true }],
      ['/api/v1/friends', { friends: [{ name: 'Oakheart', online: true, rated: true, rating: 1684, lobby: null }] }],
      ['/api/v1/players', { players: [
        { name: 'Oakheart', rated: true, rating: 1684, games: 41, wins: 27 },
        { name: 'Velt', rated: true, rating: 1651, games: 58, wins: 33 },
        { name: 'Mara', rated: true, rating: 1592, games: 22, wins: 12 },
        { name: 'Isenne', rated: true, rating: 1530, games: 17, wins: 8 },
        { name: 'Brisk', rated: true, rating: 1477, games: 35, wins: 15 }] }],
      ['/api/v1/players/Oakheart', OAKHEART],
    ];
    for (const [p, json] of canned) await server.send({ op: 'answer', method: 'GET', path: p, json });

    // The page reads the sign-in when it loads: load it again, on the Multiplayer page.
    await driver.navigate('tarn://localhost/index.html#multiplayer');
    await driver.refresh();
    await driver.pageDrawn();
    const game = await driver.inPage(`return (await Api.onlineInfo()).game || '';`);
    // Three lobbies of others, two with players in them already.
    const hosted = [['tok-brisk', 'Sunday 4v4, all welcome', 'VLMP_014', ['tok-rook', 'tok-harl']],
      ['tok-vel', '1v1 warm-up', 'VLMP_009', ['tok-tam']], ['tok-ise', 'Islands, no rush 20', 'VLMP_021', []]];
    for (const [token, name, map, joiners] of hosted) {
      await server.asPlayer(token, 'POST', '/api/v1/lobbies', { name, map, locked: false, version: game, setup: { slots: [] } });
      const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: (await server.send({ op: 'lobbies.last' })).id });
      for (const joiner of joiners) await server.asPlayer(joiner, 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
    }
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
  } finally {
    server.stop();
  }
}

const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-shots-'));
const project = path.join(temp, 'project');
fs.cpSync(path.join(repo, 'demo', 'project'), project, { recursive: true });
prepareDemo(project, path.join(temp, 'build'));
playsOnline(project);  // for the online pages' pictures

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
  await socialShots(driver, project);
  await onlineShots(driver, project);
} finally {
  if (driver) await driver.stop();
  xserver.stop();
  fs.rmSync(temp, { recursive: true, force: true });
}
