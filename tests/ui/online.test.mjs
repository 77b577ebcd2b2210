// The Multiplayer page's own logic, loaded without a document: the lobby's
// problems and missing files, the automatic teams, the changes it sends, the
// online poll's timing, notifications, the queue and connection cards, the
// LAN address rule and the router card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// A page over a recording core; `answers` maps a command to its answer (or a
// function of the arguments).
function page(answers = {}) {
  const rec = recordingCore((name, args) => {
    const a = answers[name];
    if (typeof a === 'function') return a(args);
    return a === undefined ? { ok: true } : a;
  });
  const ctx = loadPage({ globals: { __TARN__: rec.tarn } });
  const core = ctx.TARN_APP_CORE;
  const named = (name) => rec.calls.filter((c) => c.name === name);
  return { core, S: core.S, part: core.part, calls: rec.calls, named };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

const ENGINE = { id: 'emberline-fork', name: 'Kestrune', version: 'ui-44', built: true, launches: ['skirmish', 'online', 'lan'] };
const MAP = { folder: 'VLMP_002', name: 'Twin Rivers', players: 4, km: 10, size: [512, 512],
  spots: [{ x: 100, z: 100 }, { x: 400, z: 100 }, { x: 100, z: 400 }, { x: 400, z: 400 }] };

function lobbyState(over = {}) {
  return Object.assign({
    id: 7, name: 'Evening', code: 'AB12CD34', locked: false, host: 'Ann', host_id: 1, version: 'ui-44',
    members: [
      { id: 1, name: 'Ann', ready: false, version: 'ui-44', rated: true, rating: 900 },
      { id: 2, name: 'Bo', ready: true, version: 'ui-44', rated: true, rating: 400 },
    ],
    setup: {
      map: 'VLMP_002', options: {}, mods: [], observers: [], rev: 3,
      slots: [
        { spot: 1, kind: 'player', user: 1, faction: 1, team: 1, color: 1 },
        { spot: 2, kind: 'player', user: 2, faction: 2, team: 2, color: 2 },
        { spot: 3, kind: 'ai', ai: 'kestrune', faction: 3, team: 0, color: 3 },
        { spot: 4, kind: 'ai', ai: 'kestrune_advanced', faction: 4, team: 0, color: 4 },
      ],
    },
  }, over);
}

// The page inside a lobby as member `me`.
function inLobby(p, lobby = lobbyState(), me = 1) {
  p.S.view = 'multiplayer';
  p.S.maps = [MAP];
  p.S.engines = [ENGINE];
  p.S.online = { ok: true, configured: true, user: me === 1 ? 'Ann' : 'Bo', member: true, me, lobby, chat: [], lines: [] };
  return lobby;
}

test('lobby problems come in order and name what blocks the launch', () => {
  const p = page();
  const { lobbyProblems } = p.core;
  p.S.maps = [MAP];
  const cases = [
    // [change to the lobby, expected sentences]
    [(l) => l, []],
    [(l) => { l.setup.slots = l.setup.slots.slice(0, 1); }, ['A battle needs two armies: add an AI or wait for a player.']],
    [(l) => { l.members[1].ready = false; }, ['Waiting for Bo to press Ready.']],
    // the host's own unready state never blocks
    [(l) => { l.members[0].ready = false; }, []],
    [(l) => { l.members[1].version = 'ui-43'; }, ['Bo has game version ui-43, you ui-44.']],
    [(l) => { delete l.members[1].version; }, ['Bo has game version unknown, you ui-44.']],
    [(l) => { l.setup.map = 'VLMP_404'; }, ['You don\'t have this map.']],
    [(l) => { l.setup.resume = { name: 'Old' }; }, ['The saved game is still going to the server.']],
    [(l) => { l.setup.resume = { name: 'Old' }; l.save_ready = true; }, []],
  ];
  for (const [change, want] of cases) {
    const l = lobbyState();
    change(l);
    assert.deepEqual(plain(lobbyProblems(l)), want);
  }
});

test('missing files: the map, then each mod this PC lacks by its best name', () => {
  const p = page();
  const l = inLobby(p);
  p.S.mods = [{ uid: 'have', name: 'Have it' }];
  l.setup.map = 'VLMP_404';
  l.setup.mods = [{ uid: 'have' }, { uid: 'x1', info: { name: 'Big Walls' } }, { uid: 'x2' }];
  assert.deepEqual(plain(p.core.lobbyMissing()), [
    'You don\'t have this map.', 'You don\'t have the mod Big Walls.', 'You don\'t have the mod x2.']);
});

test('automatic teams: rating, top against bottom, quadrants, free for all', () => {
  const { balanceAssign } = page().core;
  const at = (i, x, z, rating = 0) => ({ index: i, x, z, rating });
  const cases = [
    ['rating', [at(0, 0, 0, 900), at(1, 0, 0, 400), at(2, 0, 0, 400), at(3, 0, 0, 0)], { 0: 1, 1: 2, 2: 2, 3: 2 }],
    // equal sums go to side 1; equal ratings keep start order
    ['rating', [at(0, 0, 0, 400), at(1, 0, 0, 400)], { 0: 1, 1: 2 }],
    ['topbottom', [at(0, 0, 300), at(1, 0, 100), at(2, 0, 200)], { 0: 2, 1: 1, 2: 1 }],
    ['leftright', [at(0, 50, 0), at(1, 10, 0), at(2, 90, 0), at(3, 10, 0)], { 0: 2, 1: 1, 2: 2, 3: 1 }],
    ['quadrants', [at(0, 100, 100), at(1, 400, 400)], { 0: 1, 1: 4 }],
    ['quadrants', [at(0, 100, 100), at(1, 400, 100), at(2, 100, 400), at(3, 400, 400)], { 0: 1, 1: 2, 2: 3, 3: 4 }],
    ['ffa', [at(0, 1, 1), at(1, 2, 2)], { 0: 0, 1: 0 }],
  ];
  for (const [how, armies, want] of cases) assert.deepEqual(plain(balanceAssign(armies, how)), want, how);
});

test('balancing by rating sends only the teams that change, with the members\' and AIs\' ratings', async () => {
  const p = page({ online_info: { ok: false, error: 'x' } });
  const l = inLobby(p);
  // 900 (Ann), 400 (Bo), AI kestrune 400, AI kestrune_advanced 700
  await p.core.balanceTeams('rating');
  const sent = p.named('online_change').map((c) => plain(c.args));
  // 900 -> 1; 700 -> 2; 400 (Bo) -> 2 (700 < 900); 400 (AI) -> 1 (1100 > 1300? no: 900 < 1100)
  assert.deepEqual(sent, [
    { op: { slot: 3, team: 1 }, mine: false },
    { op: { slot: 4, team: 2 }, mine: false },
  ]);
  assert.equal(l.setup.slots[1].team, 2);
  assert.deepEqual(plain(p.core.noted.toasts), ['Teams set.']);
});

test('the vanilla mode goes first, then our AIs are swapped in start order', async () => {
  const p = page();
  inLobby(p);
  await p.core.lobbyOption('KestruneMode', 'vanilla');
  assert.deepEqual(p.named('online_change').map((c) => plain(c.args)), [
    { op: { options: { KestruneMode: 'vanilla' } }, mine: false },
    { op: { slot: 3, kind: 'ai', ai: 'medium' }, mine: false },
    { op: { slot: 4, kind: 'ai', ai: 'adaptive' }, mine: false },
  ]);
});

test('a change to the own start is the player\'s; to any other start the host\'s', async () => {
  const p = page();
  inLobby(p);
  await p.core.slotChange(0, { faction: 3 });
  await p.core.slotChange(2, { faction: 2 });
  assert.deepEqual(p.named('online_change').map((c) => plain(c.args)), [
    { op: { faction: 3 }, mine: true },
    { op: { slot: 3, faction: 2 }, mine: false },
  ]);
});

test('the launch sends the writer\'s text and the set-up\'s rev; a resumed game an empty config', async () => {
  const p = page({ online_info: { ok: false } });
  const l = inLobby(p);
  l.members[0].ready = true;
  await p.core.lobbyLaunch();
  const [first] = p.named('online_launch');
  assert.match(first.args.session, /^--.*\nGameConfig = \{\n/);
  assert.match(first.args.session, /PlayerName = 'Bo'/);
  assert.equal(first.args.rev, 3);
  l.setup.resume = { name: 'Old' };
  l.save_ready = true;
  await p.core.lobbyLaunch();
  assert.equal(p.named('online_launch')[1].args.session, 'GameConfig = {}\n');
  // with a problem nothing is sent and the problems are said
  l.members[1].ready = false;
  await p.core.lobbyLaunch();
  assert.equal(p.named('online_launch').length, 2);
  assert.equal(p.core.noted.toasts.at(-1), 'Waiting for Bo to press Ready.');
});

test('the online poll asks the lobby list at most every 2,800 ms, and a forced poll always', async () => {
  const info = { ok: true, configured: true, user: 'Ann', member: false, running: false, chat: [] };
  const p = page({ online_info: info, online_lobbies: { ok: true, lobbies: [] }, online_rejoinable: { ok: true, battles: [] } });
  p.S.view = 'multiplayer';
  let t = 100000;
  p.core.clock.now = () => t;
  const lists = () => p.named('online_lobbies').length;
  const rejoins = () => p.named('online_rejoinable').length;
  const steps = [
    // [time, force, lobby lists asked so far, rejoin lists asked so far]
    [100000, false, 1, 1],
    [101000, false, 1, 1],
    [102800, false, 1, 1],
    [102801, false, 2, 1],
    [103000, true, 3, 1],
    [110000, false, 4, 1],
    [110001, false, 4, 2],
  ];
  for (const [now, force, wantLists, wantRejoins] of steps) {
    t = now;
    await p.core.refreshOnline(force);
    await settle();
    assert.equal(lists(), wantLists, 'lists at ' + now);
    assert.equal(rejoins(), wantRejoins, 'rejoins at ' + now);
  }
});

test('a lobby list refused for sign-in shows the forms; another failure keeps the list', async () => {
  let listAnswer = { ok: true, lobbies: [{ id: 1 }] };
  const p = page({
    online_info: { ok: true, configured: true, user: 'Ann', member: false, chat: [] },
    online_lobbies: () => listAnswer,
  });
  p.S.view = 'multiplayer';
  await p.core.refreshOnline(true);
  assert.deepEqual(plain(p.S.onlineLobbies), [{ id: 1 }]);
  listAnswer = { ok: false, error: 'the server could not be reached' };
  await p.core.refreshOnline(true);
  assert.deepEqual(plain(p.S.onlineLobbies), [{ id: 1 }]);
  listAnswer = { ok: false, error: 'Sign in first.' };
  await p.core.refreshOnline(true);
  assert.equal(p.S.onlineLobbies, null);
  assert.equal(p.S.online.user, null);
  assert.match(p.core.onlineHtml(), /id="onSignin"/);
});

test('a poll tick that finds the last online call unanswered does nothing', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const p = page({ online_info: () => held.then(() => ({ ok: true, configured: false })) });
  p.S.view = 'multiplayer';
  p.part.onlinePoll(false);
  p.part.onlinePoll(false);
  p.part.onlinePoll(false);
  await settle();
  assert.equal(p.named('online_info').length, 1);
  release();
  await settle();
  await settle();
  p.part.onlinePoll(false);
  await settle();
  assert.equal(p.named('online_info').length, 2);
});

test('a game that ends reloads the replays once', async () => {
  let running = true;
  const p = page({ online_info: () => ({ ok: true, configured: true, user: null, running }), replays: [] });
  p.S.view = 'home';
  await p.core.refreshOnline(false);
  running = false;
  await p.core.refreshOnline(false);
  await p.core.refreshOnline(false);
  assert.equal(p.named('replays').length, 1);
});

test('notifications: a whole-word mention, a join of the host\'s lobby, the start', () => {
  const { noticeAlerts } = page().core;
  const muted = (name) => name === 'Troll';
  const list = [
    { kind: 'info', text: 'old' },
    { kind: 'chat', name: 'Bo', text: 'hi ann-x!' },       // "-" ends the word
    { kind: 'chat', name: 'Bo', text: 'joanna is here' },  // not a whole word
    { kind: 'chat', name: 'Troll', text: 'ann' },          // muted
    { kind: 'chat', name: 'Ann', text: 'Ann here' },       // own line
    { kind: 'chat', name: 'Cy', text: 'ready ANN?' },
    { kind: 'info', text: 'Cy joined' },
    { kind: 'info', text: 'Ann launched the game' },
  ];
  assert.deepEqual(plain(noticeAlerts(list, 8, 'Ann', true, muted)), []);
  assert.deepEqual(plain(noticeAlerts(list, 1, 'Ann', true, muted)), [
    'Bo: hi ann-x!', 'Cy: ready ANN?', 'Cy joined your lobby', 'The game is starting']);
  assert.deepEqual(plain(noticeAlerts(list, 6, 'Ann', false, muted)), ['Cy joined', 'The game is starting'].slice(1));
});

test('the first poll notes the notice list without notifying; later entries notify', async () => {
  const chat = [{ kind: 'chat', name: 'Bo', text: 'Ann?' }];
  const p = page({ online_info: () => ({ ok: true, configured: true, user: 'Ann', chat: chat.slice() }) });
  await p.core.refreshOnline(false);
  assert.equal(p.S.chatSeen, 1);
  chat.push({ kind: 'chat', name: 'Bo', text: 'Ann, ready?' });
  await p.core.refreshOnline(false);
  assert.deepEqual(plain(p.core.noted.alerts), ['Bo: Ann, ready?']);
});

test('a shorter notice list is a new session\'s: its next entries notify at once', async () => {
  let chat = [];
  const p = page({ online_info: () => ({ ok: true, configured: true, user: 'Ann', chat: chat.slice() }) });
  await p.core.refreshOnline(false);  // the first poll, with nothing yet
  chat = [{ kind: 'info', text: 'a' }, { kind: 'info', text: 'b' }, { kind: 'chat', name: 'Bo', text: 'ann here' }];
  await p.core.refreshOnline(false);
  assert.deepEqual(plain(p.core.noted.alerts), ['Bo: ann here']);
  // Another lobby: a list of one, then a mention in it.
  chat = [{ kind: 'info', text: 'You joined' }];
  await p.core.refreshOnline(false);
  chat.push({ kind: 'chat', name: 'Cy', text: 'hi Ann' });
  await p.core.refreshOnline(false);
  assert.deepEqual(plain(p.core.noted.alerts), ['Bo: ann here', 'Cy: hi Ann']);
});

test('queue and connection card texts', () => {
  const { queueLine, netCheckText, serverLine } = page().core;
  assert.equal(queueLine({ seconds: 7 }), '0:07 · 1 in the queue · ratings within 200');
  assert.equal(queueLine({ seconds: 725, in_queue: 3, window: 350 }), '12:05 · 3 in the queue · ratings within 350');
  assert.deepEqual(plain(netCheckText({ ok: true, verdict: 'fair', relay: { back: 18, median: 80, loss: 12.5, jitter: 9 }, advice: [] })),
    { tag: 'Fair', text: '80 ms to the relay · 13% lost · 9 ms jitter', advice: [] });
  assert.deepEqual(plain(netCheckText({ ok: true, verdict: 'poor', relay: { back: 0 }, advice: ['Check your firewall.'] })),
    { tag: 'Poor', text: 'the relay didn\'t answer', advice: ['Check your firewall.'] });
  assert.equal(netCheckText({ ok: true, verdict: 'odd', relay: { back: 1, median: 1, loss: 0, jitter: 0 } }).tag, 'Poor');
  assert.deepEqual(plain(netCheckText({ ok: false, error: 'This command isn\'t built yet.' })),
    { tag: 'Failed', text: 'This command isn\'t built yet.' });
  assert.equal(netCheckText(null).text, 'Test it before you host: twenty trips to the game\'s relay.');
  const cases = [
    [{ ok: true, online: 5, lobbies: 1, games_running: 1, live: 0, version: '2.1' },
      'The server: 5 online · 1 lobby · 1 battle under way · server 2.1'],
    [{ ok: true, online: 5, lobbies: 0, games_running: 2, live: 3, version: '2.1' },
      'The server: 5 online · 0 lobbies · 2 battles under way · 3 live · server 2.1'],
    [{ ok: false, error: 'down' }, ''],
  ];
  for (const [status, want] of cases) assert.equal(serverLine(status), want);
});

test('hosting tests the connection first unless a good test is under ten minutes old; poor stops it', async () => {
  let verdict = 'good';
  const p = page({
    online_info: { ok: true, configured: true, user: 'Ann' },
    net_test: () => ({ ok: true, verdict, relay: { back: 20, median: 40, loss: 0, jitter: 2 }, advice: [] }),
  });
  p.S.engines = [ENGINE];
  p.S.maps = [MAP];
  p.S.map = 'VLMP_002';
  p.S.hostName = 'Evening';
  p.S.slots = [{ kind: 'human', faction: 2, team: 1, color: 1, ai: 'kestrune' }, { kind: 'ai', ai: 'kestrune', faction: 3, team: 2, color: 2 }];
  let t = 1000000;
  p.core.clock.now = () => t;
  p.S.netCheck = { ok: true, verdict: 'good', relay: { back: 20 }, at: t - 9 * 60000 };
  await p.core.onlineDo('host');
  assert.equal(p.named('net_test').length, 0);
  const host = plain(p.named('online_host')[0].args.config);
  // the Skirmish slots fitted to the map's four starts
  assert.deepEqual(host.setup.slots.map((s) => s.kind), ['human', 'ai', 'open', 'open']);
  assert.deepEqual(host.setup.slots[0], { kind: 'human', ai: 'kestrune', faction: 2, team: 1, color: 1 });
  delete host.setup.slots;
  assert.deepEqual(host, {
    name: 'Evening', map: 'VLMP_002', locked: false, spots: 4, setup: { options: plain(p.S.options), mods: [] },
    faction: 2, engine: 'emberline-fork', fullscreen: false, size: '1920x1080',
  });
  t += 2 * 60000;  // the test is now 11 minutes old
  verdict = 'poor';
  await p.core.onlineDo('host');
  assert.equal(p.named('net_test').length, 1);
  assert.equal(p.named('online_host').length, 1);
  assert.equal(p.S.hostCheck, true);
  assert.equal(p.core.noted.toasts.at(-1), 'Your connection tested poor: see why above, or press Host anyway.');
  await p.core.onlineDo('hostAnyway');
  assert.equal(p.named('net_test').length, 1);
  assert.equal(p.named('online_host').length, 2);
  assert.equal(p.S.hostCheck, false);
});

test('an unbuilt command\'s words reach the toast; an empty code sends nothing', async () => {
  const unbuilt = { ok: false, error: 'This command isn\'t built yet.' };
  const p = page({ online_info: { ok: true, configured: true, user: 'Ann' }, online_join: unbuilt, online_queue: unbuilt });
  p.S.engines = [ENGINE];
  await p.core.onlineDo({ code: '' });
  assert.equal(p.named('online_join').length, 0);
  assert.equal(p.core.noted.toasts.at(-1), 'Type the lobby\'s code first.');
  await p.core.onlineDo({ id: 4 });
  assert.deepEqual(plain(p.named('online_join')[0].args.config), { faction: 1, id: 4, engine: 'emberline-fork', fullscreen: false, size: '1920x1080' });
  assert.equal(p.core.noted.toasts.at(-1), 'This command isn\'t built yet.');
  await p.part.queueClick(null, '#queueJoin');
  assert.equal(p.core.noted.toasts.at(-1), 'This command isn\'t built yet.');
  assert.equal(p.S.queue, null);
});

test('the lobby list: Join limited to 16 players, older launchers, games in play, hidden mods', () => {
  const p = page();
  const { lobbyListHtml } = p.core;
  const base = { id: 1, name: 'A', host: 'Ann', map: 'M', players: 2, max_players: 32, version: 'ui-44', mode: 2 };
  const row = (over) => lobbyListHtml([Object.assign({}, base, over)], false, 'ui-44', true);
  assert.match(row({}), /data-joinlobby="1">Join/);
  assert.match(row({ players: 16 }), /data-joinlobby="1" disabled>Join/);
  assert.match(row({ mode: 1 }), /Older launcher/);
  assert.doesNotMatch(row({ mode: 1 }), /data-joinlobby/);
  assert.match(row({ mode: 1, in_game: true }), /Playing/);
  assert.doesNotMatch(row({ mode: 1, in_game: true }), /Older launcher/);
  assert.match(row({ version: 'ui-43' }), /not yours/);
  assert.equal(lobbyListHtml([Object.assign({}, base, { mods: true })], true, 'ui-44', true),
    '<p class="muted">No open lobby right now without mods. Host one, or join a locked one with its code.</p>');
  assert.equal(lobbyListHtml([], true, 'ui-44', true),
    '<p class="muted">No open lobby right now. Host one, or join a locked one with its code.</p>');
  assert.equal(lobbyListHtml(null, false, '', true), '<p class="muted">Looking…</p>');
});

test('a hostile name shows as text in the lobby list and the lobby view', () => {
  const p = page();
  const evil = '"><img src=x onerror=alert(1)>';
  const list = p.core.lobbyListHtml([{ id: 1, name: evil, host: evil, map: evil, players: 1, max_players: 8, version: evil, mode: 2 }], false, 'ui-44', true);
  assert.doesNotMatch(list, /<img/);
  const l = inLobby(p);
  l.name = evil;
  l.members[1].name = evil;
  l.members[1].version = evil;
  p.S.online.chat = [{ kind: 'chat', name: evil, text: evil }, { kind: 'info', text: evil }];
  p.S.online.notice = evil;
  const html = p.core.lobbyView();
  assert.doesNotMatch(html, /<img/);
  assert.match(html, /&quot;&gt;&lt;img src=x onerror=alert\(1\)&gt;/);
});

test('the lobby chat hides muted names and shows the last 80 lines', () => {
  const p = page();
  inLobby(p);
  p.S.mutedNames = ['Troll'];
  p.S.online.chat = [{ kind: 'chat', name: 'Troll', text: 'spam' }];
  for (let i = 0; i < 90; i++) p.S.online.chat.push({ kind: 'chat', name: 'Bo', text: 'line ' + i });
  const html = p.core.lobbyView();
  assert.doesNotMatch(html, /spam/);
  assert.doesNotMatch(html, /line 9</);
  assert.match(html, /line 10</);
  assert.match(html, /line 89</);
});

test('the ranked host launches once the other player is Ready, and never twice', async () => {
  const p = page({ online_info: { ok: false }, online_launch: { ok: false, error: 'The set-up changed.' } });
  const l = inLobby(p, lobbyState({ queue: true }));
  l.setup.slots = l.setup.slots.slice(0, 2);
  l.members[1].ready = false;
  p.core.queueAutoLaunch();
  await settle();
  assert.equal(p.named('online_launch').length, 0);
  l.members[1].ready = true;
  await p.core.queueAutoLaunch();
  await p.core.queueAutoLaunch();
  assert.equal(p.named('online_launch').length, 1);
  assert.equal(p.S.queueLaunched, 7);
});

test('missing files are asked once per lobby, map and mods, the vault first for an approved map', async () => {
  let vault = { ok: true, maps: [{ id: 9, folder: 'vlmp_404', name: 'Lost', status: 'approved' }] };
  const p = page({ vault_maps: () => vault, vault_map_get: { ok: false, error: 'nope' }, online_want: { ok: false, error: 'x' }, maps: [] });
  const l = inLobby(p);
  l.setup.map = 'VLMP_404';
  l.setup.mods = [{ uid: 'm1', info: { location: '/mods/BigWalls/' } }];
  await p.core.fetchMissing();
  assert.deepEqual(p.named('vault_map_get').map((c) => c.args.id), [9]);
  // the vault couldn't give it: the host's launcher is asked, as for a map the vault lacks
  assert.deepEqual(p.named('online_want').map((c) => plain(c.args)), [{ kind: 'map', name: 'VLMP_404' }, { kind: 'mod', name: 'BigWalls' }]);
  await p.core.fetchMissing();  // same key, even after the failures
  assert.equal(p.calls.filter((c) => c.name !== 'maps').length, 4);
  vault = { ok: true, maps: [{ id: 9, folder: 'VLMP_405', status: 'approved' }] };
  l.setup.map = 'VLMP_405x';
  await p.core.fetchMissing();
  assert.deepEqual(plain(p.named('online_want').at(-2).args), { kind: 'map', name: 'VLMP_405x' });
});

test('the dock in a lobby: starting, the host\'s Launch, a member\'s Ready', () => {
  const p = page();
  const l = inLobby(p);
  l.setup.slots = l.setup.slots.slice(0, 1);
  let d = plain(p.core.dockState());
  assert.equal(d.title, 'Not ready to launch');
  assert.equal(d.sub, 'A battle needs two armies: add an AI or wait for a player.');
  assert.deepEqual(d.button, { label: 'Launch', id: 'lobbyLaunch', disabled: true });
  p.S.online.me = 2;
  d = plain(p.core.dockState());
  assert.equal(d.title, 'You\'re Ready');
  assert.equal(d.sub, 'Twin Rivers · 1 armies · 2 in the lobby · waiting for the host to launch');
  p.S.mods = [];
  l.setup.mods = [{ uid: 'zz', info: { name: 'Zed' } }];
  d = plain(p.core.dockState());
  assert.equal(d.title, 'You don\'t have the mod Zed.');
  assert.equal(d.led, 'ok');
  assert.equal(d.button.disabled, false);
  l.members[1].ready = false;
  d = plain(p.core.dockState());
  assert.deepEqual([d.led, d.button.label, d.button.disabled], ['warn', 'Ready', true]);
  l.starting = true;
  d = plain(p.core.dockState());
  assert.deepEqual([d.title, d.led, d.button.label], ['Starting the game', 'busy', 'In game']);
});

test('LAN: a port is added to an address without one; this PC\'s games are marked', async () => {
  const { withPort, thisPcGame } = page().core;
  assert.equal(withPort('192.168.1.20', 16010), '192.168.1.20:16010');
  assert.equal(withPort('192.168.1.20:17000', 16010), '192.168.1.20:17000');
  assert.equal(withPort('host:', 16010), 'host::16010');
  assert.equal(thisPcGame({ address: '192.168.1.5:16010' }, '192.168.1.5'), true);
  assert.equal(thisPcGame({ address: '192.168.1.50:16010' }, '192.168.1.5'), false);
  assert.equal(thisPcGame({ address: '127.0.0.1:16010', thisPc: true }, null), true);

  const p = page({ launch: { ok: true } });
  p.S.engines = [ENGINE];
  p.S.lan = { address: '192.168.1.5', port: 17001, network: null };
  p.S.joinAddr = '';
  await p.core.lanLaunch('join');
  assert.equal(p.named('launch').length, 0);
  assert.equal(p.core.noted.toasts.at(-1), 'Type your friend\'s address first, as 192.168.1.20:16010.');
  p.S.joinAddr = ' 10.0.0.7 ';
  await p.core.lanLaunch('join');
  await p.core.lanLaunch('join', '10.0.0.9:16010');
  assert.deepEqual(p.named('launch').map((c) => c.args.config.address), ['10.0.0.7:17001', '10.0.0.9:16010']);
  assert.equal(p.named('launch')[0].args.session, '');
  assert.equal(p.core.noted.toasts.at(-1), 'Opening the LAN screen with 10.0.0.9:16010 filled in: press Connect.');
});

test('a LAN list that fails shows no games, and an unchanged list is not drawn again', async () => {
  const p = page({ lan_games: { ok: false, error: 'This command isn\'t built yet.' } });
  p.S.view = 'multiplayer';
  await p.core.refreshLanGames();
  assert.deepEqual(plain(p.S.lanGames), []);
  assert.match(p.core.lanGamesHtml(true), /No game is being hosted on this network right now/);
});

test('the router card in its four states, and the firewall note by category', () => {
  const p = page();
  const { internetCard, firewallNote } = p.core;
  const cases = [
    [null, [/forward port 16010 to this PC/, /id="netCheck">Check my router/]],
    [{ checking: true }, [/Asking your router…/]],
    [{ upnp: false, error: 'This command isn\'t built yet.' }, [/This command isn&#39;t built yet\./, /<b>UDP port 16010<\/b> to <b>this PC<\/b>/, /Check again/]],
    [{ upnp: false }, [/Your router didn&#39;t answer\./]],
    [{ upnp: true, router: 'Box', open: false, externalError: 'No WAN.' }, [/Router: <b>Box<\/b>\. Port 16010: <b>closed<\/b>/, /No WAN\./, /id="netOpen">Open the port/]],
    [{ upnp: true, open: true, external: '203.0.113.9', reachable: true }, [/<b>found<\/b>/, /A friend joins at <b>203\.0\.113\.9:16010<\/b>\./, /Close the port/]],
    [{ upnp: true, open: false, external: '203.0.113.9', reachable: true }, [/16010<\/b> once the port is open\./]],
    [{ upnp: true, open: false, external: '100.64.0.2', reachable: false }, [/is itself behind another router/]],
  ];
  for (const [net, wants] of cases) {
    p.S.net = net;
    const html = internetCard(16010);
    for (const want of wants) assert.match(html, want, JSON.stringify(net));
  }
  assert.match(firewallNote('Public'), /^Windows treats this network as <b>Public<\/b>/);
  assert.match(firewallNote('Private'), /allow it on private networks \(this network is Private\)\.$/);
  for (const other of ['DomainAuthenticated', null, undefined]) {
    assert.match(firewallNote(other), /allow it for the kind of network you're on\.$/);
  }
});

test('seat names and the online panel\'s first states', () => {
  const p = page();
  assert.equal(p.core.seatNames([{ kind: 'player', name: 'Ann' }, { kind: 'ai' }, { kind: 'player', name: 'Bo' }, { kind: 'ai' }]), 'Ann, Bo and 2 AI');
  assert.equal(p.core.seatNames([{ kind: 'ai' }]), ' and 1 AI');
  p.S.online = null;
  assert.match(p.core.onlineHtml(), /Connecting…/);
  p.S.online = { configured: false };
  assert.match(p.core.onlineHtml(), /it has no server's address/);
  p.S.online = { configured: true, user: 'Ann', running: true, lobby: { name: 'x', setup: { map: 'M' } }, lines: [] };
  assert.match(p.core.onlineHtml(), /Leave and close the game/);
});

test('no two areas of app.js declare the same name (a later function would silently replace an earlier one)', async () => {
  const { joinedApp } = await import('../../src/ui/app/join.mjs');
  const text = joinedApp();
  const names = [...text.matchAll(/^ {2}(?:async function|function|const|let) ([A-Za-z_$][\w$]*)/gm)].map((m) => m[1]);
  const twice = names.filter((n, i) => names.indexOf(n) !== i);
  assert.deepEqual(twice, []);
});

test('a resumed game: "Sit here" on empty seats, no AI list even for its host, seat names with who plays them', () => {
  const p = page();
  const l = inLobby(p);
  l.setup.resume = { name: 'Old war', saved: 1700000000, saved_by: 'Ann' };
  l.setup.slots = [
    { spot: 1, kind: 'player', user: 1, seat_name: 'Ann', seat_of: 1, faction: 1, team: 1, color: 1 },
    { spot: 2, kind: 'player', user: 2, seat_name: 'Cy', seat_of: 3, faction: 2, team: 2, color: 2 },
    { spot: 3, kind: 'player', seat_name: 'Dee', seat_of: 4, faction: 3, team: 2, color: 3 },
  ];
  const html = p.core.lobbyView();
  assert.doesNotMatch(html, /data-lfield="player"/);
  assert.match(html, /Ann \(you\)/);
  assert.match(html, /Cy · played by Bo/);
  assert.match(html, /Dee · empty: the AI plays it <button class="btn tiny" data-ltake="3">Sit here<\/button>/);
  assert.match(html, /Resuming a saved game: <b>Old war<\/b> · saved .* by Ann\. .*\(the save is still going to the server\)\./);
  assert.doesNotMatch(html, /id="balanceSel"/);
  // the host of an ordinary lobby has the AI list and the balancer, and can still watch instead
  delete l.setup.resume;
  l.setup.slots = lobbyState().setup.slots;
  const host = p.core.lobbyView();
  assert.match(host, /data-lfield="player"/);
  assert.match(host, /id="balanceSel"/);
  assert.match(host, /id="lobserve"/);
});

test('a new count of fetched files reloads the maps and mods; the first count is only noted', async () => {
  let fetched = 2;
  const p = page({ online_info: () => ({ ok: true, configured: true, user: 'Ann', fetched }), maps: [MAP], mods: [] });
  await p.core.refreshOnline(false);
  await p.core.refreshOnline(false);
  assert.equal(p.named('maps').length, 0);
  fetched = 3;
  await p.core.refreshOnline(false);
  assert.equal(p.named('maps').length, 1);
  assert.equal(p.named('mods').length, 1);
  assert.deepEqual(plain(p.S.maps), [MAP]);
});

// The note that the player's maps folder couldn't be read stands among the
// catalog's entries: maps read again for the lobby take it afresh, so it goes
// with its cause, and comes with it.
test('maps read again for the lobby take the unreadable-folder note afresh', async () => {
  const NOTE = 'Your maps folder couldn\'t be read: permission denied.';
  const cases = [
    // [the note held, the catalog's answer, the notes after]
    [[NOTE], [MAP], []],
    [[], [MAP, NOTE], [NOTE]],
  ];
  for (const [held, answer, after] of cases) {
    let fetched = 2;
    const p = page({ online_info: () => ({ ok: true, configured: true, user: 'Ann', fetched }), maps: answer, mods: [] });
    p.S.mapsUnlisted = held;
    await p.core.refreshOnline(false);
    fetched = 3;
    await p.core.refreshOnline(false);
    assert.deepEqual(plain(p.S.mapsUnlisted), after, JSON.stringify(held));
    assert.deepEqual(plain(p.S.maps), [MAP]);
  }
});

// The end of a battle says the lobby is being left only while a lobby is
// held: one the server forgot during the battle (member false, the card's
// kicker "lobby closed") has nothing to leave, however long the run takes.
test('once the game has exited, the end says "leaving the lobby" only while a lobby is held', () => {
  const cases = [
    // [member, left, the dock's sub-line, whether the panel's card shows (outside a lobby view)]
    [true, false, 'Its result reached the server; its replay is in the vault; leaving the lobby', false],
    [false, false, 'Its result reached the server; its replay is in the vault', true],
  ];
  for (const [member, left, sub, card] of cases) {
    const p = page();
    inLobby(p, lobbyState(), 1);
    Object.assign(p.S.online, { member, left, running: true, lines: [], battle: { begun: true, exited: true, result: 'in', replay: 'in' } });
    assert.equal(plain(p.core.dockState()).sub.replace(/&#39;/g, '\''), sub, 'member ' + member);
    const html = p.core.onlineHtml().replace(/&#39;/g, '\'');
    if (card) {
      assert.ok(html.includes('The game has ended. ' + sub + '.'), html);
      assert.ok(!html.includes('leaving the lobby'), html);
    }
  }
});

test('a lobby session that ends without the player leaving tells why in the toast; the player\'s own leave says nothing', async () => {
  const removed = { kind: 'warn', name: '', text: 'The host removed you from the lobby.' };
  const cases = [
    // [the notices at the next poll, member then, expected toasts]
    ['removed by the host', [{ kind: 'info', text: 'You\'re in Evening.' }, removed], false, ['The host removed you from the lobby.']],
    ['the sign-in ran out in the lobby', [{ kind: 'info', text: 'x' }, { kind: 'warn', text: 'You\'re no longer in the lobby.' }], false,
      ['You\'re no longer in the lobby.']],
    ['left on purpose', [{ kind: 'info', text: 'You\'re in Evening.' }], false, []],
    ['still in the lobby', [{ kind: 'info', text: 'You\'re in Evening.' }, { kind: 'warn', text: 'Server notice: down at 9' }], true, []],
  ];
  for (const [label, notes, member, want] of cases) {
    let info = { ok: true, configured: true, user: 'Bo', member: true, me: 2, lobby: lobbyState(), chat: notes.slice(0, 1) };
    const p = page({ online_info: () => info });
    p.S.view = 'multiplayer';
    p.S.maps = [MAP];
    await p.core.refreshOnline(false);
    info = { ok: true, configured: true, user: 'Bo', member, me: 2, lobby: member ? lobbyState() : null, chat: notes };
    await p.core.refreshOnline(false);
    assert.deepEqual(plain(p.core.noted.toasts), want, label);
  }
});

test('a lobby list refused for a new sign-in says the server\'s words', async () => {
  const p = page({
    online_info: { ok: true, configured: true, user: 'Ann', member: false, chat: [] },
    online_lobbies: { ok: false, error: 'Your sign-in has run out: sign in again.' },
  });
  p.S.view = 'multiplayer';
  await p.core.refreshOnline(true);
  assert.deepEqual(plain(p.core.noted.toasts), ['Your sign-in has run out: sign in again.']);
  assert.match(p.core.onlineHtml(), /id="onSignin"/);
});

// After a leave: the running game's status lines, how far the back end says
// it came, and what the panel and the dock say of it.
const LEFT_CASES = [
  // left mid-battle: the game is being closed, and no result came from it
  [['The battle has begun', 'Closing the game'], { begun: true, exited: false, result: null }, 'Your game is closing.'],
  [['The battle has begun', 'Closing the game', 'The game closed; the relay carried 9 packets out and 8 in'],
    { begun: true, exited: true, result: null }, 'Your game is closing.'],
  // the game ended its battle, then the player left: its result is on its way
  [['The battle has begun', 'The game has ended', 'The game closed; the relay carried 9 packets out and 8 in'],
    { begun: true, exited: true, result: 'given' }, 'Its result is being sent to the server.'],
  // the game gave its result, and the leave came before it said its battle had ended: the result goes all the same
  [['The battle has begun', 'Closing the game'], { begun: true, exited: false, result: 'given' }, 'Its result is being sent to the server.'],
  // a line that reads like an end is no result
  [['The battle has begun', 'The game has ended', 'Closing the game'], { begun: true, exited: false, result: null }, 'Your game is closing.'],
];

// A signed-in page whose lobby list answers each case's answer in turn, then
// what the panel shows where the list goes: the line of a refusal, and the
// lobbies listed. Once a refresh has come, with or without a list, it is
// never "Looking…".
async function lobbyListAfter(cases) {
  let next;
  const p = page({ online_info: { ok: true, configured: true, user: 'Ann', member: false, chat: [] }, online_lobbies: () => next });
  p.S.view = 'multiplayer';
  p.S.engines = [ENGINE];
  for (const [answer, line, names] of cases) {
    next = answer;
    await p.core.refreshOnline(true);
    const html = p.core.onlineHtml();
    const said = html.match(/<p class="mod-warn" id="lobbiesRefused">([^<]*)<\/p>/);
    assert.equal(said ? said[1].replace(/&#39;/g, '\'') : null, line, JSON.stringify(answer));
    assert.equal(html.includes('Looking…'), false, JSON.stringify(answer));
    assert.deepEqual([...html.matchAll(/<tr><td><b>([^<]*)<\/b>/g)].map((m) => m[1]), names, JSON.stringify(answer));
  }
}

const EVENING = { id: 7, name: 'Evening', host: 'Bo', map: 'VLMP_002', players: 1, max_players: 8, mode: 2 };

test('a lobby list kept after a failed refresh says why, in the back end\'s words, until a refresh comes', async () => {
  const dawn = Object.assign({}, EVENING, { id: 8, name: 'Dawn' });
  await lobbyListAfter([
    // [the list's answer, the line over the list, the lobbies listed]
    [{ ok: true, lobbies: [EVENING] }, null, ['Evening']],
    [{ ok: false, error: 'The lobby list is resting.' }, 'Not refreshed: The lobby list is resting.', ['Evening']],
    [{ ok: false, error: 'the server can\'t be reached: Connection refused' }, 'Not refreshed: the server can\'t be reached: Connection refused', ['Evening']],
    [{ ok: true, lobbies: [EVENING, dawn] }, null, ['Evening', 'Dawn']],
    [{ ok: false }, 'Not refreshed: That didn\'t work.', ['Evening', 'Dawn']],
    // asked to sign in again: the forms, and no word of a list
    [{ ok: false, error: 'Your sign-in has run out: sign in again.' }, null, []],
  ]);
});

test('a refused first refresh, with no list yet, says the list couldn\'t be had in place of "Looking…"', async () => {
  await lobbyListAfter([
    // [the list's answer, the line where the list goes, the lobbies listed]
    [{ ok: false, error: 'The lobby list is resting.' }, 'The lobby list couldn\'t be had: The lobby list is resting.', []],
    [{ ok: false }, 'The lobby list couldn\'t be had: That didn\'t work.', []],
    [{ ok: true, lobbies: [EVENING] }, null, ['Evening']],
    [{ ok: false, error: 'The lobby list is resting.' }, 'Not refreshed: The lobby list is resting.', ['Evening']],
  ]);
});

test('the held lobby\'s panel says a game runs only while one does', () => {
  const p = page();
  const lobby = { name: 'Evening', code: 'AB12CD34', setup: { map: 'VLMP_002' } };
  const cases = [
    // [the online state, what the panel says, its button, its heading]
    [{ running: true, member: false }, /Your online game is running/, 'Leave and close the game', 'Battle still running · lobby closed'],
    [{ running: true, member: true }, /Your online game is running/, 'Leave and close the game', 'Open lobby'],
    [{ running: false, member: false }, /Its game has closed, and you're no longer in this lobby\./, 'Back to the lobbies', 'Lobby closed'],
    [{ running: false, member: false, lobby: Object.assign({}, lobby, { locked: true }) }, /no longer in this lobby/, 'Back to the lobbies', 'Lobby closed'],
    // a lobby without a set-up: an older launcher's, shown as held
    [{ running: false, member: true, lobby: { name: 'Old', code: 'ZZ' } }, /You're in this lobby\./, 'Leave lobby', 'Open lobby'],
    [{ running: false, member: true, lobby: { name: 'Old', code: 'ZZ', locked: true } }, /You're in this lobby\./, 'Leave lobby', 'Locked lobby'],
  ];
  for (const [state, says, button, heading] of cases) {
    p.S.online = Object.assign({ configured: true, user: 'Ann', lobby, lines: ['Game closed'] }, state);
    const html = p.core.onlineHtml();
    assert.match(html, says);
    assert.match(html, new RegExp('id="onLeave">' + button + '<'));
    assert.ok(html.includes('<div class="kicker">' + heading + '</div>'), JSON.stringify(state));
    if (!state.running) assert.doesNotMatch(html, /is running|close the game/);
    // the code lets friends in only while the player is in the lobby
    assert.equal(/code-box|The code works too/.test(html), state.member, JSON.stringify(state));
  }
  // after a leave the panel says that and nothing else: that a result is
  // being sent only when the game had ended its battle before it closed
  for (const [lines, battle, says] of LEFT_CASES) {
    p.S.online = { configured: true, user: 'Ann', lobby, lines, battle, running: true, left: true, member: false };
    assert.equal(p.core.onlineHtml(), '<div class="online-lobby"><p class="muted">You left the battle. ' + says + '</p></div>', JSON.stringify(lines));
  }
});

test('the dock says an online game runs wherever the player is, until it has ended', () => {
  const p = page();
  p.S.maps = [MAP];
  p.S.engines = [ENGINE];
  const lobby = { name: 'Evening', code: 'AB12CD34', setup: { map: 'VLMP_002' } };
  const cases = [
    // [the online state, the dock's title and sub-line, its button]
    [{ running: true, member: false, lobby }, 'Your online game is running', 'Evening'],
    [{ running: true, member: false, lobby: null }, 'Your online game is running', 'Online game'],
    // after a leave it says what the panel says
    ...LEFT_CASES.map(([lines, battle, says]) => [{ running: true, left: true, member: false, lobby, lines, battle }, 'You left the battle', says, 'Working']),
    // the game has exited after its battle, out of its lobby: what is being sent
    [{ running: true, member: false, lobby, battle: { begun: true, exited: true, result: 'given' } }, 'The game has ended',
      'Sending its result and its replay to the server', 'Working'],
    [{ running: true, member: false, lobby, battle: { begun: true, exited: true, result: null } }, 'The game has ended',
      'Sending its replay to the server', 'Working'],
    [{ running: false, member: false, lobby: null }, 'Ready to play', null],
  ];
  for (const view of ['home', 'settings', 'multiplayer']) {
    for (const [state, title, sub, label = 'In game'] of cases) {
      p.S.view = view;
      p.S.online = Object.assign({ configured: true, user: 'Ann', lines: [] }, state);
      const dock = p.core.dockState();
      assert.equal(dock.title, title, view + ' ' + JSON.stringify(state));
      if (sub === null) {
        assert.equal(dock.button.disabled, undefined);
        continue;
      }
      assert.equal(dock.sub, sub);
      assert.deepEqual(plain(dock.button), { label, disabled: true });
    }
  }
});

test('the first poll after a load puts the last battle back on the panel, without the toast', async () => {
  const info = { ok: true, configured: true, user: 'Bo', member: false, running: false, me: null, lobby: null, lines: [],
    chat: [{ kind: 'info', name: '', text: 'You\'re in Evening.' }, { kind: 'info', name: '', text: 'The game is over: its replay is #7 in the vault' }] };
  const p = page({ online_info: () => info, online_lobbies: { ok: true, lobbies: [] }, replays: [] });
  p.S.view = 'multiplayer';
  await p.core.refreshOnline(false);
  assert.match(p.core.onlineHtml(), /Your last battle<\/div><div>The game is over: its replay is #7 in the vault</);
  assert.deepEqual(plain(p.core.noted.toasts), []);
});

test('the host\'s list for a start shows only what the start holds: its own AI when it isn\'t offered here, an empty player\'s seat', () => {
  const p = page();
  const l = inLobby(p);
  const selected = (html) => [...html.matchAll(/<select data-lfield="player" data-row="(\d+)">(.*?)<\/select>/g)]
    .map(([, , options]) => [...options.matchAll(/<option value="([^"]*)" selected>([^<]*)</g)].map((m) => [m[1], m[2]]));
  const cases = [
    // [the lobby's mode, the starts, what each start's list shows]
    ['kestrune', [
      { spot: 1, kind: 'player', user: 1 },
      { spot: 2, kind: 'ai', ai: 'kestrune_advanced' },
      { spot: 3, kind: 'open' },
      { spot: 4, kind: 'closed' },
    ], [[['keep', 'Ann (you)']], [['ai:kestrune_advanced', 'Kestrune AI: Advanced']], [['open', 'Open']], [['closed', 'Closed']]]],
    // the game's own mode offers no Kestrune AI: the start's own is kept, said to be unavailable
    ['vanilla', [
      { spot: 1, kind: 'player', user: 1 },
      { spot: 2, kind: 'ai', ai: 'kestrune' },
      { spot: 3, kind: 'ai', ai: 'easy' },
    ], [[['keep', 'Ann (you)']], [['keep', 'Kestrune AI: Intermediate']], [['ai:easy', 'Classic AI: Easy']]]],
    // a player's seat that nobody sits in is no AI
    ['kestrune', [
      { spot: 1, kind: 'player', user: 1 },
      { spot: 2, kind: 'human' },
    ], [[['keep', 'Ann (you)']], [['keep', 'A player&#39;s seat, empty']]]],
  ];
  for (const [mode, slots, want] of cases) {
    l.setup.options = { KestruneMode: mode };
    l.setup.slots = slots.map((s, i) => Object.assign({ faction: 1, team: 0, color: i + 1 }, s));
    const html = p.core.lobbyView();
    assert.deepEqual(selected(html), want, mode + ' ' + JSON.stringify(slots));
    // an AI kept from elsewhere stands under a heading that says it isn't offered here
    assert.equal(html.includes('<optgroup label="Not available here"><option value="keep" selected>'), mode === 'vanilla', mode);
  }
});

test('a battle\'s end is told once in the toast, with what didn\'t reach the server, and stays on the panel until the next lobby', async () => {
  const inGame = { ok: true, configured: true, user: 'Bo', member: true, running: true, me: 2, lobby: lobbyState(),
    chat: [{ kind: 'info', name: '', text: 'You\'re in Evening.' }], lines: ['The game is starting'] };
  const over = (notice, lines, more = []) => Object.assign({}, inGame, {
    member: false, running: false, lobby: null,
    chat: [...inGame.chat, { kind: 'info', name: '', text: 'Bo left' }, { kind: 'warn', name: '', text: 'The lobby closed.' },
      notice, ...more],
    lines: ['The game is starting', ...lines],
  });
  const gameOver = { kind: 'info', name: '', text: 'The game is over: its replay is #506 in the vault' };
  const cases = [
    ['the replay in the vault', over(gameOver, ['The result is in: a rated game', 'The replay is in the vault (#506)']),
      'The game is over: its replay is #506 in the vault', []],
    ['the server refused the result', over(gameOver, ['The result couldn\'t be reported: result store down', 'The replay is in the vault (#506)']),
      'The game is over: its replay is #506 in the vault. The result couldn\'t be reported: result store down.',
      ['The result couldn\'t be reported: result store down']],
    ['the server down at the end', over({ kind: 'info', name: '', text: 'The game is over' }, [
      'The result and the replay couldn\'t be sent: the server can\'t be reached']),
    'The game is over. The result and the replay couldn\'t be sent: the server can\'t be reached.',
    ['The result and the replay couldn\'t be sent: the server can\'t be reached']],
    ['a leave that ended the wait for the answers', over({ kind: 'info', name: '', text: 'The game is over' }, [
      'The result was sent, but the server\'s answer didn\'t come before your leave ended the wait',
      'The replay could not go to the vault: you left before it reached the server']),
    'The game is over. The result was sent, but the server\'s answer didn\'t come before your leave ended the wait. ' +
      'The replay could not go to the vault: you left before it reached the server.',
    ['The result was sent, but the server\'s answer didn\'t come before your leave ended the wait',
      'The replay could not go to the vault: you left before it reached the server']],
    ['a game that stopped mid-battle', over({ kind: 'warn', name: '', text: 'Your game stopped unexpectedly: neither its result nor its replay reached the server' }, [
      'No replay of this game was found for the vault']),
    'Your game stopped unexpectedly: neither its result nor its replay reached the server', []],
    // the notice says already that the result went out unanswered: neither the toast nor the card says it twice
    ['a game killed after its result went out', over({ kind: 'warn', name: '', text: 'Your game stopped unexpectedly: its result was sent, but the server\'s answer didn\'t come; its replay is #507 in the vault' }, [
      'The result was sent, but the server\'s answer didn\'t come (the connection closed before the whole answer came)',
      'The replay is in the vault (#507)']),
    'Your game stopped unexpectedly: its result was sent, but the server\'s answer didn\'t come; its replay is #507 in the vault', []],
    ['a game killed after its result, both answers unreadable', over({ kind: 'warn', name: '',
      text: 'Your game stopped unexpectedly: its result and its replay were sent, but the server\'s answers couldn\'t be read' }, [
      'The result was sent, but the server\'s answer couldn\'t be read', 'The replay was sent to the vault, but the server\'s answer couldn\'t be read']),
    'Your game stopped unexpectedly: its result and its replay were sent, but the server\'s answers couldn\'t be read', []],
    // killed after its result, a request answered 502 with a page: the notice says each request's fate, once
    ['a game killed after its result, the result answered 502', over({ kind: 'warn', name: '',
      text: 'Your game stopped unexpectedly: its result didn\'t reach the server; its replay is #508 in the vault' }, [
      'The result couldn\'t be reported: the server answered 502', 'The replay is in the vault (#508)']),
    'Your game stopped unexpectedly: its result didn\'t reach the server; its replay is #508 in the vault', []],
    ['a game killed after its result, the replay\'s upload answered 502', over({ kind: 'warn', name: '',
      text: 'Your game stopped unexpectedly: its result reached the server, but its replay didn\'t reach the vault' }, [
      'The result is in: a rated game', 'The replay could not go to the vault: the server answered 502']),
    'Your game stopped unexpectedly: its result reached the server, but its replay didn\'t reach the vault', []],
    ['a game killed before its result, with no replay', over({ kind: 'warn', name: '',
      text: 'Your game stopped unexpectedly: it gave no result, and no replay of it was found' }, ['No replay of this game was found for the vault']),
    'Your game stopped unexpectedly: it gave no result, and no replay of it was found', []],
    // a battle played to its end without a replay says there was none
    ['a battle without a replay', over({ kind: 'info', name: '', text: 'The game is over' }, [
      'The result is in: a rated game', 'No replay of this game was found for the vault']),
    'The game is over. No replay of this game was found for the vault.', ['No replay of this game was found for the vault']],
    // a result answer that trickled past the whole bound: the bound in whole seconds
    ['a result answer trickled past its bound', over(gameOver, [
      'The result was sent, but the server\'s answer didn\'t come (timed out: the whole request took longer than 61 s)',
      'The replay is in the vault (#506)']),
    'The game is over: its replay is #506 in the vault. The result was sent, but the server\'s answer didn\'t come ' +
      '(timed out: the whole request took longer than 61 s).',
    ['The result was sent, but the server\'s answer didn\'t come (timed out: the whole request took longer than 61 s)']],
    // a chat line that merely quotes a closing notice is no end
    ['a quoted notice', over({ kind: 'chat', name: 'Ann', text: 'The game is over: gg' }, []), 'The lobby closed.', null],
  ];
  for (const [label, after, toast, failed] of cases) {
    let info = inGame;
    const p = page({ online_info: () => info, online_lobbies: { ok: true, lobbies: [] }, replays: [] });
    p.S.view = 'multiplayer';
    p.S.maps = [MAP];
    p.S.engines = [ENGINE];
    await p.core.refreshOnline(false);
    info = after;
    await p.core.refreshOnline(false);
    await p.core.refreshOnline(false);
    assert.deepEqual(plain(p.core.noted.toasts), [toast], label);
    const panel = p.core.onlineHtml();
    if (failed === null) {
      assert.doesNotMatch(panel, /Your last battle/, label);
      continue;
    }
    // the card: the closing notice, then each failed line the notice doesn't already say
    const card = panel.split('<div class="battle-end">')[1];
    const lines = [...card.slice(0, card.indexOf('</div></div>') + 6).matchAll(/<div[^>]*>([^<]*)<\/div>/g)].map((m) => m[1].replace(/&#39;/g, '\''));
    assert.deepEqual(lines, ['Your last battle', after.chat[after.chat.length - 1].text, ...failed], label);
    // the next lobby takes it off the panel
    info = Object.assign({}, inGame, { running: false, chat: [{ kind: 'info', name: '', text: 'You\'re in Later.' }] });
    await p.core.refreshOnline(false);
    info = Object.assign({}, info, { member: false, lobby: null });
    await p.core.refreshOnline(false);
    assert.doesNotMatch(p.core.onlineHtml(), /Your last battle/, label);
  }
});

test('a start called off before the battle is told once in the toast', async () => {
  let info = { ok: true, configured: true, user: 'Bo', member: true, running: true, me: 2, lobby: lobbyState(), chat: [], lines: [] };
  const p = page({ online_info: () => info });
  p.S.view = 'multiplayer';
  p.S.maps = [MAP];
  await p.core.refreshOnline(false);
  info = Object.assign({}, info, { running: false, chat: [{ kind: 'warn', name: '', text: 'Back in the lobby: Bo\'s game closed before the battle.' }] });
  await p.core.refreshOnline(false);
  await p.core.refreshOnline(false);
  assert.deepEqual(plain(p.core.noted.toasts), ['Back in the lobby: Bo\'s game closed before the battle.']);
  assert.ok(!p.S.battleEnd);
});

test('a leave after the game gave its result: the panel says the result is being sent, the card and the toast that it reached the server', async () => {
  const lobby = lobbyState();
  const lines = ['The battle has begun', 'Closing the game'];
  // the player has left: the session has ended, the game is closing, its result was given before its "Ended"
  let info = { ok: true, configured: true, user: 'Bo', member: false, running: true, left: true, me: 2, lobby, lines,
    battle: { begun: true, exited: false, result: 'given' }, chat: [{ kind: 'info', name: '', text: 'You\'re in Evening.' }] };
  const p = page({ online_info: () => info, online_lobbies: { ok: true, lobbies: [] }, replays: [] });
  p.S.view = 'multiplayer';
  p.S.maps = [MAP];
  p.S.engines = [ENGINE];
  await p.core.refreshOnline(false);
  assert.match(p.core.onlineHtml(), /You left the battle\. Its result is being sent to the server\./);
  assert.equal(p.core.dockState().sub, 'Its result is being sent to the server.');

  const cases = [
    // [whether the player left, what became of the result, the toast, the card's lines under the notice]
    [true, 'in', 'The game is over. Its result reached the server. The replay could not go to the vault: you left before it reached the server.',
      ['Its result reached the server.', 'The replay could not go to the vault: you left before it reached the server']],
    // a result that didn't come through is said by its own line
    [true, 'missed', 'The game is over. The result couldn\'t be reported: result store down. The replay could not go to the vault: you left before it reached the server.',
      ['The result couldn\'t be reported: result store down', 'The replay could not go to the vault: you left before it reached the server']],
    // a battle played to its end says its end as ever
    [false, 'in', 'The game is over. The replay could not go to the vault: you left before it reached the server.',
      ['The replay could not go to the vault: you left before it reached the server']],
  ];
  for (const [left, result, toast, card] of cases) {
    const q = page({ online_info: () => info, online_lobbies: { ok: true, lobbies: [] }, replays: [] });
    q.S.view = 'multiplayer';
    q.S.maps = [MAP];
    q.S.engines = [ENGINE];
    info = Object.assign({}, info, { running: true, left, lobby, battle: { begun: true, exited: false, result: 'given' } });
    await q.core.refreshOnline(false);
    info = Object.assign({}, info, {
      running: false, left: false, lobby: null, battle: { begun: true, exited: true, result },
      lines: [...lines, result === 'in' ? 'The result is in; the server waits for the other players\' games to say the same'
        : 'The result couldn\'t be reported: result store down', 'The replay could not go to the vault: you left before it reached the server'],
      chat: [...info.chat, { kind: 'info', name: '', text: 'The game is over' }],
    });
    await q.core.refreshOnline(false);
    assert.deepEqual(plain(q.core.noted.toasts), [toast], result);
    const html = q.core.onlineHtml();
    const shown = [...html.split('Your last battle</div>')[1].matchAll(/<div[^>]*>([^<]+)<\/div>/g)].map((m) => m[1].replace(/&#39;/g, '\''));
    assert.deepEqual(shown.slice(0, 1 + card.length), ['The game is over', ...card], result);
  }
});

test('the dock and the lobby view once the game has exited say it ended and what is being sent', () => {
  const p = page();
  const l = inLobby(p, lobbyState(), 2);
  const cases = [
    // [how far the game came, the dock's title, sub-line and button, the view's tag, its closing words]
    [{ begun: false, exited: false, result: null }, 'Starting the game', 'The game is starting', 'In game', 'Starting', null],
    [{ begun: true, exited: false, result: 'given' }, 'Starting the game', 'The game is starting', 'In game', 'Starting', null],
    [{ begun: true, exited: true, result: 'given' }, 'The game has ended', 'Sending its result and its replay to the server', 'Working', 'Ended',
      'The game has ended. Sending its result and its replay to the server.'],
    [{ begun: true, exited: true, result: null }, 'The game has ended', 'Sending its replay to the server', 'Working', 'Ended',
      'The game has ended. Sending its replay to the server.'],
    // the result's request is over while the replay still goes: each is told by its own state
    ...[['in', 'Its result reached the server'], ['sent', 'Its result was sent'], ['missed', 'Its result didn\'t reach the server']].map(([result, fate]) =>
      [{ begun: true, exited: true, result }, 'The game has ended', fate + '; sending its replay', 'Working', 'Ended',
        'The game has ended. ' + fate + '; sending its replay.']),
    // closed before its battle: nothing is sent, and the start is being called off
    [{ begun: false, exited: true, result: null }, 'Starting the game', 'The game is starting', 'In game', 'Starting', null],
    // the run found no replay before the exit: none is said to be sent
    [{ begun: true, exited: true, result: 'given', no_replay: true }, 'The game has ended', 'Sending its result to the server; no replay of it was found',
      'Working', 'Ended', 'The game has ended. Sending its result to the server; no replay of it was found.'],
    [{ begun: true, exited: true, result: 'in', no_replay: true }, 'The game has ended', 'Its result reached the server; no replay of it was found',
      'Working', 'Ended', 'The game has ended. Its result reached the server; no replay of it was found.'],
    [{ begun: true, exited: true, result: null, no_replay: true }, 'The game has ended', 'No replay of it was found', 'Working', 'Ended',
      'The game has ended. No replay of it was found.'],
    // the replay's upload is over while the run leaves the lobby: nothing is said to be sent any more
    ...[
      ['in', 'in', 'Its result reached the server; its replay is in the vault; leaving the lobby'],
      ['sent', 'in', 'Its result was sent; its replay is in the vault; leaving the lobby'],
      ['in', 'sent', 'Its result reached the server; its replay was sent to the vault; leaving the lobby'],
      ['missed', 'missed', 'Its result didn\'t reach the server; its replay didn\'t reach the vault; leaving the lobby'],
      [null, 'in', 'Its replay is in the vault; leaving the lobby'],
      [null, 'missed', 'Its replay didn\'t reach the vault; leaving the lobby'],
    ].map(([result, replay, said]) =>
      [{ begun: true, exited: true, result, replay }, 'The game has ended', said, 'Working', 'Ended', 'The game has ended. ' + said + '.']),
  ];
  for (const [battle, title, sub, label, tag, words] of cases) {
    Object.assign(p.S.online, { running: true, battle, lines: ['The game is starting'] });
    const d = plain(p.core.dockState());
    const text = (html) => html.replace(/&#39;/g, '\'');  // the sub-line and the view are markup
    assert.deepEqual([d.title, text(d.sub), d.button.label, d.button.disabled], [title, sub, label, true], JSON.stringify(battle));
    const html = p.core.lobbyView();
    assert.ok(html.includes('<h2 class="panel-title">The game</h2><span class="tag accent">' + tag + '</span>'), JSON.stringify(battle));
    const closing = html.match(/<p class="muted">(The game has ended[^<]*)<\/p>/);
    assert.equal(closing ? text(closing[1]) : null, words, JSON.stringify(battle));
  }
  assert.equal(l.id, 7);
});

// A map named by 5,000 letters: the lobby view's heading is shortened as the
// Skirmish page's is, and the dock's line so the rest of it shows; the whole
// name is their title.
test('a lobby map named by 5,000 letters is shortened in the view\'s heading and the dock, the whole name their title', () => {
  const LONG = 'Durnmarch'.repeat(556).slice(0, 5000);
  const p = page();
  inLobby(p, lobbyState(), 2);
  p.S.maps = [Object.assign({}, MAP, { name: LONG })];
  const html = p.core.lobbyView();
  assert.ok(html.includes('<div class="lbl">The map</div><h3 title="' + LONG + '">' + LONG.slice(0, 40) + '…' + LONG.slice(-19) + '</h3>'));
  assert.ok(!html.includes(LONG + '<'), 'the whole name shows only as a title');
  assert.equal(p.core.dockState().sub, '<span title="' + LONG + '">' + LONG.slice(0, 20) + '…' + LONG.slice(-9) +
    '</span> · 4 armies · 2 in the lobby · waiting for the host to launch');
});

test('a lobby map the vault lists but can\'t give is said, and the host\'s launcher is asked for it', async () => {
  const cases = [
    // [the vault's answer to the get, the host's launcher's answer, the toasts, whether it was asked]
    [{ ok: false, error: 'The map\'s zip holds files outside its folder: not unpacked.' }, { ok: true },
      ['Getting Big from the map vault…', 'The map vault couldn\'t give Big: The map\'s zip holds files outside its folder: not unpacked. Asking the host\'s launcher for it…'], true],
    [{ ok: false, error: 'the server can\'t be reached' }, { ok: false, error: 'x' },
      ['Getting Big from the map vault…', 'The map vault couldn\'t give Big: the server can\'t be reached.'], true],
    [{ ok: true, folder: 'BIG' }, { ok: true }, ['Getting Big from the map vault…'], false],
  ];
  for (const [got, want, toasts, asked] of cases) {
    const p = page({ vault_maps: { ok: true, maps: [{ id: 4, folder: 'BIG', name: 'Big', status: 'approved' }] },
      vault_map_get: got, online_want: want, maps: [] });
    const l = inLobby(p, lobbyState(), 2);
    l.setup.map = 'BIG';
    await p.core.fetchMissing();
    assert.deepEqual(plain(p.core.noted.toasts), toasts, JSON.stringify(got));
    assert.deepEqual(p.named('online_want').map((c) => plain(c.args)), asked ? [{ kind: 'map', name: 'BIG' }] : [], JSON.stringify(got));
  }
});
