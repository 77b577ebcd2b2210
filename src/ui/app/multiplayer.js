  // ---- Multiplayer, queue and connection test ---------------------------------------
  // The online panel, the ranked queue and the connection test.
  //
  // Draws the Multiplayer page: the online panel, the ranked queue and the connection test.
  // Owns S.online, S.onlineLobbies, S.lobbiesRefused, S.lobbiesAt, S.rejoinAt, S.rejoinable, S.fetchedSeen, S.hostCheck, S.hostName,
  //   S.hostLocked, S.hideModded, S.netCheck, S.queue, S.queueTimer, S.queueLaunched, S.battleEnd, S.battleLeft; its poll counts.
  // Takes from the core: hasDocument, failed, listOrNull, recordOrNull, same, forTests, errorText, store, S, $, esc, shortName,
  //   wholeNameTitle, nameHtml, isolated, mapOf, noted, tell, takeMods, takeMaps, part, addToPart, callPart, guarded, ask, notify, inLobby,
  //   views, addDockRow, drawDock, drawUserChip, isTextField, drawPart, fieldComposing, pressIsHeld, owe, render, redrawView, go.
  // Takes from lobby.js: lobbyProblems, lobbyLaunch, fetchMissing, lobbyView.
  // Takes from lan.js: lanPanelHtml, mpMoreHtml.
  // Takes from players.js: isMutedName.

  const LOBBY_LIST_MS = 2800;        // the lobby list is asked at most this often
  const SLOW_LIST_MS = 10000;        // the live games and the battles to rejoin
  const JOIN_LIMIT = 16;             // the page's own cap, whatever max_players says
  const NET_TEST_FRESH_MS = 600000;  // a good connection test counts for ten minutes
  const QUEUE_POLL_MS = 3000;

  // The page's clock; the page logic tests set their own.
  const clock = { now: () => Date.now() };

  // Without a document a desktop notification is noted instead of shown.
  function alertDesk(body) {
    if (hasDocument) return notify('Kestrune', body);
    noted.alerts.push(String(body));
    return undefined;
  }

  // The catalog's map of a folder, letter case ignored.
  function mapLike(folder) {
    const f = String(folder === undefined || folder === null ? '' : folder).toLowerCase();
    return S.maps.find((m) => m && String(m.folder).toLowerCase() === f) || null;
  }
  // The catalog's name of a folder (case ignored), else the given name.
  function mapNameOr(folder, fallback) {
    const m = mapLike(folder);
    return m ? m.name || m.folder : fallback;
  }

  // A player's name as a link to their page, when the players' area is there.
  function nameLinkOr(name) {
    const link = callPart('nameLink', name);
    return typeof link === 'string' ? link : '<b>' + nameHtml(name) + '</b>';
  }

  const onlineReady = () => ready(onlineEngine());

  // The window settings every game action sends.
  function gameSettings() {
    const e = onlineEngine();
    return { engine: (e && e.id) || S.engine, fullscreen: S.fullscreen, size: S.size };
  }

  // The faction of the Skirmish page's own start, else 1.
  function myFaction() {
    const own = Array.isArray(S.slots) ? S.slots.find((s) => s && s.kind === 'human') : null;
    return own && Number.isInteger(own.faction) ? own.faction : 1;
  }

  // Why the online engine can't play, or '' when it is ready.
  function notReadyLine(e, none) {
    if (!e) return none;
    if (!installed(e)) return 'The game isn\'t installed yet: press Continue below.';
    if (missingFor(e).length) return 'One more download first: press Continue below.';
    return '';
  }

  // ---- the panel's states

  function signinHtml() {
    const reset = typeof Api.onlinePasswordReset === 'function';
    const forgot = reset && S.forgot
      ? '<div class="signin-card"><p class="muted">Ask the server\'s admin for a reset code, then set a new password with it.</p>' +
        '<input id="rsName" placeholder="Your name" maxlength="40" autocomplete="off">' +
        '<input id="rsCode" placeholder="Reset code (XXXX-XXXX)" maxlength="20" autocomplete="off">' +
        '<input id="rsNew" type="password" placeholder="A new password (8 or more)">' +
        '<button class="btn" id="rsSend">Set the new password</button></div>'
      : '';
    const toggle = reset
      ? '<a href="#" id="forgotToggle">' + (S.forgot ? 'Back to signing in' : 'Forgot your password?') + '</a>' : '';
    return '<div class="signin-grid">' +
      '<div class="signin-card"><h3>Sign in</h3><p class="muted">With the account you made here.</p>' +
      '<input id="onName" placeholder="Name" maxlength="40" autocomplete="username">' +
      '<input id="onPass" type="password" placeholder="Password" autocomplete="current-password">' +
      '<button class="btn primary" id="onSignin">Sign in</button>' + toggle + '</div>' +
      '<div class="signin-card"><h3>New here?</h3><p class="muted">Make an account. If the server asks for one, use an invite code from a friend.</p>' +
      '<input id="onInvite" placeholder="Invite code, if you have one (XXXX-XXXX)" maxlength="20" autocomplete="off">' +
      '<input id="onNewName" placeholder="Name (3 to 20 letters or digits)" maxlength="20" autocomplete="off">' +
      '<input id="onNewPass" type="password" placeholder="Password (8 or more)" autocomplete="new-password">' +
      '<button class="btn" id="onSignup">Sign up</button></div>' + forgot + '</div>' +
      '<p class="faint">Your password goes only to the game\'s server, which keeps a scrambled form of it. Privacy: the server keeps your account name, your games and their replays, your friends list, chat lines (the Kestrune chat\'s newest 1,000; a private chat\'s for 90 days), reports, and the internet address you connect from (to stop abuse). Nothing is sold or shared. Ask the server\'s admin to delete your account and its data.</p>';
  }

  // The game that runs, or ran last, as the back end follows it: whether its
  // battle has begun, whether its program has exited (its battle is then
  // being reported), and its result: null while the game has given none,
  // "given" until its request is over, then "in", "sent" or "missed" at once,
  // while its replay may still be going.
  const battleOf = (o) => (o && o.battle && typeof o.battle === 'object' ? o.battle : {});

  // After a leave the player's game is closed, and its run ends with the
  // battle's report. A result goes to the server whenever the game gave one
  // before it closed, whether or not it had said its battle was over; a
  // battle left before the game gave its result has none to send.
  const LEFT_TITLE = 'You left the battle';
  const resultBeingSent = (o) => !!(o.running && battleOf(o).result === 'given');
  const leftSay = (o) => (resultBeingSent(o) ? 'Its result is being sent to the server.' : 'Your game is closing.');

  // What became of a result once its request is over, before the replay's own end.
  const RESULT_FATE = { in: 'Its result reached the server', sent: 'Its result was sent', missed: 'Its result didn\'t reach the server' };
  // What became of the replay once its upload is over, told before the run
  // leaves the lobby (a leave the server may hold for a while).
  const REPLAY_FATE = { in: 'its replay is in the vault', sent: 'its replay was sent to the vault', missed: 'its replay didn\'t reach the vault' };
  // Once the game has exited after its battle, what the run is sending, for
  // the dock and the lobby view; null while the game runs, or when it closed
  // before its battle began. The run tells before the exit that the game
  // wrote no replay: none is then said to be sent; and once the replay's
  // upload is over nothing is said to be sent any more.
  function gameEndedSay(o) {
    if (!o || !o.running || !battleOf(o).exited || !battleOf(o).begun) return null;
    const replayFate = REPLAY_FATE[battleOf(o).replay];
    if (replayFate) {
      const fate = RESULT_FATE[battleOf(o).result];
      const said = fate ? fate + '; ' + replayFate : replayFate.charAt(0).toUpperCase() + replayFate.slice(1);
      // The leave is said only while a lobby is held: one the server forgot
      // during the battle has nothing to leave.
      return o.left || !o.member ? said : said + '; leaving the lobby';
    }
    const noReplay = battleOf(o).no_replay === true;
    if (resultBeingSent(o)) {
      return noReplay ? 'Sending its result to the server; no replay of it was found' : 'Sending its result and its replay to the server';
    }
    const fate = RESULT_FATE[battleOf(o).result];
    if (noReplay) return fate ? fate + '; no replay of it was found' : 'No replay of it was found';
    return fate ? fate + '; sending its replay' : 'Sending its replay to the server';
  }
  const GAME_ENDED_TITLE = 'The game has ended';

  // What the held lobby is to this player now: its game runs, its session
  // still holds (a lobby of an older launcher), or neither, once the game
  // of a lobby the player left has closed.
  function heldLobbyState(o) {
    if (o.running && o.left) return { say: LEFT_TITLE + '. ' + leftSay(o), button: '' };
    const ended = gameEndedSay(o);
    if (ended) return { say: GAME_ENDED_TITLE + '. ' + ended + '.', button: '' };
    if (o.running) {
      return { say: 'Your online game is running. When it ends, its replay goes to the vault.', button: 'Leave and close the game' };
    }
    if (o.member) return { say: 'You\'re in this lobby.', button: 'Leave lobby' };
    return { say: 'Its game has closed, and you\'re no longer in this lobby.', button: 'Back to the lobbies' };
  }

  // What the held card is: the player's lobby while the session holds; once
  // it has ended (closed, gone from the server), the battle that may still run.
  function heldKicker(o, locked) {
    if (o.member) return locked ? 'Locked lobby' : 'Open lobby';
    return o.running ? 'Battle still running · lobby closed' : 'Lobby closed';
  }

  // A game that still runs, or a lobby held, outside the lobby view.
  function heldGameHtml(o) {
    const now = heldLobbyState(o);
    if (!now.button) return '<div class="online-lobby"><p class="muted">' + esc(now.say) + '</p></div>';
    const lobby = o.lobby || {};
    const setup = lobby.setup || {};
    const locked = !!lobby.locked;
    // The code lets friends in only while the player is in the lobby.
    const code = lobby.code && o.member
      ? '<div class="code-box" title="Friends join with this code">' + esc(lobby.code) + '</div><p class="muted">' +
        (locked ? 'Only players with this code can join. Give it to your friends.'
          : 'Anyone signed in can join from the lobby list. The code works too.') + '</p>' : '';
    const lines = Array.isArray(o.lines) ? o.lines.slice(-8) : [];
    return '<div class="online-lobby"><div><div class="kicker">' + heldKicker(o, locked) + '</div>' +
      '<h2' + wholeNameTitle(lobby.name || '') + '>' + esc(shortName(String(lobby.name || 'Online game')).toUpperCase()) + '</h2>' +
      '<p class="muted">' + nameHtml(mapNameOr(setup.map, setup.map || '')) + ' · host ' + nameHtml(lobby.host || '') + '</p>' + code +
      '<button class="btn' + (o.running ? ' warn' : '') + '" id="onLeave">' + now.button + '</button></div>' +
      '<div><div class="lbl">What\'s happening</div><div class="online-lines">' +
      (lines.length ? lines.map((l) => '<div>' + esc(l) + '</div>').join('') : (o.running ? '<div>Starting…</div>' : '')) + '</div>' +
      '<p class="muted">' + now.say + '</p></div></div>';
  }

  // How the last online game ended, kept on the panel until the next lobby.
  function battleEndHtml() {
    const end = S.battleEnd;
    if (!end) return '';
    const { result, failed } = battleEndMore(end);
    return '<div class="battle-end"><div class="lbl">Your last battle</div><div>' + esc(end.notice) + '</div>' +
      (result ? '<div>' + esc(result) + '</div>' : '') + failed.map((line) => '<div class="mod-warn">' + esc(line) + '</div>').join('') + '</div>';
  }

  function rejoinHtml(ok) {
    const list = Array.isArray(S.rejoinable) ? S.rejoinable : [];
    if (!list.length) return '';
    return '<div class="rejoin-card"><div class="lbl">Your battle is still going</div>' + list.map((b) =>
      '<div class="row"><span><b>' + nameHtml(b.name) + '</b> on ' + nameHtml(mapNameOr(b.map, b.map || '')) + ' · ' +
      nameHtml(b.players) + ' still in it</span><button class="btn" data-rejoin="' + esc(b.id) + '"' +
      ' title="Your game catches up with the battle, then you play on: the AI that took over your army hands it back"' +
      (ok ? '' : ' disabled') + '>Rejoin</button></div>').join('') + '</div>';
  }

  // The lobby name as the field shows it, while the field is on the page: a
  // draw rebuilds the field from S.hostName, so the name follows the field
  // first, whatever changed it (a keystroke, a paste, a driver clearing it).
  function takeHostName() {
    const f = hasDocument ? document.getElementById('onGameName') : null;
    // A letter being composed is not the name yet: it is taken once made.
    if (!f || typeof f.value !== 'string' || f.value === S.hostName || fieldComposing(f)) return;
    S.hostName = f.value;
    store.set('hostName', S.hostName);
  }

  function hostHtml(o, ok) {
    const m = mapOf(S.map);
    return '<div><div class="lbl">Host a lobby on ' + nameHtml(m ? m.name || m.folder : S.map) +
      ' <span class="faint">(set up as your Skirmish page; change anything in the lobby)</span></div><div class="row">' +
      '<input id="onGameName" maxlength="40" placeholder="' + esc(isolated(o.user) + '\'s game') + '" value="' + esc(S.hostName) + '">' +
      '<div class="seg"><button data-lock="0" class="' + (S.hostLocked ? '' : 'on') + '" title="In the lobby list: anyone signed in can join">Open</button>' +
      '<button data-lock="1" class="' + (S.hostLocked ? 'on' : '') + '" title="Not in the list: joined only with its code">Locked</button></div>' +
      '<button class="btn primary" id="onHost"' + (ok ? '' : ' disabled') + '>Host</button></div></div>' +
      '<div><div class="lbl">Join a locked lobby</div><div class="row">' +
      '<input id="onCode" placeholder="Code" maxlength="8" style="text-transform:uppercase;font-family:var(--mono)" autocomplete="off">' +
      '<button class="btn" id="onJoinCode"' + (ok ? '' : ' disabled') + '>Join</button></div></div>';
  }

  // The open lobbies as shown, hiding modded ones when asked.
  function lobbyListHtml(list, hideModded, game, ok) {
    if (list === null || list === undefined) return '<p class="muted">Looking…</p>';
    const shown = hideModded ? list.filter((l) => !(l && l.mods)) : list;
    if (!shown.length) {
      return '<p class="muted">No open lobby right now' + (list.length && hideModded ? ' without mods' : '') +
        '. Host one, or join a locked one with its code.</p>';
    }
    const rows = shown.map((l) => {
      const mods = l.mods ? ' <span class="tag accent" title="Sim mods on">Mods</span>' : '';
      const rating = l.host_rated ? ' <span class="faint">' + esc(l.host_rating) + '</span>' : '';
      const other = l.version && game && l.version !== game;
      const version = other ? '<td>' + nameHtml(l.version) + ' <span class="tag warn">not yours</span></td>'
        : '<td class="faint">' + nameHtml(l.version || '') + '</td>';
      let action = '';
      if (l.resume) action += '<span class="tag gold" title="A saved game resumed: its players take their seats back">Resume</span> ';
      if (l.in_game) action += '<span class="tag">Playing</span>';
      else if (l.mode !== 2) action += '<span class="tag soon" title="Its host\'s launcher is older: they need to update">Older launcher</span>';
      else {
        const full = !(Number(l.players) < JOIN_LIMIT);
        action += '<button class="btn tiny" data-joinlobby="' + esc(l.id) + '"' + (ok && !full ? '' : ' disabled') + '>Join</button>';
      }
      return '<tr><td><b>' + nameHtml(l.name) + '</b>' + mods + '</td><td>' + nameLinkOr(l.host) + rating + '</td><td>' +
        nameHtml(mapNameOr(l.map, l.map || '')) + '</td><td>' + nameHtml(l.players) + ' / ' + nameHtml(l.max_players) + '</td>' + version +
        '<td>' + action + '</td></tr>';
    }).join('');
    return '<table class="lobby-list"><thead><tr><th>Lobby</th><th>Host</th><th>Map</th><th>Players</th><th>Version</th><th></th></tr></thead><tbody>' +
      rows + '</tbody></table>';
  }

  // Over the list, why it is not the server's latest: the last refresh's
  // refusal, in the back end's words. Empty once a refresh has come. With no
  // list yet it stands in the list's place: nothing is being looked for.
  function listRefusedHtml(refused, list) {
    if (!refused) return '';
    return '<p class="mod-warn" id="lobbiesRefused">' + (list ? 'Not refreshed: ' : 'The lobby list couldn\'t be had: ') + esc(refused) + '</p>';
  }

  // "Ann, Bo and 2 AI": the player seats by name, then the AI count (no plural).
  function seatNames(seats) {
    const list = Array.isArray(seats) ? seats : [];
    const names = list.filter((s) => s && s.kind === 'player').map((s) => s.name).join(', ');
    const ai = list.filter((s) => s && s.kind === 'ai').length;
    return names + (ai ? ' and ' + ai + ' AI' : '');
  }

  function resumeHtml() {
    const saves = ours(S.saves).filter((s) => s && s.online && typeof s.online === 'object').slice(0, 6);
    if (!saves.length) return '';
    return '<div class="lbl">Resume a saved online game</div><table><tbody>' + saves.map((s) => {
      const folder = s.online.map;
      const m = S.maps.find((x) => x && x.folder === folder);
      return '<tr><td><b>' + nameHtml(s.name) + '</b><div class="faint">' + nameHtml(seatNames(s.online.seats)) + ' · on ' +
        nameHtml(m ? m.name || m.folder : folder || '') + ' · ' + esc(s.date || '') + '</div></td>' +
        '<td><button class="btn tiny" data-resume="' + esc(s.file) + '">Resume online</button></td></tr>';
    }).join('') + '</tbody></table><p class="faint">Its players take their seats back in the lobby. An AI plays any seat nobody takes.</p>';
  }

  function signedInHtml(o) {
    const e = onlineEngine();
    const ok = ready(e);
    const why = ok ? '' : '<p class="muted">' + esc(notReadyLine(e, 'This copy can\'t play online.')) + '</p>';
    const live = callPart('liveHtml');
    return '<div class="online-forms">' + battleEndHtml() + rejoinHtml(ok) + hostHtml(o, ok) + why + queueHtml() + netCardHtml() +
      '<div><div class="row"><div class="lbl">Open lobbies</div><label class="check"><input type="checkbox" id="hideModded"' +
      (S.hideModded ? ' checked' : '') + '> Hide games with mods</label></div>' +
      listRefusedHtml(S.lobbiesRefused, S.onlineLobbies) +
      (S.lobbiesRefused && !S.onlineLobbies ? '' : lobbyListHtml(S.onlineLobbies, S.hideModded, o.game, ok)) + '</div>' +
      (typeof live === 'string' ? live : '') + (ok ? resumeHtml() : '') + '</div>';
  }

  function onlineHtml() {
    takeHostName();
    const o = S.online;
    if (!o) return '<p class="muted">Connecting…</p>';
    if (!o.configured) return '<p class="muted">Online play isn\'t set up in this copy: it has no server\'s address.</p>';
    if (!o.user) return signinHtml();
    if (o.running || (o.lobby && !inLobby())) return heldGameHtml(o);
    return signedInHtml(o);
  }

  function signedLineHtml() {
    const user = S.online && S.online.user;
    return user ? 'Signed in as <b>' + nameHtml(user) + '</b> · <a href="#" id="onSignout">Sign out</a>' : '';
  }

  // The page below the head, outside a lobby.
  function multiplayerHtml() {
    return '<section class="panel"><div class="panel-head"><h2 class="panel-title">Online</h2>' +
      '<span class="muted" id="onlineWho">' + signedLineHtml() + '</span></div>' +
      '<div class="panel-body" id="onlinePanel">' + onlineHtml() + '</div></section>' +
      lanPanelHtml() +
      '<details class="more" id="mpMore"' + (S.mpMore ? ' open' : '') + '><summary>Direct connect and troubleshooting</summary>' +
      mpMoreHtml() + '</details>';
  }

  const mpFrame = views.multiplayer;
  views.multiplayer = () => (inLobby() ? lobbyView() : mpFrame() + multiplayerHtml());

  // ---- drawing the panel

  const FIELD_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

  // What was typed into the panel's fields: a draw of the whole page rebuilds
  // the panel, and the panel's draw puts it back. Forgotten when the account changes.
  // A letter being composed counts once it is made, at the composition's end.
  let panelTyped = Object.create(null);
  if (hasDocument) {
    const typed = (e) => {
      const f = e.target;
      if (e.isComposing || !(f instanceof Element) || !f.id || !f.closest('#onlinePanel') || !isTextField(f)) return;
      panelTyped[f.id] = f.value;
    };
    document.addEventListener('input', typed);
    document.addEventListener('compositionend', typed);
  }

  // Draws the online panel and the signed-in line again, keeping what was
  // typed: a field the draw keeps keeps its text, and one that comes back
  // takes what was typed into it. A draw put off while a field of the panel
  // has the focus is owed: the poll has already taken what changed, so no
  // later poll would find it new. It is made as soon as the focus leaves
  // the panel's fields. A forced draw is made at once.
  let panelOwed = false;
  const panelFieldFocused = (panel) => {
    const focused = document.activeElement;
    return !!focused && panel.contains(focused) && (isTextField(focused) || focused.tagName === 'SELECT');
  };
  function drawOnline(force) {
    if (!hasDocument || S.view !== 'multiplayer') return;
    const panel = $('#onlinePanel');
    if (!panel) return;
    if (!force && panelFieldFocused(panel)) {
      panelOwed = true;
      return;
    }
    panelOwed = false;
    const typed = Object.assign({}, panelTyped);
    const before = new Set(panel.querySelectorAll('input[id], textarea[id], select[id]'));
    for (const f of before) if (FIELD_TAGS.has(f.tagName) && !isTextField(f) && f.type !== 'checkbox' && f.value) typed[f.id] = f.value;
    if (!drawPart(panel, onlineHtml(), force ? drawOnlineForced : drawOnlineOwed)) return;
    for (const f of panel.querySelectorAll('input[id], textarea[id], select[id]')) {
      if (!before.has(f) && FIELD_TAGS.has(f.tagName) && f.type !== 'checkbox' && !f.value && typed[f.id]) f.value = typed[f.id];
    }
    // The signed-in line: its Sign out link may hold the focus (a Shift+Tab out of the panel lands there).
    const who = $('#onlineWho');
    if (who) drawPart(who, signedLineHtml(), drawOnlineOwed);
  }
  const drawOnlineForced = () => drawOnline(true);
  const drawOnlineOwed = () => drawOnline(false);
  part.drawOnlinePanel = drawOnline;
  part.drawOnline = drawOnline;

  // Draws the lobby view again where the player was. Not while the colour
  // picker is open: the draw is then owed, and made once the picker closes.
  let lobbyOwed = false;
  const lobbyHeld = () => !!$('.color-pop');
  function redrawLobby() {
    if (!hasDocument) return;
    if (lobbyHeld()) {
      lobbyOwed = true;
      return;
    }
    if (pressIsHeld()) {
      owe(redrawLobby);
      return;
    }
    lobbyOwed = false;
    const area = $('#view');
    const scroll = area ? area.scrollTop : 0;
    redrawView();
    if (area) area.scrollTop = scroll;
    const log = $('#lchatLog');
    if (log) log.scrollTop = log.scrollHeight;
  }
  part.redrawLobby = redrawLobby;

  // An owed draw, once what held it has gone: the focus has left the panel's
  // fields, or the colour picker has closed. Looked at after the focus has
  // settled on where it went.
  function payOwedDraws() {
    if (!hasDocument) return;
    if (panelOwed) {
      const panel = $('#onlinePanel');
      if (!panel || S.view !== 'multiplayer') panelOwed = false;
      else if (!panelFieldFocused(panel)) drawOnline(false);
    }
    if (lobbyOwed) {
      if (S.view !== 'multiplayer' || !inLobby()) lobbyOwed = false;
      else if (!lobbyHeld()) redrawLobby();
    }
  }
  const payLater = () => setTimeout(() => guarded(payOwedDraws), 0);
  if (hasDocument) document.addEventListener('focusout', payLater, true);
  addToPart('closeColorPop', () => {
    if (lobbyOwed) payLater();
  });

  // ---- the poll

  // The desktop notifications a poll raises from the notice list: the entries
  // past the first `seen`.
  function noticeAlerts(list, seen, me, hosting, muted) {
    const out = [];
    if (!Array.isArray(list) || list.length <= seen) return out;
    const bare = String(me || '').replace(/[^A-Za-z0-9_-]/g, '');
    const named = bare ? new RegExp('(^|[^A-Za-z0-9_])' + bare + '($|[^A-Za-z0-9_])', 'i') : null;
    for (const n of list.slice(seen)) {
      if (!n || typeof n !== 'object') continue;
      const text = String(n.text === undefined || n.text === null ? '' : n.text);
      if (n.kind === 'chat') {
        if (n.name !== me && !muted(n.name) && named && named.test(text)) out.push(String(n.name) + ': ' + text);
      } else if (n.kind === 'info') {
        if (hosting && /joined$/.test(text)) out.push(text + ' your lobby');
        else if (text.includes('launched the game')) out.push('The game is starting');
      }
    }
    return out;
  }

  // Why the lobby session ended when the player did not leave it: the newest
  // warning the back end added to the notice list since the last poll (the
  // host removed them, the lobby closed, the sign-in ran out). Empty when the
  // session goes on, or nothing new says why.
  function sessionEndNotice(held, o, seen) {
    if (!held || !held.member || o.member) return '';
    const notes = Array.isArray(o.chat) ? o.chat : [];
    const fresh = notes.slice(Math.min(seen, notes.length)).filter((n) => n && n.kind === 'warn' && n.text);
    return fresh.length ? String(fresh[fresh.length - 1].text) : '';
  }

  // The game thread's last word on an online game, and the report lines that
  // say what of the battle didn't go through (a replay the game never wrote among them).
  const CLOSING_NOTICE = /^(The game is over|Your game stopped unexpectedly|Back in the lobby: |The online game ended: |The battle is over for you|Coming back into the battle failed: )/;
  // After a leave, the end also says when the result reached the server (one
  // that didn't is among the failed lines): the player who left saw only
  // that it was being sent.
  const RESULT_IN = 'Its result reached the server.';
  const REPORT_FAILED = new RegExp('^(The result couldn\'t be reported: |The replay could not go to the vault: |The replay could not be read: |' +
    'The result was sent, but |The replay was sent to the vault, but |The result and the replay couldn\'t be sent: |' +
    'No replay of this game was found for the vault$)');

  // How an online game ended, when its closing notice is among the notices
  // past the first `seen`: that notice and the failed report lines. Null when
  // no game closed since.
  function battleEnd(o, seen, left) {
    const notes = Array.isArray(o.chat) ? o.chat : [];
    const closing = notes.slice(Math.min(seen, notes.length))
      .filter((n) => n && n.kind !== 'chat' && !n.name && CLOSING_NOTICE.test(String(n.text || ''))).pop();
    if (!closing) return null;
    const lines = Array.isArray(o.lines) ? o.lines : [];
    const result = left && battleOf(o).result === 'in' ? RESULT_IN : '';
    return { notice: String(closing.text), result, failed: lines.filter((l) => typeof l === 'string' && REPORT_FAILED.test(l)) };
  }
  // What the toast and the card say after the closing notice: what became of
  // the result and the failed lines. The notice of a game that stopped
  // mid-battle says already what became of its result and of its replay;
  // the lines don't say it again.
  function battleEndMore(end) {
    if (/^Your game stopped unexpectedly/.test(end.notice)) return { result: '', failed: [] };
    return { result: end.result, failed: end.failed };
  }
  // The toast's words: the closing notice alone, or followed by the rest, each a sentence.
  function battleEndText(end) {
    const { result, failed } = battleEndMore(end);
    const more = [result, ...failed].filter((t) => t);
    if (!more.length) return end.notice;
    return [end.notice, ...more].map((t) => (/[.!?…]$/.test(t) ? t : t + '.')).join(' ');
  }

  let onlinePolls = 0;  // calls of online_info not yet answered
  let noticesLooked = false;  // a poll has noted the notice list

  function lobbyListDue(o, force) {
    return o.configured && o.user && !o.running && !o.member && S.view === 'multiplayer' &&
      (force || S.lobbiesAt === undefined || clock.now() - S.lobbiesAt > LOBBY_LIST_MS);
  }

  let liveAt;
  async function refreshOnline(force) {
    if (typeof Api.onlineInfo !== 'function') return;
    onlinePolls++;
    let o;
    let lobbies = S.onlineLobbies;
    let listRefused = S.lobbiesRefused;
    let signInLost = '';  // the server's words when it asked for a new sign-in
    try {
      o = recordOrNull(await Api.onlineInfo());
      if (!o) return;  // a failed poll keeps what the page holds
      if (lobbyListDue(o, force) && typeof Api.onlineLobbies === 'function') {
        S.lobbiesAt = clock.now();
        const got = await Api.onlineLobbies();
        listRefused = '';
        if (!failed(got) && Array.isArray(got.lobbies)) lobbies = got.lobbies;
        else if (/sign in/i.test(errorText(got, ''))) {
          lobbies = null;
          o = Object.assign({}, o, { user: null });
          signInLost = errorText(got, '');
        } else listRefused = errorText(got, 'That didn\'t work.');
      }
    } finally {
      onlinePolls--;
    }
    const t = clock.now();
    if (o.configured && o.user && S.view === 'multiplayer' && !o.member && (liveAt === undefined || t - liveAt > SLOW_LIST_MS)) {
      liveAt = t;
      guarded(() => callPart('refreshLive'));
    }
    if (o.configured && o.user && !o.running && !o.member && typeof Api.onlineRejoinable === 'function' &&
        (S.rejoinAt === undefined || t - S.rejoinAt > SLOW_LIST_MS)) {
      S.rejoinAt = t;
      ask('onlineRejoinable').then((answer) => {
        const battles = !failed(answer) && Array.isArray(answer.battles) ? answer.battles : [];
        if (same(battles, S.rejoinable)) return;
        S.rejoinable = battles;
        if (S.view === 'multiplayer' && !inLobby()) drawOnline(true);
      });
    }

    const wasLobby = inLobby();
    const changed = !same(o, S.online) || !same(lobbies, S.onlineLobbies) || listRefused !== S.lobbiesRefused;
    const held = S.online || {};
    const ended = !!held.running && !o.running;
    const accountChanged = (held.user || null) !== (o.user || null) || (held.launcher || null) !== (o.launcher || null);
    const endedWhy = sessionEndNotice(held, o, S.chatSeen);
    // The first poll after a load finds the last game's end among all the
    // notices: it is put back on the panel, but not told again.
    // Whether the player had left the game by its end: the last running poll says.
    if (o.running) S.battleLeft = !!o.left;
    const gameEnd = battleEnd(o, noticesLooked ? S.chatSeen : 0, !!S.battleLeft);
    S.online = o;
    S.onlineLobbies = lobbies;
    S.lobbiesRefused = listRefused;
    if (accountChanged) panelTyped = Object.create(null);
    // A battle's end stays on the panel until the player is in a lobby or a game again.
    if (o.member || o.running) S.battleEnd = null;
    else if (gameEnd) S.battleEnd = gameEnd;
    // How the game ended says more than the lobby closing around it; else,
    // dropped back to the panel or the sign-in form, the player is told why.
    if (gameEnd && noticesLooked) tell(battleEndText(gameEnd), 10000);
    else if (endedWhy || signInLost) tell(endedWhy || signInLost, 8000);
    const isLobby = inLobby();

    if (ended) {
      callPart('forgetVault');
      ask('replays').then((answer) => {
        const list = listOrNull(answer);
        if (list) S.replays = list;
      });
    }

    if (S.view === 'multiplayer' && (wasLobby || isLobby)) {
      if (changed || force || wasLobby !== isLobby) redrawLobby();
    } else if (changed || force) {
      drawOnline(force);
    }
    // An open mods window shows the lobby's mods as they are now; a poll that
    // changed nothing leaves its list as drawn.
    if (S.modsFor === 'lobby') guarded(() => callPart('drawMods'));
    const gameChanged = !!held.running !== !!o.running || !!held.left !== !!o.left || resultBeingSent(held) !== resultBeingSent(o) ||
      gameEndedSay(held) !== gameEndedSay(o);
    if (hasDocument && (accountChanged || wasLobby || isLobby || gameChanged)) {
      drawUserChip();
      if (!S.updating) drawDock();
    }
    guarded(() => callPart('discordUpdate'));
    if (isLobby) {
      guarded(queueAutoLaunch);
      guarded(fetchMissing);
    }

    // Files fetched for the lobby: the catalog and the mods are read again. The
    // first count is only noted, as the page's start has just read both.
    if (o.fetched !== undefined && o.fetched !== null && o.fetched !== S.fetchedSeen) {
      const first = S.fetchedSeen === undefined;
      S.fetchedSeen = o.fetched;
      if (!first) {
        const [maps, mods] = await Promise.all([ask('maps'), ask('mods')]);
        const m = listOrNull(maps);
        if (m) takeMaps(m, true);
        const md = listOrNull(mods);
        if (md) takeMods(md);
        if (hasDocument) render();
      }
    }

    // The first poll only notes the list. A list shorter than the one seen
    // belongs to a new session (another lobby): its entries so far count as
    // seen, so its later ones notify rather than waiting to pass the old count.
    const notes = Array.isArray(o.chat) ? o.chat : [];
    if (notes.length < S.chatSeen) S.chatSeen = notes.length;
    if (notes.length > S.chatSeen) {
      const hosting = isLobby && o.lobby && o.lobby.host_id === o.me;
      if (noticesLooked) for (const body of noticeAlerts(notes, S.chatSeen, o.user, hosting, isMutedName)) guarded(alertDesk, body);
      S.chatSeen = notes.length;
    }
    noticesLooked = true;
    followGameAway();
  }
  part.refreshOnline = refreshOnline;
  // The online state asked afresh, for the areas that need it before the next poll; a failed ask keeps what was held.
  part.reloadOnline = async () => {
    if (typeof Api.onlineInfo !== 'function') return;
    S.online = recordOrNull(await ask('onlineInfo')) || S.online;
  };
  // A change's own answer: the lobby as it now is, at once, in an open mods
  // window too (the next poll finds nothing changed to draw).
  part.takeLobby = (lobby) => {
    if (!lobby || typeof lobby !== 'object' || !S.online) return;
    S.online.lobby = lobby;
    if (S.modsFor === 'lobby') guarded(() => callPart('drawMods'));
  };
  // The core's 1 s tick: a tick that finds the last call unanswered does nothing.
  part.onlinePoll = (force) => (force || onlinePolls === 0 ? refreshOnline(!!force) : undefined);

  // Away from the Multiplayer view the online state is still followed while
  // this launcher's online game runs, so the dock can say when it has ended.
  let awayTimer = null;
  function followGameAway() {
    const away = hasDocument && S.view !== 'multiplayer' && !!(S.online && S.online.running);
    if (away && awayTimer === null) {
      awayTimer = setInterval(() => guarded(() => part.onlinePoll(false)), 1000);
    } else if (!away && awayTimer !== null) {
      clearInterval(awayTimer);
      awayTimer = null;
    }
  }
  part.followGameAway = followGameAway;

  // The dock's row once the game has exited after its battle, in its lobby or out of it.
  function gameEndedRow(o) {
    const say = gameEndedSay(o);
    return say ? { led: 'busy', title: GAME_ENDED_TITLE, bar: true, sub: esc(say), button: { label: 'Working', disabled: true } } : null;
  }

  // Wherever the player is, the dock says that an online game still runs (in
  // its lobby the lobby's own row says the game is starting): a battle that
  // goes on after its lobby closed, or a game closing after a leave.
  addDockRow(3, () => {
    const o = S.online;
    if (!o || !o.running || inLobby()) return null;
    // After a leave the dock says what the panel says.
    if (o.left) {
      return {
        led: 'busy', title: LEFT_TITLE, bar: true, sub: esc(leftSay(o)),
        button: { label: 'Working', disabled: true },
      };
    }
    const ended = gameEndedRow(o);
    if (ended) return ended;
    return {
      led: 'busy', title: 'Your online game is running', bar: true,
      sub: esc((o.lobby && o.lobby.name) || 'Online game'),
      button: { label: 'In game', disabled: true },
    };
  });

  // ---- actions

  const fieldText = (id) => {
    const f = hasDocument ? document.getElementById(id) : null;
    return f && typeof f.value === 'string' ? f.value.trim() : '';
  };
  const fieldRaw = (id) => {
    const f = hasDocument ? document.getElementById(id) : null;
    return f && typeof f.value === 'string' ? f.value : '';
  };

  // The connection test counts for hosting while it is good to read and fresh.
  const netFresh = (check, t) => !!check && !check.busy && !failed(check) && typeof check.at === 'number' &&
    t - check.at <= NET_TEST_FRESH_MS;

  async function hostLobby(anyway) {
    if (!anyway && typeof Api.netTest === 'function' && !netFresh(S.netCheck, clock.now())) {
      tell('Testing your connection first…', 3000);
      await runNetTest();
    }
    if (!anyway && netFresh(S.netCheck, clock.now()) && S.netCheck.verdict === 'poor') {
      S.hostCheck = true;
      drawOnline(true);
      tell('Your connection tested poor: see why above, or press Host anyway.', 7000);
      return null;
    }
    S.hostCheck = false;
    if (hasDocument && document.getElementById('onGameName')) S.hostName = fieldText('onGameName');
    store.set('hostName', S.hostName);
    callPart('fitSlots');
    const m = mapOf(S.map);
    const slots = Array.isArray(S.slots) ? S.slots : [];
    const config = Object.assign({
      name: S.hostName,
      map: S.map,
      locked: !!S.hostLocked,
      spots: Math.max(2, m && Number(m.players) > 0 ? Number(m.players) : 8),
      setup: {
        options: Object.assign({}, S.options),
        mods: modsOn().map((x) => ({ uid: x.uid, info: x.info })),
        slots: slots.map((s) => ({ kind: s.kind, ai: s.ai, faction: s.faction, team: s.team, color: s.color })),
      },
      faction: myFaction(),
    }, gameSettings());
    return Api.onlineHost(config);
  }

  // One online action; every answer is read, never thrown.
  async function onlineDo(what) {
    let answer;
    if (what === 'signin') answer = await Api.onlineSignin(fieldText('onName'), fieldRaw('onPass'));
    else if (what === 'signup') answer = await Api.onlineSignup(fieldText('onInvite'), fieldText('onNewName'), fieldRaw('onNewPass'));
    else if (what === 'signout') answer = await Api.onlineSignout();
    else if (what === 'host' || what === 'hostAnyway') {
      answer = await hostLobby(what === 'hostAnyway');
      if (answer === null) return;
    } else if (what === 'leave') answer = await Api.onlineLeave();
    else if (what && typeof what === 'object' && 'rejoin' in what) {
      tell('Back into the battle: your game catches up, then you play on…', 6000);
      answer = await Api.onlineRejoin(what.rejoin, gameSettings());
      delete S.rejoinable;
    } else if (what && typeof what === 'object' && 'resume' in what) {
      tell('Opening a lobby of the saved game…', 4000);
      answer = await Api.onlineResume(Object.assign({ file: what.resume, locked: !!S.hostLocked, name: S.hostName }, gameSettings()));
    } else if (what && typeof what === 'object' && ('code' in what || 'id' in what)) {
      if ('code' in what && !what.code) {
        tell('Type the lobby\'s code first.', 3000);
        return;
      }
      tell('Joining…', 4000);
      const config = Object.assign({ faction: myFaction() }, 'code' in what ? { code: what.code } : { id: what.id }, gameSettings());
      answer = await Api.onlineJoin(config);
    } else {
      return;
    }
    if (failed(answer)) tell(errorText(answer, 'That didn\'t work.'), 7000);
    else if (what === 'signup') tell('Your account is made, and you\'re signed in.', 3500);
    if (what === 'signout') {
      S.onlineLobbies = null;
      S.lobbiesRefused = '';
    }
    await refreshOnline(true);
  }
  part.onlineDo = onlineDo;
  // A join taken from Discord.
  part.joinCode = (code) => onlineDo({ code: String(code).trim() });

  part.onlineClick = (el, name, e) => {
    if (name === '#onSignout') return onlineDo('signout');
    if (name === '#forgotToggle') {
      S.forgot = !S.forgot;
      drawOnline(true);
      return undefined;
    }
    if (name === '#onSignin') return onlineDo('signin');
    if (name === '#onSignup') return onlineDo('signup');
    if (name === '#onHost') return onlineDo('host');
    if (name === '#onHostAnyway') return onlineDo('hostAnyway');
    if (name === '#onLeave') return onlineDo('leave');
    if (name === '#onJoinCode') return onlineDo({ code: fieldText('onCode') });
    if (name === 'data-joinlobby') return onlineDo({ id: Number(el.getAttribute('data-joinlobby')) });
    if (name === 'data-rejoin') return onlineDo({ rejoin: Number(el.getAttribute('data-rejoin')) });
    if (name === 'data-resume') {
      if (hasDocument && S.view !== 'multiplayer') go('multiplayer');
      return onlineDo({ resume: el.getAttribute('data-resume') });
    }
    if (name === 'data-lock') {
      S.hostLocked = el.getAttribute('data-lock') === '1';
      store.set('hostLocked', S.hostLocked);
      drawOnline(true);
    }
    return e && undefined;
  };

  part.onlineChange = (el, name) => {
    if (name !== '#hideModded') return;
    S.hideModded = !!el.checked;
    store.set('hideModded', S.hideModded);
    drawOnline(true);
  };

  addToPart('input', (id, el) => {
    if (id !== 'onGameName') return;
    S.hostName = el.value;
    store.set('hostName', S.hostName);
  });

  // ---- ranked queue

  // "0:07", "12:05".
  const queueClock = (seconds) => {
    const s = Math.max(0, Math.floor(Number(seconds) || 0));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  };

  function queueLine(q) {
    return queueClock(q.seconds) + ' · ' + (q.in_queue === undefined || q.in_queue === null ? 1 : q.in_queue) +
      ' in the queue · ratings within ' + (q.window === undefined || q.window === null ? 200 : q.window);
  }

  function queueHtml() {
    if (typeof Api.onlineQueue !== 'function') return '';
    const q = S.queue;
    let body;
    if (q) {
      body = '<div><b>Looking for an opponent…</b> <span class="faint">' + esc(queueLine(q)) + '</span></div>' +
        '<button class="btn" id="queueLeave">Cancel</button>';
    } else {
      const me = S.me && S.me.rated ? 'Your rating: <b>' + esc(S.me.rating) + '</b>.' : '';
      body = '<div class="muted">An opponent near your rating, on one of the game\'s two-player maps; a rated game. ' + me + '</div>' +
        '<button class="btn primary" id="queueJoin"' + (onlineReady() ? '' : ' disabled') + '>Find a match</button>';
    }
    return '<div class="net-card"><div class="lbl">Ranked 1v1</div><div class="row">' + body + '</div></div>';
  }

  const plural = (n, one, many) => (Number(n) === 1 ? one : many);

  // What the connection card says of the last test.
  function netCheckText(check) {
    if (!check) return { text: 'Test it before you host: twenty trips to the game\'s relay.' };
    if (check.busy) return { text: 'Testing…' };
    if (failed(check)) return { tag: 'Failed', text: errorText(check, '') };
    const tag = check.verdict === 'good' ? 'Good' : check.verdict === 'fair' ? 'Fair' : 'Poor';
    const relay = check.relay || {};
    const text = Number(relay.back) >= 1
      ? relay.median + ' ms to the relay · ' + Math.round(Number(relay.loss)) + '% lost · ' + relay.jitter + ' ms jitter'
      : 'the relay didn\'t answer';
    return { tag, text, advice: Array.isArray(check.advice) ? check.advice : [] };
  }

  function serverLine(st) {
    if (!st || failed(st)) return '';
    const live = st.live ? ' · ' + st.live + ' live' : '';
    return 'The server: ' + st.online + ' online · ' + st.lobbies + plural(st.lobbies, ' lobby', ' lobbies') + ' · ' +
      st.games_running + plural(st.games_running, ' battle', ' battles') + ' under way' + live + ' · server ' + st.version;
  }

  function netCardHtml() {
    if (typeof Api.netTest !== 'function') return '';
    const said = netCheckText(S.netCheck);
    const tone = { Good: 'accent', Fair: 'gold', Poor: 'warn', Failed: 'warn' }[said.tag] || '';
    const advice = (said.advice || []).map((a) => '<div>' + esc(a) + '</div>').join('');
    const server = serverLine(S.status);
    return '<div class="net-card"><div class="row"><div><div class="lbl">Your connection</div>' +
      (said.tag ? '<span class="tag ' + tone + '">' + esc(said.tag) + '</span> ' : '') + '<span class="muted">' + esc(said.text) + '</span>' +
      advice + '</div><div class="row" style="margin-left:auto">' +
      (S.hostCheck ? '<button class="btn warn" id="onHostAnyway">Host anyway</button>' : '') +
      '<button class="btn" id="netTest"' + (S.netCheck && S.netCheck.busy ? ' disabled' : '') + '>Test my connection</button></div></div>' +
      (server ? '<div class="faint">' + esc(server) + '</div>' : '') + '</div>';
  }

  async function runNetTest() {
    if (typeof Api.netTest !== 'function') return undefined;
    S.netCheck = { busy: true };
    drawOnline(true);
    let answer = await Api.netTest();
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) answer = { ok: false, error: 'That didn\'t work.' };
    S.netCheck = Object.assign({}, answer, { at: clock.now() });
    drawOnline(true);
    return answer;
  }

  function stopQueueTimer() {
    clearInterval(S.queueTimer);
    delete S.queueTimer;
  }

  async function queueDo(join) {
    const config = Object.assign(gameSettings(), { faction: myFaction() });
    const answer = await Api.onlineQueue(!!join, config);
    if (failed(answer)) {
      tell(errorText(answer, 'That didn\'t work.'), 6000);
      return;
    }
    S.queue = join ? { queued: true, seconds: 0, in_queue: answer.in_queue } : null;
    stopQueueTimer();
    if (join) S.queueTimer = setInterval(() => guarded(queueTick), QUEUE_POLL_MS);
    drawOnline(true);
  }

  let queuePolls = 0;
  // A tick that finds the last poll unanswered does nothing.
  const queueTick = () => (queuePolls === 0 ? queuePoll() : undefined);

  async function queuePoll() {
    if (typeof Api.onlineQueuePoll !== 'function') return;
    queuePolls++;
    let answer;
    try {
      answer = await Api.onlineQueuePoll(gameSettings());
    } finally {
      queuePolls--;
    }
    if (failed(answer)) return;
    if (answer.matched) {
      stopQueueTimer();
      S.queue = null;
      tell('Match found: into its lobby', 5000);
      guarded(alertDesk, 'Match found: your ranked game is starting');
      if (hasDocument && S.view !== 'multiplayer') go('multiplayer');
      await refreshOnline(true);
      return;
    }
    if (answer.queued) S.queue = answer;
    else {
      S.queue = null;
      stopQueueTimer();
    }
    if (S.view === 'multiplayer' && !inLobby()) drawOnline(false);
  }

  // The ranked lobby's host launches as soon as nothing stands in the way, once per lobby.
  function queueAutoLaunch() {
    const o = S.online;
    const lobby = o && o.lobby;
    if (!inLobby() || !lobby.queue || lobby.host_id !== o.me || lobby.starting || o.running) return undefined;
    if (S.queueLaunched === lobby.id) return undefined;
    if (lobbyProblems(lobby).length !== 0) return undefined;
    S.queueLaunched = lobby.id;
    return lobbyLaunch();
  }

  part.queueClick = (el, name) => {
    if (name === '#netTest') return runNetTest();
    if (name === '#queueJoin') return queueDo(true);
    if (name === '#queueLeave') return queueDo(false);
    return undefined;
  };

  Object.assign(forTests, {
    clock, noticeAlerts, lobbyListHtml, seatNames, queueClock, queueLine, netCheckText, serverLine, netFresh, myFaction,
    onlineHtml, refreshOnline, onlineDo, queuePoll, queueAutoLaunch,
  });
  // (end of Multiplayer, queue and connection test)

