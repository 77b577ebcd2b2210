// The chat machinery without a document: the long poll's back-off and its
// generation guard, merging pages of lines, the badge, marking a room read,
// and which lines count and notify.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// The page with ANSWER(name, args) as the back end, a signed-in player, and
// pauses, the clock, focus and notifications under the test's control.
function chatPage(answer) {
  const core = recordingCore(answer);
  const T = loadPage({ globals: { __TARN__: core.tarn } }).TARN_APP_CORE;
  const slept = [];
  const notes = [];
  const env = T.socialEnv;
  env.sleep = async (ms) => { slept.push(ms); };
  env.notify = (title, body) => { notes.push([title, body]); };
  const toasts = [];
  env.toast = (message, ms) => { toasts.push([message, ms]); };
  env.focused = () => false;
  T.S.online = { configured: true, user: 'Ana' };
  return { T, S: T.S, c: T.S.chat, calls: core.calls, slept, notes, toasts, env };
}

const chatCalls = (calls) => calls.filter((k) => k.name === 'chat_call').map((k) => k.args.method + ' ' + k.args.path);
const SIGN_IN = { ok: false, error: 'Sign in first.' };
const DOWN = { ok: false, error: 'the server can\'t be reached: timed out' };

// A back end answering chat requests from per-kind scripts; the last entry of a script repeats.
function scripted(scripts) {
  const used = { overview: 0, history: 0, events: 0, send: 0 };
  return (name, args) => {
    if (name !== 'chat_call') return { ok: true };
    const kind = args.path === '/api/v1/chat' ? 'overview' : args.path.startsWith('/api/v1/chat/events') ? 'events'
      : args.method === 'POST' ? 'send' : 'history';
    const list = scripts[kind] || [{ ok: true }];
    const a = list[Math.min(used[kind]++, list.length - 1)];
    return typeof a === 'function' ? a(args) : a;
  };
}

const OVERVIEW = { ok: true, rooms: [{ id: 0, kind: 'global' }], online: [], online_count: 1, blocked: [], me: { id: 1, name: 'Ana' }, seq: 10 };

test('failures back off by 3 s (overview) or 2 s (events) times the failures in a row, at most 30 s, one count for both', async () => {
  const cases = [
    ['a server without chat', { overview: [...Array(12).fill({ ok: false, error: 'the server answered 404' }), SIGN_IN] },
      [3000, 6000, 9000, 12000, 15000, 18000, 21000, 24000, 27000, 30000, 30000, 30000]],
    ['events failing, then a good answer clears the count', {
      overview: [OVERVIEW], history: [{ ok: true, lines: [] }],
      events: [DOWN, DOWN, DOWN, { ok: true, seq: 11, lines: [] }, DOWN, SIGN_IN],
    }, [2000, 4000, 6000, 2000]],
    ['an overview failure and then events failures share the count', {
      overview: [DOWN, OVERVIEW], history: [{ ok: true, lines: [] }], events: [DOWN, DOWN, SIGN_IN],
    }, [3000, 4000, 6000]],
  ];
  for (const [label, scripts, pauses] of cases) {
    const { T, c, slept } = chatPage(scripted(scripts));
    await T.chatLoop();
    assert.deepEqual(slept, pauses, label);
    assert.equal(c.on, false, label);
  }
  assert.deepEqual([1, 2, 10, 11].map((n) => chatPage().T.chatBackoff('overview', n)), [3000, 6000, 30000, 30000]);
});

test('a server without chat says so in the state; other failures say their own words', async () => {
  const cases = [
    [{ ok: false, error: 'the server answered 404' }, 'This server has no chat yet: it comes with its next update.'],
    [{ ok: false, error: 'Not Found' }, 'This server has no chat yet: it comes with its next update.'],
    [{ ok: false, error: 'the server can\'t be reached: refused' }, 'the server can\'t be reached: refused'],
    [{ ok: false, error: '' }, 'The chat couldn\'t be reached.'],
  ];
  for (const [answer, said] of cases) {
    const { T, c } = chatPage(() => answer);
    c.rooms = [{ id: 0, kind: 'global' }];
    await T.chatOverview();
    assert.equal(c.error, said);
    assert.equal(c.rooms.length, 1, 'earlier rooms stay');
  }
});

test('one loop at a time; a refused call ends it with on cleared, and the keeper starts it again', async () => {
  let refuse = true;
  const { T, c, calls } = chatPage((name, args) => {
    if (args.path === '/api/v1/chat') return OVERVIEW;
    if (args.path.startsWith('/api/v1/chat/events')) {
      if (refuse) return Promise.reject('invalid args `path` for command `chat_call`');
      return new Promise(() => {});  // held by the server
    }
    return { ok: true, lines: [] };
  });
  await assert.rejects(T.chatLoop());
  assert.equal(c.on, false);
  refuse = false;
  T.chatEnsure();
  T.chatEnsure();  // the loop runs: no second one
  await new Promise((r) => setImmediate(r));
  assert.equal(c.on, true);
  assert.equal(chatCalls(calls).filter((p) => p.includes('/events')).length, 2);
  assert.match(chatCalls(calls).at(-1), /^GET \/api\/v1\/chat\/events\?after=10&wait=25$/);
});

test('a long poll answered after the player changed is dropped whole', async () => {
  let release;
  const { T, c } = chatPage((name, args) => {
    if (args.path === '/api/v1/chat') return OVERVIEW;
    if (args.path.startsWith('/api/v1/chat/events')) return new Promise((r) => { release = r; });
    return { ok: true, lines: [{ id: 9, room: 0, user: 2, name: 'Bo', text: 'hi', at: 1 }] };
  });
  T.chatEnsure();
  while (!release) await new Promise((r) => setImmediate(r));
  const gen = c.gen;
  T.S.online = { configured: true, user: null };  // signed out
  T.chatEnsure();
  assert.equal(c.gen, gen + 1);
  assert.equal(c.user, null);
  release({ ok: true, seq: 20, lines: [{ id: 10, room: 0, user: 2, name: 'Bo', text: 'late', at: 2 }] });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(plain([c.seq, Object.keys(c.lines), c.globalNew, c.on]), [null, [], 0, false]);
});

test('a resync drops every kept line and brings the overview and the open room again', async () => {
  const { T, c, calls } = chatPage(scripted({
    overview: [OVERVIEW, { ...OVERVIEW, seq: 50 }],
    history: [{ ok: true, lines: [{ id: 1, room: 0, user: 2, name: 'Bo', text: 'a', at: 1 }] }, { ok: true, lines: [] }],
    events: [{ ok: true, resync: true }, SIGN_IN],
  }));
  await T.chatLoop();
  assert.deepEqual(chatCalls(calls), [
    'GET /api/v1/chat', 'GET /api/v1/chat/rooms/0/messages?limit=60', 'GET /api/v1/chat/events?after=10&wait=25',
    'GET /api/v1/chat', 'GET /api/v1/chat/rooms/0/messages?limit=60', 'GET /api/v1/chat/events?after=50&wait=25',
  ]);
  assert.deepEqual(plain(c.lines[0]), []);
});

test('chatMerge: ascending by id, the first list\'s copy wins, the newest 400', () => {
  const { T } = chatPage();
  const l = (id, text = 'b') => ({ id, room: 0, text });
  const cases = [
    [[], [], []],
    [[l(3, 'a'), l(1, 'a')], [l(2), l(3)], [[1, 'a'], [2, 'b'], [3, 'a']]],
    [[l(5, 'a')], [l(5), l(5)], [[5, 'a']]],
    [[{ id: 'x', room: 0 }, null, l(1, 'a')], 'not a list', [[1, 'a']]],
  ];
  for (const [a, b, want] of cases) assert.deepEqual(plain(T.chatMerge(a, b)).map((x) => [x.id, x.text]), want);
  const many = T.chatMerge(Array.from({ length: 300 }, (_, k) => l(k)), Array.from({ length: 300 }, (_, k) => l(k + 300)));
  assert.deepEqual([many.length, many[0].id, many.at(-1).id], [400, 200, 599]);
});

test('the badge: private unread as a number, "99+" above 99, a dot for global lines alone, hidden with nothing new', () => {
  const { T } = chatPage();
  const cases = [
    [[], 0, null],
    [[{ id: 0, unread: 0 }, { id: 4, unread: 0 }], 2, { text: '', dot: true }],
    [[{ id: 4, unread: 2 }, { id: 5, unread: 3 }], 1, { text: '5', dot: false }],
    [[{ id: 4, unread: 150 }], 0, { text: '99+', dot: false }],
    [[{ id: 4, unread: 'x' }, { id: 5, unread: -3 }], 0, null],
  ];
  for (const [rooms, globalNew, want] of cases) assert.deepEqual(plain(T.chatBadgeOf(rooms, globalNew)), want, JSON.stringify(rooms));
});

test('marking read: the open room only, on the Chat page, when asked now or the window is looked at', async () => {
  // [view, room, unread, seq, now, focused, unread after, global new after, request]
  const cases = [
    ['chat', 7, 3, 42, true, false, 0, 5, 'POST /api/v1/chat/rooms/7/read {"to":42}'],
    ['chat', 7, 3, null, false, true, 0, 5, 'POST /api/v1/chat/rooms/7/read {"to":0}'],
    ['chat', 7, 3, 42, false, false, 3, 5, null],    // away: stays unread
    ['home', 7, 3, 42, true, true, 3, 5, null],      // not on the Chat page
    ['chat', 7, 0, 42, true, true, 0, 5, null],      // nothing to mark
    ['chat', 0, 0, 42, true, true, 0, 0, null],      // the global room: counted here only
  ];
  for (const [view, room, unread, seq, now, focused, unreadAfter, globalAfter, request] of cases) {
    const { T, S, c, calls, env } = chatPage();
    env.focused = () => focused;
    S.view = view;
    c.rooms = [{ id: 0, kind: 'global' }, { id: 7, kind: 'private', unread }];
    c.room = room;
    c.seq = seq;
    c.globalNew = 5;
    T.chatMarkRead(now);
    const sent = calls.map((k) => k.args.method + ' ' + k.args.path + ' ' + JSON.stringify(k.args.body));
    const label = JSON.stringify([view, room, now, focused]);
    assert.deepEqual(sent, request ? [request] : [], label);
    assert.deepEqual([c.rooms[1].unread, c.globalNew], [unreadAfter, globalAfter], label);
  }
});

test('lines of the events: what counts, what notifies (never a muted sender), what brings the overview again', () => {
  const line = (over) => ({ id: 100, room: 7, user: 2, name: 'Bo', text: 'hello', at: 1, ...over });
  // [label, line, view, open room, focused, rooms changed, private unread after, global new after, notes]
  const cases = [
    ['a private line while away', line(), 'home', 0, false, false, 1, 0, [['Kestrune · Bo', 'hello']]],
    ['from a muted player: counted, not announced', line({ name: 'Cy' }), 'home', 0, false, false, 1, 0, []],
    ['this player\'s own line', line({ user: 1, name: 'Ana' }), 'home', 0, false, false, 0, 0, []],
    ['a blocked author (case ignored)', line({ name: 'DAN' }), 'home', 0, false, false, 0, 0, []],
    ['an info line', line({ info: true }), 'home', 0, false, true, 0, 0, []],
    ['a line of a room not listed', line({ room: 9 }), 'home', 0, false, true, 0, 0, [['Kestrune · Bo', 'hello']]],
    ['the open private room, looked at', line(), 'chat', 7, true, false, 0, 0, []],
    ['the open private room, window away', line(), 'chat', 7, false, false, 1, 0, [['Kestrune · Bo', 'hello']]],
    ['a global line elsewhere', line({ room: 0 }), 'home', 0, false, false, 0, 1, []],
    ['a global line with the global room open, away', line({ room: 0 }), 'chat', 0, false, false, 0, 0, []],
    ['a line already kept', line({ id: 5 }), 'home', 0, false, false, 0, 0, []],
  ];
  for (const [label, l, view, room, focused, changed, unread, globalNew, notes] of cases) {
    const p = chatPage();
    p.env.focused = () => focused;
    p.S.view = view;
    p.S.mutedNames = ['Cy'];
    Object.assign(p.c, {
      me: { id: 1, name: 'Ana' }, blocked: ['dan'], room,
      rooms: [{ id: 0, kind: 'global' }, { id: 7, kind: 'private', unread: 0, members: [] }],
    });
    p.c.loaded[7] = true;
    p.c.lines[7] = [{ id: 5, room: 7, user: 2, name: 'Bo', text: 'old', at: 0 }];
    assert.equal(p.T.chatTakeLine(l), changed, label);
    assert.deepEqual([p.c.rooms[1].unread, p.c.globalNew], [unread, globalNew], label);
    assert.deepEqual(p.notes, notes, label);
  }
});

test('a sent line stored from the send\'s answer shows once when the events bring it again', async () => {
  const sent = { id: 77, room: 0, user: 1, name: 'Ana', text: 'hi all', at: 5 };
  const { T, c, calls } = chatPage(scripted({
    overview: [OVERVIEW], history: [{ ok: true, lines: [], more: false }], send: [{ ok: true, line: sent }],
    events: [{ ok: true, seq: 11, lines: [sent] }, SIGN_IN],
  }));
  c.loaded[0] = true;
  c.lines[0] = [];
  c.draft = '  hi all ';
  await T.chatSend();
  assert.deepEqual(plain(calls.map((k) => [k.args.method, k.args.path, k.args.body])), [['POST', '/api/v1/chat/rooms/0/messages', { text: 'hi all' }]]);
  assert.deepEqual([c.sending, c.draft], [false, '']);
  c.seq = 10;
  await T.chatLoop();
  assert.deepEqual(plain(c.lines[0]).map((l) => l.id), [77]);
});

test('a refused send keeps the draft and clears the sending flag', async () => {
  const { T, c } = chatPage(() => Promise.reject('bridge refused'));
  c.draft = 'hello';
  await assert.rejects(T.chatSend());
  assert.deepEqual([c.sending, c.draft], [false, 'hello']);
});

test('chat paths are made of integers only; names travel in bodies', async () => {
  const { T, c, calls } = chatPage();
  c.rooms = [{ id: 0, kind: 'global' }, { id: 7, kind: 'private', members: [] }];
  c.room = 7;
  await T.chatBlock('../../x?y', true);
  c.leaveArmed = 0;
  assert.deepEqual(plain(calls.map((k) => [k.args.path, k.args.body])), [['/api/v1/chat/block', { name: '../../x?y', block: true }], ['/api/v1/chat', null]]);
  c.rooms = [{ id: '7/../../admin', kind: 'private' }];
  await T.chatOverview();
  assert.deepEqual(plain(c.rooms), [], 'a room whose id is no integer is not taken');
});

test('the log hides muted players\' lines, keeps info lines, and shows every text as text', () => {
  const { T, S, c } = chatPage();
  S.mutedNames = ['Cy'];
  c.me = { id: 1, name: 'Ana' };
  c.loaded[0] = true;
  c.lines[0] = [
    { id: 1, room: 0, user: 3, name: 'Cy', text: 'muted words', at: 1000 },
    { id: 2, room: 0, user: 2, name: '"><img src=x onerror=alert(1)>', text: '<b>bold</b>', at: 1000 },
    { id: 3, room: 0, name: 'Cy', info: true, text: 'Cy joined', at: 90000 },
  ];
  const html = T.chatLogHtml();
  assert.doesNotMatch(html, /muted words/);
  assert.match(html, /Cy joined/);
  assert.doesNotMatch(html, /<img|<b>bold/);
  assert.match(html, /data-chatname="&quot;&gt;&lt;img src=x onerror=alert\(1\)&gt;"/);
  assert.equal((html.match(/class="chat-day"/g) || []).length, 2, 'a separator before each new day');
  c.lines[0] = [];
  assert.match(T.chatLogHtml(), /Nothing said yet\. Say hello\./);
  c.loaded[0] = false;
  assert.match(T.chatLogHtml(), /Looking…/);
});

test('room titles and second lines; the name menu for oneself offers only "Your page"', () => {
  const { T, c } = chatPage();
  c.me = { id: 1, name: 'Ana' };
  c.onlineCount = 12;
  const room = (members, name) => ({ id: 4, kind: 'private', name, members });
  const cases = [
    [{ id: 0, kind: 'global' }, 'Kestrune chat', 'everyone · 12 online'],
    [room([{ name: 'ana', online: true }, { name: 'Bo', online: true }]), 'Bo', 'online'],
    [room([{ name: 'Ana', online: true }, { name: 'Bo', online: false }]), 'Bo', 'offline'],
    [room([{ name: 'Ana', online: true }, { name: 'Bo', online: true }, { name: 'Cy', online: false }]), 'Bo, Cy', '3 players · 1 online'],
    [room([{ name: 'Ana', online: true }], 'Planning'), 'Planning', 'just you'],
    [room([{ name: 'Ana', online: true }]), 'Just you', 'just you'],
  ];
  for (const [r, title, sub] of cases) assert.deepEqual([T.chatTitle(r), T.chatRoomSub(r)], [title, sub]);
  assert.deepEqual(T.chatMenuHtml('ANA').match(/<button[^>]*>[^<]*/g).map((b) => b.replace(/<button[^>]*>/, '')), ['Your page']);
  c.blocked = ['bo'];
  c.rooms = [room([{ name: 'Ana' }])];
  c.room = 4;
  assert.deepEqual(T.chatMenuHtml('Bo').match(/<button[^>]*>[^<]*/g).map((b) => b.replace(/<button[^>]*>/, '')),
    ['Message', 'Invite to this chat', 'Add friend', 'Their page · Report', 'Unblock']);
});

test('the name menu sits under the name, inside the window, or above it near the bottom', () => {
  const { T } = chatPage();
  const win = { width: 1000, height: 700 };
  const menu = { width: 200, height: 180 };
  const cases = [
    [{ left: 100, top: 100, bottom: 120 }, { left: 100, top: 124 }],
    [{ left: 950, top: 100, bottom: 120 }, { left: 792, top: 124 }],
    [{ left: 2, top: 100, bottom: 120 }, { left: 8, top: 124 }],
    [{ left: 100, top: 600, bottom: 620 }, { left: 100, top: 416 }],
    [{ left: 100, top: 150, bottom: 170 }, { left: 100, top: 174 }],
  ];
  for (const [anchor, at] of cases) assert.deepEqual(plain(T.chatMenuPlace(anchor, menu, win)), at);
  assert.deepEqual(plain(T.chatMenuPlace({ left: 10, top: 100, bottom: 120 }, { width: 200, height: 690 }, win)), { left: 10, top: 8 });
});

test('Leave asks twice within 4 s; the global room offers none', async () => {
  const { T, S, c, calls, env } = chatPage();
  let now = 100000;
  env.now = () => now;
  c.rooms = [{ id: 0, kind: 'global' }, { id: 7, kind: 'private', members: [{ name: 'Ana' }, { name: 'Bo' }] }];
  c.me = { id: 1, name: 'Ana' };
  c.room = 7;
  S.view = 'home';
  await T.chatLeave();
  assert.match(T.chatHeadHtml(), /Sure\? Leave/);
  now += 4100;
  assert.doesNotMatch(T.chatHeadHtml(), /Sure\? Leave/);
  await T.chatLeave();   // armed again
  now += 1000;
  await T.chatLeave();   // the second press leaves
  assert.deepEqual(chatCalls(calls).slice(0, 2), ['POST /api/v1/chat/rooms/7/leave', 'GET /api/v1/chat']);
  assert.equal(c.room, 0);
  c.room = 0;
  assert.doesNotMatch(T.chatHeadHtml(), /Leave/);
});

test('with the Chat page open against a failing server, the keeper asks nothing while the loop backs off', async () => {
  let t = 0;
  const asked = [];
  const { T, S, env } = chatPage((name, args) => {
    if (args.path === '/api/v1/chat') asked.push(t);
    return DOWN;
  });
  const pauses = [];
  env.now = () => t;
  env.sleep = (ms) => new Promise((resolve) => pauses.push({ at: t + ms, resolve }));
  env.focused = () => true;
  S.view = 'chat';
  const settle = async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r)); };
  // A minute of the page: the keeper's tick every 4 s, the loop's pauses ending on time.
  for (; t <= 60000; t += 1000) {
    for (const p of pauses.filter((q) => q.at <= t)) {
      pauses.splice(pauses.indexOf(p), 1);
      p.resolve();
    }
    if (t % 4000 === 0) T.chatEnsure();
    await settle();
  }
  // The loop's own overviews alone: 3, 6, 9, 12 and 15 s apart.
  assert.deepEqual(asked, [0, 3000, 9000, 18000, 30000, 45000]);
});
