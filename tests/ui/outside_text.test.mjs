// Text from outside the page (players' and maps' names, the server's lists)
// as the page draws it, loaded without a document: a name that could turn
// the words around it (right-to-left letters, a direction mark or
// override) is set apart in its own direction, control characters show as
// nothing, an avatar takes a whole first letter, and a list the server or
// a file didn't give says it couldn't be fetched, and why. The window test
// (tests/e2e/steady.test.mjs) measures where the words land.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

const RLO = '\u202E';
const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}';

function page(answer) {
  const rc = recordingCore(answer);
  return loadPage({ globals: { __TARN__: rc.tarn } }).TARN_APP_CORE;
}

test('a name that could turn the words around it is set apart; others show as they are, control characters as nothing', () => {
  const { nameHtml, outsideHtml } = page();
  const cases = [
    // [what, the name, its markup]
    ['a plain name', 'Ann', 'Ann'],
    ['markup in a name', 'Bo <b>&', 'Bo &lt;b&gt;&amp;'],
    ['an override never closed', 'Rex' + RLO + 'olleh', '<bdi>Rex' + RLO + 'olleh</bdi>'],
    ['Arabic ending in an override', 'مرحبا' + RLO, '<bdi>مرحبا' + RLO + '</bdi>'],
    ['Hebrew', 'שלום', '<bdi>שלום</bdi>'],
    ['a right-to-left mark', 'Cy\u200F', '<bdi>Cy\u200F</bdi>'],
    ['an isolate opened and never closed', '\u2067Dee', '<bdi>\u2067Dee</bdi>'],
    ['a family', FAMILY + 'Eve', FAMILY + 'Eve'],
    ['a bell, an escape and a NUL', 'A\u0007B\u001bC\u0000D', 'ABCD'],
    ['the controls of the upper half', 'E\u0085F\u009bG', 'EFG'],
  ];
  for (const [what, name, html] of cases) {
    assert.equal(nameHtml(name), html, what);
    assert.equal(outsideHtml(name), html, `${what}, as a text`);
  }
  // Cut, its whole name in the title, set apart all the same.
  const long = RLO + 'x'.repeat(100);
  assert.match(nameHtml(long), new RegExp('^<bdi title="' + long + '">' + RLO + 'x+…x+</bdi>$'));
  assert.equal(nameHtml('A\u0007' + 'x'.repeat(10)), 'Axxxxxxxxxx', 'a name that is short once its controls are gone has no title');
});

test('an avatar takes the first whole letter of a name, in capitals', () => {
  const { firstLetter } = page();
  const cases = [
    ['ann', 'A'],
    [FAMILY + 'Ann', FAMILY],
    ['\u{1F1EB}\u{1F1F7}Bo', '\u{1F1EB}\u{1F1F7}'],
    ['e\u0301\u0323cy', 'E\u0301\u0323'],
    ['\u0007\u001b Dee', 'D'],
    ['\u0000', ''],
    ['', ''],
  ];
  for (const [name, letter] of cases) assert.equal(firstLetter(name), letter, JSON.stringify(name));
});

test('the words after a live game\'s players and a mod\'s name stay outside their names', async () => {
  const { S, views, modsListHtml } = page();
  S.online = { ok: true, configured: true, user: 'Ann', member: false };
  S.vault = [];
  S.live = [{ game: 5, name: 'First', players: ['Rex' + RLO + 'olleh', 'Bo'], map: 'Basin', seconds: 900, watchable: true }];
  assert.ok(views.replays().includes('<bdi>Rex' + RLO + 'olleh</bdi>, Bo · on Basin · 15 min'));
  S.mods = [{ uid: 'turned', name: 'Rex' + RLO + 'olleh', version: '1.0', author: 'Zed', enabled: false, removable: true }];
  S.modsFor = 'skirmish';
  assert.ok(modsListHtml().includes('<b><bdi>Rex' + RLO + 'olleh</bdi></b> <span class="faint">v1.0 · Zed</span>'));
});

test('a list the server didn\'t give says it couldn\'t be fetched, and why, in place of an empty list', async () => {
  const NOT_READ = 'The server\'s answer isn\'t one the launcher can read.';
  const cases = [
    // [what, the answer of the list command, the words shown]
    ['refused in the back end\'s words', { ok: false, error: NOT_READ }, 'The vault\'s list couldn\'t be fetched: ' + NOT_READ],
    ['a refusal without words', { ok: false }, 'The vault\'s list couldn\'t be fetched: its answer couldn\'t be read'],
    ['an answer without a list', { ok: true, replays: 'none' }, 'The vault\'s list couldn\'t be fetched: its answer couldn\'t be read'],
  ];
  for (const [what, vault, said] of cases) {
    const p = page((name) => (name === 'online_replay_search' ? vault
      : name === 'online_live' ? { ok: false, error: 'Live games are down.' } : { ok: true }));
    p.S.online = { ok: true, configured: true, user: 'Ann', member: false };
    await p.part.loadVault();
    const html = p.views.replays();
    assert.ok(html.includes('<p class="mod-warn list-failed">' + said.replace(/'/g, '&#39;') + '</p>'), what);
    assert.ok(!html.includes('No online game has been played yet'), what);
    assert.ok(html.includes('The live games couldn&#39;t be fetched: Live games are down.'), `${what}: the live games`);
  }
  // Given again, the list shows and the words go.
  const p = page((name) => (name === 'online_replay_search' ? { ok: true, replays: [] } : name === 'online_live' ? { ok: true, live: [] } : { ok: true }));
  p.S.online = { ok: true, configured: true, user: 'Ann', member: false };
  await p.part.loadVault();
  assert.ok(p.views.replays().includes('No online game has been played yet'));
  assert.ok(!p.views.replays().includes('list-failed'));
});

test('the players\' list and the map vault that failed say so; so does a replays folder that couldn\'t be read', async () => {
  const p = page((name) => ({
    online_players: { ok: false, error: 'Players are resting.' },
    vault_maps: { ok: false, error: 'The map vault is shut.' },
    replays: { ok: false, error: 'The replays folder couldn\'t be read.' },
    saves: [],
    logs: [],
  }[name] ?? { ok: true }));
  const { S, part, views } = p;
  S.online = { ok: true, configured: true, user: 'Ann', member: false };
  await part.loadPlayers();
  const deadline = Date.now() + 5000;
  while (S.players === null && Date.now() < deadline) await new Promise((r) => setImmediate(r));
  assert.ok(views.players().includes('The players&#39; list couldn&#39;t be fetched: Players are resting.'));
  await part.loadMapVault();
  assert.ok(p.mapVaultView('').includes('The map vault&#39;s list couldn&#39;t be fetched: The map vault is shut.'));
  await p.loadLocalLists('replays');
  const html = views.replays();
  assert.ok(html.includes('Your replays couldn&#39;t be fetched: The replays folder couldn&#39;t be read.'));
  assert.ok(!html.includes('No replays yet'));
});

test('a name inside a plain sentence (the dock\'s line, a toast, a field\'s hint) is set apart by the isolating marks', () => {
  const { isolated, lobbyProblems } = page();
  const TURNER = 'Rex' + RLO + 'olleh';
  assert.equal(isolated('Ann'), 'Ann');
  assert.equal(isolated(TURNER), '\u2068' + TURNER + '\u2069');
  assert.equal(isolated('A\u0007' + TURNER), '\u2068A' + TURNER + '\u2069');
  const lobby = { host_id: 1, members: [{ id: 1, name: 'Ann', ready: true }, { id: 2, name: TURNER, ready: false }], setup: { slots: [] } };
  assert.ok(lobbyProblems(lobby).includes('Waiting for \u2068' + TURNER + '\u2069 to press Ready.'));
});
