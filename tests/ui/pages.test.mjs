// Home, Maps, Settings and the information pages, loaded without a document:
// the crash note's rule, the crash report panel, the support reminder's
// three days, the Settings panels' conditions and the Maps page's head.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

function page() {
  const { tarn } = recordingCore();
  return loadPage({ globals: { __TARN__: tarn } }).TARN_APP_CORE;
}

const log = (engine, status, file) => ({ engine, status, file, started: 'Dec 1, 2026, 10:00 AM', bytes: 2048 });

test('the crash note follows this engine\'s newest log only', () => {
  const { S, views, crashedLog } = page();
  const cases = [
    // [logs, newest first; the crashed log shown or null]
    [[log('emberline-fork', 'crashed', '/a.log'), log('emberline-fork', 'closed', '/b.log')], '/a.log'],
    [[log('other', 'crashed', '/o.log'), log('emberline-fork', 'closed', '/b.log')], null],      // another engine's crash
    [[log('other', 'crashed', '/o.log'), log('', 'crashed', '/n.log')], '/n.log'],               // no engine named counts as ours
    [[log('emberline-fork', 'closed', '/b.log'), log('emberline-fork', 'crashed', '/a.log')], null], // an older crash
    [[], null],
  ];
  for (const [logs, file] of cases) {
    const got = crashedLog(logs);
    assert.equal(got ? got.file : null, file);
    S.logs = logs;
    const html = views.home();
    assert.equal(html.includes('Your last game crashed.'), file !== null);
    if (file) assert.match(html, new RegExp('data-log="' + file.replace('.', '\\.') + '">View its log'));
  }
});

test('Home says first why nothing can start: every command refused, or no project folder', () => {
  const cases = [
    // [refusal, install answer, the panel's title and words, or null]
    ['', { ok: false, project: '/p' }, null],
    ['', { ok: false, project: '' }, ['Project folder not found', 'The project folder was not found (set TARN_PROJECT to it).']],
    ['', { ok: true, project: '' }, ['Project folder not found', 'The project folder was not found (set TARN_PROJECT to it).']],
    ['Nobody <else> may write it.', { ok: false, project: '' }, ['The launcher can\'t work here', 'Nobody &lt;else&gt; may write it.']],
    ['', null, null],
  ];
  for (const [refused, install, shown] of cases) {
    const { S, views } = page();
    Object.assign(S, { refused, install });
    const panel = /^<section class="panel refused" id="refused">.*?panel-title">(.*?)<\/div>.*?mod-warn">(.*?)<\/p>/.exec(views.home());
    assert.deepEqual(panel && panel.slice(1), shown, JSON.stringify(install));
  }
});

test('the crash note offers sending only to a signed-in player', () => {
  const { S, views } = page();
  S.logs = [log('emberline-fork', 'crashed', '/a.log')];
  S.online = { ok: true, configured: true, user: null };
  assert.doesNotMatch(views.home(), /data-crash=/);
  S.online.user = 'Ann';
  assert.match(views.home(), /data-crash="\/a\.log">Send it to the developers/);
});

test('the crash report reads, fails or shows the tail, and Send waits for a good preview', () => {
  const { S, views } = page();
  const cases = [
    // [preview, busy, text shown, Send enabled]
    [null, false, 'Reading the log…', false],
    [{ error: 'That isn\'t one of the game\'s logs.' }, false, 'That isn&#39;t one of the game&#39;s logs.', false],
    [{ ok: true, bytes: 1572864, tail: 'line <1>\nFATAL: x' }, false, '1.5 MB, ending:', true],
    [{ ok: true, bytes: 300, tail: 'x' }, false, '1 KB, ending:', true],
    [{ ok: true, bytes: 300, tail: 'x' }, true, '1 KB, ending:', false],
  ];
  for (const [preview, busy, text, enabled] of cases) {
    S.crash = { file: '/a.log', busy, preview };
    const html = views.home();
    assert.ok(html.includes(text), text);
    assert.equal(/id="crashSend">/.test(html), enabled, text);
    assert.doesNotMatch(html, /line <1>/);
  }
  // The note typed so far is drawn again with the report.
  S.crash = { file: '/a.log', busy: false, preview: null, note: 'walls "here"' };
  assert.match(views.home(), /id="crashNote"[^>]*value="walls &quot;here&quot;"/);
});

test('the support reminder waits three days and never shows after "Don\'t show again"', () => {
  const { supportDue } = page();
  const monday = Date.UTC(2026, 11, 7, 9, 0, 0);
  const hour = 3600000;
  const cases = [
    [monday, 0, false, true],                     // never shown
    [monday + 72 * hour - 1, monday, false, false], // Thursday, a moment before the hour
    [monday + 72 * hour, monday, false, true],    // Thursday of the same hour
    [monday + 1000 * hour, monday, true, false],  // never again
    [monday, NaN, false, true],
  ];
  for (const [now, shownAt, never, due] of cases) assert.equal(supportDue(now, shownAt, never), due, `${now - shownAt} ${never}`);
});

test('Settings shows "Find it again" only while the player\'s own folder is set, and the panels by their conditions', () => {
  const { S, views } = page();
  S.install = { ok: true, gameDir: '/games/Velmora', gameVersion: '1.6', setDir: '' };
  let html = views.settings();
  assert.match(html, /id="gameDir" value=""/);
  assert.doesNotMatch(html, /autoGameDir/);
  assert.match(html, /tag accent">Found/);
  assert.doesNotMatch(html, /Muted players/);   // no server configured
  assert.doesNotMatch(html, /Downloads/);        // no content packs
  S.install = { ok: false, error: 'Velmora: Durnmarch wasn\'t found.', setDir: '/my "game"' };
  S.online = { ok: true, configured: true, user: null };
  S.content = [{ id: 'pack', name: 'Pack', installed: false, installable: true, downloadBytes: 3145728 }, { id: 'x', name: 'X', installed: true }];
  S.mutedNames = ['<Troll>'];
  html = views.settings();
  assert.match(html, /value="\/my &quot;game&quot;"/);
  assert.match(html, /id="autoGameDir">Find it again/);
  assert.match(html, /not found/);
  assert.match(html, /data-content="pack">Get it/);
  assert.match(html, /3 MB, once/);
  assert.match(html, /data-mutename="&lt;Troll&gt;">Show their chat/);
  S.contentBusy = 'pack';
  assert.match(views.settings(), /data-content="pack" disabled>Get it/);
  S.fullscreen = true;
  assert.match(views.settings(), /<select id="sizeSel" disabled>/);
});

// A maps folder the player can't read is said by a sentence among the maps:
// the Maps page shows it, and never takes it for a map.
test('a maps folder that can\'t be read is said on the Maps page, not listed as a map', async () => {
  const SAID = "Your own maps in /home/p/maps aren't listed: /home/p: you can't open it.";
  const { tarn } = recordingCore((name) => (name === 'maps' ? [{ folder: 'A', name: 'A', players: 2 }, SAID] : { ok: true, said: 'x' }));
  const { S, views, part } = loadPage({ globals: { __TARN__: tarn } }).TARN_APP_CORE;
  await part.readMapsAgain();
  assert.equal(S.maps.map((m) => m.folder).join(), 'A');
  const html = views.maps();
  assert.match(html, /1 maps from your own game/);
  assert.ok(html.includes('<p class="mod-warn">' + SAID.replace(/'/g, '&#39;') + '</p>'), html);
});

test('the Maps page offers the vault tab only to a signed-in player and draws the grid the map grid gives', () => {
  const { S, views, part } = page();
  S.maps = [{ folder: 'A', name: 'A', players: 2 }];
  let html = views.maps();
  assert.match(html, /1 maps from your own game/);
  assert.match(html, /data-folder="maps">Open maps folder/);
  assert.match(html, /id="refreshMaps">Look for new maps/);
  assert.match(html, /id="mapSearch"/);
  assert.doesNotMatch(html, /data-maptab/);
  part.mapGridHtml = (where) => '<div class="map-grid" data-where="' + where + '"></div>';
  S.online = { ok: true, configured: true, user: 'Ann' };
  html = views.maps();
  assert.match(html, /data-maptab="yours" class="on">Your maps/);
  assert.match(html, /data-where="maps"/);
});

// The About panel names the notices' file with this computer's folder
// separator, as the back end writes its own paths.
test('About names the licence notices with the separator of the back end\'s paths', () => {
  const cases = [
    // [the install answer, the file named]
    [{ ok: true, gameDir: '/home/ann/Games/Velmora', project: '/home/ann/kestrune' }, 'licenses/NOTICE.txt'],
    [{ ok: false, gameDir: '', project: '/opt/kestrune' }, 'licenses/NOTICE.txt'],
    [{ ok: true, gameDir: 'C:\\Games\\Velmora Durnmarch', project: 'C:\\Kestrune' }, 'licenses\\NOTICE.txt'],
    [{ ok: true, gameDir: 'D:\\Velmora' }, 'licenses\\NOTICE.txt'],
    [null, 'licenses/NOTICE.txt'],
  ];
  for (const [install, file] of cases) {
    const { S, views } = page();
    S.install = install;
    S.view = 'settings';
    assert.match(views.settings(), new RegExp('notices are in ' + file.replace(/[.\\]/g, '\\$&') + ' in the install'), JSON.stringify(install));
  }
});
