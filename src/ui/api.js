// The page's only door to the back end (`Api`), and the writer of the session
// file every battle starts from (`Session`).
//
// `Api` has one asynchronous method per back-end command. Inside the desktop
// shell each method invokes its command; in a plain browser a few methods give
// fixed answers from the static tables so the pages can be laid out without a
// back end, and with the development bridge three of them ask the bridge. A
// method that the setting cannot serve is absent, so views test for it.
'use strict';

const Session = (function () {
  const COMMENT = '-- Written by the Velm 64 launcher. The game configuration a lobby hands the engine.';
  const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
  // Reserved words are names by their letters but cannot stand as keys.
  const RESERVED = new Set(['and', 'break', 'do', 'else', 'elseif', 'end', 'false', 'for', 'function', 'goto', 'if',
    'in', 'local', 'nil', 'not', 'or', 'repeat', 'return', 'then', 'true', 'until', 'while']);

  const data = () => (typeof LAUNCHER_DATA !== 'undefined' && LAUNCHER_DATA) || {};
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const given = (v) => v !== undefined && v !== null && v !== '';
  const byCode = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

  // A single-quoted Lua text. A raw line break or other control character
  // would end the text with an error in the game (and the launch check
  // refuses it), so each one becomes a three-digit decimal escape.
  function quote(text) {
    let out = "'";
    for (const ch of String(text)) {
      const code = ch.charCodeAt(0);
      if (ch === '\\') out += '\\\\';
      else if (ch === "'") out += "\\'";
      else if (code < 0x20 || code === 0x7f) out += '\\' + String(code).padStart(3, '0');
      else out += ch;
    }
    return out + "'";
  }

  // Keys are written bare when Lua reads them as names; any other key, which
  // only a damaged or foreign record holds, is quoted so it stays one key.
  function key(k) {
    return NAME.test(k) && !RESERVED.has(k) ? k : '[' + quote(k) + ']';
  }

  function value(v) {
    if (typeof v === 'boolean') return v ? 'true' : 'false';
    if (typeof v === 'number') return String(v);
    if (Array.isArray(v)) return '{' + v.map((e) => ' ' + value(e) + ',').join('') + ' }';
    if (isObject(v)) return '{' + Object.keys(v).map((k) => ' ' + key(k) + ' = ' + value(v[k]) + ',').join('') + ' }';
    return quote(v);
  }

  // A record's keys in character-code order, joined into one line.
  function body(record) {
    return Object.keys(record).sort(byCode).map((k) => key(k) + ' = ' + value(record[k])).join(', ');
  }

  // The key of an army: its start position as a number, or a quoted key when
  // a record gives something else.
  function spotKey(spot) {
    return typeof spot === 'number' ? String(spot) : quote(spot);
  }

  function aiOf(keyName) {
    const ais = data().ais || [];
    return ais.find((a) => a.key === keyName) || ais.find((a) => a.key === 'kestrune') ||
      { key: 'kestrune', name: 'Kestrune AI: Intermediate' };
  }

  function army(slot, position, config) {
    const human = slot.kind === 'human';
    const ai = human ? null : aiOf(slot.ai);
    let c = Number(slot.color);
    if (!(c >= 1)) c = 1;
    const color = ((c - 1) % 20) + 1;
    const team = Number(slot.team);
    return {
      AIPersonality: human ? '' : ai.key,
      ArmyColor: color,
      Civilian: false,
      // Random is drawn each time a text is written, so every battle differs.
      Faction: slot.faction === 0 ? 1 + Math.floor(Math.random() * 4) : slot.faction,
      Human: human,
      OwnerID: human ? (given(slot.owner) ? slot.owner : '1') : (given(config.aiOwner) ? config.aiOwner : ''),
      PlayerColor: color,
      PlayerName: human ? (given(slot.name) ? slot.name : config.playerName) : ai.name,
      Ready: true,
      StartSpot: slot.spot,
      // Free-for-all armies count by position: the first is 2, the next 3...
      Team: team === 0 ? position + 2 : team + 1,
    };
  }

  function options(config) {
    const out = {};
    if (typeof LOBBY_DEFAULTS !== 'undefined' && LOBBY_DEFAULTS) Object.assign(out, LOBBY_DEFAULTS);
    out.ScenarioFile = '/maps/' + config.map + '/' + config.map + '_scenario.lua';
    out.AllowObservers = true;
    out.Timeouts = '-1';
    out.TeamSpawn = 'fixed';
    if (isObject(config.options)) Object.assign(out, config.options);
    const restricted = out.RestrictedCategories;
    const pieces = String(restricted === undefined || restricted === null ? '' : restricted)
      .split(',').map((p) => p.trim()).filter((p) => /^[A-Z0-9_]+$/.test(p));
    if (pieces.length) out.RestrictedCategories = pieces;
    else delete out.RestrictedCategories;
    return out;
  }

  function build(config) {
    const armies = (config.slots || []).filter((s) => s.kind !== 'open');
    const PlayerOptions = armies.map((slot, i) => army(slot, i, config));
    const GameMods = [];
    const modInfo = {};
    for (const mod of config.mods || []) {
      if (!mod || !given(mod.uid)) continue;
      if (!GameMods.includes(mod.uid)) GameMods.push(mod.uid);
      if (isObject(mod.info)) modInfo[mod.uid] = mod.info;
    }
    let Observers = [];
    if (Array.isArray(config.observers)) {
      Observers = config.observers.map((o) => ({ Human: true, OwnerID: o.owner, PlayerName: o.name, Ready: true }));
    } else if (!PlayerOptions.some((a) => a.Human)) {
      Observers = [{ Human: true, OwnerID: '1', PlayerName: config.playerName, Ready: true }];
    }
    return { GameMods, GameOptions: options(config), Observers, PlayerOptions, modInfo };
  }

  function toLua(config) {
    const game = build(config);
    const lines = [COMMENT, 'GameConfig = {', '  GameMods = {'];
    for (const uid of game.GameMods) lines.push('    { ' + body(game.modInfo[uid] || { uid }) + ' },');
    lines.push('  },', '  GameOptions = {');
    for (const k of Object.keys(game.GameOptions).sort(byCode)) {
      lines.push('    ' + key(k) + ' = ' + value(game.GameOptions[k]) + ',');
    }
    lines.push('  },', '  Observers = {');
    game.Observers.forEach((o, i) => lines.push('    [' + (i + 1) + '] = { ' + body(o) + ' },'));
    lines.push('  },', '  PlayerOptions = {');
    // Keyed by start: the game gives entry n to the map's n-th army.
    for (const a of game.PlayerOptions) lines.push('    [' + spotKey(a.StartSpot) + '] = { ' + body(a) + ' },');
    lines.push('  },', '}');
    return lines.join('\n') + '\n';
  }

  function command(config) {
    return 'brenn64ui.exe --init play\\init_play.lua --session <this file> ' +
      (config.fullscreen === true ? '--fullscreen' : '--window --size ' + config.size);
  }

  function fromLobby(lobby) {
    const setup = (lobby && lobby.setup) || {};
    const names = new Map();
    for (const m of (lobby && lobby.members) || []) names.set(String(m.id), m.name);
    const nameOf = (id, fallback) => (names.has(String(id)) ? names.get(String(id)) : fallback);
    const opts = {};
    for (const o of data().options || []) opts[o.key] = o.def;
    Object.assign(opts, setup.options || {});
    const kinds = { player: 'human', ai: 'ai' };
    return {
      map: setup.map,
      options: opts,
      mods: setup.mods || [],
      slots: (setup.slots || []).map((s) => {
        const kind = kinds[s.kind] || 'open';
        const player = kind === 'human';
        return {
          spot: s.spot, kind, ai: s.ai, faction: s.faction, team: s.team, color: s.color,
          owner: player ? String(s.user) : '',
          name: player ? nameOf(s.user, 'Player') : '',
        };
      }),
      // Nobody owns an online battle's AIs: owned by the host, they would be
      // defeated when the host leaves.
      aiOwner: '',
      observers: (setup.observers || []).map((id) => ({ name: nameOf(id, 'Observer'), owner: String(id) })),
      playerName: nameOf(lobby && lobby.host_id, 'Host'),
    };
  }

  return Object.freeze({ build, toLua, command, fromLobby });
})();

const Api = (function () {
  const shell = window.__TARN__;
  const core = shell && shell.core && typeof shell.core.invoke === 'function' ? shell.core : null;
  const bridged = !core && typeof TARN_BRIDGE !== 'undefined' && TARN_BRIDGE === true;
  const data = () => LAUNCHER_DATA;

  // Every launch names all the AIs, whatever the build or mode offers.
  function withNames(config) {
    const aiNames = {};
    for (const ai of data().ais) aiNames[ai.key] = ai.name;
    return Object.assign({}, config, { aiNames });
  }

  // Only a battle set up here has slots; replays, saves, LAN and the menus
  // start without a session text.
  function sessionOf(config) {
    return config && Array.isArray(config.slots) ? Session.toLua(config) : '';
  }

  function builtinMods(withGame) {
    return data().mods.filter((m) => withGame || m.kind !== 'Game').map((m) => Object.assign({ builtin: true }, m));
  }

  const localTime = (date) => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(date);

  // A failure answer passes through as it came, so the view can show it.
  function eachEntry(list, change) {
    if (list === undefined || list === null) list = [];
    return Array.isArray(list) ? list.map((entry) => change(Object.assign({}, entry))) : list;
  }

  function dateOf(entry) {
    if (typeof entry.date === 'string' && entry.date !== '') return entry.date;
    const ms = entry.modified;
    return typeof ms === 'number' && ms !== 0 && Number.isFinite(ms) ? localTime(new Date(ms)) : '';
  }

  function dated(list) {
    return eachEntry(list, (e) => { e.date = dateOf(e); return e; });
  }

  // A log's stamp is the launch's local time, YYYYMMDD-HHMMSS.
  function started(list) {
    return eachEntry(list, (e) => {
      const m = typeof e.stamp === 'string' ? /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})$/.exec(e.stamp) : null;
      if (!m) {
        e.started = e.date;
        return e;
      }
      const at = new Date(0);
      at.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
      at.setHours(Number(m[4]), Number(m[5]), Number(m[6]), 0);
      e.started = localTime(at);
      return e;
    });
  }

  function desktop() {
    const call = (name, args) => core.invoke(name, args || {});
    // [method, command, argument keys in parameter order]
    const plain = [
      ['install', 'install', []],
      ['engines', 'engines', []],
      ['maps', 'maps', []],
      ['setMod', 'set_mod', ['uid', 'on']],
      ['setMuted', 'set_muted', ['names']],
      ['openFolder', 'open_folder', ['which']],
      ['openLink', 'open_link', ['which']],
      ['refreshMaps', 'refresh_maps', []],
      ['engineInstall', 'engine_install', ['id']],
      ['content', 'content', []],
      ['contentInstall', 'content_install', ['id']],
      ['lanInfo', 'lan_info', []],
      ['lanGames', 'lan_games', []],
      ['mapShare', 'map_share', ['on']],
      ['mapFetch', 'map_fetch', ['address', 'folder']],
      ['internetInfo', 'internet_info', []],
      ['internetPort', 'internet_port', ['open']],
      ['engineRemove', 'engine_remove', ['id']],
      ['setGameDir', 'set_game_dir', ['dir']],
      ['readLog', 'read_log', ['file']],
      ['onlineInfo', 'online_info', []],
      ['onlineSignup', 'online_signup', ['invite', 'name', 'password']],
      ['onlineSignin', 'online_signin', ['name', 'password']],
      ['onlineSignout', 'online_signout', []],
      ['onlineLobbies', 'online_lobbies', []],
      ['onlineHost', 'online_host', ['config']],
      ['onlineJoin', 'online_join', ['config']],
      ['onlineLeave', 'online_leave', []],
      ['onlineRejoinable', 'online_rejoinable', []],
      ['onlineRejoin', 'online_rejoin', ['id', 'config']],
      ['onlineChat', 'online_chat', ['text']],
      ['onlineLaunch', 'online_launch', ['session', 'rev']],
      ['onlineKick', 'online_kick', ['user']],
      ['onlineResume', 'online_resume', ['config']],
      ['onlineReplays', 'online_replays', []],
      ['onlineReplayGet', 'online_replay_get', ['id', 'engine']],
      ['updateCheck', 'update_check', []],
      ['updateInstall', 'update_install', ['kind']],
      ['onlineMe', 'online_me', []],
      ['onlinePlayers', 'online_players', ['search']],
      ['onlinePlayer', 'online_player', ['name']],
      ['onlineGames', 'online_games', ['player']],
      ['onlineReplaySearch', 'online_replay_search', ['filter']],
      ['onlineReport', 'online_report', ['name', 'reason']],
      ['onlineNotice', 'online_notice', []],
      ['onlineStatus', 'online_status', []],
      ['onlineLive', 'online_live', []],
      ['onlineLiveWatch', 'online_live_watch', ['game', 'engine']],
      ['onlineLiveState', 'online_live_state', []],
      ['onlineLiveStop', 'online_live_stop', []],
      ['netTest', 'net_test', []],
      ['vaultMaps', 'vault_maps', ['search']],
      ['vaultMapGet', 'vault_map_get', ['id']],
      ['vaultMapPreview', 'vault_map_preview', ['id']],
      ['modInstall', 'mod_install', ['path']],
      ['modRemove', 'mod_remove', ['uid']],
      ['replaySetup', 'replay_setup', ['file', 'file_bytes']],
      ['discordState', 'discord_state', []],
      ['discordSet', 'discord_set', ['on']],
      ['discordActivity', 'discord_activity', ['activity']],
      ['onlinePassword', 'online_password', ['old', 'new']],
      ['onlinePasswordReset', 'online_password_reset', ['name', 'code', 'new']],
      ['crashPreview', 'crash_preview', ['file']],
      ['crashSend', 'crash_send', ['file', 'note']],
      ['onlineFriends', 'online_friends', []],
      ['onlineFriend', 'online_friend', ['name', 'add']],
      ['onlineWant', 'online_want', ['kind', 'name']],
      ['onlineQueue', 'online_queue', ['join', 'config']],
      ['onlineQueuePoll', 'online_queue_poll', ['config']],
      ['discordTakeJoin', 'discord_take_join', []],
    ];
    const api = {};
    for (const [method, name, keys] of plain) {
      api[method] = (...values) => {
        const args = {};
        keys.forEach((k, i) => { args[k] = values[i]; });
        return call(name, args);
      };
    }
    return Object.assign(api, {
      mods: () => call('mods').then((list) =>
        (list === undefined || list === null ? builtinMods(false)
          : Array.isArray(list) ? builtinMods(false).concat(list) : list)),
      replays: () => call('replays').then(dated),
      saves: () => call('saves').then(dated),
      logs: () => call('logs').then((list) => started(dated(list))),
      launch: (config) => call('launch', { config: withNames(config), session: sessionOf(config) }),
      launchPreview: (config) => call('launch_preview', { config: withNames(config) }),
      onlineChange: (op, mine) => call('online_change', { op, mine: !!mine }),
      onlineAdmin: (action, body) => call('online_admin', { action, body: body === undefined || body === null ? {} : body }),
      vaultMapShare: (fields) => call('vault_map_share', fields),
      chatCall: (method, path, body) => call('chat_call', { method, path, body: body === undefined ? null : body }),
    });
  }

  function preview() {
    const inBrowser = { ok: false, error: 'Opened in a browser.' };
    const answer = (value) => Promise.resolve(value);
    return {
      install: () => answer({ gameDir: 'C:\\Games\\Velmora Durnmarch', source: 'preview', gameVersion: '1.6.6', ok: true }),
      engines: () => answer(data().engines),
      maps: () => answer(typeof MAP_CATALOG !== 'undefined' && Array.isArray(MAP_CATALOG)
        ? MAP_CATALOG.filter((m) => m && m.players >= 2) : []),
      mods: () => answer(builtinMods(true)),
      replays: () => answer([]),
      saves: () => answer([]),
      logs: () => answer([]),
      content: () => answer([]),
      lanInfo: () => answer({ address: null, port: 16010, network: null }),
      lanGames: () => answer({ ok: true, games: [] }),
      mapShare: () => answer(Object.assign({}, inBrowser)),
      mapFetch: () => answer(Object.assign({}, inBrowser)),
      internetPort: () => answer(Object.assign({}, inBrowser)),
      internetInfo: () => answer({ upnp: false, error: "Opened in a browser: the router isn't asked.", port: 16010 }),
      openLink: (which) => {
        const link = (data().links || []).find((l) => l.key === which);
        if (!link) return answer({ ok: false });
        window.open(link.url, '_blank', 'noopener');
        return answer({ ok: true });
      },
      onlineInfo: () => answer({ ok: true, configured: false, user: null, lobby: null, lines: [], running: false, dev: true }),
      updateCheck: () => answer({ ok: true, configured: false }),
      launch: (config) => answer({ ok: true, preview: true, session: sessionOf(config), command: Session.command(config) }),
    };
  }

  // The development bridge answers from the page's own origin; its HTTP
  // status carries nothing, the body is the answer.
  function bridge() {
    const get = (path) => fetch(path, { cache: 'no-store' }).then((r) => r.json());
    return Object.assign(preview(), {
      install: () => get('/api/install'),
      replays: () => get('/api/replays').then(dated),
      launch: (config) => fetch('/api/launch', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-TARN': '1' },
        body: JSON.stringify({ config, session: sessionOf(config) }),
      }).then((r) => r.json()),
    });
  }

  const api = core ? desktop() : bridged ? bridge() : preview();
  api.isPreview = !core && !bridged;
  return Object.freeze(api);
})();
