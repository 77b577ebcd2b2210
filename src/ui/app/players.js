  // ---- players, Discord and the notice ----------------------------------------------
  // Players, profiles, friends, admin tools, Discord and the server's notice.
  //
  // Draws Players, profiles, friends, admin tools, the Discord status and the server's notice.
  // Owns S.me, S.players, S.playersFailed, S.profile, S.profileData, S.friends, S.friendDraft, S.reportFor, S.reportText, S.mutedNames,
  //   S.adminReports, S.reportsFailed, S.noticeText, S.noticeMinutes, S.notice, S.discord, S.plTimer, S.battleStart.
  // Takes from the core: D, hasDocument, failed, recordOrNull, same, forTests, errorText, whyNoList, listFailedHtml, store, S, $, esc,
  //   wholeNameTitle, nameHtml, shortNameHtml, mapOf, when, part, addToPart, callPart, quiet, guarded, ask, inLobby, signedIn, views, go.
  // Takes from chat.js: socialEnv, socialList, chatInt, namesMatch, socialText, socialRedraw, pdot,
  //   socialPanel, socialGate, friendsSorted, drawChat.

  const socialPlural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');
  const socialCount = (value) => (Number.isFinite(Number(value)) ? Math.trunc(Number(value)) : 0);
  const isFriend = (name) => (S.friends || []).some((f) => f.name === name);
  const socialMapName = (folder) => {
    const m = mapOf(folder);
    return (m && m.name) || String(folder ?? '');
  };
  // Whether the player muted NAME's chat (the lobby, the Chat page and the notices skip it).
  const isMutedName = (name) => Array.isArray(S.mutedNames) && S.mutedNames.includes(name);
  // A name from the server, cut when very long (whole in the title).
  const nameLink = (name) => '<button class="link" data-profile="' + esc(name) + '"' + wholeNameTitle(name) + '>' + shortNameHtml(name) + '</button>';
  const GAME_RESULTS = { victory: 'Won', defeat: 'Lost', draw: 'Draw' };
  const resultTag = (result) => GAME_RESULTS[result] || '—';

  async function loadMe() {
    if (typeof Api.onlineMe !== 'function' || !signedIn()) return;
    const answer = await Api.onlineMe();
    if (failed(answer)) return;
    const triple = (m) => (m ? [m.admin, m.rating, m.rated] : null);
    const changed = !same(triple(S.me), triple(answer));
    S.me = answer;
    if (answer.admin === true && S.view === 'players' && S.adminReports === null) guarded(loadReports);
    if (changed && (S.view === 'players' || S.view === 'maps')) socialRedraw();
  }

  async function loadPlayers() {
    if (typeof Api.onlinePlayers !== 'function' || !signedIn()) return;
    const answer = await Api.onlinePlayers(S.playerSearch);
    const got = !failed(answer) && Array.isArray(answer.players);
    S.players = got ? answer.players.filter((p) => p && typeof p === 'object') : [];
    S.playersFailed = got ? '' : whyNoList(answer);
    if (S.view === 'players') socialRedraw();
  }

  function openProfile(name) {
    S.profile = String(name ?? '');
    S.profileData = null;
    S.reportFor = null;
    if (S.view !== 'players') {
      go('players');
      return;
    }
    socialRedraw();
    guarded(loadProfile);
  }

  async function loadProfile() {
    const name = S.profile;
    if (name === null || typeof Api.onlinePlayer !== 'function') return;
    const answer = await Api.onlinePlayer(name);
    if (S.profile !== name) return;  // another player was chosen meanwhile
    S.profileData = failed(answer) ? { error: errorText(answer, 'No player has that name.') } : answer;
    if (S.view === 'players') socialRedraw();
  }

  // The profile's texts: rating caption, record and faction shares.
  function profileTexts(p) {
    const rated = socialCount(p.rated);
    const games = socialCount(p.games);
    const draws = socialCount(p.draws);
    const counts = p.factions && typeof p.factions === 'object' ? p.factions : {};
    const played = D.factions.map((f) => ({ id: f.id, name: f.name, color: f.color, count: socialCount(counts[f.id]) }))
      .filter((f) => f.count > 0);
    const total = played.reduce((sum, f) => sum + f.count, 0);
    for (const f of played) {
      f.share = (f.count * 100) / total;
      f.percent = Math.floor(f.share + 0.5);  // to the nearest whole number, halves upward
    }
    return {
      rating: rated > 0 ? String(socialCount(p.rating)) : '—',
      caption: rated > 0 ? 'rating · ' + socialPlural(rated, 'rated game') : 'not rated yet',
      record: socialCount(p.wins) + ' won · ' + socialCount(p.losses) + ' lost' + (draws > 0 ? ' · ' + draws + ' drawn' : '') +
        ' (' + socialPlural(games, 'game') + ')',
      factions: played,
      shares: played.map((f) => f.name + ' ' + f.percent + '%').join(' · '),
    };
  }

  // The rows of a table of online games, seen from the player WHO.
  function gameRows(games, who) {
    return socialList(games).filter((g) => g && typeof g === 'object').map((g) => {
      const armies = socialList(g.armies).filter((a) => a && typeof a === 'object');
      const names = armies.map((a) => {
        const ai = D.ais.find((x) => x.key === a.ai);
        const shown = a.user === undefined || a.user === null ? esc(ai ? ai.name : 'AI') : nameLink(a.name);
        return shown + (a.result === 'victory' ? ' ★' : '');
      }).join(' · ');
      const own = armies.find((a) => a.user !== undefined && a.user !== null && namesMatch(a.name, who));
      const result = g.status === 'playing' ? 'Playing' : resultTag(own && own.result);
      let rated;
      if (g.rated === true) {
        const gain = own && Number.isFinite(own.before) && Number.isFinite(own.after) ? own.after - own.before : null;
        rated = 'Rated' + (gain === null ? '' : ' ' + (gain >= 0 ? '+' + gain : String(gain)));
      } else {
        rated = '<span title="' + esc(g.why) + '">Unrated</span>';
      }
      const watchButton = g.replay !== undefined && g.replay !== null
        ? '<button class="btn tiny" data-vault="' + esc(g.replay) + '">Watch</button>' : '';
      return '<tr><td>' + esc(when(g.started)) + '</td><td>' + nameHtml(String(socialMapName(g.map))) + '</td><td>' + names + '</td><td>' +
        esc(result) + '</td><td>' + rated + '</td><td>' + watchButton + '</td></tr>';
    }).join('');
  }

  const ADMIN_TOOLS = {
    mute24: ['mute', 24, 0],
    unmute: ['mute', 0, 0],
    ban7: ['ban', 0, 7],
    banForGood: ['ban', 0, 0],
    unban: ['unban', 0, 0],
  };
  const toolButton = (tool, name, label) => '<button class="btn" data-admin="' + tool + '" data-name="' + esc(name) + '">' + label + '</button>';

  function profileHtml() {
    const name = S.profile;
    const data = S.profileData;
    if (name === null) return '<p class="faint">Click a player\'s name for their page: their rating, their record and their last games.</p>';
    if (data === null) return '<p class="faint">Looking for ' + nameHtml(String(name)) + '…</p>';
    if (data.error !== undefined) return '<p class="faint">' + esc(data.error) + '</p>';
    const t = profileTexts(data);
    const shown = socialText(data.name, name);
    const tags = [['online', 'Online', 'accent'], ['in_lobby', 'In a lobby', 'accent'], ['admin', 'Admin', 'gold'],
      ['banned', 'Banned', 'warn'], ['muted', 'Muted', 'soon']]
      .filter(([key]) => data[key] === true).map(([, label, tone]) => '<span class="tag ' + tone + '">' + label + '</span>').join(' ');
    let html = '<div class="profile-top"><div><h2>' + nameHtml(String(shown)) + (data.you === true ? ' (you)' : '') + '</h2><div class="row">' + tags + '</div></div>' +
      '<div class="big-rating">' + esc(t.rating) + '<small>' + esc(t.caption) + '</small></div></div>' +
      '<dl class="kv"><dt>Record</dt><dd>' + esc(t.record) + '</dd><dt>Joined</dt><dd>' + esc(when(data.created)) + '</dd>' +
      (Number(data.last_seen) > 0 && data.online !== true ? '<dt>Last here</dt><dd>' + esc(when(data.last_seen)) + '</dd>' : '') + '</dl>';
    if (t.factions.length) {
      html += '<div class="lbl" style="margin-top:12px">Factions played</div><div class="fac-bar">' +
        t.factions.map((f) => '<span style="width:' + f.share.toFixed(2) + '%;background:' + esc(f.color) + '" title="' +
          esc(f.name + ': ' + f.count) + '"></span>').join('') + '</div><p class="faint">' + esc(t.shares) + '</p>';
    }
    if (data.you !== true) {
      const friendButton = typeof Api.onlineFriend !== 'function' ? ''
        : isFriend(shown) ? '<button class="btn" data-friend="' + esc(shown) + '" data-add="0">Remove friend</button>'
          : '<button class="btn primary" data-friend="' + esc(shown) + '" data-add="1">Add friend</button>';
      let tools = '';
      if (S.me && S.me.admin === true) {
        tools = (data.muted === true ? toolButton('unmute', shown, 'Unmute (admin)') : toolButton('mute24', shown, 'Mute 24 hours (admin)')) +
          (data.banned === true ? toolButton('unban', shown, 'Unban')
            : toolButton('ban7', shown, 'Ban 7 days') + toolButton('banForGood', shown, 'Ban for good')) +
          '<button class="btn" data-adminreset="' + esc(shown) + '" title="A one-time code they set a new password with">Reset code</button>';
      }
      html += '<div class="row" style="margin-top:14px">' + friendButton +
        '<button class="btn" data-mutename="' + esc(shown) + '" title="On this PC only: their lines are hidden in your lobby chat">' +
        (isMutedName(shown) ? 'Show their chat' : 'Mute their chat') + '</button>' +
        '<button class="btn" data-report="' + esc(shown) + '">Report</button>' + tools + '</div>';
      if (S.reportFor === shown || S.reportFor === name) {
        html += '<div class="row" style="margin-top:12px"><input type="text" id="reportText" maxlength="500" style="flex:1 1 260px" ' +
          'placeholder="What happened (the lobby\'s last chat lines go with it)" value="' + esc(S.reportText) + '">' +
          '<button class="btn primary" id="reportSend">Send the report</button><button class="btn" id="reportCancel">Cancel</button></div>';
      }
    }
    const rows = gameRows(data.recent, shown);
    html += '<div class="lbl" style="margin-top:16px">Last games</div>' + (rows
      ? '<table class="games"><thead><tr><th>Played</th><th>Map</th><th>Armies</th><th>Result</th><th></th><th></th></tr></thead><tbody>' + rows + '</tbody></table>'
      : '<p class="faint">No online game yet.</p>');
    return html;
  }

  function playersListHtml() {
    const searching = S.playerSearch.trim() !== '';
    const mine = S.me && S.me.rated ? 'You: ' + esc(S.me.rating) : '';
    let body = '<div class="filters"><input type="search" id="plSearch" placeholder="Find a player" value="' + esc(S.playerSearch) + '"></div>';
    if (S.players === null) body += '<p class="faint">Looking…</p>';
    else if (S.playersFailed) body += listFailedHtml('The players\' list', S.playersFailed);
    else if (!S.players.length) {
      body += '<p class="faint">' + (searching ? 'No player\'s name starts with that.'
        : 'Nobody is rated yet. A rated game: two sides of players, no AI, no sim mods, three minutes at least.') + '</p>';
    } else {
      body += '<table><thead><tr><th>#</th><th>Player</th><th>Rating</th><th>Games</th><th>Wins</th></tr></thead><tbody>' +
        S.players.map((p, i) => '<tr><td>' + (searching ? '' : i + 1) + '</td><td>' + nameLink(p.name) + '</td><td>' +
          (p.rated ? esc(p.rating) : '—') + '</td><td>' + esc(socialCount(p.games)) + '</td><td>' + esc(socialCount(p.wins)) + '</td></tr>').join('') +
        '</tbody></table>';
    }
    return socialPanel(searching ? 'Found' : 'The best rated', mine, body);
  }

  // Where a friend is, as the Players page says it.
  function friendWhere(f) {
    const lobby = f.lobby && typeof f.lobby === 'object' ? f.lobby : null;
    if (lobby) {
      if (lobby.in_game === true) return 'in a battle on ' + socialMapName(lobby.map);
      if (lobby.queue) return 'in a ranked match (' + socialCount(lobby.players) + ')';
      return 'in the lobby ' + String(lobby.name ?? '') + ' (' + socialCount(lobby.players) + ')';
    }
    if (f.online === true) return 'online';
    return Number(f.last_seen) > 0 ? 'last here ' + when(f.last_seen) : 'offline';
  }

  function friendsHtml() {
    if (typeof Api.onlineFriends !== 'function') return '';
    const friends = S.friends;
    let body;
    if (friends === null) body = '<p class="faint">Looking…</p>';
    else if (!friends.length) body = '<p class="faint">No friends yet. Add one by name, or from their page.</p>';
    else {
      body = friendsSorted().map((f) => {
        const lobby = f.lobby && typeof f.lobby === 'object' ? f.lobby : null;
        const join = lobby && lobby.in_game !== true && lobby.locked !== true && !lobby.queue && !inLobby() && chatInt(lobby.id) !== null
          ? '<button class="btn tiny" data-joinlobby="' + lobby.id + '">Join</button>' : '';
        return '<div class="chat-person">' + '<span>' + nameLink(f.name) + (f.rated ? ' <span class="faint">' + esc(f.rating) + '</span>' : '') +
          '<br><small class="faint">' + pdot(f.online === true) + ' ' + esc(friendWhere(f)) + '</small></span>' +
          (join ? '<span style="margin-left:auto">' + join + '</span>' : '') + '</div>';
      }).join('');
    }
    body += '<div class="row" style="margin-top:10px"><input type="text" id="friendName" maxlength="20" placeholder="Add a friend by name" value="' +
      esc(S.friendDraft) + '"><button class="btn" id="friendAdd">Add</button></div>';
    const head = friends ? friends.filter((f) => f.online === true).length + ' online' : '';
    return socialPanel('Friends', esc(head), body);
  }

  function adminHtml() {
    if (!(S.me && S.me.admin === true)) return '';
    const minutes = socialCount(S.noticeMinutes);
    const choice = [0, 5, 10, 15, 30, 60].map((m) => '<option value="' + m + '"' + (m === minutes ? ' selected' : '') + '>' +
      (m === 0 ? 'no time' : 'in ' + m + ' minutes') + '</option>').join('');
    let reports;
    if (S.adminReports === null) reports = '<p class="faint">Looking…</p>';
    else if (S.reportsFailed) reports = listFailedHtml('The reports', S.reportsFailed);
    else if (!S.adminReports.length) reports = '<p class="faint">No open report.</p>';
    else {
      reports = S.adminReports.filter((r) => r && typeof r === 'object').map((r) => '<div class="report">' + nameHtml(String(r.by ?? '')) + ' reported ' +
        nameLink(r.about) + '<div class="faint">' + esc(when(r.created)) + (socialText(r.context, '') ? ' · ' + esc(r.context) : '') + '</div>' +
        '<div>' + esc(r.reason) + '</div>' + (socialText(r.chat, '') ? '<pre class="report-chat">' + esc(r.chat) + '</pre>' : '') +
        '<button class="btn tiny" data-repdone="' + esc(r.id) + '">Done</button></div>').join('');
    }
    return socialPanel('Admin', '<span class="tag gold">You\'re an admin</span>',
      '<div class="lbl">A notice before maintenance (every launcher shows it, and every open lobby)</div>' +
      '<div class="row"><input type="text" id="noticeText" maxlength="300" placeholder="What\'s happening" style="flex:1 1 220px" value="' +
      esc(S.noticeText || '') + '"><select id="noticeMinutes">' + choice + '</select>' +
      '<button class="btn primary" id="noticeSend">Send</button><button class="btn" id="noticeClear">Take it away</button></div>' +
      '<div class="lbl" style="margin-top:16px">Reports</div>' + reports +
      '<p class="faint" style="margin-top:12px">Maps waiting for you are on the Maps page, under Map vault.</p>');
  }

  const playersFrame = views.players;
  views.players = () => {
    const gate = socialGate(playersFrame, 'Ratings, players\' pages and their games are for players signed in.');
    if (gate) return gate;
    return pageHead('Online', TITLES.players, esc('Ratings move with every rated game: two sides of players, no AI, no sim mods, three minutes at least, and both sides\' games agreeing on who won. A new player shows 0 and climbs as their games make the server surer of them.')) +
      '<div class="home-grid players-grid"><div class="side-stack">' + friendsHtml() + playersListHtml() + '</div><div class="side-stack">' +
      socialPanel('Player', '', profileHtml()) + adminHtml() + '</div></div>';
  };

  // Opening the Players page: the own record, the list and the chosen player's page.
  function enterPlayers() {
    guarded(loadMe);
    guarded(loadPlayers);
    if (S.profile !== null) guarded(loadProfile);
  }

  // The friends that came online since the list BEFORE (a friend new to the list counts not).
  function friendsNowOnline(before, after) {
    return after.filter((f) => f.online === true && before.some((b) => b.name === f.name && b.online !== true)).map((f) => f.name);
  }

  async function loadFriends(quiet) {
    if (typeof Api.onlineFriends !== 'function' || !signedIn()) return;
    const answer = await Api.onlineFriends();
    if (failed(answer)) return;
    const list = socialList(answer.friends).filter((f) => f && typeof f === 'object' && typeof f.name === 'string');
    if (quiet === true && S.friends) {
      for (const name of friendsNowOnline(S.friends, list)) socialEnv.notify('Kestrune', name + ' is online');
    }
    const changed = !same(list, S.friends);
    S.friends = list;
    if (!changed) return;
    if (S.view === 'players') socialRedraw();
    else if (S.view === 'chat') drawChat();
  }

  async function friendChange(name, add) {
    const who = String(name ?? '').trim();
    if (who === '') {
      socialEnv.toast('Type a player\'s name.', 3000);
      return;
    }
    if (typeof Api.onlineFriend !== 'function') return;
    const answer = await Api.onlineFriend(who, add === true);
    if (failed(answer)) {
      socialEnv.toast(errorText(answer, 'That didn\'t work.'), 4000);
      return;
    }
    const spelled = socialText(answer.name, who);
    socialEnv.toast(spelled + (add === true ? ' is on your friends list.' : ' is off your friends list.'), 4000);
    S.friendDraft = '';
    const field = hasDocument ? $('#friendName') : null;
    if (field) field.value = '';
    await loadFriends(false);
    if (S.view === 'players' && S.profile !== null && namesMatch(S.profile, spelled)) socialRedraw();
  }

  async function sendReport() {
    const name = S.reportFor;
    const text = S.reportText.trim();
    if (name === null) return;
    if (text.length < 3) {
      socialEnv.toast('Say what happened.', 3000);
      return;
    }
    const answer = await Api.onlineReport(name, text);
    if (failed(answer)) {
      socialEnv.toast(errorText(answer, 'Not sent.'), 5000);
      return;
    }
    socialEnv.toast('Reported: an admin will look at it.', 5000);
    S.reportFor = null;
    S.reportText = '';
    socialRedraw();
  }

  // The local mute list, kept in the page's storage and handed whole to the
  // back end, which hides those players in battle too. A change the back end
  // refuses (its settings can't be written) is not made here either, so the
  // page never shows a mute the game won't apply. Changes run one after
  // another: each starts from the list the one before left.
  let muteChanges = Promise.resolve();
  function toggleMuteName(name) {
    muteChanges = muteChanges.then(() => guarded(changeMute, name));
    return muteChanges;
  }

  async function changeMute(name) {
    const list = S.mutedNames.slice();
    const at = list.indexOf(name);
    if (at >= 0) list.splice(at, 1);
    else list.push(name);
    if (typeof Api.setMuted === 'function') {
      const answer = await ask('setMuted', list);
      if (failed(answer)) {
        socialEnv.toast(errorText(answer, 'Not saved'), 6000);
        return;
      }
    }
    S.mutedNames = list;
    store.set('mutedNames', list);
    socialEnv.toast(at >= 0 ? name + '\'s lines show in your lobby chat again.'
      : name + '\'s lines are hidden in your lobby chat and in battle, on this PC.', 3500);
    socialRedraw();
  }

  async function loadReports() {
    if (!(S.me && S.me.admin === true) || typeof Api.onlineAdmin !== 'function') return;
    const answer = await Api.onlineAdmin('reports', {});
    const got = !failed(answer) && Array.isArray(answer.reports);
    S.adminReports = got ? answer.reports : [];
    S.reportsFailed = got ? '' : whyNoList(answer);
    if (S.view === 'players') socialRedraw();
  }

  async function adminDo(action, body) {
    const answer = await Api.onlineAdmin(action, body);
    const ok = !failed(answer);
    let said = errorText(answer, 'That didn\'t work.');
    if (ok) {
      said = action !== 'notice' ? 'Done.'
        : body.clear === true ? 'The notice is taken away.' : 'The notice is out: every launcher shows it within a minute.';
    }
    socialEnv.toast(said, 4500);
    if (action === 'report-done') guarded(loadReports);
    if (['mute', 'ban', 'unban'].includes(action) && S.profile !== null) {
      S.profileData = null;
      if (S.view === 'players') socialRedraw();
      guarded(loadProfile);
    }
    if (ok && action === 'notice') {
      S.noticeText = '';
      if (S.view === 'players') socialRedraw();
      guarded(pollNotice);
    }
  }

  async function adminReset(name) {
    const answer = await Api.onlineAdmin('reset', { name });
    socialEnv.toast(failed(answer) ? errorText(answer, 'That didn\'t work.')
      : 'Reset code for ' + name + ': ' + String(answer.code ?? '') + ' (good for a day, once)', 20000);
  }

  // A field's text as typed, or the empty text when the page lacks it.
  function typedText(id, placeholder) {
    if (!hasDocument) return '';
    const el = document.getElementById(id) || (placeholder ? document.querySelector('#view input[placeholder="' + placeholder + '"]') : null);
    return el && typeof el.value === 'string' ? el.value : '';
  }

  async function changePassword() {
    const old = typedText('pwOld');
    const next = typedText('pwNew');
    if (next !== typedText('pwNew2')) {
      socialEnv.toast('The two new passwords differ.', 4000);
      return;
    }
    const answer = await Api.onlinePassword(old, next);
    if (failed(answer)) {
      socialEnv.toast(errorText(answer, 'Not changed.'), 5000);
      return;
    }
    socialEnv.toast('Your password is changed.', 5000);
    for (const id of ['pwOld', 'pwNew', 'pwNew2']) {
      const el = hasDocument ? document.getElementById(id) : null;
      if (el) el.value = '';
    }
  }

  async function resetPassword() {
    const name = typedText('rsName', 'Your name').trim();
    const code = typedText('rsCode', 'Reset code (XXXX-XXXX)').trim();
    const answer = await Api.onlinePasswordReset(name, code, typedText('rsNew'));
    if (failed(answer)) {
      socialEnv.toast(errorText(answer, 'Not set.'), 6000);
      return;
    }
    socialEnv.toast('Your new password is set, and you\'re signed in.', 6000);
    S.forgot = false;
    if (typeof part.onlinePoll === 'function') {
      callPart('onlinePoll', true);
    } else {
      await callPart('reloadOnline');
      socialRedraw();
    }
  }

  // The Settings page's account panel.
  function passwordPanelHtml() {
    if (typeof Api.onlinePassword !== 'function' || !signedIn()) return '';
    return socialPanel('Your account', nameHtml(String(S.online.user)),
      '<div class="lbl">Change your password</div><div class="row">' +
      '<input type="password" id="pwOld" placeholder="Your password now" autocomplete="current-password">' +
      '<input type="password" id="pwNew" placeholder="A new one (8 or more)" autocomplete="new-password">' +
      '<input type="password" id="pwNew2" placeholder="The new one again" autocomplete="new-password">' +
      '<button class="btn primary" id="pwChange">Change it</button></div>');
  }

  part.playersClick = (el, name) => {
    const value = name.startsWith('data-') ? el.getAttribute(name) : null;
    switch (name) {
      case 'data-profile': return openProfile(value);
      case 'data-mutename': return toggleMuteName(value);
      case 'data-report':
        S.reportFor = value;
        S.reportText = '';
        return socialRedraw();
      case '#reportCancel':
        S.reportFor = null;
        return socialRedraw();
      case '#reportSend': return sendReport();
      case 'data-admin': {
        const tool = ADMIN_TOOLS[value];
        if (!tool) return undefined;
        return adminDo(tool[0], { name: el.getAttribute('data-name') || '', hours: tool[1], days: tool[2], reason: '' });
      }
      case 'data-adminreset': return adminReset(value);
      case 'data-repdone': {
        const id = Number(value);
        return adminDo('report-done', { id: Number.isFinite(id) ? id : value });
      }
      case '#noticeSend': return adminDo('notice', { text: S.noticeText || '', minutes: socialCount(S.noticeMinutes) });
      case '#noticeClear': return adminDo('notice', { clear: true });
      case '#friendAdd': return friendChange(S.friendDraft, true);
      case 'data-friend': return friendChange(value, el.getAttribute('data-add') === '1');
      case '#pwChange': return changePassword();
      case '#rsSend': return resetPassword();
      default: return undefined;
    }
  };
  part.playersChange = (el, name) => {
    if (name === '#noticeMinutes') S.noticeMinutes = socialCount(el.value);
  };
  // The search asks 300 ms after the last keystroke.
  addToPart('input', (id, el) => {
    if (id === 'reportText') S.reportText = el.value;
    else if (id === 'noticeText') S.noticeText = el.value;
    else if (id === 'friendName') S.friendDraft = el.value;
    if (id !== 'plSearch') return;
    S.playerSearch = el.value;
    clearTimeout(S.plTimer);
    S.plTimer = setTimeout(() => guarded(loadPlayers), 300);
  });
  part.loadPlayers = enterPlayers;
  part.loadMe = loadMe;
  part.loadFriends = loadFriends;
  part.openProfile = openProfile;
  part.nameLink = nameLink;
  part.toggleMuteName = toggleMuteName;
  part.friendChange = friendChange;
  part.adminDo = adminDo;
  part.passwordPanelHtml = passwordPanelHtml;

  // ---- Discord status

  let discordLast = '';

  // What the Discord profile shows, from the online state.
  function discordActivityOf(online, battleStart) {
    const lobby = online && online.lobby && typeof online.lobby === 'object' ? online.lobby : null;
    if (online && online.running === true && lobby) {
      const setup = lobby.setup && typeof lobby.setup === 'object' ? lobby.setup : {};
      return { details: 'In an online battle', state: socialMapName(setup.map || lobby.map), start: battleStart };
    }
    if (online && online.member === true && lobby && lobby.setup && typeof lobby.setup === 'object') {
      const size = socialList(lobby.members).length;
      return {
        details: 'In a lobby', state: socialMapName(lobby.setup.map), size, max: Math.max(size, socialList(lobby.setup.slots).length),
        party: String(lobby.id), join: lobby.queue || typeof lobby.code !== 'string' ? '' : lobby.code,
      };
    }
    return { details: 'In the launcher' };
  }

  function discordUpdate() {
    if (typeof Api.discordActivity !== 'function' || !(S.discord && S.discord.on === true && S.discord.configured === true)) return;
    const online = S.online;
    const inBattle = !!(online && online.running === true && online.lobby);
    // the battle's start is the moment the page first saw it, kept for the whole battle
    if (inBattle) S.battleStart = S.battleStart || Math.floor(socialEnv.now() / 1000);
    else S.battleStart = 0;
    const activity = discordActivityOf(online, S.battleStart);
    const text = JSON.stringify(activity);
    if (text === discordLast) return;
    discordLast = text;
    ask('discordActivity', activity);
  }

  async function toggleDiscord() {
    const answer = await ask('discordSet', !(S.discord && S.discord.on === true));
    if (failed(answer)) {  // not switched: the button keeps its state, and the player learns why
      socialEnv.toast(errorText(answer, 'Not saved'), 6000);
      return;
    }
    S.discord = recordOrNull(await ask('discordState')) || S.discord;
    discordLast = '';
    discordUpdate();
    socialRedraw();
  }

  function discordPanelHtml() {
    if (typeof Api.discordState !== 'function') return '';
    const d = S.discord;
    if (!(d && d.configured === true)) {
      return socialPanel('Discord', '', '<p class="faint">Not set up in this copy yet: it needs the project\'s Discord application.</p>');
    }
    const on = d.on === true;
    return socialPanel('Discord', '', '<button class="btn' + (on ? ' primary' : '') + '" id="discordToggle">' +
      (on ? 'Showing your game on Discord: on' : 'Show your game on Discord: off') + '</button><p class="faint" style="margin-top:10px">' +
      esc('Your Discord profile shows what you\'re doing here: in a lobby, in a battle, on which map. Only while Discord\'s own app runs on this PC.' +
        (on && socialText(d.error, '') ? ' Now: ' + d.error : '')) + '</p>');
  }

  part.discordClick = () => toggleDiscord();
  part.discordUpdate = discordUpdate;
  part.loadDiscord = async () => {
    S.discord = recordOrNull(await Api.discordState()) || S.discord;
    discordUpdate();
  };
  part.discordPanelHtml = discordPanelHtml;

  // ---- the server's notice

  async function pollNotice() {
    if (typeof Api.onlineNotice !== 'function' || !(S.online && S.online.configured === true)) return;
    const answer = await Api.onlineNotice();
    const next = failed(answer) ? S.notice : (answer.notice && typeof answer.notice === 'object' ? answer.notice : null);
    if (same(next, S.notice)) return;
    S.notice = next;
    socialRedraw();
  }
  part.loadNotice = pollNotice;

  Object.assign(forTests, {
    when, profileTexts, profileHtml, gameRows, playersListHtml, friendsHtml, friendWhere, friendsNowOnline, loadFriends,
    toggleMuteName, adminDo, sendReport, discordActivityOf, discordUpdate, toggleDiscord, discordPanelHtml, pollNotice,
    resetDiscordLast: () => { discordLast = ''; },
  });
  // (end of players, Discord and the notice)

