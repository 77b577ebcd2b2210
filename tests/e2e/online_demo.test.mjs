// The demo's online mode (scripts/run --online) in the real window: the fake
// server program starts on 127.0.0.1 with its players, lobbies and chat, the
// demo project is signed in to it, and the window, pointed at it by
// TARN_SERVER as the demo points it, shows the signed-in Multiplayer page with
// the lobbies of others, one of which it joins, the Chat page's lines and a
// player's page. When the
// demo ends, its sign-in goes with it.
//   TARN_BIN_DIR  the folder holding tarn-launcher and tarn-fake-server
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, consoleErrors, openWindow } from './webdriver.mjs';
import { demoCheckout, removeTemp } from './test_project.mjs';
import { CHAT_LINES, LOBBIES, ME, startOnlineDemo } from '../../demo/online.mjs';

const binDir = builtPrograms();

let temp;
let project;
let demo;
let win;
let driver;

const inPage = (script) => driver.inPage(script, []);
const open = async (view) => driver.click(await driver.find(`.nav[data-view="${view}"]`));

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-online-demo-'));
  const home = path.join(temp, 'home');
  fs.mkdirSync(home);
  const checkout = demoCheckout(temp, home);
  project = checkout.project;
  demo = await startOnlineDemo(binDir, project);
  win = await openWindow({ project, temp: home, extra: { ...checkout.env, TARN_SERVER: demo.url }, scriptMs: 20000 });
  driver = win.driver;
});

after(async () => {
  if (win) await win.close();
  if (demo) demo.stop();
  removeTemp(temp);
});

test('the demo\'s server listens on this computer only, and the project is signed in to it', () => {
  assert.match(demo.url, /^http:\/\/127\.0\.0\.1:\d+$/);
  const account = JSON.parse(fs.readFileSync(path.join(project, 'launcher', 'account.json'), 'utf8'));
  assert.equal(account.name, ME.name);
});

test('Multiplayer shows the player signed in and the three lobbies of others', async () => {
  await open('multiplayer');
  await driver.until(async () => (await inPage(`const w = document.getElementById('onlineWho'); return w && w.textContent;`)) ===
    `Signed in as ${ME.name} · Sign out`, 'the signed-in line', 20000);
  const lobbies = await driver.until(() => inPage(`const rows = [...document.querySelectorAll('[data-joinlobby]')];
    return rows.length === ${LOBBIES.length} && rows.map((b) => b.closest('tr').textContent);`), 'the lobby list', 20000);
  for (const [, name] of LOBBIES) assert.ok(lobbies.some((row) => row.includes(name)), `${name} in ${lobbies}`);
});

test('a lobby of others can be joined: the lobby view shows its host and members', async () => {
  await open('multiplayer');
  // The list is drawn anew with every poll: the button is pressed where it stands.
  const row = await driver.until(() => inPage(`const b = document.querySelector('[data-joinlobby]');
    if (!b) return null; const text = b.closest('tr').textContent; b.click(); return text;`), 'a Join button', 20000);
  const [, name, , joiners] = LOBBIES.find(([, lobby]) => row.includes(lobby));
  const members = await driver.until(() => inPage(`return !!document.getElementById('lchat') &&
    [...document.querySelectorAll('.lobby-members .lm')].map((m) => m.textContent);`), 'the lobby view', 30000);
  assert.equal(members.length, 2 + joiners.length, `${name}: ${members}`);
  assert.ok(members.some((m) => m.includes(ME.name)), String(members));
  await driver.until(() => inPage(`const b = document.getElementById('onLeave'); if (b) b.click(); return !!b;`), 'Leave');
  await driver.until(() => inPage(`return !!document.getElementById('onHost');`), 'the online panel again', 20000);
});

test('Chat shows the global room\'s lines, and Players a player\'s page', async () => {
  await open('chat');
  const lines = await driver.until(() => inPage(`const lines = [...document.querySelectorAll('#chatLines .chat-line')];
    return lines.length >= ${CHAT_LINES.length} && lines.map((l) => l.textContent);`), 'the chat lines', 20000);
  for (const [, , text] of CHAT_LINES) assert.ok(lines.some((l) => l.includes(text)), text);
  await open('players');
  await driver.click(await driver.until(() => driver.find('#view button[data-profile="Oakheart"]').catch(() => null), 'the players list', 20000));
  await driver.until(() => inPage(`const r = document.querySelector('#view .big-rating'); return !!r && r.textContent.startsWith('1684');`),
    'Oakheart\'s page', 20000);
  assert.deepEqual(consoleErrors(driver), []);
});

test('the demo\'s end takes its sign-in away', async () => {
  await win.close();
  win = null;
  demo.stop();
  demo = null;
  assert.equal(fs.existsSync(path.join(project, 'launcher', 'account.json')), false);
});
