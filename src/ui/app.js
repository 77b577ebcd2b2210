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
  // (end of map grid and Skirmish)

  // ---- mods window ------------------------------------------------------------------
  // The mods window, in its Skirmish and lobby uses.
  // (end of mods window)

  // ---- dock, updates and content ----------------------------------------------------
  // The dock's own rows, update offers and content packs.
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
  const isMutedName = (name) => S.mutedNames.includes(name);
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
    if (S.view === 'chat' && socialEnv.focused() && socialEnv.now() - c.overviewAt > 45000) guarded(chatOverview);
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
            await socialEnv.sleep(chatBackoff('overview', fails));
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
          await socialEnv.sleep(chatBackoff('events', fails));
          continue;
        }
        fails = 0;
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
    const answer = await chatApi('GET', '/api/v1/chat');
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
  const catalogName = (folder) => {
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
      return '<tr><td>' + esc(when(g.started)) + '</td><td>' + esc(catalogName(g.map)) + '</td><td>' + names + '</td><td>' +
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
      ? '<table><thead><tr><th>Played</th><th>Map</th><th>Armies</th><th>Result</th><th></th><th></th></tr></thead><tbody>' + rows + '</tbody></table>'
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
      if (lobby.in_game === true) return 'in a battle on ' + catalogName(lobby.map);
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
      '<div class="home-grid"><div class="side-stack">' + friendsHtml() + playersListHtml() + '</div><div class="side-stack">' +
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
      return { details: 'In an online battle', state: catalogName(setup.map || lobby.map), start: battleStart };
    }
    if (online && online.member === true && lobby && lobby.setup && typeof lobby.setup === 'object') {
      const size = socialList(lobby.members).length;
      return {
        details: 'In a lobby', state: catalogName(lobby.setup.map), size, max: Math.max(size, socialList(lobby.setup.slots).length),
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
