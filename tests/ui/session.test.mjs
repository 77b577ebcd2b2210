// The session-file writer: whole texts for the edge cases a battle's set-up
// meets, the game configuration it builds, the lobby as a configuration and
// the command line the preview shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { loadPage } from './page_context.mjs';
import { sessionCases } from './session_cases.mjs';

const PAGE = ['data.js', 'lobby-defaults.js', 'api.js'];
// The page's objects come from another realm: compared as plain JSON values.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A page whose Math.random gives VALUES in turn (then 0).
function pageWithRandom(values = []) {
  const page = loadPage({ files: PAGE });
  const queue = [...values];
  vm.runInContext('Math', page).random = () => (queue.length ? queue.shift() : 0);
  return { page, Session: page.get('Session'), left: () => queue.length };
}

test('session texts, byte for byte', async (t) => {
  for (const c of sessionCases) {
    await t.test(c.name, () => {
      const { Session, left } = pageWithRandom(c.random);
      const input = c.lobby || c.config;
      const before = structuredClone(input);
      assert.equal(Session.toLua(c.lobby ? Session.fromLobby(c.lobby) : c.config), c.text);
      assert.equal(left(), 0, 'every random faction was drawn');
      assert.deepEqual(input, before, 'what it was given is left as it was');
    });
  }
});

test('a random faction is drawn anew each time the text is written', () => {
  const { Session } = pageWithRandom([0.1, 0.3, 0.6, 0.9]);
  const config = {
    map: 'M', playerName: 'P', options: {}, mods: [],
    slots: [{ spot: 1, kind: 'human', faction: 0, team: 0, color: 1 }, { spot: 2, kind: 'ai', ai: 'easy', faction: 0, team: 0, color: 2 }],
  };
  const factions = () => plain(Session.build(config).PlayerOptions.map((a) => a.Faction));
  assert.deepEqual(factions(), [1, 2]);
  assert.deepEqual(factions(), [3, 4]);
});

test('the game configuration as built', () => {
  const { Session } = pageWithRandom();
  const game = plain(Session.build({
    map: 'Arena', playerName: 'Ash', aiOwner: '77',
    options: { RestrictedCategories: 'T4,AIR', Victory: 'sandbox' },
    mods: [{ uid: 'm1', info: { uid: 'm1', name: 'One' } }, { uid: 'm2' }],
    observers: [],
    slots: [
      { spot: 2, kind: 'ai', ai: 'nobody-knows', faction: 1, team: 3, color: 21 },
      { spot: 1, kind: 'ai', ai: 'easy', faction: 2, team: 0, color: -4 },
    ],
  }));
  assert.deepEqual(game.GameMods, ['m1', 'm2']);
  assert.deepEqual(game.modInfo, { m1: { uid: 'm1', name: 'One' } });
  // An observers list, even an empty one, replaces the spectator rule.
  assert.deepEqual(game.Observers, []);
  assert.equal(game.GameOptions.ScenarioFile, '/maps/Arena/Arena_scenario.lua');
  assert.deepEqual(game.GameOptions.RestrictedCategories, ['T4', 'AIR']);
  assert.equal(game.GameOptions.Victory, 'sandbox');
  assert.equal(game.GameOptions.CheatsEnabled, 'false');
  assert.deepEqual(game.PlayerOptions, [
    { AIPersonality: 'kestrune', ArmyColor: 1, Civilian: false, Faction: 1, Human: false, OwnerID: '77', PlayerColor: 1,
      PlayerName: 'Kestrune AI: Intermediate', Ready: true, StartSpot: 2, Team: 4 },
    { AIPersonality: 'easy', ArmyColor: 1, Civilian: false, Faction: 2, Human: false, OwnerID: '77', PlayerColor: 1,
      PlayerName: 'Classic AI: Easy', Ready: true, StartSpot: 1, Team: 3 },
  ]);
});

test('a lobby as a launch configuration', async (t) => {
  const { Session } = pageWithRandom();
  const defaults = Object.fromEntries(loadPage({ files: PAGE }).get('LAUNCHER_DATA').options.map((o) => [o.key, o.def]));
  const cases = [
    {
      name: 'a lobby record without set-up or members',
      lobby: { id: 1 },
      want: { map: undefined, options: defaults, mods: [], slots: [], aiOwner: '', observers: [], playerName: 'Host' },
    },
    {
      name: 'seats, AIs, closed starts and watchers',
      lobby: {
        host_id: 5,
        members: [{ id: 5, name: 'Hana' }, { id: 6, name: '' }],
        setup: {
          map: 'Dunes', options: { Victory: 'eradication' }, mods: [{ uid: 'u', info: { uid: 'u' } }], observers: [6, 8],
          slots: [
            { spot: 1, kind: 'player', user: 5, ai: 'kestrune', faction: 2, team: 1, color: 7 },
            { spot: 2, kind: 'ai', ai: 'rush', faction: 0, team: 2, color: 9, user: 5 },
            { spot: 3, kind: 'closed', ai: 'rush', faction: 1, team: 0, color: 4 },
          ],
        },
      },
      want: {
        map: 'Dunes',
        options: { ...defaults, Victory: 'eradication' },
        mods: [{ uid: 'u', info: { uid: 'u' } }],
        slots: [
          { spot: 1, kind: 'human', ai: 'kestrune', faction: 2, team: 1, color: 7, owner: '5', name: 'Hana' },
          { spot: 2, kind: 'ai', ai: 'rush', faction: 0, team: 2, color: 9, owner: '', name: '' },
          { spot: 3, kind: 'open', ai: 'rush', faction: 1, team: 0, color: 4, owner: '', name: '' },
        ],
        aiOwner: '',
        // A member's empty name is still that member's.
        observers: [{ name: '', owner: '6' }, { name: 'Observer', owner: '8' }],
        playerName: 'Hana',
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(plain(Session.fromLobby(c.lobby)), plain(c.want));
      assert.equal(Session.fromLobby(c.lobby).map, c.want.map);
    });
  }
});

test('keys that are not plain names are quoted, so a record cannot write past its own key', () => {
  const { Session } = pageWithRandom();
  const text = Session.toLua({
    map: 'M', playerName: 'P', mods: [{ uid: 'x', info: { 'a b': 1, end: 2 } }],
    options: { 'Bad Key = 1, X': 'v', end: 'w' },
    slots: [
      { spot: '1] = {}, [2', kind: 'human', faction: 1, team: 0, color: 1 },
      { spot: 2, kind: 'ai', ai: 'easy', faction: 1, team: 0, color: 1 },
    ],
  });
  const lines = text.split('\n');
  assert.ok(lines.includes("    { ['a b'] = 1, ['end'] = 2 },"), text);
  assert.ok(lines.includes("    ['Bad Key = 1, X'] = 'v',"), text);
  assert.ok(lines.includes("    ['end'] = 'w',"), text);
  assert.ok(lines.some((l) => l.startsWith("    ['1] = {}, [2'] = { ")), text);
  assert.ok(lines.some((l) => l.startsWith('    [2] = { ')), text);
});

test('the command line the preview shows', async (t) => {
  const { Session } = pageWithRandom();
  const cases = [
    [{ fullscreen: true, size: '1280x720' }, 'brenn64ui.exe --init play\\init_play.lua --session <this file> --fullscreen'],
    [{ fullscreen: false, size: '1280x720' }, 'brenn64ui.exe --init play\\init_play.lua --session <this file> --window --size 1280x720'],
    [{ fullscreen: 'yes', size: '1920x1080' }, 'brenn64ui.exe --init play\\init_play.lua --session <this file> --window --size 1920x1080'],
  ];
  for (const [config, want] of cases) {
    await t.test(JSON.stringify(config), () => assert.equal(Session.command(config), want));
  }
});
