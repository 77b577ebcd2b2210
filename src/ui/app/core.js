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
//
// This file opens the page's one private scope; the area files listed after
// it in order.txt follow inside it, and start.js closes it. The core owns S
// (the view state) with its store, the table of views, the toast and the
// view drawn last; an area takes only what the core hands out below.
(function (root) {
  'use strict';

  // The core keeps its own state private; the areas below reach it only
  // through what it hands out here, by name (each area's head lists what it takes).
  const core = (() => {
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

    // A list the server or a file didn't give takes its place with these
    // words: that it couldn't be fetched, and why (the back end's words, else
    // the page's). An empty list would say there is nothing.
    const whyNoList = (answer) => errorText(answer, 'its answer couldn\'t be read');
    const listFailedHtml = (what, why) => '<p class="mod-warn list-failed">' + esc(what + ' couldn\'t be fetched: ' + why) + '</p>';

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
        mapsUnlisted: [],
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
        lobbiesRefused: '',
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
        gameDirDraft: null,
        forgot: false,
        chatSeen: 0,
        modsGone: [],
        modsUnlisted: [],
        localFailed: {},
        refused: '',
      };
    }

    const S = makeState(store);
    if (typeof usePageState === 'function') usePageState(S);

    // ---- helpers -------------------------------------------------------------------

    const $ = (selector, within) => (within || document).querySelector(selector);

    const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
    const esc = (value) => String(value === undefined || value === null ? '' : value).replace(/[&<>"']/g, (c) => ESCAPES[c]);

    // The letters of TEXT as a reader sees them: a letter with its marks, a
    // flag or an emoji sequence (a family) is one. Without the web view's
    // segmenter, code points. The segmenter is made at its first use: making
    // it loads the text breaking rules, some 10 ms of the start, and the
    // first view rarely needs it (only a very long name or an initial does).
    let letterSplitter;
    function lettersOf(text) {
      if (letterSplitter === undefined) {
        letterSplitter = typeof Intl === 'object' && typeof Intl.Segmenter === 'function'
          ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
      }
      return letterSplitter ? Array.from(letterSplitter.segment(text), (s) => s.segment) : Array.from(text);
    }

    // Control characters in a text from outside (a bell, an escape, a NUL)
    // show as nothing; a tab and a line's end stay, as spaces.
    const CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;
    const shownText = (text) => String(text).replace(CONTROLS, '');

    // The first whole letter of a name, in capitals (an avatar's), else ''.
    const firstLetter = (name) => (lettersOf(shownText(name).trim())[0] || '').toUpperCase();

    // A name inside a sentence, a heading or a line: a very long one keeps its
    // start and its end around "…" (SHOWN letters in all), so what stands
    // beside it still shows whole. The cut falls between whole letters.
    const NAME_SHOWN = 60;
    function shortName(name, shown = NAME_SHOWN) {
      const text = shownText(name);
      if (text.length <= shown) return text;  // never more letters than code units
      const letters = lettersOf(text);
      if (letters.length <= shown) return text;
      // Room for five letters or fewer keeps no end: the start and "…".
      const end = Math.max(0, Math.floor((shown - 3) / 3));
      return letters.slice(0, shown - end - 1).join('') + '…' + (end > 0 ? letters.slice(-end).join('') : '');
    }
    // The title attribute that shows a name shortName cut whole; none for one it left.
    const wholeNameTitle = (name, shown) => (shortName(name, shown) === shownText(name) ? '' : ' title="' + esc(shownText(name)) + '"');

    // Of a very long name the back end keeps only the start (its names'
    // cap, in bytes of UTF-8), marked cut: its end is unknown, so the page
    // shows the start and one "…", and the title says how much was kept.
    // The cut falls at a character, not at a letter's end: the last letter
    // kept may be half of one (a flag's first half, a family without its
    // last member, a letter without its last mark), so it is never shown.
    const NAME_KEPT_BYTES = 400;
    const keptLetters = (name) => lettersOf(shownText(name)).slice(0, -1);
    const keptNameTitle = (name) => ' title="' + esc(keptLetters(name).join('') + '… (only a name\'s first ' + NAME_KEPT_BYTES + ' bytes are kept)') + '"';
    function keptName(name, shown = NAME_SHOWN) {
      return keptLetters(name).slice(0, Math.max(1, shown - 1)).join('') + '…';
    }

    // Letters written right to left (Hebrew, Arabic and their neighbours)
    // and the marks that set a direction or override it. A text without any
    // can't turn the words around it; one with them is set apart from them
    // in a direction of its own (an isolate), so a name ending in an
    // override, or a right-to-left name before a number, turns nothing.
    // With every such text set apart, all else on the page runs left to right.
    const TURNING = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff\u061c\u200f\u202a-\u202e\u2066-\u2069]|[\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;
    const setApart = (text, attributes, shown) => (TURNING.test(text)
      ? '<bdi' + attributes + '>' + shown + '</bdi>' : attributes ? '<span' + attributes + '>' + shown + '</span>' : shown);

    // NAME as markup, cut by shortName, its title the whole name where it
    // was cut, set apart from the words around it. CUT: the back end kept
    // only its start.
    function nameHtml(name, shown = NAME_SHOWN, cut = false) {
      if (cut) return setApart(String(name), keptNameTitle(name), esc(keptName(name, shown)));
      return setApart(String(name), wholeNameTitle(name, shown), esc(shortName(name, shown)));
    }
    // NAME cut by shortName and set apart, for an element that carries the
    // whole name in a title of its own.
    const shortNameHtml = (name, shown = NAME_SHOWN) => setApart(String(name), '', esc(shortName(name, shown)));
    // A text from outside (a chat line, a note) set apart the same way, whole.
    function outsideHtml(text) {
      const shown = shownText(text === undefined || text === null ? '' : text);
      return setApart(shown, '', esc(shown));
    }
    // A name inside a plain text (a toast, a field's hint, a sentence made
    // before it is escaped), set apart by the isolating marks themselves.
    const isolated = (name, shown) => (TURNING.test(String(name)) ? '\u2068' + shortName(name, shown) + '\u2069' : shortName(name, shown));

    // A notice's text as markup: a name the back end marked in it (from
    // name_at, name_len long) is cut alone, once, with its title; the words
    // around it show whole. A mark that doesn't fit the text is not used.
    function noticeTextHtml(n, shown = NAME_SHOWN) {
      const text = String(n.text === undefined || n.text === null ? '' : n.text);
      const at = n.name_at;
      const len = n.name_len;
      if (!Number.isInteger(at) || !Number.isInteger(len) || at < 0 || len < 0 || at + len > text.length) return esc(text);
      return esc(text.slice(0, at)) + nameHtml(text.slice(at, at + len), shown, n.name_cut === true) + esc(text.slice(at + len));
    }
    Object.assign(forTests, { lettersOf, shownText, firstLetter, shortName, wholeNameTitle, keptName, nameHtml, outsideHtml, isolated, noticeTextHtml });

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

    // The featured map stays for the run; one that has left the catalog (its
    // folder removed, then the maps read again) gives way to another.
    function featuredMap() {
      if (!S.featured || !mapOf(S.featured.folder)) S.featured = chooseFeatured(S.maps);
      return S.featured;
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
      // An open window (the mods window) is drawn in the top layer, above the
      // page: the toast is a popover, shown again so it comes above that window.
      if (typeof box.showPopover === 'function') {
        if (box.matches(':popover-open')) box.hidePopover();
        box.showPopover();
      }
      box.classList.add('show');
      clearTimeout(toastTimer);
      toastTimer = setTimeout(() => box.classList.remove('show'), ms === undefined ? 2600 : ms);
    }

    // Without a document (the page logic tests) toasts and desktop
    // notifications are noted here instead of shown.
    const noted = { toasts: [], alerts: [] };
    forTests.noted = noted;
    function tell(message, ms) {
      if (hasDocument) toast(message, ms);
      else noted.toasts.push(String(message));
    }
    // Draws the open view again; without a document there is nothing to draw.
    const redraw = () => { if (hasDocument) render(); };

    // The mods list read again takes the page's place. A sim mod that was on
    // and that the new list lacks has gone from the mods folder: it is kept
    // in S.modsGone ({uid, name}) until the player has been told, so a list
    // read on the way back to Skirmish never drops a battle's mod unsaid. A
    // mod back in the list is no longer gone. A mods folder that couldn't be
    // read is said by a sentence among the entries, kept in S.modsUnlisted.
    function takeMods(answer) {
      S.modsUnlisted = answer.filter((m) => typeof m === 'string');
      const mods = answer.filter((m) => m && typeof m === 'object');
      const there = (uid) => mods.some((m) => m && m.uid === uid);
      const left = modsOn().filter((m) => !there(m.uid)).map((m) => ({ uid: m.uid, name: String(m.name || (m.info && m.info.name) || m.uid) }));
      S.modsGone = [...S.modsGone, ...left].filter((g, i, all) => !there(g.uid) && all.findIndex((x) => x.uid === g.uid) === i);
      S.mods = mods;
    }

    // The map catalog read again takes the page's place, sorted by name when
    // BY_NAME (else in the answer's order). A maps folder of the player's that
    // couldn't be read is said by a sentence among the entries: every read
    // takes it afresh, so the note goes once its cause has.
    function takeMaps(answer, byName) {
      const maps = answer.filter((m) => m && typeof m === 'object');
      if (byName) maps.sort((x, y) => String(x.name || '').localeCompare(String(y.name || '')));
      S.maps = maps;
      S.mapsUnlisted = answer.filter((m) => typeof m === 'string');
    }

    // A time of the server (Unix seconds) as the local date and time.
    function when(t) {
      const n = Number(t);
      if (!(n > 0)) return '';
      return new Date(n * 1000).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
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
    // A call the back end refused (its promise rejected with the refusal's
    // words) leaves those words in `refusals`, under the method, until the
    // method answers again.
    const refusals = Object.create(null);
    function ask(method, ...args) {
      return guarded(async () => {
        if (typeof Api[method] !== 'function') return undefined;
        try {
          const answer = await Api[method](...args);
          delete refusals[method];
          return answer;
        } catch (e) {
          if (typeof e === 'string' && e !== '') refusals[method] = e;
          throw e;
        }
      });
    }
    // The words the back end last refused METHOD with, else ''.
    const refusalOf = (method) => refusals[method] || '';
    // The words every one of METHODS was last refused with, when they were
    // all refused alike: the back end then refuses every command, whatever it
    // is (it can't work in this project), and these words say why. Else ''.
    function refusedAlike(methods) {
      const words = methods.map(refusalOf);
      return words[0] && words.every((w) => w === words[0]) ? words[0] : '';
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
      const f = featuredMap();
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
      const name = (lobby && lobby.name) || 'Online game';
      return pageHead(lobby && lobby.code && lobby.locked ? 'Locked lobby' : 'Open lobby', shortName(name), '', '',
        wholeNameTitle(name) ? String(name) : '');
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

    // A name in a dock's line: at the window's smallest size the line holds
    // some 65 letters, and what follows the name must still show.
    const DOCK_NAME_SHOWN = 30;
    // NAME, shortened, then the words AFTER it, as a dock line's markup.
    const dockNameHtml = (name, after = '') => nameHtml(name, DOCK_NAME_SHOWN) + esc(after);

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
        // The line is cut at the dock's edge: a long map name is shortened so the window's size still shows.
        const sub = (m ? dockNameHtml(m.name || m.folder) + ' · ' : '') + (S.fullscreen ? 'Full screen' : 'Window ' + esc(S.size));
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

    // The dock and the chip are drawn again only when their markup changes:
    // the polls ask for them every second, and a lamp drawn anew starts its
    // pulse again and repaints.
    let dockDrawn = null;
    function drawDock() {
      const dock = $('#dock');
      const state = dockState();
      if (!dock || !state) return;
      const html = dockHtml(state);
      if (html === dockDrawn && dock.firstChild) return;
      if (drawPart(dock, html, drawDock)) dockDrawn = html;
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
      const html = name
        ? '<span class="avatar">' + esc(firstLetter(name)) + '</span><b>' + nameHtml(name) + '</b>'
        : '<span class="avatar off">?</span>Sign in';
      if (chip.innerHTML !== html) drawPart(chip, html, drawUserChip);
    }

    // ---- render and go ------------------------------------------------------------------

    let lastDrawn = null;
    // The view drawn last, for an area that redraws only on a change of view.
    const drawnView = () => lastDrawn;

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

    // The data attributes of EL as one text: what a control without an id
    // does, and so which control it is.
    const dataKey = (el) => [...el.attributes].filter((a) => a.name.startsWith('data-')).map((a) => a.name + '=' + a.value).join('\n');
    // The twin of EL in AREA after a draw: the element of its id, else the one
    // element of its tag that does the same (its data attributes), else none.
    function twinFinder(area, el) {
      if (el.id) return () => document.getElementById(el.id);
      const key = dataKey(el);
      if (!key) return () => null;
      const tag = el.tagName.toLowerCase();
      return () => {
        const same = [...area.querySelectorAll(tag)].filter((x) => dataKey(x) === key);
        return same.length === 1 ? same[0] : null;
      };
    }

    // The focused element inside AREA with its caret and selection, for a
    // part of the page about to be drawn again: the function this gives puts
    // the focus back on its twin (the field of the same id, or the button
    // that does the same), with its selection, when the draw replaced it.
    // ONLY, when given, picks the elements that count.
    function holdFocus(area, only) {
      const focused = document.activeElement;
      if (!area || !focused || !area.contains(focused) || (only && !only(focused))) return () => {};
      const find = twinFinder(area, focused);
      let start = null;
      let end = null;
      try {
        start = focused.selectionStart;
        end = focused.selectionEnd;
      } catch {
        // a control without a selection
      }
      return () => {
        const again = find();
        if (!again || !area.contains(again) || again === document.activeElement) return;
        again.focus();
        if (start === null || start === undefined) return;
        try {
          again.setSelectionRange(start, end);
        } catch {
          // a field without a selection keeps the focus alone
        }
      };
    }

    // ---- drawing in place ------------------------------------------------------------
    //
    // Every draw of the page changes only what changed: an element whose
    // markup is the same stays the very element, and one that changed is
    // brought to its new markup where it stands (its attributes, its text).
    // The web view ties a held press, the focus, a list's selection and
    // scroll and a field's text to the element: one drawn anew has none of
    // them, so a draw that replaced the pressed button lost its click.
    //
    // Which old node becomes which new one: an element with an id, or else
    // with data attributes (what a control does, so which control it is), is
    // found by them wherever it went; of the other nodes one whose markup is
    // unchanged keeps its node, and the rest pair in order, an element with
    // one of its own tag.

    const ELEMENT_NODE = 1;
    const drawKey = (node) => {
      if (node.nodeType !== ELEMENT_NODE) return '';
      if (node.id) return node.tagName + '#' + node.id;
      const data = dataKey(node);
      return data ? node.tagName + '\n' + data : '';
    };
    const inputType = (el) => (el.getAttribute('type') || 'text').toLowerCase();
    // Whether node A may become B: an element of the same tag (a field of the same kind).
    const sameKind = (a, b) => a.nodeType === b.nodeType && (a.nodeType !== ELEMENT_NODE ||
      (a.tagName === b.tagName && (a.tagName !== 'INPUT' || inputType(a) === inputType(b))));
    const markupOf = (node) => (node.nodeType === ELEMENT_NODE ? node.outerHTML : node.nodeType + ':' + node.nodeValue);

    // For each node of WANT, the node of HAVE it becomes, or null for one drawn new.
    function matchChildren(have, want) {
      const found = new Array(want.length).fill(null);
      const taken = new Set();
      const pools = new Map();
      const poolOf = (node) => {
        const key = drawKey(node);
        return key ? 'k' + key : 'm' + markupOf(node);
      };
      for (const a of have) {
        const name = poolOf(a);
        if (!pools.has(name)) pools.set(name, []);
        pools.get(name).push(a);
      }
      const take = (pool, b) => {
        const a = pool ? pool.find((x) => !taken.has(x) && sameKind(x, b)) : undefined;
        if (!a) return null;
        taken.add(a);
        return a;
      };
      want.forEach((b, i) => {
        found[i] = take(pools.get(poolOf(b)), b);
      });
      const rest = have.filter((a) => !taken.has(a) && !drawKey(a));
      want.forEach((b, i) => {
        if (!found[i] && !drawKey(b)) found[i] = take(rest, b);
      });
      return found;
    }

    // What the player set in a control lives beside its markup (a field's
    // text, a box's tick, a list's choice): a change the draw makes to the
    // markup is made to that too, and nothing else. A field being composed
    // in keeps its text: the letter is not the areas' yet.
    function setDrawnAttribute(el, name, value) {
      if (value === null) el.removeAttribute(name);
      else el.setAttribute(name, value);
      if (fieldComposing(el)) return;
      if (name === 'value' && el.tagName === 'INPUT' && el.value !== (value || '')) el.value = value || '';
      else if (name === 'checked' && el.tagName === 'INPUT') el.checked = value !== null;
      else if (name === 'selected' && el.tagName === 'OPTION') el.selected = value !== null;
    }

    // Brings node A (kept) to B, its new markup.
    function patchNode(a, b) {
      if (a.nodeType !== ELEMENT_NODE) {
        if (a.nodeValue !== b.nodeValue) a.nodeValue = b.nodeValue;
        return;
      }
      if (a.isEqualNode(b)) return;
      for (const { name } of [...a.attributes]) if (!b.hasAttribute(name)) setDrawnAttribute(a, name, null);
      for (const { name, value } of [...b.attributes]) if (a.getAttribute(name) !== value) setDrawnAttribute(a, name, value);
      if (a.tagName !== 'TEXTAREA') {
        patchChildren(a, b);
      } else if (a.textContent !== b.textContent) {
        a.textContent = b.textContent;
        if (!fieldComposing(a) && a.value !== b.textContent) a.value = b.textContent;
      }
    }

    // Brings the children of INTO to those of FROM (a template's, taken
    // from it): what stays is kept in its place, what left is removed and
    // what is new is put in between.
    function patchChildren(into, from) {
      const have = [...into.childNodes];
      const want = [...from.childNodes];
      const found = matchChildren(have, want);
      const kept = new Set(found);
      for (const a of have) if (!kept.has(a)) a.remove();
      let at = into.firstChild;
      want.forEach((b, i) => {
        const node = found[i] || b;
        if (found[i]) patchNode(node, b);
        if (node === at) at = at.nextSibling;
        else into.insertBefore(node, at);
      });
    }

    // Whether patching AREA to FRESH keeps NODE, a node inside it: every
    // element from AREA down to it is matched.
    function patchKeeps(area, node, fresh) {
      const line = [];
      for (let n = node; n && n !== area; n = n.parentNode) line.unshift(n);
      let now = fresh;
      for (const n of line) {
        const want = [...now.childNodes];
        const i = matchChildren([...n.parentNode.childNodes], want).indexOf(n);
        if (i < 0) return false;
        now = want[i];
      }
      return true;
    }

    // ---- a letter being composed ----------------------------------------------------
    //
    // While a dead key waits for its letter (or an input method builds a
    // word), the field shows text that is not the player's yet: the accent
    // alone. The areas take a field's text from its edits once the letter is
    // made (events.js hands them the composition's end), and no draw takes
    // such a field off the page: the web view drops a composition whose field
    // leaves it, even for a moment, and the field then takes no more keys.
    // A draw that has the field's twin in the same place patches around the
    // field; any other waits for the composition's end.

    let composingField = null;
    let compositionEnded = false;
    let compositionEndTimer = null;
    // The field composing inside AREA (or anywhere, without one), else null.
    function composingIn(area) {
      const f = composingField;
      if (!f || !f.isConnected || f !== document.activeElement) return null;
      return !area || area.contains(f) ? f : null;
    }
    const fieldComposing = (field) => !!field && composingIn(null) === field;

    // ---- a press being held ----------------------------------------------------------
    //
    // A press of the pointer on the page takes the element under it, and the
    // click comes only if the release is on that same element. A draw made
    // meanwhile keeps the element, but a row it adds above moves it from
    // under the pointer: so no draw is made while a press is held. It is
    // owed, and made once the release's click has run (a timer of the
    // release fires after it). A press the web view gives up on (the window
    // losing the pointer) ends too, and one held longer than a hand holds a
    // press (a scroll bar dragged, a release never seen) holds nothing more.
    // A list's press opens its menu, which takes the release, and a press on
    // the title bar moves the window: neither counts.

    const PRESS_HOLDS_MS = 5000;
    let pressHeld = false;
    let pressTimer = null;
    let owedDraws = [];
    // DRAW, put off until the press is let go or the letter composed; the draw checks again then.
    function owe(draw) {
      if (!owedDraws.includes(draw)) owedDraws.push(draw);
    }
    function payOwedDraws() {
      if (pressHeld || !owedDraws.length) return;
      setTimeout(() => {
        if (pressHeld) return;
        const draws = owedDraws;
        owedDraws = [];
        for (const draw of draws) guarded(draw);
      }, 0);
    }
    const pressIsHeld = () => pressHeld;

    if (hasDocument) {
      // The web view ends a dead key's composition twice over: the accent
      // taken out ends one, and the letter then comes in a key event of its
      // own, ending another. So the field counts as composing up to the
      // release of the key that made the letter (or its leaving, or a moment
      // without a key's release); the draws put off run then, after the
      // areas have taken the letter.
      const composingDone = () => {
        clearTimeout(compositionEndTimer);
        composingField = null;
        compositionEnded = false;
        payOwedDraws();
      };
      document.addEventListener('compositionstart', (e) => {
        if (!(e.target instanceof Element) || !isTextField(e.target)) return;
        clearTimeout(compositionEndTimer);
        composingField = e.target;
        compositionEnded = false;
      }, true);
      document.addEventListener('compositionend', () => {
        if (!composingField) return;
        compositionEnded = true;
        clearTimeout(compositionEndTimer);
        compositionEndTimer = setTimeout(composingDone, 400);
      }, true);
      document.addEventListener('keyup', () => {
        if (composingField && compositionEnded) composingDone();
      }, true);
      document.addEventListener('focusout', (e) => {
        if (e.target === composingField) composingDone();
      }, true);

      // Both the pointer's and the mouse's press count: after a list's menu
      // took a release, the web view may send the next press as a mouse
      // press alone.
      const released = (e) => {
        if (!pressHeld || (e && e.isPrimary === false)) return;
        pressHeld = false;
        clearTimeout(pressTimer);
        payOwedDraws();
      };
      const pressed = (e) => {
        const on = e.target instanceof Element ? e.target : null;
        if (e.button !== 0 || e.isPrimary === false || !on || on.closest('select, #titlebar')) return;
        pressHeld = true;
        clearTimeout(pressTimer);
        pressTimer = setTimeout(() => released(null), PRESS_HOLDS_MS);
      };
      document.addEventListener('pointerdown', pressed, true);
      document.addEventListener('mousedown', pressed, true);
      document.addEventListener('pointerup', released, true);
      document.addEventListener('mouseup', released, true);
      document.addEventListener('pointercancel', released, true);
      root.addEventListener('blur', () => released(null));
      // A release the page never saw (let go outside the window): the next
      // move without a button held tells it.
      document.addEventListener('pointermove', (e) => {
        if (pressHeld && e.buttons === 0) released(e);
      }, true);
    }

    // Where NODE sits under AREA: the index of each node among its parent's children, from AREA down.
    function placeOf(area, node) {
      const place = [];
      for (let n = node; n && n !== area; n = n.parentNode) place.unshift([...n.parentNode.childNodes].indexOf(n));
      return place;
    }
    const atPlace = (root, place) => place.reduce((n, i) => (n ? n.childNodes[i] || null : null), root);
    // Two fields that are one field to the player: the same tag, kind and id.
    const twins = (a, b) => !!a && !!b && a.nodeType === Node.ELEMENT_NODE && b.nodeType === Node.ELEMENT_NODE &&
      a.tagName === b.tagName && a.type === b.type && a.id === b.id && a.id !== '';

    // The text fields inside AREA before a draw of it: the function this gives,
    // run after the draw, hands each field that was drawn anew to its twin in
    // its place, so that its undo history goes on there (fields.js). A field
    // drawn elsewhere, or by another draw, is a new field with a history of its own.
    function noteFields(area) {
      const before = [...area.querySelectorAll('input[id], textarea[id]')].filter(isTextField).map((f) => [f, placeOf(area, f)]);
      return () => {
        for (const [field, place] of before) {
          if (field.isConnected) continue;
          const twin = atPlace(area, place);
          if (twins(field, twin) && area.contains(twin)) callPart('fieldTakesPlace', field, twin);
        }
      };
    }

    // The one way every part of the page is drawn again: AREA is brought
    // to HTML in place (above), the focus kept or given back to its twin.
    // While a press is held, or when a field being composed in would leave,
    // nothing is drawn: AGAIN runs once that is over. Gives whether it drew.
    function drawPart(area, html, again) {
      if (pressHeld) {
        owe(again);
        return false;
      }
      if (!area.firstChild) {
        // Nothing drawn yet: nothing to keep.
        area.innerHTML = html;
        return true;
      }
      const next = document.createElement('template');
      next.innerHTML = html;
      const field = composingIn(area);
      if (field && !patchKeeps(area, field, next.content)) {
        owe(again);
        return false;
      }
      const giveFocusBack = holdFocus(area);
      const carry = noteFields(area);
      patchChildren(area, next.content);
      carry();
      giveFocusBack();
      return true;
    }

    const viewHtml = () => {
      const notice = S.notice ? '<div class="notice-bar"><b>Server notice</b> ' + esc(S.notice.line || S.notice.text || '') + '</div>' : '';
      const draw = views[S.view] || views.home;
      return notice + draw();
    };

    // The open view drawn again, its dock and chip with it; another view
    // than the one drawn last is drawn whole.
    function redrawView() {
      const area = $('#view');
      if (!area || lastDrawn !== S.view) {
        render();
        return;
      }
      if (!drawPart(area, viewHtml(), redrawView)) return;
      drawDock();
      drawUserChip();
      callPart('discordUpdate');
    }

    function render() {
      const area = $('#view');
      const sameView = lastDrawn === S.view;
      // Another view comes in the place of a field being composed in (a view
      // opened by the page itself, as a Discord join does, while the focus
      // stays): it waits for the letter. A field taken away while composing
      // leaves the web view waiting for its letter, every key after it lost.
      if (!sameView && composingIn(area)) {
        owe(render);
        return;
      }
      callPart('closeColorPop');
      for (const nav of document.querySelectorAll('.nav')) nav.classList.toggle('active', nav.dataset.view === S.view);
      document.title = D.appName + ' · ' + (TITLES[S.view] || '');

      const scroll = area.scrollTop;
      const parts = sameView ? scrolledParts(area) : [];

      if (sameView) {
        if (!drawPart(area, viewHtml(), render)) return;
      } else {
        // Another view: nothing of the one before stays but a text field of
        // the same id (a search kept between views) and its focus.
        const giveFocusBack = holdFocus(area, isTextField);
        area.innerHTML = viewHtml();
        giveFocusBack();
      }
      callPart('paintHologram');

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
            takeMods(mods);
            if (S.view === 'play') render();
          }
        });
      }

      stopMultiplayerTimers();
      guarded(() => callPart('followGameAway'));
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
    // what the page held, and the words of why it didn't (S.localFailed).
    function loadLocalLists(view) {
      const none = () => Promise.resolve([]);
      const methods = ['replays', 'logs', 'saves'];
      return Promise.all([ask('replays'), typeof Api.logs === 'function' ? ask('logs') : none(),
        typeof Api.saves === 'function' ? ask('saves') : none()]).then((answers) => {
        const got = [listOrNull(answers[0]) || S.replays, listOrNull(answers[1]) || S.logs, listOrNull(answers[2]) || S.saves];
        const why = {};
        answers.forEach((a, i) => {
          if (!listOrNull(a)) why[methods[i]] = refusalOf(methods[i]) || whyNoList(a);
        });
        if (same([got, why], [[S.replays, S.logs, S.saves], S.localFailed])) return;
        [S.replays, S.logs, S.saves] = got;
        S.localFailed = why;
        if (S.view !== view) return;
        if (view === 'multiplayer') {
          if (signedIn() && !inLobby()) callPart('drawOnlinePanel', false);
        } else {
          render();
        }
      });
    }

    forTests.loadLocalLists = loadLocalLists;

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

    // The lists the page starts with, asked for as soon as the core is made,
    // before the areas after it are run: the back end answers while the page
    // reads them, and `start` (start.js) draws the first view from the answers.
    const startLists = hasDocument ? Promise.all([
      ask('install'), ask('engines'), ask('maps'), ask('mods'), ask('replays'),
      typeof Api.logs === 'function' ? ask('logs') : Promise.resolve([]),
      typeof Api.content === 'function' ? ask('content') : Promise.resolve([]),
    ]) : null;

    return Object.freeze({
      D, hasDocument, failed, listOrNull, recordOrNull, same, forTests, errorText, whyNoList, listFailedHtml, STORED, makeStore, store,
      makeState, S, $, esc, shownText, firstLetter, shortName, wholeNameTitle, nameHtml, shortNameHtml, outsideHtml, isolated, noticeTextHtml, DOCK_NAME_SHOWN, dockNameHtml,
      preview, mapOf, chooseFeatured, spotPlace, toast, noted, tell, redraw, takeMods, takeMaps, when, part, addToPart, callPart, quiet,
      guarded, ask, refusalOf, refusedAlike, shell, WIN, windowDo, notify, inLobby, signedIn, mapSearchHtml, views, addDockRow,
      dockState, LINK_ICONS, drawDock, drawUserChip, drawnView, scrolledParts, restoreParts, isTextField,
      holdFocus, drawPart, fieldComposing, pressIsHeld, owe, render, redrawView, viewKey, go, openLink, startLists,
    });
  })();
  const {
    D, hasDocument, failed, listOrNull, recordOrNull, same, forTests, errorText, whyNoList, listFailedHtml, STORED, makeStore, store,
    makeState, S, $, esc, shownText, firstLetter, shortName, wholeNameTitle, nameHtml, shortNameHtml, outsideHtml, isolated, noticeTextHtml, DOCK_NAME_SHOWN, dockNameHtml,
    preview, mapOf, chooseFeatured, spotPlace, toast, noted, tell, redraw, takeMods, takeMaps, when, part, addToPart, callPart, quiet,
    guarded, ask, refusalOf, refusedAlike, shell, WIN, windowDo, notify, inLobby, signedIn, mapSearchHtml, views, addDockRow,
    dockState, LINK_ICONS, drawDock, drawUserChip, drawnView, scrolledParts, restoreParts, isTextField,
    holdFocus, drawPart, fieldComposing, pressIsHeld, owe, render, redrawView, viewKey, go, openLink, startLists,
  } = core;

