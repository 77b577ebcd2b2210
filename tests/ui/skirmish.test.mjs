// The Skirmish page's arithmetic and the map grid, loaded without a document:
// fitting the armies to a map, the start markers, moving an army, the
// presets, the saved set-ups and the catalog filter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

function memoryStorage() {
  const items = {};
  return { items, getItem: (k) => (k in items ? items[k] : null), setItem: (k, v) => { items[k] = String(v); } };
}

const mapOfSize = (folder, players, extra = {}) => ({ folder, name: folder, players, km: 10, ...extra });

// A page whose catalog holds maps of 2, 4, 6 and 8 starts; BUILD is the game build.
function page({ build = 'ui-43', invoke } = {}) {
  const storage = memoryStorage();
  const globals = { localStorage: storage };
  let calls = [];
  if (invoke) {
    const rc = recordingCore(invoke);
    calls = rc.calls;
    globals.__TARN__ = rc.tarn;
  }
  const core = loadPage({ globals }).TARN_APP_CORE;
  core.S.engines = [{ id: 'emberline-fork', name: 'Kestrune', version: build }];
  core.S.maps = [mapOfSize('M2', 2), mapOfSize('M4', 4), mapOfSize('M6', 6), mapOfSize('M8', 8)];
  return { ...core, storage, calls };
}

const pick = (slots, ...keys) => slots.map((s) => keys.map((k) => s[k]));

test('a map of 6 starts after one of 2 adds open slots with the default colours, faction 3 and the default AI', () => {
  const { S, fitSlots } = page();
  S.map = 'M2';
  fitSlots();
  S.map = 'M6';
  fitSlots();
  assert.deepEqual(plain(pick(S.slots, 'spot', 'kind', 'color', 'faction', 'ai')), [
    [1, 'human', 3, 1, 'kestrune'], [2, 'ai', 1, 3, 'kestrune'], [3, 'open', 2, 3, 'kestrune'],
    [4, 'open', 4, 3, 'kestrune'], [5, 'open', 10, 3, 'kestrune'], [6, 'open', 9, 3, 'kestrune']]);
});

test('fitting: a cut player slot, spectating, the vanilla AIs and a colour out of range', () => {
  const cases = [
    // [name, set-up, expected [kind, ai, color] per slot]
    ['the player at start 5 of 8, then a map of 2: slot 1 becomes the player', (p) => {
      p.S.map = 'M8';
      p.fitSlots();
      p.S.slots[0].kind = 'ai';
      p.S.slots[4].kind = 'human';
      p.S.map = 'M2';
    }, [['human', 'kestrune', 3], ['ai', 'kestrune', 1]]],
    ['spectate on, then off, with slot 1 an AI and slot 2 open: slot 1 is the player again', (p) => {
      p.S.map = 'M2';
      p.S.slots = [{ kind: 'human', ai: 'kestrune' }, { kind: 'open' }];
      p.setSpectate(true);
      assert.deepEqual(plain(pick(p.S.slots, 'kind')), [['ai'], ['open']]);
      p.setSpectate(false);
    }, [['human', 'kestrune', 3], ['open', 'kestrune', 1]]],
    ['a stored colour of 25 takes the first colour no other slot has', (p) => {
      p.S.map = 'M4';
      p.S.slots = [{ kind: 'human', color: 3 }, { kind: 'ai', color: 25 }, { kind: 'open', color: 1 }, { kind: 'open', color: 4 }];
    }, [['human', 'kestrune', 3], ['ai', 'kestrune', 2], ['open', 'kestrune', 1], ['open', 'kestrune', 4]]],
    ['an AI the build lacks gives way to the default AI', (p) => {
      p.S.engines = [{ id: 'emberline-fork', version: 'ui-26' }];
      p.S.map = 'M2';
      p.S.slots = [{ kind: 'human' }, { kind: 'ai', ai: 'kestrune_advanced' }];
    }, [['human', 'kestrune', 3], ['ai', 'kestrune', 1]]],
  ];
  for (const [name, setUp, expected] of cases) {
    const p = page();
    setUp(p);
    p.fitSlots();
    assert.deepEqual(plain(pick(p.S.slots, 'kind', 'ai', 'color')), expected, name);
  }
});

test('switching to vanilla turns the project\'s AIs into their counterparts; switching back keeps them', () => {
  const { S, fitSlots, part } = page();
  S.map = 'M4';
  S.slots = [{ kind: 'human' }, { kind: 'ai', ai: 'kestrune_advanced' }, { kind: 'ai', ai: 'kestrune' }, { kind: 'ai', ai: 'rush' }];
  fitSlots();
  const change = (value) => part.skirmishChange({ value, getAttribute: (n) => (n === 'data-opt' ? 'KestruneMode' : null) }, 'data-opt');
  change('vanilla');
  assert.deepEqual(plain(pick(S.slots, 'ai').slice(1)), [['adaptive'], ['medium'], ['rush']]);
  change('kestrune');
  assert.deepEqual(plain(pick(S.slots, 'ai').slice(1)), [['adaptive'], ['medium'], ['rush']]);
});

test('choosing who plays: an AI on the own row spectates; the own entry elsewhere moves the player', () => {
  const { S, fitSlots, choosePlayer } = page();
  S.map = 'M4';
  fitSlots();
  choosePlayer(0, 'ai:rush');
  assert.equal(S.spectate, true);
  assert.deepEqual(plain(pick(S.slots, 'kind', 'ai').slice(0, 2)), [['ai', 'rush'], ['ai', 'kestrune']]);
  choosePlayer(2, 'human');
  assert.equal(S.spectate, false);
  assert.deepEqual(plain(pick(S.slots, 'kind')), [['ai'], ['ai'], ['human'], ['open']]);
});

test('start markers sit on the square preview with two decimals, coloured, numbered by team and titled', () => {
  const { S, fitSlots, spotMarkers } = page();
  const map = mapOfSize('W', 3, { size: [1024, 512], spots: [{ x: 0, z: 0 }, { x: 512, z: 256 }, { z: 10 }] });
  S.maps.push(map);
  S.map = 'W';
  fitSlots();
  S.slots[1].team = 2;
  S.slots[2] = { ...S.slots[2], kind: 'ai' };
  const html = spotMarkers(map, S.slots, 1, 'Ana <x>');
  const marks = [...html.matchAll(/<button class="([^"]*)" data-spot="(\d)" style="([^"]*)" title="([^"]*)">([^<]*)<\/button>/g)]
    .map((m) => m.slice(1));
  assert.deepEqual(marks, [
    ['spot-mark you', '0', 'left:0.00%;top:25.00%;background:#131cd3;', 'Start 1: Ana &lt;x&gt; (you) · free for all', ''],
    ['spot-mark sel', '1', 'left:50.00%;top:50.00%;background:#e80a0a;', 'Start 2: Kestrune AI: Intermediate · Team 2', '2'],
  ]);  // the third start has no x: not drawn
  S.slots[1].kind = 'open';
  assert.match(spotMarkers(map, S.slots, -1, 'A'), /class="spot-mark open" data-spot="1" style="left:50.00%;top:50.00%;" title="Start 2: Open"><\/button>/);
  assert.equal(spotMarkers(mapOfSize('N', 2), S.slots, 0, 'A'), '');  // no spots or size
});

test('moving the picked army swaps the armies but not the start numbers; its own start only keeps it picked', () => {
  const { S, fitSlots, moveToSpot, storage } = page();
  S.map = 'M4';
  fitSlots();
  S.selSlot = 1;
  moveToSpot(1);
  assert.equal(storage.items['tarn.slots'], undefined);  // nothing moved, nothing saved
  assert.equal(S.selSlot, 1);
  moveToSpot(3);  // an open start: the AI moves there and leaves its old start open
  assert.deepEqual(plain(pick(S.slots, 'spot', 'kind', 'color')), [[1, 'human', 3], [2, 'open', 4], [3, 'open', 2], [4, 'ai', 1]]);
  assert.equal(S.selSlot, 3);
  assert.deepEqual(JSON.parse(storage.items['tarn.slots']), plain(S.slots));
  S.selSlot = 1;  // an open row is no pick: the player's slot moves
  moveToSpot(2);
  assert.deepEqual(plain(pick(S.slots, 'kind')), [['open'], ['open'], ['human'], ['ai']]);
});

test('the presets fill the armies and keep factions and colours', () => {
  const cases = [
    ['duel', [['human', 'kestrune', 0], ['ai', 'kestrune', 0], ['open', 'kestrune', 0], ['open', 'kestrune', 0], ['open', 'kestrune', 0]], '1000', 'original'],
    ['ffa', [['human', 'kestrune', 0], ['ai', 'kestrune', 0], ['ai', 'kestrune_advanced', 0], ['ai', 'kestrune', 0], ['ai', 'kestrune_advanced', 0]], '2000', 'original'],
    ['big', [['human', 'kestrune', 1], ['ai', 'kestrune', 1], ['ai', 'kestrune', 1], ['ai', 'kestrune', 2], ['ai', 'kestrune', 2]], '8000', 'parallel'],
  ];
  for (const [name, slots, cap, sim] of cases) {
    const p = page();
    p.S.maps.push(mapOfSize('M5', 5));
    p.S.map = 'M5';
    p.S.spectate = true;
    p.S.options.UnitCap = '2000';
    p.S.options.AshvenSimOrder = 'original';
    p.fitSlots();
    p.S.slots[3].faction = 2;
    p.S.slots[3].color = 17;
    p.applyPreset(name);
    assert.equal(p.S.spectate, false, name);
    assert.deepEqual(plain(pick(p.S.slots, 'kind', 'ai', 'team')), slots, name);
    assert.deepEqual(plain([p.S.slots[3].faction, p.S.slots[3].color]), [2, 17], name);
    assert.deepEqual([p.S.options.UnitCap, p.S.options.AshvenSimOrder], [cap, sim], name);
    assert.equal(JSON.parse(p.storage.items['tarn.slots']).length, 5, name);
  }
});

test('saved set-ups: at most 30, one per name, the newest last, names cut to 40', () => {
  const { S, fitSlots, savePreset, storage } = page();
  S.map = 'M2';
  fitSlots();
  for (let i = 1; i <= 31; i++) savePreset('Setup ' + i);
  assert.equal(S.presets.length, 30);
  assert.equal(S.presets[0].name, 'Setup 2');
  savePreset('  Setup 5 ');
  assert.deepEqual(plain(S.presets.slice(-2).map((p) => p.name)), ['Setup 31', 'Setup 5']);
  assert.equal(S.presets.filter((p) => p.name === 'Setup 5').length, 1);
  savePreset('');  // the map's name
  assert.equal(S.presets.at(-1).name, 'M2');
  savePreset('x'.repeat(50));
  assert.equal(S.presets.at(-1).name, 'x'.repeat(40));
  assert.deepEqual(JSON.parse(storage.items['tarn.presets']), plain(S.presets));
  // A copy, not the live slots.
  S.slots[0].faction = 4;
  assert.equal(S.presets.at(-1).slots[0].faction, 1);
});

test('Load restores the set-up and switches the mods one by one; none picked loads and deletes nothing', async () => {
  const answers = { set_mod: (args) => (args.uid === 'bad' ? { ok: false, error: 'no' } : { ok: true }) };
  const p = page({ invoke: (name, args) => (answers[name] ? answers[name](args) : { ok: true }) });
  const { S, fitSlots, savePreset, loadPreset, deletePreset } = p;
  S.mods = [
    { uid: 'a', enabled: true }, { uid: 'b', enabled: false }, { uid: 'bad', enabled: false },
    { uid: 'ui', enabled: false, ui_only: true }, { uid: 'fix', builtin: true, enabled: false },
  ];
  S.map = 'M4';
  fitSlots();
  S.mods[0].enabled = false;
  S.mods[1].enabled = true;
  S.mods[2].enabled = true;
  S.options.UnitCap = '4000';
  savePreset('Mine');  // b and bad on
  S.mods[1].enabled = false;
  S.mods[2].enabled = false;
  S.mods[0].enabled = true;
  S.options.UnitCap = '500';
  S.map = 'M2';
  fitSlots();

  S.presetPick = '';
  await loadPreset();
  deletePreset();
  assert.equal(S.map, 'M2');
  assert.equal(S.presets.length, 1);
  assert.deepEqual(p.calls, []);

  S.presetPick = '0';
  await loadPreset();
  assert.equal(S.map, 'M4');
  assert.equal(S.slots.length, 4);
  assert.equal(S.options.UnitCap, '4000');
  assert.deepEqual(plain(p.calls), [
    { name: 'mods', args: {} },  // the list as it is now (this stand-in gives none, so the page keeps its own)
    { name: 'set_mod', args: { uid: 'a', on: false } },
    { name: 'set_mod', args: { uid: 'b', on: true } },
    { name: 'set_mod', args: { uid: 'bad', on: true } },
  ]);
  assert.deepEqual(S.mods.map((m) => m.enabled), [false, true, false, false, false]);  // the refused one stays
  assert.equal(p.noted.toasts.at(-1), 'Loaded Mine, but not its mods as saved. bad wasn\'t switched on: no.');
  deletePreset();
  assert.deepEqual(plain(S.presets), []);
});

test('Load says "Loaded" only of a whole set-up, else what was not switched and why, and which mods have gone', () => {
  const { S, loadedText } = page();
  const refusal = (name, on, error) => ({ name, on, error });
  const unreadable = '/p/launcher/settings.json can\'t be read (it is not valid JSON), so it was left as it is and nothing was saved.';
  const cases = [
    ['whole', 'M4', [], [], 'Loaded: Mine'],
    ['whole, its map gone', 'Gone', [], [], 'Loaded: Mine (you don\'t have its map)'],
    ['one refused, the reason made a sentence', 'M4', [refusal('Beta', true, 'no')], [],
      'Loaded Mine, but not its mods as saved. Beta wasn\'t switched on: no.'],
    ['refused for one reason, together', 'M4', [refusal('Alpha', true, unreadable), refusal('Beta', true, unreadable),
      refusal('Gamma', true, unreadable)], [],
      'Loaded Mine, but not its mods as saved. Alpha, Beta and Gamma weren\'t switched on: ' + unreadable],
    ['on and off apart', 'M4', [refusal('Alpha', false, 'x.'), refusal('Beta', true, 'x.')], [],
      'Loaded Mine, but not its mods as saved. Alpha wasn\'t switched off: x. Beta wasn\'t switched on: x.'],
    ['one gone', 'M4', [], ['Beta'],
      'Loaded Mine, but not its mods as saved. You don\'t have the mod Beta. Put it in your mods folder (Mods, Open mods folder), then Look for new mods.'],
    ['both, and the map gone', 'Gone', [refusal('Alpha', true, 'no')], ['Beta', 'c-uid'],
      'Loaded Mine (you don\'t have its map), but not its mods as saved. Alpha wasn\'t switched on: no. You don\'t have the mod Beta. ' +
      'You don\'t have the mod c-uid. Put them in your mods folder (Mods, Open mods folder), then Look for new mods.'],
  ];
  for (const [name, map, refused, gone, expected] of cases) {
    assert.equal(loadedText({ name: 'Mine', map }, refused, gone), expected, name);
  }
  assert.equal(S.maps.some((m) => m.folder === 'Gone'), false);
});

test('a saved set-up keeps the names of its mods beside their uids', () => {
  const { S, fitSlots, savePreset } = page();
  S.mods = [{ uid: 'a', name: 'Alpha', enabled: true }, { uid: 'b', enabled: true }, { uid: 'c', name: 'Off', enabled: false }];
  S.map = 'M2';
  fitSlots();
  const setup = savePreset('Mine');
  assert.deepEqual(plain([setup.mods, setup.modNames]), [['a', 'b'], { a: 'Alpha', b: 'b' }]);
});

test('the filter: words in name or folder, any case, and "8+" for eight starts or more', () => {
  const { S, filteredMaps } = page();
  S.maps = [mapOfSize('VLMP_002', 2, { name: 'Ashen Fields' }), mapOfSize('X8', 8, { name: 'Eight' }),
    mapOfSize('X10', 10, { name: 'Ten' }), mapOfSize('X12', 12, { name: 'Ashen Twelve' })];
  const cases = [
    [{ q: '', players: 0 }, ['VLMP_002', 'X8', 'X10', 'X12']],
    [{ q: '  vlmp_0 ', players: 0 }, ['VLMP_002']],
    [{ q: 'ASHEN', players: 0 }, ['VLMP_002', 'X12']],
    [{ q: '', players: 8 }, ['X8', 'X10', 'X12']],
    [{ q: '', players: 2 }, ['VLMP_002']],
    [{ q: 'ashen', players: 8 }, ['X12']],
  ];
  for (const [filter, folders] of cases) {
    S.filter = filter;
    assert.deepEqual(filteredMaps().map((m) => m.folder), folders, JSON.stringify(filter));
  }
});

// A name inside a sentence is shortened around "…" only when very long, by
// letters (never halving one made of two code units), so the sentence shows whole.
test('a very long name in a sentence keeps its start and its end around "…"', () => {
  const { shortName, noModText } = page();
  const long = 'Durnmarch'.repeat(556).slice(0, 5000);
  const cases = [
    // [name, shown]
    ['Beta', 'Beta'],
    ['x'.repeat(60), 'x'.repeat(60)],
    ['a'.repeat(30) + 'b'.repeat(31), 'a'.repeat(30) + 'b'.repeat(10) + '…' + 'b'.repeat(19)],
    [long, long.slice(0, 40) + '…' + long.slice(-19)],
    ['🗻'.repeat(70), '🗻'.repeat(40) + '…' + '🗻'.repeat(19)],
  ];
  for (const [name, shown] of cases) assert.equal(shortName(name), shown, name.slice(0, 20));
  // fewer letters where there is less room: the start keeps two thirds
  assert.equal(shortName(long, 30), long.slice(0, 20) + '…' + long.slice(-9));
  assert.equal(shortName('x'.repeat(30), 30), 'x'.repeat(30));
  assert.equal(noModText(long), 'You don\'t have the mod ' + long.slice(0, 40) + '…' + long.slice(-19) + '.');
});

// The deletes the page carries out itself on the map search are exactly
// those that leave it empty; every other edit, and a cut, is the field's own.
test('a delete that empties the map search is told from one that leaves text', () => {
  const { deleteEmptiesField } = page();
  const cases = [
    // [value, selection start, end, input type, empties]
    ['a', 1, 1, 'deleteContentBackward', true],
    ['a', 0, 0, 'deleteContentForward', true],
    ['a', 0, 0, 'deleteContentBackward', false],
    ['a', 1, 1, 'deleteContentForward', false],
    ['ab', 2, 2, 'deleteContentBackward', false],
    ['ab', 0, 2, 'deleteContentBackward', true],
    ['ab', 0, 2, 'deleteContentForward', true],
    ['ab', 0, 1, 'deleteContentBackward', false],
    ['ab', 0, 2, 'deleteByCut', false],
    ['ab', 0, 2, 'insertText', false],
    ['map 4', 5, 5, 'deleteSoftLineBackward', true],
    ['map 4', 3, 3, 'deleteSoftLineBackward', false],
    ['map 4', 0, 0, 'deleteHardLineForward', true],
    ['map 4', 2, 2, 'deleteEntireSoftLine', true],
    ['map 4', 5, 5, 'deleteWordBackward', false],
    ['m', 1, 1, 'deleteWordBackward', true],
    ['', 0, 0, 'deleteContentBackward', false],
  ];
  for (const [value, selectionStart, selectionEnd, type, empties] of cases) {
    assert.equal(deleteEmptiesField({ value, selectionStart, selectionEnd }, type), empties, JSON.stringify([value, selectionStart, selectionEnd, type]));
  }
});

test('a card: chosen mark, lazy preview or empty frame, the size line, "Yours", escaped names', () => {
  const { S, mapCard, mapGridHtml } = page();
  S.map = 'A';
  const card = mapCard({ folder: 'A', name: '<img src=x onerror=alert(1)>', players: 4, km: 20, preview: 'maps/a.png', source: 'yours' });
  assert.match(card, /^<button class="map-card sel" data-map="A" title="&lt;img src=x onerror=alert\(1\)&gt;">/);
  assert.match(card, /<img loading="lazy" src="\.\.\/cache\/maps\/a\.png" alt="">/);
  assert.match(card, /4 players · 20 km<span class="yours"> · Yours<\/span>/);
  const bare = mapCard({ folder: 'B', name: 'B', players: 2, km: 5 }, 'B', 'data-lmap');
  assert.match(bare, /class="map-card sel" data-lmap="B".*<span class="no-img"><\/span>/);
  assert.doesNotMatch(bare, /Yours/);
  S.maps = [{ folder: 'A', name: 'A', players: 2, km: 5 }];
  S.filter = { q: 'zzz', players: 0 };
  const labels = (html) => [...html.matchAll(/data-players="\d"(?: class="on")?>([^<]*)</g)].map((m) => m[1]);
  assert.deepEqual(labels(mapGridHtml('play')), ['All', '2', '4', '6', '8+']);
  assert.deepEqual(labels(mapGridHtml('maps')), ['All', '2 players', '4 players', '6 players', '8+ players']);
  assert.match(mapGridHtml('play'), /No map matches\./);
  assert.doesNotMatch(mapGridHtml('maps'), /id="mapSearch"/);  // the Maps frame holds the field
});

test('restriction chips: lit keys in the table\'s order, disabled when not editable', () => {
  const { toggledRestrict, restrictHtml } = page();
  assert.equal(toggledRestrict('', 'NUKET3ML'), 'NUKET3ML');
  assert.equal(toggledRestrict('NUKET3ML', 'T4'), 'T4,NUKET3ML');
  assert.equal(toggledRestrict('T4,NUKET3ML', 'T4'), 'NUKET3ML');
  assert.equal(toggledRestrict(null, 'AIR'), 'AIR');
  const html = restrictHtml('T4', false);
  assert.match(html, /class="chip on" data-restrict="T4" title="Can't be built" disabled>Experimentals</);
  assert.match(html, /class="chip" data-restrict="AIR" title="Allowed" disabled>/);
});

test('the map\'s hint speaks of numbers only when a marker carries one', () => {
  const cases = [
    // [teams of the two armies, the second start open, whether the hint names the numbers]
    [[0, 0], false, false],   // free for all: no numbers
    [[1, 2], false, true],
    [[0, 3], true, false],    // the numbered army's start is open
    [[5, 0], false, false],   // a team the markers don't number
  ];
  for (const [teams, open, numbered] of cases) {
    const { S, fitSlots, skirmishHtml } = page();
    S.maps = [mapOfSize('W', 2, { size: [512, 512], spots: [{ x: 10, z: 10 }, { x: 500, z: 500 }] })];
    S.map = 'W';
    fitSlots();
    teams.forEach((team, k) => { S.slots[k].team = team; });
    if (open) S.slots[1].kind = 'open';
    const hint = skirmishHtml().match(/<div class="spot-hint">([^<]*)<\/div>/)[1];
    assert.equal(hint, (numbered ? 'Numbers are teams. ' : '') + 'Pick a player, then click a start to move them.', JSON.stringify([teams, open]));
  }
});

test('an option group heading shows only over options the game build has', () => {
  const heads = (html) => [...html.matchAll(/<div class="opt-group">([^<]*)<\/div>/g)].map((m) => m[1]);
  const cases = [
    // [game build, the option groups shown]
    ['ui-35', ['Performance', 'Game', 'World']],   // no game mode before 43
    ['ui-43', ['Mode', 'Performance', 'Game', 'World']],
  ];
  for (const [build, groups] of cases) {
    const { S, skirmishHtml } = page({ build });
    S.map = 'M2';
    assert.deepEqual(heads(skirmishHtml()), groups, build);
  }
});

test('an option value the build lacks shows and launches as its default', () => {
  const { S, skirmishHtml, launchConfig } = page({ build: 'ui-35' });
  S.options.Victory = 'decapitation';
  S.map = 'M2';
  const html = skirmishHtml();
  assert.match(html, /<select data-opt="Victory"><option value="demoralization" selected>/);
  assert.doesNotMatch(html, /value="decapitation"/);
  assert.equal(launchConfig().options.Victory, 'demoralization');
  assert.doesNotMatch(html, /data-opt="KestruneMode"/);  // since 43
  assert.doesNotMatch(html, /data-campaign/);
});

test('the Selected map heading shortens a very long name as a sentence does, and keeps it whole in its title', () => {
  const long = 'Basinridge'.repeat(500);
  const cases = [
    // [the map's name, its folder, the heading]
    ['Dunes', 'M2', '<h2>Dunes</h2>'],
    ['', 'M2', '<h2>M2</h2>'],
    [long, 'M2', '<h2 title="' + long + '">' + long.slice(0, 40) + '…' + long.slice(-19) + '</h2>'],
    ['<b>' + long, 'M2', '<h2 title="&lt;b&gt;' + long + '">&lt;b&gt;' + long.slice(0, 37) + '…' + long.slice(-19) + '</h2>'],
  ];
  for (const [name, folder, heading] of cases) {
    const { S, skirmishHtml } = page();
    S.maps = [mapOfSize(folder, 2, { name })];
    S.map = folder;
    assert.equal(skirmishHtml().match(/Selected map<\/div>(<h2[^>]*>[^<]*<\/h2>)/)[1], heading, name.slice(0, 20));
  }
});

test('a big catalog\'s grid draws its first 60 cards; the count still names every match', () => {
  const { S, mapGridHtml, skirmishHtml } = page();
  S.maps = Array.from({ length: 500 }, (_, i) => mapOfSize('B' + String(i).padStart(3, '0'), 2 + (i % 6) * 2));
  S.map = 'B000';
  const count = (html) => (html.match(/class="map-card/g) || []).length;
  assert.equal(count(mapGridHtml('play')), 60);
  assert.match(skirmishHtml(), /500 of 500/);
  S.filter = { q: '', players: 8 };  // 8, 10 or 12 starts
  assert.match(skirmishHtml(), /249 of 500/);
  assert.equal(count(mapGridHtml('maps')), 60);
});

test('a mod that was on and whose folder went while another page was open is named by the dock and refused by Launch', async () => {
  const alpha = { uid: 'alpha', name: 'Alpha', enabled: true };
  const beta = { uid: 'beta', name: 'Beta', enabled: true };
  const cases = [
    // [what the mods list read again holds, the mods the dock names gone, Launch's toasts, the mods the battle gets]
    ['Beta gone', [alpha], ['Beta'], ['Could not start: You don\'t have the mod Beta.'], ['alpha']],
    ['Beta turned off elsewhere', [alpha, { ...beta, enabled: false }], [], [], ['alpha']],
    ['Beta gone, then back', [alpha], [], [], ['alpha', 'beta'], [alpha, beta]],
  ];
  for (const [name, list, goneNames, refusals, played, back] of cases) {
    let mods = list;
    const p = page({ invoke: (cmd) => (cmd === 'mods' ? mods : { ok: true }) });
    p.S.engines = [{ id: 'emberline-fork', name: 'Kestrune', version: 'ui-43', built: true, launches: ['skirmish'] }];
    p.S.mods = [{ ...alpha }, { ...beta }];
    p.S.map = 'M2';
    p.fitSlots();
    // away on another page, the list is read again on the way back
    await p.part.reloadMods();
    if (back) {
      mods = back;
      await p.part.reloadMods();
    }
    p.S.view = 'play';
    const sub = p.dockState().sub;
    assert.equal(goneNames.length ? sub.startsWith(goneNames.join(', ') + ' gone · 2 armies') : sub.endsWith(' on'), true, name + ': ' + sub);
    const launches = () => p.calls.filter((c) => c.name === 'launch');
    // the first Launch says what has gone and starts nothing; the next plays the mods there are
    await p.part.skirmishClick(null, '#launch');
    if (refusals.length) {
      assert.deepEqual(plain(p.noted.toasts.filter((t) => t.startsWith('Could not start'))), refusals, name);
      assert.equal(launches().length, 0, name);
      assert.equal(p.dockState().sub.endsWith(' · 1 mod on'), true, name);
      await p.part.skirmishClick(null, '#launch');
    }
    assert.deepEqual(plain(launches().map((c) => c.args.config.mods.map((m) => m.uid))), [played], name);
  }
});

test('the mods window read again names a mod that was on and has gone, once, and Launch then plays the mods there are', async () => {
  const p = page({ invoke: (cmd) => (cmd === 'mods' ? [{ uid: 'alpha', name: 'Alpha', enabled: true }] : { ok: true }) });
  p.S.engines = [{ id: 'emberline-fork', name: 'Kestrune', version: 'ui-43', built: true, launches: ['skirmish'] }];
  p.S.mods = [{ uid: 'alpha', name: 'Alpha', enabled: true }, { uid: 'beta', name: 'Beta', enabled: true }];
  p.S.map = 'M2';
  p.fitSlots();
  p.S.modsFor = 'skirmish';
  await p.part.modsClick(null, '#modsRescan');
  assert.deepEqual(plain(p.noted.toasts), ['Beta was on and has gone from your mods folder: your battles play without it.']);
  await p.part.skirmishClick(null, '#launch');
  assert.deepEqual(plain(p.calls.filter((c) => c.name === 'launch').map((c) => c.args.config.mods.map((m) => m.uid))), [['alpha']]);
});
