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

  const inLobby = () => !!(S.online && S.online.lobby);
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
      holo = '<div class="holo"><div class="holo-stage"><div class="holo-map">' +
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
    patreon: '<circle cx="14.5" cy="9.5" r="5.5"/><path d="M4 4v16"/>',
    discord: '<path d="M7 7c3-1.3 7-1.3 10 0l2 9c-2 1.5-4 2-4 2l-1-2c-1.3.3-2.7.3-4 0l-1 2s-2-.5-4-2z"/><circle cx="9.5" cy="12" r="1"/><circle cx="14.5" cy="12" r="1"/>',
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
    if (!online || !online.configured) {
      chip.hidden = true;
      return;
    }
    chip.hidden = false;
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
    const maps = filteredMaps();
    // Another view's drawing, like a new filter, starts the grid at its top.
    const filter = JSON.stringify(S.filter);
    if (filter !== gridFilter || lastDrawn !== S.view) {
      gridFilter = filter;
      gridShown = GRID_STEP;
    }
    const filters = '<div class="filters">' + (page === 'maps' ? '' : mapSearchField(page)) + playerSegHtml(page) + '</div>';
    const cards = maps.length
      ? '<div class="map-grid" data-grid="' + esc(page) + '" data-picked="' + esc(picked || '') + '">' +
        gridCards(maps, page, picked, 0, gridShown) + '</div>'
      : '<p class="empty">No map matches.</p>';
    // A grid too short to scroll takes its next step at once.
    if (hasDocument && maps.length > gridShown) requestAnimationFrame(() => document.querySelectorAll('.map-grid').forEach(growGrid));
    return filters + cards;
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
      '</td><td>' + playerList(i, slot) + '</td><td>' + factionButtons(slot, 'data-faction', i) + '</td><td>' + teamList(slot, 'data-field', i) +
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
    const maps = filteredMaps();
    return campaignPanel() + '<div class="play"><section class="panel"><div class="panel-head"><div class="panel-title">Choose a map</div>' +
      '<span class="muted">' + maps.length + ' of ' + S.maps.length + '</span></div><div class="panel-body">' + mapGridHtml('play') +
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
  // (end of Home, Maps, Settings and information pages)

  // ---- Replays and the map vault ----------------------------------------------------
  // Local replays and saves, the vault of replays, live games, and the map vault.
  // (end of Replays and the map vault)

  // ---- Multiplayer, queue and connection test ---------------------------------------
  // The online panel, the ranked queue and the connection test.
  // (end of Multiplayer, queue and connection test)

  // ---- online lobby -----------------------------------------------------------------
  // The lobby view and its changes.
  // (end of online lobby)

  // ---- local network and router -----------------------------------------------------
  // LAN games, map sharing and the router cards.
  // (end of local network and router)

  // ---- chat -------------------------------------------------------------------------
  // The chat state, its long poll and the Chat page.
  // (end of chat)

  // ---- players, Discord and the notice ----------------------------------------------
  // Players, profiles, friends, admin tools, Discord and the server's notice.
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
  // refills it; the map search also redraws the page.
  const INPUT_KEEPS = {
    mapSearch: (v) => { S.filter.q = v; render(); },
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

  // The body is calm (animations paused) while nobody looks at the window.
  function calm() {
    document.body.classList.toggle('calm', document.hidden || !document.hasFocus());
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
    root.addEventListener('focus', calm);
    root.addEventListener('blur', calm);
    document.addEventListener('visibilitychange', calm);
    calm();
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
