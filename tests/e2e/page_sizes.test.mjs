// The pages at the window's smallest size, its own, and two larger ones, in
// the real window, signed in with a name of the longest length sign-up
// allows: the Maps page fits its view whatever its head holds and a search
// never scrolls it; the Host label with a map named by one 5,000-letter word,
// the tabs beside the account chip and Settings never pass the window; the
// support reminder lies over nothing; and Ctrl+Z in the window's text fields,
// each field following its own history.
//   TARN_BIN_DIR  the folder holding tarn-launcher, tarn-fake-game and tarn-fake-server
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow, openView } from './webdriver.mjs';
import { startFakeServer } from './fake_server.mjs';
import { makeProject, writeMap, playsOnline, removeTemp } from './test_project.mjs';

const binDir = builtPrograms();

const ME = 'Kestrel_Longname_20';  // the longest name sign-up allows
const SIZES = [[1100, 700], [1320, 840], [1500, 900], [1900, 1000]];
const LONG_MAP = ['my_long_word', 'Durnmarch'.repeat(556).slice(0, 5000), 2, 512];
// With the three maps of the test game: eight, four of them the player's own.
const GAME_MAP = ['VLMP_808', 'Durnmarch Basin of the Eight Winds', 8, 1024];
const OWN_MAPS = [['my_ridge', 'Ridge of the Long Night, Remade', 6, 512], ['my_hill', 'Hill of Ash', 2, 512], ['my_lake', 'Lake Thornwick', 4, 512], LONG_MAP];

let closeWindow;
let driver;
let server;
let temp;
let pressKeys;  // keys through the X server, as the player's keyboard would
let pressAndWait;  // a key pressed, then its release seen by the page

const inPage = (script, args) => driver.inPage(script, args);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function windowAt(width, height) {
  await driver.setWindowRect({ width, height });
  await driver.until(() => inPage(`return innerWidth === ${width} && innerHeight === ${height};`), `the window at ${width} × ${height}`);
}

const open = (view) => openView(driver, view);

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-sizes-'));
  const { project, game } = makeProject(temp, binDir);
  playsOnline(project);
  writeMap(path.join(game, 'maps'), GAME_MAP);
  const own = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'maps');
  for (const map of OWN_MAPS) writeMap(own, map);
  server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies', poll_cap_ms: 300 }, { name: 'chat', poll_cap_ms: 1000 },
    { name: 'map-vault', token: 'tok-me' }] });
  await server.send({ op: 'point', project });
  await server.send({ op: 'account', project, name: ME, token: 'tok-me', id: 1 });
  await server.send({ op: 'lobbies.account', token: 'tok-me', id: 1, name: ME });
  await server.send({ op: 'chat.account', token: 'tok-me', id: 1, name: ME, online: true });
  // Discord set up, so Settings shows its switch.
  ({ driver, close: closeWindow, pressKeys, pressAndWait } = await openWindow({ project, temp, scriptMs: 20000, extra: { TARN_DISCORD_APP: '1234567890' } }));
  await driver.reloadWith({ 'tarn.supportNever': 'true', 'tarn.map': JSON.stringify(LONG_MAP[0]) });
  await driver.until(() => inPage(`return (document.getElementById('userChip').textContent || '').includes(arguments[0]);`, [ME]), 'signed in', 20000);
});

after(async () => {
  if (closeWindow) await closeWindow();
  if (server) server.stop();
  removeTemp(temp);
});

// What the Maps view holds and how it sits: its scroll, its width, the grid.
const MAPS_NOW = `
  const view = document.getElementById('view');
  const grid = view.querySelector('.map-grid');
  const inside = view.getBoundingClientRect().bottom - parseFloat(getComputedStyle(view).paddingBottom);
  const head = view.querySelector('.page-head');
  const [title, right] = [head.firstElementChild, head.lastElementChild].map((e) => e.getBoundingClientRect());
  return { scrolls: view.scrollHeight - view.clientHeight, sideways: view.scrollWidth - view.clientWidth, width: view.clientWidth,
    grid: grid ? Math.round(grid.getBoundingClientRect().height) : 0, gridInside: !grid || grid.getBoundingClientRect().bottom <= inside + 1,
    cards: view.querySelectorAll('.map-card').length, headRows: right.top >= title.bottom - 1 ? 2 : 1,
    shareRow: !!view.querySelector('details.more') };`;

test('the Maps page at its tallest, its head on two rows and the share row, fits the view at each size; a narrowing search never scrolls it', { timeout: 240000 }, async () => {
  await open('maps');
  await driver.until(() => inPage(`return !!document.querySelector('#view details.more') && !!document.querySelector('#view [data-maptab]');`),
    'the share row and the vault tab');
  const field = await driver.find('#mapSearch');
  for (const [width, height] of SIZES) {
    const at = `${width} × ${height}`;
    await windowAt(width, height);
    // At its tallest: cards enough to fill any window.
    const tallest = await inPage(`const grid = document.querySelector('#view .map-grid');
      const filler = document.createElement('div');
      filler.id = 'filler';
      filler.style.height = '5000px';
      grid.append(filler);
      const now = (() => { ${MAPS_NOW} })();
      filler.remove();
      return now;`);
    assert.equal(tallest.scrolls, 0, `${at}: the view scrolls`);
    assert.equal(tallest.sideways, 0, `${at}: the view scrolls sideways`);
    assert.ok(tallest.gridInside, `${at}: the grid passes the view's foot`);
    assert.ok(tallest.grid >= 160, `${at}: a grid of ${tallest.grid} px`);
    assert.ok(tallest.shareRow, at);
    if (width <= 1320) assert.equal(tallest.headRows, 2, `${at}: the head on two rows`);

    // A search down to one card and back, a key at a time.
    const states = [];
    await driver.click(field);
    for (const key of ['b', 'a', 's', 'i', 'n']) {
      await driver.type(field, key);
      states.push(await inPage(MAPS_NOW));
    }
    for (let i = 0; i < 5; i++) {
      await driver.type(field, '\uE003');  // Backspace
      states.push(await inPage(MAPS_NOW));
    }
    assert.deepEqual([states[4].cards, states.at(-1).cards], [1, 8], `${at}: one card for "basin", all eight for the emptied search`);
    assert.deepEqual([...new Set(states.map((s) => s.scrolls))], [0], `${at}: the view scrolled during the search`);
    assert.deepEqual([...new Set(states.map((s) => s.width))], [tallest.width], `${at}: the view's width changed during the search`);
    assert.equal(await inPage(`return document.getElementById('mapSearch').value;`), '', at);
  }
});

// The Skirmish page's map chooser, its grid at its tallest, at most as tall
// as the view shows: scrolled to the page's foot, the panel (held at the
// view's top where there are two columns) is whole in sight.
test('the Skirmish page\'s map chooser at its tallest is whole in the view at each size', { timeout: 120000 }, async () => {
  const found = [];
  for (const [width, height] of SIZES) {
    await windowAt(width, height);
    await open('play');
    const chooser = await inPage(`const view = document.getElementById('view');
      const grid = view.querySelector('.map-grid');
      const panel = grid.closest('.panel');
      const filler = document.createElement('div');
      filler.style.height = '5000px';
      grid.append(filler);
      const sticky = getComputedStyle(panel).position === 'sticky';
      if (sticky) view.scrollTop = view.scrollHeight;
      else panel.scrollIntoView({ block: 'start' });
      const v = view.getBoundingClientRect();
      const p = panel.getBoundingClientRect();
      const out = { inside: p.top >= v.top - 0.5 && p.bottom <= v.bottom + 0.5, grid: grid.getBoundingClientRect().height,
        scrollsItself: grid.scrollHeight > grid.clientHeight, sideways: grid.scrollWidth - grid.clientWidth };
      filler.remove();
      view.scrollTop = 0;
      return out;`);
    if (!chooser.inside) found.push(`${width} × ${height}: the chooser passes the view`);
    if (!chooser.scrollsItself || chooser.grid < 160) found.push(`${width} × ${height}: a grid of ${Math.round(chooser.grid)} px`);
    if (chooser.sideways) found.push(`${width} × ${height}: the grid scrolls sideways by ${chooser.sideways}`);
  }
  assert.deepEqual(found, []);
});

// The title bar: each tab's word whole, inside the tab row and its own tab,
// apart from the next; the account chip (its avatar at least) beside them.
const TITLE_BAR_NOW = `
  const problems = [];
  const box = (e) => e.getBoundingClientRect();
  const row = box(document.querySelector('.tabs'));
  let last = null;
  for (const tab of document.querySelectorAll('.tabs .nav')) {
    const range = document.createRange();
    range.selectNodeContents(tab.firstChild);
    const words = range.getBoundingClientRect();
    const own = box(tab);
    const name = tab.textContent.trim();
    if (words.left < row.left - 0.5 || words.right > row.right + 0.5) problems.push(name + ' cut by the tab row');
    if (words.left < own.left - 0.5 || words.right > own.right + 0.5) problems.push(name + ' passes its tab');
    if (last && words.left < last.right + 4) problems.push(name + ' touches the tab before');
    last = words;
  }
  const chip = box(document.getElementById('userChip'));
  const avatar = box(document.querySelector('#userChip .avatar'));
  const settings = box(document.querySelector('.icon-btn[data-view="settings"]'));
  if (chip.left < row.right) problems.push('the chip lies over the tabs');
  if (avatar.left < chip.left || avatar.right > chip.right) problems.push('the avatar is cut');
  if (chip.right > settings.left) problems.push('the chip lies over the settings button');
  if (document.querySelector('.app').getBoundingClientRect().width > innerWidth) problems.push('the frame is wider than the window');
  return problems;`;

// The view's sideways scroll and the elements whose right edge passes it.
const SIDEWAYS_NOW = `
  const view = document.getElementById('view');
  const edge = view.getBoundingClientRect().right;
  return { sideways: view.scrollWidth - view.clientWidth,
    passing: [...view.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > edge + 0.5).map((e) => e.tagName + (e.id ? '#' + e.id : '')).slice(0, 5) };`;

test('the Host label with a map of one 5,000-letter word, the tabs beside the account chip, and Settings stay inside the window at each size', { timeout: 240000 }, async () => {
  const found = [];
  for (const [width, height] of SIZES) {
    const at = `${width} × ${height}`;
    await windowAt(width, height);
    await open('multiplayer');
    await driver.until(() => inPage(`return [...document.querySelectorAll('#view .lbl')].some((l) => l.textContent.startsWith('Host a lobby on Durnmarch'));`),
      'the Host label');
    const host = await inPage(SIDEWAYS_NOW);
    if (host.sideways || host.passing.length) found.push(`${at}, Multiplayer: scrolls sideways ${host.sideways} (${host.passing.join(', ')})`);
    for (const problem of await inPage(TITLE_BAR_NOW)) found.push(`${at}, the title bar: ${problem}`);
    await open('settings');
    await driver.until(() => inPage(`return !!document.getElementById('discordToggle');`), 'the Discord switch');
    const settings = await inPage(SIDEWAYS_NOW);
    if (settings.sideways || settings.passing.length) found.push(`${at}, Settings: scrolls sideways ${settings.sideways} (${settings.passing.join(', ')})`);
  }
  assert.deepEqual(found, []);
});

// Undo and redo as the player's keyboard gives them, through the X server.
test('Ctrl+Z gives back what was typed in the Mods window\'s path field and the map search\'s own emptying; Ctrl+Shift+Z and Ctrl+Y redo', { timeout: 120000 }, async () => {
  await windowAt(1320, 840);
  const value = (id) => inPage(`return document.getElementById(arguments[0]).value;`, [id]);
  const cards = () => inPage(`return document.querySelectorAll('#view .map-card').length;`);
  const settles = (id, want, what) => driver.until(async () => (await value(id)) === want, what, 5000).catch(() => {});

  await open('play');
  await driver.click(await driver.find('#openMods'));
  await driver.until(() => inPage(`return !!document.getElementById('modPath');`), 'the path field');
  await driver.click(await driver.find('#modPath'));
  const steps = [
    // [what, keys, the field's value after]
    ['typed', ['t', 'y', 'p', 'e', 'd'], 'typed'],
    ['Ctrl+Z', ['ctrl+z'], ''],
    ['Ctrl+Shift+Z', ['ctrl+shift+z'], 'typed'],
    ['Ctrl+Z again', ['ctrl+z'], ''],
    ['Ctrl+Y', ['ctrl+y'], 'typed'],
  ];
  for (const [what, keys, after] of steps) {
    await pressKeys(...keys);
    await settles('modPath', after, what);
    assert.equal(await value('modPath'), after, `the path field, ${what}`);
  }
  await driver.execute(`document.getElementById('modsDialog').close();`);

  await open('maps');
  await driver.click(await driver.find('#mapSearch'));
  await pressKeys('b', 'a', 's', 'i', 'n');
  await settles('mapSearch', 'basin', 'the search typed');
  // Ctrl+A and Backspace: an emptying the page carries out itself.
  await pressKeys('ctrl+a', 'BackSpace');
  await settles('mapSearch', '', 'the search emptied');
  assert.deepEqual([await value('mapSearch'), await cards()], ['', 8]);
  await pressKeys('ctrl+z');
  await settles('mapSearch', 'basin', 'the emptying undone');
  await driver.until(async () => (await cards()) === 1, 'the one card of "basin"');
  assert.equal(await value('mapSearch'), 'basin');
  await pressKeys('ctrl+y');
  await settles('mapSearch', '', 'the emptying redone');
  await driver.until(async () => (await cards()) === 8, 'every card again');
  assert.equal(await value('mapSearch'), '');
});

// Keys that go through the X server in the player name field (Settings) and
// in the map search (Maps), each field fresh on a page loaded again: after
// every key both hold the same text, the one the web view's own history
// gives a plain field (keys typed and deleted one after another are one
// step; a moved caret, a cut or an undo ends one), and an undo or a redo
// gives back only a text the field held.
const SAME_KEYS = [
  // [what, [key, the field's text after it]...]
  ['"duel" typed and deleted: one step', [['d', 'd'], ['u', 'du'], ['e', 'due'], ['l', 'duel'], ['BackSpace', 'due'],
    ['BackSpace', 'du'], ['BackSpace', 'd'], ['BackSpace', ''], ['ctrl+z', ''], ['ctrl+z', ''], ['ctrl+shift+z', '']]],
  ['an emptied field emptied again, then typed', [['d', 'd'], ['u', 'du'], ['e', 'due'], ['l', 'duel'], ['BackSpace', 'due'],
    ['BackSpace', 'du'], ['BackSpace', 'd'], ['BackSpace', ''], ['ctrl+z', ''], ['ctrl+a', ''], ['BackSpace', ''], ['ctrl+z', ''],
    ['End', ''], ['BackSpace', ''], ['BackSpace', ''], ['BackSpace', ''], ['BackSpace', ''], ['r', 'r'], ['i', 'ri'],
    ['ctrl+z', ''], ['ctrl+z', ''], ['ctrl+z', ''], ['ctrl+shift+z', 'ri'], ['ctrl+shift+z', 'ri'], ['ctrl+shift+z', 'ri']]],
  ['a cut undone gives back what was cut', [['b', 'b'], ['a', 'ba'], ['s', 'bas'], ['i', 'basi'], ['n', 'basin'], ['ctrl+a', 'basin'],
    ['BackSpace', ''], ['r', 'r'], ['i', 'ri'], ['d', 'rid'], ['g', 'ridg'], ['e', 'ridge'], ['ctrl+a', 'ridge'], ['ctrl+x', ''],
    ['ctrl+z', 'ridge'], ['ctrl+z', 'basin'], ['ctrl+z', ''], ['ctrl+shift+z', 'basin'], ['ctrl+y', 'ridge'], ['ctrl+y', '']]],
  ['a word deleted is a step; a moved caret ends one', [['a', 'a'], ['b', 'ab'], ['space', 'ab '], ['c', 'ab c'], ['d', 'ab cd'],
    ['ctrl+BackSpace', 'ab '], ['Left', 'ab '], ['Right', 'ab '], ['x', 'ab x'], ['ctrl+z', 'ab '], ['ctrl+z', 'ab cd'], ['ctrl+z', ''],
    ['ctrl+y', 'ab cd'], ['ctrl+y', 'ab '], ['ctrl+y', 'ab x']]],
  ['typing after an undo leaves nothing to redo', [['a', 'a'], ['b', 'ab'], ['ctrl+z', ''], ['c', 'c'], ['ctrl+shift+z', 'c'],
    ['ctrl+z', ''], ['ctrl+shift+z', 'c']]],
];

// The field ID on VIEW, emptied on a page loaded again, the caret in it.
async function freshField(view, id) {
  await driver.reloadWith({ 'tarn.supportNever': 'true', 'tarn.map': JSON.stringify(LONG_MAP[0]) });
  await open(view);
  await driver.until(() => inPage(`return !!document.getElementById(arguments[0]);`, [id]), id);
  await driver.execute(`document.getElementById(arguments[0]).value = '';`, [id]);
  await driver.click(await driver.find('#' + id));
}

test('the same keys give the same texts in the player name field and the map search, each one the field held', { timeout: 300000 }, async () => {
  await windowAt(1320, 840);
  const found = [];
  for (const [what, keys] of SAME_KEYS) {
    for (const [view, id] of [['settings', 'playerName'], ['maps', 'mapSearch']]) {
      await freshField(view, id);
      const held = new Set(['']);
      for (const [i, [key, want]] of keys.entries()) {
        await pressAndWait(key);
        const now = await inPage(`return document.getElementById(arguments[0]).value;`, [id]);
        if (now !== want) found.push(`${id}, ${what}, key ${i + 1} (${key}): "${now}", not "${want}"`);
        if (/^ctrl\+(shift\+)?[zy]$/.test(key) && !held.has(now)) found.push(`${id}, ${what}, key ${i + 1} (${key}): "${now}" was never held`);
        held.add(now);
      }
    }
  }
  assert.deepEqual(found, []);
});

// The web view's history is one for the whole page: Ctrl+Z in one field
// undid the typing of another, and the first redo went there too.
test('Ctrl+Z and a redo in the game folder field touch no other field: one key, one undo or redo', { timeout: 120000 }, async () => {
  await windowAt(1320, 840);
  await freshField('settings', 'playerName');
  const values = () => inPage(`return ['playerName', 'gameDir'].map((id) => document.getElementById(id).value);`);
  await pressAndWait('End');
  await pressAndWait('a');
  await pressAndWait('b');
  await driver.click(await driver.find('#gameDir'));
  const [name, folder] = await values();
  assert.equal(name, 'ab');
  const steps = [
    // [key, the game folder's text after]
    ['End', folder], ['x', folder + 'x'], ['ctrl+z', folder], ['ctrl+z', folder], ['ctrl+shift+z', folder + 'x'],
    ['ctrl+z', folder], ['ctrl+z', folder], ['ctrl+y', folder + 'x'],
  ];
  for (const [i, [key, want]] of steps.entries()) {
    await pressAndWait(key);
    assert.deepEqual(await values(), ['ab', want], `key ${i + 1} (${key})`);
  }
});

// Shown under the title bar, the reminder takes a row of the frame: the
// view moves down for it, and its heading is never under it.
test('the support reminder lies over nothing of the view at each size, and the view has the window again once it is hidden', { timeout: 180000 }, async () => {
  await driver.reloadWith({ 'tarn.map': JSON.stringify(LONG_MAP[0]) });
  await driver.until(() => inPage(`return !!document.querySelector('.support-drop.show');`), 'the support reminder', 40000);
  const found = [];
  for (const [width, height] of SIZES) {
    await windowAt(width, height);
    for (const view of ['patch', 'home', 'maps']) {
      await open(view);
      await sleep(400);  // the drop's slide
      const under = await inPage(`const drop = document.querySelector('.support-drop').getBoundingClientRect();
        const view = document.getElementById('view').getBoundingClientRect();
        const hits = [...document.querySelectorAll('#view *')].filter((e) => {
          const r = e.getBoundingClientRect();
          return r.width && r.height && r.bottom > drop.top && r.top < drop.bottom && r.right > drop.left && r.left < drop.right;
        }).map((e) => e.tagName + ' "' + e.textContent.trim().slice(0, 30) + '"');
        return view.top >= drop.bottom ? hits : ['the view begins above the reminder\\'s foot', ...hits];`);
      for (const hit of under) found.push(`${width} × ${height}, ${view}: ${hit}`);
    }
  }
  assert.deepEqual(found, []);
  await driver.click(await driver.find('.support-drop [data-support="hide"]'));
  await driver.until(() => inPage(`return !document.querySelector('.support-drop');`), 'the reminder gone');
  const frame = await inPage(`return [document.getElementById('view').getBoundingClientRect().height, innerHeight];`);
  assert.ok(Math.abs(frame[0] - (frame[1] - 58 - 76)) < 0.5, `the view ${frame[0]} px high in a window of ${frame[1]}`);
});
