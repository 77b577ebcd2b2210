// The page core: the view state and its store, the helpers every view uses,
// the table of views with `render` and `go`, the one set of document
// listeners, the window frame, the calm switch, notifications and `start`.
//
// Everything lives in one private scope. The views' own actions register
// themselves in `part` (by area); the core calls into an area only when it is
// there, so a view that is still a frame takes every click, timer and answer
// without throwing.
//
// Without a document (node:vm, the page logic tests) nothing is drawn or
// started: the pure pieces are handed out as one frozen object instead.
(function (root) {
  'use strict';

  const D = LAUNCHER_DATA;
  const hasDocument = typeof document !== 'undefined';

  // ---- answers ---------------------------------------------------------------

  // A command's failure travels as data: {ok: false, error}.
  const failed = (answer) => !answer || typeof answer !== 'object' || answer.ok === false;
  // What a list command gave, or null when it gave no list (a failure, a refusal).
  const listOrNull = (answer) => (Array.isArray(answer) ? answer : null);
  // A record answer worth keeping: an object that is not a failure.
  const recordOrNull = (answer) => (failed(answer) || Array.isArray(answer) ? null : answer);
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

  // Pure pieces each area hands to the page logic tests (see TARN_APP_CORE).
  const forTests = {};

  // The error text of a failed answer, else the page's own fallback.
  function errorText(answer, fallback) {
    const text = answer && typeof answer === 'object' ? answer.error : '';
    return typeof text === 'string' && text !== '' ? text : fallback;
  }

  // ---- the store ---------------------------------------------------------------

  const STORE_PREFIX = 'tarn.';

  // Every stored key with its default. A stored value of another kind than
  // the default's (a list where an object belongs) is not taken.
  const STORED = Object.freeze({
    playerName: 'Commander',
    joinAddr: '',
    map: 'VLMP_009',
    options: {},
    slots: null,
    spectate: false,
    fullscreen: false,
    size: '1920x1080',
    presets: [],
    hostLocked: false,
    hostName: '',
    hideModded: false,
    vaultFilter: { q: '', player: '', map: '', days: 0, min_minutes: 0 },
    mutedNames: [],
    supportShownAt: 0,
    supportNever: false,
  });
  // Keys whose default (null) does not tell their kind.
  const STORED_KIND = Object.freeze({ slots: 'list' });

  function kindOf(value) {
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'list';
    return typeof value;  // 'object', 'string', 'number', 'boolean'
  }

  // `storage` is found on every use: a storage that is unavailable (or
  // throws on access) loses the choice silently.
  function makeStore(storage) {
    return Object.freeze({
      get(name, fallback) {
        let text;
        try {
          const s = storage();
          text = s ? s.getItem(STORE_PREFIX + name) : null;
        } catch {
          return fallback;
        }
        if (typeof text !== 'string') return fallback;
        let value;
        try {
          value = JSON.parse(text);
        } catch {
          return fallback;
        }
        const kind = STORED_KIND[name] || kindOf(fallback);
        if (kind !== 'null' && kindOf(value) !== kind) return fallback;
        if (kind === 'number' && !Number.isFinite(value)) return fallback;
        return value;
      },
      set(name, value) {
        try {
          const s = storage();
          if (s) s.setItem(STORE_PREFIX + name, JSON.stringify(value));
        } catch {
          // a private or full storage: the choice is lost
        }
      },
    });
  }

  const store = makeStore(() => root.localStorage);

  // An object default with the stored object laid over it, key by key, each
  // stored value taken only when it is of its default's kind.
  function laidOver(defaults, stored) {
    const out = Object.assign({}, defaults);
    if (stored && kindOf(stored) === 'object') {
      for (const key of Object.keys(stored)) {
        if (!(key in defaults) || kindOf(stored[key]) === kindOf(defaults[key])) out[key] = stored[key];
      }
    }
    return out;
  }

  // Each game option's default, then the stored object: option values are texts.
  function optionDefaults() {
    const out = {};
    for (const o of D.options) out[o.key] = o.def;
    return out;
  }

  function storedOptions(st) {
    const out = optionDefaults();
    const stored = st.get('options', {});
    for (const key of Object.keys(stored)) {
      if (typeof stored[key] === 'string') out[key] = stored[key];
    }
    return out;
  }

  // The view state of one page load; stored fields start from the store.
  function makeState(st) {
    // A fresh copy of each default, so a change to the state never reaches the table.
    const stored = (name) => st.get(name, JSON.parse(JSON.stringify(STORED[name])));
    return {
      view: 'home',
      install: null,
      engines: [],
      maps: [],
      mods: [],
      replays: [],
      saves: [],
      logs: [],
      content: [],
      playerName: stored('playerName'),
      lan: null,
      net: null,
      joinAddr: stored('joinAddr'),
      engine: ENGINE,
      map: stored('map'),
      options: storedOptions(st),
      slots: stored('slots'),
      spectate: stored('spectate'),
      online: null,
      onlineLobbies: null,
      vault: null,
      update: null,
      updating: '',
      contentBusy: '',
      hostLocked: stored('hostLocked'),
      hostName: stored('hostName'),
      fullscreen: stored('fullscreen'),
      size: stored('size'),
      filter: { q: '', players: 0 },
      featured: null,
      mpMore: false,
      me: null,
      players: null,
      playerSearch: '',
      profile: null,
      profileData: null,
      reportFor: null,
      reportText: '',
      adminReports: null,
      netCheck: null,
      hostCheck: false,
      status: null,
      live: null,
      liveDelay: 0,
      vaultFilter: laidOver(STORED.vaultFilter, st.get('vaultFilter', {})),
      mapTab: 'yours',
      vaultMaps: null,
      vaultAdmin: false,
      vaultMapSearch: '',
      vaultPreviews: {},
      share: null,
      mutedNames: stored('mutedNames'),
      hideModded: stored('hideModded'),
      discord: null,
      notice: null,
      friends: null,
      friendDraft: '',
      queue: null,
      presets: stored('presets'),
      presetDraft: '',
      crash: null,
      forgot: false,
      chatSeen: 0,
    };
  }

  const S = makeState(store);
  if (typeof usePageState === 'function') usePageState(S);

  // ---- helpers -------------------------------------------------------------------

  const $ = (selector, within) => (within || document).querySelector(selector);

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  const esc = (value) => String(value === undefined || value === null ? '' : value).replace(/[&<>"']/g, (c) => ESCAPES[c]);

  // A map's preview address: kept when it has a scheme (the back end's cache
  // addresses), else the catalog's relative path under the browser's cache.
  function preview(map) {
    const p = map && map.preview;
    if (typeof p !== 'string' || p === '') return '';
    return /^[A-Za-z][A-Za-z0-9+.-]*:/.test(p) ? p : '../cache/' + p;
  }

  function mapOf(folder) {
    return S.maps.find((m) => m && m.folder === folder) || null;
  }

  // The featured map: at random among maps with a preview and 20 km or more,
  // else the first map, else none.
  function chooseFeatured(maps, random = Math.random) {
    const big = maps.filter((m) => m && preview(m) && Number(m.km) >= 20);
    if (big.length) return big[Math.floor(random() * big.length)];
    return maps[0] || null;
  }

  // Where a start sits on a square of side L (the larger map side) with the
  // map centred in it, as percentages with two decimals; null without a place.
  function spotPlace(map, spot) {
    const size = map && map.size;
    if (!Array.isArray(size) || !spot || typeof spot.x !== 'number' || typeof spot.z !== 'number') return null;
    const w = Number(size[0]);
    const h = Number(size[1]);
    const L = Math.max(w, h);
    if (!(L > 0)) return null;
    return {
      left: ((((L - w) / 2 + spot.x) / L) * 100).toFixed(2),
      top: ((((L - h) / 2 + spot.z) / L) * 100).toFixed(2),
    };
  }

  let toastTimer = null;
  function toast(message, ms) {
    const box = $('#toast');
    if (!box) return;
    box.textContent = String(message === undefined || message === null ? '' : message);
    box.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => box.classList.remove('show'), ms === undefined ? 2600 : ms);
  }

  // Later areas of the page register here; the core calls an area only when
  // it exists.
  const part = Object.create(null);
  // A hook several areas answer (each keystroke, the colour pop's closing):
  // every handler runs in the order added; the last one's answer is given.
  function addToPart(name, fn) {
    const before = part[name];
    part[name] = typeof before === 'function' ? (...args) => { before(...args); return fn(...args); } : fn;
  }
  function callPart(name, ...args) {
    const f = part[name];
    return typeof f === 'function' ? f(...args) : undefined;
  }

  // A refused call (the bridge's text) ends quietly; a fault of the page's own
  // code is still reported on the console.
  function quiet(error) {
    if (error instanceof Error) console.error(error);
  }
  // Runs one step (sync or async) so its failure stops nothing else.
  function guarded(fn, ...args) {
    try {
      const result = fn(...args);
      if (result && typeof result.then === 'function') return result.then(undefined, quiet);
      return Promise.resolve(result);
    } catch (e) {
      quiet(e);
      return Promise.resolve();
    }
  }
  // The answer of a method, or undefined when the method is absent or its call fails.
  function ask(method, ...args) {
    return guarded(() => (typeof Api[method] === 'function' ? Api[method](...args) : undefined));
  }

  // ---- the shell -------------------------------------------------------------------

  const shell = root.__TARN__ || null;
  const WIN = (() => {
    try {
      return shell && shell.window && typeof shell.window.getCurrentWindow === 'function'
        ? shell.window.getCurrentWindow() : null;
    } catch {
      return null;
    }
  })();
  // A window command; a failure of the shell is ignored.
  function windowDo(command, ...args) {
    if (!WIN || typeof WIN[command] !== 'function') return;
    try {
      const p = WIN[command](...args);
      if (p && typeof p.then === 'function') p.then(undefined, () => {});
    } catch {
      // ignored
    }
  }

  async function notify(title, body) {
    if (!document.hidden && document.hasFocus()) return;
    const n = shell && shell.notification;
    if (n) {
      try {
        let granted = true;
        try {
          const said = await n.isPermissionGranted();
          if (typeof said === 'boolean') granted = said;
        } catch {
          granted = true;
        }
        if (!granted) {
          try {
            granted = (await n.requestPermission()) === 'granted';
          } catch {
            granted = false;
          }
        }
        if (granted) await n.sendNotification({ title: String(title), body: String(body) });
      } catch {
        // ignored
      }
    }
    const kind = shell && shell.window && shell.window.UserAttentionType;
    windowDo('requestUserAttention', kind ? kind.Informational : 2);
  }

  // ---- the frame of the views ---------------------------------------------------------

  const inLobby = () => !!(S.online && S.online.member && S.online.lobby && S.online.lobby.setup);
  const signedIn = () => !!(S.online && S.online.user);

  function heroHtml() {
    const f = S.featured;
    let holo = '';
    if (f) {
      const spots = Array.isArray(f.spots) ? f.spots.slice(0, 16) : [];
      let k = 0;
      const blips = spots.map((spot) => {
        const at = spotPlace(f, spot);
        if (!at) return '';
        const delay = (0.27 * k++).toFixed(2);
        return '<i class="blip" style="left:' + at.left + '%;top:' + at.top + '%;animation-delay:' + delay + 's"></i>';
      }).join('');
      const img = preview(f);
      holo = '<div class="holo"><div class="holo-stage"><canvas class="holo-art"></canvas><div class="holo-map">' +
        (img ? '<img class="holo-img" src="' + esc(img) + '" alt="">' : '') +
        '<div class="holo-scan"></div>' + blips + '</div></div>' +
        '<div class="holo-label">Featured map<b>' + esc(f.name || f.folder) + '</b>' +
        esc((f.km === undefined ? '?' : f.km) + ' km · ' + (f.players === undefined ? '?' : f.players) + ' players') +
        '</div><button class="btn" data-map="' + esc(f.folder) + '">Play this map</button></div>';
    }
    return '<section class="hero"><div class="hero-copy">' +
      '<h3 class="hero-tag">' + esc(D.appTagline) + '</h3>' +
      '<h1 class="hero-title"><span class="glitch" data-text="Command 50,000">Command 50,000</span>' +
      '<span><em>units</em></span></h1>' +
      '<h2 class="hero-sub">In real time</h2>' +
      '<p>Velmora: Durnmarch on a modern multi-core engine. Your own copy of the game, at a scale it could never run before.</p>' +
      '<div class="hero-actions row"><button class="btn primary big" data-go="play">Play skirmish</button>' +
      '<button class="btn big" data-go="multiplayer">Play online</button></div></div>' + holo + '</section>';
  }

  // The Maps page keeps the map grid's search in its frame.
  function mapSearchHtml() {
    return '<div class="filters"><input type="search" id="mapSearch" placeholder="Search ' + S.maps.length +
      ' maps" value="' + esc(S.filter.q) + '"></div>';
  }

  const lobbyHead = () => {
    const lobby = S.online && S.online.lobby;
    return pageHead(lobby && lobby.code && lobby.locked ? 'Locked lobby' : 'Open lobby',
      (lobby && lobby.name) || 'Online game');
  };

  // Each view's markup; the views' own areas draw their bodies.
  const views = {
    home: () => heroHtml(),
    play: () => pageHead('Skirmish', TITLES.play),
    multiplayer: () => (inLobby() ? lobbyHead() : pageHead('Online · LAN', TITLES.multiplayer,
      esc('Play with friends who have this launcher. Host a lobby that\'s open to everyone signed in, or locked with a code you hand out. Every player\'s game checks the others as it plays.'))),
    chat: () => pageHead('Online', TITLES.chat),
    players: () => pageHead('Online', TITLES.players),
    replays: () => pageHead('Watch · Continue', TITLES.replays,
      esc('Every game is recorded. Online games go to the vault on the server, for everyone who played.')),
    maps: () => (S.mapTab === 'vault' ? pageHead('Community', 'Map vault') : pageHead('Your library', TITLES.maps,
      esc(S.maps.length + ' maps from your own game and your maps folder. Put downloaded maps in your maps folder, then press Look for new maps. Click a map to set up a battle on it.')) + mapSearchHtml()),
    settings: () => pageHead('Launcher', TITLES.settings),
    about: () => pageHead('Kestrune', (D.about && D.about.title) || TITLES.about),
    patch: () => pageHead(D.version, 'Patch notes',
      esc('Kestrune is not released to the public yet, so these notes list everything that is different from the original Velmora: Durnmarch, by area. Whose work each part is: see Credits.')),
    credits: () => pageHead('Kestrune', TITLES.credits,
      esc('Who made what Kestrune is built from, and under which licence. The licence texts are in the licenses folder of your install.')),
  };

  // ---- the dock -------------------------------------------------------------------

  // The dock's state: the first row that matches wins. Later areas add their
  // rows through `addDockRow`.
  const DOCK_ROWS = [
    // the install answer is there and says the game is missing
    () => (S.install && S.install.ok === false ? {
      led: 'warn', title: 'Game not found',
      sub: esc('Velmora: Durnmarch wasn\'t found on this PC. Set its folder in Settings.'),
      button: { label: 'Settings', go: 'settings' },
    } : null),
    // engines are listed but ours is not installed
    () => {
      if (!Array.isArray(S.engines) || S.engines.length === 0) return null;
      const e = S.engines.find((x) => x && x.id === S.engine);
      if (e && e.built !== false) return null;
      return { led: 'warn', title: 'Game not installed', sub: 'This copy has no game build yet.', button: { label: 'Play', disabled: true } };
    },
    // otherwise: ready, with the chosen map and the window
    () => {
      const m = mapOf(S.map);
      const sub = (m ? esc(m.name || m.folder) + ' · ' : '') + (S.fullscreen ? 'Full screen' : 'Window ' + esc(S.size));
      return { led: 'ok', title: 'Ready to play', sub, button: { label: 'Play', go: 'play' } };
    },
  ];

  // The dock's rows by their number in the table; areas add theirs with
  // `addDockRow` (updates and downloads, the lobby), and the lowest number wins.
  const dockRows = [[8, DOCK_ROWS[0]], [9, DOCK_ROWS[1]], [11, DOCK_ROWS[2]]];
  function addDockRow(number, row) {
    dockRows.push([number, row]);
    dockRows.sort((a, b) => a[0] - b[0]);
  }

  function dockState() {
    for (const [, row] of dockRows) {
      const state = row();
      if (state) return state;
    }
    return null;
  }

  const LINK_ICONS = {
    kofi: '<path d="M4 8h12v6a5 5 0 0 1-5 5H9a5 5 0 0 1-5-5z"/><path d="M16 10h2a2.5 2.5 0 0 1 0 5h-2"/>',
    patreon: '<path d="M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z"/>',
    discord: '<path d="M5 5h14a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-8l-4 3.5V16H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z"/>',
    youtube: '<rect x="3" y="6" width="18" height="12" rx="3"/><path d="M10 9.5v5l4.5-2.5z"/>',
  };

  function dockHtml(state) {
    const b = state.button;
    const action = b.id ? ' id="' + esc(b.id) + '"'
      : b.update ? ' data-update="' + esc(b.update) + '"'
      : b.content ? ' data-content="' + esc(b.content) + '"'
      : b.go ? ' data-go="' + esc(b.go) + '"' : '';
    const tone = state.led === 'update' ? ' update' : '';
    const links = D.links.map((l) => '<button class="dock-link" data-link="' + esc(l.key) + '" title="' + esc(l.label) +
      '" aria-label="' + esc(l.label) + '"><svg viewBox="0 0 24 24" aria-hidden="true">' + (LINK_ICONS[l.key] || '') +
      '</svg></button>').join('');
    const online = S.online || {};
    const build = typeof gameBuild === 'function' ? gameBuild() : '';
    const vers = (online.launcher ? 'LAUNCHER ' + esc(online.launcher) : '') +
      (online.launcher && build ? '<br>' : '') + (build ? 'BUILD ' + esc(build) : '');
    return '<div class="dock-status"><span class="led ' + esc(state.led) + '"></span><div class="dock-text">' +
      '<div class="dock-title">' + esc(state.title) + '</div><div class="dock-sub">' + state.sub + '</div>' +
      (state.bar ? '<div class="dock-bar"></div>' : '') + '</div></div>' +
      '<div class="dock-links">' + links + '</div>' +
      '<div class="dock-vers">' + vers + '</div>' +
      '<div class="play-wrap' + tone + '"><button class="play-btn' + tone + '"' + action + (b.disabled ? ' disabled' : '') +
      '>' + esc(b.label) + '</button></div>';
  }

  function drawDock() {
    const dock = $('#dock');
    const state = dockState();
    if (dock && state) dock.innerHTML = dockHtml(state);
  }

  function drawUserChip() {
    const chip = $('#userChip');
    if (!chip) return;
    const online = S.online;
    // The title bar's tabs make room for the chip (see .with-chip).
    const shown = !!(online && online.configured);
    chip.hidden = !shown;
    $('#titlebar').classList.toggle('with-chip', shown);
    if (!shown) return;
    const name = typeof online.user === 'string' ? online.user : '';
    chip.innerHTML = name
      ? '<span class="avatar">' + esc(String(name).charAt(0).toUpperCase()) + '</span><b>' + esc(name) + '</b>'
      : '<span class="avatar off">?</span>Sign in';
  }

  // ---- render and go ------------------------------------------------------------------

  let lastDrawn = null;

  // Each element of the view is named by tag and id (or class) and numbered
  // among the elements of that name, so a redraw finds its counterpart.
  function scrolledParts(area) {
    const seen = Object.create(null);
    const out = [];
    for (const el of area.querySelectorAll('*')) {
      const name = el.tagName.toLowerCase() + '.' + (el.id || el.getAttribute('class') || '');
      const n = (seen[name] = (seen[name] || 0) + 1);
      if (el.scrollTop === 0 && el.scrollLeft === 0) continue;
      if (el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth) {
        out.push({ name, n, top: el.scrollTop, left: el.scrollLeft });
      }
    }
    return out;
  }

  function restoreParts(area, parts) {
    if (!parts.length) return;
    const wanted = Object.create(null);
    for (const p of parts) wanted[p.name + '#' + p.n] = p;
    const seen = Object.create(null);
    for (const el of area.querySelectorAll('*')) {
      const name = el.tagName.toLowerCase() + '.' + (el.id || el.getAttribute('class') || '');
      const n = (seen[name] = (seen[name] || 0) + 1);
      const p = wanted[name + '#' + n];
      if (p) {
        el.scrollTop = p.top;
        el.scrollLeft = p.left;
      }
    }
  }

  const TEXT_INPUTS = new Set(['text', 'search', 'password', 'email', 'url', 'tel', 'number']);
  const isTextField = (el) => el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && TEXT_INPUTS.has(el.type));

  function render() {
    callPart('closeColorPop');
    for (const nav of document.querySelectorAll('.nav')) nav.classList.toggle('active', nav.dataset.view === S.view);
    document.title = D.appName + ' · ' + (TITLES[S.view] || '');

    const area = $('#view');
    const sameView = lastDrawn === S.view;
    const scroll = area.scrollTop;
    const parts = sameView ? scrolledParts(area) : [];

    let field = null;
    const focused = document.activeElement;
    if (focused && focused.id && area.contains(focused) && isTextField(focused)) {
      field = { id: focused.id, start: null, end: null };
      try {
        field.start = focused.selectionStart;
        field.end = focused.selectionEnd;
      } catch {
        // a field without a selection
      }
    }

    const notice = S.notice ? '<div class="notice-bar"><b>Server notice</b> ' + esc(S.notice.line || S.notice.text || '') + '</div>' : '';
    const draw = views[S.view] || views.home;
    area.innerHTML = notice + draw();
    paintHologram();

    if (field) {
      const again = document.getElementById(field.id);
      if (again && area.contains(again)) {
        again.focus();
        if (field.start !== null) {
          try {
            again.setSelectionRange(field.start, field.end);
          } catch {
            // a field without a selection stays focused
          }
        }
      }
    }

    area.scrollTop = sameView ? scroll : 0;
    if (sameView) restoreParts(area, parts);
    lastDrawn = S.view;

    drawDock();
    drawUserChip();
    if (S.view === 'multiplayer') callPart('drawOnlinePanel', true);
    callPart('discordUpdate');
  }

  // The two timers that live only while the Multiplayer view is open.
  function stopMultiplayerTimers() {
    clearInterval(S.lanTimer);
    clearInterval(S.onlineTimer);
    delete S.lanTimer;
    delete S.onlineTimer;
  }

  const viewKey = (key) => (typeof key === 'string' && Object.prototype.hasOwnProperty.call(views, key) ? key : null);

  function go(view) {
    callPart('closeChatMenu');
    S.view = viewKey(view) || 'home';
    if (location.hash !== '#' + S.view) {
      try {
        history.replaceState(history.state, '', '#' + S.view);
      } catch {
        // the address keeps its hash
      }
    }
    render();

    if (S.view === 'chat') guarded(() => callPart('enterChat'));

    if (S.view === 'play') {
      ask('mods').then((answer) => {
        const mods = listOrNull(answer);
        if (mods && !same(mods, S.mods)) {
          S.mods = mods;
          if (S.view === 'play') render();
        }
      });
    }

    stopMultiplayerTimers();
    if (S.view === 'multiplayer') {
      guarded(() => callPart('lanPoll'));
      S.lanTimer = setInterval(() => guarded(() => callPart('lanPoll')), 4000);
      guarded(() => callPart('onlinePoll', true));
      S.onlineTimer = setInterval(() => guarded(() => callPart('onlinePoll', false)), 1000);
    }

    if (S.view === 'replays') guarded(() => callPart('loadVault'));
    if (S.view === 'players') guarded(() => callPart('loadPlayers'));
    if (S.view === 'maps') {
      guarded(() => callPart('loadMe'));
      if (S.mapTab === 'vault') guarded(() => callPart('loadMapVault'));
    }
    if (S.view === 'multiplayer') {
      guarded(() => callPart('loadLive'));
      if (typeof Api.lanInfo === 'function') {
        ask('lanInfo').then((answer) => {
          const lan = recordOrNull(answer);
          if (lan && !same(lan, S.lan)) {
            S.lan = lan;
            if (S.view === 'multiplayer') render();
          }
        });
      }
    }
    if (['home', 'replays', 'settings', 'multiplayer'].includes(S.view)) loadLocalLists(S.view);
  }

  // Replays, logs and saved games together; a list that did not come keeps
  // what the page held.
  function loadLocalLists(view) {
    const none = () => Promise.resolve([]);
    return Promise.all([ask('replays'), typeof Api.logs === 'function' ? ask('logs') : none(),
      typeof Api.saves === 'function' ? ask('saves') : none()]).then(([r, l, s]) => {
      const got = [listOrNull(r) || S.replays, listOrNull(l) || S.logs, listOrNull(s) || S.saves];
      if (same(got, [S.replays, S.logs, S.saves])) return;
      [S.replays, S.logs, S.saves] = got;
      if (S.view !== view) return;
      if (view === 'multiplayer') {
        if (signedIn() && !inLobby()) callPart('drawOnlinePanel', false);
      } else {
        render();
      }
    });
  }

  // ---- actions of the frame ----------------------------------------------------------

  async function openLink(key) {
    let answer;
    try {
      answer = await Api.openLink(key);
    } catch (e) {
      answer = { ok: false, error: String(e && e.message !== undefined ? e.message : e) };
    }
    if (failed(answer)) toast(errorText(answer, 'That page could not be opened.'), 4000);
  }

  async function openFolder(which) {
    if (typeof Api.openFolder !== 'function') return;
    const answer = await Api.openFolder(which);
    if (failed(answer)) toast(errorText(answer, 'The folder couldn\'t be opened.'), 6000);
  }
  part.folderClick = (el) => openFolder(el.getAttribute('data-folder'));

  // ---- map grid and Skirmish --------------------------------------------------------
  // The map grid shared by Skirmish, Maps and the lobby; the Skirmish page and its saved set-ups.

  // Draws the open view again; without a document (the page logic tests)
  // there is nothing to draw.
  const redraw = () => { if (hasDocument) render(); };
  // A toast when there is a page to show it on.
  const say = (message, ms) => { if (hasDocument) toast(message, ms); };

  // -- the map grid --

  // The catalog entries that pass the filter, in catalog order.
  function filteredMaps() {
    const q = String(S.filter.q || '').trim().toLowerCase();
    const players = Number(S.filter.players) || 0;
    return S.maps.filter((m) => {
      if (q && !String(m.name || '').toLowerCase().includes(q) && !String(m.folder || '').toLowerCase().includes(q)) return false;
      const n = Number(m.players) || 0;
      return players === 0 || n === players || (players === 8 && n >= 8);
    });
  }

  function mapCard(map, picked, attr) {
    const chosen = picked === undefined ? S.map : picked;
    const img = preview(map);
    const name = map.name || map.folder;
    return '<button class="map-card' + (map.folder === chosen ? ' sel' : '') + '" ' + (attr || 'data-map') + '="' +
      esc(map.folder) + '" title="' + esc(name) + '">' +
      (img ? '<img loading="lazy" src="' + esc(img) + '" alt="">' : '<span class="no-img"></span>') +
      '<span class="mc"><span class="mn">' + esc(name) + '</span><span class="mm">' +
      esc((map.players === undefined ? '?' : map.players) + ' players · ' + (map.km === undefined ? '?' : map.km) + ' km') +
      (map.source === 'yours' ? '<span class="yours"> · Yours</span>' : '') + '</span></span></button>';
  }

  const PLAYER_COUNTS = [0, 2, 4, 6, 8];
  const SEG_LABELS = {
    short: ['All', '2', '4', '6', '8+'],
    maps: ['All', '2 players', '4 players', '6 players', '8+ players'],
  };

  function mapSearchField(page) {
    const holder = page === 'maps' ? 'Search ' + S.maps.length + ' maps' : 'Search maps';
    return '<input type="search" id="mapSearch" placeholder="' + esc(holder) + '" value="' + esc(S.filter.q) + '">';
  }

  function playerSegHtml(page) {
    const labels = page === 'maps' ? SEG_LABELS.maps : SEG_LABELS.short;
    return '<div class="seg" id="playerSeg">' + PLAYER_COUNTS.map((n, i) => '<button data-players="' + n + '"' +
      (Number(S.filter.players) === n ? ' class="on"' : '') + '>' + labels[i] + '</button>').join('') + '</div>';
  }

  // The filter controls and the cards of one page: 'play', 'maps' or 'lobby'.
  // The Maps page's frame already holds the search field, so its grid brings
  // only the player-count row. The lobby's cards carry data-lmap and show the
  // lobby's map (`picked`) as chosen.
  // A catalog of hundreds of maps would lay out hundreds of cards on every
  // keystroke: the grid draws its cards in steps, and the next step joins it
  // as it is scrolled near its end. A new filter starts again at one step.
  const GRID_STEP = 60;
  let gridFilter = null;
  let gridShown = GRID_STEP;

  function gridCards(maps, page, picked, from, to) {
    const lobby = page === 'lobby';
    return maps.slice(from, to).map((m) => mapCard(m, lobby ? picked : undefined, lobby ? 'data-lmap' : 'data-map')).join('');
  }

  function mapGridHtml(page, picked) {
    const filters = '<div class="filters">' + (page === 'maps' ? '' : mapSearchField(page)) + playerSegHtml(page) + '</div>';
    return filters + gridBodyHtml(page, picked);
  }

  // The cards under the filters (or the empty text), each carrying its page
  // and picked map so a search keystroke can draw them again by themselves.
  function gridBodyHtml(page, picked) {
    const maps = filteredMaps();
    // Another view's drawing, like a new filter, starts the grid at its top.
    const filter = JSON.stringify(S.filter);
    if (filter !== gridFilter || lastDrawn !== S.view) {
      gridFilter = filter;
      gridShown = GRID_STEP;
    }
    const marks = ' data-grid="' + esc(page) + '" data-picked="' + esc(picked || '') + '"';
    // A grid too short to scroll takes its next step at once.
    if (hasDocument && maps.length > gridShown) requestAnimationFrame(() => document.querySelectorAll('.map-grid').forEach(growGrid));
    return maps.length
      ? '<div class="map-grid"' + marks + '>' + gridCards(maps, page, picked, 0, gridShown) + '</div>'
      : '<p class="empty"' + marks + '>No map matches.</p>';
  }

  // "N of M" above a grid, marked so a keystroke can set it alone.
  const gridCountHtml = (tag, cls) => '<' + tag + ' class="' + cls + '" data-grid-count>' + filteredMaps().length + ' of ' + S.maps.length + '</' + tag + '>';

  // A search keystroke draws the grids and their counts again, not the page:
  // laying out a whole page per key took several frames with hundreds of maps.
  // The field itself is left as it is, focus and caret included.
  function redrawMapGrids() {
    const grids = document.querySelectorAll('#view [data-grid]');
    if (!grids.length) {
      render();
      return;
    }
    for (const grid of grids) grid.outerHTML = gridBodyHtml(grid.dataset.grid, grid.dataset.picked || undefined);
    const count = filteredMaps().length + ' of ' + S.maps.length;
    for (const el of document.querySelectorAll('#view [data-grid-count]')) el.textContent = count;
  }

  // The grid's next step, when it is scrolled near its end (or cannot scroll).
  function growGrid(grid) {
    if (grid.scrollTop + grid.clientHeight < grid.scrollHeight - 400) return;
    const maps = filteredMaps();
    const drawn = grid.querySelectorAll('.map-card').length;
    if (drawn >= maps.length) return;
    gridShown = Math.max(gridShown, drawn + GRID_STEP);
    grid.insertAdjacentHTML('beforeend', gridCards(maps, grid.dataset.grid, grid.dataset.picked, drawn, gridShown));
    if (grid.scrollHeight <= grid.clientHeight) growGrid(grid);
  }
  if (hasDocument) {
    document.addEventListener('scroll', (e) => {
      if (e.target instanceof Element && e.target.classList.contains('map-grid')) growGrid(e.target);
    }, { capture: true, passive: true });
  }

  // A data-map card (or Home's "Play this map"): that map for the skirmish.
  function pickMap(folder) {
    S.map = folder;
    fitSlots();
    save();
    if (S.view === 'play') redraw();
    else go('play');
  }

  part.mapGridClick = (el, name) => {
    if (name === 'data-players') {
      S.filter.players = Number(el.getAttribute('data-players')) || 0;
      redraw();
    } else {
      pickMap(el.getAttribute('data-map'));
    }
  };
  part.mapGridHtml = mapGridHtml;
  part.gridCountHtml = gridCountHtml;
  part.redrawMapGrids = redrawMapGrids;
  part.filteredMaps = filteredMaps;
  part.mapCard = mapCard;

  // -- the armies --

  const mode = () => S.options.KestruneMode;
  const isColor = (c) => Number.isInteger(c) && c >= 1 && c <= 20;

  function defaultSlot(spot) {
    return {
      spot,
      kind: spot === 1 ? 'human' : spot === 2 ? 'ai' : 'open',
      ai: 'kestrune',
      faction: spot === 1 ? 1 : 3,
      team: 0,
      color: DEFAULT_COLORS[(spot - 1) % 20],
    };
  }

  // Fits the slot table to the chosen map, the build and the mode.
  function fitSlots() {
    const map = mapOf(S.map);
    const n = map ? Math.max(2, Number(map.players) || 0) : 2;
    const old = Array.isArray(S.slots) ? S.slots : [];
    const slots = [];
    for (let i = 0; i < n; i++) {
      const before = old[i] && typeof old[i] === 'object' ? old[i] : {};
      slots.push(Object.assign(defaultSlot(i + 1), before, { spot: i + 1 }));
    }
    const offered = new Set(aiList(mode()).map((a) => a.key));
    for (const s of slots) {
      if (offered.has(s.ai)) continue;
      s.ai = isVanilla(mode()) && vanillaAI[s.ai] ? vanillaAI[s.ai] : defaultAI(mode());
    }
    slots.forEach((s, i) => {
      if (isColor(s.color)) return;
      const taken = new Set(slots.filter((o, j) => j !== i).map((o) => o.color));
      s.color = DEFAULT_COLORS.find((c) => !taken.has(c)) || 1;
    });
    if (S.spectate) {
      for (const s of slots) {
        if (s.kind !== 'human') continue;
        s.kind = 'ai';
        if (!s.ai) s.ai = 'kestrune';
      }
    } else if (!slots.some((s) => s.kind === 'human')) {
      slots[0].kind = 'human';
    }
    S.slots = slots;
    return slots;
  }

  function save() {
    for (const key of ['map', 'options', 'slots', 'spectate', 'playerName', 'fullscreen', 'size']) store.set(key, S[key]);
  }

  // The picked slot: the row picked last when it is an army, else the player's.
  function selected() {
    const slots = S.slots || [];
    const i = Number(S.selSlot);
    if (Number.isInteger(i) && slots[i] && slots[i].kind !== 'open') return i;
    return slots.findIndex((s) => s.kind === 'human');
  }

  function setSpectate(on) {
    S.spectate = !!on;
    if (!on) {
      const slots = S.slots || [];
      const first = slots.findIndex((s) => s.kind !== 'open');
      if (slots.length) slots[first < 0 ? 0 : first].kind = 'human';
    }
    fitSlots();
    save();
  }

  // Swaps the picked army with start k; the start numbers stay in place.
  function moveToSpot(k) {
    const slots = S.slots || [];
    const h = selected();
    if (h < 0 || !slots[k]) return;
    if (h !== k) {
      const a = slots[h];
      const b = slots[k];
      slots[h] = Object.assign({}, b, { spot: h + 1 });
      slots[k] = Object.assign({}, a, { spot: k + 1 });
      save();
    }
    S.selSlot = k;
    redraw();
  }

  // The slot's player list: the player, "ai:<key>" or "open".
  function choosePlayer(i, value) {
    const slots = S.slots || [];
    const slot = slots[i];
    if (!slot) return;
    if (value === 'human') {
      for (const s of slots) if (s.kind === 'human') s.kind = 'ai';
      slot.kind = 'human';
      S.spectate = false;
    } else {
      if (slot.kind === 'human') S.spectate = true;
      if (value === 'open') slot.kind = 'open';
      else if (value.startsWith('ai:')) Object.assign(slot, { kind: 'ai', ai: value.slice(3) });
    }
    fitSlots();
    save();
  }

  function applyPreset(name) {
    S.spectate = false;
    const slots = fitSlots();
    const n = slots.length;
    slots.forEach((s, i) => {
      if (name === 'duel') Object.assign(s, i === 0 ? { kind: 'human', team: 0 } : i === 1 ? { kind: 'ai', ai: 'kestrune', team: 0 } : { kind: 'open' });
      if (name === 'ffa') Object.assign(s, i === 0 ? { kind: 'human' } : { kind: 'ai', ai: i % 2 === 1 ? 'kestrune' : 'kestrune_advanced' }, { team: 0 });
      if (name === 'big') Object.assign(s, i === 0 ? { kind: 'human' } : { kind: 'ai', ai: 'kestrune' }, { team: i < Math.ceil(n / 2) ? 1 : 2 });
    });
    if (name === 'duel') S.options.UnitCap = '1000';
    if (name === 'big') Object.assign(S.options, { UnitCap: '8000', AshvenSimOrder: 'parallel' });
    save();
  }
  part.applyPreset = (name) => {
    applyPreset(name);
    if (S.view === 'play') redraw();
  };

  // -- saved set-ups --

  const copy = (v) => JSON.parse(JSON.stringify(v));
  const PRESET_LIMIT = 30;

  function savePreset(draft) {
    const map = mapOf(S.map);
    const name = String(draft || '').trim() || String((map && map.name) || S.map || '').trim();
    if (!name) return null;
    const setup = {
      name: name.slice(0, 40), map: S.map, options: copy(S.options), slots: copy(S.slots || []),
      spectate: !!S.spectate, mods: modsOn().map((m) => m.uid),
    };
    S.presets = S.presets.filter((p) => p && p.name !== setup.name).concat([setup]).slice(-PRESET_LIMIT);
    store.set('presets', S.presets);
    S.presetDraft = '';
    return setup;
  }

  // The set-up picked in the list; its first entry ("Saved setups…") is none.
  const pickedPreset = () => {
    const i = S.presetPick === undefined || S.presetPick === '' ? -1 : Number(S.presetPick);
    return Number.isInteger(i) && i >= 0 && S.presets[i] ? i : -1;
  };

  async function loadPreset() {
    const i = pickedPreset();
    if (i < 0) {
      say('Pick a saved setup first.', 3000);
      return;
    }
    const p = S.presets[i];
    S.map = p.map;
    S.options = Object.assign({}, S.options, p.options || {});
    S.slots = copy(p.slots || []);
    S.spectate = !!p.spectate;
    fitSlots();
    const want = new Set(Array.isArray(p.mods) ? p.mods : []);
    if (typeof Api.setMod === 'function') {
      for (const m of S.mods) {
        if (!m || m.builtin || m.ui_only === true || m.selectable === false) continue;
        const on = want.has(m.uid);
        if ((m.enabled === true) === on) continue;
        const answer = await guarded(() => Api.setMod(m.uid, on));
        if (!failed(answer)) m.enabled = on;
      }
    }
    save();
    say('Loaded: ' + p.name + (mapOf(p.map) ? '' : ' (you don\'t have its map)'), 3500);
    redraw();
  }

  function deletePreset() {
    const i = pickedPreset();
    if (i < 0) return;
    S.presets.splice(i, 1);
    S.presetPick = '';
    store.set('presets', S.presets);
    redraw();
  }

  // -- options and restrictions --

  const OPTION_GROUPS = ['Mode', 'Performance', 'Game', 'World'];

  function optText(key) {
    const o = D.options.find((x) => x.key === key);
    const v = S.options[key];
    const pair = o && o.values.find((p) => p[0] === v);
    return pair ? pair[1] : v;
  }

  // A value the build or mode lacks gives way to the option's default.
  function optValue(o, values, current) {
    return values.some((p) => p[0] === current) ? current : o.def;
  }

  // One option field: `values` holds the option's values to draw, `attr`
  // the change attribute (data-opt here, data-lopt in the lobby).
  function optField(o, current, values, attr, disabled) {
    return '<div class="opt' + (o.key === 'AshvenSimOrder' ? ' hl' : '') + '"><label' + (o.help ? ' title="' + esc(o.help) + '"' : '') +
      '>' + esc(o.label) + '</label><select ' + (attr || 'data-opt') + '="' + esc(o.key) + '"' + (disabled ? ' disabled' : '') + '>' +
      values.map((p) => '<option value="' + esc(p[0]) + '"' + (p[0] === current ? ' selected' : '') + '>' + esc(p[1]) + '</option>').join('') +
      '</select></div>';
  }

  function optionsHtml() {
    const shown = optList(mode()).filter((o) => !o.online);
    return '<div class="opts">' + OPTION_GROUPS.map((g) => '<div class="opt-group">' + esc(g) + '</div>' +
      shown.filter((o) => o.group === g).map((o) => {
        const values = optValues(o, mode());
        S.options[o.key] = optValue(o, values, S.options[o.key]);
        return optField(o, S.options[o.key], values);
      }).join('')).join('') + '</div>';
  }

  const restrictKeys = (value) => String(value === undefined || value === null ? '' : value).split(',').map((k) => k.trim()).filter(Boolean);

  function restrictHtml(value, editable) {
    const lit = new Set(restrictKeys(value));
    return '<div class="opt-group">Unit Restrictions <span class="faint">· lit: can\'t be built</span></div><div class="restrict">' +
      D.restrictions.map(([key, label]) => '<button class="chip' + (lit.has(key) ? ' on' : '') + '" data-restrict="' + esc(key) +
        '" title="' + (lit.has(key) ? 'Can\'t be built' : 'Allowed') + '"' + (editable ? '' : ' disabled') + '>' + esc(label) + '</button>').join('') +
      '</div>';
  }

  // The value with KEY turned on or off, in the table's order.
  function toggledRestrict(value, key) {
    const lit = new Set(restrictKeys(value));
    if (lit.has(key)) lit.delete(key);
    else lit.add(key);
    return D.restrictions.map((r) => r[0]).filter((k) => lit.has(k)).join(',');
  }

  // In the lobby the host's change goes through the lobby view's
  // `part.lobbyOp(op, mine)`, which sends it and takes the answer's lobby.
  function toggleRestrict(key) {
    const lobby = S.online && S.online.lobby;
    if (S.view === 'multiplayer' && lobby && lobby.setup) {
      const value = toggledRestrict((lobby.setup.options || {}).RestrictedCategories, key);
      return callPart('lobbyOp', { options: { RestrictedCategories: value || null } }, false);
    }
    S.options.RestrictedCategories = toggledRestrict(S.options.RestrictedCategories, key);
    save();
    redraw();
    return undefined;
  }

  // -- the colour picker --

  let pop = null;

  function closePop() {
    if (pop) pop.remove();
    pop = null;
  }

  // LOBBY, in the lobby's use, is the lobby set-up's slot list: the other
  // armies' colours are faded there.
  function openPop(anchor, slot, lobby) {
    closePop();
    const slots = lobby ? lobby : S.slots || [];
    const own = slots[slot] || {};
    const taken = new Set(lobby ? lobby.filter((s, i) => i !== slot && (s.kind === 'player' || s.kind === 'ai')).map((s) => s.color) : []);
    const attr = lobby ? 'data-lcolor' : 'data-color';
    pop = document.createElement('div');
    pop.className = 'color-pop';
    pop.innerHTML = D.colors.map((hex, i) => {
      const n = i + 1;
      const other = taken.has(n);
      return '<button ' + attr + '="' + n + '" data-slot="' + slot + '" style="background:' + esc(hex) + '" title="' +
        (other ? 'Another army\'s' : 'Colour ' + n) + '"' + (own.color === n ? ' class="on"' : '') + (other ? ' disabled' : '') + '></button>';
    }).join('');
    document.body.appendChild(pop);
    const r = anchor.getBoundingClientRect();
    const w = pop.offsetWidth;
    const h = pop.offsetHeight;
    pop.style.left = Math.max(8, Math.min(innerWidth - w - 8, r.right - w)) + 'px';
    pop.style.top = (r.bottom + 6 + h <= innerHeight - 8 ? r.bottom + 6 : Math.max(8, r.top - h - 6)) + 'px';
  }
  addToPart('closeColorPop', closePop);

  // -- start markers --

  function aiName(key) {
    const ai = D.ais.find((a) => a.key === key);
    return ai ? ai.name : 'AI';
  }

  // The markers of MAP's starts for SLOTS; `picked` is the ringed slot.
  function spotMarkers(map, slots, picked, playerName) {
    if (!map || !Array.isArray(map.spots) || !Array.isArray(map.size)) return '';
    return map.spots.map((spot, k) => {
      const slot = slots[k];
      const at = slot && spot && spot.x !== undefined && spot.x !== null ? spotPlace(map, spot) : null;
      if (!at) return '';
      const open = slot.kind === 'open';
      const team = Number(slot.team);
      const who = open ? 'Open' : slot.kind === 'human' ? playerName + ' (you)' : aiName(slot.ai);
      const title = 'Start ' + (k + 1) + ': ' + who + (open ? '' : team >= 1 && team <= 4 ? ' · Team ' + team : ' · free for all');
      const cls = 'spot-mark' + (open ? ' open' : '') + (slot.kind === 'human' ? ' you' : '') + (k === picked ? ' sel' : '');
      const fill = open ? '' : 'background:' + (D.colors[slot.color - 1] || D.colors[0]) + ';';
      return '<button class="' + cls + '" data-spot="' + k + '" style="left:' + at.left + '%;top:' + at.top + '%;' + fill +
        '" title="' + esc(title) + '">' + (!open && team >= 1 && team <= 4 ? team : '') + '</button>';
    }).join('');
  }

  // -- drawing --

  function playerList(i, slot) {
    const value = slot.kind === 'human' ? 'human' : slot.kind === 'ai' ? 'ai:' + slot.ai : 'open';
    const opt = (v, label) => '<option value="' + esc(v) + '"' + (v === value ? ' selected' : '') + '>' + esc(label) + '</option>';
    const groups = [];
    const offered = aiList(mode());
    // An AI the list lacks (no known build yet) still shows as the slot's own.
    const own = slot.kind === 'ai' && !offered.some((a) => a.key === slot.ai) ? D.ais.filter((a) => a.key === slot.ai) : [];
    for (const ai of own.concat(offered)) {
      let g = groups.find((x) => x.name === ai.group);
      if (!g) groups.push((g = { name: ai.group, ais: [] }));
      g.ais.push(ai);
    }
    return '<select data-field="player" data-slot="' + i + '">' + opt('human', S.playerName + ' (you)') +
      groups.map((g) => '<optgroup label="' + esc(g.name) + '">' + g.ais.map((a) => opt('ai:' + a.key, a.name)).join('') + '</optgroup>').join('') +
      opt('open', 'Open') + '</select>';
  }

  function factionButtons(slot, attr, i) {
    return '<div class="factions">' + D.factions.map((f) => '<button class="fac' + (slot.faction === f.id ? ' on' : '') + '" ' + attr + '="' + f.id +
      '" data-slot="' + i + '" title="' + esc(f.name) + '"' + (slot.faction === f.id ? ' style="background:' + esc(f.color) + '"' : '') + '>' +
      esc(f.name.charAt(0)) + '</button>').join('') + '</div>';
  }

  function teamList(slot, attr, i) {
    return '<select class="team" ' + attr + '="team" data-slot="' + i + '">' + [0, 1, 2, 3, 4].map((t) => '<option value="' + t + '"' +
      (Number(slot.team) === t ? ' selected' : '') + '>' + (t === 0 ? 'FFA' : 'Team ' + t) + '</option>').join('') + '</select>';
  }

  function slotRow(slot, i, picked) {
    return '<tr data-row="' + i + '" class="' + (slot.kind === 'open' ? 'open' : '') + (i === picked ? ' sel' : '') + '"><td>' + slot.spot +
      '</td><td class="who">' + playerList(i, slot) + '</td><td>' + factionButtons(slot, 'data-faction', i) + '</td><td>' + teamList(slot, 'data-field', i) +
      '</td><td><button class="swatch" data-swatch="' + i + '" title="Colour" style="background:' + esc(D.colors[slot.color - 1] || D.colors[0]) +
      '"></button></td></tr>';
  }

  function campaignPanel() {
    if (!canDo('campaign') || buildNo() < 43) return '';
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Campaign</div><span class="muted">Durnmarch\'s own story, six operations</span></div>' +
      '<div class="panel-body"><div class="row">' +
      '<button class="btn primary" data-campaign="continue" title="The operation after the last one you finished (the first, if none)">Continue the campaign</button>' +
      '<button class="btn" data-campaign="new" title="The first operation\'s briefing">New campaign</button>' +
      '<button class="btn" data-campaign="select" title="The game\'s list of operations">Choose an operation</button></div>' +
      '<p class="muted">Opens the game at the operation\'s briefing, where you choose your faction and difficulty. The campaign is a work in progress: please report what goes wrong.</p></div></section>';
  }

  function mapPanel() {
    const map = mapOf(S.map);
    const picked = selected();
    const art = map ? '<div><div class="map-spots">' + (preview(map) ? '<img src="' + esc(preview(map)) + '" alt="">' : '') +
      spotMarkers(map, S.slots, picked, S.playerName) + '</div><div class="spot-hint">Numbers are teams. Pick a player, then click a start to move them.</div></div>' : '';
    const tags = map ? '<div class="row"><span class="tag">' + esc(map.km) + ' km</span><span class="tag">' + esc(map.players) + ' start spots</span>' +
      (map.source === 'yours' ? '<span class="tag mag">Your map</span>' : '') + '</div>' : '';
    return '<section class="panel"><div class="panel-body setup-top">' + art + '<div><div class="kicker">Selected map</div><h2>' +
      esc(map ? map.name || map.folder : S.map) + '</h2>' + (map && map.description ? '<p class="muted">' + esc(map.description) + '</p>' : '') +
      tags + '</div></div></section>';
  }

  function armiesPanel() {
    const picked = selected();
    const presetList = '<select data-field="preset" title="Your saved setups"><option value="">Saved setups…</option>' +
      S.presets.map((p, i) => '<option value="' + i + '"' + (String(i) === String(S.presetPick) ? ' selected' : '') + '>' + esc(p.name) + '</option>').join('') + '</select>';
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Armies</div></div><div class="panel-body">' +
      '<div class="presets"><button class="btn" data-preset="duel">1v1 vs AI</button><button class="btn" data-preset="ffa">Free for all</button>' +
      '<button class="btn" data-preset="big">Big battle</button><button class="btn' + (S.spectate ? ' primary' : '') +
      '" id="spectate" title="Watch the battle instead of playing: no slot is yours">' + (S.spectate ? 'Spectating ✓' : 'Spectate') + '</button></div>' +
      '<div class="presets">' + presetList + '<button class="btn" id="presetLoad">Load</button><input type="text" id="presetName" maxlength="40" placeholder="Name to save as" value="' +
      esc(S.presetDraft) + '"><button class="btn" id="presetSave">Save</button><button class="btn ghost" id="presetDel">Delete</button></div>' +
      '<table class="slots"><thead><tr><th>Start</th><th>Player</th><th>Faction</th><th>Team</th><th>Colour</th></tr></thead><tbody>' +
      S.slots.map((s, i) => slotRow(s, i, picked)).join('') + '</tbody></table>' +
      (S.spectate ? '<p class="spectate-note"><b>You\'re spectating.</b> You\'ll see the whole map. In the game, click a player\'s name in the score list (top right) to see only what they see; click <i>Observer</i> to see everything again. To play, pick yourself in a slot, or press Spectating ✓.</p>' : '') +
      '</div></section>';
  }

  function optionsPanel() {
    const on = modsOn().length;
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Game options</div><span class="muted">' +
      (S.fullscreen ? 'Full screen' : 'Window ' + esc(S.size)) + ' · change in Settings</span><span><button class="btn tiny" id="openMods" title="The mods in this battle">Mods</button>' +
      (on ? ' · ' + on + ' on' : '') + '</span></div><div class="panel-body">' + optionsHtml() +
      restrictHtml(S.options.RestrictedCategories, true) + '</div></section>';
  }

  function skirmishHtml() {
    fitSlots();
    return campaignPanel() + '<div class="play"><section class="panel"><div class="panel-head"><div class="panel-title">Choose a map</div>' +
      gridCountHtml('span', 'muted') + '</div><div class="panel-body">' + mapGridHtml('play') +
      '</div></section><div class="play-side">' + mapPanel() + armiesPanel() + optionsPanel() + '</div></div>';
  }
  const playFrame = views.play;
  views.play = () => playFrame() + skirmishHtml();

  // -- launching --

  function launchConfig() {
    return {
      map: S.map, playerName: S.playerName, slots: S.slots, options: S.options, fullscreen: S.fullscreen, size: S.size,
      engine: S.engine, kind: launchKind(engineOf()), mods: modsOn().map((m) => ({ uid: m.uid, info: m.info })),
    };
  }

  async function launch() {
    const answer = await Api.launch(launchConfig());
    if (answer && answer.ok !== false && answer.preview) {
      $('#launchNote').textContent = 'Opened in a browser, so nothing starts. In the installed launcher this session file is written and the game starts straight into the battle.';
      $('#launchCommand').textContent = answer.command || '';
      $('#launchSession').textContent = answer.session || '';
      const dialog = $('#launchDialog');
      if (dialog && !dialog.open) dialog.showModal();
      return;
    }
    if (failed(answer)) {
      toast('Could not start: ' + errorText(answer, 'unknown error'), 6000);
      return;
    }
    const notes = Array.isArray(answer.notes) ? answer.notes.filter((n) => typeof n === 'string' && n) : [];
    toast('Launching the battle…' + (notes.length ? ' ' + notes.join(' ') : ''), notes.length ? 9000 : 2600);
  }

  async function launchCampaign(how) {
    const e = canDo('campaign');
    if (!e) {
      toast('This game build has no campaign start.', 4000);
      return;
    }
    const answer = await Api.launch({ engine: e.id, kind: 'campaign', campaign: how, fullscreen: S.fullscreen, size: S.size });
    if (answer && answer.ok !== false && answer.preview) toast('Opened in a browser, so nothing starts.', 3000);
    else if (failed(answer)) toast('Could not start it: ' + errorText(answer, 'unknown error'), 6000);
    else toast(how === 'select' ? 'Opening the campaign\'s operations…' : 'Opening the operation\'s briefing…', 3200);
  }

  async function copySession() {
    const text = $('#launchSession').textContent;
    try {
      await navigator.clipboard.writeText(text);
      toast('Session copied');
    } catch {
      toast('The session could not be copied.', 4000);
    }
  }

  // -- the page's events --

  const slotOf = (el) => (S.slots || [])[Number(el.getAttribute('data-slot'))];

  part.skirmishClick = (el, name) => {
    switch (name) {
      case 'data-spot': return moveToSpot(Number(el.getAttribute('data-spot')));
      case 'data-faction': {
        const slot = slotOf(el);
        if (!slot || slot.kind === 'open') return undefined;
        slot.faction = Number(el.getAttribute('data-faction'));
        save();
        return redraw();
      }
      case 'data-swatch': {
        const i = Number(el.getAttribute('data-swatch'));
        if (!S.slots[i] || S.slots[i].kind === 'open') return undefined;
        return openPop(el, i, null);
      }
      case 'data-color': {
        const slot = slotOf(el);
        if (slot) slot.color = Number(el.getAttribute('data-color'));
        save();
        closePop();
        return redraw();
      }
      case '#spectate':
        setSpectate(!S.spectate);
        return redraw();
      case 'data-campaign': return launchCampaign(el.getAttribute('data-campaign'));
      case '#presetLoad': return loadPreset();
      case '#presetSave': {
        const setup = savePreset(S.presetDraft);
        if (setup) {
          say('Saved: ' + setup.name, 3000);
          redraw();
        }
        return undefined;
      }
      case '#presetDel': return deletePreset();
      case 'data-restrict': return toggleRestrict(el.getAttribute('data-restrict'));
      case '#launch': return launch();
      case '#copySession': return copySession();
      default: return undefined;
    }
  };

  part.skirmishChange = (el, name) => {
    const value = el.value;
    if (name === 'data-opt') {
      const key = el.getAttribute('data-opt');
      S.options[key] = value;
      if (key === 'KestruneMode' && value === 'vanilla') {
        for (const s of S.slots || []) if (s.kind === 'ai' && vanillaAI[s.ai]) s.ai = vanillaAI[s.ai];
      }
      fitSlots();
      save();
      return redraw();
    }
    const field = el.getAttribute('data-field');
    if (field === 'preset') {
      S.presetPick = value;
      return undefined;
    }
    const i = Number(el.getAttribute('data-slot'));
    if (field === 'player') choosePlayer(i, value);
    else if (field === 'team' && S.slots[i]) {
      S.slots[i].team = Number(value);
      save();
    }
    return redraw();
  };

  // A row pick marks the row and its start without drawing the page again,
  // so a list being opened stays open.
  addToPart('selectRow', (i) => {
    S.selSlot = i;
    if (!hasDocument || S.view !== 'play') return;
    const picked = selected();
    for (const tr of document.querySelectorAll('.slots tr[data-row]')) tr.classList.toggle('sel', Number(tr.dataset.row) === picked);
    for (const m of document.querySelectorAll('.map-spots [data-spot]')) m.classList.toggle('sel', Number(m.dataset.spot) === picked);
  });

  Object.assign(part, {
    fitSlots, defaultSlot, save, setSpectate, moveToSpot, optText, optField, optValue, openPop, closePop, restrictHtml,
    toggleRestrict, toggledRestrict, spotMarkers, factionButtons, teamList, launchSkirmish: launch, launchCampaign,
  });
  Object.assign(forTests, {
    filteredMaps, mapCard, mapGridHtml, defaultSlot, fitSlots, selected, setSpectate, moveToSpot, choosePlayer, applyPreset,
    savePreset, loadPreset, deletePreset, optText, restrictHtml, toggledRestrict, spotMarkers, launchConfig, skirmishHtml,
  });
  // (end of map grid and Skirmish)

  // ---- mods window ------------------------------------------------------------------
  // The mods window, in its Skirmish and lobby uses.

  const modsDialog = () => (hasDocument ? $('#modsDialog') : null);

  // The lobby as the mods window sees it, or null outside the lobby use.
  function modsLobby() {
    const lobby = S.online && S.online.lobby;
    if (S.modsFor !== 'lobby' || !lobby || !lobby.setup) return null;
    const starting = !!(lobby.starting || S.online.running);
    const host = lobby.host_id !== undefined && lobby.host_id === S.online.me;
    return {
      mods: Array.isArray(lobby.setup.mods) ? lobby.setup.mods : [],
      canSwitch: host && !starting && !lobby.setup.resume,
      host,
    };
  }

  const ownMods = () => S.mods.filter((m) => m && !m.builtin);
  const isSimMod = (m) => m.ui_only !== true && m.selectable !== false;
  const isUiMod = (m) => m.ui_only === true && m.selectable !== false;

  // One mod's row; `on` its state in this use, `control` what its right side holds.
  function modRow(m, isOn, control) {
    const names = new Map(S.mods.map((x) => [x.uid, x]));
    const requires = Array.isArray(m.requires) ? m.requires.filter((uid) => !names.has(uid)) : [];
    const clashes = isOn(m) && Array.isArray(m.conflicts)
      ? m.conflicts.filter((uid) => names.has(uid) && isOn(names.get(uid))).map((uid) => names.get(uid).name || uid) : [];
    return '<div class="lm"><div><b>' + esc(m.name || m.uid) + '</b> <span class="faint">v' + esc(m.version) +
      (m.author ? ' · ' + esc(m.author) : '') + '</span>' + (m.note ? '<div class="muted">' + esc(m.note) + '</div>' : '') +
      (requires.length ? '<div class="mod-warn">Needs a mod you don\'t have (' + esc(requires.join(', ')) + ')</div>' : '') +
      (clashes.length ? '<div class="mod-warn">Can\'t be on with ' + esc(clashes.join(', ')) + '</div>' : '') + '</div>' +
      '<span class="row" style="margin-left:auto">' + control + '</span></div>';
  }

  // The list sits in the dialog's form: its buttons are plain buttons, so a
  // press never submits the form (which would close the window).
  function modsListHtml() {
    const lobby = modsLobby();
    const lobbyOn = lobby ? new Set(lobby.mods.map((x) => x && x.uid)) : null;
    const isOn = (m) => (lobby ? lobbyOn.has(m.uid) : m.enabled === true);
    const switchFor = (m) => {
      const on = isOn(m);
      if (lobby && !lobby.canSwitch) return '<span class="tag' + (on ? ' accent' : '') + '">' + (on ? 'On' : 'Off') + '</span>';
      const remove = !lobby && m.removable === true && typeof Api.modRemove === 'function'
        ? '<button type="button" class="btn tiny ghost" data-modremove="' + esc(m.uid) + '" title="Out of your mods folder (kept in mods-removed beside it)">Remove</button>' : '';
      return remove + '<button type="button" class="btn tiny' + (on ? ' primary' : '') + '" ' + (lobby ? 'data-lmod' : 'data-mod') + '="' +
        esc(m.uid) + '" data-on="' + (on ? '0' : '1') + '">' + (on ? 'On' : 'Off') + '</button>';
    };
    const own = ownMods();
    const sim = own.filter(isSimMod);
    const ui = lobby ? [] : own.filter(isUiMod);
    const others = own.filter((m) => !sim.includes(m) && !ui.includes(m));
    let out = '';
    if (!lobby && typeof Api.modInstall === 'function') {
      out += '<div class="mod-install"><label for="modPath">Install a mod</label><input type="text" id="modPath" placeholder="Drop a mod\'s .zip or folder on this window, or paste its path here">' +
        '<button type="button" class="btn" id="modInstall">Install</button></div>';
    }
    if (lobby) {
      const missing = lobby.mods.filter((x) => x && !S.mods.some((m) => m.uid === x.uid));
      if (missing.length) {
        const names = missing.map((x) => '<b>' + esc((x.info && x.info.name) || x.uid) + '</b>').join(', ');
        out += '<p class="mod-missing">The lobby\'s battle has ' + (missing.length === 1 ? 'a mod' : 'mods') + ' you don\'t have: ' + names +
          '. Put ' + (missing.length === 1 ? 'it' : 'them') + ' in your mods folder, then press Look for new mods.</p>';
      }
    }
    out += '<h3>Sim mods</h3>' + (sim.length ? sim.map((m) => modRow(m, isOn, switchFor(m))).join('')
      : '<p class="muted">No sim mods in your mods folder yet.' + (typeof Api.openFolder === 'function'
        ? ' Open it below, put a mod\'s folder in it, and press Look for new mods.' : '') + '</p>');
    if (ui.length) {
      out += '<h3>UI mods</h3><p class="muted">They change only your own screen, in every game you start from here (online too), with any you turned on in the game\'s own Mods menu.</p>' +
        ui.map((m) => modRow(m, isOn, switchFor(m))).join('');
    }
    if (others.length) {
      out += '<h3>Others</h3>' + others.map((m) => modRow(m, () => false, '<span class="faint">' + (m.ui_only === true
        ? 'A UI mod: turn it on here, outside a lobby\'s mods.' : 'Not one to turn on: the game uses it itself.') + '</span>')).join('');
    }
    const builtin = S.mods.filter((m) => m && m.builtin);
    if (builtin.length) {
      out += '<h3>Built in, used by themselves</h3>' + builtin.map((m) => '<div class="row"><b>' + esc(m.name) + '</b><span class="tag ' +
        (m.kind === 'AI' ? 'accent' : 'gold') + '">' + esc(m.kind) + '</span><span class="muted">' + esc(m.note) + '</span></div>').join('');
    }
    return out;
  }

  function modsNote() {
    const lobby = modsLobby();
    if (!lobby) return 'The sim mods turned on here are in every skirmish you start, and each game\'s replay names them.';
    return lobby.host ? 'The mods in this online battle. Every player needs them too: the games check before the battle starts.'
      : 'The host picks the mods in this battle. You need each of them too: the games check before the battle starts.';
  }

  function drawMods() {
    const dialog = modsDialog();
    if (!dialog || !dialog.open) return;
    const list = $('#modsList');
    const keep = list.scrollTop;
    $('#modsNote').textContent = modsNote();
    const typed = $('#modPath') ? $('#modPath').value : '';
    list.innerHTML = modsListHtml();
    if ($('#modPath')) $('#modPath').value = typed;
    list.scrollTop = keep;
  }

  // The mods list asked again; true when it changed.
  async function reloadMods() {
    const mods = listOrNull(await ask('mods'));
    if (!mods || same(mods, S.mods)) return false;
    S.mods = mods;
    return true;
  }

  async function openMods(where) {
    S.modsFor = where === 'lobby' ? 'lobby' : 'skirmish';
    const dialog = modsDialog();
    if (dialog && !dialog.open) dialog.showModal();
    drawMods();
    if (await reloadMods()) drawMods();
  }

  async function toggleMod(uid, on) {
    if (typeof Api.setMod !== 'function') return;
    const answer = await Api.setMod(uid, on);
    if (failed(answer)) {
      say(errorText(answer, 'Not saved'), 6000);
      return;
    }
    await reloadMods();
    redraw();
    drawMods();
  }

  function lobbyMod(uid, on) {
    const lobby = modsLobby();
    if (!lobby || !lobby.canSwitch) return undefined;
    const mine = S.mods.find((m) => m.uid === uid);
    const mods = lobby.mods.filter((x) => x && x.uid !== uid);
    if (on) mods.push(mine && mine.info ? { uid, info: mine.info } : { uid });
    const sent = callPart('lobbyOp', { mods }, false);
    drawMods();
    return sent;
  }

  // Each path in turn, one toast each; the back end checks every path.
  async function installMods(paths) {
    if (typeof Api.modInstall !== 'function') return;
    for (const path of Array.isArray(paths) ? paths : []) {
      if (typeof path !== 'string' || path.trim() === '') continue;
      const answer = await Api.modInstall(path);
      if (failed(answer)) say(errorText(answer, 'Not installed.'), 6000);
      else say('Installed: ' + answer.folder + '. Turn it on below.', 6000);
    }
    await reloadMods();
    drawMods();
  }

  async function removeMod(uid) {
    const mod = S.mods.find((m) => m.uid === uid);
    const answer = await Api.modRemove(uid);
    if (failed(answer)) say(errorText(answer, 'Not removed.'), 6000);
    else say(((mod && mod.name) || 'The mod') + ' is out of your mods folder (kept in mods-removed beside it).', 6000);
    await reloadMods();
    redraw();
    drawMods();
  }

  async function rescanMods() {
    await reloadMods();
    drawMods();
    say('Mods read again', 2500);
  }

  part.modsClick = (el, name) => {
    switch (name) {
      case 'data-mod': return toggleMod(el.getAttribute('data-mod'), el.getAttribute('data-on') === '1');
      case 'data-lmod': return lobbyMod(el.getAttribute('data-lmod'), el.getAttribute('data-on') === '1');
      case '#openMods': return openMods(el.getAttribute('data-for') === 'lobby' ? 'lobby' : 'skirmish');
      case '#modsRescan': return rescanMods();
      case '#modInstall': {
        const field = $('#modPath');
        const path = field ? field.value : '';
        return installMods([path]);
      }
      case 'data-modremove': return removeMod(el.getAttribute('data-modremove'));
      default: return undefined;
    }
  };
  Object.assign(part, { openModsDialog: openMods, drawMods, installMods, lobbyMod });
  Object.assign(forTests, { modsListHtml, modsNote });
  // (end of mods window)

  // ---- dock, updates and content ----------------------------------------------------
  // The dock's own rows, update offers and content packs.

  const updateSize = (bytes) => mbOf(bytes);
  const armyCount = () => (S.slots || []).filter((s) => s.kind !== 'open').length;
  const aiCount = () => (S.slots || []).filter((s) => s.kind === 'ai').length;

  // The offered update: the game's first, then the launcher's; none for a
  // development copy or one without a server.
  function updateOffer() {
    const u = S.update;
    if (!u || u.configured !== true || u.dev === true) return null;
    const kind = u.game ? 'game' : u.launcher ? 'launcher' : '';
    if (!kind) return null;
    const e = u[kind];
    const have = typeof e.have === 'string' ? e.have : '';
    const what = kind === 'game'
      ? (have ? 'The game: ' + e.version + ' (you have ' + have + ')' : 'The game isn\'t on this PC yet: ' + e.version)
      : 'The launcher: ' + e.version + ' (you have ' + have + ')';
    const title = have || kind === 'launcher' ? 'Update available' : 'One more download';
    const sub = esc(what + ' · ' + updateSize(e.bytes) + (e.notes ? ' · ' + e.notes : '') + (u.game && u.launcher ? ' · then the launcher\'s own' : ''));
    return { kind, title, sub };
  }

  // The content packs some engine needs that are not there but can be fetched.
  const neededContent = () => (Array.isArray(S.content) ? S.content : []).filter((c) =>
    c && c.installed !== true && c.installable === true && Array.isArray(c.neededBy) && c.neededBy.length > 0);

  function battleLine() {
    const n = modsOn().length;
    return armyCount() + ' armies · ' + aiCount() + ' AI' + (S.spectate ? ' · you spectate' : '') + ' · ' + optText('AshvenSimOrder') +
      ' · unit cap ' + S.options.UnitCap + (n ? ' · ' + n + (n === 1 ? ' mod on' : ' mods on') : '');
  }

  addDockRow(1, () => (S.updating ? {
    led: 'busy', title: S.updating === 'game' ? 'Downloading the game' : 'Updating the launcher',
    sub: '<span id="updateProgress">Downloading…</span>', bar: true, button: { label: 'Working', disabled: true },
  } : null));
  addDockRow(2, () => (S.contentBusy ? {
    led: 'busy', title: 'Downloading', sub: esc(S.contentBusy), bar: true, button: { label: 'Working', disabled: true },
  } : null));
  addDockRow(6, () => {
    const offer = updateOffer();
    return offer ? { led: 'update', title: offer.title, sub: offer.sub, button: { label: 'Continue', update: offer.kind } } : null;
  });
  addDockRow(7, () => {
    const need = neededContent();
    if (!need.length) return null;
    const bytes = need.reduce((sum, c) => sum + (Number(c.downloadBytes) || 0), 0);
    return {
      led: 'update', title: 'One more download', sub: esc(need.map((c) => c.name).join(' and ') + ' · ' + mb(bytes) + ', once'),
      button: { label: 'Continue', content: 'all' },
    };
  });
  addDockRow(10, () => {
    if (S.view !== 'play') return null;
    const kind = launchKind(engineOf());
    return {
      led: 'ok', title: 'Ready', sub: esc(battleLine()),
      button: { label: kind === 'menu' ? 'Open' : 'Launch', id: 'launch', disabled: !kind || (kind === 'skirmish' && armyCount() < 2) },
    };
  });

  // -- the update check and install --

  async function checkUpdate() {
    if (typeof Api.updateCheck !== 'function') return;
    const answer = await Api.updateCheck();
    const changed = !same(answer, S.update);
    if (answer && typeof answer === 'object' && answer.ok === true) S.update = answer;
    if (changed && !S.updating && hasDocument) drawDock();
  }

  async function installUpdate(kind) {
    if (S.updating) return;
    S.updating = kind;
    if (hasDocument) drawDock();
    const ticker = setInterval(() => guarded(async () => {
      const info = await ask('onlineInfo');
      const span = hasDocument && $('#updateProgress');
      if (span && info && typeof info.progress === 'string' && info.progress !== '') span.textContent = 'Downloading… ' + info.progress;
    }), 700);
    let answer;
    try {
      answer = await Api.updateInstall(kind);
    } catch (e) {
      answer = { ok: false, error: String(e && e.message !== undefined ? e.message : e) };
    } finally {
      // A refused call must not leave the dock on "Working".
      clearInterval(ticker);
      S.updating = '';
    }
    if (failed(answer)) say('The update wasn\'t installed: ' + errorText(answer, 'unknown error'), 10000);
    else say(answer.said, 5000);
    if (!failed(answer) && kind === 'game') {
      const [engines, content] = await Promise.all([ask('engines'), ask('content')]);
      S.engines = listOrNull(engines) || S.engines;
      S.content = listOrNull(content) || S.content;
      if (typeof Api.onlineInfo === 'function') S.online = recordOrNull(await ask('onlineInfo')) || S.online;
    }
    S.update = null;
    redraw();
    await guarded(checkUpdate);
  }

  async function installContent(id) {
    if (S.contentBusy) return;
    const list = id === 'all' ? neededContent()
      : (Array.isArray(S.content) ? S.content : []).filter((c) => c && c.id === id && c.installed !== true && c.installable === true);
    try {
      for (let k = 0; k < list.length; k++) {
        const c = list[k];
        S.contentBusy = (list.length > 1 ? (k + 1) + ' of ' + list.length + ': ' : '') + c.name + ', ' + mb(c.downloadBytes) +
          ' and checked. A big one takes a few minutes.';
        redraw();
        let answer;
        try {
          answer = await Api.contentInstall(c.id);
        } catch (e) {
          answer = { ok: false, error: String(e && e.message !== undefined ? e.message : e) };
        }
        if (failed(answer)) {
          say('Not done: ' + errorText(answer, 'unknown error'), 9000);
          break;
        }
        say(answer.said, 4000);
      }
    } finally {
      S.contentBusy = '';
    }
    const [content, engines] = await Promise.all([ask('content'), ask('engines')]);
    S.content = listOrNull(content) || S.content;
    S.engines = listOrNull(engines) || S.engines;
    redraw();
  }

  Object.assign(part, { checkUpdate, installUpdate, installContent });
  Object.assign(forTests, { updateOffer, battleLine, neededContent, checkUpdate, installUpdate, installContent });
  // (end of dock, updates and content)

  // ---- Home, Maps, Settings and information pages -----------------------------------
  // Home, Maps, Settings, About, Patch notes and Credits.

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

  // ---- Replays and the map vault ----------------------------------------------------
  // Local replays and saves, the vault of replays, live games, and the map vault.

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
  const catalogName = (folder) => {
    const lower = String(folder === undefined || folder === null ? '' : folder).toLowerCase();
    const m = S.maps.find((x) => x && String(x.folder).toLowerCase() === lower);
    return m ? m.name || m.folder : String(folder === undefined || folder === null ? '' : folder);
  };

  function replaysPanelHtml(replays) {
    if (!replays.length) {
      return '<section class="panel empty"><svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></svg>' +
        '<b>No replays yet</b><p>Your replays show here, ready to watch, after your first battle.</p>' +
        '<button class="btn primary" data-go="play">Play a skirmish</button></section>';
    }
    const canRehost = typeof Api.replaySetup === 'function';
    const canWatch = enginePlays('replay');
    const rows = replays.map((r) => '<tr title="' + esc(r.file) + '"><td><b>' + esc(r.name) + '</b></td><td>' + esc(r.profile) + '</td><td>' +
      esc(r.date) + '</td><td>' + esc(fileSize(r.bytes)) + '</td><td class="row">' +
      (canRehost ? '<button class="btn tiny ghost" data-rehost="' + esc(r.file) + '" title="' + esc(REHOST_TIP) + '">Rehost</button>' : '') +
      (canWatch ? '<button class="btn tiny" data-watch="' + esc(r.file) + '">Watch</button>' : '') + '</td></tr>').join('');
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Your replays</div><span class="tag">' + replays.length + '</span></div>' +
      '<div class="panel-body"><table><thead><tr><th>Name</th><th>Profile</th><th>Recorded</th><th>Size</th><th></th></tr></thead><tbody>' + rows +
      '</tbody></table><p class="faint">The last game is kept as LastGame, the ones before it by their date.</p></div></section>';
  }

  // "Ann, Bo and 2 AI": the seats of a saved online game.
  function seatsText(online) {
    const seats = online && Array.isArray(online.seats) ? online.seats.filter((s) => s && typeof s === 'object') : [];
    const names = seats.filter((s) => s.kind === 'player').map((s) => String(s.name === undefined ? '' : s.name)).join(', ');
    const ais = seats.filter((s) => s.kind === 'ai').length;
    return names + (ais ? ' and ' + ais + ' AI' : '');
  }

  function savesPanelHtml(saves) {
    if (!saves.length) return '';
    const canContinue = enginePlays('continue');
    const rows = saves.map((s) => {
      const isOnline = !!(s.online && typeof s.online === 'object');
      let action = '';
      if (isOnline) {
        action = signedIn() ? '<button class="btn tiny" data-resume="' + esc(s.file) + '" title="Host a lobby of it: its players take their seats back, an AI plays the rest">Resume online</button>'
          : '<span class="faint">Sign in to resume it</span>';
      } else if (canContinue) {
        action = '<button class="btn tiny" data-continue="' + esc(s.file) + '">Continue</button>';
      }
      return '<tr title="' + esc(s.file) + '"><td><b>' + esc(s.name) + '</b>' + (isOnline ? '<div class="faint">' + esc('Online · ' + seatsText(s.online)) + '</div>' : '') +
        '</td><td>' + esc(s.profile) + '</td><td>' + esc(s.date) + '</td><td>' + esc(fileSize(s.bytes)) + '</td><td>' + action + '</td></tr>';
    }).join('');
    return '<section class="panel"><div class="panel-head"><div class="panel-title">Saved games</div><span class="tag">' + saves.length + '</span></div>' +
      '<div class="panel-body"><table><thead><tr><th>Name</th><th>Profile</th><th>Saved</th><th>Size</th><th></th></tr></thead><tbody>' + rows +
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
    else if (!S.vault.length) {
      list = '<p class="faint">' + (vaultSearchSet(f) ? 'No replay matches that search.'
        : 'No online game has been played yet. Each one\'s replay comes here by itself when it ends.') + '</p>';
    } else {
      const canRehost = typeof Api.replaySetup === 'function';
      list = '<table><thead><tr><th>Game</th><th>Map</th><th>Length</th><th>Played</th><th></th></tr></thead><tbody>' + S.vault.map((r) => {
        const id = esc(r.id);
        const played = numberOr0(r.created) ? localDateTime(new Date(numberOr0(r.created) * 1000)) : '';
        return '<tr><td>' + esc(r.title || 'Online game') + (r.rated === true ? ' <span class="tag gold">Rated</span>' : '') + '</td><td>' +
          esc(catalogName(r.map)) + '</td><td>' + (numberOr0(r.minutes) ? esc(numberOr0(r.minutes) + ' min') : '') + '</td><td>' + esc(played) +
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

  function liveLine(g) {
    const players = Array.isArray(g.players) ? g.players.map((p) => String(p)).join(', ') : '';
    const minutes = Math.max(1, Math.round(numberOr0(g.seconds) / 60));
    return players + ' · on ' + catalogName(g.map) + ' · ' + minutes + ' min' + (g.ended === true ? ' · ended' : '');
  }

  function liveHtml() {
    const live = Array.isArray(S.live) ? S.live.filter((g) => g && typeof g === 'object') : [];
    if (!live.length) return '';
    const rows = live.map((g) => {
      const right = !watchesLive() ? '<span class="tag soon" title="Watching live needs game build ui-35 or later">Update to watch</span>'
        : g.watchable === true ? '<button class="btn tiny" data-live="' + esc(g.game) + '">Watch live</button>'
          : '<span class="faint">Watchable in a few minutes</span>';
      return '<div class="dl-item"><div><b>' + esc(g.name) + '</b><div class="faint">' + esc(liveLine(g)) + '</div></div>' + right + '</div>';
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
    if (!S.online) S.online = recordOrNull(await ask('onlineInfo')) || S.online;
    if (!(S.online && S.online.configured) || !signedIn()) return;
    const search = Object.assign({}, S.vaultFilter, { map: vaultMapTerm(S.vaultFilter.map) });
    const answer = typeof Api.onlineReplaySearch === 'function' ? await Api.onlineReplaySearch(search) : await Api.onlineReplays();
    const list = !failed(answer) && Array.isArray(answer.replays) ? answer.replays.filter((r) => r && typeof r === 'object') : [];
    let liveChanged = false;
    if (typeof Api.onlineLive === 'function') {
      const live = await Api.onlineLive();
      const next = !failed(live) && Array.isArray(live.live) ? live.live : null;
      const delay = !failed(live) ? numberOr0(live.delay) : 0;
      liveChanged = !same([next, delay], [S.live, S.liveDelay]);
      S.live = next;
      S.liveDelay = delay;
    }
    const changed = !same(list, S.vault);
    S.vault = list;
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

  async function refreshLive() {
    if (typeof Api.onlineLive !== 'function' || !signedIn()) return;
    S.liveAt = Date.now();
    const [live, status] = await Promise.all([Api.onlineLive(),
      typeof Api.onlineStatus === 'function' ? Api.onlineStatus() : Promise.resolve(null)]);
    const st = status && typeof status === 'object' ? status : {};
    const key = JSON.stringify([live, st.online, st.lobbies, st.games_running]);
    const changed = key !== S.liveKey;
    S.liveKey = key;
    S.live = !failed(live) && Array.isArray(live.live) ? live.live : null;
    S.liveDelay = !failed(live) ? numberOr0(live.delay) : 0;
    S.status = status;
    if (!changed) return;
    if (S.view === 'multiplayer' && !inLobby()) callPart('drawOnlinePanel', false);
    else if (S.view === 'replays') render();
  }

  const launchLook = () => ({ fullscreen: S.fullscreen, size: S.size });

  async function watch(file) {
    const entry = ours(S.replays).find((r) => r.file === file);
    if (!entry) return;
    const answer = await Api.launch(Object.assign({ engine: entry.engine, kind: 'replay', replay: entry.file }, launchLook()));
    if (failed(answer)) toast(launchFailure(answer), 6000);
    else toast('Opening ' + entry.name + '…', 2600);
  }

  async function continueSave(file) {
    const entry = ours(S.saves).find((s) => s.file === file);
    if (!entry) return;
    const answer = await Api.launch(Object.assign({ engine: entry.engine, kind: 'continue', save: entry.file }, launchLook()));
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

  async function rehost(file) {
    if (typeof Api.replaySetup !== 'function') return;
    const setup = await Api.replaySetup(file);
    if (failed(setup)) {
      toast('That replay couldn\'t be read: ' + errorText(setup, ''), 6000);
      return;
    }
    const map = String(setup.map === undefined || setup.map === null ? '' : setup.map);
    const entry = mapOf(map);
    S.map = map;
    Object.assign(S.options, rehostOptions(setup.options, D.options.map((o) => o.key)));
    const mode = S.options.KestruneMode;
    const table = rehostTable(setup, {
      user: signedIn() ? S.online.user : '', starts: entry ? Number(entry.players) || 0 : 0,
      aiKeys: aiList(mode).map((a) => a.key), defaultAI: defaultAI(mode), slotOf: startSlot,
    });
    S.slots = table.slots;
    S.spectate = table.spectate;
    callPart('fitSlots');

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
    saveSetup();
    go('play');
    toast(rehostToast(map, !!entry, missing), 8000);
  }

  part.loadVault = loadVault;
  part.liveHtml = liveHtml;
  part.refreshLive = refreshLive;
  part.loadLive = refreshLive;
  part.watchVault = watchVault;

  part.replaysClick = (el, name) => {
    const value = el.getAttribute(name.startsWith('data-') ? name : 'id');
    switch (name) {
      case 'data-watch': return watch(value);
      case 'data-continue': return continueSave(value);
      case 'data-rehost': return rehost(value);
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

  function vaultCardLine(v) {
    const players = numberOr0(v.players) ? numberOr0(v.players) : '?';
    const downloads = numberOr0(v.downloads);
    return String(v.author === undefined || v.author === null ? '' : v.author) + ' · ' + players + ' players' +
      (v.size ? ' · ' + v.size + ' km' : '') + ' · ' + fileSize(v.bytes) + ' · ' + downloads + ' download' + (downloads === 1 ? '' : 's');
  }

  const vaultShareLine = (v) => (v.permission === 'author' ? 'Shared by its author, ' + String(v.uploader || '')
    : 'Shared by ' + String(v.uploader || '') + ' with its author\'s leave: ' + String(v.note || ''));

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
    return '<div class="vault-map" title="' + esc(v.folder) + '">' + img + '<div class="vm-body"><b>' + esc(v.name || v.folder) + '</b><span class="faint">' +
      esc(vaultCardLine(v)) + '</span><span class="faint">' + esc(vaultShareLine(v)) + '</span>' + (v.description ? '<span>' + esc(v.description) + '</span>' : '') +
      '<div class="row">' + tags.join('') + '</div></div></div>';
  }

  function mapVaultView(tabs) {
    const head = pageHead('Community', 'Map vault', esc('Maps made by players and shared with their authors\' leave; never the original game\'s. Get one and it goes in your maps folder, ready for Skirmish and online lobbies.'), tabs);
    const search = '<div class="filters"><input type="search" id="vmSearch" placeholder="Search the vault" value="' + esc(S.vaultMapSearch) + '"></div>';
    let body;
    if (S.vaultMaps === null) body = '<p class="faint">Looking…</p>';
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
      own.map((m) => '<div class="dl-item"><div><b>' + esc(m.name || m.folder) + '</b><div class="faint">' + esc(m.folder + ' · ' + m.players + ' players') +
        '</div></div><button class="btn tiny" data-share="' + esc(m.folder) + '">Share</button></div>').join('') + '</details>';
  }

  function openShareForm(folder) {
    S.share = { folder, author: signedIn() ? S.online.user : '', permission: 'author', note: '', desc: '', busy: false };
    render();
  }

  function shareFormHtml() {
    const f = S.share;
    const m = mapOf(f.folder);
    const perm = (key, label) => '<button data-shperm="' + key + '"' + (f.permission === key ? ' class="on"' : '') + '>' + label + '</button>';
    return '<section class="panel"><div class="panel-head"><div class="panel-title">' + esc('Share ' + (m ? m.name || m.folder : f.folder) + ' to the map vault') +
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
    S.vaultAdmin = ok && answer.admin === true;
    if (!ok) toast(errorText(answer, 'The vault couldn\'t be read.'), 5000);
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
    if (maps) S.maps = maps.filter((m) => m && typeof m === 'object');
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
    S.mapTab = 'vault';
    toast('Shared: it shows in the vault once an admin has looked at it.', 6000);
    render();
    await loadVaultMaps();
  }

  part.loadMapVault = loadVaultMaps;
  part.mapVaultClick = (el, name) => {
    if (name === 'data-vmget') return getVaultMap(Number(el.getAttribute('data-vmget')), el);
    return reviewMap(Number(el.getAttribute('data-id')), el.getAttribute('data-vmreview') === 'approved' ? 'approved' : 'rejected');
  };

  // The vault is searched 350 ms after the last keystroke.
  addToPart('input', (id) => {
    if (id !== 'vmSearch') return;
    clearTimeout(S.vmTimer);
    S.vmTimer = setTimeout(() => guarded(loadVaultMaps), 350);
  });

  Object.assign(forTests, {
    rehostTable, rehostOptions, rehostToast, vaultCardLine, vaultShareLine, replayNumber, liveDelayText, vaultSearchSet, seatsText, shareRefusal,
  });
  // (end of Replays and the map vault)

  // ---- Multiplayer, queue and connection test ---------------------------------------
  // The online panel, the ranked queue and the connection test.

  const LOBBY_LIST_MS = 2800;        // the lobby list is asked at most this often
  const SLOW_LIST_MS = 10000;        // the live games and the battles to rejoin
  const JOIN_LIMIT = 16;             // the page's own cap, whatever max_players says
  const NET_TEST_FRESH_MS = 600000;  // a good connection test counts for ten minutes
  const QUEUE_POLL_MS = 3000;

  // The page's clock; the page logic tests set their own.
  const clock = { now: () => Date.now() };

  // Without a document (the page logic tests) toasts and desktop
  // notifications are noted here instead of shown.
  const noted = { toasts: [], alerts: [] };
  function tell(message, ms) {
    if (hasDocument) toast(message, ms);
    else noted.toasts.push(String(message));
  }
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
    return typeof link === 'string' ? link : '<b>' + esc(name) + '</b>';
  }

  const onlineReady = () => ready(onlineEngine());
  const isMutedName = (name) => Array.isArray(S.mutedNames) && S.mutedNames.includes(name);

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

  // What the held lobby is to this player now: its game runs, its session
  // still holds (a lobby of an older launcher), or neither, once the game
  // of a lobby the player left has closed.
  function heldLobbyState(o) {
    if (o.running) {
      return { say: 'Your online game is running. When it ends, its replay goes to the vault.', button: 'Leave and close the game' };
    }
    if (o.member) return { say: 'You\'re in this lobby.', button: 'Leave lobby' };
    return { say: 'Its game has closed, and you\'re no longer in this lobby.', button: 'Back to the lobbies' };
  }

  // A game that still runs, or a lobby held, outside the lobby view.
  function heldGameHtml(o) {
    const lobby = o.lobby || {};
    const setup = lobby.setup || {};
    const locked = !!lobby.locked;
    const code = lobby.code
      ? '<div class="code-box" title="Friends join with this code">' + esc(lobby.code) + '</div><p class="muted">' +
        (locked ? 'Only players with this code can join. Give it to your friends.'
          : 'Anyone signed in can join from the lobby list. The code works too.') + '</p>' : '';
    const lines = Array.isArray(o.lines) ? o.lines.slice(-8) : [];
    const now = heldLobbyState(o);
    return '<div class="online-lobby"><div><div class="kicker">' + (locked ? 'Locked lobby' : 'Open lobby') + '</div>' +
      '<h2>' + esc(String(lobby.name || 'Online game').toUpperCase()) + '</h2>' +
      '<p class="muted">' + esc(mapNameOr(setup.map, setup.map || '')) + ' · host ' + esc(lobby.host || '') + '</p>' + code +
      '<button class="btn' + (o.running ? ' warn' : '') + '" id="onLeave">' + now.button + '</button></div>' +
      '<div><div class="lbl">What\'s happening</div><div class="online-lines">' +
      (lines.length ? lines.map((l) => '<div>' + esc(l) + '</div>').join('') : (o.running ? '<div>Starting…</div>' : '')) + '</div>' +
      '<p class="muted">' + now.say + '</p></div></div>';
  }

  function rejoinHtml(ok) {
    const list = Array.isArray(S.rejoinable) ? S.rejoinable : [];
    if (!list.length) return '';
    return '<div class="rejoin-card"><div class="lbl">Your battle is still going</div>' + list.map((b) =>
      '<div class="row"><span><b>' + esc(b.name) + '</b> on ' + esc(mapNameOr(b.map, b.map || '')) + ' · ' +
      esc(b.players) + ' still in it</span><button class="btn" data-rejoin="' + esc(b.id) + '"' +
      ' title="Your game catches up with the battle, then you play on: the AI that took over your army hands it back"' +
      (ok ? '' : ' disabled') + '>Rejoin</button></div>').join('') + '</div>';
  }

  function hostHtml(o, ok) {
    const m = mapOf(S.map);
    return '<div><div class="lbl">Host a lobby on ' + esc(m ? m.name || m.folder : S.map) +
      ' <span class="faint">(set up as your Skirmish page; change anything in the lobby)</span></div><div class="row">' +
      '<input id="onGameName" maxlength="40" placeholder="' + esc(o.user + '\'s game') + '" value="' + esc(S.hostName) + '">' +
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
      const version = other ? '<td>' + esc(l.version) + ' <span class="tag warn">not yours</span></td>'
        : '<td class="faint">' + esc(l.version || '') + '</td>';
      let action = '';
      if (l.resume) action += '<span class="tag gold" title="A saved game resumed: its players take their seats back">Resume</span> ';
      if (l.in_game) action += '<span class="tag">Playing</span>';
      else if (l.mode !== 2) action += '<span class="tag soon" title="Its host\'s launcher is older: they need to update">Older launcher</span>';
      else {
        const full = !(Number(l.players) < JOIN_LIMIT);
        action += '<button class="btn tiny" data-joinlobby="' + esc(l.id) + '"' + (ok && !full ? '' : ' disabled') + '>Join</button>';
      }
      return '<tr><td><b>' + esc(l.name) + '</b>' + mods + '</td><td>' + nameLinkOr(l.host) + rating + '</td><td>' +
        esc(mapNameOr(l.map, l.map || '')) + '</td><td>' + esc(l.players) + ' / ' + esc(l.max_players) + '</td>' + version +
        '<td>' + action + '</td></tr>';
    }).join('');
    return '<table><thead><tr><th>Lobby</th><th>Host</th><th>Map</th><th>Players</th><th>Version</th><th></th></tr></thead><tbody>' +
      rows + '</tbody></table>';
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
      return '<tr><td><b>' + esc(s.name) + '</b><div class="faint">' + esc(seatNames(s.online.seats)) + ' · on ' +
        esc(m ? m.name || m.folder : folder || '') + ' · ' + esc(s.date || '') + '</div></td>' +
        '<td><button class="btn tiny" data-resume="' + esc(s.file) + '">Resume online</button></td></tr>';
    }).join('') + '</tbody></table><p class="faint">Its players take their seats back in the lobby. An AI plays any seat nobody takes.</p>';
  }

  function signedInHtml(o) {
    const e = onlineEngine();
    const ok = ready(e);
    const why = ok ? '' : '<p class="muted">' + esc(notReadyLine(e, 'This copy can\'t play online.')) + '</p>';
    const live = callPart('liveHtml');
    return '<div class="online-forms">' + rejoinHtml(ok) + hostHtml(o, ok) + why + queueHtml() + netCardHtml() +
      '<div><div class="row"><div class="lbl">Open lobbies</div><label class="check"><input type="checkbox" id="hideModded"' +
      (S.hideModded ? ' checked' : '') + '> Hide games with mods</label></div>' +
      lobbyListHtml(S.onlineLobbies, S.hideModded, o.game, ok) + '</div>' +
      (typeof live === 'string' ? live : '') + (ok ? resumeHtml() : '') + '</div>';
  }

  function onlineHtml() {
    const o = S.online;
    if (!o) return '<p class="muted">Connecting…</p>';
    if (!o.configured) return '<p class="muted">Online play isn\'t set up in this copy: it has no server\'s address.</p>';
    if (!o.user) return signinHtml();
    if (o.running || (o.lobby && !inLobby())) return heldGameHtml(o);
    return signedInHtml(o);
  }

  function signedLineHtml() {
    const user = S.online && S.online.user;
    return user ? 'Signed in as <b>' + esc(user) + '</b> · <a href="#" id="onSignout">Sign out</a>' : '';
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
  let panelTyped = Object.create(null);
  if (hasDocument) {
    document.addEventListener('input', (e) => {
      const f = e.target;
      if (f instanceof Element && f.id && f.closest('#onlinePanel') && isTextField(f)) panelTyped[f.id] = f.value;
    });
  }

  // Draws the online panel and the signed-in line again, keeping what was typed.
  function drawOnline(force) {
    if (!hasDocument || S.view !== 'multiplayer') return;
    const panel = $('#onlinePanel');
    if (!panel) return;
    const focused = document.activeElement;
    const inside = focused && panel.contains(focused) && (isTextField(focused) || focused.tagName === 'SELECT');
    if (!force && inside) return;
    const typed = Object.assign({}, panelTyped);
    for (const f of panel.querySelectorAll('input[id], textarea[id], select[id]')) {
      if (FIELD_TAGS.has(f.tagName) && f.type !== 'checkbox' && f.value) typed[f.id] = f.value;
    }
    let keep = null;
    if (focused && focused.id && panel.contains(focused)) {
      keep = { id: focused.id, start: null, end: null };
      try {
        keep.start = focused.selectionStart;
        keep.end = focused.selectionEnd;
      } catch {
        // no text selection
      }
    }
    panel.innerHTML = onlineHtml();
    for (const id of Object.keys(typed)) {
      const f = document.getElementById(id);
      if (f && panel.contains(f) && !f.value) f.value = typed[id];
    }
    if (keep) {
      const f = document.getElementById(keep.id);
      if (f && panel.contains(f)) {
        f.focus();
        if (keep.start !== null && keep.start !== undefined) {
          try {
            f.setSelectionRange(keep.start, keep.end);
          } catch {
            // a field without a selection just takes the focus
          }
        }
      }
    }
    const who = $('#onlineWho');
    if (who) who.innerHTML = signedLineHtml();
  }
  part.drawOnlinePanel = drawOnline;
  part.drawOnline = drawOnline;

  // Draws the lobby view again where the player was.
  function redrawLobby() {
    if (!hasDocument) return;
    if ($('.color-pop')) return;
    const area = $('#view');
    const focused = document.activeElement;
    if (focused && area && area.contains(focused) && focused.tagName === 'SELECT') return;
    let chat = null;
    if (focused && focused.id === 'lchat') chat = { start: focused.selectionStart, end: focused.selectionEnd };
    const scroll = area ? area.scrollTop : 0;
    render();
    if (area) area.scrollTop = scroll;
    const log = $('#lchatLog');
    if (log) log.scrollTop = log.scrollHeight;
    if (chat) {
      const f = $('#lchat');
      if (f) {
        f.focus();
        try {
          f.setSelectionRange(chat.start, chat.end);
        } catch {
          // focus only
        }
      }
    }
  }
  part.redrawLobby = redrawLobby;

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
    let signInLost = '';  // the server's words when it asked for a new sign-in
    try {
      o = recordOrNull(await Api.onlineInfo());
      if (!o) return;  // a failed poll keeps what the page holds
      if (lobbyListDue(o, force) && typeof Api.onlineLobbies === 'function') {
        S.lobbiesAt = clock.now();
        const got = await Api.onlineLobbies();
        if (!failed(got) && Array.isArray(got.lobbies)) lobbies = got.lobbies;
        else if (/sign in/i.test(errorText(got, ''))) {
          lobbies = null;
          o = Object.assign({}, o, { user: null });
          signInLost = errorText(got, '');
        }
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
    const changed = !same(o, S.online) || !same(lobbies, S.onlineLobbies);
    const held = S.online || {};
    const ended = !!held.running && !o.running;
    const accountChanged = (held.user || null) !== (o.user || null) || (held.launcher || null) !== (o.launcher || null);
    const endedWhy = sessionEndNotice(held, o, S.chatSeen);
    S.online = o;
    S.onlineLobbies = lobbies;
    if (accountChanged) panelTyped = Object.create(null);
    // Dropped back to the panel or the sign-in form: the player is told why.
    if (endedWhy || signInLost) tell(endedWhy || signInLost, 8000);
    const isLobby = inLobby();

    if (ended) {
      S.vault = null;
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
    if (hasDocument && (accountChanged || wasLobby || isLobby)) {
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
        if (m) S.maps = m.filter((x) => x && typeof x === 'object').sort((x, y) => String(x.name || '').localeCompare(String(y.name || '')));
        const md = listOrNull(mods);
        if (md) S.mods = md;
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
  }
  part.refreshOnline = refreshOnline;
  // The core's 1 s tick: a tick that finds the last call unanswered does nothing.
  part.onlinePoll = (force) => (force || onlinePolls === 0 ? refreshOnline(!!force) : undefined);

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
    if (what === 'signout') S.onlineLobbies = null;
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
    if (id === 'onGameName') store.set('hostName', S.hostName);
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
    clock, noted, noticeAlerts, lobbyListHtml, seatNames, queueClock, queueLine, netCheckText, serverLine, netFresh, myFaction,
    onlineHtml, refreshOnline, onlineDo, queuePoll, queueAutoLaunch,
  });
  // (end of Multiplayer, queue and connection test)

  // ---- online lobby -----------------------------------------------------------------
  // The lobby view and its changes.

  const CHAT_SHOWN = 80;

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
    const waiting = members.filter((m) => m.id !== lobby.host_id && !m.ready).map((m) => m.name);
    if (waiting.length) out.push('Waiting for ' + waiting.join(', ') + ' to press Ready.');
    if (lobby && lobby.version) {
      for (const m of members) {
        if (m.version !== lobby.version) out.push(m.name + ' has game version ' + (m.version || 'unknown') + ', you ' + lobby.version + '.');
      }
    }
    if (!mapOf(setup.map)) out.push('You don\'t have this map.');
    if (setup.resume && !lobby.save_ready) out.push('The saved game is still going to the server.');
    return out;
  }

  // What this computer lacks for the battle.
  function lobbyMissing() {
    const lobby = lobbyOf();
    if (!lobby) return [];
    const setup = lobby.setup || {};
    const out = [];
    if (!mapOf(setup.map)) out.push('You don\'t have this map.');
    for (const mod of Array.isArray(setup.mods) ? setup.mods : []) {
      if (mod && !hasMod(mod.uid)) out.push('You don\'t have the mod ' + modName(mod) + '.');
    }
    return out;
  }

  // "{map} · {n} armies · {m} in the lobby" ("armies" whatever the count).
  function lobbyLine(lobby) {
    const setup = lobby.setup || {};
    const m = mapOf(setup.map);
    return (m ? m.name || m.folder : setup.map || '') + ' · ' + slotsOf(lobby).filter(isArmy).length + ' armies · ' +
      membersOf(lobby).length + ' in the lobby';
  }

  // ---- changes

  async function lobbyChange(op, mine) {
    const answer = await Api.onlineChange(op, !!mine);
    if (failed(answer)) tell(errorText(answer, 'That didn\'t work.'), 6000);
    else if (answer.lobby && typeof answer.lobby === 'object' && S.online) S.online.lobby = answer.lobby;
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
    else if (answer.lobby && typeof answer.lobby === 'object') S.online.lobby = answer.lobby;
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
  // first for an approved map, else the host's launcher.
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
      if (typeof Api.vaultMaps === 'function' && typeof Api.vaultMapGet === 'function') {
        const found = await Api.vaultMaps(setup.map);
        const list = !failed(found) && Array.isArray(found.maps) ? found.maps : [];
        const want = String(setup.map).toLowerCase();
        const hit = list.find((v) => v && String(v.folder).toLowerCase() === want && v.status === 'approved');
        if (hit) {
          fromVault = true;
          tell('Getting ' + (hit.name || hit.folder) + ' from the map vault…', 4000);
          const got = await Api.vaultMapGet(hit.id);
          if (!failed(got)) {
            const maps = listOrNull(await ask('maps'));
            if (maps) S.maps = maps.filter((m) => m && typeof m === 'object');
            if (hasDocument) render();
          }
        }
      }
      if (!fromVault) {
        const asked = await Api.onlineWant('map', setup.map);
        if (!failed(asked)) tell('You don\'t have this map: asking the host\'s launcher for it…', 5000);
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
    const text = 'Host <b>' + esc(host ? host.name : lobby.host || '') + '</b> · ' +
      (lobby.locked ? 'only players with the code can join' : 'in the lobby list, and the code works too') +
      (lobby.version ? ' · game ' + esc(lobby.version) : '');
    const right = '<div>' + (lobby.code ? '<div class="code-box small" title="Friends join with this code">' + esc(lobby.code) + '</div>' : '') +
      '<button class="btn warn" id="onLeave">Leave lobby</button></div>';
    return pageHead(lobby.locked ? 'Locked lobby' : 'Open lobby', lobby.name || 'Online game', text, right);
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
    return '<p class="muted">Resuming a saved game: <b>' + esc(r.name) + '</b>' + when + (r.saved_by ? ' by ' + esc(r.saved_by) : '') +
      '. Each player takes their seat back; anyone may take an empty one; an AI plays any seat nobody takes. Every player\'s game catches up from the save first' +
      (lobby.save_ready ? '' : ' (the save is still going to the server)') + '.</p>';
  }

  function membersHtml(lobby, starting) {
    const members = membersOf(lobby);
    const hosting = lobby.host_id === S.online.me;
    const rows = members.map((m) => {
      const state = m.id === lobby.host_id ? '<span class="tag mag">Host</span>'
        : m.ready ? '<span class="tag accent">Ready</span>' : '<span class="tag">Not ready</span>';
      const version = lobby.version && m.version !== lobby.version ? ' <span class="tag warn">game ' + esc(m.version || '?') + '</span>' : '';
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
      ? '<div class="cl"><b>' + esc(n.name) + '</b>: ' + esc(n.text) + '</div>'
      : '<div class="cl ' + (n.kind === 'warn' ? 'warn' : 'info') + '">' + esc(n.text) + '</div>')).join('');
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

  // Who is at a start, in words.
  function slotWho(lobby, slot) {
    const me = S.online.me;
    const resumed = !!(lobby.setup && lobby.setup.resume);
    const nameOf = (id) => {
      const m = memberOf(lobby, id);
      return m ? m.name : null;
    };
    if (resumed && slot.kind === 'player') {
      const seat = slot.seat_name || 'Player';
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

  // The host's list for a start: keep a player, an AI, Open or Closed.
  function hostSlotList(lobby, slot, index) {
    const mode = lobbyModeOf(lobby.setup);
    const player = slot.kind === 'player';
    let html = '<select data-lfield="player" data-row="' + index + '">';
    if (player) html += '<option value="keep" selected>' + esc(slotWho(lobby, slot)) + '</option>';
    let group = null;
    for (const ai of aiList(mode)) {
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
    else who = esc(slotWho(lobby, slot));
    if (free && !starting) who += ' <button class="btn tiny" data-ltake="' + esc(slot.spot) + '">Sit here</button>';
    const canLook = !starting && !resumed && army && (own || (host && slot.kind === 'ai'));
    const canTeam = !starting && !resumed && army && (own || host);
    const factions = D.factions.map((f) => {
      const on = Number(slot.faction) === f.id;
      return '<button class="fac' + (on ? ' on' : '') + '" data-lfaction="' + f.id + '" data-row="' + index + '" title="' + esc(f.name) + '"' +
        (on ? ' style="background:' + esc(f.color) + '"' : '') + (canLook ? '' : ' disabled') + '>' + esc(f.name.charAt(0)) + '</button>';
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
      : '<p><b style="color:var(--yellow)">You don\'t have this map.</b> Put it in your maps folder (Maps, Open maps folder), then Look for new maps.</p>';
    const facts = (m ? '<span class="tag">' + esc(m.km) + ' km</span><span class="tag">' + esc(m.players) + ' start spots</span>' : '') +
      (mods.length ? '<span class="tag accent">Mods: ' + esc(mods.map(modName).join(', ')) + '</span>' : '');
    return '<section class="panel"><div class="panel-body"><div class="setup-top">' + pic + '<div><div class="lbl">The map</div><h3>' +
      esc(m ? m.name || m.folder : setup.map || '') + '</h3>' + about + '<div class="facts">' + facts + '</div></div></div></div></section>';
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
      return '<b>' + esc(m ? m.name : '?') + '</b>';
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
    const game = starting ? '<section class="panel"><div class="panel-head"><h2 class="panel-title">The game</h2><span class="tag accent">Starting</span></div>' +
      '<div class="panel-body online-lines">' + (lines.length ? lines.map((l) => '<div>' + esc(l) + '</div>').join('') : '<div>Starting…</div>') + '</div></section>' : '';
    const chooser = lobbyHost() && !(lobby.setup && lobby.setup.resume) && !starting ? mapChooserHtml(lobby) : '';
    return lobbyHeadHtml(lobby) + resumeLineHtml(lobby) + notice + game +
      '<div class="online-lobby"><div class="side-stack">' + membersHtml(lobby, starting) + chooser + '</div>' +
      '<div class="side-stack">' + mapPanelHtml(lobby) + armiesHtml(lobby) + lobbyOptionsHtml(lobby) + '</div></div>';
  }

  // ---- the dock's lobby rows

  addDockRow(3, () => {
    if (!inLobby() || !lobbyStarting(S.online.lobby)) return null;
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
      sub: esc(problems.length ? problems[0] : lobbyLine(S.online.lobby)),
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
      sub: esc(lobbyLine(lobby) + (isReady ? ' · waiting for the host to launch' : '')),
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

  Object.assign(forTests, {
    lobbyProblems, lobbyMissing, lobbyLine, balanceAssign, balanceTeams, slotChange, lobbyOption, lobbyLaunch, fetchMissing,
    lobbyView, lobbySpots, aiRating,
  });
  // (end of online lobby)

  // ---- local network and router -----------------------------------------------------
  // LAN games, map sharing and the router cards.

  const lanPort = () => (S.lan && Number.isInteger(S.lan.port) ? S.lan.port : 16010);
  const lanReady = () => ready(lanEngine());

  // A typed address without ":" and a port at its end gets the game's port.
  const withPort = (address, port) => (/:\d+$/.test(address) ? address : address + ':' + port);

  // "(this PC)" when the game says so or its address is this computer's.
  function thisPcGame(game, local) {
    if (game && game.thisPc) return true;
    const address = String((game && game.address) || '');
    return !!local && address.startsWith(local + ':');
  }

  function lanGamesHtml(ok) {
    const games = S.lanGames;
    if (games === undefined || games === null) return '<p class="muted">Looking…</p>';
    if (!games.length) return '<p class="muted">No game is being hosted on this network right now. A game hosted from the LAN screen shows here.</p>';
    const local = S.lan && S.lan.address;
    const rows = games.map((g) => {
      const m = mapLike(g.map);
      const map = m ? esc(m.name || m.folder)
        : esc(g.map || '?') + ' <span class="tag soon">You don\'t have it</span> <button class="btn tiny" data-getmap="' +
          esc(g.address) + '" data-folder-name="' + esc(g.map || '') + '" title="From the host\'s launcher, if it shares its maps">Get it</button>';
      return '<tr><td>' + esc(g.name || '(no name)') + '</td><td>' + esc(g.host || '') + '</td><td>' + map + '</td><td>' +
        (g.players === undefined || g.players === null ? '' : esc(g.players)) + '</td><td>' + esc(g.address) +
        (thisPcGame(g, local) ? ' (this PC)' : '') + '</td><td><button class="btn tiny" data-joingame="' + esc(g.address) + '"' +
        (ok ? '' : ' disabled') + '>Join</button></td></tr>';
    }).join('');
    return '<table><thead><tr><th>Game</th><th>Host</th><th>Map</th><th>Players</th><th>Address</th><th></th></tr></thead><tbody>' +
      rows + '</tbody></table>';
  }

  function lanPanelHtml() {
    const e = lanEngine();
    const ok = ready(e);
    const why = ok ? '' : '<p class="muted">' + esc(notReadyLine(e, 'This copy can\'t play LAN games.')) + '</p>';
    return '<section class="panel"><div class="panel-head"><h2 class="panel-title">Local network</h2>' +
      '<span class="faint">Games on your network are looked for every few seconds</span></div><div class="panel-body">' +
      '<div class="cards"><div class="card net-card"><span class="tag accent">Host or find</span><h3>The LAN screen</h3>' +
      '<p class="muted">Opens the game\'s LAN screen. Press Create to host: friends on your network see your game in the list.</p>' +
      '<button class="btn primary" id="lanOpen"' + (ok ? '' : ' disabled') + '>Open the LAN screen</button></div>' +
      '<div class="card net-card"><span class="tag accent">Join</span><h3>By address</h3>' +
      '<p class="muted">Your friend\'s address and port. The game opens with them filled in: press Connect.</p><div class="row">' +
      '<input id="joinAddr" placeholder="192.168.1.20:' + lanPort() + '" value="' + esc(S.joinAddr) + '" autocomplete="off">' +
      '<button class="btn" id="lanJoin"' + (ok ? '' : ' disabled') + '>Join</button></div></div></div>' + why +
      '<div class="lbl">Games on your network</div><div id="lanGames">' + lanGamesHtml(ok) + '</div></div></section>';
  }

  // The firewall sentence for a network category.
  function firewallNote(kind) {
    if (kind === 'Public') {
      return 'Windows treats this network as <b>Public</b>. The first time a game is hosted or joined, Windows asks whether brenn64ui may use the network: tick <b>Public networks</b>, or first make this network Private (Windows Settings, Network &amp; internet, your Wi-Fi or Ethernet, Network profile type).';
    }
    if (kind === 'Private') {
      return 'The first time a game is hosted or joined, Windows asks whether brenn64ui may use the network: allow it on private networks (this network is Private).';
    }
    return 'The first time a game is hosted or joined, Windows asks whether brenn64ui may use the network: allow it for the kind of network you\'re on.';
  }

  // The router card's inside, by the last check.
  function internetCard(port) {
    const net = S.net;
    if (!net) {
      return '<p class="muted">Online lobbies need none of this. To host a LAN game for a friend over the internet instead, your router can forward port ' +
        esc(port) + ' to this PC; they join with your internet address.</p><button class="btn" id="netCheck">Check my router</button>';
    }
    if (net.checking) return '<p class="muted">Asking your router…</p>';
    if (!net.upnp) {
      const local = (S.lan && S.lan.address) || net.local;
      return '<p class="muted">' + esc(errorText(net, 'Your router didn\'t answer.')) + '</p><p class="muted">Forward <b>UDP port ' +
        esc(port) + '</b> to <b>' + esc(local || 'this PC') + '</b> in your router\'s settings by hand, then give a friend your internet address and port ' +
        esc(port) + '.</p><button class="btn" id="netCheck">Check again</button>';
    }
    let reach;
    if (!net.external) reach = esc(net.externalError || 'The router gave no internet address.');
    else if (net.reachable) reach = 'A friend joins at <b>' + esc(net.external + ':' + port) + '</b>' + (net.open ? '.' : ' once the port is open.');
    else {
      reach = 'Your router\'s internet address (' + esc(net.external) + ') is itself behind another router or your provider\'s, so a friend can\'t reach it from the internet. Use an online lobby instead: it goes through the server.';
    }
    const toggle = net.open ? '<button class="btn" id="netClose">Close the port</button>'
      : '<button class="btn primary" id="netOpen">Open the port</button>';
    return '<p class="muted">Router: <b>' + esc(net.router || 'found') + '</b>. Port ' + esc(port) + ': <b>' +
      (net.open ? 'open to this PC' : 'closed') + '</b>.</p><p class="muted">' + reach + '</p><div class="row">' + toggle +
      '<button class="btn" id="netCheck">Check again</button></div>';
  }

  function yourNetworkHtml(port) {
    const address = S.lan && S.lan.address;
    const where = address
      ? 'Your address on this network: <b>' + esc(address) + '</b>. A friend on it joins your game at <b>' + esc(address + ':' + port) +
        '</b>. For friends who join by address, untick Auto Port in the LAN screen so your game uses port ' + esc(port) + '.'
      : 'Your address on this network wasn\'t found. Windows\' <b>ipconfig</b> shows it, as IPv4 Address.';
    return '<p class="muted">' + where + '</p><p class="faint">' + firewallNote(S.lan && S.lan.network) +
      ' Every player needs the same version of this launcher and their own copy of Durnmarch: the lobby checks, and says what differs.</p>';
  }

  function mpMoreHtml() {
    const port = lanPort();
    return '<div class="cards">' +
      '<div class="card net-card"><span class="tag accent">Internet</span><h3>Host without the server</h3>' + internetCard(port) + '</div>' +
      '<div class="card net-card"><span class="tag accent">This PC</span><h3>Your network</h3>' + yourNetworkHtml(port) + '</div>' +
      '<div class="card net-card"><span class="tag accent">Maps</span><h3>Share your maps</h3><p class="muted">While on, players on this network can fetch the maps in your own maps folder from this launcher (port 16012). The game\'s own maps are never passed on: every player has them.</p>' +
      (S.sharing ? '<button class="btn primary" id="mapShare">Sharing your maps: on</button>'
        : '<button class="btn" id="mapShare">Share your maps: off</button>') + '</div></div>';
  }

  let lanPolls = 0;
  // One poll of the network's games; only the list is drawn again.
  async function refreshLanGames() {
    if (S.view !== 'multiplayer' || typeof Api.lanGames !== 'function') return;
    lanPolls++;
    let answer;
    try {
      answer = await Api.lanGames();
    } finally {
      lanPolls--;
    }
    const games = !failed(answer) && Array.isArray(answer.games) ? answer.games : [];
    if (same(games, S.lanGames)) return;
    S.lanGames = games;
    const box = hasDocument && S.view === 'multiplayer' ? $('#lanGames') : null;
    if (box) box.innerHTML = lanGamesHtml(lanReady());
  }
  // The core's 4 s tick: a tick that finds the last call unanswered does nothing.
  part.lanPoll = () => (lanPolls === 0 ? refreshLanGames() : undefined);

  async function lanLaunch(kind, given) {
    const e = lanEngine();
    if (!e) return;
    let address = '';
    if (kind === 'join') {
      address = String(given || S.joinAddr || '').trim();
      if (!address) {
        tell('Type your friend\'s address first, as 192.168.1.20:16010.', 4000);
        return;
      }
      address = withPort(address, lanPort());
    }
    const answer = await Api.launch({ engine: e.id, kind, address, fullscreen: S.fullscreen, size: S.size });
    if (answer && answer.preview) tell('Opened in a browser, so nothing starts.', 3000);
    else if (!failed(answer)) {
      tell(kind === 'join' ? 'Opening the LAN screen with ' + address + ' filled in: press Connect.' : 'Opening the LAN screen…', 3200);
    } else tell('Could not start it: ' + errorText(answer, 'unknown error'), 6000);
  }

  async function toggleShare() {
    const answer = await Api.mapShare(!S.sharing);
    if (failed(answer)) {
      tell(errorText(answer, 'Couldn\'t share your maps.'), 6000);
      return;
    }
    S.sharing = !!answer.on;
    tell(S.sharing ? 'Your maps are shared with this network while the launcher is open.' : 'Your maps aren\'t shared any more.', 3000);
    if (hasDocument && S.view === 'multiplayer') render();
  }

  async function getMap(button) {
    button.disabled = true;
    button.textContent = 'Fetching…';
    const answer = await Api.mapFetch(button.getAttribute('data-getmap'), button.getAttribute('data-folder-name'));
    if (failed(answer)) {
      button.disabled = false;
      button.textContent = 'Get it';
      tell(errorText(answer, 'The map couldn\'t be fetched.'), 7000);
      return;
    }
    tell('The map is in your maps folder (' + answer.files + ' files, ' + mb(answer.bytes) + ').', 3500);
    const maps = listOrNull(await ask('maps'));
    if (maps) S.maps = maps.filter((m) => m && typeof m === 'object');
    delete S.lanGames;
    await refreshLanGames();
  }

  async function netCheck() {
    S.net = { checking: true };
    if (hasDocument && S.view === 'multiplayer') render();
    const answer = await Api.internetInfo();
    S.net = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : { upnp: false };
    if (hasDocument && S.view === 'multiplayer') render();
  }

  async function netPort(open) {
    const answer = await Api.internetPort(!!open);
    if (failed(answer)) tell(errorText(answer, 'The router refused.'), 7000);
    else tell(open ? 'Port ' + answer.port + ' is forwarded to this PC.' : 'Port ' + answer.port + ' is closed again.', 3000);
    await netCheck();
  }

  part.lanClick = (el, name) => {
    if (name === '#lanOpen') return lanLaunch('lan');
    if (name === '#lanJoin') return lanLaunch('join');
    if (name === 'data-joingame') return lanLaunch('join', el.getAttribute('data-joingame'));
    if (name === 'data-getmap') return getMap(el);
    if (name === '#mapShare') return toggleShare();
    if (name === '#netCheck') return netCheck();
    if (name === '#netOpen') return netPort(true);
    if (name === '#netClose') return netPort(false);
    return undefined;
  };

  addToPart('input', (id) => {
    if (id !== 'joinAddr') return;
    S.joinAddr = String(S.joinAddr).trim();
    store.set('joinAddr', S.joinAddr);
  });

  Object.assign(forTests, { withPort, thisPcGame, lanGamesHtml, firewallNote, internetCard, lanLaunch, refreshLanGames });
  // (end of local network and router)

  // ---- chat -------------------------------------------------------------------------
  // The chat state, its long poll and the Chat page.

  const CHAT_KEEP = 400;      // lines a room keeps, the newest
  const CHAT_WAIT = 25;       // seconds the server may hold an events request
  const CHAT_PAGE = 60;       // lines in a page of history
  const CHAT_NO_SERVER = 'This server has no chat yet: it comes with its next update.';

  // Time, pauses, the window's focus and notifications, replaceable by the
  // page tests (they run without a document or a window).
  const socialEnv = {
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    focused: () => hasDocument && !document.hidden && document.hasFocus(),
    notify: (title, body) => notify(title, body),
    toast: (message, ms) => toast(message, ms),
  };

  S.chat = {
    on: false, gen: 0, user: null, seq: null, rooms: [], online: [], onlineCount: 0, blocked: [], me: null,
    lines: Object.create(null), more: Object.create(null), loaded: Object.create(null),
    room: 0, draft: '', newOpen: false, newNames: '', invite: '', globalNew: 0, overviewAt: 0,
    sending: false, stick: false, leaveArmed: 0, error: '',
    // The loop's back-off, which the keeper's own overview waits out too:
    // until when no request is due after a failure, and overviews in flight.
    calmUntil: 0, asking: 0,
  };

  // Room ids, line ids and sequence numbers are integers; anything else from
  // the server is not taken.
  // What the server gave as a list, else an empty one.
  const socialList = (value) => (Array.isArray(value) ? value : []);
  const chatInt = (n) => (Number.isSafeInteger(n) ? n : null);
  // A number put into a request path: only an integer ever goes in, so no
  // name or text can change where a chat request goes.
  function chatPathNumber(n) {
    if (!Number.isSafeInteger(n)) throw new Error('a chat path takes integers only');
    return String(n);
  }
  const namesMatch = (a, b) => typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
  const socialText = (value, fallback) => (typeof value === 'string' && value !== '' ? value : fallback);
  const saysSignIn = (answer) => /sign in/i.test(errorText(answer, ''));
  // Drawing needs a document; the page tests run without one.
  const socialRedraw = () => { if (hasDocument) render(); };
  const chatOpenOn = (room) => S.view === 'chat' && S.chat.room === room;

  // Every chat request goes through the guarded pass-through.
  function chatApi(method, path, body) {
    if (typeof Api.chatCall !== 'function') return Promise.resolve({ ok: false, error: 'Chat is in the desktop launcher.' });
    return Promise.resolve(Api.chatCall(method, path, body === undefined ? null : body));
  }

  const chatRoomPath = (room, tail) => '/api/v1/chat/rooms/' + chatPathNumber(room) + tail;

  // The pause after the nth failure in a row: overviews back off by 3 s, events by 2 s, at most 30 s.
  function chatBackoff(kind, fails) {
    return Math.min(30000, (kind === 'overview' ? 3000 : 2000) * fails);
  }

  function chatRoom(id) {
    return S.chat.rooms.find((r) => r.id === id) || null;
  }

  function myChatName() {
    const c = S.chat;
    return (c.me && typeof c.me.name === 'string' && c.me.name) || c.user || '';
  }
  const isMe = (name) => namesMatch(name, myChatName());
  const chatBlocked = (name) => S.chat.blocked.some((b) => namesMatch(b, name));

  const validLine = (l) => !!l && typeof l === 'object' && chatInt(l.id) !== null && chatInt(l.room) !== null;

  // Two line lists as one: ascending by id, the copy from A kept where both
  // hold a line, the newest CHAT_KEEP.
  function chatMerge(a, b) {
    const all = socialList(a).concat(socialList(b)).filter(validLine);
    all.sort((x, y) => x.id - y.id);  // stable: A's copy stays first
    const out = [];
    for (const line of all) if (!out.length || out[out.length - 1].id !== line.id) out.push(line);
    return out.slice(-CHAT_KEEP);
  }

  // Keeps one live line. False when the room held it already; a room not
  // loaded keeps nothing (its lines come whole when it is opened).
  function chatAdd(line) {
    if (!validLine(line)) return false;
    const c = S.chat;
    if (!c.loaded[line.room]) return true;
    const kept = c.lines[line.room] || [];
    if (kept.some((l) => l.id === line.id)) return false;
    kept.push(line);
    c.lines[line.room] = kept.slice(-CHAT_KEEP);
    return true;
  }

  // One line of an events answer: kept, counted and announced. Answers
  // whether the room list needs the overview again.
  function chatTakeLine(line) {
    if (!validLine(line)) return false;
    const c = S.chat;
    const room = chatRoom(line.room);
    const changed = line.info === true || !room;
    if (!chatAdd(line)) return changed;
    if (line.info === true || (c.me && line.user === c.me.id) || chatBlocked(line.name)) return changed;
    if (line.room === 0) {
      if (!chatOpenOn(0)) c.globalNew += 1;
      return changed;
    }
    if (chatOpenOn(line.room) && socialEnv.focused()) return changed;
    if (room) room.unread = (chatInt(room.unread) || 0) + 1;
    if (!isMutedName(line.name)) socialEnv.notify('Kestrune · ' + String(line.name ?? ''), String(line.text ?? ''));
    return changed;
  }

  function chatReset() {
    const c = S.chat;
    c.gen += 1;
    c.on = false;
    c.calmUntil = 0;
    c.seq = null;
    c.rooms = [];
    c.online = [];
    c.blocked = [];
    c.onlineCount = 0;
    c.me = null;
    c.lines = Object.create(null);
    c.more = Object.create(null);
    c.loaded = Object.create(null);
    c.room = 0;
    c.globalNew = 0;
    chatBadge();
  }

  // The keeper: follows the sign-in, keeps the loop running and, while the
  // Chat page is in front, the presence dots fresh.
  function chatEnsure() {
    const c = S.chat;
    const user = typeof Api.chatCall === 'function' && S.online && typeof S.online.user === 'string' && S.online.user !== ''
      ? S.online.user : null;
    if (user !== c.user) {
      chatReset();
      c.user = user;
    }
    if (user === null) return;
    if (!c.on) guarded(chatLoop);
    const now = socialEnv.now();
    if (S.view === 'chat' && socialEnv.focused() && now - c.overviewAt > 45000 && now >= c.calmUntil && !c.asking) {
      guarded(chatOverview);
    }
  }

  // The loop's pause after a failure; the keeper asks nothing before it ends.
  async function chatPause(kind, fails) {
    const ms = chatBackoff(kind, fails);
    S.chat.calmUntil = socialEnv.now() + ms;
    await socialEnv.sleep(ms);
  }

  // The long poll: one events request at a time, dropped when the player
  // changed meanwhile; failures back off, a "sign in" answer ends it.
  async function chatLoop() {
    const c = S.chat;
    if (c.on) return;
    c.on = true;
    const gen = c.gen;
    let fails = 0;
    try {
      while (c.gen === gen && signedIn()) {
        if (c.seq === null) {
          const overview = await chatOverview();
          if (c.gen !== gen) return;
          if (failed(overview)) {
            if (saysSignIn(overview)) return;
            fails += 1;
            await chatPause('overview', fails);
            continue;
          }
          await chatHistory(c.room, false);
          if (c.gen !== gen) return;
        }
        const answer = await chatApi('GET', '/api/v1/chat/events?after=' + chatPathNumber(c.seq === null ? 0 : c.seq) + '&wait=' + CHAT_WAIT);
        if (c.gen !== gen) return;
        if (failed(answer)) {
          if (saysSignIn(answer)) return;
          fails += 1;
          await chatPause('events', fails);
          continue;
        }
        fails = 0;
        c.calmUntil = 0;
        if (answer.resync === true) {
          c.seq = null;
          c.lines = Object.create(null);
          c.loaded = Object.create(null);
          continue;
        }
        const seq = chatInt(answer.seq);
        if (seq !== null) c.seq = seq;
        let roomsChanged = false;
        for (const line of socialList(answer.lines)) if (chatTakeLine(line)) roomsChanged = true;
        if (S.view === 'chat') chatMarkRead(false);
        if (roomsChanged) await chatOverview();
        else drawChat();
      }
    } finally {
      // also after a refused call, so the keeper starts the loop again
      if (c.gen === gen) c.on = false;
    }
  }

  async function chatOverview() {
    const c = S.chat;
    const gen = c.gen;
    c.asking += 1;
    let answer;
    try {
      answer = await chatApi('GET', '/api/v1/chat');
    } finally {
      c.asking -= 1;
    }
    if (c.gen !== gen) return answer;
    if (failed(answer)) {
      const text = errorText(answer, '');
      c.error = /404|not found/i.test(text) ? CHAT_NO_SERVER : socialText(text, 'The chat couldn\'t be reached.');
      drawChat();
      return answer;
    }
    c.error = '';
    c.rooms = socialList(answer.rooms).filter((r) => r && typeof r === 'object' && chatInt(r.id) !== null);
    c.online = socialList(answer.online).filter((p) => p && typeof p === 'object' && typeof p.name === 'string');
    c.blocked = socialList(answer.blocked).filter((n) => typeof n === 'string');
    c.onlineCount = chatInt(answer.online_count) || 0;
    c.me = answer.me && typeof answer.me === 'object' ? answer.me : null;
    if (c.seq === null) c.seq = chatInt(answer.seq);
    c.overviewAt = socialEnv.now();
    if (!chatRoom(c.room)) c.room = 0;
    drawChat();
    return answer;
  }

  async function chatHistory(room, older) {
    const c = S.chat;
    const gen = c.gen;
    const kept = c.lines[room] || [];
    const before = older && kept.length ? '&before=' + chatPathNumber(kept[0].id) : '';
    const answer = await chatApi('GET', chatRoomPath(room, '/messages?limit=' + CHAT_PAGE + before));
    if (c.gen !== gen || failed(answer)) return;
    c.lines[room] = chatMerge(answer.lines, c.lines[room] || []);
    c.more[room] = answer.more === true;
    if (!older) c.stick = true;
    c.loaded[room] = true;
    drawChat();
  }

  // The open room is read: only on the Chat page, and only while the window
  // is looked at unless the player opened the room just now.
  function chatMarkRead(now) {
    const c = S.chat;
    if (S.view !== 'chat' || !(now === true || socialEnv.focused())) return;
    if (c.room === 0) {
      c.globalNew = 0;
      return;
    }
    const room = chatRoom(c.room);
    if (!room || !(chatInt(room.unread) > 0)) return;
    room.unread = 0;
    chatApi('POST', chatRoomPath(c.room, '/read'), { to: c.seq === null ? 0 : c.seq }).then(undefined, quiet);
  }

  const unreadText = (n) => (n > 99 ? '99+' : String(n));

  // The tab's badge: private lines not read as a number, new global lines as a dot.
  function chatBadgeOf(rooms, globalNew) {
    const n = rooms.reduce((sum, r) => sum + Math.max(0, chatInt(r.unread) || 0), 0);
    if (n === 0 && !(globalNew > 0)) return null;
    return n === 0 ? { text: '', dot: true } : { text: unreadText(n), dot: false };
  }

  function chatBadge() {
    if (!hasDocument) return;
    const badge = $('#chatBadge');
    if (!badge) return;
    const state = chatBadgeOf(S.chat.rooms, S.chat.globalNew);
    badge.hidden = !state;
    badge.textContent = state ? state.text : '';
    badge.classList.toggle('dot', !!(state && state.dot));
  }

  // ---- the Chat page

  const chatOthers = (room) => socialList(room.members).filter((m) => m && typeof m === 'object' && !isMe(m.name));

  function chatTitle(room) {
    if (!room) return '';
    if (room.id === 0) return 'Kestrune chat';
    if (typeof room.name === 'string' && room.name !== '') return room.name;
    const names = chatOthers(room).map((m) => String(m.name ?? ''));
    return names.length ? names.join(', ') : 'Just you';
  }

  function chatRoomSub(room) {
    if (room.id === 0) return 'everyone · ' + S.chat.onlineCount + ' online';
    const others = chatOthers(room);
    const on = others.filter((m) => m.online === true).length;
    if (others.length >= 2) return (others.length + 1) + ' players · ' + on + ' online';
    if (others.length === 1) return on ? 'online' : 'offline';
    return 'just you';
  }

  const pdot = (on) => '<span class="pdot' + (on ? ' on' : '') + '" title="' + (on ? 'Online' : 'Offline') + '"></span>';
  const chatName = (name) => '<button class="link chat-name" data-chatname="' + esc(name) + '">' + esc(name) + '</button>';

  // A panel with a title, something on the right of its head and a body.
  function socialPanel(title, right, body, cls) {
    return '<div class="panel' + (cls ? ' ' + cls : '') + '"><div class="panel-head"><span class="panel-title">' + esc(title) +
      '</span>' + (right ? '<span class="faint">' + right + '</span>' : '') + '</div><div class="panel-body">' + body + '</div></div>';
  }

  // The page for a player who can't chat or look players up yet, or null.
  function socialGate(frame, signInText) {
    if (S.view === 'chat' && typeof Api.chatCall !== 'function') {
      return frame() + '<div class="panel"><div class="empty"><h3>Chat is in the desktop launcher</h3><p>This page was opened in a browser.</p></div></div>';
    }
    if (!(S.online && S.online.configured === true)) {
      return frame() + '<div class="panel"><div class="empty"><h3>Online play isn\'t set up</h3><p>This copy has no server\'s address.</p></div></div>';
    }
    if (!signedIn()) {
      return frame() + '<div class="panel"><div class="empty"><h3>Sign in first</h3><p>' + esc(signInText) +
        '</p><button class="btn primary" data-go="multiplayer">Sign in</button></div></div>';
    }
    return null;
  }

  function chatRoomsHtml() {
    const c = S.chat;
    let html = c.newOpen ? '<div class="chat-new"><input type="text" id="chatNewNames" maxlength="400" placeholder="Players\' names, commas between" value="' +
      esc(c.newNames) + '"><button class="btn primary" id="chatNewGo">Start</button><p class="faint">Anyone, friend or not; two or more names make a group chat.</p></div>' : '';
    if (!c.rooms.length) return html + '<p class="faint">' + esc(c.error || 'Looking…') + '</p>';
    for (const room of c.rooms) {
      const icon = room.id === 0 ? '<span class="chat-hash">#</span>' : pdot(chatOthers(room).some((m) => m.online === true));
      let badge = '';
      if (room.id === 0) {
        if (c.globalNew > 0 && c.room !== 0) badge = '<span class="chat-unread dot"></span>';
      } else if (chatInt(room.unread) > 0) {
        badge = '<span class="chat-unread">' + unreadText(room.unread) + '</span>';
      }
      html += '<button class="chat-room' + (room.id === c.room ? ' on' : '') + '" data-chatroom="' + room.id + '">' + icon +
        '<span><b>' + esc(chatTitle(room)) + '</b><br><small class="faint">' + esc(chatRoomSub(room)) + '</small></span>' + badge + '</button>';
    }
    return html;
  }

  const leaveArmedNow = () => S.chat.leaveArmed > 0 && socialEnv.now() - S.chat.leaveArmed < 4000;

  function chatHeadHtml() {
    const c = S.chat;
    const room = chatRoom(c.room);
    if (!room) return '';
    if (room.id === 0) {
      return '<div class="chat-head"><div class="chat-title" style="flex:none"># Kestrune chat</div><div class="chat-whos">Everyone signed in · ' +
        c.onlineCount + ' online now · words that aren\'t allowed show as stars · click a name to message, befriend, report or block</div></div>';
    }
    const members = socialList(room.members).filter((m) => m && typeof m === 'object').map((m) =>
      pdot(m.online === true) + ' ' + (isMe(m.name) ? 'You' : chatName(m.name))).join(' · ');
    const armed = leaveArmedNow();
    return '<div class="chat-head"><div class="chat-title">' + esc(chatTitle(room)) + '</div><div class="chat-whos">' + members + '</div></div>' +
      '<div class="chat-head row"><input type="text" id="chatInvite" maxlength="20" placeholder="Bring in a player" value="' + esc(c.invite) +
      '"><button class="btn" id="chatInviteGo">Invite</button><button class="btn' + (armed ? ' warn' : '') + '" id="chatLeave">' +
      (armed ? 'Sure? Leave' : 'Leave') + '</button></div>';
  }

  const chatTwo = (n) => String(n).padStart(2, '0');
  const chatDay = (at) => new Date(at * 1000).toLocaleDateString(undefined, { dateStyle: 'medium' });
  const chatTime = (at) => {
    const d = new Date(at * 1000);
    return chatTwo(d.getHours()) + ':' + chatTwo(d.getMinutes());
  };

  function chatLogHtml() {
    const c = S.chat;
    if (!c.loaded[c.room]) return '<p class="faint">Looking…</p>';
    const shown = (c.lines[c.room] || []).filter((l) => l.info === true || !isMutedName(l.name));
    let html = c.more[c.room] ? '<button class="btn tiny chat-older" id="chatOlder">Older lines</button>' : '';
    if (!shown.length) return html + '<p class="faint">' + (c.room === 0 ? 'Nothing said yet. Say hello.' : 'Nothing said yet.') + '</p>';
    let day = null;
    for (const line of shown) {
      const at = Number(line.at) || 0;
      const lineDay = chatDay(at);
      if (lineDay !== day) {
        day = lineDay;
        html += '<div class="chat-day">' + esc(lineDay) + '</div>';
      }
      const time = '<span class="chat-time">' + chatTime(at) + '</span>';
      if (line.info === true) {
        html += '<div class="chat-line info">' + time + '<span>' + esc(line.text) + '</span></div>';
      } else {
        html += '<div class="chat-line' + (isMe(line.name) ? ' mine' : '') + '">' + time + '<span>' + chatName(line.name) + ' ' +
          esc(line.text) + '</span></div>';
      }
    }
    return html;
  }

  // Someone in the side column: a dot, the name, where they are, and the buttons.
  function chatPersonHtml(name, on, where) {
    const room = chatRoom(S.chat.room);
    const canInvite = room && room.id !== 0 && !socialList(room.members).some((m) => m && namesMatch(m.name, name));
    return '<div class="chat-person">' + pdot(on) + '<span>' + chatName(name) + (where ? '<br><small class="faint">' + esc(where) + '</small>' : '') +
      '</span><span class="row" style="margin-left:auto">' +
      (canInvite ? '<button class="btn tiny" data-chatinvite="' + esc(name) + '">Invite</button>' : '') +
      '<button class="btn tiny" data-chatwith="' + esc(name) + '">Message</button></span></div>';
  }

  // Friends sorted online first, then by name.
  function friendsSorted() {
    return (S.friends || []).slice().sort((a, b) =>
      (b.online === true) - (a.online === true) || String(a.name).localeCompare(String(b.name)));
  }

  function chatSideHtml() {
    const c = S.chat;
    const friends = S.friends;
    let body;
    if (friends === null) body = '<p class="faint">Looking…</p>';
    else if (!friends.length) body = '<p class="faint">No friends yet: add one by name, or click a name in the chat.</p>';
    else {
      body = friendsSorted().map((f) => {
        const lobby = f.lobby && typeof f.lobby === 'object' ? f.lobby : null;
        const where = lobby ? (lobby.in_game === true ? 'in a battle' : lobby.queue ? 'in a ranked match' : 'in a lobby')
          : f.online === true ? 'online' : Number(f.last_seen) > 0 ? 'last here ' + when(f.last_seen) : 'offline';
        return chatPersonHtml(f.name, f.online === true, where);
      }).join('');
    }
    body += '<div class="row" style="margin-top:10px"><input type="text" id="friendName" maxlength="20" placeholder="Add a friend by name" value="' +
      esc(S.friendDraft) + '"><button class="btn" id="friendAdd">Add</button></div>' +
      '<div class="chat-legend">' + pdot(true) + ' online &nbsp; ' + pdot(false) + ' offline</div>';
    const head = friends ? friends.filter((f) => f.online === true).length + ' of ' + friends.length + ' online' : '';

    const others = c.online.filter((p) => !isMe(p.name) && !(friends || []).some((f) => namesMatch(f.name, p.name)));
    let online = others.map((p) => chatPersonHtml(p.name, true, '')).join('');
    if (!others.length) online = '<p class="faint">' + (c.onlineCount > 1 ? 'Only your friends, above.' : 'Just you for now.') + '</p>';
    if (c.onlineCount > c.online.length) online += '<p class="faint">and ' + (c.onlineCount - c.online.length) + ' more</p>';
    return socialPanel('Friends', esc(head), body) + socialPanel('Online now', esc(c.onlineCount), online, 'chat-online');
  }

  function chatPageHtml(frame) {
    const gate = socialGate(frame, 'The Kestrune chat, private chats and your friends are for players signed in.');
    if (gate) return gate;
    const c = S.chat;
    const room = chatRoom(c.room);
    return pageHead('Online', TITLES.chat, esc('The Kestrune chat is everyone\'s. Start a private chat with any player, friend or not, and bring more players into it. Words that aren\'t allowed show as stars.')) +
      '<div class="chat-page">' +
      socialPanel('Chats', '<button class="btn tiny" id="chatNewToggle">' + (c.newOpen ? 'Close' : 'New chat') + '</button>',
        '<div class="chat-rooms" id="chatRooms">' + chatRoomsHtml() + '</div>') +
      '<div class="panel chat-main"><div id="chatHead">' + chatHeadHtml() + '</div><div class="chat-lines" id="chatLines">' + chatLogHtml() + '</div>' +
      '<div class="chat-say"><input type="text" id="chatText" maxlength="500" placeholder="' + esc(chatSayPlaceholder(room)) + '" value="' +
      esc(c.draft) + '"><button class="btn primary" id="chatSend">Send</button></div></div>' +
      '<div class="chat-side" id="chatSide">' + chatSideHtml() + '</div></div>';
  }

  const chatSayPlaceholder = (room) => 'Say something to ' + (room ? chatTitle(room) : 'the chat');

  const chatFrame = views.chat;
  views.chat = () => chatPageHtml(chatFrame);

  // Replaces one part of the page; a focused field inside it gets its focus
  // and selection back.
  function replaceChatPart(id, html) {
    const el = document.getElementById(id);
    if (!el) return;
    const focused = document.activeElement;
    let keep = null;
    if (focused && focused.id && el.contains(focused)) {
      keep = { id: focused.id, start: null, end: null };
      try {
        keep.start = focused.selectionStart;
        keep.end = focused.selectionEnd;
      } catch {
        // no selection
      }
    }
    el.innerHTML = html;
    if (!keep) return;
    const again = document.getElementById(keep.id);
    if (!again) return;
    again.focus();
    if (keep.start !== null) {
      try {
        again.setSelectionRange(keep.start, keep.end);
      } catch {
        // no selection
      }
    }
  }

  // Redraws the badge and, on the Chat page, its parts one by one: the say
  // row is never replaced, so the line being typed keeps its text and caret.
  function drawChat() {
    chatBadge();
    if (!hasDocument || S.view !== 'chat') return;
    const log = $('#chatLines');
    if (!log) return;
    replaceChatPart('chatRooms', chatRoomsHtml());
    replaceChatPart('chatHead', chatHeadHtml());
    replaceChatPart('chatSide', chatSideHtml());
    const atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 48;
    const top = log.scrollTop;
    log.innerHTML = chatLogHtml();
    log.scrollTop = atEnd || S.chat.stick ? log.scrollHeight : top;
    S.chat.stick = false;
    const say = $('#chatText');
    if (say) say.placeholder = chatSayPlaceholder(chatRoom(S.chat.room));
    const toggle = $('#chatNewToggle');
    if (toggle) toggle.textContent = S.chat.newOpen ? 'Close' : 'New chat';
  }

  async function chatEnter() {
    const c = S.chat;
    if (!signedIn() || typeof Api.chatCall !== 'function') return;
    c.stick = true;
    guarded(loadFriends, false);
    if (socialEnv.now() - c.overviewAt > 20000) await chatOverview();
    if (!c.loaded[c.room]) await chatHistory(c.room, false);
    chatMarkRead(true);
    drawChat();
  }

  function chatOpen(id) {
    const c = S.chat;
    c.room = id;
    c.invite = '';
    c.leaveArmed = 0;
    if (S.view !== 'chat') {
      go('chat');
      return;
    }
    socialRedraw();
    guarded(chatEnter);
    const say = $('#chatText');
    if (say) say.focus();
  }

  async function chatSend() {
    const c = S.chat;
    const text = c.draft.trim().slice(0, 500);
    if (text === '' || c.sending) return;
    c.sending = true;
    try {
      const answer = await chatApi('POST', chatRoomPath(c.room, '/messages'), { text });
      if (failed(answer)) {
        socialEnv.toast(errorText(answer, 'That wasn\'t sent.'), 5000);
        return;
      }
      c.draft = '';
      const field = hasDocument ? $('#chatText') : null;
      if (field) field.value = '';
      if (answer.line && typeof answer.line === 'object') chatAdd(answer.line);
      c.stick = true;
      drawChat();
    } finally {
      c.sending = false;
    }
  }

  async function chatWith(names) {
    const c = S.chat;
    const list = socialList(names).map((n) => String(n ?? '').trim()).filter((n) => n !== '');
    if (!list.length) {
      socialEnv.toast('Type at least one player\'s name.', 3000);
      return;
    }
    const answer = await chatApi('POST', '/api/v1/chat/rooms', { names: list });
    if (failed(answer)) {
      socialEnv.toast(errorText(answer, 'The chat couldn\'t be started.'), 5000);
      return;
    }
    c.newOpen = false;
    c.newNames = '';
    await chatOverview();
    const id = chatInt(answer.room && typeof answer.room === 'object' ? answer.room.id : answer.room);
    if (id !== null) chatOpen(id);
  }

  async function chatInvite(name) {
    const c = S.chat;
    const who = String(name ?? '').trim();
    if (who === '') {
      socialEnv.toast('Type a player\'s name.', 3000);
      return;
    }
    const room = chatRoom(c.room);
    if (!room || room.id === 0) {
      socialEnv.toast('Open a private chat first, then bring players into it.', 4000);
      return;
    }
    const answer = await chatApi('POST', chatRoomPath(room.id, '/invite'), { name: who });
    if (failed(answer)) {
      socialEnv.toast(errorText(answer, 'That didn\'t work.'), 5000);
      return;
    }
    c.invite = '';
    socialEnv.toast(socialText(answer.name, who) + ' is in the chat now.', 3000);
    await chatOverview();
  }

  async function chatLeave() {
    const c = S.chat;
    const room = chatRoom(c.room);
    if (!room || room.id === 0) return;
    const now = socialEnv.now();
    if (now - c.leaveArmed > 4000) {
      c.leaveArmed = now;
      drawChat();
      setTimeout(() => guarded(drawChat), 4100);
      return;
    }
    c.leaveArmed = 0;
    const answer = await chatApi('POST', chatRoomPath(room.id, '/leave'), null);
    if (failed(answer)) {
      socialEnv.toast(errorText(answer, 'That didn\'t work.'), 5000);
      return;
    }
    delete c.lines[room.id];
    delete c.loaded[room.id];
    c.room = 0;
    await chatOverview();
    socialRedraw();
    await chatEnter();
  }

  async function chatBlock(name, block) {
    const c = S.chat;
    const answer = await chatApi('POST', '/api/v1/chat/block', { name, block });
    if (failed(answer)) {
      socialEnv.toast(errorText(answer, 'That didn\'t work.'), 5000);
      return;
    }
    const who = socialText(answer.name, name);
    socialEnv.toast(block ? who + ' is blocked: their lines are hidden from you, and they can\'t bring you into a chat.'
      : who + ' isn\'t blocked any more.', 6000);
    if (block) {
      for (const room of Object.keys(c.lines)) c.lines[room] = c.lines[room].filter((l) => !namesMatch(l.name, who));
    } else {
      c.loaded = Object.create(null);
    }
    await chatOverview();
    if (!block && S.view === 'chat') await chatHistory(c.room, false);
  }

  // ---- the name menu

  let chatMenuEl = null;

  function closeChatMenu() {
    if (chatMenuEl) chatMenuEl.remove();
    chatMenuEl = null;
  }

  // Where the menu goes: at the name's left edge, 8 px inside the window's
  // sides, 4 px below the name, or above it when it would come within 8 px of
  // the bottom (never above 8 px from the top).
  function chatMenuPlace(anchor, menu, win) {
    const left = Math.max(8, Math.min(anchor.left, win.width - 8 - menu.width));
    let top = anchor.bottom + 4;
    if (top + menu.height > win.height - 8) top = Math.max(8, anchor.top - 4 - menu.height);
    return { left, top };
  }

  function chatMenuHtml(name) {
    const c = S.chat;
    const n = esc(name);
    if (isMe(name)) return '<b class="faint" style="padding:6px 14px">' + n + '</b><button data-profile="' + n + '">Your page</button>';
    const room = chatRoom(c.room);
    const canInvite = room && room.id !== 0 && !socialList(room.members).some((m) => m && namesMatch(m.name, name));
    const friend = (S.friends || []).some((f) => namesMatch(f.name, name));
    const blocked = chatBlocked(name);
    return '<b class="faint" style="padding:6px 14px">' + n + '</b>' +
      '<button data-chatwith="' + n + '">Message</button>' +
      (canInvite ? '<button data-chatinvite="' + n + '">Invite to this chat</button>' : '') +
      '<button data-chatfriend="' + n + '" data-add="' + (friend ? '0' : '1') + '">' + (friend ? 'Remove friend' : 'Add friend') + '</button>' +
      '<button data-profile="' + n + '">Their page · Report</button>' +
      (blocked ? '<button data-chatblock="' + n + '" data-block="0">Unblock</button>'
        : '<button class="warn" data-chatblock="' + n + '" data-block="1">Block</button>');
  }

  function chatMenu(anchor, name) {
    closeChatMenu();
    const menu = document.createElement('div');
    menu.className = 'chat-menu';
    menu.innerHTML = chatMenuHtml(name);
    menu.style.left = '0px';
    menu.style.top = '0px';
    document.body.appendChild(menu);
    const size = menu.getBoundingClientRect();
    const at = chatMenuPlace(anchor.getBoundingClientRect(), size, { width: root.innerWidth, height: root.innerHeight });
    menu.style.left = at.left + 'px';
    menu.style.top = at.top + 'px';
    chatMenuEl = menu;
  }

  part.chatClick = (el, name) => {
    const c = S.chat;
    const value = name.startsWith('data-') ? el.getAttribute(name) : null;
    switch (name) {
      case 'data-chatname': return chatMenu(el, value);
      case 'data-chatroom': {
        const id = chatInt(Number(value));
        return id === null ? undefined : chatOpen(id);
      }
      case 'data-chatwith': return chatWith([value]);
      case 'data-chatinvite': return chatInvite(value);
      case 'data-chatfriend': return friendChange(value, el.getAttribute('data-add') === '1');
      case 'data-chatblock': return chatBlock(value, el.getAttribute('data-block') === '1');
      case '#chatSend': return chatSend();
      case '#chatNewToggle':
        c.newOpen = !c.newOpen;
        drawChat();
        if (c.newOpen && $('#chatNewNames')) $('#chatNewNames').focus();
        return undefined;
      case '#chatNewGo': return chatWith(c.newNames.split(','));
      case '#chatInviteGo': return chatInvite(c.invite);
      case '#chatLeave': return chatLeave();
      case '#chatOlder': return chatHistory(c.room, true);
      default: return undefined;
    }
  };
  part.chatKeeper = chatEnsure;
  part.enterChat = chatEnter;
  part.drawChat = drawChat;
  part.closeChatMenu = closeChatMenu;
  part.chatMarkRead = chatMarkRead;

  Object.assign(forTests, {
    socialEnv, chatApi, chatBackoff, chatMerge, chatAdd, chatTakeLine, chatLoop, chatEnsure, chatOverview, chatHistory,
    chatMarkRead, chatBadgeOf, chatSend, chatTitle, chatRoomSub, chatLogHtml, chatSideHtml, chatRoomsHtml, chatHeadHtml,
    chatMenuHtml, chatMenuPlace, chatLeave, chatBlock,
  });
  // (end of chat)

  // ---- players, Discord and the notice ----------------------------------------------
  // Players, profiles, friends, admin tools, Discord and the server's notice.

  // A time of the server (Unix seconds) as the local date and time.
  function when(t) {
    const n = Number(t);
    if (!(n > 0)) return '';
    return new Date(n * 1000).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
  }

  const socialPlural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');
  const socialCount = (value) => (Number.isFinite(Number(value)) ? Math.trunc(Number(value)) : 0);
  const isFriend = (name) => (S.friends || []).some((f) => f.name === name);
  const socialMapName = (folder) => {
    const m = mapOf(folder);
    return (m && m.name) || String(folder ?? '');
  };
  const nameLink = (name) => '<button class="link" data-profile="' + esc(name) + '">' + esc(name) + '</button>';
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
    S.players = failed(answer) ? [] : socialList(answer.players).filter((p) => p && typeof p === 'object');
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
      const watch = g.replay !== undefined && g.replay !== null
        ? '<button class="btn tiny" data-vault="' + esc(g.replay) + '">Watch</button>' : '';
      return '<tr><td>' + esc(when(g.started)) + '</td><td>' + esc(socialMapName(g.map)) + '</td><td>' + names + '</td><td>' +
        esc(result) + '</td><td>' + rated + '</td><td>' + watch + '</td></tr>';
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
    if (data === null) return '<p class="faint">' + esc('Looking for ' + name + '…') + '</p>';
    if (data.error !== undefined) return '<p class="faint">' + esc(data.error) + '</p>';
    const t = profileTexts(data);
    const shown = socialText(data.name, name);
    const tags = [['online', 'Online', 'accent'], ['in_lobby', 'In a lobby', 'accent'], ['admin', 'Admin', 'gold'],
      ['banned', 'Banned', 'warn'], ['muted', 'Muted', 'soon']]
      .filter(([key]) => data[key] === true).map(([, label, tone]) => '<span class="tag ' + tone + '">' + label + '</span>').join(' ');
    let html = '<div class="profile-top"><div><h2>' + esc(shown) + (data.you === true ? ' (you)' : '') + '</h2><div class="row">' + tags + '</div></div>' +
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
    else if (!S.adminReports.length) reports = '<p class="faint">No open report.</p>';
    else {
      reports = S.adminReports.filter((r) => r && typeof r === 'object').map((r) => '<div class="report">' + esc(r.by) + ' reported ' +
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
  // back end, which hides those players in battle too.
  function toggleMuteName(name) {
    const list = S.mutedNames.slice();
    const at = list.indexOf(name);
    if (at >= 0) list.splice(at, 1);
    else list.push(name);
    S.mutedNames = list;
    store.set('mutedNames', list);
    if (typeof Api.setMuted === 'function') ask('setMuted', list);
    socialEnv.toast(at >= 0 ? name + '\'s lines show in your lobby chat again.'
      : name + '\'s lines are hidden in your lobby chat and in battle, on this PC.', 3500);
    socialRedraw();
  }

  async function loadReports() {
    if (!(S.me && S.me.admin === true) || typeof Api.onlineAdmin !== 'function') return;
    const answer = await Api.onlineAdmin('reports', {});
    S.adminReports = failed(answer) ? [] : socialList(answer.reports);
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
      S.online = recordOrNull(await ask('onlineInfo')) || S.online;
      socialRedraw();
    }
  }

  // The Settings page's account panel.
  function passwordPanelHtml() {
    if (typeof Api.onlinePassword !== 'function' || !signedIn()) return '';
    return socialPanel('Your account', esc(S.online.user),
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
  addToPart('input', (id) => {
    if (id !== 'plSearch') return;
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
    await ask('discordSet', !(S.discord && S.discord.on === true));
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

  // ---- event delegation ---------------------------------------------------------------

  // The remaining click triggers, each handed to its area: a name with "#" is
  // an id, any other a data attribute.
  const CLICK_AREAS = [
    ['mapGrid', ['data-map', 'data-players']],
    ['skirmish', ['data-spot', 'data-faction', 'data-swatch', 'data-color', '#spectate', 'data-campaign', '#presetLoad',
      '#presetSave', '#presetDel', 'data-restrict', '#launch', '#copySession']],
    ['mods', ['data-mod', 'data-lmod', '#openMods', '#modsRescan', '#modInstall', 'data-modremove']],
    ['folder', ['data-folder']],
    ['pages', ['data-mode', 'data-maptab', 'data-share', 'data-shperm', '#shCancel', '#shSend', '#refreshMaps', 'data-log',
      '#useGameDir', '#autoGameDir', 'data-crash', '#crashSend', '#crashCancel']],
    ['replays', ['data-vault', 'data-live', 'data-rehost', 'data-vaultrehost', '#vfGo', 'data-copyreplay', '#replayNoWatch',
      '#replayNoRehost', 'data-watch', 'data-continue']],
    ['online', ['#onSignin', '#onSignup', '#onHost', '#onLeave', '#onJoinCode', 'data-joinlobby', 'data-rejoin', 'data-lock',
      '#onHostAnyway', 'data-resume']],
    ['lobby', ['data-lmap', 'data-ltake', '#lobserve', 'data-lfaction', 'data-lswatch', 'data-lcolor', 'data-lkick',
      '#lchatSend', '#lobbyLaunch', '#lobbyReady']],
    ['queue', ['#netTest', '#queueJoin', '#queueLeave']],
    ['lan', ['#lanOpen', '#lanJoin', 'data-joingame', 'data-getmap', '#mapShare', '#netCheck', '#netOpen', '#netClose']],
    ['chat', ['data-chatname', 'data-chatroom', 'data-chatwith', 'data-chatinvite', 'data-chatfriend', 'data-chatblock',
      '#chatSend', '#chatNewToggle', '#chatNewGo', '#chatInviteGo', '#chatLeave', '#chatOlder']],
    ['players', ['data-profile', 'data-mutename', 'data-report', '#reportCancel', '#reportSend', 'data-admin', 'data-repdone',
      '#noticeSend', '#noticeClear', '#friendAdd', 'data-friend', '#pwChange', '#rsSend', 'data-adminreset']],
    ['mapVault', ['data-vmget', 'data-vmreview']],
    ['discord', ['#discordToggle']],
  ];

  const CHANGE_AREAS = [
    ['skirmish', ['data-opt', 'data-field']],
    ['lobby', ['data-lopt', 'data-lfield', '#balanceSel']],
    ['pages', ['#sizeSel']],
    ['online', ['#hideModded']],
    ['replays', ['#vfDays', '#vfMin']],
    ['players', ['#noticeMinutes']],
  ];

  const carries = (el, name) => (name[0] === '#' ? el.id === name.slice(1) : el.hasAttribute(name));

  // The area and trigger an element answers to, or null.
  function routeOf(table, el) {
    for (const [area, names] of table) {
      for (const name of names) if (carries(el, name)) return { area, name };
    }
    return null;
  }

  // Hands a trigger to its area's handler (`part.<area>Click` and the like).
  function handOn(table, suffix, el, e) {
    const route = routeOf(table, el);
    if (route) guarded(() => callPart(route.area + suffix, el, route.name, e));
    return route;
  }

  // Each keystroke keeps the field's text in the view state, so a redraw
  // refills it; the map search also redraws the map grids.
  const INPUT_KEEPS = {
    mapSearch: (v) => { S.filter.q = v; if (part.redrawMapGrids) part.redrawMapGrids(); else render(); },
    presetName: (v) => { S.presetDraft = v; },
    playerName: (v) => { S.playerName = v; },
    joinAddr: (v) => { S.joinAddr = v; },
    onGameName: (v) => { S.hostName = v; },
    lchat: (v) => { S.chatDraft = v; },
    plSearch: (v) => { S.playerSearch = v; },
    reportText: (v) => { S.reportText = v; },
    noticeText: (v) => { S.noticeText = v; },
    friendName: (v) => { S.friendDraft = v; },
    vmSearch: (v) => { S.vaultMapSearch = v; },
    shAuthor: (v) => { if (S.share) S.share.author = v; },
    shNote: (v) => { if (S.share) S.share.note = v; },
    shDesc: (v) => { if (S.share) S.share.desc = v; },
    crashNote: (v) => { if (S.crash) S.crash.note = v; },
    chatText: (v) => { if (S.chat) S.chat.draft = v; },
    chatInvite: (v) => { if (S.chat) S.chat.invite = v; },
    chatNewNames: (v) => { if (S.chat) S.chat.newNames = v; },
  };

  // Enter in these fields presses the named button.
  const ENTER_PRESSES = {
    onName: 'onSignin', onPass: 'onSignin',
    onInvite: 'onSignup', onNewName: 'onSignup', onNewPass: 'onSignup',
    onCode: 'onJoinCode',
    joinAddr: 'lanJoin',
    gameDir: 'useGameDir',
    vfQ: 'vfGo', vfPlayer: 'vfGo', vfMap: 'vfGo',
    reportText: 'reportSend',
    noticeText: 'noticeSend',
    modPath: 'modInstall',
    friendName: 'friendAdd',
    chatText: 'chatSend',
    chatInvite: 'chatInviteGo',
    chatNewNames: 'chatNewGo',
    replayNo: 'replayNoWatch',
    pwNew2: 'pwChange',
    rsNew: 'rsSend',
    presetName: 'presetSave',
  };

  function onClick(e) {
    const el = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    if (!el) return;

    if (el.id === 'onSignout' || el.id === 'forgotToggle') {
      e.preventDefault();
      guarded(() => callPart('onlineClick', el, '#' + el.id, e));
      return;
    }

    const row = el.closest('.slots [data-row]');
    if (row && String(row.dataset.row) !== String(S.selSlot)) guarded(() => callPart('selectRow', Number(row.dataset.row)));

    if (!el.closest('[data-chatname]')) guarded(() => callPart('closeChatMenu'));

    const t = el.closest('button, [data-map]');
    if (!t) {
      callPart('closeColorPop');
      return;
    }

    const link = t.getAttribute('data-link');
    if (t.hasAttribute('data-support')) guarded(() => callPart('supportHide', t.getAttribute('data-support') === 'never'));
    if (link !== null) {
      guarded(openLink, link);
      return;
    }
    if (t.hasAttribute('data-support')) return;

    if (t.hasAttribute('data-win')) {
      const how = t.getAttribute('data-win');
      windowDo(how === 'min' ? 'minimize' : how === 'max' ? 'toggleMaximize' : 'close');
      return;
    }

    if (t.classList.contains('nav')) {
      go(t.dataset.view);
      return;
    }

    if (t.hasAttribute('data-preset')) {
      guarded(() => callPart('applyPreset', t.getAttribute('data-preset')));
      if (t.hasAttribute('data-go')) go(t.getAttribute('data-go'));
      return;
    }
    if (t.hasAttribute('data-update')) {
      guarded(() => callPart('installUpdate', t.getAttribute('data-update')));
      return;
    }
    if (t.hasAttribute('data-content')) {
      e.preventDefault();
      guarded(() => callPart('installContent', t.getAttribute('data-content')));
      return;
    }

    if (t.hasAttribute('data-go')) {
      go(t.getAttribute('data-go'));
      return;
    }

    handOn(CLICK_AREAS, 'Click', t, e);
  }

  function onChange(e) {
    if (e.target instanceof Element) handOn(CHANGE_AREAS, 'Change', e.target, e);
  }

  function onInput(e) {
    const el = e.target;
    if (!(el instanceof Element) || !el.id) return;
    const keep = INPUT_KEEPS[el.id];
    if (!keep) return;
    keep(typeof el.value === 'string' ? el.value : '');
    guarded(() => callPart('input', el.id, el, e));
  }

  function onKey(e) {
    if (e.key !== 'Enter' || e.isComposing) return;
    const el = e.target;
    if (!(el instanceof Element) || !el.id) return;
    if (el.id === 'lchat') {
      guarded(() => callPart('lobbyChatSend'));
      return;
    }
    const id = ENTER_PRESSES[el.id];
    const button = id && document.getElementById(id);
    if (button && !button.disabled) {
      e.preventDefault();
      button.click();
    }
  }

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
    };
    paint();
    if (img && !img.complete) img.addEventListener('load', paint, { once: true });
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

  let hoveredRow = null;
  function onHover(e) {
    const el = e.target instanceof Element ? e.target : null;
    const row = el && el.closest('.slots [data-row]');
    const n = row ? String(row.dataset.row) : null;
    if (n === hoveredRow) return;
    hoveredRow = n;
    for (const mark of document.querySelectorAll('[data-spot]')) mark.classList.toggle('hover', n !== null && mark.dataset.spot === n);
  }

  // A press on the title bar outside its controls moves the window; the
  // second press of a double click maximises or restores it.
  function onTitlePress(e) {
    if (!WIN || e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest('button, input, select, textarea, a')) return;
    e.preventDefault();
    windowDo(e.detail === 2 ? 'toggleMaximize' : 'startDragging');
  }

  // Tells when nobody has touched the window for QUIET_MS: `touch` on every
  // input; CHANGED(quiet) when that turns. At most one timer is pending and
  // an input only notes its time, so a moving pointer costs next to nothing.
  function quietWatch({ quietMs, now, later, changed }) {
    let last = now();
    let quiet = false;
    const check = () => {
      const still = now() - last;
      if (still < quietMs) {
        later(check, quietMs - still);
        return;
      }
      quiet = true;
      changed(true);
    };
    later(check, quietMs);
    return {
      touch() {
        last = now();
        if (!quiet) return;
        quiet = false;
        changed(false);
        later(check, quietMs);
      },
      get quiet() { return quiet; },
    };
  }
  forTests.quietWatch = quietWatch;

  const QUIET_MS = 60000;  // no pointer, key or wheel for this long: nobody is looking
  const QUIET_INPUTS = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'];

  // The style sheet's endless animations are decoration painted without the
  // GPU, where every frame costs real CPU. They stand paused (body.stepped)
  // and this clock moves them all on together a few times a second, so the
  // page paints at most that often; it stops while the body is calm.
  const MOTION_STEP_MS = 200;
  let motionTimer = null;
  let motionAt = 0;
  const canStep = hasDocument && typeof document.getAnimations === 'function';
  // With the system's reduced motion the hologram stands still, as the style sheet's animations do.
  const stillMotion = hasDocument && typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : { matches: true };

  function stepMotion() {
    const at = performance.now();
    const elapsed = at - motionAt;
    motionAt = at;
    if (!stillMotion.matches) {
      holo.ms += elapsed;
      drawHologram();
    }
    for (const a of document.getAnimations()) {
      if (typeof a.animationName !== 'string' || a.playState !== 'paused') continue;
      const jumps = jumpsOf(a);
      if (!jumps) {
        a.currentTime = (a.currentTime || 0) + elapsed;
        continue;
      }
      // An animation that only jumps (the glitch) changes on screen only when
      // its time crosses a keyframe: it is set only then, so the steps between
      // repaint nothing.
      const from = jumps.at === null ? a.currentTime || 0 : jumps.at;
      jumps.at = from + elapsed;
      if (jumps.phase(jumps.at) !== jumps.phase(a.currentTime || 0)) a.currentTime = jumps.at;
    }
  }

  // For an animation whose every keyframe jumps (steps(1)): its keyframe
  // times and a `phase(time)` that tells which keyframe holds; else null.
  const jumping = new WeakMap();
  function jumpsOf(a) {
    if (jumping.has(a)) return jumping.get(a);
    let jumps = null;
    const frames = a.effect && typeof a.effect.getKeyframes === 'function' ? a.effect.getKeyframes() : [];
    if (frames.length && frames.every((k) => /^(steps\(1(,\s*(end|jump-end))?\)|step-end)$/.test(k.easing))) {
      const { duration, delay } = a.effect.getComputedTiming();
      const offsets = frames.map((k) => k.computedOffset);
      jumps = {
        at: null,
        phase: (time) => {
          const local = time - (delay || 0);
          if (local < 0 || !(duration > 0)) return -1;
          const within = (local % duration) / duration;
          return Math.floor(local / duration) * offsets.length + offsets.filter((o) => o <= within).length;
        },
      };
    }
    jumping.set(a, jumps);
    return jumps;
  }

  function runMotion(on) {
    if (!canStep || on === (motionTimer !== null)) return;
    if (on) {
      motionAt = performance.now();
      motionTimer = setInterval(stepMotion, MOTION_STEP_MS);
    } else {
      clearInterval(motionTimer);
      motionTimer = null;
    }
  }

  // The body is calm (animations paused) while nobody looks at the window:
  // hidden, out of focus, or untouched for QUIET_MS.
  let untouched = null;
  function calm() {
    const still = document.hidden || !document.hasFocus() || !!(untouched && untouched.quiet);
    document.body.classList.toggle('calm', still);
    runMotion(!still);
  }

  function watchCalm() {
    untouched = quietWatch({ quietMs: QUIET_MS, now: () => Date.now(), later: setTimeout, changed: calm });
    const touch = () => untouched.touch();
    for (const kind of QUIET_INPUTS) document.addEventListener(kind, touch, { capture: true, passive: true });
    if (canStep) document.body.classList.add('stepped');
    // Coming back to the window is a touch too.
    root.addEventListener('focus', () => { untouched.touch(); calm(); });
    root.addEventListener('blur', calm);
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) untouched.touch();
      calm();
    });
    calm();
  }

  function listen() {
    document.addEventListener('click', onClick);
    document.addEventListener('change', onChange);
    document.addEventListener('input', onInput);
    document.addEventListener('keydown', onKey);
    document.addEventListener('mouseover', onHover);
    document.addEventListener('toggle', (e) => {
      if (e.target instanceof Element && e.target.id === 'mpMore') S.mpMore = !!e.target.open;
    }, true);
    $('#view').addEventListener('scroll', () => callPart('closeColorPop'), { passive: true });
    $('#titlebar').addEventListener('mousedown', onTitlePress);
    // The shell's word to the player, such as the page having been loaded
    // again after its process stopped.
    root.addEventListener('tarn-shell-notice', (e) => toast(e.detail, 8000));
    watchCalm();
  }

  // ---- start -------------------------------------------------------------------------

  // Runs BODY now and every MS milliseconds; a failing run stops nothing.
  function every(ms, body) {
    guarded(body);
    return setInterval(() => guarded(body), ms);
  }

  async function start() {
    const winctl = $('#winctl');
    if (WIN && winctl) winctl.hidden = false;
    const chip = $('#chipPreview');
    if (chip) chip.hidden = !Api.isPreview;

    const none = () => Promise.resolve([]);
    const [install, engines, maps, mods, replays, logs, content] = await Promise.all([
      ask('install'), ask('engines'), ask('maps'), ask('mods'), ask('replays'),
      typeof Api.logs === 'function' ? ask('logs') : none(),
      typeof Api.content === 'function' ? ask('content') : none(),
    ]);
    if (install && typeof install === 'object' && !Array.isArray(install)) S.install = install;
    S.engines = listOrNull(engines) || S.engines;
    S.maps = listOrNull(maps) || S.maps;
    S.mods = listOrNull(mods) || S.mods;
    S.replays = listOrNull(replays) || S.replays;
    S.logs = listOrNull(logs) || S.logs;
    S.content = listOrNull(content) || S.content;

    if (typeof Api.onlineInfo === 'function') S.online = recordOrNull(await ask('onlineInfo')) || S.online;

    S.maps = S.maps.filter((m) => m && typeof m === 'object');
    S.maps.sort((a, b) => String(a.name || '').localeCompare(String(b.name || '')));
    if (!mapOf(S.map) && S.maps.length) S.map = S.maps[0].folder;

    S.featured = chooseFeatured(S.maps);
    guarded(() => callPart('fitSlots'));

    const first = viewKey(decodeURIComponent(location.hash.replace(/^#/, ''))) || 'home';
    guarded(go, first);

    every(1800000, () => callPart('checkUpdate'));
    setTimeout(() => guarded(() => callPart('supportReminder')), 20000);
    every(60000, () => callPart('loadNotice'));

    if (typeof Api.discordState === 'function') {
      await guarded(async () => {
        S.discord = recordOrNull(await Api.discordState()) || S.discord;
        callPart('discordUpdate');
      });
    }

    if (typeof Api.discordTakeJoin === 'function') {
      setInterval(() => guarded(takeDiscordJoin), 3000);
    }
    every(60000, () => callPart('loadFriends', true));
    every(4000, () => callPart('chatKeeper'));
    root.addEventListener('focus', () => {
      if (S.view !== 'chat') return;
      guarded(() => callPart('chatMarkRead'));
      guarded(() => callPart('drawChat'));
    });
    if (typeof Api.setMuted === 'function') ask('setMuted', S.mutedNames);
    guarded(listenForDrops);
  }

  async function takeDiscordJoin() {
    if (!(S.discord && S.discord.on === true)) return;
    const answer = recordOrNull(await Api.discordTakeJoin());
    if (!answer || typeof answer.code !== 'string' || inLobby()) return;
    if (S.view !== 'multiplayer') go('multiplayer');
    callPart('joinCode', answer.code);
  }

  async function listenForDrops() {
    const webview = shell && shell.webview && shell.webview.getCurrentWebview && shell.webview.getCurrentWebview();
    if (!webview || typeof webview.onDragDropEvent !== 'function' || typeof Api.modInstall !== 'function') return;
    try {
      await webview.onDragDropEvent((event) => {
        const p = event && event.payload;
        if (!p || p.type !== 'drop' || !Array.isArray(p.paths) || p.paths.length === 0) return;
        const dialog = $('#modsDialog');
        if (dialog && dialog.open) guarded(() => callPart('installMods', p.paths));
        else toast('To install a mod, open Mods (Skirmish page) and drop it there.', 5000);
      });
    } catch {
      // no drops then
    }
  }

  if (!hasDocument) {
    // The page logic tests read the pure pieces here; the page itself never does.
    root.TARN_APP_CORE = Object.freeze({
      makeStore, makeState, esc, preview, chooseFeatured, spotPlace, views, viewKey, dockState, addDockRow, addToPart, S, part,
      scrolledParts, restoreParts,
      STORED, CLICK_AREAS, CHANGE_AREAS, INPUT_KEEPS, ENTER_PRESSES, routeOf,
      ...forTests,
    });
    return;
  }

  listen();
  start();
})(typeof window !== 'undefined' ? window : globalThis);
