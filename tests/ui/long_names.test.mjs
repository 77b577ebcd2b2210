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
    const html = draw(page());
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
