// Players, friends, the mute list, Discord status and the server's notice,
// without a document: the profile's texts, game rows, friends coming online,
// the search's pause, the Discord activity's forms and when it is sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

function playersPage(answer, globals = {}) {
  const core = recordingCore(answer);
  const T = loadPage({ globals: { __TARN__: core.tarn, ...globals } }).TARN_APP_CORE;
  const notes = [];
  const toasts = [];
  T.socialEnv.notify = (title, body) => { notes.push([title, body]); };
  T.socialEnv.toast = (message, ms) => { toasts.push([message, ms]); };
  T.S.online = { configured: true, user: 'Ana' };
  return { T, S: T.S, calls: core.calls, notes, toasts };
}

test('profile texts: rating caption, record, faction shares to the nearest whole percent, halves upward', () => {
  const { T } = playersPage();
  // [profile, rating, caption, record, shares]
  const cases = [
    [{ rated: 1, rating: 1510, wins: 1, losses: 0, draws: 0, games: 1, factions: { 1: 3, 3: 1 } },
      '1510', 'rating · 1 rated game', '1 won · 0 lost (1 game)', 'Corvane 75% · Maskel 25%'],
    [{ rated: 0, rating: 0, wins: 2, losses: 1, draws: 2, games: 5, factions: { 2: 1, 4: 7 } },
      '—', 'not rated yet', '2 won · 1 lost · 2 drawn (5 games)', 'Ilthe 13% · Oudren 88%'],
    [{ rated: 12, rating: 980, wins: 0, losses: 0, games: 0, factions: {} }, '980', 'rating · 12 rated games', '0 won · 0 lost (0 games)', ''],
    [{ factions: { 0: 2, 1: 2 } }, '—', 'not rated yet', '0 won · 0 lost (0 games)', 'Corvane 50% · Random 50%'],
  ];
  for (const [p, rating, caption, record, shares] of cases) {
    const t = T.profileTexts(p);
    assert.deepEqual([t.rating, t.caption, t.record, t.shares], [rating, caption, record, shares], JSON.stringify(p));
  }
});

test('a profile shows its name and every server text as text, and no "Factions played" without counts', () => {
  const { S, T } = playersPage();
  const evil = '"><img src=x onerror=alert(1)>';
  S.profile = evil;
  S.profileData = { name: evil, online: true, admin: true, rated: 0, factions: {}, recent: [] };
  const html = T.profileHtml();
  assert.doesNotMatch(html, /<img/);
  assert.match(html, /data-mutename="&quot;&gt;&lt;img src=x onerror=alert\(1\)&gt;"/);
  assert.doesNotMatch(html, /Factions played/);
  assert.match(html, /No online game yet\./);
  assert.match(html, /<span class="tag accent">Online<\/span> <span class="tag gold">Admin<\/span>/);
  S.profileData = { error: 'No player has that name.' };
  assert.match(T.profileHtml(), /No player has that name\./);
  S.profileData = null;
  assert.match(T.profileHtml(), /Looking for &quot;&gt;&lt;img/);
});

test('game rows: armies linked or named by their AI, the player\'s result and rating change', () => {
  const { T } = playersPage();
  const game = (over) => ({
    started: 1700000000, map: 'VLMP_404', rated: true, replay: 31,
    armies: [
      { name: 'Ana', user: 1, result: 'victory', before: 1500, after: 1512 },
      { name: 'Bo', user: 2, result: 'defeat', before: 1490, after: 1478 },
      { name: 'x', ai: 'kestrune_novice', result: 'defeat' },
      { name: 'y', ai: 'no_such_ai' },
    ],
    ...over,
  });
  const row = (g, who) => T.gameRows([g], who);
  assert.match(row(game(), 'Ana'), /data-profile="Ana">Ana<\/button> ★ · <button class="link" data-profile="Bo">Bo<\/button> · Kestrune AI: Novice · AI<\/td><td>Won<\/td><td>Rated \+12<\/td>/);
  assert.match(row(game(), 'Bo'), /<td>Lost<\/td><td>Rated -12<\/td>/);
  assert.match(row(game(), 'Cy'), /<td>—<\/td><td>Rated<\/td>/);
  assert.match(row(game({ status: 'playing' }), 'Ana'), /<td>Playing<\/td>/);
  assert.match(row(game({ rated: false, why: 'an AI played' }), 'Ana'), /<span title="an AI played">Unrated<\/span>/);
  assert.match(row(game(), 'Ana'), /data-vault="31">Watch/);
  assert.doesNotMatch(row(game({ replay: null }), 'Ana'), /Watch/);
  assert.match(row(game(), 'Ana'), /<td>VLMP_404<\/td>/, 'a map the catalog lacks shows its folder');
});

test('friends coming online are announced from the second look on, never a friend new to the list', async () => {
  let friends = [];
  const { T, S, notes } = playersPage((name) => (name === 'online_friends' ? { ok: true, friends } : { ok: true }));
  friends = [{ name: 'Bo', online: true }, { name: 'Cy', online: false }];
  await T.loadFriends(true);
  assert.deepEqual(notes, [], 'the first look announces nothing');
  friends = [{ name: 'Bo', online: true }, { name: 'Cy', online: true }, { name: 'Di', online: true }];
  await T.loadFriends(true);
  assert.deepEqual(notes, [['Kestrune', 'Cy is online']]);
  friends = [{ name: 'Cy', online: false }];
  await T.loadFriends(false);
  friends = [{ name: 'Cy', online: true }];
  await T.loadFriends(false);
  assert.equal(notes.length, 1, 'a look that isn\'t quiet announces nothing');
  assert.deepEqual(plain(S.friends), friends);
});

test('a failed friends look keeps the list; where a friend is reads from their lobby', async () => {
  const { T, S } = playersPage(() => ({ ok: false, error: 'the server can\'t be reached: refused' }));
  S.friends = [{ name: 'Bo', online: true }];
  await T.loadFriends(true);
  assert.deepEqual(plain(S.friends), [{ name: 'Bo', online: true }]);
  const cases = [
    [{ online: true, lobby: { in_game: true, map: 'VLMP_7' } }, 'in a battle on VLMP_7'],
    [{ online: true, lobby: { queue: true, players: 2 } }, 'in a ranked match (2)'],
    [{ online: true, lobby: { name: 'Fun', players: 3 } }, 'in the lobby Fun (3)'],
    [{ online: true }, 'online'],
    [{ online: false }, 'offline'],
  ];
  for (const [f, where] of cases) assert.equal(T.friendWhere(f), where);
});

test('the players search asks once, 300 ms after the last keystroke', async () => {
  const timers = [];
  const { T, S, calls } = playersPage((name) => (name === 'online_players' ? { ok: true, players: [{ name: 'Abe', rated: true, rating: 1400, games: 3, wins: 2 }] } : { ok: true }), {
    setTimeout: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length; },
    clearTimeout: (id) => { if (timers[id - 1]) timers[id - 1].live = false; },
  });
  for (const text of ['a', 'ab']) T.part.input('plSearch', { value: text });
  assert.equal(S.playerSearch, 'ab', 'the field keeps what was typed');
  assert.deepEqual(timers.map((t) => [t.ms, t.live]), [[300, false], [300, true]]);
  await timers[1].fn();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(plain(calls.filter((k) => k.name === 'online_players').map((k) => k.args)), [{ search: 'ab' }]);
  const html = T.playersListHtml();
  assert.match(html, /Found/);
  assert.match(html, /<tr><td><\/td><td><button class="link" data-profile="Abe">/, 'no positions while searching');
});

test('the mute list: muting twice unmutes, stored, and handed whole to the back end after every change', async () => {
  const items = {};
  const localStorage = { getItem: (k) => items[k] ?? null, setItem: (k, v) => { items[k] = v; } };
  const { T, S, calls, toasts } = playersPage(undefined, { localStorage });
  // three clicks before any answer: each change starts from the one before
  await Promise.all([T.toggleMuteName('Bo'), T.toggleMuteName('Cy'), T.toggleMuteName('Bo')]);
  assert.deepEqual(plain(S.mutedNames), ['Cy']);
  assert.equal(items['tarn.mutedNames'], '["Cy"]');
  assert.deepEqual(plain(calls.filter((k) => k.name === 'set_muted').map((k) => k.args.names)), [['Bo'], ['Bo', 'Cy'], ['Cy']]);
  assert.deepEqual(toasts.map((t) => t[0]), [
    'Bo\'s lines are hidden in your lobby chat and in battle, on this PC.',
    'Cy\'s lines are hidden in your lobby chat and in battle, on this PC.',
    'Bo\'s lines show in your lobby chat again.',
  ]);
});

test('a mute or Discord switch the back end refuses is not made: its sentence is shown, the list and the button stay', async () => {
  const refusal = 'settings.json can\'t be read (it holds a list), so it was left as it is and nothing was saved.';
  const items = { 'tarn.mutedNames': '["Bo"]' };
  const localStorage = { getItem: (k) => items[k] ?? null, setItem: (k, v) => { items[k] = v; } };
  const { T, S, calls, toasts } = playersPage((name) => (name === 'discord_state' ? { ok: true, configured: true, on: true } : { ok: false, error: refusal }),
    { localStorage });
  S.discord = { configured: true, on: false };
  // [what is done, what it asked of the back end]
  const cases = [
    [() => T.toggleMuteName('Bo'), ['set_muted', { names: [] }]],
    [() => T.toggleMuteName('Cy'), ['set_muted', { names: ['Bo', 'Cy'] }]],
    [() => T.toggleDiscord(), ['discord_set', { on: true }]],
  ];
  for (const [act, call] of cases) {
    calls.length = 0;
    toasts.length = 0;
    await act();
    assert.deepEqual(plain(calls.map((k) => [k.name, k.args])), [call]);
    assert.deepEqual(toasts, [[refusal, 6000]]);
    assert.deepEqual([plain(S.mutedNames), items['tarn.mutedNames'], plain(S.discord)], [['Bo'], '["Bo"]', { configured: true, on: false }]);
  }
});

test('reports under 3 characters are refused; a failed report keeps the form', async () => {
  const { T, S, calls, toasts } = playersPage((name) => (name === 'online_report' ? { ok: false, error: '' } : { ok: true }));
  S.reportFor = 'Bo';
  S.reportText = ' ok ';
  await T.sendReport();
  assert.deepEqual([calls.length, toasts.at(-1)], [0, ['Say what happened.', 3000]]);
  S.reportText = 'spam in the lobby';
  await T.sendReport();
  assert.deepEqual(plain(calls.map((k) => k.args)), [{ name: 'Bo', reason: 'spam in the lobby' }]);
  assert.deepEqual([toasts.at(-1), S.reportFor], [['Not sent.', 5000], 'Bo']);
});

test('admin tools say what happened and fetch again what they changed', async () => {
  const { T, S, calls, toasts } = playersPage((name, args) => (args.action === 'ban' ? { ok: false, error: 'Not allowed.' } : { ok: true, notice: null }));
  S.profile = 'Bo';
  S.profileData = { name: 'Bo' };
  await T.adminDo('notice', { text: 'Restart', minutes: 0 });
  await T.adminDo('notice', { clear: true });
  await T.adminDo('ban', { name: 'Bo', hours: 0, days: 0, reason: '' });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(toasts.map((t) => t[0]), ['The notice is out: every launcher shows it within a minute.', 'The notice is taken away.', 'Not allowed.']);
  assert.ok(calls.some((k) => k.name === 'online_notice'), 'a notice sent is asked for at once');
  assert.deepEqual(plain(calls.filter((k) => k.name === 'online_player').map((k) => k.args)), [{ name: 'Bo' }], 'the page is fetched again after a ban, even a refused one');
});

test('Discord: three activity forms, the battle\'s start kept, sent only on change', () => {
  const { T, S, calls } = playersPage();
  let now = 1700000000500;
  T.socialEnv.now = () => now;
  S.discord = { configured: true, on: true };
  S.maps = [{ folder: 'VLMP_010', name: 'Ashen Ford' }];
  const lobby = (over) => ({ id: 42, code: 'AB12CD34', members: [{ id: 1 }, { id: 2 }], map: 'VLMP_010', setup: { map: 'VLMP_010', slots: [{}, {}, {}, {}] }, ...over });
  const sent = () => plain(calls.filter((k) => k.name === 'discord_activity').map((k) => k.args.activity));
  const steps = [
    [{ user: 'Ana' }, { details: 'In the launcher' }],
    [{ user: 'Ana' }, null],
    [{ member: true, lobby: lobby() }, { details: 'In a lobby', state: 'Ashen Ford', size: 2, max: 4, party: '42', join: 'AB12CD34' }],
    [{ member: true, lobby: lobby({ members: [{}, {}, {}] }) }, { details: 'In a lobby', state: 'Ashen Ford', size: 3, max: 4, party: '42', join: 'AB12CD34' }],
    [{ member: true, lobby: lobby({ queue: true, setup: { map: 'VLMP_011', slots: [{}] } }) }, { details: 'In a lobby', state: 'VLMP_011', size: 2, max: 2, party: '42', join: '' }],
    [{ member: true, running: true, lobby: lobby() }, { details: 'In an online battle', state: 'Ashen Ford', start: 1700000300 }],
    [{ member: true, running: true, lobby: lobby() }, null],   // later: the same start, nothing sent
    [{ member: true, lobby: lobby({ code: null }) }, { details: 'In a lobby', state: 'Ashen Ford', size: 2, max: 4, party: '42', join: '' }],
  ];
  let expected = [];
  for (const [online, activity] of steps) {
    S.online = online;
    T.discordUpdate();
    now += 60000;
    if (activity) expected = expected.concat([activity]);
    assert.deepEqual(sent(), expected, JSON.stringify(online));
  }
  S.discord = { configured: true, on: false };
  S.online = { user: 'Ana' };
  T.discordUpdate();
  assert.equal(sent().length, expected.length, 'switched off: nothing is handed over');
});

test('switching Discord on hands the current activity over at once; unbuilt Discord reads "Not set up"', async () => {
  let on = false;
  const { T, S, calls } = playersPage((name, args) => {
    if (name === 'discord_set') on = args.on;
    if (name === 'discord_state') return { ok: true, configured: true, on };
    return { ok: true };
  });
  S.discord = { configured: true, on: true };
  S.online = { user: 'Ana' };
  T.discordUpdate();
  await T.toggleDiscord();   // off
  await T.toggleDiscord();   // on again
  assert.deepEqual(plain(calls.filter((k) => k.name !== 'discord_state').map((k) => [k.name, k.args])), [
    ['discord_activity', { activity: { details: 'In the launcher' } }],
    ['discord_set', { on: false }],
    ['discord_set', { on: true }],
    ['discord_activity', { activity: { details: 'In the launcher' } }],
  ]);
  S.discord = null;
  assert.match(T.discordPanelHtml(), /Not set up in this copy yet: it needs the project's Discord application\./);
  S.discord = { configured: true, on: true, error: 'Discord isn\'t running' };
  assert.match(T.discordPanelHtml(), /Showing your game on Discord: on.*Only while Discord&#39;s own app runs on this PC\. Now: Discord isn&#39;t running/);
});

test('the notice: shown when the server has one, kept through a failed poll, gone when the server has none', async () => {
  let answer = { ok: true, notice: { text: 'Maintenance at 20:00', line: 'Down in 10 minutes' } };
  const { T, S } = playersPage((name) => (name === 'online_notice' ? answer : { ok: true }));
  await T.pollNotice();
  assert.deepEqual(plain(S.notice), { text: 'Maintenance at 20:00', line: 'Down in 10 minutes' });
  answer = { ok: false, error: 'the server can\'t be reached: timed out' };
  await T.pollNotice();
  assert.equal(S.notice.line, 'Down in 10 minutes');
  answer = { ok: true };
  await T.pollNotice();
  assert.equal(S.notice, null);
  S.online = { configured: false };
  answer = { ok: true, notice: { text: 'x' } };
  await T.pollNotice();
  assert.equal(S.notice, null, 'a copy without a server asks nothing');
});
