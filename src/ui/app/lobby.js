  // ---- online lobby -----------------------------------------------------------------
  // The lobby view and its changes.
  //
  // Draws the online lobby and its rows in the dock.
  // Owns S.chatDraft, S.askedFor.
  // Takes from the core: D, hasDocument, failed, listOrNull, forTests, errorText, S, $, esc, firstLetter, shortName, wholeNameTitle,
  //   nameHtml, outsideHtml, isolated, noticeTextHtml, DOCK_NAME_SHOWN, dockNameHtml, preview, mapOf, spotPlace, tell, takeMaps, when,
  //   part, addToPart, callPart, ask, inLobby, addDockRow, render.
  // Takes from multiplayer.js: nameLinkOr, gameEndedSay, GAME_ENDED_TITLE, refreshOnline, gameEndedRow.
  // Takes from players.js: isMutedName.
  // Takes from skirmish.js: NO_MAP, noMapHtml.

  const CHAT_SHOWN = 80;
  // Letters of a name shown in a start's narrow cell (a player's name takes at most 20).
  const SLOT_NAME_SHOWN = 24;

  // What each AI counts for when teams are balanced by rating; any other key 400.
  const AI_RATINGS = Object.freeze({
    kestrune_novice: 0, kestrune_apprentice: 200, kestrune: 400, kestrune_advanced: 700, kestrune_extreme: 900,
    easy: 100, medium: 250,
    adaptivecheat: 600, rushcheat: 600, turtlecheat: 600, techcheat: 600, randomcheat: 600,
  });
  const aiRating = (key) => (Object.prototype.hasOwnProperty.call(AI_RATINGS, key) ? AI_RATINGS[key] : 400);

  const lobbyOf = () => (inLobby() ? S.online.lobby : null);
  const lobbyHost = () => inLobby() && S.online.lobby.host_id === S.online.me;
  const isArmy = (s) => !!s && (s.kind === 'player' || s.kind === 'ai');
  const membersOf = (lobby) => (Array.isArray(lobby && lobby.members) ? lobby.members.filter((m) => m && typeof m === 'object') : []);
  const memberOf = (lobby, id) => membersOf(lobby).find((m) => m.id === id) || null;
  const slotsOf = (lobby) => (Array.isArray(lobby && lobby.setup && lobby.setup.slots) ? lobby.setup.slots.filter((s) => s && typeof s === 'object') : []);
  const lobbyStarting = (lobby) => !!(lobby && lobby.starting) || !!(S.online && S.online.running);
  const lobbyModeOf = (setup) => {
    const value = setup && setup.options && setup.options.KestruneMode;
    if (typeof value === 'string') return value;
    const o = D.options.find((x) => x.key === 'KestruneMode');
    return o ? o.def : 'kestrune';
  };
  const hasMod = (uid) => S.mods.some((m) => m && m.uid === uid);
  const modName = (mod) => {
    const own = S.mods.find((m) => m && m.uid === mod.uid);
    return (own && own.name) || (mod.info && mod.info.name) || mod.uid;
  };
  const lobbyAiName = (key) => {
    const ai = D.ais.find((a) => a.key === key);
    return ai ? ai.name : 'AI';
  };
  const colorOf = (n) => D.colors[Number(n) - 1] || D.colors[0];

  // What keeps the host from launching, in order; empty when nothing does.
  function lobbyProblems(lobby) {
    const out = [];
    const setup = (lobby && lobby.setup) || {};
    const members = membersOf(lobby);
    if (slotsOf(lobby).filter(isArmy).length < 2) out.push('A battle needs two armies: add an AI or wait for a player.');
    // Said in the dock's line, whose closing words must still show: the
    // names are cut, and players whose names don't fit are counted instead.
    const cut = (name, shown) => isolated(String(name ?? ''), shown);
    const waiting = members.filter((m) => m.id !== lobby.host_id && !m.ready).map((m) => cut(m.name, DOCK_NAME_SHOWN));
    const waitingFit = waiting.join(', ').length <= DOCK_NAME_SHOWN;
    if (waiting.length) out.push('Waiting for ' + (waitingFit ? waiting.join(', ') : waiting.length + ' players') + ' to press Ready.');
    if (lobby && lobby.version) {
      for (const m of members) {
        if (m.version !== lobby.version) {
          out.push(cut(m.name, 20) + ' has game version ' + cut(m.version || 'unknown', 10) + ', you ' + cut(lobby.version, 10) + '.');
        }
      }
    }
    if (!mapOf(setup.map)) out.push(NO_MAP);
    if (setup.resume && !lobby.save_ready) out.push('The saved game is still going to the server.');
    return out;
  }

  // What this computer lacks for the battle.
  function lobbyMissing() {
    const lobby = lobbyOf();
    if (!lobby) return [];
    const setup = lobby.setup || {};
    const out = [];
    if (!mapOf(setup.map)) out.push(NO_MAP);
    for (const mod of Array.isArray(setup.mods) ? setup.mods : []) {
      // Said in the dock's line, whose closing words must still show.
      if (mod && !hasMod(mod.uid)) out.push('You don\'t have the mod ' + isolated(modName(mod), DOCK_NAME_SHOWN) + '.');
    }
    return out;
  }

  // The lobby's map by its catalog name, else as the set-up names it.
  function lobbyMapName(lobby) {
    const setup = lobby.setup || {};
    const m = mapOf(setup.map);
    return String(m ? m.name || m.folder : setup.map || '');
  }

  // What follows the map's name in the dock's "{map} · {n} armies · {m} in
  // the lobby" ("armies" whatever the count).
  function lobbyLine(lobby) {
    return ' · ' + slotsOf(lobby).filter(isArmy).length + ' armies · ' + membersOf(lobby).length + ' in the lobby';
  }

  // ---- changes

  async function lobbyChange(op, mine) {
    const answer = await Api.onlineChange(op, !!mine);
    if (failed(answer)) tell(errorText(answer, 'That didn\'t work.'), 6000);
    else callPart('takeLobby', answer.lobby);
    if (hasDocument && S.view === 'multiplayer') render();
    return answer;
  }

  // A change to one start: the player's own start as theirs, any other as the host's.
  function slotChange(index, fields) {
    const lobby = lobbyOf();
    const slot = slotsOf(lobby)[index];
    if (!slot) return Promise.resolve(undefined);
    if (slot.kind === 'player' && slot.user === S.online.me) return lobbyChange(Object.assign({}, fields), true);
    return lobbyChange(Object.assign({ slot: slot.spot }, fields), false);
  }

  // The host's option change; the vanilla mode swaps our AIs for the game's own after it.
  async function lobbyOption(key, value) {
    const lobby = lobbyOf();
    if (!lobby) return;
    const swaps = key === 'KestruneMode' && isVanilla(value)
      ? slotsOf(lobby).filter((s) => s.kind === 'ai' && vanillaAI[s.ai]).map((s) => ({ slot: s.spot, kind: 'ai', ai: vanillaAI[s.ai] }))
      : [];
    await lobbyChange({ options: { [key]: value } }, false);
    for (const op of swaps) await lobbyChange(op, false);
  }

  // Each army's team for an automatic split; armies come in start order with
  // index, rating and the map position (x, z).
  function balanceAssign(armies, how) {
    const teams = {};
    const byKey = (key, desc) => armies.map((a, order) => ({ a, order })).sort((p, q) =>
      (desc ? q.a[key] - p.a[key] : p.a[key] - q.a[key]) || p.order - q.order).map((p) => p.a);
    if (how === 'ffa') for (const a of armies) teams[a.index] = 0;
    else if (how === 'rating') {
      const sums = [0, 0];
      for (const a of byKey('rating', true)) {
        const side = sums[0] <= sums[1] ? 0 : 1;
        teams[a.index] = side + 1;
        sums[side] += a.rating;
      }
    } else if (how === 'topbottom' || how === 'leftright') {
      byKey(how === 'topbottom' ? 'z' : 'x', false).forEach((a, rank) => { teams[a.index] = rank < armies.length / 2 ? 1 : 2; });
    } else if (how === 'quadrants') {
      const half = Math.floor(armies.length / 2);
      const mx = armies.map((a) => a.x).sort((p, q) => p - q)[half];
      const mz = armies.map((a) => a.z).sort((p, q) => p - q)[half];
      for (const a of armies) teams[a.index] = 1 + (a.x >= mx ? 1 : 0) + (a.z >= mz ? 2 : 0);
    }
    return teams;
  }

  async function balanceTeams(how) {
    const lobby = lobbyOf();
    if (!lobby) return;
    const slots = slotsOf(lobby);
    const armies = slots.map((s, index) => ({ s, index })).filter((a) => isArmy(a.s));
    if (armies.length < 2) {
      tell('Two armies first.', 3000);
      return;
    }
    const m = mapOf(lobby.setup.map);
    const places = m && Array.isArray(m.spots) ? m.spots : [];
    const list = armies.map(({ s, index }) => {
      const p = places[index];
      const known = p && typeof p.x === 'number' && typeof p.z === 'number';
      const member = s.kind === 'player' ? memberOf(lobby, s.user) : null;
      const rating = s.kind === 'ai' ? aiRating(s.ai) : Number(member && member.rating) || 0;
      return { index, rating, x: known ? p.x : index, z: known ? p.z : index };
    });
    const teams = balanceAssign(list, how);
    for (const { s, index } of armies) {
      if (teams[index] === s.team) continue;
      const answer = await Api.onlineChange({ slot: s.spot, team: teams[index] }, false);
      if (failed(answer)) {
        tell(errorText(answer, 'That didn\'t work.'), 5000);
        return;
      }
    }
    tell('Teams set.', 2500);
    await refreshOnline(true);
  }

  async function lobbySend() {
    const f = hasDocument ? $('#lchat') : null;
    const text = String(f ? f.value : S.chatDraft || '').trim();
    if (!text) return;
    S.chatDraft = '';
    if (f) f.value = '';
    const answer = await Api.onlineChat(text);
    if (failed(answer)) {
      tell(errorText(answer, 'Not sent.'), 4000);
      S.chatDraft = text;
    }
    await refreshOnline(true);
  }
  part.lobbyChatSend = lobbySend;

  async function lobbyReady() {
    const lobby = lobbyOf();
    if (!lobby) return;
    const me = memberOf(lobby, S.online.me);
    const answer = await Api.onlineChange({ ready: !(me && me.ready) }, true);
    if (failed(answer)) tell(errorText(answer, 'That didn\'t work.'), 5000);
    else callPart('takeLobby', answer.lobby);
    if (hasDocument) render();
  }

  async function lobbyLaunch() {
    const lobby = lobbyOf();
    if (!lobby) return;
    const problems = lobbyProblems(lobby);
    if (problems.length) {
      tell(problems.join(' '), 6000);
      return;
    }
    // A resumed game's set-up comes from the launcher's own copy of the save.
    const session = lobby.setup.resume ? 'GameConfig = {}\n' : Session.toLua(Session.fromLobby(lobby));
    const answer = await Api.onlineLaunch(session, lobby.setup.rev);
    if (failed(answer)) tell(errorText(answer, 'Not launched.'), 8000);
    else tell('Launching: every player\'s game starts…', 4000);
    await refreshOnline(true);
  }

  async function lobbyKick(id) {
    const answer = await Api.onlineKick(id);
    if (failed(answer)) tell(errorText(answer, 'That didn\'t work.'), 5000);
    await refreshOnline(true);
  }

  // Asks once per lobby, map and mods for what this computer lacks: the vault
  // first for an approved map, else the host's launcher, which is also asked
  // when the vault lists the map but can't give it.
  async function fetchMissing() {
    if (typeof Api.onlineWant !== 'function') return;
    const lobby = lobbyOf();
    if (!lobby) return;
    const setup = lobby.setup || {};
    const mods = Array.isArray(setup.mods) ? setup.mods.filter((m) => m && typeof m === 'object') : [];
    const key = lobby.id + ':' + setup.map + ':' + mods.map((m) => m.uid).join(',');
    if (key === S.askedFor) return;
    S.askedFor = key;
    if (!mapOf(setup.map)) {
      let fromVault = false;
      let vaultRefused = '';
      if (typeof Api.vaultMaps === 'function' && typeof Api.vaultMapGet === 'function') {
        const found = await Api.vaultMaps(setup.map);
        const list = !failed(found) && Array.isArray(found.maps) ? found.maps : [];
        const want = String(setup.map).toLowerCase();
        const hit = list.find((v) => v && String(v.folder).toLowerCase() === want && v.status === 'approved');
        if (hit) {
          tell('Getting ' + (hit.name || hit.folder) + ' from the map vault…', 4000);
          const got = await Api.vaultMapGet(hit.id);
          fromVault = !failed(got);
          if (fromVault) {
            const maps = listOrNull(await ask('maps'));
            if (maps) takeMaps(maps, false);
            if (hasDocument) render();
          } else {
            const why = errorText(got, 'it was refused');
            vaultRefused = 'The map vault couldn\'t give ' + (hit.name || hit.folder) + ': ' + why + (/[.!?…]$/.test(why) ? '' : '.');
          }
        }
      }
      if (!fromVault) {
        const asked = await Api.onlineWant('map', setup.map);
        if (vaultRefused) tell(vaultRefused + (failed(asked) ? '' : ' Asking the host\'s launcher for it…'), 8000);
        else if (!failed(asked)) tell('You don\'t have this map: asking the host\'s launcher for it…', 5000);
      }
    }
    for (const mod of mods) {
      if (hasMod(mod.uid)) continue;
      const location = mod.info && typeof mod.info.location === 'string' ? mod.info.location : '';
      const folder = location.split('/').filter((p) => p !== '').pop();
      if (folder) await Api.onlineWant('mod', folder);
    }
  }

  // ---- drawing

  function lobbyHeadHtml(lobby) {
    const host = memberOf(lobby, lobby.host_id);
    const text = 'Host <b>' + nameHtml(host ? host.name : lobby.host || '') + '</b> · ' +
      (lobby.locked ? 'only players with the code can join' : 'in the lobby list, and the code works too') +
      (lobby.version ? ' · game ' + nameHtml(lobby.version) : '');
    const right = '<div>' + (lobby.code ? '<div class="code-box small" title="Friends join with this code">' + esc(lobby.code) + '</div>' : '') +
      '<button class="btn warn" id="onLeave">Leave lobby</button></div>';
    const name = lobby.name || 'Online game';
    return pageHead(lobby.locked ? 'Locked lobby' : 'Open lobby', shortName(name), text, right, wholeNameTitle(name) ? String(name) : '');
  }

  function resumeLineHtml(lobby) {
    const r = lobby.setup && lobby.setup.resume;
    if (!r || typeof r !== 'object') return '';
    let when = '';
    if (r.saved) {
      try {
        when = ' · saved ' + esc(new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(Number(r.saved) * 1000)));
      } catch {
        when = '';
      }
    }
    return '<p class="muted">Resuming a saved game: <b>' + nameHtml(r.name) + '</b>' + when + (r.saved_by ? ' by ' + nameHtml(r.saved_by) : '') +
      '. Each player takes their seat back; anyone may take an empty one; an AI plays any seat nobody takes. Every player\'s game catches up from the save first' +
      (lobby.save_ready ? '' : ' (the save is still going to the server)') + '.</p>';
  }

  function membersHtml(lobby, starting) {
    const members = membersOf(lobby);
    const hosting = lobby.host_id === S.online.me;
    const rows = members.map((m) => {
      const state = m.id === lobby.host_id ? '<span class="tag mag">Host</span>'
        : m.ready ? '<span class="tag accent">Ready</span>' : '<span class="tag">Not ready</span>';
      const version = lobby.version && m.version !== lobby.version ? ' <span class="tag warn">game ' + nameHtml(m.version || '?', SLOT_NAME_SHOWN) + '</span>' : '';
      const kick = hosting && m.id !== S.online.me && !starting
        ? '<button class="btn tiny" data-lkick="' + esc(m.id) + '" title="' + esc('Send ' + m.name + ' away') + '">Remove</button>' : '';
      return '<div class="lm">' + nameLinkOr(m.name) +
        (m.rated ? ' <span class="faint" title="Rating">' + esc(m.rating) + '</span>' : '') +
        (m.ping !== undefined && m.ping !== null ? ' <span class="faint" title="Trips to the server\'s relay">' + esc(m.ping) + ' ms</span>' : '') +
        (m.cpu !== undefined && m.cpu !== null ? ' <span class="faint" title="This PC\'s speed: a score its launcher measures (higher is faster)">CPU ' + esc(m.cpu) + '</span>' : '') +
        ' ' + state + version + kick + '</div>';
    }).join('');
    return '<section class="panel"><div class="panel-head"><h2 class="panel-title">Lobby</h2><span class="faint">' +
      members.length + ' here · ' + slotsOf(lobby).length + ' starts</span></div><div class="panel-body">' +
      '<div class="lobby-members">' + rows + '</div>' + lobbyChatHtml() + '</div></section>';
  }

  function lobbyChatHtml() {
    const list = Array.isArray(S.online.chat) ? S.online.chat : [];
    const shown = list.filter((n) => n && typeof n === 'object' && !(n.kind === 'chat' && isMutedName(n.name))).slice(-CHAT_SHOWN);
    const lines = shown.map((n) => (n.kind === 'chat'
      ? '<div class="cl"><b>' + nameHtml(n.name, undefined, n.name_cut === true) + '</b>: ' + outsideHtml(n.text) + '</div>'
      : '<div class="cl ' + (n.kind === 'warn' ? 'warn' : 'info') + '">' + noticeTextHtml(n) + '</div>')).join('');
    return '<div class="chat-log" id="lchatLog">' + lines + '</div><div class="row">' +
      '<input id="lchat" placeholder="Say something" maxlength="300" value="' + esc(S.chatDraft || '') + '" autocomplete="off">' +
      '<button class="btn" id="lchatSend">Send</button></div>';
  }

  // The host's map chooser: the shared map grid, with the lobby's map marked.
  function mapChooserHtml(lobby) {
    const grid = callPart('mapGridHtml', 'lobby', lobby.setup.map);
    const count = callPart('gridCountHtml', 'span', 'faint');
    return '<section class="panel"><div class="panel-head"><h2 class="panel-title">Choose a map</h2>' +
      (typeof count === 'string' ? count : '') + '</div><div class="panel-body">' +
      (typeof grid === 'string' ? grid : '') + '</div></section>';
  }

  // Who is at a start, in words, each name cut to SHOWN letters.
  function slotWho(lobby, slot, shown = SLOT_NAME_SHOWN) {
    const me = S.online.me;
    const resumed = !!(lobby.setup && lobby.setup.resume);
    const nameOf = (id) => {
      const m = memberOf(lobby, id);
      return m ? isolated(m.name, shown) : null;
    };
    if (resumed && slot.kind === 'player') {
      const seat = isolated(slot.seat_name || 'Player', shown);
      if (slot.user === undefined || slot.user === null) return seat + ' · empty: the AI plays it';
      return seat + (slot.seat_of === slot.user ? '' : ' · played by ' + (nameOf(slot.user) || '?')) + (slot.user === me ? ' (you)' : '');
    }
    if (slot.kind === 'player') return (nameOf(slot.user) || 'Player') + (slot.user === me ? ' (you)' : '');
    if (slot.kind === 'ai') return lobbyAiName(slot.ai);
    return slot.kind === 'closed' ? 'Closed' : 'Open';
  }

  const slotFree = (lobby, slot) => (lobby.setup && lobby.setup.resume
    ? slot.kind === 'player' && (slot.user === undefined || slot.user === null)
    : slot.kind === 'open');

  // The "keep" entry for a start that none of the host's entries names, so
  // the list never shows a value the start doesn't hold: a player's name, an
  // AI this build or mode doesn't offer (under a heading that says so), a
  // player's seat nobody sits in. Empty when an entry names the start.
  function keptSlotEntry(lobby, slot, ais) {
    const keep = (text) => '<option value="keep" selected>' + esc(text) + '</option>';
    if (slot.kind === 'player') return keep(slotWho(lobby, slot));
    if (slot.kind === 'ai') {
      if (ais.some((ai) => ai.key === slot.ai)) return '';
      return '<optgroup label="Not available here">' + keep(lobbyAiName(slot.ai)) + '</optgroup>';
    }
    if (slot.kind === 'open' || slot.kind === 'closed') return '';
    return keep('A player\'s seat, empty');
  }

  // The host's list for a start: keep what it holds, an AI, Open or Closed.
  function hostSlotList(lobby, slot, index) {
    const mode = lobbyModeOf(lobby.setup);
    const player = slot.kind === 'player';
    const ais = aiList(mode);
    let html = '<select data-lfield="player" data-row="' + index + '">' + keptSlotEntry(lobby, slot, ais);
    let group = null;
    for (const ai of ais) {
      if (ai.group !== group) {
        html += (group === null ? '' : '</optgroup>') + '<optgroup label="' + esc(ai.group) + '">';
        group = ai.group;
      }
      html += '<option value="ai:' + esc(ai.key) + '"' + (slot.kind === 'ai' && slot.ai === ai.key ? ' selected' : '') + '>' + esc(ai.name) + '</option>';
    }
    if (group !== null) html += '</optgroup>';
    html += '<option value="open"' + (slot.kind === 'open' ? ' selected' : '') + '>' + (player ? 'Open (they watch)' : 'Open') + '</option>' +
      '<option value="closed"' + (slot.kind === 'closed' ? ' selected' : '') + '>Closed</option></select>';
    return html;
  }

  // One row of the armies table.
  function lobbySlotRow(slot, index, host, starting) {
    const lobby = lobbyOf();
    const me = S.online.me;
    const resumed = !!(lobby.setup && lobby.setup.resume);
    const own = slot.kind === 'player' && slot.user === me;
    const army = isArmy(slot);
    const free = slotFree(lobby, slot);
    let who;
    if (host && !starting && !resumed) who = hostSlotList(lobby, slot, index);
    else {
      // A start's cell is narrow: a long name is cut, the words whole in the title.
      const whole = slotWho(lobby, slot, Infinity);
      const cut = slotWho(lobby, slot);
      who = cut === whole ? esc(cut) : '<span title="' + esc(whole) + '">' + esc(cut) + '</span>';
    }
    if (free && !starting) who += ' <button class="btn tiny" data-ltake="' + esc(slot.spot) + '">Sit here</button>';
    const canLook = !starting && !resumed && army && (own || (host && slot.kind === 'ai'));
    const canTeam = !starting && !resumed && army && (own || host);
    const factions = D.factions.map((f) => {
      const on = Number(slot.faction) === f.id;
      return '<button class="fac' + (on ? ' on' : '') + '" data-lfaction="' + f.id + '" data-row="' + index + '" title="' + esc(f.name) + '"' +
        (on ? ' style="background:' + esc(f.color) + '"' : '') + (canLook ? '' : ' disabled') + '>' + esc(firstLetter(f.name)) + '</button>';
    }).join('');
    let teams = '<select class="team" data-lfield="team" data-row="' + index + '"' + (canTeam ? '' : ' disabled') + '>';
    for (let t = 0; t <= 4; t++) teams += '<option value="' + t + '"' + (Number(slot.team) === t ? ' selected' : '') + '>' + (t ? 'Team ' + t : 'FFA') + '</option>';
    teams += '</select>';
    const swatch = army ? '<button class="swatch" data-lswatch="' + index + '" title="Colour" style="background:' + esc(colorOf(slot.color)) + '"' +
      (canLook ? '' : ' disabled') + '></button>' : '';
    let state = '';
    if (resumed && slot.kind === 'player' && (slot.user === undefined || slot.user === null)) state = '<span class="tag">AI</span>';
    else if (slot.kind === 'player') {
      const m = memberOf(lobby, slot.user);
      state = slot.user === lobby.host_id ? '<span class="tag mag">Host</span>'
        : m && m.ready ? '<span class="tag accent">Ready</span>' : '<span class="tag">Not ready</span>';
    }
    return '<tr class="' + (army ? '' : 'open') + '"><td>' + esc(slot.spot) + '</td><td class="who">' + who + '</td><td><div class="factions">' + factions +
      '</div></td><td>' + teams + '</td><td>' + swatch + '</td><td>' + state + '</td></tr>';
  }

  // The start markers over the map preview.
  function lobbySpots(map, setup, starting) {
    const lobby = lobbyOf();
    const places = map && Array.isArray(map.spots) ? map.spots : [];
    const slots = Array.isArray(setup && setup.slots) ? setup.slots : [];
    let html = '';
    places.forEach((place, index) => {
      const slot = slots[index];
      const at = slot ? spotPlace(map, place) : null;
      if (!at) return;
      const army = isArmy(slot);
      const free = lobby ? slotFree(lobby, slot) : slot.kind === 'open';
      const title = 'Start ' + (index + 1) + ': ' + (lobby ? slotWho(lobby, slot) : '') +
        (army ? (Number(slot.team) ? ' · Team ' + slot.team : ' · free for all') : '');
      const mine = slot.kind === 'player' && S.online && slot.user === S.online.me;
      const cls = 'spot-mark' + (army ? '' : ' open') + (mine ? ' you' : '');
      const style = 'left:' + at.left + '%;top:' + at.top + '%' + (army ? ';background:' + colorOf(slot.color) : '');
      const take = free && !starting ? ' data-ltake="' + esc(slot.spot) + '"' : '';
      html += '<button class="' + cls + '" style="' + esc(style) + '" title="' + esc(title) + '"' + take + '>' +
        (army && Number(slot.team) ? esc(slot.team) : '') + '</button>';
    });
    return html;
  }

  function mapPanelHtml(lobby) {
    const setup = lobby.setup || {};
    const m = mapOf(setup.map);
    const starting = lobbyStarting(lobby);
    const img = m ? preview(m) : '';
    const pic = m ? '<div><div class="map-spots">' + (img ? '<img src="' + esc(img) + '" alt="">' : '') + lobbySpots(m, setup, starting) +
      '</div><div class="spot-hint">Numbers are teams. Click an open start to take it.</div></div>' : '';
    const mods = Array.isArray(setup.mods) ? setup.mods.filter((x) => x && typeof x === 'object') : [];
    const about = m ? '<div class="desc">' + esc(m.description || '') + '</div>'
      : noMapHtml();
    const facts = (m ? '<span class="tag">' + esc(m.km) + ' km</span><span class="tag">' + esc(m.players) + ' start spots</span>' : '') +
      (mods.length ? '<span class="tag accent mods-tag">Mods: ' + mods.map((x) => nameHtml(modName(x))).join(', ') + '</span>' : '');
    // A very long name is shortened as on the Skirmish page; the whole name is the heading's title.
    const name = lobbyMapName(lobby);
    return '<section class="panel"><div class="panel-body"><div class="setup-top">' + pic + '<div><div class="lbl">The map</div><h3' +
      wholeNameTitle(name) + '>' + esc(shortName(name)) + '</h3>' + about + '<div class="facts">' + facts + '</div></div></div></div></section>';
  }

  function balanceHtml() {
    return '<select id="balanceSel" title="Set every army\'s team"><option value="">Balance teams…</option>' +
      '<option value="rating">By rating, two teams</option><option value="topbottom">Top against bottom</option>' +
      '<option value="leftright">Left against right</option><option value="quadrants">Four corners, four teams</option>' +
      '<option value="ffa">Free for all</option></select>';
  }

  function armiesHtml(lobby) {
    const setup = lobby.setup || {};
    const starting = lobbyStarting(lobby);
    const resumed = !!setup.resume;
    const host = lobbyHost() && !resumed;
    const me = S.online.me;
    const slots = slotsOf(lobby);
    const hasStart = slots.some((s) => s.kind === 'player' && s.user === me);
    const free = !starting && !lobby.queue;
    const head = (host && free ? balanceHtml() : '') + (hasStart && free
      ? ' <button class="btn tiny" id="lobserve" title="Watch the battle instead: your start opens">Watch instead</button>' : '');
    const watchers = Array.isArray(setup.observers) ? setup.observers : [];
    const watching = watchers.length ? 'Watching: ' + watchers.map((id) => {
      const m = memberOf(lobby, id);
      return '<b>' + nameHtml(m ? m.name : '?') + '</b>';
    }).join(', ') + '. ' : '';
    return '<section class="panel"><div class="panel-head"><h2 class="panel-title">Armies</h2>' +
      (lobby.queue ? '<span class="tag gold">Ranked 1v1</span>' : '') + (head ? '<div>' + head + '</div>' : '') + '</div><div class="panel-body">' +
      '<table class="slots"><thead><tr><th>Start</th><th>Player</th><th>Faction</th><th>Team</th><th>Colour</th><th></th></tr></thead><tbody>' +
      slots.map((s, i) => lobbySlotRow(s, i, host, starting)).join('') + '</tbody></table>' +
      (watching || !hasStart ? '<p class="muted">' + watching + (hasStart ? '' : 'You\'re watching: take an open start to play.') + '</p>' : '') +
      '</div></section>';
  }

  function lobbyOptionsHtml(lobby) {
    const setup = lobby.setup || {};
    const starting = lobbyStarting(lobby);
    const host = lobbyHost() && !setup.resume;
    const editable = host && !starting;
    const mode = lobbyModeOf(setup);
    const values = setup.options || {};
    const offered = optList(mode);
    const groups = [];
    for (const o of D.options) if (!groups.includes(o.group)) groups.push(o.group);
    let body = '';
    for (const g of groups) {
      body += '<div class="opt-group">' + esc(g) + '</div>';
      for (const o of offered.filter((x) => x.group === g)) {
        const value = Object.prototype.hasOwnProperty.call(values, o.key) ? values[o.key] : o.def;
        const list = optValues(o, mode).map((pair) => '<option value="' + esc(pair[0]) + '"' + (pair[0] === value ? ' selected' : '') + '>' +
          esc(pair[1]) + '</option>').join('');
        body += '<div class="opt' + (o.key === 'AshvenSimOrder' ? ' hl' : '') + '"><label class="lbl" title="' + esc(o.help || '') + '">' + esc(o.label) +
          '</label><select data-lopt="' + esc(o.key) + '"' + (editable ? '' : ' disabled') + '>' + list + '</select></div>';
      }
    }
    const mods = Array.isArray(setup.mods) ? setup.mods.length : 0;
    const chips = callPart('restrictHtml', values.RestrictedCategories || '', editable);
    return '<section class="panel"><div class="panel-head"><h2 class="panel-title">Game options</h2><span class="faint">' +
      (host ? 'Yours to set, as the host' : 'Set by the host') + '</span><button class="btn tiny" id="openMods" data-for="lobby" ' +
      'title="The mods in this battle: the host picks, every player needs them">Mods' + (mods ? ' · ' + mods + ' on' : '') + '</button></div>' +
      '<div class="panel-body"><div class="opts">' + body + '</div>' + (typeof chips === 'string' ? chips : '') + '</div></section>';
  }

  function lobbyView() {
    const lobby = S.online.lobby;
    const starting = lobbyStarting(lobby);
    const lines = Array.isArray(S.online.lines) ? S.online.lines.slice(-6) : [];
    const notice = S.online.notice ? '<p><b>The last start was called off.</b> ' + esc(S.online.notice) + '</p>' : '';
    // Once the game has exited after its battle, the panel says it ended and what is being sent.
    const ended = gameEndedSay(S.online);
    const game = starting ? '<section class="panel"><div class="panel-head"><h2 class="panel-title">The game</h2><span class="tag accent">' +
      (ended ? 'Ended' : 'Starting') + '</span></div>' +
      '<div class="panel-body online-lines">' + (lines.length ? lines.map((l) => '<div>' + esc(l) + '</div>').join('') : '<div>Starting…</div>') +
      (ended ? '<p class="muted">' + GAME_ENDED_TITLE + '. ' + esc(ended) + '.</p>' : '') + '</div></section>' : '';
    const chooser = lobbyHost() && !(lobby.setup && lobby.setup.resume) && !starting ? mapChooserHtml(lobby) : '';
    return lobbyHeadHtml(lobby) + resumeLineHtml(lobby) + notice + game +
      '<div class="online-lobby"><div class="side-stack">' + membersHtml(lobby, starting) + chooser + '</div>' +
      '<div class="side-stack">' + mapPanelHtml(lobby) + armiesHtml(lobby) + lobbyOptionsHtml(lobby) + '</div></div>';
  }

  // ---- the dock's lobby rows

  addDockRow(3, () => {
    if (!inLobby() || !lobbyStarting(S.online.lobby)) return null;
    const ended = gameEndedRow(S.online);
    if (ended) return ended;
    const lines = Array.isArray(S.online.lines) ? S.online.lines : [];
    return {
      led: 'busy', title: 'Starting the game', bar: true,
      sub: esc(lines.length ? lines[lines.length - 1] : 'Starting every player\'s game'),
      button: { label: 'In game', disabled: true },
    };
  });
  addDockRow(4, () => {
    if (!lobbyHost()) return null;
    const problems = lobbyProblems(S.online.lobby);
    return {
      led: problems.length ? 'warn' : 'ok', title: problems.length ? 'Not ready to launch' : 'Ready to launch',
      sub: problems.length ? esc(problems[0]) : dockNameHtml(lobbyMapName(S.online.lobby), lobbyLine(S.online.lobby)),
      button: { label: 'Launch', id: 'lobbyLaunch', disabled: problems.length > 0 },
    };
  });
  addDockRow(5, () => {
    if (!inLobby()) return null;
    const lobby = S.online.lobby;
    const me = memberOf(lobby, S.online.me);
    const isReady = !!(me && me.ready);
    const missing = lobbyMissing();
    return {
      led: isReady ? 'ok' : missing.length ? 'warn' : 'update',
      title: missing.length ? missing[0] : isReady ? 'You\'re Ready' : 'Press Ready when you\'re set',
      sub: dockNameHtml(lobbyMapName(lobby), lobbyLine(lobby) + (isReady ? ' · waiting for the host to launch' : '')),
      button: { label: isReady ? 'Not ready' : 'Ready', id: 'lobbyReady', disabled: missing.length > 0 && !isReady },
    };
  });

  // ---- events

  part.lobbyClick = (el, name) => {
    const lobby = lobbyOf();
    if (!lobby) return undefined;
    const row = Number(el.getAttribute('data-row'));
    if (name === 'data-lmap') {
      const folder = el.getAttribute('data-lmap');
      const m = mapOf(folder);
      return lobbyChange({ map: folder, spots: Math.max(2, m && Number(m.players) > 0 ? Number(m.players) : 2) }, false);
    }
    if (name === 'data-ltake') return lobbyChange({ slot: Number(el.getAttribute('data-ltake')) }, true);
    if (name === '#lobserve') return lobbyChange({ observe: true }, true);
    if (name === 'data-lfaction') return slotChange(row, { faction: Number(el.getAttribute('data-lfaction')) });
    if (name === 'data-lswatch') return callPart('openPop', el, Number(el.getAttribute('data-lswatch')), slotsOf(lobby));
    if (name === 'data-lcolor') {
      callPart('closeColorPop');
      return slotChange(Number(el.getAttribute('data-slot')), { color: Number(el.getAttribute('data-lcolor')) });
    }
    if (name === 'data-lkick') return lobbyKick(Number(el.getAttribute('data-lkick')));
    if (name === '#lchatSend') return lobbySend();
    if (name === '#lobbyLaunch') return lobbyLaunch();
    if (name === '#lobbyReady') return lobbyReady();
    return undefined;
  };

  // The change route of the page's listener (element, trigger); another area
  // may also hand an op object here (op, mine).
  part.lobbyChange = (el, name) => {
    if (!el || typeof el.getAttribute !== 'function') return el && typeof el === 'object' ? lobbyChange(el, name) : undefined;
    const lobby = lobbyOf();
    if (!lobby) return undefined;
    if (name === '#balanceSel') {
      const how = el.value;
      el.value = '';
      return how ? balanceTeams(how) : undefined;
    }
    if (name === 'data-lopt') return lobbyOption(el.getAttribute('data-lopt'), el.value);
    const index = Number(el.getAttribute('data-row'));
    const slot = slotsOf(lobby)[index];
    if (!slot) return undefined;
    if (el.getAttribute('data-lfield') === 'team') return slotChange(index, { team: Number(el.value) });
    if (el.getAttribute('data-lfield') === 'player') {
      const v = el.value;
      if (v === 'keep') return undefined;
      if (v.startsWith('ai:')) return lobbyChange({ slot: slot.spot, kind: 'ai', ai: v.slice(3) }, false);
      if (v === 'open' || v === 'closed') return lobbyChange({ slot: slot.spot, kind: v }, false);
    }
    return undefined;
  };
  // The host's changes from other areas (restriction chips, the mods window).
  part.lobbyOp = lobbyChange;
  part.lobbyProblems = lobbyProblems;
  part.lobbyMissing = lobbyMissing;
  part.fetchMissing = fetchMissing;
  part.lobbyHost = lobbyHost;

  addToPart('input', (id, el) => {
    if (id === 'lchat') S.chatDraft = el.value;
  });

  Object.assign(forTests, {
    lobbyProblems, lobbyMissing, lobbyLine, balanceAssign, balanceTeams, slotChange, lobbyOption, lobbyLaunch, fetchMissing,
    lobbyView, lobbySpots, aiRating,
  });
  // (end of online lobby)

