  // ---- Home, Maps, Settings and information pages -----------------------------------
  // Home, Maps, Settings, About, Patch notes and Credits.
  //
  // Draws Home (its featured map's hologram too), Maps, Settings, About, Patch notes and Credits.
  // Owns S.crash, S.gameDirDraft, S.mapTab, S.fullscreen, S.size, S.playerName; whether the map list is being refreshed; the hologram.
  // Takes from the core: D, hasDocument, failed, listOrNull, forTests, errorText, store, S, $, esc, nameHtml, preview,
  //   toast, takeMaps, part, addToPart, callPart, quiet, ask, refusalOf, signedIn, mapSearchHtml, views, addDockRow, LINK_ICONS, drawDock,
  //   render.
  // Takes from replays.js: mapVaultView, ownMapsHtml, shareFormHtml, loadVaultMaps.

  const LOG_STATUS = {
    closed: ['Closed normally', 'accent'],
    crashed: ['Crashed', 'warn'],
    running: ['Running', 'accent'],
    ended: ['Ended without closing', 'soon'],
  };
  const logStatusText = (status) => (LOG_STATUS[status] ? LOG_STATUS[status][0] : String(status === undefined || status === null ? '' : status));
  function logStatusTag(status) {
    const known = LOG_STATUS[status];
    return '<span class="tag' + (known ? ' ' + known[1] : '') + '">' + esc(logStatusText(status)) + '</span>';
  }

  // The crash note shows only for this engine's newest log (the list runs newest first).
  function crashedLog(logs) {
    const newest = ours(logs)[0];
    return newest && newest.status === 'crashed' ? newest : null;
  }

  function crashNoteHtml() {
    const log = crashedLog(S.logs);
    if (!log) return '';
    const send = typeof Api.crashSend === 'function' && signedIn()
      ? '<button class="btn tiny" data-crash="' + esc(log.file) + '">Send it to the developers</button>' : '';
    return '<div class="crash-note"><b>Your last game crashed.</b><span class="faint">Started ' + esc(log.started || log.date || '') +
      '</span><button class="btn tiny" data-log="' + esc(log.file) + '">View its log</button>' + send + '</div>';
  }

  function crashHtml() {
    const c = S.crash;
    if (!c) return '';
    const p = c.preview;
    let body;
    if (!p) body = '<p class="faint">Reading the log…</p>';
    else if (p.error !== undefined) body = '<p class="mod-warn">' + esc(p.error) + '</p>';
    else body = '<p>' + esc(fileSize(p.bytes)) + ', ending:</p><pre class="code">' + esc(p.tail) + '</pre>';
    const canSend = p && p.error === undefined && !c.busy;
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Send the crash to the developers</div></div>' +
      '<div class="panel-body"><p class="muted">The game\'s log goes to our server, with your Windows user name and your PC\'s name taken out. Only the server\'s admins read it.</p>' +
      body + '<div class="row"><input type="text" id="crashNote" maxlength="500" placeholder="What were you doing? (optional)" value="' +
      esc(c.note) + '">' +
      '<button class="btn primary" id="crashSend"' + (canSend ? '' : ' disabled') + '>Send</button>' +
      '<button class="btn ghost" id="crashCancel">Cancel</button></div></div></section>';
  }

  async function crashOpen(file) {
    S.crash = { file, busy: false, preview: null, note: '' };
    render();
    const answer = await Api.crashPreview(file);
    if (!S.crash || S.crash.file !== file) return;
    S.crash.preview = failed(answer) ? { error: errorText(answer, 'The log could not be read') } : answer;
    render();
  }

  async function crashSend() {
    const c = S.crash;
    if (!c || c.busy) return;
    // The note is read before the page is drawn again.
    const field = $('#crashNote');
    const note = field ? field.value : String(c.note || '');
    // Kept in the report, so the redraws while sending and after a failure show it still.
    c.note = note;
    c.busy = true;
    render();
    let answer;
    try {
      answer = await Api.crashSend(c.file, note);
    } finally {
      c.busy = false;
    }
    if (failed(answer)) {
      toast(errorText(answer, 'Not sent.'), 6000);
    } else {
      toast('Sent (report #' + (answer.id === undefined ? '' : answer.id) + '). Thank you!', 6000);
      if (S.crash === c) S.crash = null;
    }
    render();
  }

  function figuresHtml() {
    const stat = (k, v, s, tone) => '<div class="panel stat"><div class="k">' + esc(k) + '</div><div class="v' + (tone ? ' ' + tone : '') + '">' +
      esc(v) + '</div><small>' + esc(s) + '</small></div>';
    return '<div class="stats">' +
      stat('Units in one battle', '50,000', 'At normal game speed, on our test PC', 'c') +
      stat('Simulation', 'Multi-core', 'Every core, the same game every time') +
      stat('Online', 'Lobbies', 'Open, or locked with a code · a replay vault') +
      stat('Maps ready', String(S.maps.length), 'From your own game and maps folder', 'm') + '</div>';
  }

  function patchPanelHtml() {
    const build = gameBuild();
    const rows = (D.changes || []).map((c) => {
      const heads = (c.items || []).map((item) => item[0]);
      const line = heads.slice(0, 3).join(' · ') + (heads.length > 3 ? ' · and more' : '');
      return '<li><b>' + esc(c.area) + '</b><span>' + esc(line) + '</span></li>';
    }).join('');
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Patch notes</div>' +
      (build ? '<span class="tag accent">Build ' + nameHtml(String(build), 20) + '</span>' : '') + '</div><div class="panel-body">' +
      '<p class="muted">What is different from the original Velmora: Durnmarch.</p><ul class="change-list">' + rows + '</ul>' +
      '<div class="row"><button class="btn" data-go="patch">All patch notes</button><button class="btn ghost" data-go="credits">Credits</button></div>' +
      '</div></section>';
  }

  function homeCardsHtml() {
    let online = '';
    if (S.online && S.online.configured) {
      const user = signedIn() ? S.online.user : '';
      online = '<section class="panel card"><div class="panel-head"><div class="panel-title">Online</div>' +
        (user ? '<span class="tag accent">Signed in</span>' : '<span class="tag">Signed out</span>') + '</div><div class="panel-body">' +
        (user ? '<p>' + esc('Welcome back, ' + user + '. Host a lobby, or join one from the list or with a friend\'s code.') +
          '</p><button class="btn primary" data-go="multiplayer">Find a game</button>'
          : '<p>Sign in, or make an account. Then host lobbies, join friends\' games, and watch every online game in the replay vault.</p>' +
          '<button class="btn primary" data-go="multiplayer">Sign in</button>') + '</div></section>';
    }
    const quick = '<section class="panel card"><div class="panel-head"><div class="panel-title">Quick battle</div></div><div class="panel-body">' +
      '<p>Jump straight in: a 1v1 against the AI, a free-for-all, or a huge team battle with every start filled.</p><div class="row">' +
      '<button class="btn" data-preset="duel" data-go="play">1v1 vs AI</button><button class="btn" data-preset="ffa" data-go="play">Free for all</button>' +
      '<button class="btn" data-preset="big" data-go="play">Big battle</button></div></div></section>';
    return '<div class="side-stack">' + online + quick + '</div>';
  }

  // When the back end refuses every command, Home says so first, in its words.
  const REFUSED_TITLE = 'The launcher can\'t work here';
  // Without a project folder (the install answer names none) nothing can
  // start either, and setting the game's folder wouldn't help: Home and the
  // dock say what is missing and how to name it.
  const NO_PROJECT_TITLE = 'Project folder not found';
  const NO_PROJECT_TEXT = 'The project folder was not found (set TARN_PROJECT to it).';
  const noProject = () => !!(S.install && S.install.project === '');
  function refusedHtml() {
    const [title, words] = S.refused ? [REFUSED_TITLE, S.refused] : noProject() ? [NO_PROJECT_TITLE, NO_PROJECT_TEXT] : [];
    if (!words) return '';
    return '<section class="panel refused" id="refused"><div class="panel-head"><div class="panel-title">' + title +
      '</div></div><div class="panel-body"><p class="mod-warn">' + esc(words) + '</p></div></section>';
  }
  // And the dock offers nothing to play.
  addDockRow(0, () => (S.refused ? {
    led: 'warn', title: REFUSED_TITLE, sub: esc('Nothing can start: Home says why.'), button: { label: 'Play', disabled: true },
  } : noProject() ? {
    led: 'warn', title: NO_PROJECT_TITLE, sub: esc(NO_PROJECT_TEXT), button: { label: 'Play', disabled: true },
  } : null));

  const homeFrame = views.home;
  views.home = () => refusedHtml() + crashNoteHtml() + crashHtml() + homeFrame() + figuresHtml() +
    '<div class="home-grid">' + patchPanelHtml() + homeCardsHtml() + '</div>';

  // The vault tab is offered only to a signed-in player of a configured copy
  // whose client has the vault's commands.
  const vaultTabOffered = () => typeof Api.vaultMaps === 'function' && !!(S.online && S.online.configured) && signedIn();

  function mapTabsHtml() {
    if (!vaultTabOffered()) return '';
    const tab = (key, label) => '<button data-maptab="' + key + '"' + (S.mapTab === key ? ' class="on"' : '') + '>' + label + '</button>';
    return '<div class="seg">' + tab('yours', 'Your maps') + tab('vault', 'Map vault') + '</div>';
  }

  let refreshingMaps = false;
  function mapsHeadRight() {
    const folder = typeof Api.openFolder === 'function' ? '<button class="btn ghost" data-folder="maps">Open maps folder</button>' : '';
    const look = typeof Api.refreshMaps === 'function'
      ? '<button class="btn" id="refreshMaps"' + (refreshingMaps ? ' disabled>Looking…' : '>Look for new maps') + '</button>' : '';
    return '<div class="row">' + mapTabsHtml() + folder + look + '</div>';
  }

  views.maps = () => {
    if (S.mapTab === 'vault' && vaultTabOffered()) return mapVaultView(mapTabsHtml());
    const head = pageHead('Your library', TITLES.maps,
      esc(S.maps.length + ' maps from your own game and your maps folder. Put downloaded maps in your maps folder, then press Look for new maps. Click a map to set up a battle on it.'),
      mapsHeadRight());
    // Why the player's own maps are missing, when their maps folder couldn't be read.
    const unlisted = (S.mapsUnlisted || []).map((text) => '<p class="mod-warn">' + esc(text) + '</p>').join('');
    return head + unlisted + (S.share ? shareFormHtml() : ownMapsHtml()) + mapSearchHtml() + (callPart('mapGridHtml', 'maps') || '');
  };

  // The catalog made again from the map folders, then read: the refresh's
  // answer, a refusal when it failed.
  async function readMapsAgain() {
    const answer = await ask('refreshMaps');
    if (failed(answer)) return answer;
    const maps = listOrNull(await ask('maps'));
    if (maps) {
      takeMaps(maps, true);
    }
    return answer;
  }
  part.readMapsAgain = readMapsAgain;

  async function refreshMaps(button) {
    if (refreshingMaps) return;
    refreshingMaps = true;
    if (button) {
      button.disabled = true;
      button.textContent = 'Looking…';
    }
    try {
      const answer = await readMapsAgain();
      if (failed(answer)) {
        toast(errorText(answer, refusalOf('refreshMaps') || refusalOf('maps') || 'The maps could not be read'), 6000);
        return;
      }
      toast(typeof answer.said === 'string' && answer.said ? answer.said : 'Maps read again', 2600);
    } finally {
      refreshingMaps = false;
      render();
    }
  }

  // The Skirmish set-up's save also stores the Settings page's three keys.
  function saveSetup() {
    if (typeof part.save === 'function') {
      part.save();
      return;
    }
    for (const key of ['map', 'options', 'slots', 'spectate', 'playerName', 'fullscreen', 'size']) store.set(key, S[key]);
  }

  const SIZES = ['1600x900', '1920x1080', '2304x1253', '2560x1440', '3440x1440', '3840x2160'];

  function infoPanel(title, body, extra) {
    return '<section class="panel' + (extra && extra.wide ? ' wide' : '') + '"><div class="panel-head"><div class="panel-title">' + esc(title) +
      '</div>' + ((extra && extra.right) || '') + '</div><div class="panel-body">' + body + '</div></section>';
  }

  function gamePanelHtml() {
    const install = S.install || {};
    const found = install.ok === true;
    let rows = '<dt>Game folder</dt><dd>' + esc(found && install.gameDir ? install.gameDir : 'not found') + '</dd>';
    if (install.gameVersion) rows += '<dt>Game version</dt><dd>' + esc(install.gameVersion) + '</dd>';
    let own = '';
    if (typeof Api.setGameDir === 'function') {
      const setDir = typeof install.setDir === 'string' ? install.setDir : '';
      const typed = typeof S.gameDirDraft === 'string' ? S.gameDirDraft : setDir;
      own = '<label class="lbl" for="gameDir">Your own folder</label><div class="row"><input type="text" id="gameDir" value="' + esc(typed) +
        '" placeholder="Leave empty: found by itself"><button class="btn" id="useGameDir">Use</button>' +
        (setDir ? '<button class="btn ghost" id="autoGameDir">Find it again</button>' : '') + '</div>';
    }
    return infoPanel('Your game', '<dl class="kv">' + rows + '</dl>' + own +
      '<p class="faint">You need your own copy of Velmora: Durnmarch. The launcher only reads its folder: it never changes or copies the game\'s files.</p>',
    { wide: true, right: found ? '<span class="tag accent">Found</span>' : '<span class="tag">Not found</span>' });
  }

  function downloadsPanelHtml() {
    if (!Array.isArray(S.content) || S.content.length === 0) return '';
    const rows = S.content.filter((p) => p && typeof p === 'object').map((p) => {
      const size = Number(p.downloadBytes) > 0 ? '<div class="faint">' + esc(mb(p.downloadBytes) + ', once') + '</div>' : '';
      const right = p.installed === true ? '<span class="tag accent">Ready</span>'
        : p.installable === true ? '<button class="btn tiny" data-content="' + esc(p.id) + '"' + (S.contentBusy ? ' disabled' : '') + '>Get it</button>'
          : '<span class="tag soon">Missing</span>';
      return '<div class="dl-item"><div><b>' + nameHtml(String(p.name || p.id)) + '</b>' + size + '</div>' + right + '</div>';
    }).join('');
    return infoPanel('Downloads', rows + '<p class="faint">Each player\'s launcher downloads these itself, from their makers, and checks each one before it\'s used.</p>');
  }

  function mutedPanelHtml() {
    if (!(S.online && S.online.configured)) return '';
    const names = Array.isArray(S.mutedNames) ? S.mutedNames : [];
    const body = names.length ? names.map((n) => '<div class="dl-item"><b>' + nameHtml(String(n)) + '</b><button class="btn tiny" data-mutename="' + esc(n) +
      '">Show their chat</button></div>').join('')
      : '<p class="faint">Nobody. Mute a player from their page (Players) to hide their lines in your lobby chat, on this PC only.</p>';
    return infoPanel('Muted players', body);
  }

  function logsPanel() {
    const logs = ours(S.logs);
    const rows = logs.slice(0, 12).map((l) => '<tr title="' + esc(l.file) + '"><td>' + esc(l.started || l.date || '') + '</td><td>' + logStatusTag(l.status) +
      '</td><td>' + esc(kbText(l.bytes)) + '</td><td><button class="btn tiny" data-log="' + esc(l.file) + '">View</button></td></tr>').join('');
    const table = logs.length ? '<table><thead><tr><th>Started</th><th>How it ended</th><th>Size</th><th></th></tr></thead><tbody>' + rows + '</tbody></table>'
      : '<p class="faint">No logs yet: every game the launcher starts writes one.</p>';
    return '<section class="panel wide" style="grid-column:1/-1"><div class="panel-head"><div class="panel-title">Game logs</div><span class="tag">' + logs.length +
      '</span></div><div class="panel-body">' + table + '<p class="faint">"Ended without closing" means the game was closed by force, froze, or lost power. Send the log with a bug report.</p></div></section>';
  }

  const kbText = (bytes) => Math.max(1, Math.round((Number(bytes) || 0) / 1024)) + ' KB';

  // The folder separator of this computer, as the back end writes its paths:
  // the project's folder (else the game's) in the install answer; "/" until
  // one is known.
  function pathSeparator() {
    const install = S.install || {};
    const known = [install.project, install.gameDir].find((p) => typeof p === 'string' && p !== '');
    return known && !known.startsWith('/') && known.includes('\\') ? '\\' : '/';
  }

  function aboutPanelHtml() {
    const online = S.online || {};
    const e = engineOf();
    const build = gameBuild();
    const game = (build || 'not installed') + (e && e.build ? ' (' + e.build + ')' : '');
    return infoPanel('About', '<dl class="kv"><dt>Launcher</dt><dd>' + esc(D.appName + (online.launcher ? ' ' + online.launcher : '')) + '</dd>' +
      '<dt>Game build</dt><dd>' + esc(game) + '</dd></dl>' +
      '<p class="faint">An unofficial fan project, free, and not affiliated with or endorsed by the owners of Velmora. The licence notices are in ' +
        esc('licenses' + pathSeparator() + 'NOTICE.txt') + ' in the install folder.</p>');
  }

  function settingsHtml() {
    const account = typeof Api.onlinePassword === 'function' && signedIn() ? callPart('passwordPanelHtml') || '' : '';
    const you = infoPanel('You', '<label class="lbl" for="playerName">Name in skirmish and LAN games</label><input type="text" id="playerName" maxlength="24" value="' +
      esc(S.playerName) + '"><p class="faint">Online, you play under your account\'s name.</p>');
    const sizes = SIZES.map((s) => '<option value="' + s + '"' + (s === S.size ? ' selected' : '') + '>' + s + '</option>').join('');
    const display = infoPanel('Display', '<div class="seg"><button data-mode="window"' + (S.fullscreen ? '' : ' class="on"') + '>Window</button>' +
      '<button data-mode="full"' + (S.fullscreen ? ' class="on"' : '') + '>Full screen</button></div>' +
      '<label class="lbl" for="sizeSel">Window size</label><select id="sizeSel"' + (S.fullscreen ? ' disabled' : '') + '>' + sizes + '</select>' +
      '<p class="faint">The graphics options (upscaling, frame rate, the engine\'s new looks) are in the game\'s own Options menu.</p>');
    const discord = typeof Api.discordState === 'function' ? callPart('discordPanelHtml') || '' : '';
    const logs = typeof Api.readLog === 'function' ? logsPanel() : '';
    return '<div class="settings">' + account + you + display + gamePanelHtml() + downloadsPanelHtml() + discord + mutedPanelHtml() + logs +
      aboutPanelHtml() + '</div>';
  }

  const settingsFrame = views.settings;
  views.settings = () => settingsFrame() + settingsHtml();

  async function setGameDir(dir) {
    const answer = await Api.setGameDir(dir);
    if (failed(answer)) {
      toast(errorText(answer, 'Not saved'), 6000);
      return;
    }
    const [install, engines] = await Promise.all([ask('install'), ask('engines')]);
    if (install && typeof install === 'object' && !Array.isArray(install)) S.install = install;
    S.engines = listOrNull(engines) || S.engines;
    S.gameDirDraft = null;  // the field shows the folder now set
    render();
    toast(dir ? 'Game folder saved' : 'The launcher finds the game by itself again', 2600);
  }

  async function showLog(file) {
    const answer = await Api.readLog(file);
    if (failed(answer)) {
      toast(errorText(answer, 'The log could not be read'), 6000);
      return;
    }
    $('#logTitle').textContent = 'Game log: ' + logStatusText(answer.status);
    $('#logNote').textContent = (answer.cut === true ? 'The end of the log. ' : '') + String(answer.file === undefined ? '' : answer.file);
    const text = $('#logText');
    text.textContent = String(answer.text === undefined ? '' : answer.text);
    const dialog = $('#logDialog');
    if (!dialog.open) dialog.showModal();
    text.scrollTop = text.scrollHeight;
  }

  function linkButtons(keys) {
    return D.links.filter((l) => !keys || keys.includes(l.key)).map((l) => {
      const tone = l.key === 'kofi' ? ' mag' : l.key === 'patreon' ? ' primary' : '';
      return '<button class="btn' + tone + '" data-link="' + esc(l.key) + '"><svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" aria-hidden="true">' +
        (LINK_ICONS[l.key] || '') + '</svg>' + esc(l.label) + '</button>';
    }).join('');
  }

  const aboutFrame = views.about;
  views.about = () => {
    const a = D.about || {};
    const paras = (list) => (list || []).map((p) => '<p>' + esc(p) + '</p>').join('');
    let out = aboutFrame() + '<section class="panel about"><div class="panel-body">' + paras(a.paragraphs) +
      '<p class="about-sign">— ' + esc(a.signature) + '</p></div></section>';
    if (a.support) {
      out += '<section class="panel support-panel"><div class="panel-head"><div class="panel-title">' + esc(a.support.title) + '</div></div>' +
        '<div class="panel-body">' + paras(a.support.paragraphs) + '<div class="support-links">' + linkButtons() + '</div></div></section>';
    }
    return out;
  };

  const patchFrame = views.patch;
  views.patch = () => patchFrame() + '<div class="patch-grid">' + (D.changes || []).map((c) =>
    '<section class="panel"><div class="panel-head"><div class="panel-title">' + esc(c.area) + '</div><span class="tag">' + esc(c.who) + '</span></div>' +
    '<div class="panel-body"><ul class="change-list">' + (c.items || []).map((item) => '<li><b>' + esc(item[0]) + '</b><span>' + esc(item[1]) +
      '</span></li>').join('') + '</ul></div></section>').join('') + '</div>';

  const creditsFrame = views.credits;
  views.credits = () => {
    const t = D.tribute;
    const tribute = t ? '<section class="panel tribute"><div class="panel-head"><div class="panel-title">' + esc(t.title) + '</div></div><div class="panel-body">' +
      '<p class="tribute-lead">' + esc(t.lead) + '</p>' + (t.paragraphs || []).map((p) => '<p>' + esc(p) + '</p>').join('') +
      '<p class="tribute-thanks">' + esc(t.thanks) + '</p>' +
      (t.link ? '<button class="btn mag" data-link="' + esc(t.link.key) + '">' + esc(t.link.label) + '</button>' : '') + '</div></section>' : '';
    const groups = (D.credits || []).map((g) => '<section class="panel"><div class="panel-head"><div class="panel-title">' + esc(g.title) +
      '</div></div><div class="panel-body"><dl class="credit-list">' + (g.lines || []).map((l) => '<dt>' + esc(l[0]) + '</dt><dd>' + esc(l[1]) +
      '</dd>').join('') + '</dl></div></section>').join('');
    return creditsFrame() + '<div class="credits">' + tribute + groups + '</div>';
  };

  // The support reminder: at most once every three days, never after "Don't show again".
  const SUPPORT_GAP_MS = 259200000;
  function supportDue(now, shownAt, never) {
    if (never === true) return false;
    const last = Number.isFinite(shownAt) ? shownAt : 0;
    return now - last >= SUPPORT_GAP_MS;
  }

  function supportReminder() {
    if (!supportDue(Date.now(), store.get('supportShownAt', 0), store.get('supportNever', false))) return;
    if ($('.support-drop') || !D.links.length) return;
    store.set('supportShownAt', Date.now());
    const drop = document.createElement('div');
    drop.className = 'support-drop';
    drop.setAttribute('role', 'status');
    drop.innerHTML = '<svg class="heart" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z"/></svg>' +
      '<div><b>Enjoying Kestrune?</b><p>It\'s free. A tip keeps the online server running.</p></div><div class="support-links">' +
      '<button class="btn tiny mag" data-support="link" data-link="kofi">Tip on Ko-fi</button>' +
      '<button class="btn tiny" data-support="link" data-link="patreon">Patreon</button>' +
      '<button class="never" data-support="never">Don\'t show again</button>' +
      '<button class="support-close" data-support="hide" title="Hide" aria-label="Hide">↑</button></div>';
    // Under the title bar, in the frame's own row (the view moves down for it).
    const bar = $('#titlebar');
    if (bar && bar.parentNode) bar.after(drop);
    else document.body.appendChild(drop);
    // Laid out hidden first, so the drop slides down into place.
    void drop.offsetWidth;
    requestAnimationFrame(() => drop.classList.add('show'));
  }

  function supportHide(never) {
    if (never) {
      store.set('supportNever', true);
      toast('It won\'t show again. The links stay at the bottom of every page and on the About page.', 4500);
    }
    const drop = $('.support-drop');
    if (!drop) return;
    drop.classList.remove('show');
    setTimeout(() => drop.remove(), 400);
  }

  part.supportReminder = supportReminder;
  part.supportHide = supportHide;

  // A tab of the Maps page; the vault's loads its maps.
  function showMapTab(tab) {
    S.mapTab = tab === 'vault' ? 'vault' : 'yours';
    render();
    return S.mapTab === 'vault' ? loadVaultMaps() : undefined;
  }
  part.showMapTab = showMapTab;

  part.pagesClick = (el, name) => {
    switch (name) {
      case 'data-mode':
        S.fullscreen = el.getAttribute('data-mode') === 'full';
        saveSetup();
        render();
        return undefined;
      case 'data-maptab': return showMapTab(el.getAttribute('data-maptab'));
      case '#refreshMaps': return refreshMaps(el);
      case 'data-log': return showLog(el.getAttribute('data-log'));
      case '#useGameDir': {
        const field = $('#gameDir');
        return setGameDir(field ? field.value : '');
      }
      case '#autoGameDir': return setGameDir('');
      case 'data-crash': return crashOpen(el.getAttribute('data-crash'));
      case '#crashSend': return crashSend();
      case '#crashCancel':
        S.crash = null;
        render();
        return undefined;
      default: return undefined;
    }
  };

  part.pagesChange = (el, name) => {
    if (name !== '#sizeSel') return;
    S.size = el.value;
    saveSetup();
    drawDock();
  };

  // Every keystroke in the name field sets the name; an emptied field is "Commander".
  addToPart('input', (id, el) => {
    if (id === 'crashNote' && S.crash) S.crash.note = el.value;
    // A folder being typed is kept across the page's redraws until it is used.
    if (id === 'gameDir') S.gameDirDraft = el.value;
    if (id !== 'playerName') return;
    S.playerName = el.value === '' ? 'Commander' : el.value;
    saveSetup();
  });

  // The hologram, painted by the page into one flat canvas: the markup's
  // `.holo-map` (the preview, the scan band, the start blips with their
  // delays) describes it and stays hidden. Its face (the preview grey and
  // contrasted under the blue-to-gold tint in colour blending, the blue grid,
  // the edge and its glow) is drawn once; each motion step then draws that
  // one picture laid back and turned, the scan band and the blips. So a step
  // repaints the canvas alone, not a transformed, filtered and blended tree.
  const HOLO = Object.freeze({
    side: 230,          // the map, edge included, in CSS pixels
    grid: 23,
    glow: 28,           // the edge's outer glow
    margin: 40,         // room for the glow around the face
    laidBack: Math.cos(58 * Math.PI / 180),
    turnFrom: -38,      // degrees
    turnMs: 40000,
    scanMs: 3200,
    blipMs: 2000,
    canvas: [400, 290], // the canvas over the 270 px stage, wide enough for the turned map
  });
  const holo = { face: null, blip: null, spots: [], ms: 0 };

  // With the system's reduced motion the hologram stands still, as the style sheet's animations do.
  const stillMotion = hasDocument && typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : { matches: true };

  function paintHologram() {
    const art = $('#view .holo-art');
    if (!art || typeof art.getContext !== 'function') return;
    holo.spots = [...document.querySelectorAll('#view .holo-map .blip')].map((b) => ({
      x: parseFloat(b.style.left) / 100, y: parseFloat(b.style.top) / 100, delay: (parseFloat(b.style.animationDelay) || 0) * 1000,
    }));
    const img = $('#view .holo-img');
    const paint = () => {
      holo.face = guardedValue(holoFace, img && img.complete && img.naturalWidth ? img : null);
      drawHologram();
      if (holo.face) markHomeShown();
    };
    paint();
    if (img && !img.complete) img.addEventListener('load', paint, { once: true });
  }

  // The first frame that shows Home with its featured map is marked on the
  // page's clock ("home-shown"): the start-up benchmark reads it, the same
  // way in any browser.
  let homeShownAsked = false;
  function markHomeShown() {
    if (homeShownAsked || typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
    homeShownAsked = true;
    requestAnimationFrame(() => performance.mark('home-shown'));
  }

  function guardedValue(fn, ...args) {
    try {
      return fn(...args);
    } catch (e) {
      quiet(e);
      return null;
    }
  }

  function holoCanvas(w, h) {
    const scale = root.devicePixelRatio || 1;
    const c = document.createElement('canvas');
    c.width = Math.round(w * scale);
    c.height = Math.round(h * scale);
    const ctx = c.getContext('2d');
    ctx.scale(scale, scale);
    return { c, ctx };
  }

  function holoFace(img) {
    const css = getComputedStyle(document.documentElement);
    const colour = (name) => css.getPropertyValue(name).trim();
    const { side, margin } = HOLO;
    const { c, ctx } = holoCanvas(side + 2 * margin, side + 2 * margin);
    ctx.translate(margin, margin);
    // the outer glow, cast by the map's square
    ctx.save();
    ctx.shadowColor = colour('--cyan-glow');
    ctx.shadowBlur = HOLO.glow;
    ctx.fillStyle = colour('--bg-3');
    ctx.fillRect(0, 0, side, side);
    ctx.restore();
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, side, side);
    ctx.clip();
    if (img) {
      const fit = Math.max(side / img.naturalWidth, side / img.naturalHeight);
      const w = img.naturalWidth * fit;
      const h = img.naturalHeight * fit;
      if ('filter' in ctx) ctx.filter = 'grayscale(1) contrast(1.3) brightness(0.95)';
      ctx.drawImage(img, (side - w) / 2, (side - h) / 2, w, h);
      if ('filter' in ctx) ctx.filter = 'none';
    }
    const tint = ctx.createLinearGradient(0, 0, side, side);
    tint.addColorStop(0, colour('--cyan'));
    tint.addColorStop(1, colour('--mag'));
    ctx.globalCompositeOperation = 'color';
    // Without colour blending the tint is laid on thin, so the map still shows.
    if (ctx.globalCompositeOperation !== 'color') ctx.globalAlpha = 0.35;
    ctx.fillStyle = tint;
    ctx.fillRect(0, 0, side, side);
    ctx.globalCompositeOperation = 'source-over';
    ctx.globalAlpha = 1;
    ctx.fillStyle = 'rgba(63, 140, 255, 0.35)';
    for (let at = 0; at < side; at += HOLO.grid) {
      ctx.fillRect(at, 0, 1, side);
      ctx.fillRect(0, at, side, 1);
    }
    // the inner glow: a wide band just outside the edge casts its shadow in
    ctx.shadowColor = 'rgba(63, 140, 255, 0.35)';
    ctx.shadowBlur = 22;
    ctx.strokeStyle = '#000';
    ctx.lineWidth = 20;
    ctx.strokeRect(-10, -10, side + 20, side + 20);
    ctx.restore();
    ctx.strokeStyle = 'rgba(63, 140, 255, 0.8)';
    ctx.lineWidth = 1;
    ctx.strokeRect(0.5, 0.5, side - 1, side - 1);
    if (!holo.blip) holo.blip = holoBlip(colour('--mag'));
    return c;
  }

  // A start blip: a 9 px gold dot with its glow.
  function holoBlip(gold) {
    const { c, ctx } = holoCanvas(24, 24);
    ctx.shadowColor = gold;
    ctx.shadowBlur = 8;
    ctx.fillStyle = gold;
    ctx.beginPath();
    ctx.arc(12, 12, 4.5, 0, 2 * Math.PI);
    ctx.fill();
    ctx.shadowColor = '#fff';
    ctx.shadowBlur = 2;
    ctx.fill();
    return c;
  }

  // Draws the hologram as it stands HOLO.ms into its motion.
  function drawHologram() {
    const art = $('#view .holo-art');
    if (!art || !holo.face || art.offsetWidth === 0) return;
    const [w, h] = HOLO.canvas;
    const scale = root.devicePixelRatio || 1;
    if (art.width !== Math.round(w * scale)) {
      art.width = Math.round(w * scale);
      art.height = Math.round(h * scale);
    }
    const ctx = art.getContext('2d');
    const { side, margin } = HOLO;
    const t = holo.ms;
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.translate(w / 2, h / 2);
    ctx.scale(1, HOLO.laidBack);
    ctx.rotate((HOLO.turnFrom + 360 * ((t % HOLO.turnMs) / HOLO.turnMs)) * Math.PI / 180);
    ctx.translate(-side / 2, -side / 2);
    ctx.drawImage(holo.face, -margin, -margin, side + 2 * margin, side + 2 * margin);

    // the scan band sweeps down, easing in and out, clipped to the map
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, side, side);
    ctx.clip();
    const p = (t % HOLO.scanMs) / HOLO.scanMs;
    const band = side * 0.3;
    const top = band * (-1 + 4.4 * (0.5 - 0.5 * Math.cos(Math.PI * p)));
    const scan = ctx.createLinearGradient(0, top, 0, top + band);
    scan.addColorStop(0, 'rgba(63, 140, 255, 0)');
    scan.addColorStop(0.33, 'rgba(63, 140, 255, 0.5)');
    scan.addColorStop(0.55, 'rgba(160, 200, 255, 0.7)');
    scan.addColorStop(1, 'rgba(160, 200, 255, 0)');
    ctx.fillStyle = scan;
    ctx.fillRect(0, top, side, band);
    ctx.restore();

    // the blips, each ring growing from 0.4 to 2.2 times and fading
    ctx.strokeStyle = getComputedStyle(document.documentElement).getPropertyValue('--mag').trim();
    ctx.lineWidth = 1.5;
    for (const spot of holo.spots) {
      const x = spot.x * side;
      const y = spot.y * side;
      ctx.drawImage(holo.blip, x - 12, y - 12, 24, 24);
      const since = t - spot.delay;
      const q = since < 0 ? 0 : (since % HOLO.blipMs) / HOLO.blipMs;
      const grow = 1 - (1 - q) * (1 - q);
      ctx.globalAlpha = 1 - grow;
      ctx.beginPath();
      ctx.arc(x, y, 5.5 * (0.4 + 1.8 * grow), 0, 2 * Math.PI);
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }

  part.paintHologram = paintHologram;
  addToPart('motionStep', (elapsed) => {
    if (stillMotion.matches) return;
    holo.ms += elapsed;
    drawHologram();
  });

  Object.assign(forTests, { pathSeparator, crashedLog, supportDue, logStatusText, kbText });
  // (end of Home, Maps, Settings and information pages)

