  // ---- mods window ------------------------------------------------------------------
  // The mods window, in its Skirmish and lobby uses.
  //
  // Draws the mods window.
  // Owns S.modsFor; switches the entries of the core's mods list as the player ticks them.
  // Takes from the core: hasDocument, failed, listOrNull, same, forTests, errorText, S, $, esc, wholeNameTitle, nameHtml, shortNameHtml,
  //   outsideHtml, isolated, tell, redraw, takeMods, part, callPart, ask, drawPart.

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
  // A very long name is shortened, so the row keeps its switch in sight; the
  // whole name is its title.
  function modRow(m, isOn, control) {
    const names = new Map(S.mods.map((x) => [x.uid, x]));
    const requires = Array.isArray(m.requires) ? m.requires.filter((uid) => !names.has(uid)).map((uid) => nameHtml(String(uid))) : [];
    const clashes = isOn(m) && Array.isArray(m.conflicts)
      ? m.conflicts.filter((uid) => names.has(uid) && isOn(names.get(uid))).map((uid) => nameHtml(String(names.get(uid).name || uid))) : [];
    const name = String(m.name || m.uid);
    // Its version and author come from its own files: each cut alone like a name.
    return '<div class="lm"><div><b' + wholeNameTitle(name) + '>' + shortNameHtml(name) + '</b> <span class="faint">v' + nameHtml(String(m.version ?? '')) +
      (m.author ? ' · ' + nameHtml(String(m.author)) : '') + '</span>' + (m.note ? '<div class="muted">' + outsideHtml(m.note) + '</div>' : '') +
      (requires.length ? '<div class="mod-warn">Needs a mod you don\'t have (' + requires.join(', ') + ')</div>' : '') +
      (clashes.length ? '<div class="mod-warn">Can\'t be on with ' + clashes.join(', ') + '</div>' : '') + '</div>' +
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
    // Mods folders that couldn't be read: the player hears why their mods are missing.
    out += (S.modsUnlisted || []).map((text) => '<p class="mod-warn">' + esc(text) + '</p>').join('');
    if (lobby) {
      const missing = lobby.mods.filter((x) => x && !S.mods.some((m) => m.uid === x.uid));
      if (missing.length) {
        const names = missing.map((x) => {
          const name = String((x.info && x.info.name) || x.uid);
          return '<b' + wholeNameTitle(name) + '>' + shortNameHtml(name) + '</b>';
        }).join(', ');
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

  // The list's markup as last drawn: a lobby's poll draws the open window
  // again, and one that changed nothing keeps its nodes, hover and focus.
  let modsDrawn = null;

  function drawMods() {
    const dialog = modsDialog();
    if (!dialog || !dialog.open) return;
    const list = $('#modsList');
    const keep = list.scrollTop;
    const note = modsNote();
    if ($('#modsNote').textContent !== note) $('#modsNote').textContent = note;
    const html = modsListHtml();
    if (html === modsDrawn) return;
    const field = $('#modPath');
    const typed = field ? field.value : '';
    if (!drawPart(list, html, drawMods)) return;
    modsDrawn = html;
    if ($('#modPath') && $('#modPath') !== field) $('#modPath').value = typed;
    list.scrollTop = keep;
  }

  // The mods list asked again; true when it changed. The page and the dock
  // count the mods that are on, and a launch takes them from this list, so
  // a change is drawn there too. A saved set-up's Load and a launch ask it
  // too, so what they check is the list as it is now.
  async function reloadMods() {
    const mods = listOrNull(await ask('mods'));
    if (!mods || same(mods, S.mods)) return false;
    takeMods(mods);
    redraw();
    return true;
  }

  // The Skirmish mods window shows the list as it is now: a mod that was on
  // and has gone from the folder is named once, here, rather than at Launch.
  function tellModsGone() {
    if (S.modsFor === 'lobby' || !S.modsGone.length) return false;
    const names = S.modsGone.map((g) => isolated(g.name));
    const one = names.length === 1;
    S.modsGone = [];
    tell(names.join(' and ') + (one ? ' was on and has' : ' were on and have') + ' gone from your mods folder: your battles play without ' +
      (one ? 'it.' : 'them.'), 8000);
    redraw();
    return true;
  }

  async function openMods(where) {
    S.modsFor = where === 'lobby' ? 'lobby' : 'skirmish';
    const dialog = modsDialog();
    if (dialog && !dialog.open) dialog.showModal();
    drawMods();
    if (await reloadMods()) drawMods();
    tellModsGone();
  }

  async function toggleMod(uid, on) {
    if (typeof Api.setMod !== 'function') return;
    const answer = await Api.setMod(uid, on);
    if (failed(answer)) {
      tell(errorText(answer, 'Not saved'), 6000);
      return;
    }
    await reloadMods();
    drawMods();
    tellModsGone();
  }

  // The window shows the switch once the lobby's answer has it (the change's
  // answer redraws it), so the next press starts from what the lobby holds.
  function lobbyMod(uid, on) {
    const lobby = modsLobby();
    if (!lobby || !lobby.canSwitch) return undefined;
    const mine = S.mods.find((m) => m.uid === uid);
    const mods = lobby.mods.filter((x) => x && x.uid !== uid);
    if (on) mods.push(mine && mine.info ? { uid, info: mine.info } : { uid });
    return callPart('lobbyOp', { mods }, false);
  }

  // Each path in turn, one toast each; the back end checks every path.
  async function installMods(paths) {
    if (typeof Api.modInstall !== 'function') return;
    for (const path of Array.isArray(paths) ? paths : []) {
      if (typeof path !== 'string' || path.trim() === '') continue;
      const answer = await Api.modInstall(path);
      if (failed(answer)) tell(errorText(answer, 'Not installed.'), 6000);
      else tell('Installed: ' + isolated(answer.name || answer.folder) + '. Turn it on below.', 6000);
    }
    await reloadMods();
    drawMods();
    tellModsGone();
  }

  async function removeMod(uid) {
    const mod = S.mods.find((m) => m.uid === uid);
    const answer = await Api.modRemove(uid);
    if (failed(answer)) tell(errorText(answer, 'Not removed.'), 6000);
    else tell((mod && mod.name ? isolated(mod.name) : 'The mod') + ' is out of your mods folder (kept in mods-removed beside it).', 6000);
    await reloadMods();
    S.modsGone = S.modsGone.filter((g) => g.uid !== uid);  // its own toast has said so
    drawMods();
    tellModsGone();
  }

  async function rescanMods() {
    await reloadMods();
    drawMods();
    if (!tellModsGone()) tell('Mods read again', 2500);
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
  Object.assign(part, { openModsDialog: openMods, drawMods, installMods, lobbyMod, reloadMods });
  Object.assign(forTests, { modsListHtml, modsNote });
  // (end of mods window)

