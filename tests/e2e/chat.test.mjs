// The Chat and Players pages in the real window, against the fake server
// program with its chat world: the global room's lines through the long
// poll, a send that comes back in the events once, a private chat, a muted
// player's lines hidden and the mute reaching settings.json (and a mute or a
// Discord switch refused when settings.json can't take it), a player's page,
// the server's notice bar coming and going, and the server's own words for a
// refused call.
//   TARN_BIN_DIR  the folder holding tarn-launcher and tarn-fake-server
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtPrograms, consoleErrors as windowConsoleErrors, openWindow } from './webdriver.mjs';
import { startFakeServer } from './fake_server.mjs';
import { removeTemp } from './test_project.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const binDir = builtPrograms();
const launcher = path.join(binDir, 'tarn-launcher');

const EVIL = '"><img src=x onerror=alert(1)>';

let closeWindow;
let driver;
let server;
let temp;
let project;

function inPage(script, args = []) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })(...arguments).then((v) => done({ v }), (e) => done({ e: String(e && e.stack || e) }));`,
    args).then((r) => {
    if (r && r.e) throw new Error(r.e);
    return r.v;
  });
}

const consoleErrors = () => windowConsoleErrors(driver);
const texts = (css) => inPage(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [css]);
const toastText = () => inPage(`const t = document.getElementById('toast'); return t.classList.contains('show') ? t.textContent : '';`);
const click = async (css) => driver.click(await driver.find(css));
// Types TEXT into the empty field CSS as a user would. The chat's parts are
// drawn again after every poll: a field replaced between finding and typing
// is found again.
async function typeInto(css, text) {
  for (let tries = 0; ; tries++) {
    try {
      const field = await driver.find(css);
      await inPage(`const f = document.querySelector(arguments[0]); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`, [css]);
      await driver.type(field, text);
      return;
    } catch (e) {
      if (tries >= 5 || !/stale element/.test(String(e))) throw e;
    }
  }
}
const requests = async (p) => (await server.send({ op: 'requests', path: p })).requests;

async function goTo(view) {
  await click(`.nav[data-view="${view}"]`);
  await driver.until(() => inPage(`return location.hash === '#' + arguments[0];`, [view]), `the ${view} view`);
}

// The log's lines as "name text" (info lines as their text).
const logLines = () => inPage(`return [...document.querySelectorAll('#chatLines .chat-line')].map((l) =>
  [...l.children].slice(1).map((c) => c.textContent).join(' ').trim());`);

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-chat-'));
  project = path.join(temp, 'project');
  fs.cpSync(path.join(repo, 'demo', 'project'), project, { recursive: true });

  server = await startFakeServer(binDir, { worlds: [{ name: 'chat', poll_cap_ms: 1500 }] });
  await server.send({ op: 'point', project });
  await server.send({ op: 'account', project, name: 'Ana', token: 'tok-ana', id: 1 });
  for (const [token, id, name, online] of [['tok-ana', 1, 'Ana', true], ['tok-bo', 2, 'Bo', true], ['tok-cy', 3, 'Cy', true],
    ['tok-evil', 4, EVIL, true], ['tok-di', 5, 'Di', false]]) {
    await server.send({ op: 'chat.account', token, id, name, online });
  }
  await server.send({ op: 'chat.say', room: 0, id: 2, name: 'Bo', text: 'Morning, all' });
  await server.send({ op: 'chat.say', room: 0, id: 3, name: 'Cy', text: 'first words from Cy' });
  await server.send({ op: 'chat.say', room: 0, id: 4, name: EVIL, text: '<b>not bold</b>' });

  const canned = [
    ['GET', '/api/v1/me', { admin: true, rating: 1500, rated: true }],
    ['GET', '/api/v1/friends', { friends: [{ name: 'Bo', online: true, rated: true, rating: 1620, lobby: null }] }],
    ['GET', '/api/v1/players', { players: [
      { name: 'Bo', rated: true, rating: 1620, games: 14, wins: 9 },
      { name: 'Cy', rated: true, rating: 1480, games: 6, wins: 2 },
    ] }],
    ['GET', '/api/v1/players/Cy', {
      name: 'Cy', online: true, rated: 3, rating: 1480, wins: 2, losses: 3, draws: 1, games: 6, created: 1700000000,
      factions: { 1: 3, 3: 1 },
      recent: [{ started: 1700100000, map: 'VLMP_404', rated: true, replay: 12,
        armies: [{ name: 'Cy', user: 3, result: 'victory', before: 1468, after: 1480 }, { name: 'Bo', user: 2, result: 'defeat' }] }],
    }],
    ['GET', '/api/v1/info', { version: '1.0' }],
    ['POST', '/api/v1/admin/notice', {}],
  ];
  for (const [method, p, json] of canned) await server.send({ op: 'answer', method, path: p, json });

  // A Discord application id, so the Settings page offers the Discord switch.
  ({ driver, close: closeWindow } = await openWindow({ project, temp, scriptMs: 15000, extra: { TARN_DISCORD_APP: '1234567890' } }));
  await driver.until(() => inPage(`return !!document.querySelector('#view .page-head, #view .hero');`), 'the first view');
});

after(async () => {
  if (closeWindow) await closeWindow();
  if (server) server.stop();
  removeTemp(temp);
});

test('the Chat page shows the global room\'s lines, every name and text as text', async () => {
  await goTo('chat');
  await driver.until(async () => (await logLines()).length === 3, 'the global room\'s three lines');
  assert.deepEqual(await logLines(), ['Bo Morning, all', 'Cy first words from Cy', `${EVIL} <b>not bold</b>`]);
  assert.equal(await inPage(`return document.querySelectorAll('#view img, #chatLines b').length;`), 0);
  assert.deepEqual(await texts('#chatRooms .chat-room b'), ['Kestrune chat']);
  assert.match((await texts('#chatHead .chat-title'))[0], /# Kestrune chat/);
  // the side column: the friend, then the others online
  assert.deepEqual(await texts('#chatSide .chat-person .chat-name'), ['Bo', 'Cy', EVIL]);
});

test('a line said elsewhere arrives through the long poll; a sent line shows once', async () => {
  await server.send({ op: 'chat.say', room: 0, id: 2, name: 'Bo', text: 'anyone up for a game?' });
  await driver.until(async () => (await logLines()).includes('Bo anyone up for a game?'), 'Bo\'s new line');

  await typeInto('#chatText', 'hello from Ana');
  await click('#chatSend');
  await driver.until(async () => (await logLines()).includes('Ana hello from Ana'), 'the sent line');
  assert.equal(await inPage(`return document.getElementById('chatText').value;`), '');
  const sent = await requests('/api/v1/chat/rooms/0/messages');
  assert.deepEqual(sent.filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body)), [{ text: 'hello from Ana' }]);
  // the events bring the same line again: after two more polls it still shows once
  const polls = (await requests('/api/v1/chat/events')).length;
  await driver.until(async () => (await requests('/api/v1/chat/events')).length >= polls + 2, 'two more polls', 8000);
  assert.equal((await logLines()).filter((l) => l === 'Ana hello from Ana').length, 1);
  assert.match(await inPage(`return document.querySelector('#chatLines .chat-line.mine').textContent;`), /hello from Ana/);
});

test('a private chat starts with a name and takes a line; an unknown name gets the server\'s words', async () => {
  await click('#chatNewToggle');
  await typeInto('#chatNewNames', 'Nobody');
  await click('#chatNewGo');
  await driver.until(async () => (await toastText()) === 'No player has that name.', 'the server\'s refusal');

  await typeInto('#chatNewNames', 'Bo');
  await click('#chatNewGo');
  await driver.until(async () => (await texts('#chatHead .chat-title'))[0] === 'Bo', 'the private room open');
  assert.deepEqual(await texts('#chatRooms .chat-room b'), ['Kestrune chat', 'Bo']);
  await driver.until(async () => (await logLines()).some((l) => /Ana started the chat/.test(l)), 'the room\'s info line');
  await typeInto('#chatText', 'just us');
  await click('#chatSend');
  await driver.until(async () => (await logLines()).includes('Ana just us'), 'the private line');
  const body = JSON.parse((await requests('/api/v1/chat/rooms')).at(-1).body);
  assert.deepEqual(body, { names: ['Bo'] });
  await click('#chatRooms .chat-room[data-chatroom="0"]');
  await driver.until(async () => (await logLines()).includes('Bo Morning, all'), 'the global room again');
});

test('Players: the list, a player\'s page, and a mute that reaches settings.json and hides the lines', async () => {
  await goTo('players');
  await driver.until(async () => (await texts('#view table td button[data-profile]')).join() === 'Bo,Cy', 'the list');
  assert.match(await inPage(`return document.querySelector('#view').textContent;`), /The best rated/);
  await click('#view table button[data-profile="Cy"]');
  await driver.until(async () => (await texts('#view .big-rating'))[0]?.startsWith('1480'), 'Cy\'s page');
  const page = await inPage(`return document.querySelector('#view').textContent;`);
  assert.match(page, /rating · 3 rated games/);
  assert.match(page, /2 won · 3 lost · 1 drawn \(6 games\)/);
  assert.match(page, /Corvane 75% · Maskel 25%/);
  assert.match(page, /Rated \+12/);

  await click('#view button[data-mutename="Cy"]');
  await driver.until(async () => (await toastText()) === 'Cy\'s lines are hidden in your lobby chat and in battle, on this PC.', 'the mute toast');
  const settings = path.join(project, 'launcher', 'settings.json');
  await driver.until(() => {
    try {
      return JSON.parse(fs.readFileSync(settings, 'utf8')).muted?.includes('Cy');
    } catch {
      return false;
    }
  }, 'the mute list in settings.json');
  assert.deepEqual(JSON.parse(fs.readFileSync(settings, 'utf8')).muted, ['Cy']);
  assert.equal(await texts('#view button[data-mutename="Cy"]').then((t) => t[0]), 'Show their chat');

  await goTo('chat');
  await server.send({ op: 'chat.say', room: 0, id: 3, name: 'Cy', text: 'you won\'t see this' });
  await server.send({ op: 'chat.say', room: 0, id: 2, name: 'Bo', text: 'but this you will' });
  await driver.until(async () => (await logLines()).includes('Bo but this you will'), 'Bo\'s line after the mute');
  const lines = await logLines();
  assert.ok(!lines.some((l) => l.startsWith('Cy ')), lines.join(' | '));
});

// settings.json as a player may have broken it or made it read-only: the back
// end can't keep a change there, so the page doesn't make it either.
test('a mute, an unmute or a Discord switch that settings.json can\'t take is not made, and the toast says why', async () => {
  await server.send({ op: 'answer', method: 'GET', path: '/api/v1/players/Bo', json: { name: 'Bo', online: true, rated: 0, factions: {}, recent: [] } });
  const settings = path.join(project, 'launcher', 'settings.json');
  const kept = fs.readFileSync(settings, 'utf8');  // Cy muted
  const refused = (reason) => `${settings} can't be read (${reason}), so it was left as it is and nothing was saved. ` +
    'Mend it, or move it out of the way to start with no settings, then try again.';
  // [the file's bytes, its mode, what the toast says]
  const files = [
    ['[]', 0o644, refused('it holds a list, not an object of settings')],
    ['{', 0o644, refused('it is not valid JSON')],
    ['null', 0o644, refused('it holds null, not an object of settings')],
    // Made read-only by the player: refused, even for a launcher run as root.
    [kept, 0o444, `Could not save the setting: ${settings}: you can't write to it`],
  ];
  // [the change, its view, the player's page it is made on (or none), its button]
  const changes = [
    ['Cy shown again from Settings', 'settings', null, '#view button[data-mutename="Cy"]'],
    ['Bo muted from his page', 'players', 'Bo', '#view button[data-mutename="Bo"]'],
    ['Discord status switched on', 'settings', null, '#discordToggle'],
  ];
  // What the page holds: the stored mute list, the mute buttons, the Discord button.
  const held = () => inPage(`return { stored: localStorage.getItem('tarn.mutedNames'),
    buttons: [...document.querySelectorAll('#view [data-mutename]')].map((b) => b.dataset.mutename + ': ' + b.textContent),
    discord: document.getElementById('discordToggle')?.textContent ?? null };`);
  try {
    for (const [bytes, mode, told] of files) {
      for (const [what, view, player, button] of changes) {
        const name = `${what}, settings.json ${bytes.trim()} at mode ${mode.toString(8)}`;
        const shown = (css) => driver.until(() => inPage(`return !!document.querySelector(arguments[0]);`, [css]), `${name}: ${css}`);
        await goTo(view);
        if (player) {
          await shown(`#view table button[data-profile="${player}"]`);
          await click(`#view table button[data-profile="${player}"]`);
        }
        await shown(button);
        const before = await held();
        fs.writeFileSync(settings, bytes);
        fs.chmodSync(settings, mode);
        const { ino } = fs.statSync(settings);
        await inPage(`const t = document.getElementById('toast'); t.textContent = ''; t.classList.remove('show');`);
        await click(button);
        assert.equal(await driver.until(toastText, `${name}: a toast`), told, name);
        assert.deepEqual(await held(), before, name);
        assert.equal(fs.readFileSync(settings, 'utf8'), bytes, name);
        const after = fs.statSync(settings);
        assert.deepEqual([after.ino, after.mode & 0o777], [ino, mode], name);
        fs.chmodSync(settings, 0o644);
        fs.writeFileSync(settings, kept);
      }
    }
  } finally {
    fs.chmodSync(settings, 0o644);
    fs.writeFileSync(settings, kept);
  }
  assert.deepEqual(consoleErrors(), []);
});

test('the notice bar comes with the admin\'s notice and goes when it is taken away', async () => {
  await goTo('players');
  await driver.until(() => inPage(`return !!document.getElementById('noticeText');`), 'the admin panel');
  assert.equal(await inPage(`return document.querySelectorAll('.notice-bar').length;`), 0);
  await server.send({ op: 'answer', method: 'GET', path: '/api/v1/info', json: { notice: { text: 'Down at nine', line: 'Maintenance in 10 minutes' } } });
  await typeInto('#noticeText', 'Down at nine');
  await click('#noticeSend');
  await driver.until(async () => (await texts('.notice-bar'))[0] === 'Server notice Maintenance in 10 minutes', 'the notice bar');
  assert.deepEqual(JSON.parse((await requests('/api/v1/admin/notice')).at(-1).body), { text: 'Down at nine', minutes: 0 });

  await server.send({ op: 'answer', method: 'GET', path: '/api/v1/info', json: { version: '1.0' } });
  await click('#noticeClear');
  await driver.until(async () => (await texts('.notice-bar')).length === 0, 'the bar gone');
  assert.deepEqual(JSON.parse((await requests('/api/v1/admin/notice')).at(-1).body), { clear: true });
  assert.deepEqual(consoleErrors(), []);
});
