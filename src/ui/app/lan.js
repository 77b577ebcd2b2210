  // ---- local network and router -----------------------------------------------------
  // LAN games, map sharing and the router cards.
  //
  // Draws LAN games, map sharing and the router cards.
  // Owns S.lanGames, S.sharing, S.net, S.joinAddr; its poll count.
  // Takes from the core: hasDocument, failed, listOrNull, same, forTests, errorText, store, S, $, esc, nameHtml, tell,
  //   takeMaps, part, addToPart, ask, drawPart, render.
  // Takes from multiplayer.js: mapLike, notReadyLine.

  const lanPort = () => (S.lan && Number.isInteger(S.lan.port) ? S.lan.port : 16010);
  const lanReady = () => ready(lanEngine());

  // A typed address without ":" and a port at its end gets the game's port.
  const withPort = (address, port) => (/:\d+$/.test(address) ? address : address + ':' + port);

  // "(this PC)" when the game says so or its address is this computer's.
  function thisPcGame(game, local) {
    if (game && game.thisPc) return true;
    const address = String((game && game.address) || '');
    return !!local && address.startsWith(local + ':');
  }

  function lanGamesHtml(ok) {
    const games = S.lanGames;
    if (games === undefined || games === null) return '<p class="muted">Looking…</p>';
    if (!games.length) return '<p class="muted">No game is being hosted on this network right now. A game hosted from the LAN screen shows here.</p>';
    const local = S.lan && S.lan.address;
    const rows = games.map((g) => {
      const m = mapLike(g.map);
      const map = m ? nameHtml(m.name || m.folder)
        : nameHtml(String(g.map || '?')) + ' <span class="tag soon">You don\'t have it</span> <button class="btn tiny" data-getmap="' +
          esc(g.address) + '" data-folder-name="' + esc(g.map || '') + '" title="From the host\'s launcher, if it shares its maps">Get it</button>';
      // What a peer on the network says of its game: its name, host and map each cut like a name.
      return '<tr><td>' + nameHtml(String(g.name || '(no name)')) + '</td><td>' + nameHtml(String(g.host || '')) + '</td><td>' + map + '</td><td>' +
        (g.players === undefined || g.players === null ? '' : nameHtml(String(g.players))) + '</td><td>' + nameHtml(String(g.address ?? '')) +
        (thisPcGame(g, local) ? ' (this PC)' : '') + '</td><td><button class="btn tiny" data-joingame="' + esc(g.address) + '"' +
        (ok ? '' : ' disabled') + '>Join</button></td></tr>';
    }).join('');
    return '<table><thead><tr><th>Game</th><th>Host</th><th>Map</th><th>Players</th><th>Address</th><th></th></tr></thead><tbody>' +
      rows + '</tbody></table>';
  }

  function lanPanelHtml() {
    const e = lanEngine();
    const ok = ready(e);
    const why = ok ? '' : '<p class="muted">' + esc(notReadyLine(e, 'This copy can\'t play LAN games.')) + '</p>';
    return '<section class="panel"><div class="panel-head"><h2 class="panel-title">Local network</h2>' +
      '<span class="faint">Games on your network are looked for every few seconds</span></div><div class="panel-body">' +
      '<div class="cards"><div class="card net-card"><span class="tag accent">Host or find</span><h3>The LAN screen</h3>' +
      '<p class="muted">Opens the game\'s LAN screen. Press Create to host: friends on your network see your game in the list.</p>' +
      '<button class="btn primary" id="lanOpen"' + (ok ? '' : ' disabled') + '>Open the LAN screen</button></div>' +
      '<div class="card net-card"><span class="tag accent">Join</span><h3>By address</h3>' +
      '<p class="muted">Your friend\'s address and port. The game opens with them filled in: press Connect.</p><div class="row">' +
      '<input id="joinAddr" placeholder="192.168.1.20:' + lanPort() + '" value="' + esc(S.joinAddr) + '" autocomplete="off">' +
      '<button class="btn" id="lanJoin"' + (ok ? '' : ' disabled') + '>Join</button></div></div></div>' + why +
      '<div class="lbl">Games on your network</div><div id="lanGames">' + lanGamesHtml(ok) + '</div></div></section>';
  }

  // The firewall sentence for a network category.
  function firewallNote(kind) {
    if (kind === 'Public') {
      return 'Windows treats this network as <b>Public</b>. The first time a game is hosted or joined, Windows asks whether brenn64ui may use the network: tick <b>Public networks</b>, or first make this network Private (Windows Settings, Network &amp; internet, your Wi-Fi or Ethernet, Network profile type).';
    }
    if (kind === 'Private') {
      return 'The first time a game is hosted or joined, Windows asks whether brenn64ui may use the network: allow it on private networks (this network is Private).';
    }
    return 'The first time a game is hosted or joined, Windows asks whether brenn64ui may use the network: allow it for the kind of network you\'re on.';
  }

  // The router card's inside, by the last check.
  function internetCard(port) {
    const net = S.net;
    if (!net) {
      return '<p class="muted">Online lobbies need none of this. To host a LAN game for a friend over the internet instead, your router can forward port ' +
        esc(port) + ' to this PC; they join with your internet address.</p><button class="btn" id="netCheck">Check my router</button>';
    }
    if (net.checking) return '<p class="muted">Asking your router…</p>';
    if (!net.upnp) {
      const local = (S.lan && S.lan.address) || net.local;
      return '<p class="muted">' + esc(errorText(net, 'Your router didn\'t answer.')) + '</p><p class="muted">Forward <b>UDP port ' +
        esc(port) + '</b> to <b>' + esc(local || 'this PC') + '</b> in your router\'s settings by hand, then give a friend your internet address and port ' +
        esc(port) + '.</p><button class="btn" id="netCheck">Check again</button>';
    }
    let reach;
    if (!net.external) reach = esc(net.externalError || 'The router gave no internet address.');
    else if (net.reachable) reach = 'A friend joins at <b>' + esc(net.external + ':' + port) + '</b>' + (net.open ? '.' : ' once the port is open.');
    else {
      reach = 'Your router\'s internet address (' + esc(net.external) + ') is itself behind another router or your provider\'s, so a friend can\'t reach it from the internet. Use an online lobby instead: it goes through the server.';
    }
    const toggle = net.open ? '<button class="btn" id="netClose">Close the port</button>'
      : '<button class="btn primary" id="netOpen">Open the port</button>';
    return '<p class="muted">Router: <b>' + nameHtml(String(net.router || 'found')) + '</b>. Port ' + esc(port) + ': <b>' +
      (net.open ? 'open to this PC' : 'closed') + '</b>.</p><p class="muted">' + reach + '</p><div class="row">' + toggle +
      '<button class="btn" id="netCheck">Check again</button></div>';
  }

  function yourNetworkHtml(port) {
    const address = S.lan && S.lan.address;
    const where = address
      ? 'Your address on this network: <b>' + esc(address) + '</b>. A friend on it joins your game at <b>' + esc(address + ':' + port) +
        '</b>. For friends who join by address, untick Auto Port in the LAN screen so your game uses port ' + esc(port) + '.'
      : 'Your address on this network wasn\'t found. Windows\' <b>ipconfig</b> shows it, as IPv4 Address.';
    return '<p class="muted">' + where + '</p><p class="faint">' + firewallNote(S.lan && S.lan.network) +
      ' Every player needs the same version of this launcher and their own copy of Durnmarch: the lobby checks, and says what differs.</p>';
  }

  function mpMoreHtml() {
    const port = lanPort();
    return '<div class="cards">' +
      '<div class="card net-card"><span class="tag accent">Internet</span><h3>Host without the server</h3>' + internetCard(port) + '</div>' +
      '<div class="card net-card"><span class="tag accent">This PC</span><h3>Your network</h3>' + yourNetworkHtml(port) + '</div>' +
      '<div class="card net-card"><span class="tag accent">Maps</span><h3>Share your maps</h3><p class="muted">While on, players on this network can fetch the maps in your own maps folder from this launcher (port 16012). The game\'s own maps are never passed on: every player has them.</p>' +
      (S.sharing ? '<button class="btn primary" id="mapShare">Sharing your maps: on</button>'
        : '<button class="btn" id="mapShare">Share your maps: off</button>') + '</div></div>';
  }

  let lanPolls = 0;
  // One poll of the network's games; only the list is drawn again.
  async function refreshLanGames() {
    if (S.view !== 'multiplayer' || typeof Api.lanGames !== 'function') return;
    lanPolls++;
    let answer;
    try {
      answer = await Api.lanGames();
    } finally {
      lanPolls--;
    }
    const games = !failed(answer) && Array.isArray(answer.games) ? answer.games : [];
    if (same(games, S.lanGames)) return;
    S.lanGames = games;
    drawLanGames();
  }
  function drawLanGames() {
    const box = hasDocument && S.view === 'multiplayer' ? $('#lanGames') : null;
    if (box) drawPart(box, lanGamesHtml(lanReady()), drawLanGames);
  }
  // The core's 4 s tick: a tick that finds the last call unanswered does nothing.
  part.lanPoll = () => (lanPolls === 0 ? refreshLanGames() : undefined);

  async function lanLaunch(kind, given) {
    const e = lanEngine();
    if (!e) return;
    let address = '';
    if (kind === 'join') {
      address = String(given || S.joinAddr || '').trim();
      if (!address) {
        tell('Type your friend\'s address first, as 192.168.1.20:16010.', 4000);
        return;
      }
      address = withPort(address, lanPort());
    }
    const answer = await Api.launch({ engine: e.id, kind, address, fullscreen: S.fullscreen, size: S.size });
    if (answer && answer.preview) tell('Opened in a browser, so nothing starts.', 3000);
    else if (!failed(answer)) {
      tell(kind === 'join' ? 'Opening the LAN screen with ' + address + ' filled in: press Connect.' : 'Opening the LAN screen…', 3200);
    } else tell('Could not start it: ' + errorText(answer, 'unknown error'), 6000);
  }

  async function toggleShare() {
    const answer = await Api.mapShare(!S.sharing);
    if (failed(answer)) {
      tell(errorText(answer, 'Couldn\'t share your maps.'), 6000);
      return;
    }
    S.sharing = !!answer.on;
    tell(S.sharing ? 'Your maps are shared with this network while the launcher is open.' : 'Your maps aren\'t shared any more.', 3000);
    if (hasDocument && S.view === 'multiplayer') render();
  }

  async function getMap(button) {
    button.disabled = true;
    button.textContent = 'Fetching…';
    const answer = await Api.mapFetch(button.getAttribute('data-getmap'), button.getAttribute('data-folder-name'));
    if (failed(answer)) {
      button.disabled = false;
      button.textContent = 'Get it';
      tell(errorText(answer, 'The map couldn\'t be fetched.'), 7000);
      return;
    }
    tell('The map is in your maps folder (' + answer.files + ' files, ' + mb(answer.bytes) + ').', 3500);
    const maps = listOrNull(await ask('maps'));
    if (maps) takeMaps(maps, false);
    delete S.lanGames;
    await refreshLanGames();
  }

  async function netCheck() {
    S.net = { checking: true };
    if (hasDocument && S.view === 'multiplayer') render();
    const answer = await Api.internetInfo();
    S.net = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : { upnp: false };
    if (hasDocument && S.view === 'multiplayer') render();
  }

  async function netPort(open) {
    const answer = await Api.internetPort(!!open);
    if (failed(answer)) tell(errorText(answer, 'The router refused.'), 7000);
    else tell(open ? 'Port ' + answer.port + ' is forwarded to this PC.' : 'Port ' + answer.port + ' is closed again.', 3000);
    await netCheck();
  }

  part.lanClick = (el, name) => {
    if (name === '#lanOpen') return lanLaunch('lan');
    if (name === '#lanJoin') return lanLaunch('join');
    if (name === 'data-joingame') return lanLaunch('join', el.getAttribute('data-joingame'));
    if (name === 'data-getmap') return getMap(el);
    if (name === '#mapShare') return toggleShare();
    if (name === '#netCheck') return netCheck();
    if (name === '#netOpen') return netPort(true);
    if (name === '#netClose') return netPort(false);
    return undefined;
  };

  addToPart('input', (id, el) => {
    if (id !== 'joinAddr') return;
    S.joinAddr = String(el.value).trim();
    store.set('joinAddr', S.joinAddr);
  });

  Object.assign(forTests, { withPort, thisPcGame, lanGamesHtml, firewallNote, internetCard, lanLaunch, refreshLanGames });
  // (end of local network and router)

