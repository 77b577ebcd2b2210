// The text fields' own undo history in the real window, keys through the X
// server: a letter made with a dead key, keys the player name refuses at its
// longest, and the map search drawn again by the answer of Look for new
// maps. Each key sequence of the player name is played first in a plain field
// of the web view itself (in a frame of its own, which the page's history
// never reaches), whose own history is the reference where it holds.
//   TARN_BIN_DIR  the folder holding tarn-launcher and tarn-fake-game
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow } from './webdriver.mjs';
import { makeProject, removeTemp } from './test_project.mjs';
import { fieldKeys, typing } from './field_keys.mjs';

const binDir = builtPrograms();

let closeWindow;
let driver;
let pressAndWait;
let temp;
let keys;

const inPage = (script, args) => driver.inPage(script, args);

before(async () => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-fields-'));
  const { project } = makeProject(temp, binDir);
  ({ driver, close: closeWindow, pressAndWait } = await openWindow({ project, temp }));
  keys = fieldKeys(driver, pressAndWait);
});

after(async () => {
  if (closeWindow) await closeWindow();
  removeTemp(temp);
});

// VIEW on a page loaded again: the web view's own history for the whole page starts empty.
async function freshView(view) {
  await driver.reloadWith({ 'tarn.supportNever': 'true' }, '#' + view);
  await driver.until(() => inPage(`return location.hash === '#' + arguments[0];`, [view]), view);
}

const shown = (id) => keys.shown(id);
const playKeys = (id, what, sequence, found) => keys.play(id, what, sequence, found);

const LONGEST = 'a'.repeat(24);  // as long as the player name takes

// [what, [key, the player name shown after it]..., how many of the keys the
// web view's own field gives the same for (all when left out)]
const NAME_KEYS = [
  ['a dead key\'s letter after a moved caret is undone and redone', [...typing('ab'), ['Left', 'a|b'], ['dead_acute', 'a\u00b4|b'],
    ['e', 'aé|b'], ['ctrl+z', 'a|b'], ['ctrl+y', 'aé|b'], ['ctrl+z', 'a|b'], ['ctrl+z', '|'], ['ctrl+shift+z', 'ab|'], ['ctrl+shift+z', 'aé|b']]],
  ['a dead key\'s letter typed over a selection gives the selection back undone', [...typing('abc'), ['ctrl+a', '[abc]'],
    ['dead_acute', '\u00b4|'], ['e', 'é|'], ['ctrl+z', '[abc]'], ['ctrl+z', '|'], ['ctrl+y', 'abc|'], ['ctrl+y', 'é|']]],
  // The web view's own field keeps what could be redone past a composed
  // letter: its redo then gives "éabc", a text it never held.
  ['a new dead key\'s letter after an undo leaves nothing to redo', [...typing('abc'), ['ctrl+z', '|'], ['dead_acute', '\u00b4|'],
    ['e', 'é|'], ['ctrl+y', 'é|'], ['ctrl+z', '|'], ['ctrl+y', 'é|']], 6],
  // The web view's own field makes a step of each key it refuses: its first undo shows nothing.
  ['keys the name refuses at its longest are no step: the first undo undoes the typing', [['b', 'b|'], ['ctrl+a', '[b]'], ...typing(LONGEST),
    ['End', LONGEST + '|'], ['x', LONGEST + '|'], ['y', LONGEST + '|'], ['z', LONGEST + '|'], ['ctrl+z', '[b]'], ['ctrl+y', LONGEST + '|']], 30],
  ['a refused key and a refused dead key\'s letter after an undo leave what could be redone', [...typing(LONGEST),
    ['ctrl+a', `[${LONGEST}]`], ['BackSpace', '|'], ['ctrl+z', `[${LONGEST}]`], ['End', LONGEST + '|'], ['x', LONGEST + '|'],
    ['dead_acute', LONGEST + '\u00b4|'], ['e', LONGEST + '|'], ['ctrl+y', '|']]],
];

test('the player name\'s history takes a dead key\'s letter as the web view\'s own field does, and no step of a key it refuses', { timeout: 600000 }, async () => {
  const found = [];
  for (const [what, sequence, plainAgrees = sequence.length] of NAME_KEYS) {
    await freshView('settings');
    // A plain field of the web view beside the page's, as long at most: the reference.
    await keys.plainField('text', 24);
    await playKeys('plain', what, sequence.slice(0, plainAgrees), found);
    await inPage(`document.getElementById('plainFrame').remove();
      const f = document.getElementById('playerName');
      f.value = '';
      f.focus();`);
    await playKeys('playerName', what, sequence, found);
    // The stored name follows the field, its undos and redos too.
    const [value, stored] = await inPage(`return [document.getElementById('playerName').value, localStorage.getItem('tarn.playerName')];`);
    if (stored !== JSON.stringify(value || 'Commander')) found.push(`${what}: the name stored is ${stored} for "${value}"`);
  }
  assert.deepEqual(found, []);
});

test('the map search drawn again by the answer of Look for new maps keeps its history, its text, caret and focus', { timeout: 120000 }, async () => {
  await freshView('maps');
  await inPage(`const f = document.getElementById('mapSearch');
    f.value = '';
    f.focus();`);
  const found = [];
  await playKeys('mapSearch', 'typed', [...typing('bulk'), ['space', 'bulk |'], ['1', 'bulk 1|'], ['BackSpace', 'bulk |']], found);
  // Pressed with the focus kept in the field: the answer draws the page
  // again around it, and the field drawn again is the very field.
  await inPage(`window.searchBefore = document.getElementById('mapSearch');
    window.drawnAgain = false;
    new MutationObserver(() => { window.drawnAgain = true; }).observe(document.getElementById('view'), { childList: true, subtree: true, characterData: true });
    document.getElementById('refreshMaps').click();`);
  await driver.until(() => inPage(`const look = document.getElementById('refreshMaps');
    return drawnAgain && !!look && !look.disabled;`), 'the page drawn again');
  assert.equal(await inPage(`const f = document.getElementById('mapSearch');
    return f === searchBefore && document.activeElement === f;`), true, 'the search field kept, with the focus');
  assert.equal(await shown('mapSearch'), 'bulk |');
  await playKeys('mapSearch', 'drawn again', [['ctrl+z', '|'], ['ctrl+y', 'bulk |'], ['x', 'bulk x|'], ['ctrl+z', 'bulk |'], ['ctrl+z', '|']], found);
  assert.deepEqual(found, []);
});
