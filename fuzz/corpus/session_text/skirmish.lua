-- written by the launcher
GameConfig = {
  GameOptions = {
    Victory = 'demoralization',
    Share = true,
  },
  PlayerOptions = {
    [1] = { PlayerName = 'O\'Brien', Team = 1, StartSpot = 1 },
  },
  GameMods = { },
}
