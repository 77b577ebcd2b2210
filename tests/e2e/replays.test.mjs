// The Replays page in the real window against the real back end, with the
// replay files a player's folder may hold: a name of 200 characters with no
// blank (in its cell and in Watch's toast), names that are not UTF-8 (two of
// them read the same once their odd bytes are replaced), and files under a
// replay's name that are no replay.
// Watch starts the fake game, which records the file it was handed.
//   TARN_BIN_DIR  the folder holding tarn-launcher and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow } from './webdriver.mjs';
import { gameRecord, makeProject, replayBytes, removeTemp } from './test_project.mjs';
import { FIT_CHECK, BY_DESIGN } from './page_fit.mjs';

const binDir = builtPrograms();

const LONG_NAME = 'TheLongEveningOnDurnmarchCrossing_'.repeat(6).slice(0, 200);
const ODD = 'Ann\uFFFD\uFFFD';  // how both names that are not UTF-8 read
const REFUSED = 'That file isn\'t a replay you can open: ';

let closeWindow;
let driver;
let temp;
let project;
let record;
const files = {};  // name on the page → [the file's path as bytes, its bytes]

const inPage = (script, args) => driver.inPage(script, args);

// Writes a replay file named NAME_BYTES (a Buffer: any bytes) into the
// replays folder, modified SECONDS after 2026-12-01, so the list's order
// (newest first) is known.
function writeReplay(replays, nameBytes, bytes, seconds) {
  const file = Buffer.concat([Buffer.from(replays + path.sep), nameBytes, Buffer.from('.VLDMReplay')]);
  fs.writeFileSync(file, bytes);
  const at = new Date(Date.UTC(2026, 11, 1) + seconds * 1000);
  fs.utimesSync(file, at, at);
  return file;
}

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-replays-'));
  ({ project, record } = makeProject(temp, binDir));
  const replays = path.join(project, 'replays');
  fs.mkdirSync(replays, { recursive: true });
  const army = (PlayerName, StartSpot) => ({ PlayerName, Faction: 1, Team: StartSpot, StartSpot, PlayerColor: StartSpot, Human: true, AIPersonality: '' });
  const good = replayBytes({ map: 'VLMP_009', armies: [army('Ann', 1), army('Bo', 2)] });
  const noise = Buffer.from([0x93, 0x1f, 0xd0, 0x00, 0x7b, 0xee, 0x11, 0x42]);
  // [name on the page, its occurrence there, name bytes, content, seconds]
  for (const [shown, nth, name, bytes, seconds] of [
    [ODD, 0, Buffer.from([0x41, 0x6e, 0x6e, 0xff, 0xfe]), good, 60],
    [ODD, 1, Buffer.from([0x41, 0x6e, 0x6e, 0xff, 0xfd]), Buffer.alloc(0), 50],
    ['No bytes', 0, Buffer.from('No bytes'), Buffer.alloc(0), 40],
    ['Noise', 0, Buffer.from('Noise'), noise, 30],
    [LONG_NAME, 0, Buffer.from(LONG_NAME), good, 20],
  ]) files[`${shown}#${nth}`] = [writeReplay(replays, name, bytes, seconds), bytes];

  ({ driver, close: closeWindow } = await openWindow({ project, temp, extra: { TARN_FAKE_GAME_RECORD: record }, scriptMs: 15000 }));
  await driver.pageDrawn();
});

after(async () => {
  if (closeWindow) await closeWindow();
  removeTemp(temp);
});

async function openReplays() {
  await driver.execute(`document.querySelector('.nav[data-view="replays"]').click();`);
  await driver.until(() => inPage(`return location.hash === '#replays' && document.querySelectorAll('#view [data-watch]').length === 5;`),
    'the five replays listed');
}

// Clicks the button ACTION ("watch" or "rehost") of the NTH row named NAME.
async function clickRow(name, nth, action) {
  const clicked = await inPage(`const rows = [...document.querySelectorAll('#view tr')].filter((tr) => {
      const b = tr.querySelector('td b');
      return b && b.textContent === arguments[0];
    });
    const button = rows[arguments[1]] && rows[arguments[1]].querySelector('[data-' + arguments[2] + ']');
    if (!button) return false;
    button.click();
    return true;`, [name, nth, action]);
  assert.ok(clicked, `no ${action} button on row ${nth} named ${name}`);
}

const clearToast = () => inPage(`const t = document.getElementById('toast'); t.textContent = ''; t.classList.remove('show');`);
const nextToast = (what) => driver.until(() => inPage(`const t = document.getElementById('toast');
  return t.classList.contains('show') && t.textContent;`), what, 20000);

test('a replay named with 200 characters and no blank breaks within its cell at the window\'s sizes', async () => {
  const sizes = [[1100, 700], [1320, 840], [1920, 1080]];
  for (const [width, height] of sizes) {
    await driver.setWindowRect({ width, height });
    await driver.until(async () => (await driver.execute('return innerWidth;')) === width, `the window at ${width} px`);
    await openReplays();
    const at = `${width} × ${height}`;
    // How far the view, or any box around it, scrolls sideways.
    const sideways = await inPage(`let most = 0;
      for (let el = document.getElementById('view'); el; el = el.parentElement) most = Math.max(most, el.scrollWidth - el.clientWidth);
      return Math.max(most, document.scrollingElement.scrollWidth - innerWidth);`);
    assert.equal(sideways, 0, `the page scrolls sideways by ${sideways} px at ${at}`);
    const cell = await inPage(`const named = (text) => [...document.querySelectorAll('#view td b')].find((x) => x.textContent === text);
      const b = named(arguments[0]);
      const line = named('Noise').getBoundingClientRect().height;
      const td = b.closest('td');
      const table = td.closest('table').getBoundingClientRect();
      const panel = td.closest('.panel').getBoundingClientRect();
      const r = b.getBoundingClientRect();
      return { lines: Math.round(r.height / line), inCell: r.right <= td.getBoundingClientRect().right + 1,
        inPanel: table.right <= panel.right + 1 };`, [LONG_NAME]);
    assert.ok(cell.lines >= 2, `the name takes ${cell.lines} line at ${at}`);
    assert.deepEqual([cell.inCell, cell.inPanel], [true, true], `the name passes its cell or the table its panel at ${at}`);
    const misfits = await driver.execute(FIT_CHECK, ['#view', BY_DESIGN]);
    assert.deepEqual(misfits, [], `at ${at}`);
  }
  await driver.setWindowRect({ width: 1320, height: 840 });
  await driver.until(async () => (await driver.execute('return innerWidth;')) === 1320, 'the window back at 1320 px');
});

test('Watch of the replay named with 200 characters and no blank gives a toast whose words stay in its box, inside the window', async () => {
  for (const [width, height] of [[1100, 700], [1320, 840], [1920, 1080]]) {
    const at = `${width} × ${height}`;
    await driver.setWindowRect({ width, height });
    await driver.until(async () => (await driver.execute('return innerWidth;')) === width, `the window at ${width} px`);
    await openReplays();
    fs.rmSync(record, { force: true });
    await clearToast();
    await clickRow(LONG_NAME, 0, 'watch');
    // Measured while it shows.
    const toast = await driver.until(() => inPage(`const t = document.getElementById('toast');
      if (!t.classList.contains('show') || !t.textContent) return null;
      const r = t.getBoundingClientRect();
      return { text: t.textContent, overflow: t.scrollWidth - t.clientWidth,
        inWindow: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight };`), `Watch's toast at ${at}`);
    assert.deepEqual(toast, { text: `Opening ${LONG_NAME}…`, overflow: 0, inWindow: true }, at);
    await driver.until(() => gameRecord(record), `the game started at ${at}`, 20000);
  }
  await driver.setWindowRect({ width: 1320, height: 840 });
  await driver.until(async () => (await driver.execute('return innerWidth;')) === 1320, 'the window back at 1320 px');
});

test('Watch and Rehost open the very file listed, and refuse one that is no replay in one sentence before anything starts', async () => {
  // [what, row name, its occurrence, Watch: the game's toast or the refusal's clause, Rehost's toast]
  const cases = [
    ['a name that is not UTF-8', ODD, 0, null, 'Set up as the replay was. Launch it here, or host it online from Multiplayer.'],
    ['its twin of the same text, no bytes', ODD, 1, 'no end to the text at byte 0', null],
    ['no bytes', 'No bytes', 0, 'no end to the text at byte 0', null],
    ['random bytes', 'Noise', 0, 'not a Durnmarch replay', null],
  ];
  for (const [what, name, nth, clause, rehosted] of cases) {
    const [file, bytes] = files[`${name}#${nth}`];
    await openReplays();
    fs.rmSync(record, { force: true });
    await clearToast();
    await clickRow(name, nth, 'watch');
    const watched = await nextToast(`Watch's toast: ${what}`);
    if (clause === null) {
      assert.equal(watched, `Opening ${name}…`, what);
      const got = await driver.until(() => gameRecord(record), `the game started on ${what}`, 20000);
      assert.equal(got.replay_size, bytes.length, `the game was handed another file than ${file}: ${JSON.stringify(got.args)}`);
    } else {
      assert.equal(watched, `Could not open it: ${REFUSED}${clause}.`, what);
      // The launch answered before the toast: a refused one started nothing.
      assert.equal(fs.existsSync(record), false, `the game started on ${what}`);
    }

    await openReplays();
    await clearToast();
    await clickRow(name, nth, 'rehost');
    const rehost = await nextToast(`Rehost's toast: ${what}`);
    if (clause === null) {
      assert.equal(rehost, rehosted, what);
      assert.equal(await inPage('return location.hash;'), '#play', what);
    } else {
      assert.equal(rehost, `That replay couldn't be read: ${REFUSED}${clause}.`, what);
      assert.equal(await inPage('return location.hash;'), '#replays', what);
    }
  }
});

test('the pages above drew and answered without a console error', () => {
  const errors = driver.output.split('\n').filter((l) => /\bCONSOLE\b.*\bERROR\b/.test(l));
  assert.deepEqual(errors, []);
});
