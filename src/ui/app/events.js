  // ---- event delegation ---------------------------------------------------------------
  //
  // Draws nothing of its own but the featured map's hologram; routes the document's clicks, changes,
  //   inputs and keys to the areas' parts.
  // Owns the hovered row and the motion timer.
  // Takes from the core: hasDocument, forTests, S, $, toast, part, callPart, quiet, guarded, WIN, windowDo,
  //   render, go, openLink.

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

