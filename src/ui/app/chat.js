  // ---- chat -------------------------------------------------------------------------
  // The chat state, its long poll and the Chat page.
  //
  // Draws the Chat page and the name menu.
  // Owns S.chat; the open name menu.
  // Takes from the core: hasDocument, failed, forTests, errorText, S, $, esc, wholeNameTitle, nameHtml, shortNameHtml, outsideHtml,
  //   isolated, toast, when, part, addToPart, quiet, guarded, notify, signedIn, views, drawPart, render, go.
  // Takes from players.js: isMutedName, loadFriends, friendChange.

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
    // The loop's back-off, which the keeper's own overview waits out too:
    // until when no request is due after a failure, and overviews in flight.
    calmUntil: 0, asking: 0,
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
    c.calmUntil = 0;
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
    const now = socialEnv.now();
    if (S.view === 'chat' && socialEnv.focused() && now - c.overviewAt > 45000 && now >= c.calmUntil && !c.asking) {
      guarded(chatOverview);
    }
  }

  // The loop's pause after a failure; the keeper asks nothing before it ends.
  async function chatPause(kind, fails) {
    const ms = chatBackoff(kind, fails);
    S.chat.calmUntil = socialEnv.now() + ms;
    await socialEnv.sleep(ms);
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
            await chatPause('overview', fails);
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
          await chatPause('events', fails);
          continue;
        }
        fails = 0;
        c.calmUntil = 0;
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
    c.asking += 1;
    let answer;
    try {
      answer = await chatApi('GET', '/api/v1/chat');
    } finally {
      c.asking -= 1;
    }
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

  // A room's title as a heading, a button or a sentence shows it: a very long
  // one (a name from outside, or many names) cut once, the whole in a title.
  const chatTitleHtml = (room) => nameHtml(chatTitle(room));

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
  const chatName = (name) => '<button class="link chat-name" data-chatname="' + esc(name) + '"' + wholeNameTitle(name) + '>' +
    shortNameHtml(name) + '</button>';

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
        '<span><b>' + chatTitleHtml(room) + '</b><br><small class="faint">' + esc(chatRoomSub(room)) + '</small></span>' + badge + '</button>';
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
    return '<div class="chat-head"><div class="chat-title">' + chatTitleHtml(room) + '</div><div class="chat-whos">' + members + '</div></div>' +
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

  // The chat server's own lines name a player first ("Ann started the
  // chat", "Bo joined", "Cy left"): the name is cut once, with its title, and
  // the words after it show whole. Any other line shows as it came.
  const CHAT_SERVER_SAYS = / (started the chat|joined|left)$/;
  function chatInfoHtml(text) {
    const line = String(text ?? '');
    const said = CHAT_SERVER_SAYS.exec(line);
    if (!said || said.index === 0) return esc(line);
    return nameHtml(line.slice(0, said.index)) + esc(line.slice(said.index));
  }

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
        html += '<div class="chat-line info">' + time + '<span>' + chatInfoHtml(line.text) + '</span></div>';
      } else {
        html += '<div class="chat-line' + (isMe(line.name) ? ' mine' : '') + '">' + time + '<span>' + chatName(line.name) + ' ' +
          outsideHtml(line.text) + '</span></div>';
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

  // A placeholder holds one line and no title: the room's title is cut to what the field shows.
  const SAY_TITLE_SHOWN = 24;
  const chatSayPlaceholder = (room) => 'Say something to ' + (room ? isolated(chatTitle(room), SAY_TITLE_SHOWN) : 'the chat');

  const chatFrame = views.chat;
  views.chat = () => chatPageHtml(chatFrame);

  // Draws one part of the page again, in place.
  function drawChatPart(id, html) {
    const el = document.getElementById(id);
    if (el) drawPart(el, html, drawChat);
  }

  // Redraws the badge and, on the Chat page, its parts one by one: the say
  // row is never drawn again, so the line being typed keeps its text and caret.
  function drawChat() {
    chatBadge();
    if (!hasDocument || S.view !== 'chat') return;
    const log = $('#chatLines');
    if (!log) return;
    drawChatPart('chatRooms', chatRoomsHtml());
    drawChatPart('chatHead', chatHeadHtml());
    drawChatPart('chatSide', chatSideHtml());
    const atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 48;
    const top = log.scrollTop;
    if (!drawPart(log, chatLogHtml(), drawChat)) return;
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
    if (isMe(name)) return '<b class="faint" style="padding:6px 14px">' + nameHtml(name) + '</b><button data-profile="' + n + '">Your page</button>';
    const room = chatRoom(c.room);
    const canInvite = room && room.id !== 0 && !socialList(room.members).some((m) => m && namesMatch(m.name, name));
    const friend = (S.friends || []).some((f) => namesMatch(f.name, name));
    const blocked = chatBlocked(name);
    return '<b class="faint" style="padding:6px 14px">' + nameHtml(name) + '</b>' +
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

  // The typed lines keep their text, so a redraw refills them.
  const CHAT_FIELDS = Object.freeze({ chatText: 'draft', chatInvite: 'invite', chatNewNames: 'newNames' });
  addToPart('input', (id, el) => {
    if (S.chat && CHAT_FIELDS[id]) S.chat[CHAT_FIELDS[id]] = el.value;
  });

  Object.assign(forTests, {
    socialEnv, chatApi, chatBackoff, chatMerge, chatAdd, chatTakeLine, chatLoop, chatEnsure, chatOverview, chatHistory,
    chatMarkRead, chatBadgeOf, chatSend, chatTitle, chatRoomSub, chatLogHtml, chatSideHtml, chatRoomsHtml, chatHeadHtml,
    chatMenuHtml, chatMenuPlace, chatLeave, chatBlock, chatSayPlaceholder,
  });
  // (end of chat)

