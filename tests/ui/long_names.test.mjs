// Names from the server or from storage of any length, in every place the
// page shows them, loaded without a document: each is cut (its start and its
// end around "…") with the whole name in a title, so no place shows more of
// it than a line or two can hold. The window test (tests/e2e) measures the
// same places at the window's smallest size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';

// One word of 5,000 letters: nothing to break a line at.
const LONG = 'Durnmarch'.repeat(556).slice(0, 5000);
const ENGINE = { id: 'emberline-fork', name: 'Kestrune', version: 'ui-44', built: true, launches: ['skirmish', 'online', 'lan'] };
const MAP = { folder: 'VLMP_002', name: 'Twin Rivers', players: 2, km: 10, size: [512, 512], spots: [{ x: 100, z: 100 }, { x: 400, z: 400 }] };

function page() {
  const core = loadPage().TARN_APP_CORE;
  core.S.engines = [ENGINE];
  core.S.maps = [MAP];
  return core;
}

// The page signed in as Ann, on the Multiplayer panel, outside a lobby.
function onPanel(p) {
  p.S.view = 'multiplayer';
  p.S.online = { ok: true, configured: true, user: 'Ann', member: false, lines: [], chat: [], game: 'ui-44' };
  return p;
}

// The page as Bo, a member of Ann's lobby.
function inLobby(p, over = {}, setup = {}) {
  p.S.view = 'multiplayer';
  const lobby = Object.assign({
    id: 7, name: 'Evening', code: 'AB12CD34', locked: false, host: 'Ann', host_id: 1, version: 'ui-44',
    members: [{ id: 1, name: 'Ann', ready: false, version: 'ui-44' }, { id: 2, name: 'Bo', ready: false, version: 'ui-44' }],
    setup: Object.assign({
      map: 'VLMP_002', options: {}, mods: [], observers: [], rev: 3,
      slots: [{ spot: 1, kind: 'player', user: 1, faction: 1, team: 1, color: 1 }, { spot: 2, kind: 'player', user: 2, faction: 2, team: 2, color: 2 }],
    }, setup),
  }, over);
  p.S.online = { ok: true, configured: true, user: 'Bo', member: true, me: 2, lobby, chat: [], lines: [] };
  return p;
}

// The page signed in as Ann on VIEW, with a server.
function signedInOn(p, view) {
  p.S.view = view;
  p.S.online = { ok: true, configured: true, user: 'Ann', member: false, lines: [], chat: [], game: 'ui-44' };
  return p;
}

// The Chat page open on ROOM, the player Ann.
function openRoom(p, room) {
  p.S.view = 'chat';
  p.S.online = { ok: true, configured: true, user: 'Ann' };
  Object.assign(p.S.chat, { me: { id: 1, name: 'Ann' }, rooms: [{ id: 0, kind: 'global' }, room], room: room.id });
  return p;
}

// The markup's words (attribute values and tags left out) and its titles.
const wordsOf = (html) => html.replace(/<[^>]*>/g, ' ');
const titlesOf = (html) => [...html.matchAll(/ title="([^"]*)"/g)].map((m) => m[1]);
// The longest run of LONG's letters the words show.
const longestRun = (html) => Math.max(0, ...(wordsOf(html).match(/[Durnmach]+/g) || []).map((w) => w.length));

// [the place, the markup it is drawn with, given a page]
const PLACES = [
  ['the lobby list: a lobby\'s name', (p) => onPanel(p).lobbyListHtml([{ id: 1, name: LONG, host: 'Bo', map: 'VLMP_002', players: 1, max_players: 8, version: 'ui-44', mode: 2 }], false, 'ui-44', true)],
  ['the lobby list: its host', (p) => onPanel(p).lobbyListHtml([{ id: 1, name: 'Short', host: LONG, map: 'VLMP_002', players: 1, max_players: 8, version: 'ui-44', mode: 2 }], false, 'ui-44', true)],
  ['the lobby list: its map', (p) => onPanel(p).lobbyListHtml([{ id: 1, name: 'Short', host: 'Bo', map: LONG, players: 1, max_players: 8, version: 'ui-44', mode: 2 }], false, 'ui-44', true)],
  ['"Host a lobby on" the chosen map', (p) => {
    p.S.maps = [Object.assign({}, MAP, { name: LONG })];
    p.S.map = 'VLMP_002';
    return onPanel(p).onlineHtml();
  }],
  ['the rejoin card: the battle', (p) => {
    onPanel(p).S.rejoinable = [{ id: 4, name: LONG, map: 'VLMP_002', players: 3 }];
    return p.onlineHtml();
  }],
  ['the rejoin card: its map', (p) => {
    onPanel(p).S.rejoinable = [{ id: 4, name: 'Battle', map: LONG, players: 3 }];
    return p.onlineHtml();
  }],
  ['the lobby view: its heading', (p) => inLobby(p, { name: LONG }).lobbyView()],
  ['the lobby view: the host in its heading', (p) => inLobby(p, { host: LONG, members: [{ id: 1, name: LONG }, { id: 2, name: 'Bo' }] }).lobbyView()],
  ['the lobby view: a member\'s name', (p) => inLobby(p, { members: [{ id: 1, name: 'Ann' }, { id: 2, name: 'Bo' }, { id: 3, name: LONG }] }, { observers: [3] }).lobbyView()],
  ['the lobby view: a chat line\'s name', (p) => {
    inLobby(p).S.online.chat = [{ kind: 'chat', name: LONG, text: 'hello' }];
    return p.lobbyView();
  }],
  ['the lobby view: the "Mods:" tag', (p) => inLobby(p, {}, { mods: [{ uid: 'u1', info: { name: LONG } }, { uid: 'u2', info: { name: 'Small' } }] }).lobbyView()],
  ['the lobby view: a start\'s player', (p) => inLobby(p, { members: [{ id: 1, name: 'Ann' }, { id: 2, name: LONG }] }).lobbyView()],
  ['the Chat page: a contact\'s name button', (p) => {
    p.S.friends = [];
    Object.assign(p.S.chat, { online: [{ name: LONG }], onlineCount: 1 });
    return p.chatSideHtml();
  }],
  ['the Chat page: a private room\'s button, named by its other player', (p) => {
    openRoom(p, { id: 4, kind: 'private', members: [{ name: 'Ann' }, { name: LONG }] });
    return p.chatRoomsHtml();
  }],
  ['the Chat page: the open room\'s heading', (p) => {
    openRoom(p, { id: 4, kind: 'private', members: [{ name: 'Ann' }, { name: LONG }] });
    return p.chatHeadHtml();
  }],
  ['the Chat page: a room\'s own name', (p) => {
    openRoom(p, { id: 4, kind: 'private', name: LONG, members: [{ name: 'Ann' }] });
    return p.chatRoomsHtml() + p.chatHeadHtml();
  }],
  ['the lobby view: who joined, in the chat', (p) => {
    inLobby(p).S.online.chat = [{ kind: 'info', name: '', text: LONG + ' joined', name_at: 0, name_len: LONG.length }];
    return p.lobbyView();
  }],
  ['the lobby view: the welcome to a lobby named long', (p) => {
    inLobby(p).S.online.chat = [{ kind: 'info', name: '', text: 'You\'re in ' + LONG + '.', name_at: 10, name_len: LONG.length }];
    return p.lobbyView();
  }],
  ['the replay vault: a game\'s title', (p) => {
    signedInOn(p, 'replays').S.vault = [{ id: 3, title: LONG, map: 'VLMP_002', minutes: 3, created: 1765500000 }];
    return p.views.replays();
  }],
  ['the replay vault: a map the catalog lacks', (p) => {
    signedInOn(p, 'replays').S.vault = [{ id: 3, title: 'Evening', map: LONG, minutes: 3, created: 1765500000 }];
    return p.views.replays();
  }],
  ...['name', 'players', 'map'].map((key) => [`a live game's ${key}, on Replays and on the panel`, (p) => {
    signedInOn(p, 'replays').S.live = [Object.assign({ game: 5, name: 'Evening', players: ['Ann', 'Bo'], map: 'VLMP_002', seconds: 60, watchable: true },
      { [key]: key === 'players' ? ['Ann', LONG] : LONG })];
    const replays = p.views.replays();
    p.S.view = 'multiplayer';
    return [replays, p.onlineHtml()];
  }]),
  ['a saved online game\'s seat, on Replays', (p) => {
    signedInOn(p, 'replays').S.saves = [{ name: 'Save', file: '/s/a.save', profile: 'P', bytes: 1, date: 'today', online: { map: 'VLMP_002', seats: [{ kind: 'player', name: LONG }] } }];
    return p.views.replays();
  }],
  ...['name', 'author', 'uploader'].map((key) => [`the map vault card's ${key}`, (p) => {
    signedInOn(p, 'maps').S.vaultMaps = [Object.assign({ id: 1, folder: 'VLMP_901', name: 'Causeway', author: 'Cy', uploader: 'Cy',
      permission: 'author', bytes: 1, status: 'approved' }, { [key]: LONG })];
    return p.mapVaultView('');
  }]),
  ...['author', 'version'].map((key) => [`a mod's ${key} in the mods window`, (p) => {
    p.S.mods = [Object.assign({ uid: 'u1', name: 'Small', version: '1', author: 'Cy' }, { [key]: LONG })];
    p.S.modsFor = 'skirmish';
    return p.modsListHtml();
  }]),
  ...['name', 'host', 'map'].map((key) => [`a LAN game's ${key}`, (p) => {
    p.S.lanGames = [Object.assign({ name: 'Evening', host: 'Cy', map: 'VLMP_002', players: 2, address: '192.168.1.9:15000' }, { [key]: LONG })];
    return p.lanGamesHtml(true);
  }]),
  ['a player\'s page: their name', (p) => {
    p.S.profile = LONG;
    p.S.profileData = { name: LONG, rating: 1500, games: 0, recent: [] };
    return p.profileHtml();
  }],
  ['the Chat page: the chat server\'s own line naming who started the chat', (p) => {
    openRoom(p, { id: 4, kind: 'private', members: [{ name: 'Ann' }, { name: 'Bo' }] });
    Object.assign(p.S.chat, { loaded: { 4: true }, lines: { 4: [{ id: 1, info: true, text: LONG + ' started the chat', at: 1765500000 }] }, more: {} });
    return p.chatLogHtml();
  }],
  ['the Skirmish page: a saved setup\'s name in its list', (p) => {
    p.S.map = 'VLMP_002';
    p.S.presets = [{ name: LONG, map: 'VLMP_002', options: {}, slots: [], spectate: false, mods: [] }];
    p.fitSlots();
    return p.skirmishHtml();
  }],
  ['the Skirmish slot\'s player: a stored name past the field\'s longest', (p) => {
    p.S.map = 'VLMP_002';
    p.S.playerName = LONG;
    p.fitSlots();
    return p.skirmishHtml();
  }],
];

test('a name of 5,000 letters from outside or from storage is cut in every place it shows, the whole name its title', () => {
  const found = [];
  for (const [place, draw] of PLACES) {
    const html = [draw(page())].flat().join('');
    if (longestRun(html) > 60) found.push(`${place}: ${longestRun(html)} of its letters shown`);
    if (!titlesOf(html).includes(LONG)) found.push(`${place}: no title gives it whole`);
  }
  assert.deepEqual(found, []);
});

test('the dock\'s sentence on a mod the player lacks keeps its closing words', () => {
  const p = inLobby(page(), {}, { mods: [{ uid: 'u1', info: { name: LONG } }] });
  const [said] = p.part.lobbyMissing();
  assert.equal(said, 'You don\'t have the mod ' + LONG.slice(0, 20) + '…' + LONG.slice(-9) + '.');
});

// A room's title stands in the say field's placeholder too, which holds no title: it is cut there.
test('a room named long leaves the say field\'s placeholder short', () => {
  const arabic = 'ب'.repeat(5000);
  for (const room of [{ id: 4, kind: 'private', members: [{ name: 'Ann' }, { name: LONG }] }, { id: 4, kind: 'private', name: arabic, members: [] }]) {
    const p = openRoom(page(), room);
    const said = p.chatSayPlaceholder(room);
    assert.ok(said.length <= 'Say something to '.length + 60, said.length);
    assert.ok(p.chatHeadHtml().includes(' title="' + (room.name || LONG) + '"'), 'the heading\'s title is the whole name');
  }
});

// Lines of the lobby's chat that name someone, as the back end gives them: the
// name cut once, by the page, between whole letters; the words around it
// whole; the whole name in a title. A name the back end kept only the start
// of shows that start and one "…", and its title says how much is kept.
test('a name in a lobby chat line is cut once, the sentence around it whole', () => {
  const W = 'W'.repeat(400);
  const KEPT = ' (only a name\'s first 400 bytes are kept)';
  const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}';
  const cases = [
    // [the notice, the line's words, the titles]
    [{ kind: 'info', name: '', text: 'Bo joined', name_at: 0, name_len: 2 }, 'Bo joined', []],
    [{ kind: 'info', name: '', text: LONG + ' left', name_at: 0, name_len: LONG.length },
      LONG.slice(0, 40) + '…' + LONG.slice(-19) + ' left', [LONG]],
    [{ kind: 'info', name: '', text: W + ' was removed by the host', name_at: 0, name_len: 400, name_cut: true },
      'W'.repeat(59) + '… was removed by the host', [W.slice(1) + '…' + KEPT]],
    [{ kind: 'chat', name: W, text: 'hi', name_cut: true }, 'W'.repeat(59) + '…: hi', [W.slice(1) + '…' + KEPT]],
    [{ kind: 'info', name: '', text: 'Got the map ' + FAMILY.repeat(70) + ' from the lobby.', name_at: 12, name_len: FAMILY.length * 70 },
      'Got the map ' + FAMILY.repeat(40) + '…' + FAMILY.repeat(19) + ' from the lobby.', [FAMILY.repeat(70)]],
    // a mark that doesn't fit the text is not used: the text shows as it came
    [{ kind: 'warn', name: '', text: 'short', name_at: 3, name_len: 9 }, 'short', []],
    // an older back end's line, unmarked
    [{ kind: 'info', name: '', text: 'Bo joined' }, 'Bo joined', []],
  ];
  for (const [notice, words, titles] of cases) {
    const p = inLobby(page());
    p.S.online.chat = [notice];
    const line = p.lobbyView().match(/<div class="cl[^"]*">(.*?)<\/div>/)[1];
    assert.equal(line.replace(/<[^>]*>/g, '').replace(/&#39;/g, '\''), words, notice.text.slice(0, 30));
    assert.deepEqual(titlesOf(line).map((t) => t.replace(/&#39;/g, '\'')), titles, notice.text.slice(0, 30));
  }
});

// The cut falls between letters as the reader sees them: a letter with its
// marks, a flag, an emoji family are each one letter, never split, and
// count as one.
test('a name is cut between whole letters: marks stay on their letter, an emoji family whole', () => {
  const { shortName } = page();
  const E = 'e\u0301';  // e and a combining acute: one letter
  const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}';
  const FLAG = '\u{1F1EB}\u{1F1F7}';
  const HANGUL = '\u1100\u1161\u11A8';  // one syllable of three jamo
  const cases = [
    // [name, shown]
    [E.repeat(70), E.repeat(40) + '…' + E.repeat(19)],
    [FAMILY.repeat(70), FAMILY.repeat(40) + '…' + FAMILY.repeat(19)],
    [FLAG.repeat(61), FLAG.repeat(40) + '…' + FLAG.repeat(19)],
    [HANGUL.repeat(61), HANGUL.repeat(40) + '…' + HANGUL.repeat(19)],
    // the family falls across where the start ends: it stays whole before "…"
    ['x'.repeat(39) + FAMILY + 'y'.repeat(21), 'x'.repeat(39) + FAMILY + '…' + 'y'.repeat(19)],
    // 60 letters of several code points each are 60 letters: not cut
    [FAMILY.repeat(60), FAMILY.repeat(60)],
    [E.repeat(60), E.repeat(60)],
  ];
  for (const [name, shown] of cases) assert.equal(shortName(name), shown, JSON.stringify(name.slice(0, 12)));
});

// A name the back end kept only the start of was cut at a character, not at
// a letter's end: whatever it ends in may be half a letter, so the page shows
// only the letters before it, in the line and in its title alike.
test('a name kept only in part shows whole letters only, its title too', () => {
  const { keptName, nameHtml } = page();
  const FLAG = '\u{1F1EB}\u{1F1F7}';
  const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}';
  const E = 'e\u0301\u0323';  // e with two marks: one letter
  const cases = [
    // [the kept start, what it ends in, shown at 8 letters]
    ['Ann' + FLAG + '\u{1F1EB}', 'a flag\'s first half', 'Ann' + FLAG + '…'],
    ['Bo' + FAMILY.slice(0, -2), 'a family of three from four', 'Bo…'],
    ['Bo' + FAMILY.slice(0, -3), 'a family without its last member, the joiner kept', 'Bo…'],
    ['Cy' + E + E.slice(0, -1), 'a letter without its last mark', 'Cy' + E + '…'],
    ['Dee' + 'x'.repeat(20), 'a plain letter (its end unknown all the same)', 'Deexxxx…'],
  ];
  for (const [name, what, shown] of cases) {
    assert.equal(keptName(name, 8), shown, what);
    const html = nameHtml(name, 8, true);
    const title = titlesOf(html)[0].replace(/&#39;/g, '\'');
    assert.equal(title.slice(0, title.indexOf('… (only')), [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(name)]
      .slice(0, -1).map((g) => g.segment).join(''), what);
    assert.ok(!title.includes(name), `${what}: the title leaves its last letter out`);
  }
});

// Room for so few letters that no end fits: the start and "…", never the whole.
test('a name cut to five letters or fewer keeps its start and "…"', () => {
  const { shortName } = page();
  const cases = [[1, '…'], [2, 'D…'], [4, 'Dur…'], [5, 'Durn…'], [6, 'Durn…m']];
  for (const [shown, want] of cases) assert.equal(shortName(LONG, shown), want, `room for ${shown}`);
});
