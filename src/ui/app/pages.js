  // ---- Home, Maps, Settings and information pages -----------------------------------
  // Home, Maps, Settings, About, Patch notes and Credits.
  //
  // Draws Home, Maps, Settings, About, Patch notes and Credits.
  // Owns S.crash, S.mapTab, S.share, S.fullscreen, S.size, S.playerName; whether the map list is being refreshed.
  // Takes from the core: D, failed, listOrNull, forTests, errorText, store, S, $, esc, preview, toast, part,
  //   addToPart, callPart, ask, signedIn, mapSearchHtml, views, LINK_ICONS, drawDock, render.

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
      (build ? '<span class="tag accent">Build ' + esc(build) + '</span>' : '') + '</div><div class="panel-body">' +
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

  const homeFrame = views.home;
  views.home = () => crashNoteHtml() + crashHtml() + homeFrame() + figuresHtml() +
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
    return head + (S.share ? shareFormHtml() : ownMapsHtml()) + mapSearchHtml() + (callPart('mapGridHtml', 'maps') || '');
  };

  const byName = (a, b) => String(a.name || '').localeCompare(String(b.name || ''));

  async function refreshMaps(button) {
    if (refreshingMaps) return;
    refreshingMaps = true;
    if (button) {
      button.disabled = true;
      button.textContent = 'Looking…';
    }
    try {
      const answer = await Api.refreshMaps();
      if (failed(answer)) {
        toast(errorText(answer, 'The maps could not be read'), 6000);
        return;
      }
      const maps = listOrNull(await Api.maps());
      if (maps) S.maps = maps.filter((m) => m && typeof m === 'object').sort(byName);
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

  function panel(title, body, extra) {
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
      own = '<label class="lbl" for="gameDir">Your own folder</label><div class="row"><input type="text" id="gameDir" value="' + esc(setDir) +
        '" placeholder="Leave empty: found by itself"><button class="btn" id="useGameDir">Use</button>' +
        (setDir ? '<button class="btn ghost" id="autoGameDir">Find it again</button>' : '') + '</div>';
    }
    return panel('Your game', '<dl class="kv">' + rows + '</dl>' + own +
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
      return '<div class="dl-item"><div><b>' + esc(p.name || p.id) + '</b>' + size + '</div>' + right + '</div>';
    }).join('');
    return panel('Downloads', rows + '<p class="faint">Each player\'s launcher downloads these itself, from their makers, and checks each one before it\'s used.</p>');
  }

  function mutedPanelHtml() {
    if (!(S.online && S.online.configured)) return '';
    const names = Array.isArray(S.mutedNames) ? S.mutedNames : [];
    const body = names.length ? names.map((n) => '<div class="dl-item"><b>' + esc(n) + '</b><button class="btn tiny" data-mutename="' + esc(n) +
      '">Show their chat</button></div>').join('')
      : '<p class="faint">Nobody. Mute a player from their page (Players) to hide their lines in your lobby chat, on this PC only.</p>';
    return panel('Muted players', body);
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

  function aboutPanelHtml() {
    const online = S.online || {};
    const e = engineOf();
    const build = gameBuild();
    const game = (build || 'not installed') + (e && e.build ? ' (' + e.build + ')' : '');
    return panel('About', '<dl class="kv"><dt>Launcher</dt><dd>' + esc(D.appName + (online.launcher ? ' ' + online.launcher : '')) + '</dd>' +
      '<dt>Game build</dt><dd>' + esc(game) + '</dd></dl>' +
      '<p class="faint">An unofficial fan project, free, and not affiliated with or endorsed by the owners of Velmora. The licence notices are in licenses\\NOTICE.txt in the install folder.</p>');
  }

  function settingsHtml() {
    const account = typeof Api.onlinePassword === 'function' && signedIn() ? callPart('passwordPanelHtml') || '' : '';
    const you = panel('You', '<label class="lbl" for="playerName">Name in skirmish and LAN games</label><input type="text" id="playerName" maxlength="24" value="' +
      esc(S.playerName) + '"><p class="faint">Online, you play under your account\'s name.</p>');
    const sizes = SIZES.map((s) => '<option value="' + s + '"' + (s === S.size ? ' selected' : '') + '>' + s + '</option>').join('');
    const display = panel('Display', '<div class="seg"><button data-mode="window"' + (S.fullscreen ? '' : ' class="on"') + '>Window</button>' +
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
    const bar = $('#titlebar');
    (bar && bar.parentNode ? bar.parentNode : document.body).appendChild(drop);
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

  part.pagesClick = (el, name) => {
    switch (name) {
      case 'data-mode':
        S.fullscreen = el.getAttribute('data-mode') === 'full';
        saveSetup();
        render();
        return undefined;
      case 'data-maptab':
        S.mapTab = el.getAttribute('data-maptab') === 'vault' ? 'vault' : 'yours';
        render();
        if (S.mapTab === 'vault') return loadVaultMaps();
        return undefined;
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
    if (id !== 'playerName') return;
    S.playerName = el.value === '' ? 'Commander' : el.value;
    saveSetup();
  });

  Object.assign(forTests, { crashedLog, supportDue, logStatusText, kbText });
  // (end of Home, Maps, Settings and information pages)

