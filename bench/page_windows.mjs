// What the window benchmarks share: one featured map for both windows, the
// page set served to Chromium in the page's preview mode, Chromium in an app
// window of the launcher's size on its own X server, and the pointer.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXServer, windowEnv } from '../tests/e2e/webdriver.mjs';
import { writeMap, vlmap, ddsImage } from '../tests/e2e/test_project.mjs';
import { pngImage } from '../tests/e2e/png.mjs';
import { tree } from './process_tree.mjs';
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

// The same map as the browser page's catalog has it (starts as the generated save script places them).
function catalogScript() {
  const [folder, name, count, size] = MAP;
  const spots = Array.from({ length: count }, (_, i) => ({ army: `ARMY_${i + 1}`, x: (i + 1) * size / (count + 1), z: size / 2 }));
  const map = { folder, name, players: count, size: [size, size], spots, preview: `maps/${folder}.png`, km: Math.round(size / 51.2) };
  return `window.MAP_CATALOG = ${JSON.stringify([map])};\n`;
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

// Serves FILES on 127.0.0.1 in the page's preview mode, with the map catalog
// and its preview where the page looks for them (../cache/).
async function servePage(files) {
  const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.png': 'image/png' };
  const extra = { 'cache/maps-data.js': catalogScript(), [`cache/maps/${MAP[0]}.png`]: pngImage(PREVIEW_SIDE, PREVIEW_SIDE) };
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    const body = files[name] || extra[name];
    if (!body) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': types[path.extname(name)] || 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() };
}

// Chromium showing FILES (at the view HASH, such as "#play") in an app window
// of the launcher's size, alone on a private X server. Gives its process, the
// display, the window's box, and `stop`.
export async function startChromium(files, { hash = '' } = {}) {
  const page = await servePage(files);
  const xserver = await startXServer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-chromium-'));
  // Chromium refuses to run as root with its sandbox (containers, CI).
  const sandbox = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const box = { x: 300, y: 110, w: 1320, h: 860 };
  const child = spawn(chromium, [...sandbox, '--no-first-run', '--no-default-browser-check', '--disable-sync',
    '--password-store=basic', `--user-data-dir=${profile}`, `--window-position=${box.x},${box.y}`,
    `--window-size=${box.w},${box.h}`, `--app=${page.url}${hash}`],
  { env: { ...windowEnv({ display: xserver.display, project: '', temp: profile }) }, stdio: 'ignore' });
  const stop = async () => {
    for (const pid of tree(child.pid).reverse()) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', resolve)));
    xserver.stop();
    page.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { pid: child.pid, display: xserver.display, box, stop };
}

// ---- the pointer ------------------------------------------------------------------

export function pointAt(display, x, y) {
  execFileSync('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: display } });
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
