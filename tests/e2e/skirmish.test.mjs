// End-to-end tests of the Skirmish page, the map grid, the dock's content
// row, the mods window, saved set-ups and what a change to settings.json
// does in the real window, driven through WebKitWebDriver against the real
// back end. The project is a copy of the demo project whose
// engine program is the fake game, with a generated base game of three maps.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-invoke and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, consoleErrors as windowConsoleErrors, openWindow } from './webdriver.mjs';
import { gameRecord, makeProject, MAPS, writeMap, zipBytes, removeTemp } from './test_project.mjs';
import { FIT_CHECK, BY_DESIGN } from './page_fit.mjs';
import { readPng } from './png.mjs';

const run = promisify(execFile);
const binDir = builtPrograms();
const launcher = path.join(binDir, 'tarn-launcher');

let closeWindow;
let driver;
let temp;
let project;
let manifestFile;
let record;
let game;
let modsFolder;
let ownMaps;

const inPage = (script, args = []) => driver.inPage(script, args);

const consoleErrors = () => windowConsoleErrors(driver);

const pageDrawn = () => driver.pageDrawn();
const reloadWith = (storage, hash) => driver.reloadWith(storage, hash);

const click = async (css) => driver.click(await driver.find(css));

// Every text the toast shows from now on, in order.
const watchToasts = () => inPage(`const t = document.getElementById('toast');
  t.textContent = ''; t.classList.remove('show');
  window.__toasts = [];
  if (window.__toastWatch) window.__toastWatch.disconnect();
  window.__toastWatch = new MutationObserver(() => { if (t.textContent) __toasts.push(t.textContent); });
  __toastWatch.observe(t, { childList: true, characterData: true, subtree: true });`);
const toasts = (count = 1) => driver.until(() => inPage(`return __toasts.length >= ${count} ? __toasts : null;`), `${count} toast(s)`, 20000);

const cards = () => inPage(`return [...document.querySelectorAll('#view .map-grid [data-map]')].map((c) => c.dataset.map);`);

async function typeInto(css, text) {
  await inPage(`const f = document.querySelector(arguments[0]); f.focus(); f.value = '';
    f.dispatchEvent(new Event('input', { bubbles: true }));`, [css]);
  if (text) await driver.type(await driver.find(css), text);
}

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-skirmish-'));
  ({ project, record, game } = makeProject(temp, binDir));
  manifestFile = path.join(project, 'launcher', 'engines', 'stand-in.json');
  modsFolder = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'mods');
  ownMaps = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'maps');
  ({ driver, close: closeWindow } = await openWindow({ project, temp, extra: { TARN_FAKE_GAME_RECORD: record }, scriptMs: 20000 }));
  await pageDrawn();
});

after(async () => {
  if (closeWindow) await closeWindow();
  removeTemp(temp);
});

test('one map filter serves Skirmish and Maps, and a card makes its map the skirmish\'s', async () => {
  await click('.nav[data-view="play"]');
  assert.deepEqual(await cards(), ['VLMP_031', 'VLMP_002', 'VLMP_009']);  // by name: Aldmere, Ashen Fields, Durnmarch Crossing
  await typeInto('#mapSearch', 'ASH');
  assert.deepEqual(await cards(), ['VLMP_002']);
  assert.equal(await inPage(`return document.activeElement.id;`), 'mapSearch');
  await click('.nav[data-view="maps"]');
  assert.equal(await inPage(`return document.getElementById('mapSearch').value;`), 'ASH');
  const mapsGrid = await inPage(`return [...document.querySelectorAll('#view [data-map]')].map((c) => c.dataset.map);`);
  if (mapsGrid.length) assert.deepEqual(mapsGrid, ['VLMP_002']);  // once the Maps page draws its grid
  await click('.nav[data-view="play"]');
  assert.deepEqual(await cards(), ['VLMP_002']);
  await click('#playerSeg [data-players="6"]');
  assert.equal(await inPage(`return document.querySelector('#view .empty').textContent;`), 'No map matches.');
  await typeInto('#mapSearch', '');
  assert.deepEqual(await cards(), ['VLMP_031']);
  await click('#view [data-map="VLMP_031"]');
  const page = await inPage(`return { sel: [...document.querySelectorAll('.map-card.sel')].map((c) => c.dataset.map),
    rows: document.querySelectorAll('.slots tr[data-row]').length, marks: document.querySelectorAll('.map-spots [data-spot]').length,
    title: document.querySelector('.setup-top h2').textContent, stored: localStorage.getItem('tarn.map'),
    dock: document.querySelector('#dock .dock-sub').textContent };`);
  assert.deepEqual(page, { sel: ['VLMP_031'], rows: 6, marks: 6, title: 'Aldmere', stored: '"VLMP_031"',
    dock: '2 armies · 1 AI · Multi-core · unit cap 1000' });
  // A reload starts with the empty filter.
  await reloadWith({}, '#play');
  assert.equal((await cards()).length, 3);
  assert.deepEqual(consoleErrors(), []);
});

// A keystroke keeps the cards that still match and adds the ones that come
// back, in catalog order, with the chosen map still marked.
test('a search keystroke keeps the cards that still match and brings back the cleared ones in order, the chosen one marked', async () => {
  await click('.nav[data-view="play"]');
  await click('#view [data-map="VLMP_002"]');
  // Each card as [map, chosen, kept]: kept when it is the same element as before the search.
  const afterSearch = async (text) => {
    await inPage(`document.querySelectorAll('#view .map-grid [data-map]').forEach((c) => { c.dataset.old = '1'; });`);
    await typeInto('#mapSearch', text);
    return inPage(`return [...document.querySelectorAll('#view .map-grid [data-map]')]
      .map((c) => [c.dataset.map, c.classList.contains('sel'), c.dataset.old === '1']);`);
  };
  const cases = [
    ['ASH', [['VLMP_002', true, true]]],
    ['', [['VLMP_031', false, false], ['VLMP_002', true, true], ['VLMP_009', false, false]]],
    ['ere', [['VLMP_031', false, true]]],
    ['crossing', [['VLMP_009', false, false]]],
    ['', [['VLMP_031', false, false], ['VLMP_002', true, false], ['VLMP_009', false, true]]],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(await afterSearch(text), expected, `search "${text}"`);
    assert.equal(await inPage(`return document.querySelector('#view [data-grid-count]').textContent;`), `${expected.length} of 3`);
  }
  assert.equal(await inPage(`return document.activeElement.id;`), 'mapSearch');
  await reloadWith({}, '#play');
  assert.deepEqual(consoleErrors(), []);
});

// Painted without the GPU, a marker that pulses for ever repaints the map
// under it at every step of the page's motion while the player sets up.
test('the picked start ripples a few times and then rests: nothing of the Skirmish page moves for ever', async () => {
  await click('.nav[data-view="play"]');
  await click('.slots tr[data-row="1"] td');
  // The mark's own short transitions end first.
  await driver.until(() => inPage(`return document.getAnimations().every((a) => a.animationName !== undefined);`), 'the transitions ended');
  const state = await inPage(`const mark = document.querySelector('.map-spots .spot-mark.sel');
    const all = document.getAnimations();
    return {
      picked: mark && mark.dataset.spot,
      shadow: mark && getComputedStyle(mark).boxShadow,
      ring: mark && getComputedStyle(mark).boxShadow.includes('rgb(255, 255, 255) 0px 0px 0px 3px'),
      endless: [...new Set(all.filter((a) => a.effect.getComputedTiming().iterations === Infinity).map((a) => a.animationName))],
      ripple: all.filter((a) => a.animationName === 'spot-pulse')
        .map((a) => ({ on: a.effect.target === mark, rounds: a.effect.getComputedTiming().iterations })),
    };`);
  assert.equal(state.picked, '1');
  assert.ok(state.ring, `the picked start keeps a white ring once the ripple rests: ${state.shadow}`);
  assert.deepEqual(state.ripple, [{ on: true, rounds: 3 }]);
  assert.ok(!state.endless.includes('spot-pulse'), `endless: ${state.endless}`);
  assert.deepEqual(state.endless.filter((name) => /spot|blip|holo/.test(name)), []);
});

// The page breaks any word where its box is too narrow; a label of the
// page's own word over a small box stands on one line, at the window's sizes.
test('the YOU label over the player\'s start and the chosen card\'s mark stand on one line', async () => {
  await click('.nav[data-view="play"]');
  await click('#view [data-map="VLMP_009"]');
  for (const preset of ['duel', 'ffa']) {
    await click(`#view [data-preset="${preset}"]`);
    for (const [width, height] of [[1320, 840], [1100, 700]]) {
      await driver.setWindowRect({ width, height });
      const labels = await driver.until(() => inPage(`const you = document.querySelector('#view .spot-mark.you');
        const card = document.querySelector('#view .map-card.sel');
        if (!you || !card || innerWidth !== ${width}) return null;
        const line = (el, pseudo) => { const st = getComputedStyle(el, pseudo);
          return { text: st.content, lines: Math.round((parseFloat(st.height) - parseFloat(st.paddingTop) - parseFloat(st.paddingBottom) -
            parseFloat(st.borderTopWidth) - parseFloat(st.borderBottomWidth)) / parseFloat(st.lineHeight)) }; };
        return [line(you, '::before'), line(card, '::after')];`), `the labels at ${width} px`);
      assert.deepEqual(labels, [{ text: '"YOU"', lines: 1 }, { text: '"Selected"', lines: 1 }], `${preset} at ${width} px`);
    }
  }
  await driver.setWindowRect({ width: 1320, height: 840 });
});

test('Launch starts the fake game with the writer\'s session text; a name with a line break launches', async () => {
  fs.rmSync(record, { force: true });
  await reloadWith({ 'tarn.playerName': JSON.stringify("Ana O'Brien\nthe second"), 'tarn.map': '"VLMP_002"' }, '#play');
  await click('[data-preset="big"]');
  await watchToasts();
  await click('#dock #launch');
  assert.deepEqual(await toasts(), ['Launching the battle… The demo project starts a stand-in, not the game.']);
  const got = await driver.until(() => gameRecord(record), 'the fake game to start', 20000);
  // The page's set-up as stored by its last save, written by the session writer.
  const expected = await inPage(`const get = (k) => JSON.parse(localStorage.getItem('tarn.' + k));
    return Session.toLua({ map: get('map'), playerName: get('playerName'), slots: get('slots'), options: get('options'),
      fullscreen: get('fullscreen'), size: get('size'), engine: 'emberline-fork', kind: 'skirmish', mods: [] });`);
  assert.equal(got.session_text, expected);
  assert.ok(expected.includes("PlayerName = 'Ana O\\'Brien\\010the second'"));
  assert.equal((expected.match(/AIPersonality = 'kestrune'/g) || []).length, 3);
});

test('a refused launch shows the back end\'s words', async () => {
  const manifest = fs.readFileSync(manifestFile, 'utf8');
  const broken = JSON.parse(manifest);
  broken.exe = path.join(temp, 'no-such-program');
  fs.writeFileSync(manifestFile, JSON.stringify(broken));
  try {
    await watchToasts();
    await click('#dock #launch');
    const [shown] = await toasts();
    assert.match(shown, /^Could not start: .+/);
    assert.doesNotMatch(shown, /unknown error/);
  } finally {
    fs.writeFileSync(manifestFile, manifest);
  }
});

// A zip of FILES ({name: text}) written as FILE.
function zipOf(file, files) {
  fs.writeFileSync(file, zipBytes(files));
  return file;
}

test('the dock offers missing content packs, fetches them one by one and stops at a refusal', async () => {
  const zip = zipOf(path.join(temp, 'extra.zip'), { 'data/extra.txt': 'extra' });
  const bytes = fs.readFileSync(zip);
  const pack = (id, name, sha256) => ({
    manifest_version: 1, id, name, kind: 'game-code', path: `{project}/engines/${id}/app/data/extra.txt`,
    source: { kind: 'zip', folder: `{project}/engines/${id}`, url: 'file://' + zip, sha256, bytes: bytes.length },
  });
  const contentDir = path.join(project, 'launcher', 'content');
  fs.writeFileSync(path.join(contentDir, 'a-extra.json'), JSON.stringify(pack('extra', 'Extra data', crypto.createHash('sha256').update(bytes).digest('hex'))));
  fs.writeFileSync(path.join(contentDir, 'b-broken.json'), JSON.stringify(pack('broken', 'Broken pack', '0'.repeat(64))));
  const manifest = fs.readFileSync(manifestFile, 'utf8');
  fs.writeFileSync(manifestFile, JSON.stringify({ ...JSON.parse(manifest), needs: { content: ['extra', 'broken'] } }));
  try {
    await reloadWith({}, '#home');
    const dock = () => inPage(`return [document.querySelector('#dock .dock-title').textContent, document.querySelector('#dock .dock-sub').textContent,
      document.querySelector('#dock .play-btn').textContent];`);
    assert.deepEqual(await dock(), ['One more download', 'Extra data and Broken pack · 0 MB, once', 'Continue']);
    await inPage(`window.__subs = [];
      new MutationObserver(() => { const s = document.querySelector('#dock .dock-sub'); if (s) __subs.push(s.textContent); })
        .observe(document.getElementById('dock'), { childList: true, subtree: true, characterData: true });`);
    await watchToasts();
    await click('#dock [data-content="all"]');
    const shown = await toasts(2);
    assert.equal(shown[0], 'Extra data installed.');
    assert.match(shown[1], /^Not done: .+/);
    await driver.until(async () => (await dock())[1] === 'Broken pack · 0 MB, once', 'the dock to offer what is left');
    const subs = await inPage(`return [...new Set(__subs)];`);
    assert.ok(subs.includes('1 of 2: Extra data, 0 MB and checked. A big one takes a few minutes.'), JSON.stringify(subs));
    assert.ok(subs.includes('2 of 2: Broken pack, 0 MB and checked. A big one takes a few minutes.'), JSON.stringify(subs));
  } finally {
    fs.writeFileSync(manifestFile, manifest);
    for (const f of ['a-extra.json', 'b-broken.json']) fs.rmSync(path.join(contentDir, f), { force: true });
  }
  await reloadWith({}, '#home');
  assert.equal(await inPage(`return document.querySelector('#dock .dock-title').textContent;`), 'Ready to play');
});

function writeMod(folder, name, uid) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'mod_info.lua'), `name = ${JSON.stringify(name)}\nuid = '${uid}'\nversion = 3\nauthor = 'Tests'\n`);
}

test('the mods window: names stay text, a switch lands in settings.json, a hostile zip is refused in the toast', async () => {
  writeMod(path.join(modsFolder, 'evil'), '<img src=x onerror=window.__pwned=1>', 'evil-uid');
  await reloadWith({}, '#play');
  await click('#openMods');
  await driver.until(() => inPage(`return !!document.querySelector('#modsList [data-mod="evil-uid"]');`), 'the mod in the window');
  const shown = await inPage(`return { open: document.getElementById('modsDialog').open, imgs: document.querySelectorAll('#modsList img').length,
    text: document.getElementById('modsList').textContent, pwned: !!window.__pwned };`);
  assert.deepEqual([shown.open, shown.imgs, shown.pwned], [true, 0, false]);
  assert.ok(shown.text.includes('<img src=x onerror=window.__pwned=1>'));

  await click('#modsList [data-mod="evil-uid"][data-on="1"]');
  await driver.until(() => inPage(`return !!document.querySelector('#modsList [data-mod="evil-uid"][data-on="0"]');`), 'the switch to read On');
  assert.equal(await inPage(`return document.getElementById('modsDialog').open;`), true);  // a switch keeps the window open
  const settings = JSON.parse(fs.readFileSync(path.join(project, 'launcher', 'settings.json'), 'utf8'));
  assert.ok(JSON.stringify(settings.mods).includes('evil-uid'), JSON.stringify(settings));
  assert.match(await inPage(`return document.querySelector('#view .panel-head #openMods').parentElement.textContent;`), /Mods · 1 on/);

  const hostile = zipOf(path.join(temp, 'hostile.zip'), { 'mod/mod_info.lua': "name = 'x'\nuid = 'x'\n", 'other/readme.txt': 'more' });
  const { stdout } = await run(path.join(binDir, 'tarn-invoke'), ['mod_install', JSON.stringify({ path: hostile })],
    { env: { ...process.env, TARN_PROJECT: project, HOME: temp } });
  const refused = JSON.parse(stdout);
  assert.equal(refused.ok, false);
  await watchToasts();
  await typeInto('#modPath', hostile);
  await click('#modInstall');
  assert.deepEqual(await toasts(), [refused.error]);
  assert.deepEqual(fs.readdirSync(modsFolder).sort(), ['evil']);
});

test('paths dropped while the mods window is open are installed one by one; once closed, none is', async () => {
  const one = path.join(temp, 'drop', 'mod-one');
  const two = path.join(temp, 'drop', 'mod-two');
  writeMod(one, 'Mod one', 'one-uid');
  writeMod(two, 'Mod two', 'two-uid');
  const emit = (paths) => inPage(`await window.__TARN__.event.emit('tarn://drag-drop', { type: 'drop', paths: arguments[0] });`, [paths]);
  await inPage(`if (!document.getElementById('modsDialog').open) document.getElementById('openMods').click();`);
  await watchToasts();
  await emit([one, '  ', two]);
  // Each is named as the list names it (its mod_info.lua's name), not by its folder.
  assert.deepEqual(await toasts(2), ['Installed: Mod one. Turn it on below.', 'Installed: Mod two. Turn it on below.']);
  await driver.until(() => inPage(`return !!document.querySelector('#modsList [data-mod="two-uid"]');`), 'the new mods in the window');

  await click('#modsDialog button[type="submit"]');
  const three = path.join(temp, 'drop', 'mod-three');
  writeMod(three, 'Mod three', 'three-uid');
  await watchToasts();
  await emit([three]);
  assert.deepEqual(await toasts(), ['To install a mod, open Mods (Skirmish page) and drop it there.']);
  assert.equal(fs.existsSync(path.join(modsFolder, 'mod-three')), false);
  assert.deepEqual(consoleErrors(), []);
});

// The GameMods of a session text, in order.
const sessionMods = (text) => [...text.split('GameOptions = {')[0].matchAll(/\buid = '([^']*)'/g)].map((m) => m[1]);

test('the page and the dock count the mods the mods window read, and Launch plays those', async () => {
  const settingsFile = path.join(project, 'launcher', 'settings.json');
  const kept = fs.readFileSync(settingsFile, 'utf8');
  // [the page's "Mods · N on", the dock's "N mods on"]
  const counts = () => inPage(`const head = document.querySelector('#view #openMods').parentElement.textContent;
    const dock = document.querySelector('#dock .dock-sub').textContent;
    return [(head.match(/· (\\d+) on/) || [0, 0])[1], (dock.match(/(\\d+) mods? on/) || [0, 0])[1]].map(Number);`);
  const shownOn = () => inPage(`return [...document.querySelectorAll('#modsList [data-mod][data-on="0"]')].map((b) => b.dataset.mod);`);
  const cases = [
    { name: 'a mod that left, then Look for new mods', there: ['alpha', 'beta'], press: '#modsRescan',
      change: () => fs.rmSync(path.join(modsFolder, 'beta'), { recursive: true }), before: 2, on: ['alpha-uid'] },
    { name: 'a mod put back while still switched on, then the window opened', there: ['alpha'], press: '#openMods',
      change: () => writeMod(path.join(modsFolder, 'beta'), 'beta', 'beta-uid'), before: 1, on: ['alpha-uid', 'beta-uid'] },
  ];
  try {
    for (const c of cases) {
      fs.rmSync(modsFolder, { recursive: true, force: true });
      for (const name of c.there) writeMod(path.join(modsFolder, name), name, name + '-uid');
      fs.writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(kept), mods: ['alpha-uid', 'beta-uid'] }));
      await reloadWith({ 'tarn.map': '"VLMP_002"' }, '#play');
      await driver.until(async () => (await counts()).every((n) => n === c.before), `${c.name}: ${c.before} on at first`);

      if (c.press !== '#openMods') await click('#openMods');
      c.change();
      await click(c.press);
      await driver.until(async () => JSON.stringify(await shownOn()) === JSON.stringify(c.on), `${c.name}: the window's list`);
      assert.deepEqual(await counts(), [c.on.length, c.on.length], c.name);
      await click('#modsDialog button[type="submit"]');

      fs.rmSync(record, { force: true });
      await click('#dock #launch');
      const got = await driver.until(() => gameRecord(record), `${c.name}: the fake game to start`, 20000);
      assert.deepEqual(sessionMods(got.session_text), c.on, c.name);
    }
  } finally {
    fs.writeFileSync(settingsFile, kept);
    fs.rmSync(modsFolder, { recursive: true, force: true });
  }
});

// The Maps page's Look for new maps, answered.
async function readMapsAgain() {
  await click('.nav[data-view="maps"]');
  await watchToasts();
  await click('#refreshMaps');
  await toasts();
}

test('Home features another map once its own has left the catalog, and keeps it for the run otherwise', async () => {
  await reloadWith({}, '#home');
  const featured = () => inPage(`const b = document.querySelector('#view .holo [data-map]'); return b ? b.dataset.map : null;`);
  const first = await driver.until(featured, 'a featured map');
  const away = path.join(temp, 'away-' + first);
  fs.renameSync(path.join(game, 'maps', first), away);
  try {
    await click('.nav[data-view="play"]');
    await click('.nav[data-view="home"]');
    assert.equal(await featured(), first);  // chosen once per run

    await readMapsAgain();
    await click('.nav[data-view="home"]');
    const next = await featured();
    assert.notEqual(next, first);
    assert.ok(MAPS.some(([folder]) => folder === next), next);
    await click('#view .holo [data-map]');
    const title = await driver.until(() => inPage(`const h = document.querySelector('#view .setup-top h2'); return h && h.textContent;`), 'Skirmish');
    assert.equal(title, MAPS.find(([folder]) => folder === next)[1]);
  } finally {
    fs.renameSync(away, path.join(game, 'maps', first));
    await readMapsAgain();
  }
});

// The page's "Mods · N on" and the dock's "N mods on", as numbers.
const modsOnCounts = () => inPage(`const head = document.querySelector('#view #openMods').parentElement.textContent;
  const dock = document.querySelector('#dock .dock-sub').textContent;
  return [(head.match(/· (\\d+) on/) || [0, 0])[1], (dock.match(/(\\d+) mods? on/) || [0, 0])[1]].map(Number);`);

// The dock as [title, sub-line, button, whether the button is disabled].
const dockNow = () => inPage(`const b = document.querySelector('#dock .play-btn');
  return [document.querySelector('#dock .dock-title').textContent, document.querySelector('#dock .dock-sub').textContent,
    b.textContent, b.disabled];`);

// Alpha and Beta in the player's mods folder, both switched on in settings.json
// (KEPT, the file's text to build on); gives the settings' path.
function twoModsOn(kept) {
  const settingsFile = path.join(project, 'launcher', 'settings.json');
  fs.rmSync(modsFolder, { recursive: true, force: true });
  writeMod(path.join(modsFolder, 'alpha'), 'Alpha', 'alpha-uid');
  writeMod(path.join(modsFolder, 'beta'), 'Beta', 'beta-uid');
  fs.writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(kept), mods: ['alpha-uid', 'beta-uid'] }));
  return settingsFile;
}

test('Launch with a map or a mod that has gone: the page and the dock say so, and nothing starts', async () => {
  const sessions = path.join(project, 'play', 'sessions');
  const sessionFiles = () => (fs.existsSync(sessions) ? fs.readdirSync(sessions).length : 0);
  const settingsFile = path.join(project, 'launcher', 'settings.json');
  const kept = fs.readFileSync(settingsFile, 'utf8');
  const ready = (line) => ['Ready', line, 'Launch', false];
  const cases = [
    { name: 'a game map removed, the maps not read again: the back end refuses, then the page and the dock say it is gone', map: 'VLMP_002',
      gone: () => path.join(game, 'maps', 'VLMP_002'), readAgain: false,
      dock: ready('2 armies · 1 AI · Multi-core · unit cap 1000'), toast: 'Could not start: You don\'t have this map.',
      afterPanel: /^Selected mapVLMP_002You don't have this map\. Put it in your maps folder/,
      afterDock: ['You don\'t have this map.', '2 armies · 1 AI · Multi-core · unit cap 1000', 'Launch', true] },
    { name: 'a map of your own deleted, the maps read again: the page and the dock say it is gone', map: 'MINE_01',
      own: ['MINE_01', 'My own hill', 2, 1024], gone: () => path.join(ownMaps, 'MINE_01'), readAgain: true,
      panel: /You don't have this map\. Put it in your maps folder/,
      dock: ['You don\'t have this map.', '2 armies · 1 AI · Multi-core · unit cap 1000', 'Launch', true], toast: null },
    { name: 'a switched-on mod removed, no Look for new mods: refused by its name, then counted as gone', map: 'VLMP_002', mods: true,
      gone: () => path.join(modsFolder, 'beta'), readAgain: false, counts: [[2, 2], [1, 1]],
      dock: ready('2 armies · 1 AI · Multi-core · unit cap 1000 · 2 mods on'), toast: 'Could not start: You don\'t have the mod Beta.' },
    // gone while another page was open: the way back to Skirmish reads the mods again, and the dock names it until Launch refuses
    ...['maps', 'settings'].map((page) => ({
      name: `a switched-on mod removed while ${page} was open: named by the dock, refused by Launch, then counted as gone`, map: 'VLMP_002',
      mods: true, gone: () => path.join(modsFolder, 'beta'), readAgain: false, away: page, counts: [[2, 2], [1, 1]],
      dock: ready('Beta gone · 2 armies · 1 AI · Multi-core · unit cap 1000 · 1 mod on'), toast: 'Could not start: You don\'t have the mod Beta.' })),
  ];
  const panel = () => inPage(`return document.querySelector('#view .setup-top').textContent;`);
  try {
    for (const c of cases) {
      if (c.own) {
        writeMap(ownMaps, c.own);
        await readMapsAgain();
      }
      if (c.mods) twoModsOn(kept);
      const away = path.join(temp, 'away-' + path.basename(c.gone()));
      try {
        await reloadWith({ 'tarn.map': JSON.stringify(c.map) }, '#play');
        assert.doesNotMatch(await panel(), /You don't have this map/, c.name);
        if (c.counts) await driver.until(async () => JSON.stringify(await modsOnCounts()) === JSON.stringify(c.counts[0]), `${c.name}: the mods on`);
        if (c.away) await click(`.nav[data-view="${c.away}"]`);
        fs.renameSync(c.gone(), away);
        if (c.away) {
          await click('.nav[data-view="play"]');
          await driver.until(async () => (await dockNow())[1] === c.dock[1], `${c.name}: the dock back on Skirmish`);
        }
        if (c.readAgain) {
          await readMapsAgain();
          await click('.nav[data-view="play"]');
        }
        if (c.panel) assert.match(await panel(), c.panel, c.name);
        assert.deepEqual(await dockNow(), c.dock, c.name);

        const before = sessionFiles();
        fs.rmSync(record, { force: true });
        await watchToasts();
        if (!c.dock[3]) {
          await click('#dock #launch');
          assert.deepEqual(await toasts(), [c.toast], c.name);
        }
        if (c.counts) await driver.until(async () => JSON.stringify(await modsOnCounts()) === JSON.stringify(c.counts[1]), `${c.name}: the mods left`);
        if (c.afterDock) {
          await driver.until(async () => (await dockNow())[0] === c.afterDock[0], `${c.name}: the dock after the refusal`);
          assert.deepEqual(await dockNow(), c.afterDock, c.name);
          assert.match(await panel(), c.afterPanel, c.name);
          assert.deepEqual(await inPage(`return [...document.querySelectorAll('#view .map-card.sel')].map((m) => m.dataset.map);`), [], c.name);
        }
        assert.deepEqual(await inPage(`return __toasts;`), c.toast ? [c.toast] : [], c.name);
        assert.equal(sessionFiles(), before, c.name);
        assert.equal(fs.existsSync(record), false, c.name);
      } finally {
        if (c.own) fs.rmSync(away, { recursive: true, force: true });
        else fs.renameSync(away, c.gone());
        if (c.afterDock) await readMapsAgain();  // the map is back for the cases after
      }
    }
  } finally {
    fs.writeFileSync(settingsFile, kept);
    fs.rmSync(modsFolder, { recursive: true, force: true });
  }
  await readMapsAgain();
  assert.deepEqual(consoleErrors(), []);
});

// The window's smallest size, its own and the screen's.
const WINDOW_SIZES = [[1100, 700], [1320, 840], [1920, 1080]];

async function windowAt(width, height) {
  await driver.setWindowRect({ width, height });
  await driver.until(async () => (await driver.execute('return innerWidth;')) === width, `the window at ${width} px`);
}

test('a mod named with one word of 5,000 letters stays within the mods window; a refused Launch names it and a second one, shortened, whole', async () => {
  const settingsFile = path.join(project, 'launcher', 'settings.json');
  const kept = fs.readFileSync(settingsFile, 'utf8');
  const name = 'Durnmarch'.repeat(556).slice(0, 5000);
  const second = 'Velmora'.repeat(715).slice(0, 5000) + 'End';
  const folder = path.join(modsFolder, 'long');
  const secondFolder = path.join(modsFolder, 'long2');
  const shortened = (n) => n.slice(0, 40) + '…' + n.slice(-19);
  fs.rmSync(modsFolder, { recursive: true, force: true });
  fs.writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(kept), mods: ['long-uid', 'long2-uid'] }));
  try {
    for (const [width, height] of WINDOW_SIZES) {
      const at = `${width} × ${height}`;
      writeMod(folder, name, 'long-uid');
      writeMod(secondFolder, second, 'long2-uid');
      await windowAt(width, height);
      await reloadWith({ 'tarn.map': '"VLMP_002"' }, '#play');
      await click('#openMods');
      await driver.until(() => inPage(`return !!document.querySelector('#modsList [data-modremove="long-uid"]');`), `the mod in the window at ${at}`);
      // How far the list scrolls sideways; the row's buttons, each scrolled to, inside the list and the window.
      const list = await inPage(`const list = document.getElementById('modsList');
        const box = list.getBoundingClientRect();
        const row = list.querySelector('[data-mod="long-uid"]').closest('.lm');
        return { sideways: list.scrollWidth - list.clientWidth, buttons: [...row.querySelectorAll('button')].map((b) => {
          b.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          const r = b.getBoundingClientRect();
          const inside = r.left >= box.left && r.right <= box.right && r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;
          return b.textContent + (inside ? '' : ' out of view');
        }) };`);
      assert.deepEqual(list, { sideways: 0, buttons: ['Remove', 'On'] }, at);
      assert.deepEqual(await driver.execute(FIT_CHECK, ['#modsDialog', BY_DESIGN]), [], at);
      await click('#modsDialog button[type="submit"]');

      fs.rmSync(folder, { recursive: true });
      fs.rmSync(secondFolder, { recursive: true });
      await inPage(`const t = document.getElementById('toast'); t.textContent = ''; t.classList.remove('show');`);
      await click('#dock #launch');
      // Measured while it shows: its words inside its box, none cut off at its foot, the box inside the window.
      const toast = await driver.until(() => inPage(`const t = document.getElementById('toast');
        if (!t.classList.contains('show') || !t.textContent) return null;
        const r = t.getBoundingClientRect();
        return { text: t.textContent, overflow: t.scrollWidth - t.clientWidth, cut: t.scrollHeight - t.clientHeight,
          inWindow: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight };`), `the toast at ${at}`);
      assert.deepEqual(toast, {
        text: `Could not start: You don't have the mod ${shortened(name)}. You don't have the mod ${shortened(second)}.`,
        overflow: 0, cut: 0, inWindow: true }, at);
    }
  } finally {
    fs.writeFileSync(settingsFile, kept);
    fs.rmSync(modsFolder, { recursive: true, force: true });
    await windowAt(1320, 840);
  }
  assert.deepEqual(consoleErrors(), []);
});

// At the window's smallest size, with the list full: the row of a mod named
// by 5,000 letters stood 1,847 px tall, its switch far down the list, and its
// "gone" toast was a wall of letters drawn behind the mods window.
test('at the smallest size a mod named by 5,000 letters has a row like a short name\'s, its switch in sight, and its "gone" toast, shortened, shows above the mods window', async () => {
  const settingsFile = path.join(project, 'launcher', 'settings.json');
  const kept = fs.readFileSync(settingsFile, 'utf8');
  const name = 'Durnmarch'.repeat(556).slice(0, 5000);
  const shortened = name.slice(0, 40) + '…' + name.slice(-19);
  const folder = path.join(modsFolder, 'long');
  const fillers = Array.from({ length: 9 }, (_, i) => `Filler ${i + 1}`);
  fs.rmSync(modsFolder, { recursive: true, force: true });
  for (const filler of fillers) writeMod(path.join(modsFolder, filler.replace(' ', '')), filler, `${filler.replace(' ', '').toLowerCase()}-uid`);
  writeMod(folder, name, 'long-uid');
  fs.writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(kept), mods: ['filler1-uid', 'long-uid'] }));
  try {
    await windowAt(1100, 700);
    await reloadWith({ 'tarn.map': '"VLMP_002"' }, '#play');
    await click('#openMods');
    await driver.until(() => inPage(`return !!document.querySelector('#modsList [data-modremove="long-uid"]');`), 'the mod in the window');
    // The long row against a short one; the long row brought to the list's top: its buttons inside the list.
    const rows = await inPage(`const list = document.getElementById('modsList');
      const row = (uid) => list.querySelector('[data-mod="' + uid + '"]').closest('.lm');
      const long = row('long-uid');
      list.scrollTop += long.getBoundingClientRect().top - list.getBoundingClientRect().top;
      const box = list.getBoundingClientRect();
      const b = long.querySelector('b');
      const words = b.parentElement.getBoundingClientRect();
      return { name: [b.textContent, b.title], heights: [long, row('filler1-uid')].map((r) => Math.round(r.getBoundingClientRect().height)),
        buttons: [...long.querySelectorAll('button')].map((button) => {
          const r = button.getBoundingClientRect();
          const middle = (r.top + r.bottom) / 2;
          return button.textContent + (r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right ? '' : ' out of sight') +
            (middle > words.top && middle < words.bottom && r.left >= words.right ? '' : ' not beside the name');
        }) };`);
    assert.deepEqual([rows.name, rows.buttons], [[shortened, name], ['Remove', 'On']]);
    assert.ok(rows.heights[0] <= 2 * rows.heights[1], `the long row ${rows.heights[0]} px, a short one ${rows.heights[1]} px`);

    // Gone from the folder while the window is open: Look for new mods says so in the toast.
    fs.rmSync(folder, { recursive: true });
    await inPage(`const t = document.getElementById('toast'); t.textContent = ''; t.classList.remove('show');`);
    await click('#modsRescan');
    // The toast at rest: its words, and its top edge where the mods window lies.
    const toastNow = () => inPage(`const t = document.getElementById('toast');
      if (!t.classList.contains('show') || !t.textContent || t.getAnimations().length) return null;
      const [r, d] = [t, document.getElementById('modsDialog')].map((e) => e.getBoundingClientRect());
      return { text: t.textContent, top: r.top, left: Math.max(r.left, d.left) + 8, right: Math.min(r.right, d.right) - 8,
        overDialog: r.top > d.top && r.top < d.bottom, width: innerWidth };`);
    const toast = await driver.until(toastNow, 'the toast, at rest');
    assert.equal(toast.text, shortened + ' was on and has gone from your mods folder: your battles play without it.');
    assert.ok(toast.overDialog, 'the toast\'s top edge lies over the mods window');
    // Drawn above the window, its top edge shows in the toast's own blue (#2f6fe0) where the window lies. The
    // web view gives its picture with its next frame: a pixel of the page's corner changes each frame meanwhile.
    await inPage(`const tick = document.createElement('div');
      tick.id = 'frameTick';
      tick.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; background: #000;';
      document.body.append(tick);
      let n = 0;
      const step = () => { if (tick.isConnected) { tick.style.opacity = n++ % 2 ? '0.5' : '0.6'; requestAnimationFrame(step); } };
      step();`);
    const blue = ([r, g, b]) => Math.abs(r - 47) <= 40 && Math.abs(g - 111) <= 40 && Math.abs(b - 224) <= 40;
    const edge = await driver.until(async () => {
      const shot = readPng(await driver.screenshot());
      const after = await toastNow();
      if (!after || after.top !== toast.top) return null;  // the toast moved meanwhile: look again
      const scale = shot.width / toast.width;
      const seen = [];
      for (let x = Math.ceil(toast.left * scale); x < toast.right * scale; x += 40) seen.push(shot.at(x, Math.floor(toast.top * scale)));
      return seen;
    }, 'a picture of the window with the toast at rest', 30000);
    await inPage(`document.getElementById('frameTick').remove();`);
    assert.ok(edge.length >= 5 && edge.every(blue), `the toast's edge over the window: ${JSON.stringify(edge)}`);
  } finally {
    await inPage(`const d = document.getElementById('modsDialog'); if (d.open) d.close();`);
    fs.writeFileSync(settingsFile, kept);
    fs.rmSync(modsFolder, { recursive: true, force: true });
    await windowAt(1320, 840);
  }
  assert.deepEqual(consoleErrors(), []);
});

test('a map named by 5,000 letters, chosen: its heading is shortened, whole in its title, and the armies and options stay where a short name leaves them', async () => {
  const name = 'Basinridge'.repeat(500);
  // VLMP_009's twin but for its name: two starts, 1024 units, the same preview and description.
  writeMap(ownMaps, ['LONG_01', name, 2, 1024]);
  await readMapsAgain();
  // The Selected map heading, and how far down the Skirmish page the Armies and Game options panels start.
  const pageWith = async (map) => {
    await reloadWith({ 'tarn.map': JSON.stringify(map) }, '#play');
    return inPage(`const view = document.getElementById('view');
      const down = (title) => {
        const head = [...view.querySelectorAll('.panel-title')].find((t) => t.textContent === title);
        return Math.round(head.closest('.panel').getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop);
      };
      const h2 = view.querySelector('.setup-top h2');
      return { heading: [h2.textContent, h2.title], armies: down('Armies'), options: down('Game options') };`);
  };
  try {
    for (const [width, height] of WINDOW_SIZES) {
      const at = `${width} × ${height}`;
      await windowAt(width, height);
      const short = await pageWith('VLMP_009');
      const long = await pageWith('LONG_01');
      assert.deepEqual(long.heading, [name.slice(0, 40) + '…' + name.slice(-19), name], at);
      // The shortened name may take a line or two more than "Durnmarch Crossing"; never more.
      for (const panel of ['armies', 'options']) {
        assert.ok(long[panel] - short[panel] <= 80, `${at}: ${panel} at ${long[panel]} px, ${short[panel]} px with a short name`);
      }
      // Home's dock names the map shortened, whole in its title: the window's size after it is not cut off.
      await click('.nav[data-view="home"]');
      const dock = await driver.until(() => inPage(`const sub = document.querySelector('#dock .dock-sub');
        const named = sub.querySelector('span[title]');
        return named && [sub.textContent, named.title, sub.scrollWidth <= sub.clientWidth];`), `${at}: Home's dock`);
      assert.deepEqual(dock, [name.slice(0, 20) + '…' + name.slice(-9) + ' · Window 1920x1080', name, true], at);
    }
  } finally {
    fs.rmSync(path.join(ownMaps, 'LONG_01'), { recursive: true, force: true });
    await readMapsAgain();
    await windowAt(1320, 840);
  }
  assert.deepEqual(consoleErrors(), []);
});

test('a turned-on mod named by 5,000 letters whose folder went: the dock shows "gone" whole, and drops it once Launch has said it', async () => {
  const settingsFile = path.join(project, 'launcher', 'settings.json');
  const kept = fs.readFileSync(settingsFile, 'utf8');
  const name = 'Verylongmod'.repeat(455).slice(0, 4990) + 'Cool Tails';
  const folder = path.join(modsFolder, 'long');
  const shown = '2 armies · 1 AI · Multi-core · unit cap 1000';
  fs.rmSync(modsFolder, { recursive: true, force: true });
  writeMod(path.join(modsFolder, 'alpha'), 'Alpha', 'alpha-uid');
  fs.writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(kept), mods: ['alpha-uid', 'long-uid'] }));
  // The dock's sub-line, and whether its word "gone" is drawn: the line is
  // cut at its box's edge with "…", so its text up to that word and a "…"
  // after it fit in that box, which is inside the dock and the window.
  const dockGone = () => inPage(`const sub = document.querySelector('#dock .dock-sub');
    const text = sub.textContent;
    const probe = sub.cloneNode();
    probe.style.cssText = 'position: absolute; visibility: hidden; overflow: visible; width: auto; max-width: none;';
    probe.textContent = text.slice(0, text.indexOf(' gone') + ' gone'.length) + '…';
    sub.parentElement.appendChild(probe);
    const needs = probe.getBoundingClientRect().width;
    probe.remove();
    const box = sub.getBoundingClientRect();
    const inside = (e) => { const r = e.getBoundingClientRect(); return box.left >= r.left && box.right <= r.right; };
    return [text, needs <= sub.clientWidth && box.left >= 0 && box.right <= innerWidth &&
      inside(sub.closest('.dock-status')) && inside(document.getElementById('dock'))];`);
  try {
    for (const [width, height] of WINDOW_SIZES) {
      const at = `${width} × ${height}`;
      writeMod(folder, name, 'long-uid');
      await windowAt(width, height);
      await reloadWith({ 'tarn.map': '"VLMP_002"' }, '#play');
      await driver.until(async () => (await dockNow())[1] === shown + ' · 2 mods on', `${at}: the mods on`);
      await click('.nav[data-view="maps"]');
      fs.rmSync(folder, { recursive: true });
      await click('.nav[data-view="play"]');
      await driver.until(async () => (await dockNow())[1].includes(' gone · '), `${at}: the dock back on Skirmish`);
      assert.deepEqual(await dockGone(), [name.slice(0, 20) + '…' + name.slice(-9) + ' gone · ' + shown + ' · 1 mod on', true], at);
    }
    // The Launch that says it, then the one that plays without it: the dock no longer names it.
    await watchToasts();
    await click('#dock #launch');
    assert.deepEqual(await toasts(), [`Could not start: You don't have the mod ${name.slice(0, 40)}…${name.slice(-19)}.`]);
    await driver.until(async () => (await dockNow())[1] === shown + ' · 1 mod on', 'the dock after the refusal');
    fs.rmSync(record, { force: true });
    await click('#dock #launch');
    const started = await driver.until(() => gameRecord(record), 'the fake game to start', 20000);
    assert.match(started.session_text, /alpha-uid/);
    assert.doesNotMatch(started.session_text, /long-uid/);
    assert.deepEqual(await dockNow(), ['Ready', shown + ' · 1 mod on', 'Launch', false]);
  } finally {
    fs.writeFileSync(settingsFile, kept);
    fs.rmSync(modsFolder, { recursive: true, force: true });
    await windowAt(1320, 840);
  }
  assert.deepEqual(consoleErrors(), []);
});

test('with fewer than two armies the dock says why Launch is off, and counts one army as "1 army"', async () => {
  await reloadWith({ 'tarn.map': '"VLMP_009"' }, '#play');
  const choose = (css, value) => inPage(`const list = document.querySelector(arguments[0]); list.value = arguments[1];
    list.dispatchEvent(new Event('change', { bubbles: true }));`, [css, value]);
  const tooFew = (line) => ['Launch needs two armies', line, 'Launch', true];
  // One after the other, on a map of two starts: [what, the change, the dock after it]
  const steps = [
    ['the AI\'s start made open', () => choose('.slots select[data-slot="1"]', 'open'), tooFew('1 army · 0 AI · Multi-core · unit cap 1000')],
    ['spectating: the player\'s army an AI', () => click('#spectate'), tooFew('1 army · 1 AI · you spectate · Multi-core · unit cap 1000')],
    ['an AI on the open start', () => choose('.slots select[data-slot="1"]', 'ai:easy'),
      ['Ready', '2 armies · 2 AI · you spectate · Multi-core · unit cap 1000', 'Launch', false]],
  ];
  for (const [what, change, dock] of steps) {
    await change();
    await driver.until(async () => (await dockNow())[1] === dock[1], `${what}: the dock's line`);
    assert.deepEqual(await dockNow(), dock, what);
  }
  assert.deepEqual(consoleErrors(), []);
});

// Saves the Skirmish set-up as NAME through the page; gives the stored list.
async function saveSetupAs(name) {
  await watchToasts();
  await typeInto('#presetName', name);
  await click('#presetSave');
  assert.deepEqual(await toasts(), ['Saved: ' + name]);
  return inPage(`return localStorage.getItem('tarn.presets');`);
}

test('Load says "Loaded" only of a whole set-up; a mod that can\'t be switched or has gone is named, with why', async () => {
  const kept = fs.readFileSync(path.join(project, 'launcher', 'settings.json'), 'utf8');
  const unreadable = '{ "gameDir": "' + game + '", "mods": [';
  // The back end's own refusal of a switch while settings.json is unreadable.
  const refusal = async () => {
    fs.writeFileSync(path.join(project, 'launcher', 'settings.json'), unreadable);
    const { stdout } = await run(path.join(binDir, 'tarn-invoke'), ['set_mod', JSON.stringify({ uid: 'beta-uid', on: true })],
      { env: { ...process.env, TARN_PROJECT: project, HOME: temp } });
    return JSON.parse(stdout).error;
  };
  // Each case saves "Both mods" with both on, switches Beta off and draws the
  // page again, then changes what CHANGE changes before Load. MODS is what
  // settings.json switches on after it (null: its bytes are left as they were).
  const cases = [
    { name: 'the whole set-up', change: () => {}, toast: () => 'Loaded: Both mods', counts: [2, 2], mods: ['alpha-uid', 'beta-uid'] },
    { name: 'settings.json made unreadable: no mod can be switched', change: () => fs.writeFileSync(path.join(project, 'launcher', 'settings.json'), unreadable),
      toast: (refused) => 'Loaded Both mods, but not its mods as saved. Alpha and Beta weren\'t switched on: ' + refused,
      counts: [0, 0], mods: null },
    { name: 'Beta\'s folder removed, no Look for new mods', change: () => fs.rmSync(path.join(modsFolder, 'beta'), { recursive: true }),
      toast: () => 'Loaded Both mods, but not its mods as saved. You don\'t have the mod Beta. Put it in your mods folder (Mods, Open mods folder), then Look for new mods.',
      counts: [1, 1], mods: ['alpha-uid'] },
  ];
  try {
    twoModsOn(kept);
    const refused = await refusal();
    assert.match(refused, /settings\.json can't be read \(it is not valid JSON\), so it was left as it is/);
    for (const c of cases) {
      const settingsFile = twoModsOn(kept);
      await reloadWith({ 'tarn.map': '"VLMP_002"' }, '#play');
      await driver.until(async () => JSON.stringify(await modsOnCounts()) === '[2,2]', `${c.name}: both on`);
      const presets = await saveSetupAs('Both mods');
      fs.writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(kept), mods: ['alpha-uid'] }));
      await reloadWith({ 'tarn.map': '"VLMP_009"', 'tarn.presets': presets }, '#play');
      await driver.until(async () => JSON.stringify(await modsOnCounts()) === '[1,1]', `${c.name}: one on`);
      c.change();
      const bytes = fs.readFileSync(settingsFile, 'utf8');

      await inPage(`const list = document.querySelector('[data-field="preset"]'); list.value = '0';
        list.dispatchEvent(new Event('change', { bubbles: true }));`);
      await watchToasts();
      await click('#presetLoad');
      assert.deepEqual(await toasts(), [c.toast(refused)], c.name);
      assert.equal(await inPage(`return document.querySelector('#view .setup-top h2').textContent;`), 'Ashen Fields', c.name);
      assert.deepEqual(await modsOnCounts(), c.counts, c.name);
      const after = fs.readFileSync(settingsFile, 'utf8');
      if (c.mods) assert.deepEqual(JSON.parse(after).mods, c.mods, c.name);
      else assert.equal(after, bytes, c.name);
    }
  } finally {
    fs.writeFileSync(path.join(project, 'launcher', 'settings.json'), kept);
    fs.rmSync(modsFolder, { recursive: true, force: true });
  }
  assert.deepEqual(consoleErrors(), []);
});

// What the Settings page's game folder does to settings.json as it stands.
test('a game folder set over a settings file of JSON that is no object leaves its bytes, and says so; an empty or blank one takes it', async () => {
  const settingsFile = path.join(project, 'launcher', 'settings.json');
  const kept = fs.readFileSync(settingsFile, 'utf8');
  const refused = (reason) => `${settingsFile} can't be read (${reason}), so it was left as it is and nothing was saved. ` +
    'Mend it, or move it out of the way to start with no settings, then try again.';
  const saved = `{\n  "gameDir": ${JSON.stringify(fs.realpathSync(game))}\n}`;
  // [the file's bytes, the toast, the file's bytes after]
  const cases = [
    ['[]', refused('it holds a list, not an object of settings'), '[]'],
    ['["keep"]', refused('it holds a list, not an object of settings'), '["keep"]'],
    ['"x"', refused('it holds a text, not an object of settings'), '"x"'],
    ['null', refused('it holds null, not an object of settings'), 'null'],
    ['{', refused('it is not valid JSON'), '{'],
    ['', 'Game folder saved', saved],
    [' \n\t \n', 'Game folder saved', saved],
  ];
  try {
    await reloadWith({}, '#settings');
    for (const [bytes, toast, after] of cases) {
      fs.writeFileSync(settingsFile, bytes);
      await inPage(`const f = document.getElementById('gameDir'); f.value = ''; f.focus();`);
      await watchToasts();
      await driver.type(await driver.find('#gameDir'), game + '\uE007');
      assert.deepEqual(await toasts(), [toast], JSON.stringify(bytes));
      assert.equal(fs.readFileSync(settingsFile, 'utf8'), after, JSON.stringify(bytes));
    }
  } finally {
    fs.writeFileSync(settingsFile, kept);
  }
});

// A click that leaves the picked start where it was: no ripple, from a page
// where nothing was picked yet. An AI's row, which moves the pick, ripples.
test('the picked start ripples only when the pick changes: not for the own row, an open row or its own marker', async () => {
  const ripples = () => inPage(`return document.getAnimations().filter((a) => a.animationName === 'spot-pulse')
    .map((a) => a.effect.target.dataset.spot);`);
  const cases = [
    ['the chosen faction in the own row, nothing picked before', '.slots tr[data-row="0"] .fac.on', []],
    ['an open row', '.slots tr[data-row="2"] td', []],
    ['the own start\'s marker', '.map-spots [data-spot="0"]', []],
    ['an AI\'s row', '.slots tr[data-row="1"] td', ['1']],
  ];
  for (const [name, target, expected] of cases) {
    await reloadWith({ 'tarn.map': '"VLMP_031"' }, '#play');
    assert.deepEqual(await ripples(), [], `${name}: none at first`);
    // A listener added after the page's own runs after it: once it has seen
    // the click, the page has answered it.
    await inPage(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });
      window.__clicked = false; document.addEventListener('click', () => { window.__clicked = true; }, { once: true });`, [target]);
    await click(target);
    await driver.until(() => inPage(`return window.__clicked;`), `${name}: the click answered`);
    assert.deepEqual(await ripples(), expected, name);
    assert.equal(await inPage(`return document.querySelectorAll('.map-spots .spot-mark.sel').length;`), 1, name);
  }
});

test('the picked start ripples on a pick only: a redraw carries it on, and draws none once it has run', async () => {
  await reloadWith({ 'tarn.map': '"VLMP_031"' }, '#play');
  // The ripple animations on the page: their start, their delay (negative when carried on) and whether they ran out.
  const ripples = () => inPage(`return document.getAnimations().filter((a) => a.animationName === 'spot-pulse').map((a) => {
    const t = a.effect.getComputedTiming();
    return { spot: a.effect.target.dataset.spot, delay: t.delay, over: (a.currentTime || 0) >= t.endTime };
  });`);
  const sameFaction = '.slots tr[data-row="1"] .fac.on';
  // The slots table runs on under the dock: its row is brought up to be clicked.
  const clickSameFaction = async () => {
    await inPage(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, [sameFaction]);
    await click(sameFaction);
  };
  await click('.slots tr[data-row="1"] td');
  const picked = await ripples();
  assert.deepEqual(picked.map((r) => [r.spot, r.delay, r.over]), [['1', 0, false]]);

  await clickSameFaction();
  const carried = await ripples();
  assert.equal(carried.length, 1, JSON.stringify(carried));
  assert.equal(carried[0].spot, '1');
  assert.ok(carried[0].delay < 0, `carried on, not started again: ${JSON.stringify(carried)}`);

  // Once the pick's ripple has had its time, a redraw starts none: each
  // drawing before the fix started it anew, so this never came.
  await driver.until(async () => {
    await clickSameFaction();
    return (await ripples()).every((r) => r.over);
  }, 'a redraw that draws no ripple', 20000);
});
