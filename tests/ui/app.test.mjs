// The page core's own logic, loaded without a document: the store and the
// view state made from it, escaping, preview addresses, the featured map and
// its start points, the views' frames and the dock's state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

// A local storage stand-in over a plain object of texts.
function memoryStorage(entries = {}) {
  const items = { ...entries };
  return {
    items,
    getItem: (k) => (Object.prototype.hasOwnProperty.call(items, k) ? items[k] : null),
    setItem: (k, v) => { items[k] = String(v); },
  };
}

// Values made in the page's context carry its prototypes: compared as plain data.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

function core(globals = {}) {
  return loadPage({ globals }).TARN_APP_CORE;
}

// A page asks for the lists it starts with as soon as its core is made (its
// first view is drawn from their answers); loaded without a document, as
// here, it asks the back end nothing.
test('without a document the page asks the back end nothing as it loads', async () => {
  const { calls, tarn } = recordingCore();
  loadPage({ globals: { __TARN__: tarn } });
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual(calls, []);
});

test('the store gives the stored value only when it is JSON of the default\'s kind', () => {
  const { makeStore } = core();
  const cases = [
    // [name, stored text (undefined: missing), fallback, expected]
    ['map', undefined, 'VLMP_009', 'VLMP_009'],
    ['map', 'VLMP_002', 'VLMP_009', 'VLMP_009'],          // not JSON
    ['map', '"VLMP_002"', 'VLMP_009', 'VLMP_002'],
    ['map', '["VLMP_002"]', 'VLMP_009', 'VLMP_009'],      // a list where a text belongs
    ['options', '[1, 2]', {}, {}],                         // a list where an object belongs
    ['options', '{"UnitCap":"4000"}', {}, { UnitCap: '4000' }],
    ['presets', '{"a":1}', [], []],
    ['spectate', '"yes"', false, false],
    ['spectate', 'true', false, true],
    ['supportShownAt', '"12"', 0, 0],
    ['supportShownAt', '12', 0, 12],
    ['slots', 'null', null, null],
    ['slots', '{"kind":"ai"}', null, null],                // slots are a list
    ['slots', '[{"kind":"ai"}]', null, [{ kind: 'ai' }]],
    ['playerName', '', 'Commander', 'Commander'],         // empty text is not JSON
  ];
  for (const [name, text, fallback, expected] of cases) {
    const storage = memoryStorage(text === undefined ? {} : { ['tarn.' + name]: text });
    assert.deepEqual(plain(makeStore(() => storage).get(name, fallback)), expected, `${name} ${text}`);
  }
});

test('a storage that fails falls back on reading and loses writes silently', () => {
  const { makeStore } = core();
  const broken = [
    () => { throw new Error('SecurityError'); },
    () => null,
    () => ({ getItem() { throw new Error('denied'); }, setItem() { throw new Error('QuotaExceededError'); } }),
  ];
  for (const storage of broken) {
    const store = makeStore(storage);
    assert.equal(store.get('map', 'VLMP_009'), 'VLMP_009');
    assert.doesNotThrow(() => store.set('map', 'VLMP_002'));
  }
  const storage = memoryStorage();
  makeStore(() => storage).set('presets', [{ name: 'a' }]);
  assert.deepEqual(storage.items, { 'tarn.presets': '[{"name":"a"}]' });
});

test('the view state starts from the store, with option values and the vault filter checked key by key', () => {
  const { makeStore, makeState } = core();
  const storage = memoryStorage({
    'tarn.map': 'not json',
    'tarn.playerName': '"Ana"',
    'tarn.options': '{"UnitCap":"4000","Victory":5,"Extra":"x"}',
    'tarn.vaultFilter': '{"q":"dunes","days":"7","min_minutes":10}',
    'tarn.mutedNames': '"Bo"',
    'tarn.size': '"1280x720"',
  });
  const S = makeState(makeStore(() => storage));
  assert.equal(S.map, 'VLMP_009');
  assert.equal(S.playerName, 'Ana');
  assert.equal(S.size, '1280x720');
  assert.deepEqual(plain(S.mutedNames), []);
  assert.equal(S.options.UnitCap, '4000');
  assert.equal(S.options.Victory, 'demoralization');   // a number is no option value
  assert.equal(S.options.Extra, 'x');
  assert.equal(S.options.KestruneMode, 'kestrune');
  assert.equal(Object.keys(S.options).length, 17);
  assert.deepEqual(plain(S.vaultFilter), { q: 'dunes', player: '', map: '', days: 0, min_minutes: 10 });
  assert.equal(S.engine, 'emberline-fork');
  assert.deepEqual(plain([S.view, S.slots, S.spectate, S.filter]), ['home', null, false, { q: '', players: 0 }]);
});

test('esc makes any value safe in element and attribute text', () => {
  const { esc } = core();
  const cases = [
    [undefined, ''],
    [null, ''],
    [0, '0'],
    [false, 'false'],
    ['plain', 'plain'],
    [`<img src=x onerror="a('&')">`, '&lt;img src=x onerror=&quot;a(&#39;&amp;&#39;)&quot;&gt;'],
  ];
  for (const [value, expected] of cases) assert.equal(esc(value), expected, String(value));
});

test('a preview address with a scheme is kept; a catalog path goes under ../cache/', () => {
  const { preview } = core();
  const cases = [
    [null, ''],
    [{}, ''],
    [{ preview: '' }, ''],
    [{ preview: 5 }, ''],
    [{ preview: 'dozuvavav://localhost/maps/a.png' }, 'dozuvavav://localhost/maps/a.png'],
    [{ preview: 'http://dozuvavav.localhost/maps/a.png' }, 'http://dozuvavav.localhost/maps/a.png'],
    [{ preview: 'x-y.z+1:thing' }, 'x-y.z+1:thing'],
    [{ preview: 'maps/a.png' }, '../cache/maps/a.png'],
    [{ preview: '1maps:a.png' }, '../cache/1maps:a.png'],  // a scheme begins with a letter
  ];
  for (const [map, expected] of cases) assert.equal(preview(map), expected, JSON.stringify(map));
});

test('the featured map is drawn among large maps with previews, else the first map', () => {
  const { chooseFeatured } = core();
  const small = { folder: 'small', km: 10, preview: 'a.png' };
  const bare = { folder: 'bare', km: 40 };
  const big1 = { folder: 'big1', km: 20, preview: 'b.png' };
  const big2 = { folder: 'big2', km: 81, preview: 'c.png' };
  assert.equal(chooseFeatured([small, bare, big1, big2], () => 0).folder, 'big1');
  assert.equal(chooseFeatured([small, bare, big1, big2], () => 0.99).folder, 'big2');
  assert.equal(chooseFeatured([small, bare], () => 0.5).folder, 'small');
  assert.equal(chooseFeatured([], () => 0.5), null);
});

test('a start point sits on the square of the larger side, the map centred in it', () => {
  const { spotPlace } = core();
  const cases = [
    [[512, 256], { x: 256, z: 128 }, { left: '50.00', top: '50.00' }],
    [[256, 512], { x: 0, z: 0 }, { left: '25.00', top: '0.00' }],
    [[1024, 1024], { x: 100.5, z: 1000 }, { left: '9.81', top: '97.66' }],
    [[512, 512], { x: 1 }, null],          // no position
    [null, { x: 1, z: 1 }, null],          // no size
    [[0, 0], { x: 1, z: 1 }, null],
  ];
  for (const [size, spot, expected] of cases) assert.deepEqual(plain(spotPlace({ size }, spot)), expected, JSON.stringify([size, spot]));
});

test('every view of the table draws its page head, Home its hero', () => {
  const { views, S } = core();
  const heads = {
    play: ['Skirmish', 'Skirmish'],
    multiplayer: ['Online · LAN', 'Multiplayer'],
    chat: ['Online', 'Chat'],
    players: ['Online', 'Players'],
    replays: ['Watch · Continue', 'Replays'],
    maps: ['Your library', 'Maps'],
    settings: ['Launcher', 'Settings'],
    patch: ['Preview · launcher 0.15.0 · game build ui-41', 'Patch notes'],
    credits: ['Kestrune', 'Credits'],
  };
  assert.deepEqual(Object.keys(views).sort(),
    ['about', 'chat', 'credits', 'home', 'maps', 'multiplayer', 'patch', 'play', 'players', 'replays', 'settings']);
  for (const [key, [kicker, title]] of Object.entries(heads)) {
    const html = views[key]();
    assert.ok(html.includes(`<div class="kicker">${kicker}</div><h1>${title}</h1>`), `${key}: ${html}`);
  }
  assert.match(views.about(), /<div class="kicker">Kestrune<\/div><h1>[^<]+<\/h1>/);
  assert.match(views.home(), /class="hero".*Command 50,000.*In real time.*data-go="play".*data-go="multiplayer"/);

  // Data from the catalog is escaped, and a map without places shows no points.
  S.featured = { folder: 'f"x', name: '<b>Dunes</b>', km: 41, players: 4, preview: 'maps/d.png', size: [512, 512],
    spots: [{ army: 'ARMY_1', x: 10, z: 20 }, { army: 'ARMY_2' }, { army: 'ARMY_3', x: 500, z: 500 }] };
  S.maps = [S.featured];
  const home = views.home();
  assert.ok(home.includes('&lt;b&gt;Dunes&lt;/b&gt;') && !home.includes('<b>Dunes'));
  assert.ok(home.includes('data-map="f&quot;x"'));
  assert.ok(home.includes('src="../cache/maps/d.png"'));
  assert.deepEqual([...home.matchAll(/class="blip" style="([^"]*)"/g)].map((m) => m[1]), [
    'left:1.95%;top:3.91%;animation-delay:0.00s',
    'left:97.66%;top:97.66%;animation-delay:0.27s',
  ]);
  assert.ok(home.includes('41 km · 4 players'));
});

test('the dock\'s state takes the first row that matches', () => {
  const { dockState, addDockRow, S } = core();
  S.maps = [{ folder: 'VLMP_009', name: 'Dunes <b>' }];
  const cases = [
    // [state changes, title, sub, button]
    [{ install: { ok: false, error: 'x' }, engines: [{ id: 'other' }] }, 'Game not found',
      'Velmora: Durnmarch wasn&#39;t found on this PC. Set its folder in Settings.', { label: 'Settings', go: 'settings' }],
    [{ install: { ok: true }, engines: [{ id: 'other' }] }, 'Game not installed', 'This copy has no game build yet.',
      { label: 'Play', disabled: true }],
    [{ engines: [{ id: 'emberline-fork', built: false }] }, 'Game not installed', 'This copy has no game build yet.',
      { label: 'Play', disabled: true }],
    [{ engines: [] }, 'Ready to play', 'Dunes &lt;b&gt; · Window 1920x1080', { label: 'Play', go: 'play' }],
    [{ engines: [{ id: 'emberline-fork' }], fullscreen: true }, 'Ready to play', 'Dunes &lt;b&gt; · Full screen',
      { label: 'Play', go: 'play' }],
    [{ map: 'gone', fullscreen: false, size: '1280x720' }, 'Ready to play', 'Window 1280x720', { label: 'Play', go: 'play' }],
  ];
  for (const [changes, title, sub, button] of cases) {
    Object.assign(S, changes);
    const state = dockState();
    assert.deepEqual(plain([state.title, state.sub, state.button]), [title, sub, button], JSON.stringify(changes));
  }
  // A row of a later area goes in by its number: before the core's rows, after one of a lower number.
  addDockRow(6, () => ({ led: 'busy', title: 'Downloading', sub: '', bar: true, button: { label: 'Working', disabled: true } }));
  assert.equal(dockState().title, 'Downloading');
  addDockRow(3, () => ({ led: 'ok', title: 'In a lobby', sub: '', button: { label: 'Lobby' } }));
  assert.equal(dockState().title, 'In a lobby');
});

test('each click trigger belongs to one area', () => {
  const { CLICK_AREAS, CHANGE_AREAS, routeOf } = core();
  for (const table of [CLICK_AREAS, CHANGE_AREAS]) {
    const names = table.flatMap(([, n]) => n);
    assert.equal(new Set(names).size, names.length);
  }
  const el = (id, attrs = []) => ({ id, hasAttribute: (a) => attrs.includes(a) });
  const cases = [
    [el('', ['data-map']), 'mapGrid'],
    [el('launch'), 'skirmish'],
    [el('', ['data-folder']), 'folder'],
    [el('lobbyReady'), 'lobby'],
    [el('', ['data-vmget']), 'mapVault'],
    [el('nothing'), null],
  ];
  for (const [e, area] of cases) assert.equal(routeOf(CLICK_AREAS, e)?.area ?? null, area, e.id);
});

// ---- start, with just enough of a document to draw into -----------------------------

function stubElement() {
  return {
    hidden: true, innerHTML: '', textContent: '', scrollTop: 0, scrollLeft: 0, dataset: {}, open: false,
    classList: { add() {}, remove() {}, toggle() {}, contains: () => false },
    addEventListener() {}, querySelectorAll: () => [], contains: () => false, focus() {}, getAttribute: () => null,
  };
}

// Runs the page's scripts with ANSWER as the back end (none: a plain
// browser's preview), and waits until start has reached its later timers.
async function startPage(answer, hash = '', extra = {}) {
  const calls = [];
  const errors = [];
  const timers = [];
  const elements = {};
  const element = (key) => (elements[key] ||= stubElement());
  const location = { hash, pathname: '/index.html' };
  loadPage({
    files: ['data.js', 'lobby-defaults.js', 'api.js', 'app.js'],
    globals: {
      ...(answer ? { __TARN__: { core: { invoke: (name, args) => { calls.push(name); return Promise.resolve().then(() => answer(name, args)); } } } } : {}),
      ...extra,
      document: {
        hidden: false, hasFocus: () => true, title: '', activeElement: null, body: element('body'),
        querySelector: (s) => element(s), getElementById: (id) => element('#' + id),
        querySelectorAll: () => [], addEventListener() {},
      },
      location,
      history: { state: null, replaceState(state, title, url) { location.hash = url; } },
      console: { log() {}, warn() {}, error: (...a) => errors.push(a.map(String).join(' ')) },
      localStorage: memoryStorage({ 'tarn.mutedNames': '["Bo"]' }),
      setInterval: (fn, ms) => { timers.push(ms); return timers.length; },
      clearInterval() {},
      // A task for now runs next, as the animation frame does; later ones only count.
      setTimeout: (fn, ms) => {
        timers.push(ms);
        if (!ms) setImmediate(fn);
        return timers.length;
      },
      clearTimeout() {},
      requestAnimationFrame: (fn) => { setImmediate(() => fn(0)); return 1; },
      addEventListener() {},
    },
  });
  const deadline = Date.now() + 5000;
  // the chat keeper's timer is started after the Discord state has come
  while (!timers.includes(4000) || (answer && !calls.includes('set_muted'))) {
    if (Date.now() > deadline) throw new Error('start did not reach its last steps: ' + calls.join(', '));
    await new Promise((r) => setImmediate(r));
  }
  return { calls, errors, timers, elements, location };
}

const NOT_BUILT = { ok: false, error: "This command isn't built yet." };
const LISTS = new Set(['maps', 'mods', 'engines', 'content', 'replays', 'saves', 'logs']);

test('start runs every step whatever discord_state and the unbuilt commands answer', async () => {
  const cases = [
    ['discord_state rejects', (name) => (name === 'discord_state' ? Promise.reject('bridge refused') : (LISTS.has(name) ? [] : { ok: true }))],
    ['every command not built', () => NOT_BUILT],
    ['every command refused', () => Promise.reject('The project folder was not found (set TARN_PROJECT to it).')],
  ];
  for (const [label, answer] of cases) {
    const { calls, errors, timers, elements, location } = await startPage(answer, '#replays');
    assert.deepEqual(errors, [], label);
    assert.ok(calls.includes('discord_state'), label);
    // the update check, the notice, the Discord join, friends and the chat keeper; the support reminder once
    for (const ms of [1800000, 60000, 3000, 4000, 20000]) assert.ok(timers.includes(ms), `${label}: ${ms}`);
    assert.equal(location.hash, '#replays', label);
    assert.match(elements['#view'].innerHTML, /<h1>Replays<\/h1>/, label);
    assert.match(elements['#dock'].innerHTML, /class="play-btn"/, label);
  }
});

test('a redraw of the same view puts each scrolled part back by its name and number', () => {
  const { scrolledParts, restoreParts } = core();
  // [tag, id, class, scrollTop, scrollLeft, content taller or wider than the box]
  const el = ([tag, id, cls, top = 0, left = 0, overflows = true]) => ({
    tagName: tag.toUpperCase(), id, getAttribute: (a) => (a === 'class' ? cls : null),
    scrollTop: top, scrollLeft: left,
    scrollHeight: overflows ? 500 : 100, clientHeight: 100, scrollWidth: 100, clientWidth: 100,
  });
  const area = (rows) => {
    const els = rows.map(el);
    return { els, querySelectorAll: () => els };
  };
  const before = area([
    ['div', '', 'map-grid', 0],          // the first grid, at its start
    ['div', '', 'map-grid', 120],        // the second grid, scrolled
    ['ul', 'chatLines', 'chat-lines', 40, 5],
    ['div', '', '', 30],                 // no name: only its tag
    ['pre', '', 'code', 60, 0, false],   // scrolled but nothing to scroll: not kept
  ]);
  const kept = JSON.parse(JSON.stringify(scrolledParts(before)));
  assert.deepEqual(kept, [
    { name: 'div.map-grid', n: 2, top: 120, left: 0 },
    { name: 'ul.chatLines', n: 1, top: 40, left: 5 },
    { name: 'div.', n: 1, top: 30, left: 0 },
  ]);
  const after = area([['div', '', 'map-grid'], ['p', '', 'x'], ['div', '', 'map-grid'], ['ul', 'chatLines', 'other'], ['div', '', ''], ['pre', '', 'code']]);
  restoreParts(after, kept);
  assert.deepEqual(after.els.map((e) => [e.scrollTop, e.scrollLeft]), [[0, 0], [0, 0], [120, 0], [40, 5], [30, 0], [0, 0]]);
});

test('a view state\'s lists and objects are its own, never the defaults\' table', () => {
  const { makeStore, makeState, STORED } = core();
  const first = makeState(makeStore(() => null));
  first.presets.push({ name: 'mine' });
  first.mutedNames.push('Bo');
  const second = makeState(makeStore(() => null));
  assert.deepEqual(plain([second.presets, second.mutedNames, STORED.presets, STORED.mutedNames]), [[], [], [], []]);
});

test('in a plain browser the preview chip shows, the window buttons stay hidden, and the catalog script gives the maps', async () => {
  const MAP_CATALOG = [
    { folder: 'VLMP_050', name: 'Zephyr Basin', players: 4 },
    { folder: 'VLMP_051', name: 'Brackwater', players: 2 },
    { folder: 'VLMP_052', name: 'Aa Solo', players: 1 },  // one start: not offered
  ];
  const { errors, elements } = await startPage(null, '', { MAP_CATALOG });
  assert.deepEqual(errors, []);
  assert.equal(elements['#chipPreview'].hidden, false);
  assert.equal(elements['#winctl'].hidden, true);
  // the stored map (none: "VLMP_009") is not in the catalog: the first by name is chosen
  assert.match(elements['#dock'].innerHTML, /<div class="dock-sub">Brackwater · Window 1920x1080<\/div>/);
});
