// Session texts the writer must produce, byte for byte, shared by the writer's
// own tests and the launch road test. Each case gives either a launch
// configuration (`config`) or an online lobby record (`lobby`, written through
// `Session.fromLobby`), the values Math.random returns while it is written,
// and the whole text.

const HEAD = [
  '-- Written by the Velm 64 launcher. The game configuration a lobby hands the engine.',
  'GameConfig = {',
];

const text = (...lines) => [...HEAD, ...lines.flat()].join('\n') + '\n';

// The options of a skirmish on VLMP_009 that sets none of its own: the lobby
// defaults, with the launcher's fixed values over them.
const defaultOptions = (extra = {}) => {
  const lines = {
    AllowObservers: 'true',
    AshvenDayLength: "'20'",
    AshvenDayStart: "'morning'",
    AshvenMapEdge: "'beyond'",
    AshvenSimOrder: "'parallel'",
    AshvenWatchAfterDefeat: "'on'",
    AshvenWeather: "'changing'",
    CheatsEnabled: "'false'",
    CivilianAlliance: "'enemy'",
    FogOfWar: "'explored'",
    GameSpeed: "'normal'",
    NoRushOption: "'Off'",
    PrebuiltUnits: "'Off'",
    ScenarioFile: "'/maps/VLMP_009/VLMP_009_scenario.lua'",
    TeamLock: "'locked'",
    TeamSpawn: "'fixed'",
    Timeouts: "'-1'",
    UnitCap: "'500'",
    Victory: "'demoralization'",
    ...extra,
  };
  return ['  GameOptions = {', ...Object.keys(lines).sort().map((k) => `    ${k} = ${lines[k]},`), '  },'];
};

const noMods = ['  GameMods = {', '  },'];
const noObservers = ['  Observers = {', '  },'];

const ai = (spot, key, name, { color, faction, team, owner = '' }) =>
  `    [${spot}] = { AIPersonality = '${key}', ArmyColor = ${color}, Civilian = false, Faction = ${faction}, Human = false, ` +
  `OwnerID = '${owner}', PlayerColor = ${color}, PlayerName = '${name}', Ready = true, StartSpot = ${spot}, Team = ${team} },`;

const human = (spot, name, { color, faction, team, owner = '1' }) =>
  `    [${spot}] = { AIPersonality = '', ArmyColor = ${color}, Civilian = false, Faction = ${faction}, Human = true, ` +
  `OwnerID = '${owner}', PlayerColor = ${color}, PlayerName = ${name}, Ready = true, StartSpot = ${spot}, Team = ${team} },`;

const skirmish = (slots, extra = {}) => ({
  map: 'VLMP_009', playerName: 'Ash', options: {}, mods: [], fullscreen: false, size: '1280x720', slots, ...extra,
});

// One player against the default AI, on teams 1 and 2.
const duel = () => [
  { spot: 1, kind: 'human', ai: 'kestrune', faction: 1, team: 1, color: 3 },
  { spot: 2, kind: 'ai', ai: 'kestrune', faction: 2, team: 2, color: 1 },
];
const duelArmies = (name = "'Ash'") => [
  '  PlayerOptions = {',
  human(1, name, { color: 3, faction: 1, team: 2 }),
  ai(2, 'kestrune', 'Kestrune AI: Intermediate', { color: 1, faction: 2, team: 3 }),
  '  },',
  '}',
];

export const sessionCases = [
  {
    name: 'a spectated skirmish: AI armies only, the player watches',
    config: skirmish([
      { spot: 1, kind: 'ai', ai: 'kestrune', faction: 1, team: 0, color: 3 },
      { spot: 2, kind: 'ai', ai: 'easy', faction: 2, team: 0, color: 1 },
      { spot: 3, kind: 'ai', ai: 'turtlecheat', faction: 4, team: 0, color: 2 },
    ]),
    text: text(noMods, defaultOptions(), [
      '  Observers = {',
      "    [1] = { Human = true, OwnerID = '1', PlayerName = 'Ash', Ready = true },",
      '  },',
      '  PlayerOptions = {',
      ai(1, 'kestrune', 'Kestrune AI: Intermediate', { color: 3, faction: 1, team: 2 }),
      ai(2, 'easy', 'Classic AI: Easy', { color: 1, faction: 2, team: 3 }),
      ai(3, 'turtlecheat', 'Classic AIx: Turtle (cheating)', { color: 2, faction: 4, team: 4 }),
      '  },',
      '}',
    ]),
  },
  {
    name: 'start 2 open and 3 taken: the armies keep their starts as keys [1] and [3]',
    config: skirmish([
      { spot: 1, kind: 'human', ai: 'kestrune', faction: 3, team: 1, color: 3 },
      { spot: 2, kind: 'open', ai: 'kestrune', faction: 1, team: 0, color: 1 },
      { spot: 3, kind: 'ai', ai: 'medium', faction: 2, team: 2, color: 2 },
      { spot: 4, kind: 'open', ai: 'kestrune', faction: 1, team: 0, color: 4 },
    ]),
    text: text(noMods, defaultOptions(), noObservers, [
      '  PlayerOptions = {',
      human(1, "'Ash'", { color: 3, faction: 3, team: 2 }),
      ai(3, 'medium', 'Classic AI: Normal', { color: 2, faction: 2, team: 3 }),
      '  },',
      '}',
    ]),
  },
  {
    name: 'starts 3 and 4 open on a four-start map: keys [1] and [2] only',
    config: skirmish([
      { spot: 1, kind: 'human', ai: 'kestrune', faction: 1, team: 0, color: 3 },
      { spot: 2, kind: 'ai', ai: 'kestrune_advanced', faction: 2, team: 0, color: 1 },
      { spot: 3, kind: 'open', ai: 'kestrune', faction: 1, team: 0, color: 2 },
      { spot: 4, kind: 'open', ai: 'kestrune', faction: 1, team: 0, color: 4 },
    ]),
    text: text(noMods, defaultOptions(), noObservers, [
      '  PlayerOptions = {',
      human(1, "'Ash'", { color: 3, faction: 1, team: 2 }),
      ai(2, 'kestrune_advanced', 'Kestrune AI: Advanced', { color: 1, faction: 2, team: 3 }),
      '  },',
      '}',
    ]),
  },
  {
    // Kept as the game's lobby does it: a free-for-all army's number counts
    // positions, so it may equal team 1's.
    name: 'teams by position: free for all, team 1, free for all give 2, 2 and 4',
    config: skirmish([
      { spot: 1, kind: 'ai', ai: 'rush', faction: 1, team: 0, color: 3 },
      { spot: 2, kind: 'human', ai: 'kestrune', faction: 2, team: 1, color: 1 },
      { spot: 3, kind: 'ai', ai: 'tech', faction: 3, team: 0, color: 2 },
    ]),
    text: text(noMods, defaultOptions(), noObservers, [
      '  PlayerOptions = {',
      ai(1, 'rush', 'Classic AI: Rush', { color: 3, faction: 1, team: 2 }),
      human(2, "'Ash'", { color: 1, faction: 2, team: 2 }),
      ai(3, 'tech', 'Classic AI: Tech', { color: 2, faction: 3, team: 4 }),
      '  },',
      '}',
    ]),
  },
  {
    name: 'colour 25 wraps to 5; colour 0 and a missing colour become 1; random factions are drawn',
    random: [0, 0.99],
    config: skirmish([
      { spot: 1, kind: 'human', ai: 'kestrune', faction: 0, team: 1, color: 25 },
      { spot: 2, kind: 'ai', ai: 'adaptive', faction: 0, team: 2, color: 0 },
      { spot: 3, kind: 'ai', ai: 'random', faction: 2, team: 2 },
    ]),
    text: text(noMods, defaultOptions(), noObservers, [
      '  PlayerOptions = {',
      human(1, "'Ash'", { color: 5, faction: 1, team: 2 }),
      ai(2, 'adaptive', 'Classic AI: Adaptive', { color: 1, faction: 4, team: 3 }),
      ai(3, 'random', 'Classic AI: Random', { color: 1, faction: 2, team: 3 }),
      '  },',
      '}',
    ]),
  },
  {
    name: 'restrictions "T4, NUKET3ML" become a list; the page\'s options win over the lobby defaults',
    config: skirmish([
      { spot: 1, kind: 'human', ai: 'kestrune', faction: 1, team: 1, color: 3 },
      { spot: 2, kind: 'ai', ai: 'kestrune_novice', faction: 2, team: 2, color: 1 },
    ], { options: { RestrictedCategories: 'T4, NUKET3ML', UnitCap: '1000', GameSpeed: 'adjustable', KestruneMode: 'kestrune' } }),
    text: text(noMods, defaultOptions({
      GameSpeed: "'adjustable'", KestruneMode: "'kestrune'", RestrictedCategories: "{ 'T4', 'NUKET3ML', }", UnitCap: "'1000'",
    }), noObservers, [
      '  PlayerOptions = {',
      human(1, "'Ash'", { color: 3, faction: 1, team: 2 }),
      ai(2, 'kestrune_novice', 'Kestrune AI: Novice', { color: 1, faction: 2, team: 3 }),
      '  },',
      '}',
    ]),
  },
  {
    name: 'restrictions of lower-case or blank-holding pieces keep nothing and leave the key out',
    config: skirmish(duel(), { options: { RestrictedCategories: 't4,X Y, ,' } }),
    text: text(noMods, defaultOptions(), noObservers, duelArmies()),
  },
  {
    name: 'restrictions null are left out',
    config: skirmish(duel(), { options: { RestrictedCategories: null } }),
    text: text(noMods, defaultOptions(), noObservers, duelArmies()),
  },
  {
    name: "O'Brien is quoted with a backslash; a backslash in a mod's path is doubled",
    config: skirmish(duel(), {
      playerName: "O'Brien",
      mods: [{ uid: 'b-1', info: { uid: 'b-1', name: "Brien's", location: 'C:\\mods\\brien' } }],
    }),
    text: text([
      '  GameMods = {',
      "    { location = 'C:\\\\mods\\\\brien', name = 'Brien\\'s', uid = 'b-1' },",
      '  },',
    ], defaultOptions(), noObservers, duelArmies("'O\\'Brien'")),
  },
  {
    name: "the configuration's own options overwrite the fixed ones; CheatsEnabled stays the text 'false'",
    config: skirmish(duel(), { options: { AllowObservers: false, Timeouts: '5', TeamSpawn: 'random', Ratio: 0.5, Slots: 3 } }),
    text: text(noMods, defaultOptions({
      AllowObservers: 'false', Ratio: '0.5', Slots: '3', TeamSpawn: "'random'", Timeouts: "'5'",
    }), noObservers, duelArmies()),
  },
  {
    name: 'a mod given twice stands once, in its first place, with the last info given for it',
    config: skirmish(duel(), {
      mods: [
        { uid: 'aaa', info: { uid: 'aaa', name: 'Old' } },
        { uid: 'bbb' },
        { name: 'no uid' },
        { uid: 'aaa', info: { uid: 'aaa', Zone: 'z', name: 'Alpha', version: 2, ui_only: false, requires: ['x', 'y'], icon: { zed: 1, 'sub-key': 2 } } },
        { uid: 'bbb' },
      ],
    }),
    text: text([
      '  GameMods = {',
      "    { Zone = 'z', icon = { zed = 1, ['sub-key'] = 2, }, name = 'Alpha', requires = { 'x', 'y', }, ui_only = false, uid = 'aaa', version = 2 },",
      "    { uid = 'bbb' },",
      '  },',
    ], defaultOptions(), noObservers, duelArmies()),
  },
  {
    name: 'a lobby: a seat whose member left is Player, an unknown observer is Observer, a foreign AI is Kestrune\'s',
    random: [0.5],
    lobby: {
      id: 4, host_id: 7,
      members: [{ id: 7, name: 'Hostie' }, { id: 9, name: 'Bea' }],
      setup: {
        map: 'VLMP_009',
        options: { UnitCap: '2000' },
        mods: [{ uid: 'lob-1' }],
        slots: [
          { spot: 1, kind: 'player', user: 7, ai: '', faction: 1, team: 1, color: 3 },
          { spot: 2, kind: 'player', user: 12, ai: '', faction: 0, team: 2, color: 1 },
          { spot: 3, kind: 'ai', ai: 'kestrune_extreme', faction: 3, team: 2, color: 2 },
          { spot: 4, kind: 'closed', ai: '', faction: 1, team: 0, color: 4 },
        ],
        observers: [9, 44],
        rev: 3,
      },
    },
    text: text([
      '  GameMods = {',
      "    { uid = 'lob-1' },",
      '  },',
    ], defaultOptions({
      GameSpeed: "'adjustable'", KestruneDrones: "'corvane'", KestruneMode: "'kestrune'", KestruneOverflow: "'on'",
      KestruneReconnect: "'60'", KestruneShare: "'allies'", TARNAITakeover: "'on'", UnitCap: "'2000'",
    }), [
      '  Observers = {',
      "    [1] = { Human = true, OwnerID = '9', PlayerName = 'Bea', Ready = true },",
      "    [2] = { Human = true, OwnerID = '44', PlayerName = 'Observer', Ready = true },",
      '  },',
      '  PlayerOptions = {',
      human(1, "'Hostie'", { color: 3, faction: 1, team: 2, owner: '7' }),
      human(2, "'Player'", { color: 1, faction: 3, team: 3, owner: '12' }),
      ai(3, 'kestrune', 'Kestrune AI: Intermediate', { color: 2, faction: 3, team: 3 }),
      '  },',
      '}',
    ]),
  },
  {
    // Raw control characters would break the game's reading of a text.
    name: 'control characters in names, options and mod records are written as decimal escapes',
    config: skirmish([
      { spot: 1, kind: 'human', ai: 'kestrune', faction: 1, team: 1, color: 3, name: 'Ann\nBell\t\u0001\u007f', owner: '1' },
      { spot: 2, kind: 'ai', ai: 'kestrune', faction: 2, team: 2, color: 1 },
    ], {
      options: { Victory: 'line\r\nbreak' },
      mods: [{ uid: 'c-1', info: { uid: 'c-1', name: 'Bel\u0007Mod', note: 'é\\\n9' } }],
    }),
    text: text([
      '  GameMods = {',
      "    { name = 'Bel\\007Mod', note = 'é\\\\\\0109', uid = 'c-1' },",
      '  },',
    ], defaultOptions({ Victory: "'line\\013\\010break'" }), noObservers, [
      '  PlayerOptions = {',
      human(1, "'Ann\\010Bell\\009\\001\\127'", { color: 3, faction: 1, team: 2 }),
      ai(2, 'kestrune', 'Kestrune AI: Intermediate', { color: 1, faction: 2, team: 3 }),
      '  },',
      '}',
    ]),
  },
];
