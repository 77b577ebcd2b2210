  // ---- map grid and Skirmish --------------------------------------------------------
  // The map grid shared by Skirmish, Maps and the lobby; the Skirmish page and its saved set-ups.
  //
  // Draws the map grid (Skirmish, Maps, the lobby) and the Skirmish page: slots, options, saved set-ups.
  // Owns S.map, S.slots, S.spectate, S.selSlot, S.options, S.presets, S.presetDraft, S.presetPick;
  //   the grid's filter and the open pop-up.
  // Takes from the core: D, hasDocument, failed, forTests, errorText, store, S, $, esc, firstLetter, shortName, wholeNameTitle, isolated, preview, mapOf,
  //   spotPlace, toast, tell, redraw, part, addToPart, callPart, guarded, views, drawnView, render, go.

  // What the page says of a map that is not in the player's catalog, here
  // and in a lobby; a launch on it is refused with the same words.
  const NO_MAP = 'You don\'t have this map.';
  // The longest player name the name field takes (Settings).
  const PLAYER_NAME_SHOWN = 24;
  // A switched-on mod that has left the mods list, worded as the map: a
  // launch that names it is refused so, by the page and by the back end.
  const noModText = (name) => 'You don\'t have the mod ' + isolated(name) + '.';
  const noMapHtml = () => '<p><b style="color:var(--yellow)">' + NO_MAP +
    '</b> Put it in your maps folder (Maps, Open maps folder), then Look for new maps.</p>';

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

  // A new filter, or another view's drawing, starts the grid at its top and
  // at one step; tells whether it did.
  function restartGrid() {
    const filter = JSON.stringify(S.filter);
    if (filter === gridFilter && drawnView() === S.view) return false;
    gridFilter = filter;
    gridShown = GRID_STEP;
    return true;
  }

  // A grid too short to scroll takes its next step at once.
  function growSoon(maps) {
    if (hasDocument && maps.length > gridShown) requestAnimationFrame(() => document.querySelectorAll('.map-grid').forEach(growGrid));
  }

  // The cards under the filters (or the empty text), each carrying its page
  // and picked map so a search keystroke can draw them again by themselves.
  function gridBodyHtml(page, picked, maps = filteredMaps()) {
    restartGrid();
    const marks = ' data-grid="' + esc(page) + '" data-picked="' + esc(picked || '') + '"';
    growSoon(maps);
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
    const maps = filteredMaps();
    const restarted = restartGrid();
    for (const grid of grids) {
      const picked = grid.dataset.picked || undefined;
      if (grid.classList.contains('map-grid') && maps.length) updateGridCards(grid, maps, picked, restarted);
      else grid.outerHTML = gridBodyHtml(grid.dataset.grid, picked, maps);
    }
    const count = maps.length + ' of ' + S.maps.length;
    for (const el of document.querySelectorAll('#view [data-grid-count]')) el.textContent = count;
  }

  // Brings GRID's cards to the shown part of MAPS, touching only the cards
  // that leave or join it: most keystrokes keep most cards, and laying out
  // every card again cost more than the search itself.
  function updateGridCards(grid, maps, picked, restarted) {
    if (restarted) grid.scrollTop = 0;
    const page = grid.dataset.grid;
    const attr = page === 'lobby' ? 'data-lmap' : 'data-map';
    const wanted = maps.slice(0, gridShown);
    const keep = new Set(wanted.map((m) => String(m.folder)));
    const drawn = new Map();
    for (const card of [...grid.querySelectorAll(':scope > .map-card')]) {
      const folder = card.getAttribute(attr);
      if (keep.has(folder) && !drawn.has(folder)) drawn.set(folder, card);
      else card.remove();
    }
    const chosen = picked === undefined ? S.map : picked;
    // Walks the wanted cards in order beside the drawn ones, adding each run
    // of missing cards in one piece before the next drawn card.
    let next = grid.firstElementChild;
    let missing = '';
    const addMissing = () => {
      if (!missing) return;
      if (next) next.insertAdjacentHTML('beforebegin', missing);
      else grid.insertAdjacentHTML('beforeend', missing);
      missing = '';
    };
    for (const map of wanted) {
      const card = drawn.get(String(map.folder));
      if (!card) {
        missing += mapCard(map, page === 'lobby' ? picked : undefined, attr);
        continue;
      }
      drawn.delete(String(map.folder));  // a folder listed twice gets a second card
      addMissing();
      if (card !== next) grid.insertBefore(card, next);
      else next = next.nextElementSibling;
      card.classList.toggle('sel', map.folder === chosen);
    }
    addMissing();
    growSoon(maps);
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
  // The grid's search and the save-as name keep their text, so a redraw refills them.
  addToPart('input', (id, el) => {
    if (id === 'mapSearch') {
      S.filter.q = el.value;
      redrawMapGrids();
    } else if (id === 'presetName') {
      S.presetDraft = el.value;
    }
  });
  part.filteredMaps = filteredMaps;
  part.mapCard = mapCard;

  // A key that empties the map search: WebKitGTK repaints the whole window
  // when the text under a focused caret goes (the last character deleted,
  // then the first one typed into the field so emptied), and that key reached
  // the screen three times later than any other; so does an emptying done as
  // an editing command. The field is emptied here instead, with no caret in
  // it for that moment, and the caret put back: the next key types into a
  // plain empty field. A cut still goes the usual way. The field's undo
  // history is the page's own (fields.js), which a set value leaves whole.
  const FIELD_DELETES = new Set(['deleteContentBackward', 'deleteContentForward', 'deleteWordBackward', 'deleteWordForward',
    'deleteSoftLineBackward', 'deleteSoftLineForward', 'deleteHardLineBackward', 'deleteHardLineForward', 'deleteEntireSoftLine']);
  function deleteEmptiesField(field, inputType) {
    const text = String(field.value || '');
    if (!text || !FIELD_DELETES.has(inputType)) return false;
    const selStart = field.selectionStart;
    const selEnd = field.selectionEnd;
    if (selStart === 0 && selEnd === text.length) return true;
    if (selStart !== selEnd) return false;
    if (inputType === 'deleteEntireSoftLine') return true;
    // A single-line field: a line's delete takes all on its side of the caret.
    if (/Line/.test(inputType)) return inputType.endsWith('Backward') ? selStart === text.length : selStart === 0;
    return text.length === 1 && selStart === (inputType.endsWith('Backward') ? 1 : 0);
  }
  if (hasDocument) {
    document.addEventListener('beforeinput', (e) => {
      const field = e.target;
      if (!(field instanceof HTMLInputElement) || field.id !== 'mapSearch' || e.isComposing || !deleteEmptiesField(field, e.inputType)) return;
      e.preventDefault();
      document.getSelection().removeAllRanges();
      field.value = '';
      field.setSelectionRange(0, 0);
      // Told as the delete it is, so the field's undo history keeps it as one.
      field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: e.inputType }));
    });
  }

  // -- the armies --

  const pageMode = () => S.options.KestruneMode;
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
    const offered = new Set(aiList(pageMode()).map((a) => a.key));
    for (const s of slots) {
      if (offered.has(s.ai)) continue;
      s.ai = isVanilla(pageMode()) && vanillaAI[s.ai] ? vanillaAI[s.ai] : defaultAI(pageMode());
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

  // The picked start's ripple runs for RIPPLE_MS (the style sheet's spot-pulse,
  // 1.2 s three times) from a pick. The page is drawn whole at every change,
  // so a drawing within that time carries the ripple on where it stands and a
  // later one draws none: only a pick that changes the picked start starts it.
  const RIPPLE_MS = 3600;
  let ripple = null;  // {spot, at} of the last pick
  const clockNow = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
  const ripplePick = (k) => { ripple = { spot: k, at: clockNow() }; };
  function rippleStyle(k) {
    if (!ripple || ripple.spot !== k) return '';
    const ran = clockNow() - ripple.at;
    return ran < RIPPLE_MS ? '--ripple-ran:' + -Math.round(ran) + 'ms;' : '';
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
      ripplePick(k);  // the picked start moved; its own start clicked again keeps it where it was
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
    const on = modsOn();
    // The mods' names go with their uids, so a mod that has left the list by
    // the time the set-up is loaded is still named as the player knew it.
    const setup = {
      name: name.slice(0, 40), map: S.map, options: copy(S.options), slots: copy(S.slots || []),
      spectate: !!S.spectate, mods: on.map((m) => m.uid), modNames: Object.fromEntries(on.map((m) => [m.uid, String(m.name || m.uid)])),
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

  // "a", "a and b", "a, b and c".
  const namesText = (names) => (names.length < 2 ? names.join('') : names.slice(0, -1).join(', ') + ' and ' + names.at(-1));
  const asSentence = (text) => (/[.!?]$/.test(text) ? text : text + '.');

  // What Load says: "Loaded: {name}" only when the whole set-up is loaded;
  // else each mod that could not be switched, with the back end's reason
  // (mods refused for the same reason together), and each mod it names that
  // the mods list no longer has.
  function loadedText(p, refused, gone) {
    const noMap = mapOf(p.map) ? '' : ' (you don\'t have its map)';
    if (!refused.length && !gone.length) return 'Loaded: ' + p.name + noMap;
    const groups = [];
    for (const r of refused) {
      let g = groups.find((x) => x.on === r.on && x.error === r.error);
      if (!g) groups.push((g = { on: r.on, error: r.error, names: [] }));
      g.names.push(r.name);
    }
    const said = groups.map((g) => namesText(g.names) + (g.names.length === 1 ? ' wasn\'t' : ' weren\'t') + ' switched ' +
      (g.on ? 'on' : 'off') + ': ' + asSentence(g.error));
    if (gone.length) {
      said.push(gone.map(noModText).join(' ') + ' Put ' + (gone.length === 1 ? 'it' : 'them') +
        ' in your mods folder (Mods, Open mods folder), then Look for new mods.');
    }
    return 'Loaded ' + p.name + noMap + ', but not its mods as saved. ' + said.join(' ');
  }

  async function loadPreset() {
    const i = pickedPreset();
    if (i < 0) {
      tell('Pick a saved setup first.', 3000);
      return;
    }
    const p = S.presets[i];
    S.map = p.map;
    S.options = Object.assign({}, S.options, p.options || {});
    S.slots = copy(p.slots || []);
    S.spectate = !!p.spectate;
    fitSlots();
    const want = Array.isArray(p.mods) ? [...new Set(p.mods.filter((uid) => typeof uid === 'string' && uid))] : [];
    const refused = [];
    const gone = [];
    if (typeof Api.setMod === 'function') {
      // The mods as they are now: a mod folder removed since the list was
      // read can't be switched, and one put back can.
      await callPart('reloadMods');
      for (const m of S.mods) {
        if (!m || m.builtin || m.ui_only === true || m.selectable === false) continue;
        const on = want.includes(m.uid);
        if ((m.enabled === true) === on) continue;
        const answer = await guarded(() => Api.setMod(m.uid, on));
        if (failed(answer)) refused.push({ name: String(m.name || m.uid), on, error: errorText(answer, 'unknown error') });
        else m.enabled = on;
      }
      const names = p.modNames && typeof p.modNames === 'object' ? p.modNames : {};
      for (const uid of want) {
        if (!S.mods.some((m) => m && !m.builtin && m.uid === uid)) gone.push(String(names[uid] || uid));
      }
    }
    S.modsGone = [];  // the set-up's own mods now stand, and its toast names those gone
    save();
    tell(loadedText(p, refused, gone), refused.length || gone.length ? 12000 : 3500);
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
    const shown = optList(pageMode()).filter((o) => !o.online);
    // A group the game build has none of the options of shows no heading.
    return '<div class="opts">' + OPTION_GROUPS.filter((g) => shown.some((o) => o.group === g)).map((g) => '<div class="opt-group">' + esc(g) + '</div>' +
      shown.filter((o) => o.group === g).map((o) => {
        const values = optValues(o, pageMode());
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
  // Where start K of MAP is drawn for SLOTS, else null (no such slot, or no place).
  const markerPlace = (map, slots, k) => {
    const spot = map.spots[k];
    return slots[k] && spot && spot.x !== undefined && spot.x !== null ? spotPlace(map, spot) : null;
  };
  // The team number a start's marker carries: an army's team 1 to 4, else none.
  const markerTeam = (slot) => (slot.kind !== 'open' && Number(slot.team) >= 1 && Number(slot.team) <= 4 ? Number(slot.team) : 0);
  // Whether any marker of SLOTS on MAP carries a number, so the hint may say what the numbers are.
  const markersNumbered = (map, slots) => !!map && Array.isArray(map.spots) && Array.isArray(map.size) &&
    map.spots.some((_, k) => markerPlace(map, slots, k) && markerTeam(slots[k]));

  function spotMarkers(map, slots, picked, playerName) {
    if (!map || !Array.isArray(map.spots) || !Array.isArray(map.size)) return '';
    return map.spots.map((spot, k) => {
      const slot = slots[k];
      const at = markerPlace(map, slots, k);
      if (!at) return '';
      const open = slot.kind === 'open';
      const team = markerTeam(slot);
      const who = open ? 'Open' : slot.kind === 'human' ? playerName + ' (you)' : aiName(slot.ai);
      const title = 'Start ' + (k + 1) + ': ' + who + (open ? '' : team ? ' · Team ' + team : ' · free for all');
      const run = k === picked ? rippleStyle(k) : '';
      const cls = 'spot-mark' + (open ? ' open' : '') + (slot.kind === 'human' ? ' you' : '') + (k === picked ? ' sel' : '') +
        (run ? ' ripple' : '');
      const fill = open ? '' : 'background:' + (D.colors[slot.color - 1] || D.colors[0]) + ';';
      return '<button class="' + cls + '" data-spot="' + k + '" style="left:' + at.left + '%;top:' + at.top + '%;' + fill + run +
        '" title="' + esc(title) + '">' + (team || '') + '</button>';
    }).join('');
  }

  // -- drawing --

  function playerList(i, slot) {
    const value = slot.kind === 'human' ? 'human' : slot.kind === 'ai' ? 'ai:' + slot.ai : 'open';
    const opt = (v, label, title = '') => '<option value="' + esc(v) + '"' + (v === value ? ' selected' : '') + title + '>' + esc(label) + '</option>';
    const groups = [];
    const offered = aiList(pageMode());
    // An AI the list lacks (no known build yet) still shows as the slot's own.
    const own = slot.kind === 'ai' && !offered.some((a) => a.key === slot.ai) ? D.ais.filter((a) => a.key === slot.ai) : [];
    for (const ai of own.concat(offered)) {
      let g = groups.find((x) => x.name === ai.group);
      if (!g) groups.push((g = { name: ai.group, ais: [] }));
      g.ais.push(ai);
    }
    // A stored name may be longer than the name field takes: cut to the field's longest.
    const me = opt('human', isolated(S.playerName, PLAYER_NAME_SHOWN) + ' (you)', wholeNameTitle(S.playerName, PLAYER_NAME_SHOWN));
    return '<select data-field="player" data-slot="' + i + '">' + me +
      groups.map((g) => '<optgroup label="' + esc(g.name) + '">' + g.ais.map((a) => opt('ai:' + a.key, a.name)).join('') + '</optgroup>').join('') +
      opt('open', 'Open') + '</select>';
  }

  function factionButtons(slot, attr, i) {
    return '<div class="factions">' + D.factions.map((f) => '<button class="fac' + (slot.faction === f.id ? ' on' : '') + '" ' + attr + '="' + f.id +
      '" data-slot="' + i + '" title="' + esc(f.name) + '"' + (slot.faction === f.id ? ' style="background:' + esc(f.color) + '"' : '') + '>' +
      esc(firstLetter(f.name)) + '</button>').join('') + '</div>';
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
      spotMarkers(map, S.slots, picked, S.playerName) + '</div><div class="spot-hint">' + (markersNumbered(map, S.slots) ? 'Numbers are teams. ' : '') +
      'Pick a player, then click a start to move them.</div></div>' : '';
    const tags = map ? '<div class="row"><span class="tag">' + esc(map.km) + ' km</span><span class="tag">' + esc(map.players) + ' start spots</span>' +
      (map.source === 'yours' ? '<span class="tag mag">Your map</span>' : '') + '</div>' : '';
    // A very long name is shortened as in a sentence, so the armies and the
    // options stay in view; the whole name is the heading's title.
    const name = String((map ? map.name || map.folder : S.map) ?? '');
    return '<section class="panel"><div class="panel-body setup-top">' + art + '<div><div class="kicker">Selected map</div><h2' +
      wholeNameTitle(name) + '>' + esc(shortName(name)) + '</h2>' + (map && map.description ? '<p class="muted">' + esc(map.description) + '</p>' : '') +
      (map ? tags : noMapHtml()) + '</div></div></section>';
  }

  // A saved setup's name in its list: the field that names one takes 40 letters.
  const PRESET_NAME_SHOWN = 40;
  function armiesPanel() {
    const picked = selected();
    const presetList = '<select data-field="preset" title="Your saved setups"><option value="">Saved setups…</option>' +
      // A list is as wide as its widest entry: a stored name is cut, its whole in the entry's title.
      S.presets.map((p, i) => '<option value="' + i + '"' + (String(i) === String(S.presetPick) ? ' selected' : '') + wholeNameTitle(String(p.name ?? ''), PRESET_NAME_SHOWN) +
        '>' + esc(shortName(String(p.name ?? ''), PRESET_NAME_SHOWN)) + '</option>').join('') + '</select>';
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

  // The mods that were on and have gone from the mods folder, by name: the
  // list read again now, with those found gone by an earlier read (on the way
  // back from another page) that nothing has said yet. They are said by the
  // launch's refusal; the page and the dock then count the mods the list holds.
  async function modsGone(mods) {
    if (!mods.length && !S.modsGone.length) return [];
    await callPart('reloadMods');
    const names = S.modsGone.map((g) => g.name);
    S.modsGone = [];
    if (names.length) redraw();  // the dock named them gone: now they are said
    return names;
  }

  // The back end found the chosen map's folder gone while the catalog still
  // lists it: the catalog is made again from the folders and read, so the
  // page and the dock say the map is gone, as the mods after a mod refused.
  async function mapsGone() {
    if (!failed(await callPart('readMapsAgain'))) redraw();
  }

  async function launch() {
    const config = launchConfig();
    if (config.kind === 'skirmish' && !mapOf(config.map)) {
      tell('Could not start: ' + NO_MAP, 6000);
      return;
    }
    const missing = config.kind === 'skirmish' ? await modsGone(config.mods) : [];
    if (missing.length) {
      tell('Could not start: ' + missing.map(noModText).join(' '), 6000);
      return;
    }
    const answer = await Api.launch(config);
    if (answer && answer.ok !== false && answer.preview) {
      $('#launchNote').textContent = 'Opened in a browser, so nothing starts. In the installed launcher this session file is written and the game starts straight into the battle.';
      $('#launchCommand').textContent = answer.command || '';
      $('#launchSession').textContent = answer.session || '';
      const dialog = $('#launchDialog');
      if (dialog && !dialog.open) dialog.showModal();
      return;
    }
    if (failed(answer)) {
      tell('Could not start: ' + errorText(answer, 'unknown error'), 6000);
      if (config.kind === 'skirmish' && errorText(answer, '') === NO_MAP) await mapsGone();
      return;
    }
    const notes = Array.isArray(answer.notes) ? answer.notes.filter((n) => typeof n === 'string' && n) : [];
    tell('Launching the battle…' + (notes.length ? ' ' + notes.join(' ') : ''), notes.length ? 9000 : 2600);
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
          tell('Saved: ' + setup.name, 3000);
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
    const before = selected();
    S.selSlot = i;
    if (!hasDocument || S.view !== 'play') return;
    const picked = selected();
    // The player's own row is the picked one before any click, and an open
    // row can't be picked: a click there changes nothing, so nothing ripples.
    if (picked === before) return;
    ripplePick(picked);
    for (const tr of document.querySelectorAll('.slots tr[data-row]')) tr.classList.toggle('sel', Number(tr.dataset.row) === picked);
    for (const m of document.querySelectorAll('.map-spots [data-spot]')) {
      const on = Number(m.dataset.spot) === picked;
      m.classList.toggle('sel', on);
      m.classList.toggle('ripple', on);
      m.style.removeProperty('--ripple-ran');
    }
  });

  // Another page's set-up for this one (a replay set up again): map, slots and spectating, fitted.
  part.useSetup = ({ map, slots, spectate }) => {
    S.map = map;
    S.slots = slots;
    S.spectate = spectate;
    fitSlots();
  };
  // At start, a stored or default map that the catalog lacks gives way to the catalog's first.
  part.startSetup = () => {
    if (!mapOf(S.map) && S.maps.length) S.map = S.maps[0].folder;
    fitSlots();
  };

  Object.assign(part, {
    fitSlots, defaultSlot, save, setSpectate, moveToSpot, optText, optField, optValue, openPop, closePop, restrictHtml,
    toggleRestrict, toggledRestrict, spotMarkers, factionButtons, teamList, launchSkirmish: launch, launchCampaign,
  });
  Object.assign(forTests, {
    filteredMaps, mapCard, deleteEmptiesField, noModText, mapGridHtml, defaultSlot, fitSlots, selected, setSpectate, moveToSpot, choosePlayer, applyPreset,
    savePreset, loadPreset, loadedText, deletePreset, optText, restrictHtml, toggledRestrict, spotMarkers, launchConfig, skirmishHtml,
  });
  // (end of map grid and Skirmish)

