  // ---- Replays and the map vault ----------------------------------------------------
  // Local replays and saves, the vault of replays, live games, and the map vault.
  //
  // Draws Replays, the vault of replays, live games, the map vault and the form that shares a map to it.
  // Owns S.vault, S.vaultFailed, S.vaultFilter, S.live, S.liveDelay, S.liveFailed, S.liveAt, S.liveKey, S.vaultMaps,
  //   S.vaultMapsFailed, S.vaultAdmin, S.vaultMapSearch, S.vmTimer, S.share.
  // Takes from the core: D, failed, listOrNull, same, forTests, errorText, whyNoList, listFailedHtml, store, S, $, esc, nameHtml, mapOf,
  //   toast, takeMaps, part, addToPart, callPart, guarded, ask, inLobby, signedIn, views, render, go.

  const enginePlays = (kind) => {
    const e = canDo(kind);
    return !!e && installed(e);
  };
  const REHOST_TIP = 'A battle set up as this one was: its map, options, mods and armies';
  const localDateTime = (date) => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  const numberOr0 = (value) => {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  };
  const launchFailure = (answer) => 'Could not open it: ' + errorText(answer, 'unknown error');
  // A listed file's path bytes, given when its text is not its name on disk
  // (a name that is not UTF-8); '' otherwise.
  const fileBytesOf = (entry) => (typeof entry.file_bytes === 'string' ? entry.file_bytes : '');
  // Its key on the page: those bytes when given (two such names may read the same), else its path.
  const fileKey = (entry) => fileBytesOf(entry) || entry.file;
  const shownEntry = (list, key) => ours(list).find((e) => fileKey(e) === key);
  // The file as the back end takes it under KEY: its text, and its bytes when the list gave them.
  const fileArgs = (entry, key) => Object.assign({ [key]: entry.file }, fileBytesOf(entry) ? { [key + '_bytes']: fileBytesOf(entry) } : {});
  const catalogName = (folder) => {
    const lower = String(folder === undefined || folder === null ? '' : folder).toLowerCase();
    const m = S.maps.find((x) => x && String(x.folder).toLowerCase() === lower);
    return m ? m.name || m.folder : String(folder === undefined || folder === null ? '' : folder);
  };

  // A panel of the player's files whose list couldn't be read: its title, and WHAT couldn't be fetched, and why.
  const filesFailedHtml = (title, what, why) => '<section class="panel"><div class="panel-head"><div class="panel-title">' + esc(title) +
    '</div></div><div class="panel-body">' + listFailedHtml(what, why) + '</div></section>';

  function replaysPanelHtml(replays) {
    if (!replays.length && S.localFailed.replays) return filesFailedHtml('Your replays', 'Your replays', S.localFailed.replays);
    if (!replays.length) {
      return '<section class="panel empty"><svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></svg>' +
        '<b>No replays yet</b><p>Your replays show here, ready to watch, after your first battle.</p>' +
        '<button class="btn primary" data-go="play">Play a skirmish</button></section>';
    }
    const canRehost = typeof Api.replaySetup === 'function';
    const canWatch = enginePlays('replay');
    const rows = replays.map((r) => '<tr title="' + esc(r.file) + '"><td class="file-name"><b>' + esc(r.name) + '</b></td><td class="file-name">' +
      esc(r.profile) + '</td><td>' + esc(r.date) + '</td><td>' + esc(fileSize(r.bytes)) + '</td><td class="row">' +
      (canRehost ? '<button class="btn tiny ghost" data-rehost="' + esc(fileKey(r)) + '" title="' + esc(REHOST_TIP) + '">Rehost</button>' : '') +
      (canWatch ? '<button class="btn tiny" data-watch="' + esc(fileKey(r)) + '">Watch</button>' : '') + '</td></tr>').join('');
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Your replays</div><span class="tag">' + replays.length + '</span></div>' +
      '<div class="panel-body"><table class="files"><thead><tr><th>Name</th><th>Profile</th><th>Recorded</th><th>Size</th><th></th></tr></thead><tbody>' + rows +
      '</tbody></table><p class="faint">The last game is kept as LastGame, the ones before it by their date.</p></div></section>';
  }

  // "Ann, Bo and 2 AI": the seats of a saved online game, as markup, each name cut alone.
  function seatsHtml(online) {
    const seats = online && Array.isArray(online.seats) ? online.seats.filter((s) => s && typeof s === 'object') : [];
    const names = seats.filter((s) => s.kind === 'player').map((s) => nameHtml(String(s.name === undefined ? '' : s.name))).join(', ');
    const ais = seats.filter((s) => s.kind === 'ai').length;
    return names + (ais ? ' and ' + ais + ' AI' : '');
  }

  function savesPanelHtml(saves) {
    if (!saves.length && S.localFailed.saves) return filesFailedHtml('Saved games', 'Your saved games', S.localFailed.saves);
    if (!saves.length) return '';
    const canContinue = enginePlays('continue');
    const rows = saves.map((s) => {
      const isOnline = !!(s.online && typeof s.online === 'object');
      let action = '';
      if (isOnline) {
        action = signedIn() ? '<button class="btn tiny" data-resume="' + esc(s.file) + '" title="Host a lobby of it: its players take their seats back, an AI plays the rest">Resume online</button>'
          : '<span class="faint">Sign in to resume it</span>';
      } else if (canContinue) {
        action = '<button class="btn tiny" data-continue="' + esc(fileKey(s)) + '">Continue</button>';
      }
      return '<tr title="' + esc(s.file) + '"><td class="file-name"><b>' + esc(s.name) + '</b>' + (isOnline ? '<div class="faint">Online · ' + seatsHtml(s.online) + '</div>' : '') +
        '</td><td class="file-name">' + esc(s.profile) + '</td><td>' + esc(s.date) + '</td><td>' + esc(fileSize(s.bytes)) + '</td><td>' + action + '</td></tr>';
    }).join('');
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Saved games</div><span class="tag">' + saves.length + '</span></div>' +
      '<div class="panel-body"><table class="files"><thead><tr><th>Name</th><th>Profile</th><th>Saved</th><th>Size</th><th></th></tr></thead><tbody>' + rows +
      '</tbody></table><p class="faint">Save a game from its menu (Save Game). Continue plays it back to where you saved, as fast as it goes, then it\'s yours again. An online game\'s save resumes online: its players take their seats back, and an AI plays any seat nobody takes.</p></div></section>';
  }

  const VF_DAYS = [[0, 'Any time'], [1, 'Today'], [7, 'This week'], [30, 'This month']];
  const VF_MIN = [[0, 'Any length'], [5, '5 minutes or more'], [15, '15 minutes or more'], [30, '30 minutes or more']];
  const vaultSearchSet = (f) => !!f && (['q', 'player', 'map'].some((k) => String(f[k] || '').trim() !== '') || numberOr0(f.days) !== 0 || numberOr0(f.min_minutes) !== 0);

  function vaultHtml() {
    const f = S.vaultFilter;
    const select = (id, list, value) => '<select id="' + id + '">' + list.map(([v, label]) => '<option value="' + v + '"' +
      (numberOr0(value) === v ? ' selected' : '') + '>' + label + '</option>').join('') + '</select>';
    let head = '';
    if (typeof Api.onlineReplaySearch === 'function') {
      head = '<div class="vault-filters"><input type="text" id="vfQ" placeholder="Words in its name" value="' + esc(f.q) + '">' +
        '<input type="text" id="vfPlayer" placeholder="A player" value="' + esc(f.player) + '"><input type="text" id="vfMap" placeholder="A map" value="' + esc(f.map) + '">' +
        select('vfDays', VF_DAYS, f.days) + select('vfMin', VF_MIN, f.min_minutes) + '<button class="btn" id="vfGo">Search</button></div>' +
        '<div class="vault-filters"><input type="text" id="replayNo" placeholder="A replay\'s number, as #123">' +
        '<button class="btn" id="replayNoWatch">Watch</button><button class="btn ghost" id="replayNoRehost">Rehost</button></div>';
    }
    let list;
    if (S.vault === null) list = '<p class="faint">Looking…</p>';
    else if (S.vaultFailed) list = listFailedHtml('The vault\'s list', S.vaultFailed);
    else if (!S.vault.length) {
      list = '<p class="faint">' + (vaultSearchSet(f) ? 'No replay matches that search.'
        : 'No online game has been played yet. Each one\'s replay comes here by itself when it ends.') + '</p>';
    } else {
      const canRehost = typeof Api.replaySetup === 'function';
      list = '<table><thead><tr><th>Game</th><th>Map</th><th>Length</th><th>Played</th><th></th></tr></thead><tbody>' + S.vault.map((r) => {
        const id = esc(r.id);
        const played = numberOr0(r.created) ? localDateTime(new Date(numberOr0(r.created) * 1000)) : '';
        return '<tr><td class="vault-title">' + nameHtml(r.title || 'Online game') + (r.rated === true ? ' <span class="tag gold">Rated</span>' : '') + '</td><td>' +
          nameHtml(catalogName(r.map)) + '</td><td>' + (numberOr0(r.minutes) ? esc(numberOr0(r.minutes) + ' min') : '') + '</td><td>' + esc(played) +
          '</td><td class="row">' + (canRehost ? '<button class="btn tiny ghost" data-vaultrehost="' + id + '" title="' + esc(REHOST_TIP) + '">Rehost</button>' : '') +
          '<button class="btn tiny" data-vault="' + id + '">Watch</button><button class="btn tiny ghost" data-copyreplay="' + id +
          '" title="Copy its number, to share">#' + id + '</button></td></tr>';
      }).join('') + '</tbody></table>';
    }
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Replay vault</div><span class="faint">Online games, kept on the server</span></div>' +
      '<div class="panel-body">' + head + liveHtml() + list + '</div></section>';
  }

  // The installed build watches live games from ui-35 on; no build counts as older.
  const watchesLive = () => buildNo() >= 35;

  function liveDelayText(seconds) {
    const n = Math.round(numberOr0(seconds) / 60);
    return numberOr0(seconds) === 0 ? 'a few minutes' : n + ' minutes';
  }

  // Who plays, where and how long, as markup: each name and the map cut alone.
  function liveLineHtml(g) {
    const players = Array.isArray(g.players) ? g.players.map((p) => nameHtml(String(p))).join(', ') : '';
    const minutes = Math.max(1, Math.round(numberOr0(g.seconds) / 60));
    return players + ' · on ' + nameHtml(catalogName(g.map)) + ' · ' + esc(minutes + ' min' + (g.ended === true ? ' · ended' : ''));
  }

  function liveHtml() {
    const live = Array.isArray(S.live) ? S.live.filter((g) => g && typeof g === 'object') : [];
    if (S.liveFailed) return '<div class="lbl">Live games</div>' + listFailedHtml('The live games', S.liveFailed);
    if (!live.length) return '';
    const rows = live.map((g) => {
      const right = !watchesLive() ? '<span class="tag soon" title="Watching live needs game build ui-35 or later">Update to watch</span>'
        : g.watchable === true ? '<button class="btn tiny" data-live="' + esc(g.game) + '">Watch live</button>'
          : '<span class="faint">Watchable in a few minutes</span>';
      return '<div class="dl-item"><div><b>' + nameHtml(String(g.name === undefined || g.name === null ? '' : g.name)) + '</b><div class="faint">' + liveLineHtml(g) + '</div></div>' + right + '</div>';
    }).join('');
    return '<div class="lbl">Live games <span class="plain">' +
      esc('(' + liveDelayText(S.liveDelay) + ' behind, so watching tells nobody what the other side is doing now)') + '</span></div>' + rows;
  }

  const replaysFrame = views.replays;
  views.replays = () => {
    const vault = S.online && S.online.configured && signedIn() ? vaultHtml() : '';
    return replaysFrame() + vault + savesPanelHtml(ours(S.saves)) + replaysPanelHtml(ours(S.replays));
  };

  // The map words of a search become the folder of the first catalog map whose name holds them.
  function vaultMapTerm(text) {
    const words = String(text || '').trim();
    if (!words) return '';
    const lower = words.toLowerCase();
    const m = S.maps.find((x) => x && String(x.name || '').toLowerCase().includes(lower));
    return m ? m.folder : words;
  }

  async function loadVault() {
    if (typeof Api.onlineReplays !== 'function') return;
    if (!S.online) await callPart('reloadOnline');
    if (!(S.online && S.online.configured) || !signedIn()) return;
    const search = Object.assign({}, S.vaultFilter, { map: vaultMapTerm(S.vaultFilter.map) });
    let answer;
    try {
      answer = typeof Api.onlineReplaySearch === 'function' ? await Api.onlineReplaySearch(search) : await Api.onlineReplays();
    } catch (e) {
      answer = { ok: false, error: typeof e === 'string' ? e : '' };
    }
    const got = !failed(answer) && Array.isArray(answer.replays);
    const list = got ? answer.replays.filter((r) => r && typeof r === 'object') : [];
    const why = got ? '' : whyNoList(answer);
    let liveChanged = false;
    if (typeof Api.onlineLive === 'function') {
      const live = await Api.onlineLive().catch((e) => ({ ok: false, error: typeof e === 'string' ? e : '' }));
      liveChanged = takeLive(live);
    }
    const changed = !same([list, why], [S.vault, S.vaultFailed]);
    S.vault = list;
    S.vaultFailed = why;
    if ((changed || liveChanged) && S.view === 'replays') render();
  }

  function searchVault() {
    const text = (id) => {
      const el = $('#' + id);
      return el ? el.value.trim() : '';
    };
    const num = (id) => {
      const el = $('#' + id);
      return el ? numberOr0(el.value) : 0;
    };
    S.vaultFilter = { q: text('vfQ'), player: text('vfPlayer'), map: text('vfMap'), days: num('vfDays'), min_minutes: num('vfMin') };
    store.set('vaultFilter', S.vaultFilter);
    S.vault = null;
    render();
    return loadVault();
  }

  // The live games' answer taken: a list, else the words of why there is
  // none (a server without live games says so with a list of none). Gives
  // whether anything changed.
  function takeLive(live) {
    const got = !failed(live) && Array.isArray(live.live);
    const next = [got ? live.live : null, got ? numberOr0(live.delay) : 0, got ? '' : whyNoList(live)];
    const changed = !same(next, [S.live, S.liveDelay, S.liveFailed]);
    [S.live, S.liveDelay, S.liveFailed] = next;
    return changed;
  }

  async function refreshLive() {
    if (typeof Api.onlineLive !== 'function' || !signedIn()) return;
    S.liveAt = Date.now();
    const [live, status] = await Promise.all([Api.onlineLive(),
      typeof Api.onlineStatus === 'function' ? Api.onlineStatus() : Promise.resolve(null)]);
    const st = status && typeof status === 'object' ? status : {};
    const key = JSON.stringify([live, st.online, st.lobbies, st.games_running]);
    const changed = key !== S.liveKey;
    S.liveKey = key;
    takeLive(live);
    S.status = status;
    if (!changed) return;
    if (S.view === 'multiplayer' && !inLobby()) callPart('drawOnlinePanel', false);
    else if (S.view === 'replays') render();
  }

  const launchLook = () => ({ fullscreen: S.fullscreen, size: S.size });

  async function watch(key) {
    const entry = shownEntry(S.replays, key);
    if (!entry) return;
    const answer = await Api.launch(Object.assign({ engine: entry.engine, kind: 'replay' }, fileArgs(entry, 'replay'), launchLook()));
    if (failed(answer)) toast(launchFailure(answer), 6000);
    else toast('Opening ' + entry.name + '…', 2600);
  }

  async function continueSave(key) {
    const entry = shownEntry(S.saves, key);
    if (!entry) return;
    const answer = await Api.launch(Object.assign({ engine: entry.engine, kind: 'continue' }, fileArgs(entry, 'save'), launchLook()));
    if (failed(answer)) toast('Could not continue it: ' + errorText(answer, 'unknown error'), 6000);
    else toast('Continuing ' + entry.name + ': it catches up first…', 3200);
  }

  // Fetches a vault replay into the online engine's replays; null after its failure toast.
  async function fetchVaultReplay(id) {
    toast('Fetching the replay…', 3000);
    const answer = await Api.onlineReplayGet(id, S.engine);
    if (failed(answer)) {
      toast('Could not fetch it: ' + errorText(answer, 'unknown error'), 6000);
      return null;
    }
    return answer;
  }

  async function watchVault(id) {
    const got = await fetchVaultReplay(id);
    if (!got) return;
    const answer = await Api.launch(Object.assign({ engine: got.engine, kind: 'replay', replay: got.file }, launchLook()));
    if (failed(answer)) toast(launchFailure(answer), 6000);
    else toast('Opening the replay…', 2600);
  }

  async function rehostVault(id) {
    const got = await fetchVaultReplay(id);
    if (got) await rehost(got.file);
  }

  async function watchLive(game) {
    toast('Fetching the live game…', 4000);
    const got = await Api.onlineLiveWatch(game, S.engine);
    if (failed(got)) {
      toast(errorText(got, 'It can\'t be watched.'), 7000);
      return;
    }
    const answer = await Api.launch(Object.assign({ engine: got.engine, kind: 'replay', replay: got.file, live: true }, launchLook()));
    if (failed(answer)) toast(launchFailure(answer), 7000);
    else toast('Opening the live game: it plays as it comes in, a few minutes behind.', 5000);
  }

  // "#1 2" reads as 12; nothing, "#0" or "abc" read as no number (0).
  function replayNumber(text) {
    const digits = String(text || '').replace(/\D/g, '');
    return digits ? Number(digits) : 0;
  }

  function openReplayNumber(how) {
    const field = $('#replayNo');
    const id = replayNumber(field ? field.value : '');
    if (!id) {
      toast('Type a replay\'s number (as #123).', 3000);
      return undefined;
    }
    return how === 'rehost' ? rehostVault(id) : watchVault(id);
  }

  function copyReplayNumber(id) {
    const text = 'Kestrune replay #' + id;
    const clip = typeof navigator !== 'undefined' && navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') clip.writeText(text).then(undefined, () => {});
    toast('Copied: ' + text, 3000);
  }

  // The Skirmish slot a start gets when nothing else is known (the Skirmish
  // page's own rule when it is there).
  function startSlot(spot) {
    const given = callPart('defaultSlot', spot);
    if (given && typeof given === 'object') return Object.assign({}, given);
    return { spot, kind: spot === 1 ? 'human' : spot === 2 ? 'ai' : 'open', ai: 'kestrune', faction: spot === 1 ? 1 : 3, team: 0,
      color: DEFAULT_COLORS[(spot - 1) % 20] };
  }

  // A replay's set-up turned into a Skirmish table. CTX: user (signed-in name
  // or ''), starts (the catalog map's start count, or 0 when the map is not
  // in the catalog), aiKeys (the AIs the game mode offers), defaultAI, slotOf.
  function rehostTable(setup, ctx) {
    const armies = Array.isArray(setup.players) ? setup.players.filter((p) => p && typeof p === 'object') : [];
    const ffa = new Set(armies.map((a) => a.team)).size === armies.length;
    let mine = ctx.user ? armies.find((a) => a.human === true && a.name === ctx.user) : undefined;
    if (!mine) mine = armies.find((a) => a.human === true);
    const n = Math.max(2, ctx.starts > 0 ? ctx.starts : armies.length);
    const slots = [];
    for (let spot = 1; spot <= n; spot++) slots.push(Object.assign(ctx.slotOf(spot), { spot, kind: 'open' }));
    armies.forEach((a, k) => {
      const spot = Number(a.spot);
      const index = Number.isInteger(spot) && spot >= 1 && spot <= n ? spot - 1 : k;
      const slot = slots[index];
      if (!slot) return;
      const faction = Number(a.faction);
      slot.faction = Number.isInteger(faction) && faction >= 1 && faction <= 4 ? faction : 0;
      const team = Number(a.team) || 1;
      slot.team = ffa ? 0 : Math.min(4, Math.max(0, team - 1));
      const color = Number(a.color);
      if (Number.isInteger(color) && color >= 1 && color <= 20) slot.color = color;
      if (a === mine) slot.kind = 'human';
      else if (a.human !== true && typeof a.ai === 'string' && a.ai !== '') {
        slot.kind = 'ai';
        slot.ai = ctx.aiKeys.includes(a.ai) ? a.ai : ctx.defaultAI;
      } else slot.kind = 'open';
    });
    return { slots, spectate: !mine };
  }

  // The recorded options the Skirmish table knows, as texts.
  function rehostOptions(recorded, keys) {
    const out = {};
    if (!recorded || typeof recorded !== 'object') return out;
    for (const key of Object.keys(recorded)) {
      const v = recorded[key];
      if (keys.includes(key) && v !== null && v !== undefined && typeof v !== 'object') out[key] = String(v);
    }
    return out;
  }

  function rehostToast(map, inCatalog, missingMods) {
    return (inCatalog ? '' : 'You don\'t have its map (' + map + '): get it from the Map vault first. ') + 'Set up as the replay was' +
      (missingMods.length ? '; you don\'t have the mods ' + missingMods.join(', ') : '') + '. Launch it here, or host it online from Multiplayer.';
  }

  // FILE_BYTES: the listed file's bytes, when its text is not its name on disk.
  async function rehost(file, fileBytes) {
    if (typeof Api.replaySetup !== 'function') return;
    const setup = await Api.replaySetup(file, fileBytes);
    if (failed(setup)) {
      toast('That replay couldn\'t be read: ' + errorText(setup, ''), 6000);
      return;
    }
    const map = String(setup.map === undefined || setup.map === null ? '' : setup.map);
    const entry = mapOf(map);
    Object.assign(S.options, rehostOptions(setup.options, D.options.map((o) => o.key)));
    const gameMode = S.options.KestruneMode;
    const table = rehostTable(setup, {
      user: signedIn() ? S.online.user : '', starts: entry ? Number(entry.players) || 0 : 0,
      aiKeys: aiList(gameMode).map((a) => a.key), defaultAI: defaultAI(gameMode), slotOf: startSlot,
    });
    callPart('useSetup', { map, slots: table.slots, spectate: table.spectate });

    const wanted = (Array.isArray(setup.mods) ? setup.mods : []).filter((m) => m && m.uid);
    const wantedUids = wanted.map((m) => String(m.uid));
    if (typeof Api.setMod === 'function') {
      for (const mod of S.mods) {
        if (!mod || mod.builtin || mod.ui_only === true || mod.selectable === false) continue;
        const want = wantedUids.includes(mod.uid);
        if (want === (mod.enabled === true)) continue;
        const answer = await Api.setMod(mod.uid, want);
        if (!failed(answer)) mod.enabled = want;
      }
    }
    const missing = wanted.filter((m) => !S.mods.some((x) => x && x.uid === m.uid)).map((m) => String(m.name || m.uid));
    callPart('save');
    go('play');
    toast(rehostToast(map, !!entry, missing), 8000);
  }

  part.loadVault = loadVault;
  // A game that ended puts a new replay in the vault: the next visit asks again.
  part.forgetVault = () => { S.vault = null; };
  part.liveHtml = liveHtml;
  part.refreshLive = refreshLive;
  part.loadLive = refreshLive;
  part.watchVault = watchVault;

  part.replaysClick = (el, name) => {
    const value = el.getAttribute(name.startsWith('data-') ? name : 'id');
    switch (name) {
      case 'data-watch': return watch(value);
      case 'data-continue': return continueSave(value);
      case 'data-rehost': {
        const entry = shownEntry(S.replays, value);
        return entry ? rehost(entry.file, fileBytesOf(entry) || undefined) : undefined;
      }
      case 'data-vault': return watchVault(Number(value));
      case 'data-vaultrehost': return rehostVault(Number(value));
      case 'data-live': return watchLive(value);
      case 'data-copyreplay': return copyReplayNumber(value);
      case '#vfGo': return searchVault();
      case '#replayNoWatch': return openReplayNumber('watch');
      case '#replayNoRehost': return openReplayNumber('rehost');
      default: return undefined;
    }
  };
  part.replaysChange = () => searchVault();

  // ---- the map vault

  // The card's facts as markup: the author's name cut alone.
  function vaultCardLineHtml(v) {
    const players = numberOr0(v.players) ? numberOr0(v.players) : '?';
    const downloads = numberOr0(v.downloads);
    return nameHtml(String(v.author === undefined || v.author === null ? '' : v.author)) + esc(' · ' + players + ' players' +
      (v.size ? ' · ' + v.size + ' km' : '') + ' · ' + fileSize(v.bytes) + ' · ' + downloads + ' download' + (downloads === 1 ? '' : 's'));
  }

  // Who shared it, their name cut alone; the leave's words (free text) whole.
  const vaultShareLineHtml = (v) => (v.permission === 'author' ? 'Shared by its author, ' + nameHtml(String(v.uploader || ''))
    : 'Shared by ' + nameHtml(String(v.uploader || '')) + ' with its author\'s leave: ' + esc(String(v.note || '')));

  function vaultCard(v) {
    const url = S.vaultPreviews[v.id];
    const img = url ? '<img class="vm-img" loading="lazy" src="' + esc(url) + '" alt="">' : '<div class="vm-img"></div>';
    const tags = [];
    if (v.status !== 'approved') {
      if (v.status === 'pending') tags.push('<span class="tag gold">Waiting for an admin</span>');
      else tags.push('<span class="tag ' + (v.status === 'rejected' ? 'warn' : 'gold') + '">' + esc('Rejected' + (v.review ? ': ' + v.review : '')) + '</span>');
    }
    if (S.maps.some((m) => m && m.folder === v.folder)) tags.push('<span class="tag accent">You have it</span>');
    else if (v.status === 'approved') tags.push('<button class="btn tiny primary" data-vmget="' + esc(v.id) + '">Get it</button>');
    if (S.vaultAdmin) {
      if (v.status !== 'approved') tags.push('<button class="btn tiny" data-vmreview="approved" data-id="' + esc(v.id) + '">Approve</button>');
      if (v.status !== 'rejected') tags.push('<button class="btn tiny warn" data-vmreview="rejected" data-id="' + esc(v.id) + '">Reject</button>');
    }
    // The card's title is its folder; the name, cut, carries its whole self.
    return '<div class="vault-map" title="' + esc(v.folder) + '">' + img + '<div class="vm-body"><b>' + nameHtml(v.name || v.folder || '') + '</b><span class="faint">' +
      vaultCardLineHtml(v) + '</span><span class="faint">' + vaultShareLineHtml(v) + '</span>' + (v.description ? '<span>' + esc(v.description) + '</span>' : '') +
      '<div class="row">' + tags.join('') + '</div></div></div>';
  }

  function mapVaultView(tabs) {
    const head = pageHead('Community', 'Map vault', esc('Maps made by players and shared with their authors\' leave; never the original game\'s. Get one and it goes in your maps folder, ready for Skirmish and online lobbies.'), tabs);
    const search = '<div class="filters"><input type="search" id="vmSearch" placeholder="Search the vault" value="' + esc(S.vaultMapSearch) + '"></div>';
    let body;
    if (S.vaultMaps === null) body = '<p class="faint">Looking…</p>';
    else if (S.vaultMapsFailed) body = listFailedHtml('The map vault\'s list', S.vaultMapsFailed);
    else if (!S.vaultMaps.length) {
      body = '<section class="panel empty"><b>Nothing here yet</b><p>Share a map you made, or one whose author allows it, from Your maps.</p></section>';
    } else body = '<div class="vault-grid">' + S.vaultMaps.map(vaultCard).join('') + '</div>';
    return head + search + body;
  }

  function ownMapsHtml() {
    if (typeof Api.vaultMapShare !== 'function' || !signedIn()) return '';
    const own = S.maps.filter((m) => m && m.source === 'yours');
    if (!own.length) return '';
    return '<details class="more"><summary>' + esc('Share one of your own maps to the map vault (' + own.length + ' in your maps folder)') + '</summary>' +
      own.map((m) => '<div class="dl-item"><div><b>' + nameHtml(m.name || m.folder) + '</b><div class="faint">' + nameHtml(m.folder) + esc(' · ' + m.players + ' players') +
        '</div></div><button class="btn tiny" data-share="' + esc(m.folder) + '">Share</button></div>').join('') + '</details>';
  }

  // The share form's fields, kept as they are typed.
  const SHARE_FIELDS = Object.freeze({ shAuthor: 'author', shNote: 'note', shDesc: 'desc' });

  function openShareForm(folder) {
    S.share = { folder, author: signedIn() ? S.online.user : '', permission: 'author', note: '', desc: '', busy: false };
    render();
  }

  function shareFormHtml() {
    const f = S.share;
    const m = mapOf(f.folder);
    const perm = (key, label) => '<button data-shperm="' + key + '"' + (f.permission === key ? ' class="on"' : '') + '>' + label + '</button>';
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Share ' + nameHtml(m ? m.name || m.folder : f.folder) + ' to the map vault' +
      '</div></div><div class="panel-body"><p class="muted">Only community maps go in the vault, and only where their author allows it. The original game\'s maps never do. An admin looks at each map before other players see it.</p>' +
      '<div class="share-grid"><label class="lbl" for="shAuthor">Its author</label><input type="text" id="shAuthor" maxlength="60" placeholder="Who made the map" value="' + esc(f.author) + '">' +
      '<span class="lbl">Leave to share it</span><div class="seg">' + perm('author', 'I made this map') + perm('allowed', 'Its author allows sharing it') + '</div>' +
      (f.permission === 'allowed' ? '<label class="lbl" for="shNote">Where they allow it</label><input type="text" id="shNote" maxlength="300" placeholder="A link to their words, or their words" value="' +
        esc(f.note) + '">' : '') +
      '<label class="lbl" for="shDesc">About it (optional)</label><textarea id="shDesc" maxlength="1000">' + esc(f.desc) + '</textarea></div>' +
      '<div class="row"><button class="btn primary" id="shSend"' + (f.busy ? ' disabled>Sending…' : '>Share to the vault') + '</button>' +
      '<button class="btn ghost" id="shCancel"' + (f.busy ? ' disabled' : '') + '>Cancel</button></div></div></section>';
  }

  const mapsOpenOn = (tab) => S.view === 'maps' && S.mapTab === tab;

  async function loadVaultMaps() {
    if (typeof Api.vaultMaps !== 'function' || !signedIn()) return;
    const answer = await Api.vaultMaps(S.vaultMapSearch);
    const ok = !failed(answer) && Array.isArray(answer.maps);
    S.vaultMaps = ok ? answer.maps.filter((v) => v && typeof v === 'object') : [];
    S.vaultMapsFailed = ok ? '' : whyNoList(answer);
    S.vaultAdmin = ok && answer.admin === true;
    if (S.view === 'maps') render();
    // Previews one at a time; one that fails is asked for again next listing.
    for (const v of S.vaultMaps) {
      if (!v.preview || S.vaultPreviews[v.id] || typeof Api.vaultMapPreview !== 'function') continue;
      const got = await ask('vaultMapPreview', v.id);
      if (got && !failed(got) && typeof got.url === 'string' && got.url) {
        S.vaultPreviews[v.id] = got.url;
        if (mapsOpenOn('vault')) render();
      }
    }
  }

  async function getVaultMap(id, button) {
    if (button) button.disabled = true;
    toast('Getting the map…', 4000);
    const answer = await Api.vaultMapGet(id);
    if (failed(answer)) {
      if (button) button.disabled = false;
      toast(errorText(answer, 'Not got.'), 7000);
      return;
    }
    const maps = listOrNull(await ask('maps'));
    if (maps) takeMaps(maps, false);
    toast('It\'s in your maps folder: ' + String(answer.folder === undefined ? '' : answer.folder) + '.', 4000);
    render();
  }

  async function reviewMap(id, status) {
    const answer = await Api.onlineAdmin('map', { id, status });
    if (failed(answer)) toast(errorText(answer, 'That didn\'t work.'), 4000);
    else toast(status === 'approved' ? 'Approved: everyone sees it now.' : 'Rejected.', 4000);
    return loadVaultMaps();
  }

  // The share form's two checks; a refusal's text and time, or null to send.
  function shareRefusal(f) {
    if (String(f.author || '').trim() === '') return ['Name the map\'s author.', 3500];
    if (f.permission === 'allowed' && String(f.note || '').trim().length < 4) return ['Say where its author allows sharing it.', 4000];
    return null;
  }

  async function shareMap() {
    const f = S.share;
    if (!f || f.busy) return;
    const refused = shareRefusal(f);
    if (refused) {
      toast(refused[0], refused[1]);
      return;
    }
    f.busy = true;
    render();
    let answer;
    try {
      answer = await Api.vaultMapShare({ folder: f.folder, author: f.author, permission: f.permission, note: f.note || '', description: f.desc || '' });
    } finally {
      f.busy = false;
    }
    if (failed(answer)) {
      render();
      toast(errorText(answer, 'Not shared.'), 8000);
      return;
    }
    S.share = null;
    toast('Shared: it shows in the vault once an admin has looked at it.', 6000);
    await callPart('showMapTab', 'vault');
  }

  part.loadMapVault = loadVaultMaps;
  part.mapVaultClick = (el, name) => {
    switch (name) {
      case 'data-vmget': return getVaultMap(Number(el.getAttribute('data-vmget')), el);
      case 'data-share': return openShareForm(el.getAttribute('data-share'));
      case 'data-shperm':
        if (S.share) S.share.permission = el.getAttribute('data-shperm') === 'allowed' ? 'allowed' : 'author';
        render();
        return undefined;
      case '#shCancel':
        S.share = null;
        render();
        return undefined;
      case '#shSend': return shareMap();
      default: break;
    }
    return reviewMap(Number(el.getAttribute('data-id')), el.getAttribute('data-vmreview') === 'approved' ? 'approved' : 'rejected');
  };

  // The vault is searched 350 ms after the last keystroke.
  addToPart('input', (id, el) => {
    if (S.share && SHARE_FIELDS[id]) S.share[SHARE_FIELDS[id]] = el.value;
    if (id !== 'vmSearch') return;
    S.vaultMapSearch = el.value;
    clearTimeout(S.vmTimer);
    S.vmTimer = setTimeout(() => guarded(loadVaultMaps), 350);
  });

  Object.assign(forTests, {
    rehostTable, rehostOptions, rehostToast, vaultCardLineHtml, vaultShareLineHtml, replayNumber, liveDelayText, vaultSearchSet, seatsHtml, shareRefusal, mapVaultView,
  });
  // (end of Replays and the map vault)

