// The game's vocabulary as the page carries it: factions, colours, AIs, game
// options, restrictions, the built-in mods, links and the information pages'
// texts, and the small functions that filter them by game build and mode.
// A plain script: it runs before api.js and app.js and leaves its names on the
// page's global object. It needs no document, so the page tests load it as is.
(function (root) {
  'use strict';

  // Tables never change after load; freezing them turns a stray write into an
  // error instead of a table that differs from one view to the next.
  function frozen(value) {
    if (value && typeof value === 'object' && !Object.isFrozen(value)) {
      Object.values(value).forEach(frozen);
      Object.freeze(value);
    }
    return value;
  }

  const LAUNCHER_DATA = frozen({
    appName: 'Kestrune',
    appTagline: 'Unofficial · Fan-made · 64-bit',

    factions: [
      { id: 1, key: 'corvane', name: 'Corvane', color: '#2f6fe0' },
      { id: 2, key: 'ilthe', name: 'Ilthe', color: '#3fbf5a' },
      { id: 3, key: 'maskel', name: 'Maskel', color: '#e0343a' },
      { id: 4, key: 'oudren', name: 'Oudren', color: '#d9a92b' },
      { id: 0, key: 'random', name: 'Random', color: '#8a94a6' },
    ],

    // Colour n is entry n - 1: the base game's ten in its own order, then ours.
    colors: [
      '#e80a0a', '#006400', '#131cd3', '#daa520', '#a7a7a7',
      '#2f4f4f', '#202020', '#4d0505', '#2e8b57', '#8a2be2',
      '#f07818', '#20b8e0', '#e040a0', '#f0e040', '#f4f4f4',
      '#8b5a2b', '#8ce03c', '#1a2a6c', '#188c8c', '#b48ce8',
    ],

    ais: [
      { key: 'kestrune_novice', name: 'Kestrune AI: Novice', group: 'Kestrune', since: 27 },
      { key: 'kestrune_apprentice', name: 'Kestrune AI: Apprentice', group: 'Kestrune', since: 27 },
      { key: 'kestrune', name: 'Kestrune AI: Intermediate', group: 'Kestrune', since: 25 },
      { key: 'kestrune_advanced', name: 'Kestrune AI: Advanced', group: 'Kestrune', since: 27 },
      { key: 'easy', name: 'Classic AI: Easy', group: 'Classic' },
      { key: 'medium', name: 'Classic AI: Normal', group: 'Classic' },
      { key: 'adaptive', name: 'Classic AI: Adaptive', group: 'Classic' },
      { key: 'rush', name: 'Classic AI: Rush', group: 'Classic' },
      { key: 'turtle', name: 'Classic AI: Turtle', group: 'Classic' },
      { key: 'tech', name: 'Classic AI: Tech', group: 'Classic' },
      { key: 'random', name: 'Classic AI: Random', group: 'Classic' },
      { key: 'adaptivecheat', name: 'Classic AIx: Adaptive (cheating)', group: 'Classic, cheating' },
      { key: 'rushcheat', name: 'Classic AIx: Rush (cheating)', group: 'Classic, cheating' },
      { key: 'turtlecheat', name: 'Classic AIx: Turtle (cheating)', group: 'Classic, cheating' },
      { key: 'techcheat', name: 'Classic AIx: Tech (cheating)', group: 'Classic, cheating' },
      { key: 'randomcheat', name: 'Classic AIx: Random (cheating)', group: 'Classic, cheating' },
    ],

    // A value pair may carry the first game build that has the value, and the
    // mark "kestrune" for a value that vanilla mode does not offer.
    options: [
      {
        key: 'KestruneMode', label: 'Game Mode', group: 'Mode', def: 'kestrune',
        values: [['kestrune', 'Kestrune'], ['vanilla', 'Vanilla Durnmarch']],
        since: 43,
        help: "Kestrune: the game with Kestrune's additions (the Kestrune AI, the score board and economy panel, attack-move, reclaim labels, area reclaim, hotbuild, Share on Defeat and the rest). Vanilla: Durnmarch as it shipped, on the new engine: the game's own interface, rules and AIs.",
      },
      {
        key: 'AshvenSimOrder', label: 'Simulation', group: 'Performance', def: 'parallel',
        values: [['parallel', 'Multi-core'], ['original', 'Classic (one core)']],
        help: 'Multi-core uses every processor core. Classic runs on one core, exactly as the original game did.',
      },
      {
        key: 'UnitCap', label: 'Unit Cap', group: 'Game', def: '1000',
        values: [['500', '500'], ['1000', '1000'], ['1500', '1500'], ['2000', '2000'], ['4000', '4000'], ['8000', '8000']],
        help: 'Per army. Built for very large battles.',
      },
      {
        key: 'Victory', label: 'Victory Condition', group: 'Game', def: 'demoralization',
        values: [
          ['demoralization', 'Assassination'],
          ['decapitation', 'Decapitation', 36, 'kestrune'],
          ['domination', 'Supremacy'],
          ['eradication', 'Annihilation'],
          ['sandbox', 'Sandbox'],
        ],
        help: 'Assassination: an army is out when its commander dies. Decapitation: a team plays on until every commander on it is dead. Supremacy: until its buildings and engineers are gone. Annihilation: until every unit is gone.',
      },
      {
        key: 'FogOfWar', label: 'Fog of War', group: 'Game', def: 'explored',
        values: [['explored', 'Explored'], ['none', 'None']],
      },
      {
        key: 'GameSpeed', label: 'Game Speed', group: 'Game', def: 'adjustable',
        values: [['adjustable', 'Adjustable'], ['normal', 'Normal'], ['fast', 'Fast (+4)']],
        help: 'Adjustable: speed the game up or slow it down while you play, with the + and - keys (Increase / Decrease Game Speed in Key Bindings). Normal and Fast keep one speed for the whole game.',
      },
      {
        key: 'TARNAITakeover', label: 'When a Player Leaves', group: 'Game', def: 'on',
        values: [['on', 'An AI takes over'], ['off', 'Their army is defeated']],
        online: true, kestrune: true,
        help: "An AI takes over the army of a player who leaves or loses their connection, or their army is defeated (the game's own rule).",
      },
      {
        key: 'KestruneShare', label: 'Share on Defeat', group: 'Game', def: 'allies',
        values: [['allies', 'Given to a teammate'], ['off', 'Destroyed (original)']],
        kestrune: true,
        help: "What becomes of a defeated player's units: given to a teammate still in the game (all but the commander), or destroyed as in the original game.",
      },
      {
        key: 'KestruneDrones', label: 'Engineering Drones', group: 'Game', def: 'corvane',
        values: [['corvane', 'Corvane only (original)'], ['all', 'Every faction']],
        kestrune: true,
        help: "Every Faction: each commander may have two helper drones like the Corvane commander's. The others buy them with the Drone button in the orders panel, at the Corvane upgrade's cost (120 mass, 2,400 energy). Their drones assist, repair, reclaim and capture.",
      },
      {
        key: 'KestruneOverflow', label: 'Overflow to Allies', group: 'Game', def: 'on',
        values: [['on', 'Shared with allies'], ['off', 'Lost']],
        since: 36, kestrune: true,
        help: "On: what a player can't store goes to allies with room (each player can still switch theirs off in Diplomacy). Off: it is lost, and nobody can switch it on.",
      },
      {
        key: 'KestruneReconnect', label: 'Reconnect Window', group: 'Game', def: '60',
        values: [['10', '10 seconds (original)'], ['30', '30 seconds'], ['60', '1 minute'], ['120', '2 minutes'], ['300', '5 minutes']],
        since: 36, online: true,
        help: "How long a player whose connection drops may take to come back before the game goes on without them. Every player can still eject them sooner from the game's own waiting dialog.",
      },
      {
        key: 'NoRushOption', label: 'No Rush', group: 'Game', def: 'Off',
        values: [['Off', 'Off'], ['5', '5 min'], ['10', '10 min'], ['20', '20 min']],
      },
      {
        key: 'AshvenDayStart', label: 'Time of Day', group: 'World', def: 'morning',
        values: [
          ['map', "Map's own light"], ['dawn', 'Dawn'], ['morning', 'Morning'], ['noon', 'Noon'],
          ['afternoon', 'Afternoon'], ['dusk', 'Dusk'], ['night', 'Night'], ['random', 'Random'],
        ],
      },
      {
        key: 'AshvenDayLength', label: 'Length of Day', group: 'World', def: '20',
        values: [
          ['still', 'Time stands still'], ['5', '5 min'], ['10', '10 min'], ['20', '20 min'], ['30', '30 min'],
          ['45', '45 min'], ['60', '60 min'], ['90', '90 min'], ['120', '120 min'],
        ],
      },
      {
        key: 'AshvenWeather', label: 'Weather', group: 'World', def: 'changing',
        values: [
          ['changing', 'Changing'], ['cold', 'Changing, cold'], ['dry', 'Changing, dry'], ['none', 'None'],
          ['clear', 'Always clear'], ['cloudy', 'Always cloudy'], ['overcast', 'Always overcast'],
          ['rain', 'Always rain'], ['storm', 'Always storm'], ['fog', 'Always fog'], ['snow', 'Always snow'],
        ],
      },
      {
        key: 'AshvenMapEdge', label: 'Map Edge', group: 'World', def: 'beyond',
        values: [['beyond', 'No machinery'], ['frame', 'Machinery (original)'], ['mirror', 'Mirrored map']],
      },
    ],

    // [category the game knows, label]; a choice is kept as the chosen keys
    // in this order joined by "," under the option RestrictedCategories.
    restrictions: [
      ['T4', 'Experimentals'],
      ['NUKET3ML', 'Nuke launchers'],
      ['NUKENAVAL', 'Nuke submarines'],
      ['NUKET4ML', 'Experimental missile launcher'],
      ['NUKET3DEF', 'Anti-nuke defense'],
      ['TMLBASE', 'Tactical missile launchers'],
      ['TMLMOBILE', 'Mobile missile launchers'],
      ['T3ARTY', 'Heavy artillery'],
      ['T4ARTY', 'Experimental artillery'],
      ['SATELLITE', 'Satellites'],
      ['PARAGON', 'Paragon'],
      ['T3', 'All tech 3'],
      ['T2', 'All tech 2'],
      ['T1', 'All tech 1'],
      ['AIR', 'All air units'],
      ['NAVAL', 'All navy'],
    ],

    // What the preview mode answers for `engines`. No `built` key: it counts
    // as installed. No "campaign" launch.
    engines: [
      {
        id: 'emberline-fork', name: 'Kestrune', version: 'ui-42', build: 'da70395c', bits: 64, default: true,
        launches: ['skirmish', 'replay', 'menu', 'online', 'continue', 'lan', 'join'],
      },
    ],

    version: 'Preview · launcher 0.15.0 · game build ui-41',

    changes: [
      {
        area: 'Engine',
        who: 'Emberline',
        items: [
          ['64-bit at last', 'The game runs as a 64-bit program, so large maps with thousands of units no longer run out of memory late in a battle.'],
          ['Simulation on every core', 'Pathfinding, weapons and economy are worked out in parallel; the Classic setting keeps the one-core order for anyone who wants it.'],
          ['Steadier frame pacing', 'Drawing and the simulation no longer wait on each other, so the camera stays smooth while a big fight is calculated.'],
          ['Faster loading', 'Maps, models and textures load in the background and are kept between battles of one session.'],
          ['Modern graphics back end', 'The renderer talks to current graphics drivers and no longer needs the old compatibility layers.'],
          ['Crash reports that help', 'A crash leaves a readable log with the last game events, which the launcher can send in with one click.'],
        ],
      },
      {
        area: 'Graphics and world',
        who: 'Kestrune',
        items: [
          ['A day that passes', 'The sun moves over the battlefield; pick the time a battle starts and how long a day lasts, or keep the map\'s own light.'],
          ['Weather', 'Rain, fog, snow and storms roll in and clear again; each map can also be held to one kind of sky.'],
          ['Open map edges', 'The old machinery frame around the map is gone unless you ask for it; the land runs on past the edge, or mirrors itself.'],
          ['Sharper shadows', 'Shadows follow the sun and stay crisp when you zoom in close.'],
          ['Cleaner water', 'Shorelines and wakes were redrawn, and naval units no longer float above the waves.'],
        ],
      },
      {
        area: 'Quality of life',
        who: 'Kestrune',
        items: [
          ['Score board', 'A live board shows every army\'s strength, income and losses, in teams.'],
          ['Economy panel', 'Mass and energy income and spending, broken down by what uses them.'],
          ['Attack-move', 'Units move to a point and fight whatever they meet on the way.'],
          ['Reclaim labels', 'Wrecks and trees show how much mass they hold when you zoom out.'],
          ['Area reclaim', 'Drag a circle and engineers pick up everything inside it.'],
          ['Hotbuild', 'Build anything from the keyboard with short key chains, without opening menus.'],
          ['Share on Defeat', 'A beaten player\'s units go to a teammate instead of exploding.'],
          ['Overflow to allies', 'Resources you cannot store flow to teammates who have room.'],
          ['Engineering drones for all', 'Every faction may buy the two helper drones that only the Corvane commander had.'],
          ['Smarter build queues', 'Queued buildings that overlap are moved apart instead of refused.'],
          ['Repeat build from the factory', 'A factory remembers its last order list and can run it again with one key.'],
          ['Idle engineer alert', 'A small counter shows how many engineers stand around, and a click picks the next one.'],
          ['Range rings on hover', 'Point at a unit to see its weapon and sight ranges.'],
          ['Rally points per unit type', 'Land, air and naval factories can send their units to different rally points.'],
          ['Unit cap up to 8,000', 'Per army; the game scales its own limits with it.'],
          ['Zoom to the whole map', 'The strategic zoom reaches the full map on every screen size.'],
          ['Wide screens', 'Menus and panels lay themselves out for ultra-wide and 4K screens.'],
          ['Key bindings you can search', 'The key bindings screen has a search field and shows clashes.'],
          ['Adjustable game speed', 'Speed a skirmish up or slow it down while it runs.'],
          ['Saved games that load', 'Saved skirmishes keep their options, mods and AIs and load on the build that made them.'],
          ['Watch after defeat', 'A beaten player may stay and watch the rest of the battle.'],
          ['Fewer pop-ups', 'Messages that used to stop the game now show in a corner and fade.'],
        ],
      },
      {
        area: 'AI',
        who: 'Kestrune',
        items: [
          ['The Kestrune AI', 'A new opponent that scouts, expands, answers what it sees and plays teams with you, in four strengths from Novice to Advanced.'],
          ['Classic AIs kept', 'The original AIs are still there, unchanged, for vanilla games and old habits.'],
        ],
      },
      {
        area: 'Multiplayer',
        who: 'Kestrune',
        items: [
          ['Lobbies on our own server', 'Host and join games through the launcher, with an account of your own.'],
          ['Locked lobbies', 'Hand out a short code and only your friends get in.'],
          ['Relay for everyone', 'Game traffic goes through the project\'s relay, so nobody has to open ports.'],
          ['Reconnect', 'A player whose connection drops can come back into the running battle.'],
          ['A longer reconnect window', 'Choose how long the others wait for a dropped player, up to five minutes.'],
          ['An AI takes over', 'When a player leaves, an AI can play their army on for the team.'],
          ['Rejoin after a crash', 'Start the launcher again and rejoin the battle you were in.'],
          ['Resume saved online games', 'A saved online battle can be hosted again; its players take their seats back.'],
          ['Ranked one-against-one', 'Queue up and the server finds you an opponent of about your strength.'],
          ['Ratings', 'Every ranked game moves both players\' ratings; the Players page shows them.'],
          ['Match history', 'See the games you and others played, with their maps, armies and results.'],
          ['Replay vault', 'Every online game is recorded on the server for the players who were in it.'],
          ['Live games', 'Watch running games a few minutes behind.'],
          ['Chat', 'Talk in rooms or directly with other players, also while you wait in a lobby.'],
          ['Friends', 'Keep a friends list and see who is online.'],
          ['Mute on this PC', 'Hide a player\'s chat in your lobbies and in the game.'],
          ['Reports', 'Report a player for the admins to look at.'],
          ['Maps and mods passed along', 'A lobby member who lacks the host\'s map or mod gets it from the host\'s launcher.'],
          ['Same version check', 'Lobbies only take players on the same game build, so nobody desyncs for that reason.'],
          ['Connection test', 'A quick test tells you whether your network can reach the relay before you host.'],
          ['LAN games', 'Games on your local network show up by themselves, and maps can be fetched from the host.'],
          ['Discord', 'Show your game in Discord and let friends join from there.'],
        ],
      },
      {
        area: 'Launcher',
        who: 'Kestrune',
        items: [
          ['One window for everything', 'Skirmish, online play, replays, maps and settings in one place.'],
          ['Finds your game', 'The launcher looks for Durnmarch through Steam, GOG and the usual folders, or takes the folder you set.'],
          ['Map catalog with previews', 'Every installed map is listed with its preview, size and start positions.'],
          ['Skirmish set-up', 'Armies, teams, factions, colours, options and restrictions, saved between runs and as presets.'],
          ['Mods', 'Install a mod by dropping it on the window; switch mods on and off per battle.'],
          ['Map vault', 'Share maps you made and get maps others shared.'],
          ['Replays and saved games', 'Watch local replays and continue saved games from a list.'],
          ['Updates', 'The launcher and the game build update themselves, each download checked before it is used.'],
          ['Game logs', 'Read the last game\'s log and see at a glance whether it ended well.'],
          ['Crash reports', 'Send a crash log to the project with the private parts blanked out.'],
          ['Calm when hidden', 'The launcher stops its animations while the game runs, so it costs nothing.'],
        ],
      },
      {
        area: 'Gameplay',
        who: 'Velmora: Durnmarch',
        items: [
          ['The original rules', 'Units, factions and balance are Durnmarch\'s own; Kestrune changes only what its options say, and vanilla mode turns even those off.'],
        ],
      },
    ],

    tribute: {
      title: 'Built on Emberline',
      lead: 'Kestrune would not exist without the Emberline engine and the people who keep it alive.',
      paragraphs: [
        'Emberline is an open-source engine written by volunteers over many years. It gave us a 64-bit simulation, a modern renderer and tools we could never have built alone.',
        'Kestrune is a fork of it, made to play Velmora: Durnmarch. Whatever works well in the engine is their work; whatever goes wrong in our fork is ours to fix.',
      ],
      thanks: 'Thank you to every Emberline contributor, past and present.',
      link: { key: 'emberline', label: 'Visit Emberline' },
    },

    credits: [
      {
        title: 'Kestrune',
        lines: [
          ['Project', 'Kestrune: its game changes, AI, launcher and server, made by fans in their spare time.'],
          ['Licence', 'Kestrune\'s own code is free software; the licence texts come with your install.'],
        ],
      },
      {
        title: 'Velmora: Durnmarch',
        lines: [
          ['The base game', 'Velmora: Durnmarch belongs to its makers and publisher. Kestrune needs your own copy and never ships its files.'],
          ['Trademarks', 'Names and marks of the base game belong to their owners; Kestrune is not made or endorsed by them.'],
        ],
      },
      {
        title: 'Engine',
        lines: [
          ['Emberline', 'The open-source engine Kestrune\'s game is forked from, under its own open-source licence.'],
        ],
      },
      {
        title: 'AI',
        lines: [
          ['Kestrune AI', 'Written for Kestrune, building on what the classic AIs taught us.'],
        ],
      },
      {
        title: 'Ratings',
        lines: [
          ['Rating method', 'Ranked games are rated with the Glicko-2 method, published openly by its author.'],
        ],
      },
      {
        title: 'Open-source software in the game',
        lines: [
          ['Lua', 'Scripting language, MIT licence.'],
          ['zlib', 'Compression, zlib licence.'],
          ['libpng', 'Image files, libpng licence.'],
          ['FreeType', 'Font drawing, FreeType licence.'],
          ['SDL', 'Windows, input and sound devices, zlib licence.'],
          ['OpenAL Soft', 'Positional sound, LGPL 2.1.'],
          ['libogg and libvorbis', 'Music and sound files, BSD licence.'],
          ['Dear ImGui', 'Debug and tool panels, MIT licence.'],
        ],
      },
      {
        title: 'Open-source software in the launcher',
        lines: [
          ['JSON for Modern C++', 'Reading and writing JSON, MIT licence.'],
          ['libcurl', 'Talking to the server, curl licence.'],
          ['OpenSSL', 'Secure connections and checking downloads, Apache licence 2.0.'],
          ['WebKitGTK', 'The window\'s web view, LGPL 2.1 and BSD licences.'],
        ],
      },
    ],

    about: {
      title: 'About Kestrune',
      paragraphs: [
        'I started Kestrune because I wanted to play Durnmarch the way I remembered it, with the huge battles it always promised, on a computer that finally had the memory for them.',
        'What began as a weekend experiment with the Emberline engine turned into a 64-bit game, a new AI, online play and this launcher. None of it is official, and none of it would run without the original game, so please keep your copy.',
        'If something breaks, tell me: every report makes the next build better. And if you enjoy it, bring a friend into a lobby. That is the best thanks there is.',
      ],
      signature: 'the Kestrune developer',
      support: {
        title: 'Support the project',
        paragraphs: [
          'Kestrune is free and will stay free. The server, the relay and the replay vault cost money every month, though.',
          'If you would like to help keep them running, a small tip goes a long way. Thank you!',
        ],
      },
    },

    // The back end opens a link by its key alone, so each key also stands in
    // the launcher's online settings; the url is only the preview mode's.
    links: [
      { key: 'kofi', name: 'Ko-fi', label: 'Leave a tip on Ko-fi', url: 'https://ko-fi.com/kestrune' },
      { key: 'patreon', name: 'Patreon', label: 'Support on Patreon', url: 'https://www.patreon.com/kestrune' },
      { key: 'discord', name: 'Discord', label: 'Join the Discord', url: 'https://discord.gg/kestrune' },
      { key: 'youtube', name: 'YouTube', label: 'Watch on YouTube', url: 'https://www.youtube.com/@kestrune' },
    ],

    // One fix the game uses by itself, then the base game's own sim mods
    // (which the back end lists from the game data in desktop mode).
    mods: [
      { uid: 'b3a9e6d2-5c41-4f7a-9e20-6d1f0c8a4b73', name: 'Kestrune fix for Siegeworks', version: '1', kind: 'Fix', note: 'Used by itself when that mod is on.' },
      { uid: '4d2f6b1e-8a37-4c95-b0e1-7f3a9c2d5e60', name: 'Brisk Construction', version: '1', kind: 'Game', note: 'Ships with the game data.' },
      { uid: '9e1c7a54-2b6d-4f08-a3c9-5d8e0f4b7a21', name: 'Rich Veins', version: '1', kind: 'Game', note: 'Ships with the game data.' },
      { uid: '6a0b3f8c-d452-4e19-8c7b-2e9f1a6d3c04', name: 'Veteran Start', version: '1', kind: 'Game', note: 'Ships with the game data.' },
      { uid: 'c5e82d17-9f3a-4b60-b1d4-8a7c0e2f9b35', name: 'No Walls', version: '1', kind: 'Game', note: 'Ships with the game data.' },
      { uid: '2f7d9b40-6e1c-4a83-9d52-c0b8e4a1f7d6', name: 'Endless Salvage', version: '1', kind: 'Game', note: 'Ships with the game data.' },
    ],
  });

  // The colour numbers new armies take, by start position.
  const DEFAULT_COLORS = frozen([3, 1, 2, 4, 10, 9, 5, 8, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]);

  const TITLES = frozen({
    home: 'Home',
    play: 'Skirmish',
    multiplayer: 'Multiplayer',
    chat: 'Chat',
    players: 'Players',
    replays: 'Replays',
    maps: 'Maps',
    settings: 'Settings',
    about: 'About',
    patch: 'Patch notes',
    credits: 'Credits',
  });

  // The one engine games start on; the page offers no other.
  const ENGINE = 'emberline-fork';

  // Vanilla mode's stand-in for each of our AIs, of about its strength.
  // "kestrune_extreme" is not offered any more, but an old set-up may hold it.
  const vanillaAI = frozen({
    kestrune_novice: 'easy',
    kestrune_apprentice: 'medium',
    kestrune: 'medium',
    kestrune_advanced: 'adaptive',
    kestrune_extreme: 'adaptive',
  });

  // ---- the page state the functions read ----------------------------------
  // The page core hands over its state once (`usePageState(S)`); the
  // functions read it on every call, so nothing here goes stale.
  let boundState = null;

  function usePageState(state) {
    boundState = state && typeof state === 'object' ? state : null;
  }

  function pageState() {
    return boundState || {};
  }

  function listOf(value) {
    return Array.isArray(value) ? value : [];
  }

  function textOf(value) {
    return typeof value === 'string' ? value : '';
  }

  // ---- engines ---------------------------------------------------------------

  // The page's engine from the `engines` answer, else an empty record.
  function engineOf() {
    return listOf(pageState().engines).find((e) => e && e.id === ENGINE) || {};
  }

  // How the engine starts a battle from the Skirmish page: "skirmish",
  // "menu" or "" when it cannot.
  function launchKind(e) {
    const launches = e && Array.isArray(e.launches) ? e.launches : null;
    if (!launches || launches.includes('skirmish')) return 'skirmish';
    if (launches.includes('menu')) return 'menu';
    return '';
  }

  function installed(e) {
    return !!e && typeof e.id === 'string' && e.id !== '' && e.built !== false;
  }

  function canDo(kind) {
    const e = engineOf();
    return Array.isArray(e.launches) && e.launches.includes(kind) ? e : null;
  }

  function lanEngine() {
    return canDo('lan');
  }

  function onlineEngine() {
    return canDo('online');
  }

  // The content packs the engine needs that are not installed; a pack names
  // the engines it serves as "name version" (just the name without one).
  function missingFor(e) {
    if (!e) return [];
    const label = (textOf(e.name) + ' ' + textOf(e.version)).trim();
    return listOf(pageState().content).filter(
      (pack) => pack && pack.installed !== true && listOf(pack.neededBy).includes(label));
  }

  function ready(e) {
    return installed(e) && missingFor(e).length === 0;
  }

  // ---- game build -------------------------------------------------------------

  // The online state's build when known, else the installed engine's version.
  function gameBuild() {
    const online = pageState().online;
    const fromOnline = online && typeof online === 'object' ? textOf(online.game) : '';
    if (fromOnline) return fromOnline;
    const e = engineOf();
    return installed(e) ? textOf(e.version) : '';
  }

  function buildNo() {
    const found = /ui-(\d+)/.exec(gameBuild());
    return found ? Number(found[1]) : 0;
  }

  // ---- game mode --------------------------------------------------------------

  function isVanilla(mode) {
    return mode === 'vanilla';
  }

  function defaultAI(mode) {
    return isVanilla(mode) ? 'medium' : 'kestrune';
  }

  // A since marker the build reaches; with no known build (0) nothing marked.
  function buildHas(since, build) {
    return since === undefined || since === null || since <= build;
  }

  function aiList(mode) {
    const build = buildNo();
    return LAUNCHER_DATA.ais.filter(
      (ai) => buildHas(ai.since, build) && !(isVanilla(mode) && ai.group === 'Kestrune'));
  }

  function optList(mode) {
    const build = buildNo();
    return LAUNCHER_DATA.options.filter(
      (o) => buildHas(o.since, build) && !(isVanilla(mode) && o.kestrune === true));
  }

  function optValues(o, mode) {
    const build = buildNo();
    return listOf(o && o.values).filter(
      (pair) => buildHas(pair[2], build) && !(isVanilla(mode) && pair[3] === 'kestrune'));
  }

  // ---- lists and sizes ----------------------------------------------------------

  // Replays, saved games or logs of the page's engine (or of no engine named).
  function ours(list) {
    const engine = pageState().engine || ENGINE;
    return listOf(list).filter((item) => item && (!item.engine || item.engine === engine));
  }

  // The player's own sim mods that are on.
  function modsOn() {
    return listOf(pageState().mods).filter(
      (m) => m && !m.builtin && m.enabled === true && m.ui_only !== true);
  }

  const MIB = 1048576;

  function bytesOf(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  function mb(bytes) {
    const n = bytesOf(bytes);
    return n ? Math.round(n / MIB) + ' MB' : 'a download';
  }

  function kb(n) {
    return Math.max(1, Math.round(n / 1024)) + ' KB';
  }

  function mbOf(bytes) {
    const n = bytesOf(bytes);
    return n >= MIB ? Math.round(n / MIB) + ' MB' : kb(n);
  }

  function fileSize(b) {
    const n = bytesOf(b);
    return n >= MIB ? (n / MIB).toFixed(1) + ' MB' : kb(n);
  }

  // ---- page head ------------------------------------------------------------------

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function escapeText(value) {
    return String(value === undefined || value === null ? '' : value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  // `kicker` and `title` are plain texts and are escaped here; `text` and
  // `right` are markup the caller built from escaped parts.
  // WHOLE, when given, is the heading's title: the whole of a name the title shows cut.
  function pageHead(kicker, title, text, right, whole) {
    const body = text ? '<p>' + text + '</p>' : '';
    return '<div class="page-head"><div><div class="kicker">' + escapeText(kicker) + '</div><h1' +
      (whole ? ' title="' + escapeText(whole) + '"' : '') + '>' + escapeText(title) + '</h1>' + body + '</div>' + (right || '') + '</div>';
  }

  Object.assign(root, {
    LAUNCHER_DATA, DEFAULT_COLORS, TITLES, ENGINE, vanillaAI, usePageState,
    engineOf, launchKind, installed, canDo, lanEngine, onlineEngine, missingFor, ready,
    gameBuild, buildNo, isVanilla, defaultAI, aiList, optList, optValues,
    ours, modsOn, mb, mbOf, fileSize, pageHead,
  });
})(typeof window !== 'undefined' ? window : globalThis);
