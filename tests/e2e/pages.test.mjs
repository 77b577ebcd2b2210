// End-to-end tests of the launcher's own pages in the real window: the Maps
// page and its Look for new maps, Settings (the name, a refused game
// folder), Home's crash note and the log window, the Replays page's Watch and
// Rehost of a replay file, and the map vault tab against the fake server.
// The project is a copy of the demo project whose engine program is the fake
// game, signed in to the fake server, with a base game install of generated maps.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-game and tarn-fake-server
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow } from './webdriver.mjs';
import { startFakeServer } from './fake_server.mjs';
import { gameRecord, makeProject, writeMap, replayBytes, mapZip, removeTemp } from './test_project.mjs';

const run = promisify(execFile);
const binDir = builtPrograms();

let closeWindow;
let driver;
let server;
let temp;
let project;
let game;
let record;
let replayFile;

const HOSTILE = 'Battle "<img src=x onerror=alert(1)>';
const VAULT_MAP = ['VLMP_777', 'Lake Vault', 4, 512];

const inPage = (script, args) => driver.inPage(script, args);

const invoke = async (command, args) => JSON.parse((await run(path.join(binDir, 'tarn-invoke'), [command, JSON.stringify(args)],
  { env: { ...process.env, TARN_PROJECT: project, HOME: temp } })).stdout);

// Clears the toast, then waits for the next one's text.
const clearToast = () => inPage(`const t = document.getElementById('toast'); t.textContent = ''; t.classList.remove('show');`);
const nextToast = (what = 'the toast') => driver.until(() => inPage(`const t = document.getElementById('toast');
  return t.classList.contains('show') && t.textContent;`), what);

async function open(view) {
  await driver.click(await driver.find(`.nav[data-view="${view}"]`));
  await driver.until(() => inPage(`return location.hash === '#${view}';`), view);
}

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-pages-'));
  ({ project, game, record } = makeProject(temp, binDir));

  // The last game crashed: its log is this engine's newest.
  const logs = path.join(project, 'logs', 'stand-in');
  fs.mkdirSync(logs, { recursive: true });
  fs.writeFileSync(path.join(logs, 'game_20261201-100000.log'), 'started\nFATAL: boom <b>\n');

  // A replay of four armies on the four-start map: teams 2, 2, 3, 3; the
  // signed-in player at start 3.
  const army = (PlayerName, StartSpot, Team, Human, AIPersonality = '') => ({ PlayerName, Faction: 2, Team, StartSpot, PlayerColor: StartSpot + 4, Human, AIPersonality });
  fs.mkdirSync(path.join(project, 'replays'), { recursive: true });
  replayFile = path.join(project, 'replays', `${HOSTILE}.VLDMReplay`);
  fs.writeFileSync(replayFile, replayBytes({
    map: 'VLMP_002', options: { UnitCap: 2000 }, mods: [{ uid: 'gone-mod-uid', name: 'Gone Mod', version: 1 }],
    armies: [army('', 1, 2, false, 'easy'), army('Bo', 2, 2, true), army('Ann', 3, 3, true), army('', 4, 3, false, 'adaptive')],
  }));

  // The fake server with the map vault, and this project signed in to it.
  server = await startFakeServer(binDir, { worlds: [{ name: 'map-vault', token: 'tok-ann' }] });
  await server.send({ op: 'point', project });
  await server.send({ op: 'account', project, name: 'Ann', token: 'tok-ann', id: 7 });
  const zipFile = path.join(temp, 'vault.zip');
  const zip = mapZip(path.join(temp, 'scratch'), VAULT_MAP);
  fs.writeFileSync(zipFile, zip);
  await server.send({ op: 'map-vault.put', zip_file: zipFile, entry: {
    id: 7, folder: VAULT_MAP[0], name: VAULT_MAP[1], author: 'Cy', players: 4, size: '10x10', bytes: 1572864, downloads: 1,
    permission: 'author', uploader: 'Cy', status: 'approved', sha256: createHash('sha256').update(zip).digest('hex'),
  } });

  ({ driver, close: closeWindow } = await openWindow({ project, temp, extra: { TARN_FAKE_GAME_RECORD: record }, scriptMs: 15000 }));
  await driver.until(() => inPage(`return !!document.querySelector('#view .hero') && !!document.querySelector('#dock .play-btn');`), 'Home');
});

after(async () => {
  if (closeWindow) await closeWindow();
  if (server) server.stop();
  removeTemp(temp);
});

test('Home shows the crashed last game, and its log opens in the log window', async () => {
  const note = await driver.until(() => inPage(`const n = document.querySelector('#view .crash-note'); return n && n.textContent;`), 'the crash note');
  assert.match(note, /^Your last game crashed\.Started .+View its logSend it to the developers$/);
  await driver.click(await driver.find('#view .crash-note [data-log]'));
  const shown = await driver.until(() => inPage(`const d = document.getElementById('logDialog');
    return d.open && { title: document.getElementById('logTitle').textContent, text: document.getElementById('logText').textContent,
      note: document.getElementById('logNote').textContent };`), 'the log window');
  assert.equal(shown.title, 'Game log: Crashed');
  assert.equal(shown.text, 'started\nFATAL: boom <b>');
  assert.match(shown.note, /game_20261201-100000\.log$/);
  await inPage(`document.getElementById('logDialog').close();`);
});

test('the crash report shows the log\'s tail, keeps the note typed before Send, and can be sent again after a failure', async () => {
  await server.send({ op: 'answer', method: 'POST', path: '/api/v1/crash', status: 500, json: { error: 'The crash store is full.' }, delay_ms: 600 });
  await server.send({ op: 'answer', method: 'POST', path: '/api/v1/crash', json: { id: 42 }, append: true });
  await driver.click(await driver.find('#view .crash-note [data-crash]'));
  const panel = await driver.until(() => inPage(`const b = document.getElementById('crashSend');
    return b && !b.disabled && document.querySelector('#view pre.code').textContent;`), 'the preview');
  assert.match(panel, /FATAL: boom <b>/);
  await driver.type(await driver.find('#crashNote'), 'Building walls');
  await clearToast();
  await driver.click(await driver.find('#crashSend'));
  assert.equal(await inPage(`return document.getElementById('crashSend').disabled;`), true);  // busy while sending
  const failure = await nextToast('the failure');
  assert.notEqual(failure, 'Not sent.');
  await driver.until(() => inPage(`const b = document.getElementById('crashSend'); return b && !b.disabled;`), 'Send to work again');
  await clearToast();
  await driver.click(await driver.find('#crashSend'));
  assert.equal(await nextToast('the report\'s number'), 'Sent (report #42). Thank you!');
  assert.equal(await inPage(`return document.getElementById('crashSend');`), null);
  const { requests } = await server.send({ op: 'requests', path: '/api/v1/crash' });
  assert.equal(requests.length, 2);
  assert.equal(JSON.parse(requests[1].body).note, 'Building walls');
});

test('the Maps page lists the catalog, and Look for new maps finds a map put in the game folder', async () => {
  await open('maps');
  const head = () => inPage(`return document.querySelector('#view .page-head p').textContent;`);
  assert.match(await head(), /^3 maps from your own game and your maps folder\./);
  assert.equal(await inPage(`return [...document.querySelectorAll('#view [data-maptab]')].map((b) => b.textContent).join();`), 'Your maps,Map vault');
  writeMap(path.join(game, 'maps'), ['VLMP_040', 'Fresh Marsh', 2, 256]);
  await clearToast();
  await inPage(`window.__looking = [];
    new MutationObserver(() => { const b = document.getElementById('refreshMaps'); if (b) __looking.push(b.disabled + ' ' + b.textContent); })
      .observe(document.getElementById('view'), { subtree: true, childList: true, characterData: true, attributes: true });`);
  await driver.click(await driver.find('#refreshMaps'));
  const said = await nextToast();
  assert.match(await head(), /^4 maps from/);
  assert.ok(said.length > 0);
  assert.ok((await inPage('return __looking;')).includes('true Looking…'));
  assert.equal(await inPage(`const b = document.getElementById('refreshMaps'); return b.disabled + ' ' + b.textContent;`), 'false Look for new maps');
});

test('Settings stores the name (an emptied field is "Commander") and shows a refused game folder in the back end\'s words', async () => {
  await open('settings');
  const field = await driver.find('#playerName');
  await inPage(`const f = document.getElementById('playerName'); f.value = ''; f.focus();`);
  await driver.type(field, 'Zed');
  assert.equal(await inPage(`return localStorage.getItem('tarn.playerName');`), '"Zed"');
  await driver.type(field, '\uE003\uE003\uE003');  // three backspaces
  assert.equal(await inPage(`return localStorage.getItem('tarn.playerName');`), '"Commander"');

  const nowhere = path.join(temp, 'no game here');
  const refused = await invoke('set_game_dir', { dir: nowhere });
  assert.equal(refused.ok, false);
  // The project's settings name the game folder: it is the player's own, and can be found again.
  assert.equal(await inPage(`return document.getElementById('gameDir').value;`), game);
  assert.equal(await inPage(`return document.getElementById('autoGameDir').textContent;`), 'Find it again');
  await inPage(`document.getElementById('gameDir').value = '';`);
  await clearToast();
  await driver.type(await driver.find('#gameDir'), nowhere + '\uE007');
  assert.equal(await nextToast(), refused.error);
});

test('a folder typed in Settings keeps its text, and while focused its caret and selection, across a redraw', async () => {
  await open('settings');
  const typed = path.join(temp, 'my game');
  // [how the page is drawn again, whether the field still has the focus after]
  const cases = [
    ['"Full screen" clicked', async () => driver.click(await driver.find('[data-mode="full"]')), false],
    ['"Window" pressed while the field keeps the focus', () => inPage(`document.querySelector('[data-mode="window"]').click();`), true],
  ];
  for (const [how, redraw, focused] of cases) {
    await inPage(`const f = document.getElementById('gameDir'); f.value = ''; f.focus();`);
    await driver.type(await driver.find('#gameDir'), typed);
    await inPage(`document.getElementById('gameDir').setSelectionRange(3, 7);`);
    const before = await inPage(`return document.querySelector('[data-mode="full"]').className;`);
    await redraw();
    await driver.until(async () => (await inPage(`return document.querySelector('[data-mode="full"]').className;`)) !== before,
      'the page drawn again');
    assert.equal(await inPage(`return document.getElementById('gameDir').value;`), typed, how);
    if (focused) {
      assert.deepEqual(await inPage(`const f = document.activeElement;
        return [f.id, f.selectionStart, f.selectionEnd];`), ['gameDir', 3, 7], how);
    }
  }
  // Nothing was set: the typed folder is only a draft until it is used.
  assert.equal(await inPage(`return document.getElementById('gameDir').value;`), typed);
  assert.equal((await invoke('install', {})).setDir, game);
});

test('the Replays page lists the replay file escaped, and Watch starts the game with it', async () => {
  await open('replays');
  const row = await driver.until(() => inPage(`const b = document.querySelector('#view [data-watch]');
    const tr = b && b.closest('tr');
    return tr && { title: tr.title, name: tr.querySelector('b').textContent, images: tr.querySelectorAll('img').length, file: b.dataset.watch };`), 'the replay row');
  assert.deepEqual(row, { title: replayFile, name: HOSTILE, images: 0, file: replayFile });
  fs.rmSync(record, { force: true });
  await clearToast();
  await driver.click(await driver.find('#view [data-watch]'));
  assert.equal(await nextToast(), `Opening ${HOSTILE}…`);
  const got = await driver.until(() => gameRecord(record), 'the fake game to start', 20000);
  const at = got.args.indexOf('/replay');
  assert.ok(at >= 0, JSON.stringify(got.args));
  assert.equal(got.args[at + 1], replayFile);
});

test('Rehost sets the Skirmish battle up as the replay was', async () => {
  await open('replays');
  await clearToast();
  await driver.click(await driver.find('#view [data-rehost]'));
  assert.equal(await nextToast(),
    'Set up as the replay was; you don\'t have the mods Gone Mod. Launch it here, or host it online from Multiplayer.');
  assert.equal(await inPage('return location.hash;'), '#play');
  const stored = await inPage(`return { map: JSON.parse(localStorage.getItem('tarn.map')), slots: JSON.parse(localStorage.getItem('tarn.slots')),
    spectate: JSON.parse(localStorage.getItem('tarn.spectate')), cap: JSON.parse(localStorage.getItem('tarn.options')).UnitCap };`);
  assert.equal(stored.map, 'VLMP_002');
  assert.equal(stored.cap, '2000');
  assert.equal(stored.spectate, false);
  assert.deepEqual(stored.slots.map((s) => [s.spot, s.kind, s.team, s.faction, s.color]),
    [[1, 'ai', 1, 2, 5], [2, 'open', 1, 2, 6], [3, 'human', 2, 2, 7], [4, 'ai', 2, 2, 8]]);
  assert.equal(stored.slots[0].ai, 'easy');
});

test('the map vault tab lists the vault\'s map, and Get it puts it in the maps folder', async () => {
  await open('maps');
  await driver.click(await driver.find('#view [data-maptab="vault"]'));
  const card = await driver.until(() => inPage(`const c = document.querySelector('#view .vault-map'); return c && c.textContent;`), 'the vault card');
  assert.match(card, /Lake Vault/);
  assert.match(card, /Cy · 4 players · 10x10 km · 1\.5 MB · 1 download/);
  assert.match(card, /Shared by its author, Cy/);
  await clearToast();
  await driver.click(await driver.find('#view [data-vmget="7"]'));
  await driver.until(async () => (await nextToast()) === 'It\'s in your maps folder: VLMP_777.', 'the map to come');
  await driver.until(() => inPage(`const c = document.querySelector('#view .vault-map'); return c && /You have it/.test(c.textContent);`), 'You have it');
  const mapsFolder = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'maps', VAULT_MAP[0]);
  assert.ok(fs.existsSync(path.join(mapsFolder, `${VAULT_MAP[0]}_scenario.lua`)));
  const { requests } = await server.send({ op: 'requests', path: '/api/v1/maps' });
  assert.ok(requests.length >= 1);
});

test('the pages above drew and answered without a console error', async () => {
  const errors = driver.output.split('\n').filter((l) => /\bCONSOLE\b.*\bERROR\b/.test(l));
  assert.deepEqual(errors, []);
});
