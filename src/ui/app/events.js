  // ---- event delegation ---------------------------------------------------------------
  //
  // Draws nothing; routes the document's clicks, changes, inputs and keys to the areas' parts, and
  //   steps the page's motion.
  // Owns the hovered row and the motion timer.
  // Takes from the core: hasDocument, forTests, S, $, toast, callPart, quiet, guarded, WIN, windowDo, go,
  //   openLink.

  // The remaining click triggers, each handed to its area: a name with "#" is
  // an id, any other a data attribute.
  const CLICK_AREAS = [
    ['mapGrid', ['data-map', 'data-players']],
    ['skirmish', ['data-spot', 'data-faction', 'data-swatch', 'data-color', '#spectate', 'data-campaign', '#presetLoad',
      '#presetSave', '#presetDel', 'data-restrict', '#launch', '#copySession']],
    ['mods', ['data-mod', 'data-lmod', '#openMods', '#modsRescan', '#modInstall', 'data-modremove']],
    ['folder', ['data-folder']],
    ['pages', ['data-mode', 'data-maptab', '#refreshMaps', 'data-log',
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
    ['mapVault', ['data-vmget', 'data-vmreview', 'data-share', 'data-shperm', '#shCancel', '#shSend']],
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

  // Each area keeps the text of its own fields in the view state, so a redraw
  // refills them: the text of edits done, never a letter being composed (a
  // dead key's accent alone), which is taken at the composition's end.
  const composedUntold = new WeakSet();  // fields whose composing edits the areas haven't been told
  function onInput(e) {
    const el = e.target;
    if (!(el instanceof Element) || !el.id) return;
    if (e.isComposing) {
      composedUntold.add(el);
      return;
    }
    composedUntold.delete(el);
    guarded(() => callPart('input', el.id, el, e));
  }

  function onCompositionEnd(e) {
    const el = e.target;
    if (!(el instanceof Element) || !composedUntold.has(el)) return;
    composedUntold.delete(el);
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

  function stepMotion() {
    const at = performance.now();
    const elapsed = at - motionAt;
    motionAt = at;
    // What the page paints itself (Home's hologram) moves on with the rest.
    guarded(() => callPart('motionStep', elapsed));
    for (const a of document.getAnimations()) {
      if (typeof a.animationName !== 'string' || a.playState !== 'paused' || ranOut(a)) continue;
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

  // An animation of a few rounds (the picked start's ripple) that has run
  // them all: stepping it on would only repaint what stands still.
  const endTimes = new WeakMap();
  function ranOut(a) {
    if (!endTimes.has(a)) endTimes.set(a, a.effect ? a.effect.getComputedTiming().endTime : Infinity);
    const end = endTimes.get(a);
    return Number.isFinite(end) && (a.currentTime || 0) >= end;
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

  Object.assign(forTests, { CLICK_AREAS, CHANGE_AREAS, ENTER_PRESSES, routeOf });

  function listen() {
    document.addEventListener('click', onClick);
    document.addEventListener('change', onChange);
    document.addEventListener('input', onInput);
    document.addEventListener('compositionend', onCompositionEnd);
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

