// The dock's own rows (an update installing, a content download, an update
// offer, a content need, the Skirmish view's Launch) and the two long jobs
// behind them, loaded without a document against a recording back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

function page(invoke = () => ({ ok: true })) {
  const rc = recordingCore(invoke);
  const core = loadPage({ globals: { __TARN__: rc.tarn } }).TARN_APP_CORE;
  core.S.engines = [{ id: 'emberline-fork', name: 'Kestrune', version: 'ui-43' }];
  core.S.maps = [{ folder: 'VLMP_009', name: 'Dunes', players: 2, km: 10 }];
  core.part.fitSlots();
  return { ...core, calls: rc.calls };
}

const MIB = 1048576;
const LONG = 'Verylongmod'.repeat(455).slice(0, 4990) + 'Cool Tails';
const row = (s) => plain([s.led, s.title, s.sub, s.button]);

test('the dock table: state -> lamp, title, sub-line and button', () => {
  const cases = [
    // [name, state changes, [led, title, sub, button]]
    ['a game update installing', { updating: 'game', contentBusy: 'x' },
      ['busy', 'Downloading the game', '<span id="updateProgress">Downloading…</span>', { label: 'Working', disabled: true }]],
    ['the launcher updating', { updating: 'launcher' },
      ['busy', 'Updating the launcher', '<span id="updateProgress">Downloading…</span>', { label: 'Working', disabled: true }]],
    ['a content download', { contentBusy: '1 of 3: <Maps>, 5 MB and checked.' },
      ['busy', 'Downloading', '1 of 3: &lt;Maps&gt;, 5 MB and checked.', { label: 'Working', disabled: true }]],
    ['both offers: the game first', { update: { ok: true, configured: true, game: { version: 'ui-44', have: 'ui-43', bytes: 3 * MIB, notes: 'Faster' }, launcher: { version: '0.16', have: '0.15', bytes: 1 } } },
      ['update', 'Update available', 'The game: ui-44 (you have ui-43) · 3 MB · Faster · then the launcher&#39;s own', { label: 'Continue', update: 'game' }]],
    ['a game this PC lacks', { update: { ok: true, configured: true, game: { version: 'ui-44', have: '', bytes: 3 * MIB, notes: '' } } },
      ['update', 'One more download', 'The game isn&#39;t on this PC yet: ui-44 · 3 MB', { label: 'Continue', update: 'game' }]],
    ['a launcher update of 500 KB', { update: { ok: true, configured: true, launcher: { version: '0.16', have: '0.15', bytes: 512000 } } },
      ['update', 'Update available', 'The launcher: 0.16 (you have 0.15) · 500 KB', { label: 'Continue', update: 'launcher' }]],
    // no project folder: what is missing and how to name it, not the game's folder
    ['no project folder', { view: 'home', install: { ok: false, gameDir: '', source: 'not found', project: '' } },
      ['warn', 'Project folder not found', 'The project folder was not found (set TARN_PROJECT to it).', { label: 'Play', disabled: true }]],
    ['no project folder, a game found on this PC', { view: 'play', install: { ok: true, gameDir: '/g', project: '' } },
      ['warn', 'Project folder not found', 'The project folder was not found (set TARN_PROJECT to it).', { label: 'Play', disabled: true }]],
    ['a project, no game', { view: 'home', install: { ok: false, gameDir: '', source: 'not found', project: '/p' } },
      ['warn', 'Game not found', 'Velmora: Durnmarch wasn&#39;t found on this PC. Set its folder in Settings.', { label: 'Settings', go: 'settings' }]],
    ['a development copy has no offer', { view: 'home', update: { ok: true, configured: true, dev: true, launcher: { version: '1', have: '0', bytes: 1 } } },
      ['ok', 'Ready to play', 'Dunes · Window 1920x1080', { label: 'Play', go: 'play' }]],
    ['no server, no offer', { view: 'home', update: { ok: true, configured: false, game: { version: '1', have: '0', bytes: 1 } } },
      ['ok', 'Ready to play', 'Dunes · Window 1920x1080', { label: 'Play', go: 'play' }]],
    ['a content pack of 300 KB', { content: [{ id: 'a', name: 'Maps', installed: false, installable: true, neededBy: ['Kestrune ui-43'], downloadBytes: 300 * 1024 },
      { id: 'b', name: 'Unneeded', installed: false, installable: true, neededBy: [], downloadBytes: 5 * MIB },
      { id: 'c', name: 'Kept', installed: true, installable: true, neededBy: ['Kestrune ui-43'], downloadBytes: 5 * MIB }] },
      ['update', 'One more download', 'Maps · 0 MB, once', { label: 'Continue', content: 'all' }]],
    ['content packs with no size', { content: [{ id: 'a', name: 'Maps', installed: false, installable: true, neededBy: ['x'] },
      { id: 'b', name: 'Sounds', installed: false, installable: true, neededBy: ['x'], downloadBytes: 0 }] },
      ['update', 'One more download', 'Maps and Sounds · a download, once', { label: 'Continue', content: 'all' }]],
    ['the Skirmish view', { view: 'play' },
      ['ok', 'Ready', '2 armies · 1 AI · Multi-core · unit cap 1000', { label: 'Launch', id: 'launch', disabled: false }]],
    ['spectating, with mods on', { view: 'play', spectate: true, mods: [{ uid: 'a', enabled: true }, { uid: 'b', enabled: true }, { uid: 'c', enabled: true, ui_only: true }] },
      ['ok', 'Ready', '2 armies · 2 AI · you spectate · Multi-core · unit cap 1000 · 2 mods on', { label: 'Launch', id: 'launch', disabled: false }]],
    ['one mod on, one army', { view: 'play', mods: [{ uid: 'a', enabled: true }], slots: [{ kind: 'human' }, { kind: 'open' }] },
      ['warn', 'Launch needs two armies', '1 army · 0 AI · Multi-core · unit cap 1000 · 1 mod on', { label: 'Launch', id: 'launch', disabled: true }]],
    ['spectating with one AI', { view: 'play', spectate: true, slots: [{ kind: 'ai' }, { kind: 'open' }] },
      ['warn', 'Launch needs two armies', '1 army · 1 AI · you spectate · Multi-core · unit cap 1000', { label: 'Launch', id: 'launch', disabled: true }]],
    ['an engine that opens its menu only', { view: 'play', engines: [{ id: 'emberline-fork', launches: ['menu'] }], slots: [{ kind: 'human' }, { kind: 'open' }] },
      ['ok', 'Ready', '1 army · 0 AI · Multi-core · unit cap 1000', { label: 'Open', id: 'launch', disabled: false }]],
    ['an engine that starts no battle', { view: 'play', engines: [{ id: 'emberline-fork', launches: ['replay'] }] },
      ['warn', 'This game build starts no battle', '2 armies · 1 AI · Multi-core · unit cap 1000', { label: 'Launch', id: 'launch', disabled: true }]],
    ['the Skirmish view on a map the catalog lacks', { view: 'play', map: 'gone' },
      ['warn', 'You don\'t have this map.', '2 armies · 1 AI · Multi-core · unit cap 1000', { label: 'Launch', id: 'launch', disabled: true }]],
    ['a map the catalog lacks, for an engine that opens its menu only', { view: 'play', map: 'gone', engines: [{ id: 'emberline-fork', launches: ['menu'] }] },
      ['ok', 'Ready', '2 armies · 1 AI · Multi-core · unit cap 1000', { label: 'Open', id: 'launch', disabled: false }]],
    // the mods gone lead the line, their names shortened, so "gone" stays in view
    ['a mod gone', { view: 'play', mods: [{ uid: 'a', enabled: true }], modsGone: [{ uid: 'b', name: 'Cool Mod' }] },
      ['ok', 'Ready', 'Cool Mod gone · 2 armies · 1 AI · Multi-core · unit cap 1000 · 1 mod on', { label: 'Launch', id: 'launch', disabled: false }]],
    ['a mod named by 5,000 letters gone', { view: 'play', mods: [{ uid: 'a', enabled: true }], modsGone: [{ uid: 'b', name: LONG }] },
      ['ok', 'Ready', LONG.slice(0, 20) + '…' + LONG.slice(-9) + ' gone · 2 armies · 1 AI · Multi-core · unit cap 1000 · 1 mod on',
        { label: 'Launch', id: 'launch', disabled: false }]],
    ['two mods gone, one of them long', { view: 'play', modsGone: [{ uid: 'b', name: 'Beta' }, { uid: 'c', name: LONG }] },
      ['ok', 'Ready', 'Beta, ' + LONG.slice(0, 20) + '…' + LONG.slice(-9) + ' gone · 2 armies · 1 AI · Multi-core · unit cap 1000',
        { label: 'Launch', id: 'launch', disabled: false }]],
    // Home's map name shortened as well, so the window's size stays in view; the whole name is its title
    ['Home on a map named by 5,000 letters', { view: 'home', maps: [{ folder: 'VLMP_009', name: LONG, players: 2, km: 10 }] },
      ['ok', 'Ready to play', '<span title="' + LONG + '">' + LONG.slice(0, 20) + '…' + LONG.slice(-9) + '</span> · Window 1920x1080',
        { label: 'Play', go: 'play' }]],
  ];
  for (const [name, changes, expected] of cases) {
    const p = page();
    Object.assign(p.S, changes);
    p.part.fitSlots();  // as every drawing of the Skirmish page does
    assert.deepEqual(row(p.dockState()), expected, name);
  }
});

test('an update check that fails never replaces the offer held', async () => {
  const answers = [
    { ok: true, configured: true, launcher: { version: '2', have: '1', bytes: 1 } },
    { ok: false, error: 'the server can\'t be reached: refused' },
  ];
  const p = page((name) => (name === 'update_check' ? answers.shift() : { ok: true }));
  await p.checkUpdate();
  await p.checkUpdate();
  assert.equal(p.S.update.launcher.version, '2');
});

test('a refused or rejected install clears its busy field, so the dock leaves "Working"', async () => {
  const cases = [
    ['update refused', (n) => (n === 'update_install' ? { ok: false, error: 'the update isn\'t signed' } : { ok: true }), (p) => p.installUpdate('game'), 'updating'],
    ['update call rejected', (n) => { if (n === 'update_install') throw new Error('bridge gone'); return { ok: true }; }, (p) => p.installUpdate('launcher'), 'updating'],
    ['content refused', (n) => (n === 'content_install' ? { ok: false, error: 'bad' } : n === 'content' ? [] : { ok: true }), (p) => p.installContent('a'), 'contentBusy'],
    ['content call rejected', (n) => { if (n === 'content_install') throw new Error('gone'); return n === 'content' ? [] : { ok: true }; }, (p) => p.installContent('all'), 'contentBusy'],
  ];
  for (const [name, invoke, run, field] of cases) {
    const p = page(invoke);
    p.S.content = [{ id: 'a', name: 'A', installed: false, installable: true, neededBy: ['x'] }];
    await run(p);
    assert.equal(p.S[field], '', name);
    assert.notEqual(p.dockState().button.label, 'Working', name);
  }
});

test('content for "all" goes one pack at a time, numbered, and stops at the first failure', async () => {
  const seen = [];
  let p;
  const invoke = (name, args) => {
    if (name === 'content_install') {
      seen.push(p.S.contentBusy);
      return args.id === 'b' ? { ok: false, error: 'checksum' } : { ok: true, said: 'done' };
    }
    return name === 'content' || name === 'engines' ? { ok: false } : { ok: true };
  };
  p = page(invoke);
  p.S.content = ['a', 'b', 'c'].map((id) => ({ id, name: id.toUpperCase(), installed: false, installable: true, neededBy: ['x'], downloadBytes: 2 * MIB }));
  await p.installContent('all');
  assert.deepEqual(plain(seen), ['1 of 3: A, 2 MB and checked. A big one takes a few minutes.',
    '2 of 3: B, 2 MB and checked. A big one takes a few minutes.']);
  assert.deepEqual(plain(p.calls.filter((c) => c.name === 'content_install').map((c) => c.args.id)), ['a', 'b']);
  // One pack alone reads without its number.
  seen.length = 0;
  await p.installContent('a');
  assert.deepEqual(plain(seen), ['A, 2 MB and checked. A big one takes a few minutes.']);
});

test('after a game update the lists are read again and the update is asked for at once', async () => {
  const p = page((name) => (name === 'update_install' ? { ok: true, said: 'The game is now ui-44.' }
    : name === 'update_check' ? { ok: true, configured: true, launcher: { version: '2', have: '1', bytes: 1 } }
    : name === 'engines' || name === 'content' ? [] : { ok: true }));
  p.S.update = { ok: true, configured: true, game: { version: 'ui-44', have: 'ui-43', bytes: 1 } };
  await p.installUpdate('game');
  const names = p.calls.map((c) => c.name);
  assert.deepEqual(plain(names.filter((n) => n !== 'online_info')), ['update_install', 'engines', 'content', 'update_check']);
  assert.equal(p.dockState().button.update, 'launcher');
});
