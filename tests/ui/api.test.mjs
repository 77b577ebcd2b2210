// The command client: which methods each setting has, the command and
// argument object behind every method, the answers it changes, the preview's
// fixed answers and the development bridge's requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { loadPage, recordingCore, uiDir } from './page_context.mjs';

// Dates are formatted in the web view's locale and time zone: both pinned.
process.env.TZ = 'Pacific/Auckland';

const PAGE = ['data.js', 'lobby-defaults.js', 'api.js'];
// The page's objects come from another realm: compared as plain JSON values.
const plain = (value) => JSON.parse(JSON.stringify(value));

// Records how the page asks for its date format, and formats in en-GB.
function pinnedIntl() {
  const asked = [];
  return {
    asked,
    Intl: {
      DateTimeFormat: function (locale, options) {
        asked.push({ locale, options });
        return new Intl.DateTimeFormat('en-GB', options);
      },
    },
  };
}

function desktopPage(answer) {
  const core = recordingCore(answer);
  const intl = pinnedIntl();
  const page = loadPage({ files: PAGE, globals: { __TARN__: core.tarn, Intl: intl.Intl } });
  return { page, Api: page.get('Api'), calls: core.calls, asked: intl.asked };
}

const replayConfig = { engine: 'emberline-fork', kind: 'replay', replay: '/r/a.VLDMReplay', fullscreen: false, size: '1280x720' };
const skirmishConfig = {
  engine: 'emberline-fork', kind: 'skirmish', map: 'VLMP_009', playerName: 'Ash', options: { UnitCap: '1000' },
  mods: [{ uid: 'm-1' }], fullscreen: true, size: '1920x1080',
  slots: [
    { spot: 1, kind: 'human', ai: 'kestrune', faction: 1, team: 1, color: 3 },
    { spot: 2, kind: 'ai', ai: 'easy', faction: 2, team: 2, color: 1 },
  ],
};

// [method, its arguments, the command, the argument object it receives]
// (launch's configuration gains aiNames, checked apart below).
const methodTable = [
  ['install', [], 'install', {}],
  ['engines', [], 'engines', {}],
  ['maps', [], 'maps', {}],
  ['mods', [], 'mods', {}],
  ['setMod', ['uid-1', true], 'set_mod', { uid: 'uid-1', on: true }],
  ['setMuted', [['Troll', 'Spam']], 'set_muted', { names: ['Troll', 'Spam'] }],
  ['openFolder', ['maps'], 'open_folder', { which: 'maps' }],
  ['openLink', ['kofi'], 'open_link', { which: 'kofi' }],
  ['refreshMaps', [], 'refresh_maps', {}],
  ['engineInstall', ['emberline-fork'], 'engine_install', { id: 'emberline-fork' }],
  ['content', [], 'content', {}],
  ['contentInstall', ['tools'], 'content_install', { id: 'tools' }],
  ['lanInfo', [], 'lan_info', {}],
  ['lanGames', [], 'lan_games', {}],
  ['mapShare', [true], 'map_share', { on: true }],
  ['mapFetch', ['192.168.1.20:16010', 'Dunes'], 'map_fetch', { address: '192.168.1.20:16010', folder: 'Dunes' }],
  ['internetInfo', [], 'internet_info', {}],
  ['internetPort', [false], 'internet_port', { open: false }],
  ['engineRemove', ['old'], 'engine_remove', { id: 'old' }],
  ['replays', [], 'replays', {}],
  ['saves', [], 'saves', {}],
  ['launch', [replayConfig], 'launch', { config: replayConfig, session: '' }],
  ['launchPreview', [replayConfig], 'launch_preview', { config: replayConfig }],
  ['setGameDir', [''], 'set_game_dir', { dir: '' }],
  ['logs', [], 'logs', {}],
  ['readLog', ['/p/logs/game.log'], 'read_log', { file: '/p/logs/game.log' }],
  ['onlineInfo', [], 'online_info', {}],
  ['onlineSignup', ['INV-1', 'Ash', 'pw'], 'online_signup', { invite: 'INV-1', name: 'Ash', password: 'pw' }],
  ['onlineSignin', ['Ash', 'pw'], 'online_signin', { name: 'Ash', password: 'pw' }],
  ['onlineSignout', [], 'online_signout', {}],
  ['onlineLobbies', [], 'online_lobbies', {}],
  ['onlineHost', [{ name: 'Evening', map: 'Dunes' }], 'online_host', { config: { name: 'Evening', map: 'Dunes' } }],
  ['onlineJoin', [{ code: 'K7Q' }], 'online_join', { config: { code: 'K7Q' } }],
  ['onlineLeave', [], 'online_leave', {}],
  ['onlineRejoinable', [], 'online_rejoinable', {}],
  ['onlineRejoin', [12, { engine: 'emberline-fork' }], 'online_rejoin', { id: 12, config: { engine: 'emberline-fork' } }],
  ['onlineChange', [{ ready: true }, true], 'online_change', { op: { ready: true }, mine: true }],
  ['onlineChat', ['gl hf'], 'online_chat', { text: 'gl hf' }],
  ['onlineLaunch', ['GameConfig = {}\n', 3], 'online_launch', { session: 'GameConfig = {}\n', rev: 3 }],
  ['onlineKick', [44], 'online_kick', { user: 44 }],
  ['onlineResume', [{ file: '/s/a.VLDMSave' }], 'online_resume', { config: { file: '/s/a.VLDMSave' } }],
  ['onlineReplays', [], 'online_replays', {}],
  ['onlineReplayGet', [5, 'emberline-fork'], 'online_replay_get', { id: 5, engine: 'emberline-fork' }],
  ['updateCheck', [], 'update_check', {}],
  ['updateInstall', ['game'], 'update_install', { kind: 'game' }],
  ['onlineMe', [], 'online_me', {}],
  ['onlinePlayers', ['bo'], 'online_players', { search: 'bo' }],
  ['onlinePlayer', ['Bo'], 'online_player', { name: 'Bo' }],
  ['onlineGames', ['Bo'], 'online_games', { player: 'Bo' }],
  ['onlineReplaySearch', [{ q: 'x', days: 7 }], 'online_replay_search', { filter: { q: 'x', days: 7 } }],
  ['onlineReport', ['Bo', 'spam'], 'online_report', { name: 'Bo', reason: 'spam' }],
  ['onlineAdmin', ['ban', { name: 'Bo' }], 'online_admin', { action: 'ban', body: { name: 'Bo' } }],
  ['onlineNotice', [], 'online_notice', {}],
  ['onlineStatus', [], 'online_status', {}],
  ['onlineLive', [], 'online_live', {}],
  ['onlineLiveWatch', ['g-7', 'emberline-fork'], 'online_live_watch', { game: 'g-7', engine: 'emberline-fork' }],
  ['onlineLiveState', [], 'online_live_state', {}],
  ['onlineLiveStop', [], 'online_live_stop', {}],
  ['netTest', [], 'net_test', {}],
  ['vaultMaps', ['dune'], 'vault_maps', { search: 'dune' }],
  ['vaultMapGet', [3], 'vault_map_get', { id: 3 }],
  ['vaultMapPreview', [3], 'vault_map_preview', { id: 3 }],
  ['vaultMapShare', [{ folder: 'Dunes', author: 'Ash', permission: 'author', note: 'n', description: 'd' }], 'vault_map_share',
    { folder: 'Dunes', author: 'Ash', permission: 'author', note: 'n', description: 'd' }],
  ['modInstall', ['/home/a/mod.zip'], 'mod_install', { path: '/home/a/mod.zip' }],
  ['modRemove', ['uid-2'], 'mod_remove', { uid: 'uid-2' }],
  ['replaySetup', ['/r/\uFFFD.VLDMReplay', '%2Fr%2F%FF.VLDMReplay'], 'replay_setup', { file: '/r/\uFFFD.VLDMReplay', file_bytes: '%2Fr%2F%FF.VLDMReplay' }],
  ['discordState', [], 'discord_state', {}],
  ['discordSet', [true], 'discord_set', { on: true }],
  ['discordActivity', [{ details: 'Skirmish' }], 'discord_activity', { activity: { details: 'Skirmish' } }],
  ['onlinePassword', ['old-pw', 'new-pw'], 'online_password', { old: 'old-pw', new: 'new-pw' }],
  ['onlinePasswordReset', ['Ash', '123456', 'new-pw'], 'online_password_reset', { name: 'Ash', code: '123456', new: 'new-pw' }],
  ['crashPreview', ['/p/logs/game.log'], 'crash_preview', { file: '/p/logs/game.log' }],
  ['crashSend', ['/p/logs/game.log', 'it froze'], 'crash_send', { file: '/p/logs/game.log', note: 'it froze' }],
  ['onlineFriends', [], 'online_friends', {}],
  ['onlineFriend', ['Bo', false], 'online_friend', { name: 'Bo', add: false }],
  ['onlineWant', ['map', 'Dunes'], 'online_want', { kind: 'map', name: 'Dunes' }],
  ['onlineQueue', [true, { faction: 2 }], 'online_queue', { join: true, config: { faction: 2 } }],
  ['onlineQueuePoll', [{ engine: 'emberline-fork' }], 'online_queue_poll', { config: { engine: 'emberline-fork' } }],
  ['discordTakeJoin', [], 'discord_take_join', {}],
  ['chatCall', ['POST', '/api/v1/chat/send', { text: 'hi' }], 'chat_call', { method: 'POST', path: '/api/v1/chat/send', body: { text: 'hi' } }],
];

// The back end's command table: each command's name and argument keys.
function backEndCommands() {
  const source = fs.readFileSync(path.join(uiDir, '..', 'app', 'command_table.cpp'), 'utf8');
  const commands = new Map();
  for (const m of source.matchAll(/\{"(\w+)", \{((?:\{"\w+", ArgType::\w+\}(?:, )?)*)\}/g)) {
    commands.set(m[1], [...m[2].matchAll(/\{"(\w+)", ArgType::\w+\}/g)].map((k) => k[1]).sort());
  }
  return commands;
}

const previewMethods = ['install', 'engines', 'maps', 'mods', 'replays', 'saves', 'logs', 'content', 'lanInfo', 'lanGames',
  'mapShare', 'mapFetch', 'internetPort', 'internetInfo', 'openLink', 'onlineInfo', 'updateCheck', 'launch'];

const methodsOf = (Api) => Object.keys(Api).filter((k) => typeof Api[k] === 'function').sort();

test('the method table covers every command of the back end, with its argument keys', () => {
  const commands = backEndCommands();
  assert.equal(commands.size, 80);
  assert.equal(methodTable.length, 80);
  assert.deepEqual([...methodTable.map((row) => row[2])].sort(), [...commands.keys()].sort());
  for (const [method, , command, args] of methodTable) {
    assert.deepEqual(Object.keys(args).sort(), commands.get(command), `${method} → ${command}`);
  }
  const { Api } = desktopPage();
  assert.deepEqual(methodsOf(Api), methodTable.map((row) => row[0]).sort());
  assert.equal(Api.isPreview, false);
});

test('desktop mode: each method invokes its command with its argument object', async (t) => {
  for (const [method, args, command, want] of methodTable) {
    await t.test(method, async () => {
      const { Api, calls } = desktopPage();
      await Api[method](...structuredClone(args));
      assert.equal(calls.length, 1);
      assert.equal(calls[0].name, command);
      const got = plain(calls[0].args);
      if (command === 'launch' || command === 'launch_preview') delete got.config.aiNames;
      assert.deepEqual(got, want);
    });
  }
});

test('desktop mode: arguments the client shapes itself', async (t) => {
  const cases = [
    ['onlineChange mine 1', (Api) => Api.onlineChange({ slot: 2 }, 1), { op: { slot: 2 }, mine: true }],
    ['onlineChange mine "yes"', (Api) => Api.onlineChange({ slot: 2 }, 'yes'), { op: { slot: 2 }, mine: true }],
    ['onlineChange mine 0', (Api) => Api.onlineChange({ slot: 2 }, 0), { op: { slot: 2 }, mine: false }],
    ['onlineChange mine ""', (Api) => Api.onlineChange({ slot: 2 }, ''), { op: { slot: 2 }, mine: false }],
    ['onlineChange mine missing', (Api) => Api.onlineChange({ slot: 2 }), { op: { slot: 2 }, mine: false }],
    ['onlineAdmin without a body', (Api) => Api.onlineAdmin('reports'), { action: 'reports', body: {} }],
    ['onlineAdmin with a null body', (Api) => Api.onlineAdmin('reports', null), { action: 'reports', body: {} }],
    ['onlineAdmin with a body', (Api) => Api.onlineAdmin('reports', { all: true }), { action: 'reports', body: { all: true } }],
    ['chatCall without a body', (Api) => Api.chatCall('GET', '/api/v1/chat/poll'), { method: 'GET', path: '/api/v1/chat/poll', body: null }],
    ['chatCall with a null body', (Api) => Api.chatCall('GET', '/api/v1/chat/poll', null), { method: 'GET', path: '/api/v1/chat/poll', body: null }],
    ['chatCall with a false body', (Api) => Api.chatCall('POST', '/api/v1/chat/x', false), { method: 'POST', path: '/api/v1/chat/x', body: false }],
  ];
  for (const [name, call, want] of cases) {
    await t.test(name, async () => {
      const { Api, calls } = desktopPage();
      await call(Api);
      assert.deepEqual(plain(calls[0].args), want);
    });
  }
});

test('desktop mode: answers and refusals pass on unchanged', async () => {
  const answer = { ok: false, error: "This command isn't built yet." };
  const { Api } = desktopPage((name) => (name === 'online_info' ? answer : Promise.reject('missing argument "user"')));
  assert.equal(await Api.onlineInfo(), answer);
  await assert.rejects(Api.onlineKick(), (e) => e === 'missing argument "user"');
});

test('a launch names all the AIs and carries the session text, leaving the caller\'s object alone', async (t) => {
  for (const [name, config, sessionOf] of [
    ['a skirmish', skirmishConfig, (Session) => Session.toLua(skirmishConfig)],
    ['a replay', replayConfig, () => ''],
  ]) {
    await t.test(name, async () => {
      const { page, Api, calls } = desktopPage();
      const before = structuredClone(config);
      await Api.launch(config);
      await Api.launchPreview(config);
      assert.deepEqual(config, before);
      const [launch, preview] = calls.map((c) => plain(c.args));
      const ais = page.get('LAUNCHER_DATA').ais;
      assert.equal(ais.length, 16);
      const names = Object.fromEntries(ais.map((ai) => [ai.key, ai.name]));
      assert.equal(names.kestrune, 'Kestrune AI: Intermediate');
      assert.deepEqual(launch, { config: { ...before, aiNames: names }, session: sessionOf(page.get('Session')) });
      assert.deepEqual(preview, { config: { ...before, aiNames: names } });
    });
  }
});

test('desktop mode: the built-in fix mod comes ahead of the back end\'s mods', async (t) => {
  const backEnd = [{ uid: 'own-1', name: 'Own', kind: 'Sim', enabled: true }];
  const failure = { ok: false, error: 'x' };
  for (const [name, answer, rest] of [['a list', backEnd, backEnd], ['no answer', null, []]]) {
    await t.test(name, async () => {
      const { page, Api } = desktopPage(() => answer);
      const got = plain(await Api.mods());
      const builtIn = plain(page.get('LAUNCHER_DATA').mods);
      assert.equal(builtIn.length, 6);
      assert.deepEqual(got, [
        ...builtIn.filter((m) => m.kind === 'Fix').map((m) => ({ builtin: true, ...m })),
        ...rest,
      ]);
      assert.ok(builtIn.every((m) => !('builtin' in m)), 'the table itself is not marked');
    });
  }
  await t.test('a failure', async () => {
    const { Api } = desktopPage(() => failure);
    assert.equal(await Api.mods(), failure);
  });
});

test('desktop mode: replays, saves and logs are dated in the web view\'s locale', async (t) => {
  const noon = Date.UTC(2025, 0, 15, 10, 30); // 23:30 in Auckland
  const entries = [
    { name: 'has-date', date: 'Yesterday', modified: noon },
    { name: 'empty-date', date: '', modified: noon },
    { name: 'zero', modified: 0 },
    { name: 'missing' },
  ];
  const dates = ['Yesterday', '15 Jan 2025, 23:30', '', ''];
  for (const method of ['replays', 'saves']) {
    await t.test(method, async () => {
      const { Api, asked } = desktopPage(() => entries);
      const got = plain(await Api[method]());
      assert.deepEqual(got, entries.map((e, i) => ({ ...e, date: dates[i] })));
      // The web view's own locale: none named.
      assert.deepEqual(asked.map((a) => [a.locale, plain(a.options)]), [[undefined, { dateStyle: 'medium', timeStyle: 'short' }]]);
      assert.equal(entries[1].date, '', 'the answer\'s entries are copied');
    });
  }
  await t.test('logs start from their stamp', async () => {
    const logs = [
      { stamp: '20250115-093005', modified: noon },
      { stamp: '', modified: noon },
      { stamp: '2025-01-15', modified: noon },
      { stamp: '20250115-0930', date: 'Then' },
      { modified: noon },
    ];
    const { Api } = desktopPage(() => logs);
    const got = plain(await Api.logs());
    assert.deepEqual(got.map((l) => [l.date, l.started]), [
      ['15 Jan 2025, 23:30', '15 Jan 2025, 09:30'],
      ['15 Jan 2025, 23:30', '15 Jan 2025, 23:30'],
      ['15 Jan 2025, 23:30', '15 Jan 2025, 23:30'],
      ['Then', 'Then'],
      ['15 Jan 2025, 23:30', '15 Jan 2025, 23:30'],
    ]);
  });
  for (const [name, answer, want] of [['a missing list', null, []], ['a failure', { ok: false, error: 'nope' }, { ok: false, error: 'nope' }]]) {
    await t.test(name, async () => {
      const { Api } = desktopPage(() => answer);
      for (const method of ['replays', 'saves', 'logs']) assert.deepEqual(plain(await Api[method]()), want);
    });
  }
});

test('the mode is chosen from the shell\'s interface, then the bridge flag', async (t) => {
  const invoke = async () => ({ ok: true });
  const cases = [
    ['the shell with invoke', { __TARN__: { core: { invoke } } }, 'desktop'],
    ['the shell with invoke and the bridge flag', { __TARN__: { core: { invoke } }, TARN_BRIDGE: true }, 'desktop'],
    ['the bridge flag', { TARN_BRIDGE: true }, 'bridge'],
    ['a bridge flag that is not the boolean true', { TARN_BRIDGE: 'true' }, 'preview'],
    ['a shell interface without invoke', { __TARN__: { core: {} } }, 'preview'],
    ['a shell interface without its core', { __TARN__: {} }, 'preview'],
    ['nothing', {}, 'preview'],
  ];
  for (const [name, globals, mode] of cases) {
    await t.test(name, async () => {
      let fetched = 0;
      const fetch = async () => { fetched += 1; return new Response('{"ok":true}'); };
      const Api = loadPage({ files: PAGE, globals: { fetch, ...globals } }).get('Api');
      assert.equal(Api.isPreview, mode === 'preview');
      assert.deepEqual(methodsOf(Api), mode === 'desktop' ? methodTable.map((r) => r[0]).sort() : [...previewMethods].sort());
      await Api.install();
      assert.equal(fetched, mode === 'bridge' ? 1 : 0);
    });
  }
});

function previewPage(globals = {}) {
  const opened = [];
  const page = loadPage({ files: PAGE, globals: { open: (...args) => opened.push(args), ...globals } });
  return { page, Api: page.get('Api'), opened };
}

test('preview mode: the fixed answers', async (t) => {
  const inBrowser = { ok: false, error: 'Opened in a browser.' };
  const cases = [
    ['install', [], { gameDir: 'C:\\Games\\Velmora Durnmarch', source: 'preview', gameVersion: '1.6.6', ok: true }],
    ['replays', [], []],
    ['saves', [], []],
    ['logs', [], []],
    ['content', [], []],
    ['maps', [], []],
    ['lanInfo', [], { address: null, port: 16010, network: null }],
    ['lanGames', [], { ok: true, games: [] }],
    ['mapShare', [true], inBrowser],
    ['mapFetch', ['1.2.3.4:5', 'x'], inBrowser],
    ['internetPort', [true], inBrowser],
    ['internetInfo', [], { upnp: false, error: "Opened in a browser: the router isn't asked.", port: 16010 }],
    ['onlineInfo', [], { ok: true, configured: false, user: null, lobby: null, lines: [], running: false, dev: true }],
    ['updateCheck', [], { ok: true, configured: false }],
  ];
  for (const [method, args, want] of cases) {
    await t.test(method, async () => assert.deepEqual(plain(await previewPage().Api[method](...args)), want));
  }
  await t.test('engines: the table itself', async () => {
    const { page, Api } = previewPage();
    assert.equal(await Api.engines(), page.get('LAUNCHER_DATA').engines);
  });
  await t.test('mods: all six built-in mods, marked', async () => {
    const { page, Api } = previewPage();
    assert.deepEqual(plain(await Api.mods()), plain(page.get('LAUNCHER_DATA').mods).map((m) => ({ builtin: true, ...m })));
  });
  await t.test('maps: the catalog\'s maps for two or more', async () => {
    const MAP_CATALOG = [{ folder: 'a', players: 2 }, { folder: 'b', players: 1 }, { folder: 'c', players: 8 }, { folder: 'd' }];
    const { Api } = previewPage({ MAP_CATALOG });
    assert.deepEqual(plain(await Api.maps()), [{ folder: 'a', players: 2 }, { folder: 'c', players: 8 }]);
  });
  await t.test('openLink: a known key opens its page apart', async () => {
    const { page, Api, opened } = previewPage();
    const link = page.get('LAUNCHER_DATA').links.find((l) => l.key === 'discord');
    assert.deepEqual(plain(await Api.openLink('discord')), { ok: true });
    assert.deepEqual(opened, [[link.url, '_blank', 'noopener']]);
  });
  await t.test('openLink: an unknown key opens nothing', async () => {
    const { Api, opened } = previewPage();
    assert.deepEqual(plain(await Api.openLink('myspace')), { ok: false });
    assert.deepEqual(opened, []);
  });
  await t.test('launch: the session text and the command line, started nowhere', async () => {
    const { page, Api } = previewPage();
    const Session = page.get('Session');
    assert.deepEqual(plain(await Api.launch(skirmishConfig)), {
      ok: true, preview: true, session: Session.toLua(skirmishConfig), command: Session.command(skirmishConfig),
    });
    assert.deepEqual(plain(await Api.launch(replayConfig)), {
      ok: true, preview: true, session: '', command: Session.command(replayConfig),
    });
  });
});

function bridgePage(respond) {
  const requests = [];
  const fetch = async (url, init) => { requests.push({ url, init }); return respond(url, init); };
  const intl = pinnedIntl();
  const page = loadPage({ files: PAGE, globals: { TARN_BRIDGE: true, fetch, Intl: intl.Intl } });
  return { page, Api: page.get('Api'), requests };
}

test('bridge mode: three methods ask the bridge, whatever its status', async (t) => {
  await t.test('install', async () => {
    const { Api, requests } = bridgePage(() => new Response('{"ok":true,"gameDir":"/g"}', { status: 500 }));
    assert.deepEqual(plain(await Api.install()), { ok: true, gameDir: '/g' });
    assert.deepEqual(plain(requests), [{ url: '/api/install', init: { cache: 'no-store' } }]);
  });
  await t.test('replays, dated', async () => {
    const body = JSON.stringify([{ name: 'a', modified: Date.UTC(2025, 0, 15, 10, 30) }]);
    const { Api, requests } = bridgePage(() => new Response(body, { status: 404 }));
    assert.deepEqual(plain(await Api.replays()), [{ name: 'a', modified: Date.UTC(2025, 0, 15, 10, 30), date: '15 Jan 2025, 23:30' }]);
    assert.deepEqual(plain(requests), [{ url: '/api/replays', init: { cache: 'no-store' } }]);
  });
  await t.test('launch: the configuration as given and the session text', async () => {
    const { page, Api, requests } = bridgePage(() => new Response('{"ok":true,"pid":7}'));
    assert.deepEqual(plain(await Api.launch(skirmishConfig)), { ok: true, pid: 7 });
    assert.equal(requests.length, 1);
    const { url, init } = requests[0];
    assert.equal(url, '/api/launch');
    assert.deepEqual(plain({ ...init, body: undefined }), { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-TARN': '1' } });
    assert.deepEqual(JSON.parse(init.body), { config: skirmishConfig, session: page.get('Session').toLua(skirmishConfig) });
  });
  await t.test('a body that is not JSON rejects', async () => {
    const { Api } = bridgePage(() => new Response('<html>bad gateway</html>', { status: 502 }));
    await assert.rejects(Api.install());
  });
  await t.test('a network failure rejects', async () => {
    const { Api } = bridgePage(() => Promise.reject(new TypeError('Failed to fetch')));
    await assert.rejects(Api.replays(), /Failed to fetch/);
  });
  await t.test('the other methods are the preview\'s', async () => {
    const { Api, requests } = bridgePage(() => new Response('{}'));
    assert.deepEqual(plain(await Api.onlineInfo()), { ok: true, configured: false, user: null, lobby: null, lines: [], running: false, dev: true });
    assert.deepEqual(plain(await Api.saves()), []);
    assert.equal(requests.length, 0);
  });
});

test('the client keeps nothing between calls', async () => {
  let n = 0;
  const { Api, calls } = desktopPage(() => [{ name: `r${++n}`, modified: 0 }]);
  assert.deepEqual(plain(await Api.replays()), [{ name: 'r1', modified: 0, date: '' }]);
  assert.deepEqual(plain(await Api.replays()), [{ name: 'r2', modified: 0, date: '' }]);
  assert.equal(calls.length, 2);
  assert.ok(Object.isFrozen(Api));
  assert.equal(vm.runInContext('typeof Api.setMod', loadPage({ files: PAGE })), 'undefined');
});
