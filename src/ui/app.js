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
    return '<div class="lbl">Live games ' + esc('(' + liveDelayText(S.liveDelay) + ' behind, so watching tells nobody what the other side is doing now)') +
      '</div>' + rows;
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
