  // ---- start -------------------------------------------------------------------------
  //
  // Draws nothing: loads the lists the page starts with, starts the timers and, without a document,
  //   hands the pure pieces to the page logic tests.
  // Owns nothing; it fills the lists of S it loads.
  // Takes from the core: hasDocument, listOrNull, recordOrNull, STORED, makeStore, makeState, S, $, esc,
  //   preview, chooseFeatured, spotPlace, toast, takeMods, part, addToPart, callPart, guarded, ask, refusedAlike, shell, WIN, inLobby,
  //   views, addDockRow, dockState, scrolledParts, restoreParts, viewKey, go, startLists.
  // Takes from events.js: listen.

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

    // The online state is asked while the lists' answers come (asked by the
    // core before the areas ran), so the first view waits for one round of answers, not two.
    const [[install, engines, maps, mods, replays, logs, content]] = await Promise.all([startLists, callPart('reloadOnline')]);
    // Every command refused alike: the back end can't work in this project,
    // and says why. Home shows it, in its words.
    S.refused = refusedAlike(['install', 'engines', 'maps', 'mods', 'replays']);
    if (install && typeof install === 'object' && !Array.isArray(install)) S.install = install;
    S.engines = listOrNull(engines) || S.engines;
    S.maps = listOrNull(maps) || S.maps;
    // A maps folder of the player's that couldn't be read is said by a sentence among the maps.
    S.mapsUnlisted = S.maps.filter((m) => typeof m === 'string');
    if (listOrNull(mods)) takeMods(mods);
    S.replays = listOrNull(replays) || S.replays;
    S.logs = listOrNull(logs) || S.logs;
    S.content = listOrNull(content) || S.content;

    S.maps = S.maps.filter((m) => m && typeof m === 'object');
    S.maps.sort((a, b) => String(a.name || '').localeCompare(String(b.name || '')));

    S.featured = chooseFeatured(S.maps);
    guarded(() => callPart('startSetup'));

    const first = viewKey(decodeURIComponent(location.hash.replace(/^#/, ''))) || 'home';
    guarded(go, first);

    root.addEventListener('focus', () => {
      if (S.view !== 'chat') return;
      guarded(() => callPart('chatMarkRead'));
      guarded(() => callPart('drawChat'));
    });
    guarded(listenForDrops);

    // The polls start once the first view is on the screen: their asks and
    // answers would otherwise run before its first frame and hold it back.
    await firstFrameShown();
    every(1800000, () => callPart('checkUpdate'));
    setTimeout(() => guarded(() => callPart('supportReminder')), 20000);
    every(60000, () => callPart('loadNotice'));

    if (typeof Api.discordState === 'function') {
      await guarded(() => callPart('loadDiscord'));
    }

    if (typeof Api.discordTakeJoin === 'function') {
      setInterval(() => guarded(takeDiscordJoin), 3000);
    }
    every(60000, () => callPart('loadFriends', true));
    every(4000, () => callPart('chatKeeper'));
    if (typeof Api.setMuted === 'function') ask('setMuted', S.mutedNames);
  }

  // Resolves once the frame after now has been drawn: at the task after the
  // next animation frame. A window that draws no frames (hidden, minimised)
  // waits FIRST_FRAME_MOST_MS at most.
  const FIRST_FRAME_MOST_MS = 200;
  function firstFrameShown() {
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, FIRST_FRAME_MOST_MS);
      requestAnimationFrame(() => setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0));
    });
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
      STORED,
      ...forTests,
    });
    return;
  }

  listen();
  start();
})(typeof window !== 'undefined' ? window : globalThis);
