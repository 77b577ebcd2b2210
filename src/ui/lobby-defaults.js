// The base game's own lobby defaults, with the engine's own options added:
// every option's value as the game's lobby would launch it, all texts. The
// session writer starts every game's options from these; the launcher's fixed
// values and the player's choices go over them.
var LOBBY_DEFAULTS = Object.freeze({
  CheatsEnabled: 'false',
  CivilianAlliance: 'enemy',
  FogOfWar: 'explored',
  GameSpeed: 'normal',
  NoRushOption: 'Off',
  PrebuiltUnits: 'Off',
  AshvenDayLength: '20',
  AshvenDayStart: 'morning',
  AshvenMapEdge: 'beyond',
  AshvenSimOrder: 'parallel',
  AshvenWatchAfterDefeat: 'on',
  AshvenWeather: 'changing',
  TeamLock: 'locked',
  TeamSpawn: 'random',
  Timeouts: '3',
  UnitCap: '500',
  Victory: 'demoralization',
});
