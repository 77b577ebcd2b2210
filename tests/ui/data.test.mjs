// The static game tables and the functions over them: the build and mode
// filters, the engine and list functions, the size texts and the page head.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';

const page = loadPage({ files: ['data.js', 'lobby-defaults.js'] });
const D = page.LAUNCHER_DATA;
// Values made in the page's own realm: compare them as plain JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));
const keys = (list) => plain(list.map((entry) => entry.key));

// A page state with the page's engine at a given version.
function stateWith({ version = '', built, launches, online = null, content = [], mods = [], engines } = {}) {
  const engine = { id: 'emberline-fork', name: 'Kestrune', version };
  if (built !== undefined) engine.built = built;
  if (launches !== undefined) engine.launches = launches;
  return { engine: 'emberline-fork', engines: engines || [engine], online, content, mods };
}

function withState(state, body) {
  page.usePageState(state);
  try {
    return body();
  } finally {
    page.usePageState(null);
  }
}

const ALL_AIS = keys(D.ais);
const CLASSIC_AIS = ALL_AIS.slice(4);
const ALL_OPTIONS = keys(D.options);
const WORLD = ['AshvenDayStart', 'AshvenDayLength', 'AshvenWeather', 'AshvenMapEdge'];
const ALL_VICTORY = ['demoralization', 'decapitation', 'domination', 'eradication', 'sandbox'];
const NO_DECAP = ['demoralization', 'domination', 'eradication', 'sandbox'];
const BEFORE_36 = ALL_OPTIONS.filter((k) => !['KestruneMode', 'KestruneOverflow', 'KestruneReconnect'].includes(k));

test('the tables keep their order and sizes', () => {
  assert.deepEqual(Object.keys(D), ['appName', 'appTagline', 'factions', 'colors', 'ais', 'options', 'restrictions',
    'engines', 'version', 'changes', 'tribute', 'credits', 'about', 'links', 'mods']);
  const sizes = {
    factions: [D.factions.length, 5],
    colors: [D.colors.length, 20],
    ais: [D.ais.length, 16],
    options: [D.options.length, 16],
    restrictions: [D.restrictions.length, 16],
    engines: [D.engines.length, 1],
    links: [D.links.length, 4],
    mods: [D.mods.length, 6],
    'change items': [plain(D.changes.map((a) => a.items.length)), [6, 5, 22, 2, 22, 11, 1]],
    'credit lines': [plain(D.credits.map((c) => c.lines.length)), [2, 2, 1, 1, 1, 8, 4]],
    'tribute paragraphs': [D.tribute.paragraphs.length, 2],
    'about paragraphs': [D.about.paragraphs.length, 3],
    'support paragraphs': [D.about.support.paragraphs.length, 2],
    'lobby defaults': [Object.keys(page.LOBBY_DEFAULTS).length, 17],
  };
  for (const [what, [got, want]] of Object.entries(sizes)) assert.deepEqual(got, want, what);
  assert.deepEqual(plain(D.changes.map((a) => a.area)),
    ['Engine', 'Graphics and world', 'Quality of life', 'AI', 'Multiplayer', 'Launcher', 'Gameplay']);
  assert.deepEqual(plain(D.factions.map((f) => [f.id, f.key])),
    [[1, 'corvane'], [2, 'ilthe'], [3, 'maskel'], [4, 'oudren'], [0, 'random']]);
});

test('every option offers its default, and every value is a text', () => {
  for (const o of D.options) {
    const values = o.values.map((pair) => pair[0]);
    assert.ok(values.includes(o.def), `${o.key} default ${o.def}`);
    assert.equal(new Set(values).size, values.length, `${o.key} has a value twice`);
    for (const pair of o.values) {
      assert.equal(typeof pair[0], 'string', `${o.key} ${pair[0]}`);
      if (pair.length > 2) assert.equal(typeof pair[2], 'number', `${o.key} ${pair[0]} build`);
      if (pair.length > 3) assert.equal(pair[3], 'kestrune', `${o.key} ${pair[0]} mark`);
    }
  }
  // The option pages list the groups in their order of first appearance.
  assert.deepEqual([...new Set(D.options.map((o) => o.group))], ['Mode', 'Performance', 'Game', 'World']);
  for (const value of Object.values(page.LOBBY_DEFAULTS)) assert.equal(typeof value, 'string');
  assert.equal(page.LOBBY_DEFAULTS.UnitCap, '500');
  assert.equal(page.LOBBY_DEFAULTS.GameSpeed, 'normal');
});

test('keys that other tables point into exist', () => {
  for (const table of [D.ais, D.options, D.links, D.mods.map((m) => ({ key: m.uid }))]) {
    const list = keys(table);
    assert.equal(new Set(list).size, list.length);
  }
  assert.equal(new Set(D.restrictions.map((r) => r[0])).size, 16);
  for (const color of D.colors) assert.match(color, /^#[0-9a-f]{6}$/);
  // Every army colour number exists once in the defaults by position.
  assert.deepEqual([...page.get('DEFAULT_COLORS')].sort((a, b) => a - b), Array.from({ length: 20 }, (_, i) => i + 1));
  for (const target of Object.values(page.vanillaAI)) {
    const ai = D.ais.find((a) => a.key === target);
    assert.ok(ai && ai.group !== 'Kestrune', target);
  }
  assert.deepEqual(keys(D.links), ['kofi', 'patreon', 'discord', 'youtube']);
  assert.deepEqual(Object.keys(page.TITLES),
    ['home', 'play', 'multiplayer', 'chat', 'players', 'replays', 'maps', 'settings', 'about', 'patch', 'credits']);
  assert.equal(page.ENGINE, 'emberline-fork');
  assert.equal(D.engines[0].id, page.ENGINE);
  assert.deepEqual(plain(D.mods.map((m) => [m.kind, m.version, m.note])), [
    ['Fix', '1', 'Used by itself when that mod is on.'],
    ...Array(5).fill(['Game', '1', 'Ships with the game data.']),
  ]);
});

test('the tables cannot be changed after load', () => {
  for (const target of [D, D.options[0].values[0], D.changes[2].items, page.LOBBY_DEFAULTS, page.vanillaAI]) {
    assert.ok(Object.isFrozen(target));
  }
});

test('the worked filter examples', () => {
  const cases = [
    { build: 'ui-43', mode: 'kestrune', ais: ALL_AIS, options: ALL_OPTIONS, victory: ALL_VICTORY },
    {
      build: 'ui-43', mode: 'vanilla', ais: CLASSIC_AIS,
      options: ['KestruneMode', 'AshvenSimOrder', 'UnitCap', 'Victory', 'FogOfWar', 'GameSpeed', 'KestruneReconnect', 'NoRushOption', ...WORLD],
      victory: NO_DECAP,
    },
    { build: 'ui-30', mode: 'kestrune', ais: ALL_AIS, options: BEFORE_36, victory: NO_DECAP },
    { build: 'ui-26', mode: 'kestrune', ais: ['kestrune', ...CLASSIC_AIS], options: BEFORE_36, victory: NO_DECAP },
    { build: 'ui-35', mode: 'kestrune', ais: ALL_AIS, options: BEFORE_36, victory: NO_DECAP },
    {
      build: 'ui-36', mode: 'vanilla', ais: CLASSIC_AIS,
      options: ['AshvenSimOrder', 'UnitCap', 'Victory', 'FogOfWar', 'GameSpeed', 'KestruneReconnect', 'NoRushOption', ...WORLD],
      victory: NO_DECAP,
    },
    // Any mode but "vanilla" is Kestrune mode.
    { build: 'ui-36', mode: undefined, ais: ALL_AIS, options: ALL_OPTIONS.slice(1), victory: ALL_VICTORY },
    // A build hash has no "ui-" number: nothing marked with a build is offered.
    { build: 'da70395c', mode: 'kestrune', ais: CLASSIC_AIS, options: BEFORE_36, victory: NO_DECAP },
  ];
  for (const c of cases) {
    withState(stateWith({ version: c.build }), () => {
      const label = `${c.build} ${c.mode}`;
      assert.deepEqual(keys(page.aiList(c.mode)), c.ais, label);
      assert.deepEqual(keys(page.optList(c.mode)), c.options, label);
      const victory = D.options.find((o) => o.key === 'Victory');
      assert.deepEqual(plain(page.optValues(victory, c.mode).map((pair) => pair[0])), c.victory, label);
    });
  }
});

test('vanilla mode never offers our AIs, whatever the build', () => {
  for (const build of ['', 'da70395c', 'ui-26', 'ui-43', 'ui-99']) {
    withState(stateWith({ version: build }), () => {
      assert.deepEqual(keys(page.aiList('vanilla')), CLASSIC_AIS, build);
    });
  }
});

test('the game build: the online state first, then the installed engine', () => {
  const cases = [
    [{ version: 'ui-43', online: { game: 'ui-44' } }, 'ui-44', 44],
    [{ version: 'ui-43', online: { game: '' } }, 'ui-43', 43],
    [{ version: 'ui-43', online: { ok: false, error: "This command isn't built yet." } }, 'ui-43', 43],
    [{ version: 'ui-43', built: false }, '', 0],
    [{ version: 'ui-43', engines: [{ id: 'other', version: 'ui-50' }] }, '', 0],
    [{ version: 'ui-43', engines: { ok: false, error: 'no' } }, '', 0],
    [{ version: 'ui-x ui-12 ui-13' }, 'ui-x ui-12 ui-13', 12],
    [{ version: 'UI-43' }, 'UI-43', 0],
    [{ version: 'da70395c' }, 'da70395c', 0],
  ];
  for (const [given, build, number] of cases) {
    withState(stateWith(given), () => {
      assert.equal(page.gameBuild(), build, JSON.stringify(given));
      assert.equal(page.buildNo(), number, JSON.stringify(given));
    });
  }
  // Nothing is kept between calls: a new online state shows at once.
  const state = stateWith({ version: 'ui-30' });
  withState(state, () => {
    assert.equal(page.optList('kestrune').length, BEFORE_36.length);
    state.online = { game: 'ui-43' };
    assert.equal(page.optList('kestrune').length, 16);
  });
});

test('with no page state handed over the functions give empty answers', () => {
  assert.deepEqual(plain(page.engineOf()), {});
  assert.equal(page.gameBuild(), '');
  assert.equal(page.buildNo(), 0);
  assert.equal(page.canDo('skirmish'), null);
  assert.deepEqual(plain(page.modsOn()), []);
  assert.deepEqual(keys(page.aiList('kestrune')), CLASSIC_AIS);
});

test('the mode functions', () => {
  const cases = [['vanilla', true, 'medium'], ['kestrune', false, 'kestrune'], ['Vanilla', false, 'kestrune'],
    [undefined, false, 'kestrune'], ['', false, 'kestrune']];
  for (const [mode, vanilla, ai] of cases) {
    assert.equal(page.isVanilla(mode), vanilla, String(mode));
    assert.equal(page.defaultAI(mode), ai, String(mode));
  }
});

test('how an engine starts a skirmish and whether it is installed', () => {
  const cases = [
    [{ id: 'e' }, 'skirmish', true],
    [{ id: 'e', launches: ['menu', 'skirmish'] }, 'skirmish', true],
    [{ id: 'e', launches: ['replay', 'menu'], built: true }, 'menu', true],
    [{ id: 'e', launches: ['replay', 'lan'] }, '', true],
    [{ id: 'e', built: false }, 'skirmish', false],
    [{ id: '', launches: [] }, '', false],
    [{}, 'skirmish', false],
  ];
  for (const [engine, kind, isInstalled] of cases) {
    assert.equal(page.launchKind(engine), kind, JSON.stringify(engine));
    assert.equal(page.installed(engine), isInstalled, JSON.stringify(engine));
  }
});

test('what the page engine can do', () => {
  const launches = ['skirmish', 'lan', 'online'];
  withState(stateWith({ version: 'ui-43', launches }), () => {
    for (const kind of launches) assert.equal(page.canDo(kind).id, 'emberline-fork', kind);
    assert.equal(page.canDo('campaign'), null);
    assert.equal(page.lanEngine().id, 'emberline-fork');
    assert.equal(page.onlineEngine().id, 'emberline-fork');
  });
  withState(stateWith({ version: 'ui-43', launches: ['skirmish'] }), () => {
    assert.equal(page.lanEngine(), null);
    assert.equal(page.onlineEngine(), null);
  });
  // No engine record at all.
  withState(stateWith({ engines: [] }), () => {
    const none = page.engineOf();
    assert.deepEqual(plain(none), {});
    assert.equal(page.launchKind(none), 'skirmish');
    assert.equal(page.installed(none), false);
    for (const kind of ['skirmish', 'menu', 'replay', 'online', 'lan', 'join', 'campaign']) assert.equal(page.canDo(kind), null);
    assert.equal(page.ready(none), false);
  });
});

test('the content packs an engine misses', () => {
  const content = [
    { id: 'a', installed: false, neededBy: ['Kestrune ui-43'] },
    { id: 'b', installed: true, neededBy: ['Kestrune ui-43'] },
    { id: 'c', installed: false, neededBy: ['Other 1'] },
    { id: 'd', installed: false, neededBy: ['Kestrune'] },
    { id: 'e', installed: false },
  ];
  const cases = [
    [{ id: 'x', name: 'Kestrune', version: 'ui-43' }, ['a'], false],
    [{ id: 'x', name: 'Kestrune', version: '' }, ['d'], false],
    [{ id: 'x', name: 'Kestrune' }, ['d'], false],
    [{ id: 'x', name: 'Other', version: '1' }, ['c'], false],
    [{ id: 'x', name: 'Nobody', version: '2' }, [], true],
    [{ id: 'x', name: 'Nobody', version: '2', built: false }, [], false],
    [null, [], false],
  ];
  withState({ content }, () => {
    for (const [engine, missing, isReady] of cases) {
      assert.deepEqual(plain(page.missingFor(engine).map((pack) => pack.id)), missing, JSON.stringify(engine));
      assert.equal(page.ready(engine), isReady, JSON.stringify(engine));
    }
  });
  // An error answer where the list belongs misses nothing and throws nothing.
  withState({ content: { ok: false, error: "This command isn't built yet." } }, () => {
    assert.deepEqual(plain(page.missingFor({ id: 'x', name: 'Kestrune', version: 'ui-43' })), []);
  });
});

test('lists of this engine and the mods that are on', () => {
  const list = [{ n: 1, engine: '' }, { n: 2 }, { n: 3, engine: 'emberline-fork' }, { n: 4, engine: 'stand-in' }, null];
  withState({ engine: 'emberline-fork' }, () => {
    assert.deepEqual(page.ours(list).map((r) => r.n), [1, 2, 3]);
    assert.deepEqual(plain(page.ours(undefined)), []);
    assert.deepEqual(plain(page.ours({ ok: false, error: "This command isn't built yet." })), []);
  });
  const mods = [
    { uid: 'fix', builtin: true, enabled: true },
    { uid: 'on', enabled: true },
    { uid: 'off', enabled: false },
    { uid: 'text', enabled: 'true' },
    { uid: 'ui', enabled: true, ui_only: true },
    { uid: 'sim', enabled: true, ui_only: false },
  ];
  withState({ mods }, () => assert.deepEqual(page.modsOn().map((m) => m.uid), ['on', 'sim']));
  withState({ mods: { ok: false, error: 'no' } }, () => assert.deepEqual(plain(page.modsOn()), []));
});

test('size texts', () => {
  const MiB = 1048576;
  const cases = [
    ['mb', 0, 'a download'],
    ['mb', undefined, 'a download'],
    ['mb', null, 'a download'],
    ['mb', 5 * MiB, '5 MB'],
    ['mb', 1.5 * MiB, '2 MB'],
    ['mb', 1000, '0 MB'],
    ['mbOf', 0, '1 KB'],
    ['mbOf', undefined, '1 KB'],
    ['mbOf', 1536, '2 KB'],
    ['mbOf', MiB - 1, '1024 KB'],
    ['mbOf', MiB, '1 MB'],
    ['mbOf', 2.4 * MiB, '2 MB'],
    ['fileSize', 0, '1 KB'],
    ['fileSize', 500, '1 KB'],
    ['fileSize', 10240, '10 KB'],
    ['fileSize', MiB, '1.0 MB'],
    ['fileSize', 1572864, '1.5 MB'],
    ['fileSize', 300 * MiB, '300.0 MB'],
  ];
  for (const [fn, bytes, text] of cases) assert.equal(page[fn](bytes), text, `${fn}(${bytes})`);
});

test('the page head escapes its kicker and title and places its markup', () => {
  const head = page.pageHead('<b>"Online"</b>', "O'Brien & <img src=x onerror=alert(1)>",
    'Host <b>Ann &amp; Bo</b>', '<button class="btn">Leave</button>');
  assert.equal(head,
    '<div class="page-head"><div><div class="kicker">&lt;b&gt;&quot;Online&quot;&lt;/b&gt;</div>' +
    '<h1>O&#39;Brien &amp; &lt;img src=x onerror=alert(1)&gt;</h1><p>Host <b>Ann &amp; Bo</b></p></div>' +
    '<button class="btn">Leave</button></div>');
  // Without text there is no paragraph, and nothing stands on the right.
  assert.equal(page.pageHead('Launcher', 'Settings'),
    '<div class="page-head"><div><div class="kicker">Launcher</div><h1>Settings</h1></div></div>');
  assert.equal(page.pageHead(undefined, null, ''),
    '<div class="page-head"><div><div class="kicker"></div><h1></h1></div></div>');
});
