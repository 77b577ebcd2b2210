// What the window benchmarks share: one featured map for both windows, the
// page set served to Chromium as the launcher's window shows it (its script
// interface, its back end's answers), Chromium in an app window of the
// launcher's size on its own X server, the launcher's window,
// the pointer, and the Chat page against a lobby.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import readline from 'node:readline';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { WebDriver, startXServer, windowEnv } from '../tests/e2e/webdriver.mjs';
import { writeMap, vlmap, ddsImage, makeProject, playsOnline } from '../tests/e2e/test_project.mjs';
import { startFakeServer } from '../tests/e2e/fake_server.mjs';
import { childRunning, tree } from './process_tree.mjs';
import { pageFile } from '../src/ui/app/join.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the featured map: one big map, so both windows feature the same one ----

export const MAP = ['VLMP_031', 'Aldmere', 6, 2048];
export const PREVIEW_SIDE = 256;

// The launcher's game folder: only MAP, its preview PREVIEW_SIDE square.
export function featureOneMap(game) {
  const maps = path.join(game, 'maps');
  fs.rmSync(maps, { recursive: true, force: true });
  writeMap(maps, MAP);
  fs.writeFileSync(path.join(maps, MAP[0], `${MAP[0]}.vlmap`), vlmap(ddsImage(PREVIEW_SIDE, PREVIEW_SIDE)));
}

// ---- Chromium ---------------------------------------------------------------------

export const chromium = ['chromium', 'chromium-browser', 'google-chrome']
  .flatMap((name) => (process.env.PATH || '').split(':').map((dir) => path.join(dir, name)))
  .find((file) => fs.existsSync(file));

const PAGE_FILES = ['index.html', 'styles.css', 'boot.js', 'data.js', 'lobby-defaults.js', 'api.js', 'app.js'];

// The page files of git revision REV, or of src/ui without one; app.js as
// served, joined from its area files where the revision keeps it so.
export function pageFiles(rev) {
  const show = (file) => execFileSync('git', ['show', `${rev}:${file}`], { cwd: repo, maxBuffer: 64 << 20 });
  const hasFile = (file) => execFileSync('git', ['ls-tree', '--name-only', rev, file], { cwd: repo }).length > 0;
  const revApp = () => (hasFile('src/ui/app.js') ? show('src/ui/app.js') : Buffer.concat(
    String(show('src/ui/app/order.txt')).split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'))
      .map((piece) => show(`src/ui/app/${piece}`))));
  const files = {};
  for (const name of PAGE_FILES) {
    if (!rev) files[name] = pageFile(path.join(repo, 'src', 'ui'), name);
    else files[name] = name === 'app.js' ? revApp() : show(`src/ui/${name}`);
  }
  return files;
}

// The window's script interface (src/shell/interface_script.cpp), which the
// launcher places in the page ahead of the page's own scripts.
function interfaceScript() {
  const source = fs.readFileSync(path.join(repo, 'src', 'shell', 'interface_script.cpp'), 'utf8');
  const start = source.indexOf('R"TARNJS(');
  const end = source.indexOf(')TARNJS"');
  if (start < 0 || end < start) throw new Error('the window\'s script interface was not found');
  return source.slice(start + 'R"TARNJS('.length, end);
}

// The launcher's back end for a browser: `tarn-invoke --lines` on the
// project of ENV (the environment the launcher runs with), started at once
// (as the launcher's starts with its process) and kept. It answers one call after the other, as the window's
// thread answers the commands a page starts with (each of them runs there).
// `ask(cmd, args)` gives the reply as the window's bridge tags it ("=" and
// the answer's JSON, or "!" and the refusal). The window's own commands
// (events, window, notifications), which no back end answers, get what a
// window at rest answers.
export function launcherBackEnd(binDir, env) {
  const child = spawn(path.join(binDir, 'tarn-invoke'), ['--lines'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(line));
  child.once('exit', () => waiting.splice(0).forEach((answer) => answer(JSON.stringify({ refused: 'the back end ended' }))));
  const call = (cmd, args) => new Promise((answer) => {
    waiting.push(answer);
    child.stdin.write(`${cmd} ${JSON.stringify(args)}\n`);
  });
  const SHELL_ANSWERS = { 'plugin:window|is_maximized': false, 'plugin:window|is_decorated': false,
    'plugin:notification|is_permission_granted': true, 'plugin:notification|request_permission': 'granted' };
  return {
    cache: path.join(env.TARN_PROJECT, 'launcher', 'cache'),
    async ask(cmd, args) {
      if (cmd.startsWith('plugin:')) return `=${JSON.stringify(SHELL_ANSWERS[cmd] ?? null)}`;
      const line = await call(cmd, args || {});
      const answer = JSON.parse(line);
      const refused = answer && typeof answer === 'object' && !Array.isArray(answer) && Object.keys(answer).length === 1 ? answer.refused : undefined;
      return typeof refused === 'string' ? `!${refused}` : `=${line}`;
    },
    stop: () => child.kill(),
  };
}

// The cache scheme's origin, as the back end's answers give it.
const CACHE_ORIGIN = fs.readFileSync(path.join(repo, 'src', 'platform', 'cache_origin.hpp'), 'utf8')
  .match(/kCacheOrigin = "([^"]+)"/)[1];

// Serves FILES on 127.0.0.1 as the launcher's window shows them: its script
// interface first in the page, its calls carried to BACKEND (see
// launcherBackEnd) and the cache's files (the map previews) at the address
// its answers give them (the cache scheme's, rewritten to this server's).
async function servePage(files, backEnd) {
  const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.png': 'image/png', '.json': 'application/json' };
  const bridge = `<script>
window.webkit = { messageHandlers: { invoke: { postMessage: (text) => fetch('/invoke', { method: 'POST', body: text })
  .then((r) => r.text()).then((reply) => { throw { message: reply }; }) } } };
${interfaceScript()}</script>`;
  const page = { ...files, 'index.html': String(files['index.html']).replace('<head>', `<head>\n${bridge}`) };
  let origin = '';
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    if (req.method === 'POST' && name === 'invoke') {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', async () => {
        const { cmd, args } = JSON.parse(body);
        const reply = (await backEnd.ask(cmd, args)).split(CACHE_ORIGIN).join(`${origin}/cache`);
        res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' }).end(reply);
      });
      return;
    }
    let bytes = page[name];
    if (!bytes && name.startsWith('cache/') && !name.split('/').includes('..')) {
      try { bytes = fs.readFileSync(path.join(backEnd.cache, name.slice('cache/'.length))); } catch { /* none */ }
    }
    if (!bytes) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
    res.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  return { url: `${origin}/index.html`, close: () => server.close() };
}

// The DevTools protocol over the pipe Chromium opens with
// --remote-debugging-pipe (commands on fd 3, answers on fd 4, each message
// ended by a NUL byte): `evaluate(expression)` runs EXPRESSION in the page
// once it has loaded, as WebDriver runs its scripts, and gives its value
// (a promise's, awaited).
function devTools(child) {
  let nextId = 1;
  let text = '';
  const waiting = new Map();
  let failed = null;
  const fail = (error) => {
    failed = error;
    for (const { reject } of waiting.values()) reject(error);
    waiting.clear();
  };
  child.stdio[4].on('data', (d) => {
    text += d;
    let end;
    while ((end = text.indexOf('\0')) >= 0) {
      const message = JSON.parse(text.slice(0, end));
      text = text.slice(end + 1);
      const asked = waiting.get(message.id);
      if (!asked) continue;
      waiting.delete(message.id);
      if (message.error) asked.reject(new Error(`Chromium: ${message.error.message}`));
      else asked.resolve(message.result);
    }
  });
  child.stdio[4].on('error', fail);
  child.stdio[3].on('error', fail);
  child.once('exit', () => fail(new Error('Chromium ended')));
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    if (failed) { reject(failed); return; }
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
  });
  let session = null;
  const attach = async (deadline) => {
    for (;;) {
      const { targetInfos } = await send('Target.getTargets');
      const page = targetInfos.find((t) => t.type === 'page' && t.url.startsWith('http://127.0.0.1'));
      if (page) return (await send('Target.attachToTarget', { targetId: page.targetId, flatten: true })).sessionId;
      if (Date.now() > deadline) throw new Error('Chromium opened no page within 30 s');
      await sleep(20);
    }
  };
  const run = async (expression) => {
    const { result, exceptionDetails } = await send('Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true }, session);
    if (exceptionDetails) throw new Error(`in Chromium's page: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
    return result.value;
  };
  return {
    async evaluate(expression) {
      const deadline = Date.now() + 30000;
      if (!session) session = await attach(deadline);
      while (!(await run(`document.readyState === 'complete' && location.protocol === 'http:'`))) {
        if (Date.now() > deadline) throw new Error('Chromium did not load the page within 30 s');
        await sleep(20);
      }
      return run(expression);
    },
  };
}

// Chromium showing FILES (at the view HASH, such as "#play") as the
// launcher's window shows them, answered by BACKEND (see launcherBackEnd and
// servePage), in an app window of the launcher's size, alone on a private X
// server. Gives its process, the display, the window's box, the moment it
// was asked to start (ms since 1970, the page's clock), `evaluate` (see
// devTools) and `stop`.
export async function startChromium(files, { hash = '', backEnd }) {
  const page = await servePage(files, backEnd);
  const xserver = await startXServer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-chromium-'));
  // Chromium refuses to run as root with its sandbox (containers, CI).
  const sandbox = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const box = { x: 300, y: 110, w: 1320, h: 860 };
  const started = performance.timeOrigin + performance.now();
  const child = spawn(chromium, [...sandbox, '--no-first-run', '--no-default-browser-check', '--disable-sync',
    '--password-store=basic', `--user-data-dir=${profile}`, `--window-position=${box.x},${box.y}`,
    `--window-size=${box.w},${box.h}`, '--remote-debugging-pipe', `--app=${page.url}${hash}`],
  { env: { ...windowEnv({ display: xserver.display, project: '', temp: profile }) }, stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const tools = devTools(child);
  const stop = async () => {
    for (const pid of tree(child.pid).reverse()) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', resolve)));
    xserver.stop();
    page.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { pid: child.pid, display: xserver.display, box, started, evaluate: tools.evaluate, stop };
}

// Chromium showing FILES (at the view HASH) as the launcher's window shows
// them, answered by the back end of BINDIR's programs on a new project that
// features MAP (see featureOneMap), as the benchmarks' launchers have it;
// RUN gets the browser (see startChromium). Gives RUN's value.
export async function withChromium(binDir, files, { hash = '' } = {}, run) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-chromium-'));
  const { project, game } = makeProject(temp, binDir);
  featureOneMap(game);
  const backEnd = launcherBackEnd(binDir, windowEnv({ display: '', project, temp }));
  let browser = null;
  try {
    browser = await startChromium(files, { hash, backEnd });
    return await run(browser);
  } finally {
    if (browser) await browser.stop();
    backEnd.stop();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// ---- the launcher -----------------------------------------------------------------

// LAUNCHER (a tarn-launcher) with the project PROJECT on its own X server,
// its page drawn; RUN gets the driver, the launcher's process, the X display
// and the window's box. Gives RUN's value.
export async function withLauncher(launcher, { project, temp }, run) {
  const xserver = await startXServer();
  let driver;
  try {
    driver = await WebDriver.start(windowEnv({ display: xserver.display, project, temp }));
    await driver.newSession(launcher, ['--automation']);
    await driver.timeouts({ script: 30000 });
    await driver.pageDrawn();
    const pid = childRunning(driver.child.pid, launcher);
    if (pid === null) throw new Error('the launcher\'s process was not found');
    const box = await driver.inPage('return { x: screenX, y: screenY, w: outerWidth, h: outerHeight };');
    return await run({ driver, pid, display: xserver.display, box });
  } finally {
    if (driver) await driver.stop();
    xserver.stop();
  }
}

// ---- the pointer ------------------------------------------------------------------

export function pointAt(display, x, y) {
  execFileSync('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: display } });
}

// Rests the pointer over the window's BOX, away from the map, so the window
// keeps the focus; gives where.
export function restPointer(display, box) {
  const rest = { x: box.x + box.w - 60, y: Math.round(box.y + box.h / 2) };
  pointAt(display, rest.x, rest.y);
  return rest;
}

// Moves the pointer over BOX ten times a second for SECONDS: one xdotool run
// with the whole path, so starting programs costs nothing per move.
export function movePointer(display, box, seconds) {
  const steps = seconds * 10;
  const args = [];
  for (let i = 0; i < steps; i++) {
    const a = (i / 40) * 2 * Math.PI;
    args.push('mousemove', String(Math.round(box.x + box.w * (0.5 + 0.3 * Math.cos(a)))),
      String(Math.round(box.y + box.h * (0.45 + 0.25 * Math.sin(a)))), 'sleep', '0.1');
  }
  const child = spawn('xdotool', args, { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  return new Promise((resolve) => child.once('exit', resolve));
}

// In DRIVER's window, Ann (signed in) hosts a lobby from the Multiplayer page,
// and Bo joins it through the fake SERVER, takes the second start and says a
// line; returns once the page shows both players.
export async function hostLobbyWithBo(driver, server) {
  const inPage = (script) => driver.inPage(script);
  await inPage(`document.querySelector('.nav[data-view="multiplayer"]').click();`);
  await driver.until(() => inPage(`const b = document.getElementById('onHost');
    if (!b || b.disabled) return false;
    b.click();
    return true;`), 'the Host button', 20000);
  await driver.until(() => inPage(`return !!document.getElementById('lchat');`), 'the lobby view', 30000);
  const lobbyId = (await server.send({ op: 'lobbies.last' })).id;
  const { lobby } = await server.send({ op: 'lobbies.lobby', lobby: lobbyId });
  await server.asPlayer('tok-bo', 'POST', '/api/v1/lobbies/join', { code: lobby.code, version: lobby.version });
  await server.asPlayer('tok-ann', 'POST', `/api/v1/lobbies/${lobbyId}/setup`, { slots: [
    { spot: 1, kind: 'player', user: 1, faction: 1, team: 1, color: 1 },
    { spot: 2, kind: 'player', user: 2, faction: 2, team: 2, color: 2 }] });
  await server.asPlayer('tok-bo', 'POST', `/api/v1/lobbies/${lobbyId}/chat`, { text: 'gl hf' });
  await driver.until(() => inPage(`return document.querySelectorAll('.lobby-members .lm').length === 2;`), 'Bo in the lobby', 30000);
}

// Takes the pointer a step aside and back to (X, Y): a touch of the window,
// which keeps the page awake (it calms down after a minute untouched).
export function touchWindow(display, x, y) {
  execFileSync('xdotool', ['mousemove', String(x + 2), String(y + 2), 'mousemove', String(x), String(y)],
    { env: { ...process.env, DISPLAY: display } });
}

// Runs MEASURE (a promise of about SECONDS) while touching the window at
// (X, Y) every 20 s, so the page stays awake throughout, as a player near it
// keeps it; gives MEASURE's value.
export async function whileAwake(display, { x, y }, measure) {
  touchWindow(display, x, y);
  const toucher = setInterval(() => touchWindow(display, x, y), 20000);
  try {
    return await measure();
  } finally {
    clearInterval(toucher);
  }
}

// Runs in the page: whether it is awake (its animations moving) and focused.
export const AWAKE = `document.hasFocus() && !document.body.classList.contains('calm')`;

// Runs in the page: whether the picked start's ripple has run its rounds.
export const RIPPLE_DONE = `document.getAnimations().filter((a) => a.animationName === 'spot-pulse')
  .every((a) => a.playState === 'finished' || (a.currentTime || 0) >= a.effect.getComputedTiming().endTime)`;

// The fake SERVER's lobby and chat worlds with Ann (the window's player,
// signed in to PROJECT) and Bo, and three lines of Bo's in the chat.
export async function seatAnnAndBo(server, project) {
  await server.send({ op: 'point', project });
  await server.send({ op: 'account', project, name: 'Ann', token: 'tok-ann', id: 1 });
  for (const [token, id, name] of [['tok-ann', 1, 'Ann'], ['tok-bo', 2, 'Bo']]) {
    await server.send({ op: 'lobbies.account', token, id, name });
    await server.send({ op: 'chat.account', token, id, name, online: true });
  }
  for (const text of ['Morning, all', 'Anyone for a 1v1?', 'Hosting in a minute']) {
    await server.send({ op: 'chat.say', room: 0, id: 2, name: 'Bo', text });
  }
  await server.send({ op: 'answer', method: 'GET', path: '/api/v1/me', json: { admin: false, rating: 1500, rated: true } });
  await server.send({ op: 'answer', method: 'GET', path: '/api/v1/friends', json: { friends: [] } });
}

// The views chatAndLobbyWindow measures, in the order of even rounds (see rounds.mjs).
export const CHAT_AND_LOBBY = ['Chat page', 'lobby'];

// A new window of the programs of BINDIR, signed in to a new fake server
// whose lobby and chat worlds hold their polls as long as the real server
// holds them (20 s for a lobby's events, 25 s for the chat's), with Ann and
// Bo (see seatAnnAndBo), measured on the Chat page and in a lobby in ORDER
// by chatAndLobby, each once settled: SETTLE(the launcher's process) when
// given, else after SETTLEMS. MEASURE gets the view's name, the launcher's
// process and the fake server.
export async function chatAndLobbyWindow(binDir, { order, settleMs, settle, measure }) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-online-'));
  const { project } = makeProject(temp, binDir);
  playsOnline(project);
  const server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 20000 }, { name: 'chat', poll_cap_ms: 25000 }] });
  try {
    await seatAnnAndBo(server, project);
    return await withLauncher(path.join(binDir, 'tarn-launcher'), { project, temp }, ({ driver, pid, display, box }) =>
      chatAndLobby(driver, server, { display, rest: restPointer(display, box), order, measure: (view) => measure(view, pid, server),
        settle: settle ? () => settle(pid) : () => sleep(settleMs) }));
  } finally {
    server.stop();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// In DRIVER's window signed in through SERVER (see seatAnnAndBo): the Chat
// page and a lobby Ann hosts with Bo seated, in the order of ORDER (see
// CHAT_AND_LOBBY; the lobby is left before the Chat page when it comes
// first), each measured by MEASURE (given the view's name) once SETTLE
// (a promise's maker) has settled, both awake with the pointer resting at REST, the same
// people and chat lines on the server. Gives MEASURE's value and the count
// of the view's markup replacements for each.
async function chatAndLobby(driver, server, { display, rest, settle, measure, order = CHAT_AND_LOBBY }) {
  const inPage = (script) => driver.inPage(script);
  const countRedraws = () => inPage(`window.__viewDraws = 0;
    if (window.__viewWatch) window.__viewWatch.disconnect();
    window.__viewWatch = new MutationObserver((records) => { __viewDraws += records.length; });
    __viewWatch.observe(document.getElementById('view'), { childList: true });`);
  const one = async (view, stillThere) => {
    touchWindow(display, rest.x, rest.y);
    await settle();
    await countRedraws();
    const value = await whileAwake(display, rest, () => measure(view));
    if (!(await inPage(`return ${stillThere} && ${AWAKE};`))) {
      throw new Error(`the window left the ${view}, its focus, or woke no more while it was measured`);
    }
    return { value, redraws: await inPage('return window.__viewDraws;') };
  };
  const inLobby = `!!document.getElementById('lchat')`;
  const views = {
    'Chat page': async () => {
      if (await inPage(`return ${inLobby};`)) {
        await inPage(`document.getElementById('onLeave').click();`);
        await driver.until(() => inPage(`return !(${inLobby}) && !!document.getElementById('onHost');`), 'the lobby left', 15000);
      }
      await inPage(`document.querySelector('.nav[data-view="chat"]').click();`);
      await driver.until(() => inPage(`return !!document.getElementById('chatText');`), 'the Chat page', 20000);
      return one('Chat page', `!!document.getElementById('chatText') && location.hash === '#chat'`);
    },
    lobby: async () => {
      await hostLobbyWithBo(driver, server);
      return one('lobby', `${inLobby} && location.hash === '#multiplayer'`);
    },
  };
  const measured = {};
  for (const view of order) measured[view] = await views[view]();
  return { chat: measured['Chat page'], lobby: measured.lobby };
}
