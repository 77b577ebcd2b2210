// The Replays page's and the map vault's own logic, loaded without a
// document: Rehost's table from a replay's set-up, the vault cards' texts,
// the replay number field, the live list's label and build rule, and the
// escaping of names that come from replay files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

function page() {
  const { tarn } = recordingCore();
  return loadPage({ globals: { __TARN__: tarn } }).TARN_APP_CORE;
}

// Start slots as the Skirmish page lays them out, reduced to what Rehost overrides.
const slotOf = (spot) => ({ spot, kind: spot === 1 ? 'human' : 'ai', ai: 'kestrune', faction: 3, team: 0, color: 20 + spot });
const army = (name, spot, team, extra = {}) => ({ name, faction: 1, team, spot, color: spot, human: true, ai: '', ...extra });
const ctx = (over = {}) => ({ user: '', starts: 4, aiKeys: ['kestrune', 'easy'], defaultAI: 'kestrune', slotOf, ...over });
const pick = (slots, key) => slots.map((s) => s[key]);

test('Rehost maps the recorded armies onto the Skirmish table', () => {
  const { rehostTable } = page();
  const cases = [
    // [what, players, ctx over, key, expected per slot]
    ['teams 1-4 are a free-for-all', [army('A', 1, 1), army('B', 2, 2), army('C', 3, 3), army('D', 4, 4)], {}, 'team', [0, 0, 0, 0]],
    ['teams 2,2,3,3 become 1,1,2,2', [army('A', 1, 2), army('B', 2, 2), army('C', 3, 3), army('D', 4, 3)], {}, 'team', [1, 1, 2, 2]],
    ['team 9 becomes 4, a missing team counts as 1', [army('A', 1, 9), army('B', 2, 9), army('C', 3, 0)], { starts: 3 }, 'team', [4, 4, 0]],
    ['faction 5 and 0 are random', [army('A', 1, 1, { faction: 5 }), army('B', 2, 1, { faction: 0 }), army('C', 3, 1, { faction: 4 })],
      { starts: 3 }, 'faction', [0, 0, 4]],
    ['a colour past 20 keeps the default', [army('A', 1, 1, { color: 25 }), army('B', 2, 1, { color: 0 }), army('C', 3, 1, { color: 7 })],
      { starts: 3 }, 'color', [21, 22, 7]],
    ['a spot outside the map goes by order, past the table it is dropped',
      [army('A', 7, 1, { faction: 2 }), army('B', 0, 1, { faction: 4 }), army('C', 9, 1, { faction: 1 })], { starts: 2 }, 'faction', [2, 4]],
  ];
  for (const [what, players, over, key, expected] of cases) {
    const { slots } = plain(rehostTable({ players }, ctx(over)));
    assert.deepEqual(pick(slots, key), expected, what);
  }
});

test('Rehost puts the signed-in player at their start, AIs where AIs were, other people open', () => {
  const { rehostTable } = page();
  const players = [
    army('Ann', 1, 2), army('', 2, 2, { human: false, ai: 'easy' }),
    army('Me', 3, 3), army('', 4, 3, { human: false, ai: 'adaptive-gone' }),
  ];
  const got = plain(rehostTable({ players }, ctx({ user: 'Me' })));
  assert.deepEqual(pick(got.slots, 'kind'), ['open', 'ai', 'human', 'ai']);
  assert.deepEqual(pick(got.slots, 'ai'), ['kestrune', 'easy', 'kestrune', 'kestrune']);  // an AI the mode lacks: its default
  assert.equal(got.spectate, false);
  // Signed out, the first human army is the player's.
  assert.deepEqual(pick(plain(rehostTable({ players }, ctx())).slots, 'kind'), ['human', 'ai', 'open', 'ai']);
});

test('Rehost of two AIs spectates; a map not on this PC leaves a table of the recorded armies (at least 2)', () => {
  const { rehostTable } = page();
  const ais = [army('', 1, 1, { human: false, ai: 'easy' }), army('', 2, 2, { human: false, ai: 'easy' })];
  const got = plain(rehostTable({ players: ais }, ctx()));
  assert.equal(got.spectate, true);
  assert.deepEqual(pick(got.slots, 'kind'), ['ai', 'ai', 'open', 'open']);
  const away = plain(rehostTable({ players: [army('A', 1, 1)] }, ctx({ starts: 0 })));
  assert.deepEqual(pick(away.slots, 'spot'), [1, 2]);
  assert.deepEqual(pick(away.slots, 'kind'), ['human', 'open']);
});

test('Rehost takes the known options as texts and words its toast', () => {
  const { rehostOptions, rehostToast } = page();
  assert.deepEqual(plain(rehostOptions({ UnitCap: 8000, CheatsEnabled: true, Share: 'no', Nested: { a: 1 }, Nothing: null, Victory: 'x' },
    ['UnitCap', 'CheatsEnabled', 'Share', 'Nested', 'Nothing'])), { UnitCap: '8000', CheatsEnabled: 'true', Share: 'no' });
  assert.deepEqual(plain(rehostOptions(null, ['UnitCap'])), {});
  assert.equal(rehostToast('VLMP_777', false, ['Big Mod', 'uid-2']),
    'You don\'t have its map (VLMP_777): get it from the Map vault first. Set up as the replay was; you don\'t have the mods Big Mod, uid-2. Launch it here, or host it online from Multiplayer.');
  assert.equal(rehostToast('VLMP_009', true, []), 'Set up as the replay was. Launch it here, or host it online from Multiplayer.');
});

test('a vault card reads its sizes, downloads and players as the vault words them', () => {
  const { vaultCardLineHtml: vaultCardLine, vaultShareLineHtml: vaultShareLine } = page();
  const cases = [
    [{ author: 'Ann', players: 4, size: '10x10', bytes: 1572864, downloads: 1 }, 'Ann · 4 players · 10x10 km · 1.5 MB · 1 download'],
    [{ author: 'Bo', players: 0, bytes: 300, downloads: 0 }, 'Bo · ? players · 1 KB · 0 downloads'],
    [{ author: 'Cy', bytes: 4096, downloads: 12 }, 'Cy · ? players · 4 KB · 12 downloads'],
  ];
  for (const [v, text] of cases) assert.equal(vaultCardLine(v), text);
  assert.equal(vaultShareLine({ permission: 'author', uploader: 'Ann' }), 'Shared by its author, Ann');
  assert.equal(vaultShareLine({ permission: 'allowed', uploader: 'Bo', note: 'forum post' }), 'Shared by Bo with its author\'s leave: forum post');
});

test('a replay number keeps only its digits; none or 0 is no number', () => {
  const { replayNumber } = page();
  for (const [text, n] of [['#0', 0], ['abc', 0], ['', 0], ['#1 2', 12], ['Kestrune replay #123', 123]]) assert.equal(replayNumber(text), n, text);
});

test('the live list waits for game build ui-35 and words the server\'s delay', () => {
  const core = page();
  const { S, liveDelayText, views } = core;
  assert.equal(liveDelayText(300), '5 minutes');
  assert.equal(liveDelayText(0), 'a few minutes');
  S.online = { ok: true, configured: true, user: 'Me', game: 'ui-34' };
  S.live = [{ game: 'g1', name: 'Big <b>', players: ['Ann', 'Bo'], map: 'VLMP_009', seconds: 20, ended: false, watchable: true }];
  S.liveDelay = 300;
  S.vault = [];
  let html = views.replays();
  assert.match(html, /Update to watch/);
  assert.doesNotMatch(html, /data-live=/);
  // The part in brackets keeps its own letter case: the label above it is upper case.
  assert.match(html, /Live games <span class="plain">\(5 minutes behind/);
  assert.match(html, /Ann, Bo · on VLMP_009 · 1 min/);
  assert.match(html, /Big &lt;b&gt;/);
  S.online.game = 'ui-35';
  html = views.replays();
  assert.match(html, /data-live="g1">Watch live/);
});

test('texts from replay files, saves and the vault are escaped wherever they are drawn', () => {
  const { S, views } = page();
  const hostile = '"><img src=x onerror=alert(1)>';
  S.online = { ok: true, configured: true, user: 'Me' };
  S.engines = [{ id: 'emberline-fork', version: 'ui-42', launches: ['skirmish', 'replay', 'continue'] }];
  S.replays = [{ name: hostile, file: '/r/' + hostile + '.VLDMReplay', profile: hostile, engine: 'emberline-fork', bytes: 10, date: hostile }];
  S.saves = [{ name: hostile, file: '/s/' + hostile, engine: '', bytes: 10, online: { seats: [{ kind: 'player', name: hostile }, { kind: 'ai' }] } }];
  S.vault = [{ id: 7, title: hostile, map: hostile, minutes: 3, created: 1 }];
  S.vaultFilter = { q: hostile, player: '', map: '', days: 0, min_minutes: 0 };
  const html = views.replays();
  assert.doesNotMatch(html, /<img src=x/);
  assert.match(html, /title="\/r\/&quot;&gt;&lt;img src=x onerror=alert\(1\)&gt;.VLDMReplay"/);
  assert.match(html, /data-watch="\/r\/&quot;&gt;/);
  assert.match(html, /Online · &quot;&gt;&lt;img src=x onerror=alert\(1\)&gt; and 1 AI/);
  // A replay of another engine is not listed.
  S.replays = [{ name: 'Other', file: '/o.VLDMReplay', engine: 'another', bytes: 1 }];
  assert.match(views.replays(), /No replays yet/);
});

test('the map vault tab shows tags and admin buttons by status, and escapes the vault\'s texts', () => {
  const { S, views } = page();
  S.online = { ok: true, configured: true, user: 'Me' };
  S.maps = [{ folder: 'HAVE_IT', name: 'Have', players: 2 }];
  S.mapTab = 'vault';
  S.vaultAdmin = true;
  S.vaultMaps = [
    { id: 1, folder: 'HAVE_IT', name: 'Have', status: 'pending', author: 'a', bytes: 1 },
    { id: 2, folder: 'NEW', name: '<i>New</i>', status: 'approved', author: 'a', bytes: 1 },
    { id: 3, folder: 'BAD', name: 'Bad', status: 'rejected', review: 'broken <b>', author: 'a', bytes: 1 },
  ];
  const cards = views.maps().split('class="vault-map"').slice(1);
  assert.equal(cards.length, 3);
  assert.match(cards[0], /Waiting for an admin/);
  assert.match(cards[0], /You have it/);
  assert.doesNotMatch(cards[0], /data-vmget/);
  assert.match(cards[0], /Approve/);
  assert.match(cards[0], /Reject/);
  assert.match(cards[1], /data-vmget="2">Get it/);
  assert.match(cards[1], /&lt;i&gt;New&lt;\/i&gt;/);
  assert.doesNotMatch(cards[1], /Approve/);
  assert.match(cards[2], /Rejected: broken &lt;b&gt;/);
  assert.match(cards[2], /Approve/);
  assert.doesNotMatch(cards[2], /Reject</);
  // Signed out: no tabs, the library alone.
  S.online.user = null;
  assert.doesNotMatch(views.maps(), /data-maptab/);
});

test('the share form refuses a missing author and a too short leave', () => {
  const { shareRefusal } = page();
  const cases = [
    [{ author: '  ', permission: 'author', note: '' }, 'Name the map\'s author.'],
    [{ author: 'Ann', permission: 'allowed', note: ' ok ' }, 'Say where its author allows sharing it.'],
    [{ author: 'Ann', permission: 'allowed', note: 'forum' }, null],
    [{ author: 'Ann', permission: 'author', note: '' }, null],
  ];
  for (const [form, text] of cases) {
    const got = shareRefusal(form);
    assert.equal(got === null ? null : got[0], text);
  }
});

// A listed file whose name is not UTF-8 comes with its bytes ("file_bytes"):
// its row is keyed by them, and Watch, Rehost and Continue hand them to the
// back end beside the text, so the very file is opened; a file without them
// goes by its text alone.
test('Watch, Rehost and Continue name the listed file by its bytes when the list gives them', async () => {
  const cases = [
    // [what, entry's file and file_bytes, the key drawn on its buttons]
    ['a name that is UTF-8', { file: '/r/Ann.VLDMReplay' }, '/r/Ann.VLDMReplay'],
    ['a name that is not UTF-8', { file: '/r/\uFFFD.VLDMReplay', file_bytes: '%2Fr%2F%FF.VLDMReplay' }, '%2Fr%2F%FF.VLDMReplay'],
  ];
  for (const [what, named, key] of cases) {
    const rec = recordingCore((name) => (name === 'replay_setup' ? { ok: false, error: 'stop here' } : { ok: true, pid: 1 }));
    const ctx = loadPage({ globals: { __TARN__: rec.tarn } });
    ctx.document = { querySelector: () => null };  // once loaded: the toasts find nowhere to show
    const core = ctx.TARN_APP_CORE;
    const { S, views, part } = core;
    S.engine = 'emberline-fork';
    S.engines = [{ id: 'emberline-fork', version: 'ui-42', launches: ['skirmish', 'replay', 'continue'] }];
    // Another file whose text is the same: only the bytes tell them apart.
    const other = { name: '\uFFFD', file: named.file, file_bytes: named.file_bytes ? '%2Fr%2F%FE.VLDMReplay' : undefined, engine: '', bytes: 3 };
    S.replays = [other, { name: 'it', engine: 'emberline-fork', bytes: 5, profile: '', ...named }];
    S.saves = [{ name: 'it', engine: '', bytes: 5, ...named, file: named.file.replace('/r/', '/s/'),
      file_bytes: named.file_bytes && named.file_bytes.replace('%2Fr%2F', '%2Fs%2F') }];
    const html = views.replays();
    assert.match(html, new RegExp(`data-watch="${key}"`), what);
    assert.match(html, new RegExp(`data-rehost="${key}"`), what);
    const button = (value) => ({ getAttribute: () => value });
    await part.replaysClick(button(key), 'data-watch');
    await part.replaysClick(button(key), 'data-rehost');
    await part.replaysClick(button(key.replace('/r/', '/s/').replace('%2Fr%2F', '%2Fs%2F')), 'data-continue');
    const sent = rec.calls.map((c) => plain(c.args));
    const bytes = (k, v) => (named.file_bytes ? { [k]: v } : {});
    assert.equal(rec.calls.map((c) => c.name).join(), 'launch,replay_setup,launch', what);
    const { replay, replay_bytes: replayBytes, kind } = sent[0].config;
    assert.deepEqual({ kind, replay, ...(replayBytes === undefined ? {} : { replay_bytes: replayBytes }) },
      { kind: 'replay', replay: named.file, ...bytes('replay_bytes', named.file_bytes) }, what);
    assert.deepEqual(sent[1], { file: named.file, ...bytes('file_bytes', named.file_bytes) }, what);
    const { save, save_bytes: saveBytes } = sent[2].config;
    assert.deepEqual({ save, ...(saveBytes === undefined ? {} : { save_bytes: saveBytes }) },
      { save: named.file.replace('/r/', '/s/'), ...bytes('save_bytes', named.file_bytes && named.file_bytes.replace('%2Fr%2F', '%2Fs%2F')) }, what);
  }
});

// A name of any length with no blank breaks within its cell rather than
// widening the table: the name and profile cells are the ones that may break.
test('the replay and saved-game tables mark the cells whose words may break', () => {
  const { S, views } = page();
  S.engines = [{ id: 'emberline-fork', version: 'ui-42', launches: ['skirmish', 'replay', 'continue'] }];
  const long = 'x'.repeat(200);
  S.replays = [{ name: long, file: `/r/${long}.VLDMReplay`, profile: long, engine: '', bytes: 1, date: 'today' }];
  S.saves = [{ name: long, file: `/s/${long}.save`, profile: long, engine: '', bytes: 1, date: 'today' }];
  const html = views.replays();
  const tables = html.match(/<table class="files">/g) || [];
  assert.equal(tables.length, 2);
  assert.equal((html.match(new RegExp(`<td class="file-name"><b>${long}</b>`, 'g')) || []).length, 2);
  assert.equal((html.match(new RegExp(`<td class="file-name">${long}</td>`, 'g')) || []).length, 2);
});
