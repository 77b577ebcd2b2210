// The mods window's list in its two uses, loaded without a document: the
// sections, requires and conflicts, the lobby's missing-mods sentence and
// tags, and mod texts kept as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

function page() {
  const rc = recordingCore();
  return loadPage({ globals: { __TARN__: rc.tarn } }).TARN_APP_CORE;
}

const MODS = [
  { uid: 'fix', name: 'A fix', kind: 'Fix', note: 'Used by itself when that mod is on.', builtin: true },
  { uid: 'sim', name: 'Big <img src=x onerror=alert(1)>', version: '2', author: 'Ann', enabled: true, removable: true,
    requires: ['gone-uid', 'ui'], conflicts: ['sim2'] },
  { uid: 'sim2', name: 'Other sim', version: '1', enabled: true },
  { uid: 'ui', name: 'Hud', version: '1', ui_only: true, enabled: false },
  { uid: 'lib', name: 'Library', version: '1', selectable: false },
];

test('the skirmish use: install row, sections, requires, conflicts, Remove and switches; names stay text', () => {
  const { S, modsListHtml, modsNote } = page();
  S.mods = MODS;
  S.modsFor = 'skirmish';
  const html = modsListHtml();
  assert.equal(modsNote(), 'The sim mods turned on here are in every skirmish you start, and each game\'s replay names them.');
  assert.match(html, /id="modPath" placeholder="Drop a mod's \.zip or folder on this window, or paste its path here"/);
  assert.ok(html.includes('<b>Big &lt;img src=x onerror=alert(1)&gt;</b>'));
  assert.doesNotMatch(html, /<img/);
  assert.ok(html.includes("Needs a mod you don't have (gone-uid)"));
  assert.ok(html.includes("Can't be on with Other sim"));
  assert.match(html, /data-modremove="sim"/);
  assert.doesNotMatch(html, /data-modremove="sim2"/);  // not removable
  assert.match(html, /data-mod="sim" data-on="0">On</);
  assert.match(html, /data-mod="ui" data-on="1">Off</);
  const order = ['<h3>Sim mods', '<h3>UI mods', '<h3>Others', 'Not one to turn on: the game uses it itself.', '<h3>Built in, used by themselves'];
  const at = order.map((t) => html.indexOf(t));
  assert.ok(at.every((i, k) => i > 0 && (k === 0 || i > at[k - 1])), JSON.stringify(at));
});

test('the lobby use: the missing sentence, tags for a member, switches for the host', () => {
  const cases = [
    // [me, setup mods, switches, missing sentence]
    [7, [{ uid: 'sim' }], true, null],
    [8, [{ uid: 'sim' }, { uid: 'x', info: { name: 'Extra <b>' } }, { uid: 'y' }], false,
      "The lobby's battle has mods you don't have: <b>Extra &lt;b&gt;</b>, <b>y</b>. Put them in your mods folder, then press Look for new mods."],
    [8, [{ uid: 'y' }], false, "The lobby's battle has a mod you don't have: <b>y</b>. Put it in your mods folder"],
  ];
  for (const [me, mods, switches, missing] of cases) {
    const { S, modsListHtml, modsNote } = page();
    S.mods = MODS;
    S.modsFor = 'lobby';
    S.online = { me, lobby: { host_id: 7, members: [], setup: { mods, slots: [] } } };
    const html = modsListHtml();
    assert.doesNotMatch(html, /modPath|data-modremove|<h3>UI mods/);
    assert.equal(/data-lmod="sim" data-on="0"/.test(html), switches, `${me}`);
    if (!switches) assert.match(html, mods.some((x) => x.uid === 'sim') ? /<span class="tag accent">On<\/span>/ : /<span class="tag">Off<\/span>/);
    if (missing) assert.ok(html.includes(missing), html);
    else assert.doesNotMatch(html, /mod-missing/);
    assert.match(modsNote(), me === 7 ? /^The mods in this online battle/ : /^The host picks the mods/);
  }
  // The host of a resumed game sees tags too.
  const { S, modsListHtml } = page();
  S.mods = MODS;
  S.modsFor = 'lobby';
  S.online = { me: 7, lobby: { host_id: 7, setup: { mods: [], slots: [], resume: { name: 'x' } } } };
  assert.doesNotMatch(modsListHtml(), /data-lmod/);
});

// A name of 5,000 letters made the row 1,847 px tall, its switch far down the
// list, and the toast a wall of letters: each is shortened as the Skirmish
// heading is, the whole name in the title where there is an element for one.
test('a mod named by 5,000 letters is shortened in its row, the lobby\'s missing sentence and the toasts', async () => {
  const LONG = 'Verylongmod'.repeat(455).slice(0, 4990) + 'Cool Tails';
  const SHORT = LONG.slice(0, 40) + '…' + LONG.slice(-19);
  const long = { uid: 'long', name: LONG, version: '1', enabled: true, removable: true, conflicts: ['clash'] };
  const clash = { uid: 'clash', name: LONG + '2', version: '1', enabled: true };
  let mods = [long, clash];
  const rc = recordingCore((name) => {
    if (name === 'mods') return mods;
    if (name === 'mod_install') return { ok: true, name: LONG, folder: 'long' };
    return { ok: true };
  });
  const core = loadPage({ globals: { __TARN__: rc.tarn } }).TARN_APP_CORE;
  const { S, modsListHtml, part, noted } = core;
  S.mods = mods;
  S.modsFor = 'skirmish';
  const html = modsListHtml();
  assert.ok(html.includes('<b title="' + LONG + '">' + SHORT + '</b>'), 'the row');
  assert.ok(html.includes('Can\'t be on with <span title="' + LONG + '2">' + LONG.slice(0, 40) + '…' + (LONG + '2').slice(-19) + '</span></div>'), 'the clash');
  assert.ok(!html.includes(LONG + '<'), 'the whole name shows only as a title');

  S.modsFor = 'lobby';
  S.online = { me: 8, lobby: { host_id: 7, members: [], setup: { mods: [{ uid: 'gone', info: { name: LONG } }], slots: [] } } };
  assert.ok(modsListHtml().includes('you don\'t have: <b title="' + LONG + '">' + SHORT + '</b>. Put it'), 'the missing sentence');

  // Gone from the folder while on; then installed and removed again.
  mods = [clash];
  await part.openModsDialog('skirmish');
  mods = [long, clash];
  await part.installMods(['/x/long.zip']);
  S.mods = mods;
  await part.modsClick({ getAttribute: () => 'long' }, 'data-modremove');
  assert.deepEqual([...noted.toasts], [
    SHORT + ' was on and has gone from your mods folder: your battles play without it.',
    'Installed: ' + SHORT + '. Turn it on below.',
    SHORT + ' is out of your mods folder (kept in mods-removed beside it).',
  ]);
});

// A mods folder the player can't read is said by a sentence among the list's
// entries: the window shows it above the mods, and never draws it as a mod.
test('a mods folder that can\'t be read is said in the window, not listed as a mod', async () => {
  const SAID = "The mods in /home/p/mods aren't listed: /home/p: you can't open it <now>.";
  const sim = { uid: 'sim', name: 'Sim', version: '1', enabled: true };
  const rc = recordingCore((name) => (name === 'mods' ? [sim, SAID] : { ok: true }));
  const { S, modsListHtml, part } = loadPage({ globals: { __TARN__: rc.tarn } }).TARN_APP_CORE;
  S.modsFor = 'skirmish';
  await part.openModsDialog('skirmish');
  assert.equal(S.mods.filter((m) => !m.builtin).map((m) => m.uid).join(), 'sim');
  const html = modsListHtml();
  assert.ok(html.includes('<p class="mod-warn">' + SAID.replace(/'/g, '&#39;').replace('<now>', '&lt;now&gt;') + '</p>'), html);
  assert.equal(html.match(/data-mod="/g).length, 1, 'one switch: the sentence is no mod');
});
