// End-to-end tests of the page itself in the real window: the views, the
// frame, the store and the launch, driven through WebKitWebDriver against the
// real back end, on a private X server with a window manager (so the window
// can be maximised). The project is a copy of the demo project whose engine
// program is the fake game, with a base game install holding generated maps.
//   TARN_BIN_DIR  the folder holding tarn-launcher and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver, startXServer, builtPrograms, windowEnv, consoleErrors as windowConsoleErrors } from './webdriver.mjs';
import { gameRecord, makeProject, removeTemp } from './test_project.mjs';
import { childRunning, tree } from '../../bench/process_tree.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = builtPrograms();
const launcher = path.join(binDir, 'tarn-launcher');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the session ---------------------------------------------------------------------

let xserver;
let wm;
let driver;
let temp;
let project;
let record;
let xenv;  // the environment of the private X server, for xdotool

// Runs SCRIPT in the page; it may await and gives back a value.
const inPage = (script, args) => driver.inPage(script, args);

function isMaximized() {
  return inPage(`return window.__TARN__.core.invoke('plugin:window|is_maximized', { label: 'main' });`);
}

// The page's console lines that tell of an error or a policy violation.
// (A line may begin with the address and line of the message.)
const consoleErrors = () => windowConsoleErrors(driver);

const pageDrawn = () => driver.pageDrawn();
const reloadWith = (storage, hash) => driver.reloadWith(storage, hash);

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-page-'));
  ({ project, record } = makeProject(temp, binDir));

  xserver = await startXServer();
  const env = windowEnv({
    display: xserver.display, project, temp,
    extra: {
      TARN_FAKE_GAME_RECORD: record,
      // A sanitized launcher: the one false report a reload brings is suppressed.
      UBSAN_OPTIONS: [process.env.UBSAN_OPTIONS, `suppressions=${path.join(here, 'ubsan.supp')}`].filter(Boolean).join(':'),
    },
  });
  xenv = env;
  // A window manager, so maximising has someone to ask.
  wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  await new Promise((resolve, reject) => {
    const deadline = Date.now() + 10000;
    const look = () => run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env }).then(({ stdout }) => {
      if (/window id/.test(stdout)) resolve();
      else if (Date.now() > deadline) reject(new Error('openbox did not start'));
      else setTimeout(look, 50);
    }, reject);
    look();
  });
  driver = await WebDriver.start(env, { output: true });
  await driver.newSession(launcher, ['--automation']);
  await driver.timeouts({ script: 15000 });
  await pageDrawn();
});

after(async () => {
  if (driver) await driver.stop();
  if (wm) wm.kill('SIGTERM');
  if (xserver) xserver.stop();
  removeTemp(temp);
});

const TABS = [
  ['home', 'Home'], ['play', 'Skirmish'], ['multiplayer', 'Multiplayer'], ['chat', 'Chat'], ['players', 'Players'],
  ['replays', 'Replays'], ['maps', 'Maps'], ['about', 'About'], ['patch', 'Patch notes'], ['credits', 'Credits'],
  ['settings', 'Settings'],
];

test('the page opens on Home drawn from the back end, with no console error', async () => {
  const page = await inPage(`
    const hero = document.querySelector('#view .hero');
    const img = hero.querySelector('.holo-img');
    if (img && !img.complete) await new Promise((r) => { img.onload = img.onerror = r; });
    return { title: document.title, hash: location.hash, winctl: document.getElementById('winctl').hidden,
             chip: document.getElementById('chipPreview').hidden,
             img: img && { src: img.getAttribute('src'), width: img.naturalWidth },
             blips: hero.querySelectorAll('.blip').length,
             dock: document.querySelector('#dock .dock-title').textContent,
             links: [...document.querySelectorAll('#dock [data-link]')].map((b) => b.dataset.link) };`);
  assert.equal(page.title, 'Kestrune · Home');
  assert.equal(page.hash, '#home');
  assert.equal(page.winctl, false);
  assert.equal(page.chip, true);
  assert.match(page.img.src, /^dozuvavav:\/\/localhost\/maps\/.+\.png$/);  // the back end's address, as it came
  assert.equal(page.img.width, 4);
  assert.ok(page.blips >= 2);
  assert.equal(page.dock, 'Ready to play');
  assert.deepEqual(page.links, ['kofi', 'patreon', 'discord', 'youtube']);
  assert.deepEqual(consoleErrors(), []);
});

// The family lists of the page's three fonts, as its style sheet writes them.
function sheetFontStacks() {
  const css = fs.readFileSync(path.join(here, '..', '..', 'src', 'ui', 'styles.css'), 'utf8');
  return ['--font', '--font-head', '--mono'].map((name) => [name, css.match(new RegExp(`\\n\\s*${name}:\\s*([^;]+);`))[1].trim()]);
}

// What "system-ui" is named by: the family of GTK's font setting, which on an X
// server without a settings daemon is GTK's own "Sans 10".
const SYSTEM_UI = '"Sans"';

// The web process's fontconfig configuration: the system's own, then one rule a lead name.
const PAGE_FONTS_RULE = /<match target="pattern">\s*<test name="family" compare="eq"><string>([^<]+)<\/string><\/test>\s*<edit name="family" mode="assign_replace" binding="strong"><string>([^<]+)<\/string><\/edit>\s*<\/match>/g;

test('the page\'s fonts are its own lists without the families this computer lacks, system-ui named, led by a name the web process finds at once, drawing the same text', async () => {
  const installed = new Set(execFileSync('fc-list', [':', 'family'], { encoding: 'utf8' })
    .split('\n').flatMap((line) => line.split(',')).map((family) => family.trim().toLowerCase()).filter(Boolean));
  const generic = new Set(['serif', 'sans-serif', 'monospace', 'system-ui']);
  const config = fs.readFileSync(path.join(project, 'launcher', 'page-fonts.conf'), 'utf8');
  const main = config.match(/<include ignore_missing="no">([^<]+)<\/include>/);
  assert.ok(main && main[1].endsWith('fonts.conf') && fs.existsSync(main[1]), config);
  const rules = new Map([...config.matchAll(PAGE_FONTS_RULE)].map((m) => [m[1], m[2]]));
  for (const [name, written] of sheetFontStacks()) {
    const families = written.split(',').map((family) => family.trim());
    const kept = families.filter((family) => generic.has(family) || installed.has(family.replace(/^"|"$/g, '').toLowerCase()))
      .map((family) => (family === 'system-ui' ? SYSTEM_UI : family));
    const shown = await inPage(`return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim();`, [name]);
    const [lead, ...rest] = shown.split(',').map((family) => family.trim());
    assert.equal(rest.join(', '), kept.join(', '), name);
    // The lead name stands for the family fontconfig finds for the first family kept.
    const leadName = lead.replace(/^"|"$/g, '');
    assert.match(leadName, /^kestrune-page-font-\d+$/, name);
    const found = execFileSync('fc-match', ['-f', '%{family[0]}', kept[0].replace(/^"|"$/g, '')], { encoding: 'utf8' });
    assert.equal(rules.get(leadName), found, name);
    // The same text in the same sizes and weights takes the same room either way.
    const [shownWidths, writtenWidths] = await textWidths([`var(${name})`, written]);
    assert.deepEqual(shownWidths, writtenWidths, name);
  }
  // The generic sans-serif, the web view's default family too, is found by a
  // lead name of the family fontconfig gives it, and draws that family.
  const sansSerif = execFileSync('fc-match', ['-f', '%{family[0]}', 'sans-serif'], { encoding: 'utf8' });
  assert.ok([...rules.values()].includes(sansSerif), config);
  const [genericWidths, familyWidths] = await textWidths(['sans-serif', `"${sansSerif}"`]);
  assert.deepEqual(genericWidths, familyWidths);
});

// The widths of one text in four sizes and three weights, in each of the font-family values FAMILIES.
const textWidths = (families) => inPage(`
  return arguments[0].map((family) => [11, 13.5, 21, 30].flatMap((size) => [400, 600, 700].map((weight) => {
    const span = document.createElement('span');
    span.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
    span.style.font = weight + ' ' + size + 'px ' + family;
    span.textContent = 'KESTRUNE Velmora: Durnmarch 0123456789 Wig';
    document.body.appendChild(span);
    const width = span.getBoundingClientRect().width;
    span.remove();
    return width;
  })));`, [families]);

test('every tab opens its view with its hash and title, replacing the history entry', async () => {
  const length = await inPage('return history.length;');
  for (const [key, title] of TABS) {
    await driver.click(await driver.find(`.nav[data-view="${key}"]`));
    const page = await inPage(`return { title: document.title, hash: location.hash,
      active: [...document.querySelectorAll('.nav.active')].map((n) => n.dataset.view),
      head: document.querySelector('#view .page-head h1, #view .hero') !== null };`);
    assert.deepEqual(page, { title: `Kestrune · ${title}`, hash: `#${key}`, active: [key], head: true }, key);
  }
  assert.equal(await inPage('return history.length;'), length);
  // Commands that are not built yet answered every view and timer without a fault.
  await sleep(1500);
  assert.deepEqual(consoleErrors(), []);
});

test('the address\'s hash names the first view; any other hash opens Home', async () => {
  const cases = [['#replays', 'replays', 'Replays'], ['#nothing', 'home', 'Home'], ['', 'home', 'Home']];
  for (const [hash, key, title] of cases) {
    await reloadWith({}, hash);
    const page = await inPage('return { title: document.title, hash: location.hash };');
    assert.deepEqual(page, { title: `Kestrune · ${title}`, hash: `#${key}` }, hash);
  }
});

test('a real press on a tab while the page starts opens that view, and the rest of the start leaves it there', async () => {
  await reloadWith({}, '');
  const rect = await driver.windowRect();
  const at = await inPage(`const r = document.querySelector('.nav[data-view="replays"]').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  await run('xdotool', ['mousemove', '--sync', String(rect.x + at.x), String(rect.y + at.y)], { env: xenv });
  // The page starts again, and the pointer presses the tab every 40 ms from
  // then on until the view shows: the first press the new page can take is
  // taken, whether its start has drawn Home yet or not.
  await inPage('setTimeout(() => location.reload(), 0);');
  let pressing = true;
  const presses = (async () => {
    while (pressing) {
      await run('xdotool', ['click', '1'], { env: xenv });
      await sleep(40);
    }
  })();
  try {
    await driver.until(() => inPage(`return location.hash === '#replays' && !!document.querySelector('#view .page-head');`)
      .catch(() => false), 'the pressed view', 20000);
  } finally {
    pressing = false;
    await presses;
  }
  // The start's first view and its polls, which begin after its first frame, take nothing back.
  await sleep(1500);
  const page = await inPage(`return { hash: location.hash, title: document.title,
    active: [...document.querySelectorAll('.nav.active')].map((n) => n.dataset.view) };`);
  assert.deepEqual(page, { hash: '#replays', title: 'Kestrune · Replays', active: ['replays'] });
  assert.deepEqual(consoleErrors(), []);
});

test('a stored map the page cannot read falls back to "VLMP_009"; one the catalog lacks to the first map', async () => {
  const cases = [
    [{}, 'Durnmarch Crossing'],
    [{ 'tarn.map': 'VLMP_002' }, 'Durnmarch Crossing'],      // not JSON
    [{ 'tarn.map': '["VLMP_002"]' }, 'Durnmarch Crossing'],  // not a text
    [{ 'tarn.map': '"VLMP_002"' }, 'Ashen Fields'],
    [{ 'tarn.map': '"VLMP_404"' }, 'Aldmere'],               // first by name
    [{ 'tarn.map': '"VLMP_002"', 'tarn.fullscreen': 'true' }, 'Ashen Fields', 'Full screen'],
    [{ 'tarn.size': '[1280]' }, 'Durnmarch Crossing'],
  ];
  for (const [storage, name, screen = 'Window 1920x1080'] of cases) {
    await reloadWith(storage);
    const sub = await inPage(`return document.querySelector('#dock .dock-sub').textContent;`);
    assert.equal(sub, `${name} · ${screen}`, JSON.stringify(storage));
  }
  await reloadWith({});
});

test('a search keystroke redraws the grid under the field; a redraw of the view keeps the field\'s focus and caret', async () => {
  await driver.click(await driver.find('.nav[data-view="play"]'));
  const field = await driver.find('#mapSearch');
  await driver.click(field);
  await inPage(`document.getElementById('mapSearch').dataset.old = '1'; document.querySelector('#view [data-grid]').dataset.old = '1';`);
  await driver.type(field, 'ash');
  const state = () => inPage(`const f = document.activeElement;
    return { id: f.id, value: f.value, start: f.selectionStart, end: f.selectionEnd, redrawn: !f.dataset.old,
             grid: !document.querySelector('#view [data-grid]').dataset.old,
             cards: document.querySelectorAll('#view [data-map]').length,
             count: document.querySelector('#view [data-grid-count]').textContent };`);
  // The keystrokes left the field and the grid in place and set the grid's cards and count.
  assert.deepEqual(await state(), { id: 'mapSearch', value: 'ash', start: 3, end: 3, redrawn: false, grid: false, cards: 1, count: '1 of 3' });
  // A whole redraw (a click that does not take the focus) brings the focus and caret back.
  await inPage(`document.getElementById('mapSearch').setSelectionRange(1, 1); document.querySelector('#playerSeg [data-players="0"]').click();`);
  await driver.type(await driver.find('#mapSearch'), 'x');
  assert.deepEqual(await state(), { id: 'mapSearch', value: 'axsh', start: 2, end: 2, redrawn: true, grid: true, cards: 0, count: '0 of 3' });
  await inPage(`const f = document.getElementById('mapSearch'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`);
});

// The page empties the search itself when a delete would leave nothing (so
// the window does not repaint whole): each such key leaves an empty field
// that keeps the focus and caret, every card back, and the next key types.
test('a delete that empties the map search leaves the field focused with its caret, the whole grid, and typing on', async () => {
  await driver.click(await driver.find('.nav[data-view="play"]'));
  const BACKSPACE = '\uE003';
  const DELETE = '\uE017';
  const HOME = '\uE011';
  const CTRL = '\uE009';
  const state = () => inPage(`const f = document.activeElement;
    return { id: f.id, value: f.value, start: f.selectionStart, end: f.selectionEnd,
             cards: document.querySelectorAll('#view [data-map]').length,
             count: document.querySelector('#view [data-grid-count]').textContent };`);
  const cases = [
    ['the last character, backwards', 'a', [BACKSPACE]],
    ['the last character, forwards', 'a', [HOME, DELETE]],
    ['all of it, selected', 'ash', [CTRL + 'a' + CTRL, BACKSPACE]],
    ['one character at a time', 'ash', [BACKSPACE, BACKSPACE, BACKSPACE]],
  ];
  for (const [what, typed, keys] of cases) {
    const field = await driver.find('#mapSearch');
    await driver.click(field);
    await driver.type(field, typed);
    assert.equal((await state()).value, typed, what);
    for (const key of keys) await driver.type(await driver.find('#mapSearch'), key);
    assert.deepEqual(await state(), { id: 'mapSearch', value: '', start: 0, end: 0, cards: 3, count: '3 of 3' }, what);
    await driver.type(await driver.find('#mapSearch'), 'c');
    assert.deepEqual(await state(), { id: 'mapSearch', value: 'c', start: 1, end: 1, cards: 1, count: '1 of 3' }, what);
    await driver.type(await driver.find('#mapSearch'), BACKSPACE);
  }
  assert.deepEqual(await state(), { id: 'mapSearch', value: '', start: 0, end: 0, cards: 3, count: '3 of 3' });
});

test('Enter presses the button its field names, unless that button is disabled', async () => {
  await driver.click(await driver.find('.nav[data-view="about"]'));
  // Stand-ins for a view's form, placed in the view area as a view would draw them.
  await inPage(`document.getElementById('view').insertAdjacentHTML('beforeend',
    '<input id="onPass"><input id="plain"><button id="onSignin">Sign in</button>');
    window.__pressed = 0;
    document.getElementById('onSignin').addEventListener('click', () => { __pressed += 1; });`);
  const cases = [
    // [field, button disabled, presses expected]
    ['#onPass', false, 1],
    ['#onPass', true, 0],
    ['#plain', false, 0],
  ];
  for (const [field, disabled, presses] of cases) {
    await inPage(`__pressed = 0; document.getElementById('onSignin').disabled = arguments[0];`, [disabled]);
    await driver.type(await driver.find(field), 'x\uE007');
    assert.equal(await inPage('return __pressed;'), presses, `${field} ${disabled}`);
  }
});

test('the pointer over an army row lights that army\'s start markers only', async () => {
  await inPage(`document.getElementById('view').insertAdjacentHTML('afterbegin',
    '<table class="slots"><tr data-row="2"><td id="row2">Start 2</td></tr></table>' +
    '<i class="spot-mark" data-spot="1"></i><i class="spot-mark" data-spot="2"></i><p id="elsewhere">away</p>');`);
  const lit = () => inPage(`return [...document.querySelectorAll('[data-spot]')].filter((m) => m.classList.contains('hover')).map((m) => m.dataset.spot);`);
  const moveTo = async (css) => {
    await driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': await driver.find(css) }, x: 0, y: 0 }] }]);
  };
  await moveTo('#row2');
  assert.deepEqual(await driver.until(async () => { const l = await lit(); return l.length ? l : null; }, 'a lit marker'), ['2']);
  await moveTo('#elsewhere');
  await driver.until(async () => (await lit()).length === 0, 'the markers to go out');
  await driver.releaseActions();
});

test('a double click on the drag space maximises the window and a second restores it', async () => {
  assert.equal(await isMaximized(), false);
  // Real pointer input through the X server, so the window manager sees the
  // presses and releases that the first press's drag hands it.
  const doubleClick = async () => {
    const rect = await driver.windowRect();
    const at = await inPage(`const r = document.querySelector('.drag-space').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    await run('xdotool', ['mousemove', '--sync', String(rect.x + at.x), String(rect.y + at.y),
      'click', '--repeat', '2', '--delay', '120', '1'], { env: xenv });
  };
  const width = await inPage('return innerWidth;');
  await doubleClick();
  await driver.until(() => isMaximized(), 'the window to maximise');
  await driver.until(() => inPage(`return innerWidth === screen.width;`), 'the page to fill the screen');
  await doubleClick();
  await driver.until(async () => !(await isMaximized()), 'the window to be restored');
  await driver.until(() => inPage(`return innerWidth === ${width};`), 'the page to come back to its width');
});

test('a window nobody touches for a minute stands still, and the first pointer move brings its motion back', async () => {
  const movePointer = (x) => driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', x, y: 300 }] }]);
  // Where Home's floor grid has got to, and whether the body is calm.
  const state = () => inPage(`const grid = document.getAnimations().find((a) => a.animationName === 'grid-run');
    return { at: grid ? grid.currentTime : null, calm: document.body.classList.contains('calm') };`);
  const movesOn = async (from) => {
    const now = await state();
    return !now.calm && now.at !== null && now.at !== from.at;
  };

  await inPage(`document.querySelector('.nav[data-view="home"]').click();`);
  const touched = Date.now();
  await movePointer(200);
  const awake = await state();
  assert.equal(awake.calm, false);
  await driver.until(() => movesOn(awake), 'the floor grid to move');

  await driver.until(async () => (await state()).calm, 'the calm class after a minute without input', 90000);
  assert.ok(Date.now() - touched >= 60000, `calm after ${Date.now() - touched} ms`);
  const still = await inPage(`const grid = document.getAnimations().find((a) => a.animationName === 'grid-run');
    const at = grid.currentTime;
    await new Promise((r) => setTimeout(r, 600));  // several of the page's motion steps
    return { before: at, after: grid.currentTime };`);
  assert.equal(still.after, still.before);

  await movePointer(260);
  await driver.until(() => movesOn({ at: still.after }), 'the motion after the pointer moved');
});

test('the body is calm while the window is minimised, and lively again when it is back', async () => {
  const state = () => inPage(`return { hidden: document.hidden, calm: document.body.classList.contains('calm') };`);
  assert.deepEqual(await state(), { hidden: false, calm: false });
  await inPage(`await window.__TARN__.core.invoke('plugin:window|minimize', { label: 'main' });`);
  await driver.until(async () => (await state()).calm, 'the calm class');
  const { stdout } = await run('xdotool', ['search', '--name', '^Kestrune'], { env: xenv });
  await run('xdotool', ['windowactivate', '--sync', stdout.trim().split('\n')[0]], { env: xenv });
  await driver.until(async () => !(await state()).calm, 'the calm class to go');
});

test('the frame is 58 px, the rest and 76 px high, and narrow windows follow the breakpoints', async () => {
  const cases = [
    // [width, logo word shown, tab padding]
    [1500, true, '12px'],
    [1300, false, '12px'],
    [1200, false, '8px'],
  ];
  for (const [width, logoWord, padding] of cases) {
    await driver.setWindowRect({ width, height: 840 });
    await driver.until(() => inPage(`return innerWidth === ${width};`), `width ${width}`);
    // The support reminder, when it shows, takes a row of its own between the bar and the view.
    const frame = await inPage(`
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const drop = document.querySelector('.support-drop');
      const dropRow = drop ? drop.getBoundingClientRect().height + parseFloat(getComputedStyle(drop).marginTop) + parseFloat(getComputedStyle(drop).marginBottom) : 0;
      return { bar: box('#titlebar').height, view: box('#view').height + dropRow, dock: box('#dock').height,
               app: box('.app').width, inner: [innerWidth, innerHeight],
               logo: getComputedStyle(document.querySelector('.logo-main')).display !== 'none',
               tab: getComputedStyle(document.querySelector('.tabs .nav')).paddingLeft };`);
    assert.equal(frame.bar, 58, `${width}`);
    assert.equal(frame.dock, 76, `${width}`);
    assert.ok(Math.abs(frame.view - (frame.inner[1] - 58 - 76)) < 0.5, `${width}: view ${frame.view}`);
    assert.ok(frame.app <= frame.inner[0], `${width}: the frame is wider than the window`);
    assert.equal(frame.logo, logoWord, `${width}`);
    assert.equal(frame.tab, padding, `${width}`);
  }
  await driver.setWindowRect({ width: 1320, height: 840 });
});

// The Maps page's grid with cards enough to fill any window fits the view
// under the page's head: the view has nothing to scroll, so a search that
// shortens the list can't take the view's scroll bar away and lay the whole
// view out again.
test('the Maps page\'s grid at its tallest fits the view, which has nothing to scroll', async () => {
  await driver.click(await driver.find('.nav[data-view="maps"]'));
  for (const [width, height] of [[1320, 840], [1500, 900], [1900, 1000]]) {
    await driver.setWindowRect({ width, height });
    await driver.until(() => inPage(`return innerWidth === ${width} && innerHeight === ${height};`), `${width} × ${height}`);
    const fit = await inPage(`
      const grid = document.querySelector('#view .map-grid');
      const filler = document.createElement('div');
      filler.style.height = '5000px';
      grid.append(filler);
      const view = document.getElementById('view');
      const fit = { scroll: view.scrollHeight, client: view.clientHeight, grid: grid.getBoundingClientRect().height };
      filler.remove();
      return fit;`);
    assert.ok(fit.grid >= 240, `${width} × ${height}: grid ${fit.grid}`);
    assert.ok(fit.scroll <= fit.client, `${width} × ${height}: the view scrolls ${fit.scroll} > ${fit.client}`);
  }
  await driver.setWindowRect({ width: 1320, height: 840 });
  await driver.until(() => inPage(`return innerWidth === 1320 && innerHeight === 840;`), '1320 × 840');
});

test('Api.launch of a writer-made set-up starts the game with exactly that session file', async () => {
  fs.rmSync(record, { force: true });
  const config = {
    kind: 'skirmish', engine: 'emberline-fork', map: 'VLMP_002', playerName: "Ana O'Brien\nthe second",
    fullscreen: false, size: '1280x720', mods: [],
    options: { UnitCap: '2000', RestrictedCategories: 'T4,NUKET3ML' },
    slots: [
      { spot: 1, kind: 'human', faction: 1, team: 1, color: 3 },
      { spot: 2, kind: 'ai', ai: 'kestrune', faction: 2, team: 2, color: 1 },
      { spot: 3, kind: 'open' },
      { spot: 4, kind: 'ai', ai: 'rushcheat', faction: 4, team: 0, color: 25 },
    ],
  };
  const { text, answer } = await inPage(`
    const config = arguments[0];
    return { text: Session.toLua(config), answer: await Api.launch(config) };`, [config]);
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const got = await driver.until(() => gameRecord(record), 'the fake game to start', 20000);
  assert.equal(got.session_text, text);
  assert.ok(text.includes("'Ana O\\'Brien\\010the second'"));
  assert.ok(got.args.includes('--window') && got.args.includes('1280x720'));
  // The window's drawing settings reach its web view's processes, not the game.
  const root = childRunning(driver.child.pid, launcher);
  assert.ok(root, 'the launcher\'s process');
  const webProcess = tree(root).find((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0].endsWith('/WebKitWebProcess'); } catch { return false; }
  });
  assert.ok(webProcess, 'the web process');
  const webEnv = fs.readFileSync(`/proc/${webProcess}/environ`, 'latin1').split('\0');
  for (const [name, value] of [['GDK_GL', 'disable'], ['WEBKIT_DISABLE_DMABUF_RENDERER', '1'],
    ['FONTCONFIG_FILE', path.join(project, 'launcher', 'page-fonts.conf')]]) {
    assert.ok(webEnv.includes(`${name}=${process.env[name] ?? value}`), name);
    assert.equal(got.env[name], process.env[name], name);
  }
  // So do the libraries the launcher's process loads first (WebKit's speech
  // voice first, where this WebKit has it): the very files it loaded.
  const launcherFiles = new Set(fs.readFileSync(`/proc/${root}/maps`, 'utf8').split('\n')
    .map((line) => line.split(/\s+/)[5] || '').filter((file) => file.startsWith('/')));
  const voice = [...launcherFiles].find((file) => file.endsWith('/libflite_cmu_time_awb.so.1'));
  const preload = webEnv.find((entry) => entry.startsWith('LD_PRELOAD='));
  if (voice && process.env.LD_PRELOAD === undefined) {
    assert.ok(preload, 'LD_PRELOAD in the web process');
    const files = preload.slice('LD_PRELOAD='.length).split(':').map((file) => fs.realpathSync(file));
    assert.equal(files[0], voice);
    assert.ok(files.length > 1, 'more libraries than the voice');
    for (const file of files) assert.ok(launcherFiles.has(file), `${file} is one the launcher loaded`);
  }
  assert.equal(got.env.LD_PRELOAD, process.env.LD_PRELOAD, 'LD_PRELOAD');
});

test('a refused link shows the back end\'s own sentence in the toast', async () => {
  const { stdout } = await run(path.join(binDir, 'tarn-invoke'), ['open_link', JSON.stringify({ which: 'kofi' })],
    { env: { ...process.env, TARN_PROJECT: project } });
  const answer = JSON.parse(stdout);
  assert.equal(answer.ok, false);
  await inPage(`document.getElementById('toast').textContent = '';`);
  await driver.click(await driver.find('#dock [data-link="kofi"]'));
  const shown = await driver.until(() => inPage(`const t = document.getElementById('toast');
    return t.classList.contains('show') && t.textContent;`), 'the toast');
  assert.equal(shown, answer.error);
});

test('a dropped folder outside the mods window installs nothing and says where to drop it', async () => {
  const modsFolder = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'mods');
  const mod = path.join(temp, 'a-mod');
  fs.mkdirSync(mod, { recursive: true });
  fs.writeFileSync(path.join(mod, 'mod_info.lua'), "name = 'A mod'\nuid = 'a-mod-uid'\n");
  // Two events that are no drop of files, then a drop: the events come in
  // order, so once the drop's toast shows the others have been handled.
  const payloads = [{ type: 'over', paths: [mod] }, { type: 'drop', paths: [] }, { type: 'drop', paths: [mod] }];
  await inPage(`const t = document.getElementById('toast');
    t.textContent = ''; t.classList.remove('show');
    window.__toasts = [];
    new MutationObserver(() => __toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    for (const payload of arguments[0]) await window.__TARN__.event.emit('tarn://drag-drop', payload);`, [payloads]);
  const toasts = await driver.until(() => inPage(`return __toasts.length ? __toasts : null;`), 'the toast');
  assert.deepEqual(toasts, ['To install a mod, open Mods (Skirmish page) and drop it there.']);
  assert.equal(fs.existsSync(path.join(modsFolder, 'a-mod')), false);
});

test('the console channel carries errors, faults and policy violations, so an empty list above means none', async () => {
  await inPage(`console.error('e2e console marker');
    setTimeout(() => { throw new Error('e2e uncaught marker'); }, 0);
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.body.appendChild(s);`);
  const seen = (text) => consoleErrors().some((l) => l.includes(text));
  await driver.until(() => seen('e2e console marker') && seen('e2e uncaught marker') &&
    consoleErrors().some((l) => /SECURITY ERROR.*script-src/.test(l)), 'the three lines', 5000);
});
