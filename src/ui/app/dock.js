  // ---- dock, updates and content ----------------------------------------------------
  // The dock's own rows, update offers and content packs.
  //
  // Draws the dock's update and content rows.
  // Owns S.update, S.updating, S.contentBusy; reads the core's content list again after an install.
  // Takes from the core: hasDocument, failed, listOrNull, same, forTests, errorText, S, $, esc, isolated, DOCK_NAME_SHOWN, dockNameHtml,
  //   mapOf, tell, redraw, part, callPart, guarded, ask, addDockRow, drawDock.
  // Takes from skirmish.js: NO_MAP, optText.

  const updateSize = (bytes) => mbOf(bytes);
  const armyCount = () => (S.slots || []).filter((s) => s.kind !== 'open').length;
  const aiCount = () => (S.slots || []).filter((s) => s.kind === 'ai').length;
  const NO_BATTLE = 'This game build starts no battle';
  const TOO_FEW_ARMIES = 'Launch needs two armies';

  // The offered update: the game's first, then the launcher's; none for a
  // development copy or one without a server.
  const VERSION_SHOWN = 20;
  function updateOffer() {
    const u = S.update;
    if (!u || u.configured !== true || u.dev === true) return null;
    const kind = u.game ? 'game' : u.launcher ? 'launcher' : '';
    if (!kind) return null;
    const e = u[kind];
    // The server's words are cut, so the line's closing words still show: the
    // versions as names, the notes with their whole in a title.
    const have = typeof e.have === 'string' ? isolated(e.have, VERSION_SHOWN) : '';
    const version = isolated(String(e.version ?? ''), VERSION_SHOWN);
    const what = kind === 'game'
      ? (have ? 'The game: ' + version + ' (you have ' + have + ')' : 'The game isn\'t on this PC yet: ' + version)
      : 'The launcher: ' + version + ' (you have ' + have + ')';
    const title = have || kind === 'launcher' ? 'Update available' : 'One more download';
    const notes = e.notes ? ' · ' + dockNameHtml(String(e.notes)) : '';
    const sub = esc(what + ' · ' + updateSize(e.bytes)) + notes + esc(u.game && u.launcher ? ' · then the launcher\'s own' : '');
    return { kind, title, sub };
  }

  // The content packs some engine needs that are not there but can be fetched.
  const neededContent = () => (Array.isArray(S.content) ? S.content : []).filter((c) =>
    c && c.installed !== true && c.installable === true && Array.isArray(c.neededBy) && c.neededBy.length > 0);

  // The mods that were on and have gone lead the line, each name shortened:
  // the line is cut at the dock's edge, and the rest of it nearly fills it.
  function battleLine() {
    const n = modsOn().length;
    const armies = armyCount();
    return (S.modsGone.length ? S.modsGone.map((g) => isolated(g.name, DOCK_NAME_SHOWN)).join(', ') + ' gone · ' : '') +
      armies + (armies === 1 ? ' army · ' : ' armies · ') + aiCount() + ' AI' + (S.spectate ? ' · you spectate' : '') + ' · ' + optText('AshvenSimOrder') +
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
      led: 'update', title: 'One more download', sub: need.map((c) => dockNameHtml(String(c.name ?? ''))).join(' and ') + esc(' · ' + mb(bytes) + ', once'),
      button: { label: 'Continue', content: 'all' },
    };
  });
  addDockRow(10, () => {
    if (S.view !== 'play') return null;
    const kind = launchKind(engineOf());
    const label = kind === 'menu' ? 'Open' : 'Launch';
    // The page says a map its catalog lacks isn't there and refuses to start
    // a battle on it: the dock says the same, as a lobby's row does.
    if (kind === 'skirmish' && !mapOf(S.map)) {
      return { led: 'warn', title: NO_MAP, sub: esc(battleLine()), button: { label, id: 'launch', disabled: true } };
    }
    // A Launch that is off says why, in place of "Ready".
    const off = !kind ? NO_BATTLE : kind === 'skirmish' && armyCount() < 2 ? TOO_FEW_ARMIES : '';
    return { led: off ? 'warn' : 'ok', title: off || 'Ready', sub: esc(battleLine()), button: { label, id: 'launch', disabled: !!off } };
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
    if (failed(answer)) tell('The update wasn\'t installed: ' + errorText(answer, 'unknown error'), 10000);
    else tell(answer.said, 5000);
    if (!failed(answer) && kind === 'game') {
      const [engines, content] = await Promise.all([ask('engines'), ask('content')]);
      S.engines = listOrNull(engines) || S.engines;
      S.content = listOrNull(content) || S.content;
      await callPart('reloadOnline');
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
          tell('Not done: ' + errorText(answer, 'unknown error'), 9000);
          break;
        }
        tell(answer.said, 4000);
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

