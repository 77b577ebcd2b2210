// A text field's own undo history, loaded without a document: which edits
// make one step, what Ctrl+Z and Ctrl+Shift+Z or Ctrl+Y then give back, and
// that nothing undone or redone is a text the field didn't hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';

const fields = () => loadPage().TARN_APP_CORE;

// 'du|' is "du" with the caret at its end; '[duel]' is "duel" all selected.
function state(text) {
  const open = text.indexOf('[');
  if (open >= 0) return { value: text.replace(/[[\]]/g, ''), start: open, end: text.indexOf(']') - 1 };
  const caret = text.indexOf('|');
  return { value: text.replace('|', ''), start: caret, end: caret };
}
const typed = (before, after) => ['insertText', before, after];
const back = (before, after) => ['deleteContentBackward', before, after];

// Each case plays its moves on a new history: [input type, state before,
// state after] for an edit, 'close' for a caret moved, 'undo' or 'redo' for
// a key; WANT is the field's text after each key, null where it stays.
const CASES = [
  ['typed and deleted one after another: one step', [
    typed('|', 'd|'), typed('d|', 'du|'), back('du|', 'd|'), back('d|', '|'),
    'undo', 'undo', 'redo', 'redo'], ['', null, '', null]],
  ['the map search emptied by Ctrl+A and BackSpace, then typed: one step after the first', [
    typed('|', 'basin|'), 'close', back('[basin]', '|'), typed('|', 'r|'), typed('r|', 'ri|'), 'close',
    ['deleteByCut', '[ri]', '|'], 'undo', 'undo', 'undo', 'undo', 'redo', 'redo', 'redo', 'redo'],
    ['ri', 'basin', '', null, 'basin', 'ri', '', null]],
  ['a caret moved ends the step, even back where it was', [
    typed('|', 'a|'), typed('a|', 'ab|'), 'close', typed('ab|', 'abc|'), 'undo', 'undo'], ['ab', '']],
  ['an edit from another caret than the last left starts a step', [
    typed('|', 'a|'), typed('a|', 'ab|'), typed('|ab', 'x|ab'), 'undo', 'undo'], ['ab', '']],
  ['each word deleted starts a step that typing goes on', [
    typed('|', 'ab cd|'), ['deleteWordBackward', 'ab cd|', 'ab |'], ['deleteWordBackward', 'ab |', '|'],
    typed('|', 'e|'), 'undo', 'undo', 'undo'], ['ab ', 'ab cd', '']],
  ['pastes are steps alone', [
    ['insertFromPaste', '|', 'ab|'], ['insertFromPaste', 'ab|', 'abab|'], 'undo', 'undo'], ['ab', '']],
  ['an edit after an undo drops what could be redone', [
    typed('|', 'ab|'), 'undo', typed('|', 'c|'), 'redo', 'undo', 'undo', 'redo'], ['', null, '', null, 'c']],
  ['an undo ends the step: typing after a redo is a new one', [
    typed('|', 'a|'), 'undo', 'redo', typed('a|', 'ab|'), 'undo'], ['', 'a', 'a']],
  ['a value the page set and told with no edit before it is a step alone', [
    typed('|', 'ab|'), ['', 'ab|', '|'], typed('|', 'c|'), 'undo', 'undo', 'undo'], ['', 'ab', '']],
  ['a key the field refused (text and selection as they were) is no step: the first undo undoes the typing', [
    typed('|', 'ab|'), 'close', typed('ab|', 'ab|'), 'undo', 'redo'], ['', 'ab']],
  ['a key the field refused after an undo leaves what could be redone', [
    typed('|', 'ab|'), back('[ab]', '|'), 'undo', 'close', typed('ab|', 'ab|'), 'redo'], ['ab', '']],
];

test('a text field\'s history: what makes a step, and what undo and redo give back', () => {
  const { newHistory, recordEdit, stepHistory } = fields();
  for (const [what, moves, want] of CASES) {
    const history = newHistory(state('|'));
    const held = new Set(['']);
    const got = [];
    for (const move of moves) {
      if (move === 'close') {
        history.open = false;
      } else if (move === 'undo' || move === 'redo') {
        const now = stepHistory(history, move);
        got.push(now && now.value);
        if (now) assert.ok(held.has(now.value), `${what}: ${move} gave "${now.value}", never held`);
      } else {
        const [inputType, before, after] = move;
        recordEdit(history, state(before), state(after), inputType);
        held.add(state(after).value);
      }
    }
    assert.deepEqual(got, want, what);
  }
});

test('an undo gives back the selection the edit began with; a redo the one it left', () => {
  const { newHistory, recordEdit, stepHistory } = fields();
  const history = newHistory(state('|'));
  recordEdit(history, state('|'), state('ridge|'), 'insertText');
  recordEdit(history, state('[ridge]'), state('|'), 'deleteByCut');
  assert.deepEqual(stepHistory(history, 'undo'), state('[ridge]'));
  assert.deepEqual(stepHistory(history, 'redo'), state('|'));
});

test('Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo; the keys that end a step', () => {
  const { historyKey, movesCaret } = fields();
  const key = (k, mods = {}) => ({ key: k, ctrlKey: true, shiftKey: false, altKey: false, metaKey: false, ...mods });
  const cases = [
    // [key, history key, moves the caret]
    [key('z'), 'undo', false],
    [key('Z'), 'undo', false],  // Caps Lock
    [key('Z', { shiftKey: true }), 'redo', false],
    [key('y'), 'redo', false],
    [key('Y', { shiftKey: true }), null, false],
    [key('z', { ctrlKey: false }), null, false],
    [key('z', { altKey: true }), null, false],
    [key('z', { metaKey: true }), null, false],
    [key('a'), null, true],
    [key('a', { ctrlKey: false }), null, false],
    [key('End', { ctrlKey: false }), null, true],
    [key('ArrowLeft', { ctrlKey: false, shiftKey: true }), null, true],
    [key('BackSpace', { ctrlKey: false }), null, false],
    [key('Shift', { ctrlKey: false, shiftKey: true }), null, false],
  ];
  for (const [k, way, moves] of cases) {
    assert.equal(historyKey(k), way, JSON.stringify(k));
    assert.equal(movesCaret(k), moves, JSON.stringify(k));
  }
});

// A stand-in for a text field of the page: its text, its selection, its id,
// whether it is in the page, and the most letters it takes.
function fakeField(id, text, longest = Infinity) {
  return { id, value: text, defaultValue: text, selectionStart: text.length, selectionEnd: text.length, isConnected: true, maxLength: longest };
}
const shown = (f) => (f.selectionStart === f.selectionEnd ? f.value.slice(0, f.selectionStart) + '|' + f.value.slice(f.selectionStart)
  : f.value.slice(0, f.selectionStart) + '[' + f.value.slice(f.selectionStart, f.selectionEnd) + ']' + f.value.slice(f.selectionEnd));

// Puts TEXT in place of FIELD's selection (nothing past its longest unless AS_SHOWN, a letter still being composed).
function replaceSelection(field, text, asShown = false) {
  const { value, selectionStart: start, selectionEnd: end } = field;
  if (!asShown && value.length - (end - start) + text.length > field.maxLength) return;
  field.value = value.slice(0, start) + text + value.slice(end);
  field.selectionStart = field.selectionEnd = start + text.length;
}

// Plays MOVE in FIELD as the window's web view tells it to the page (seen in
// the real window): 'type:x', 'back' (BackSpace), 'dead:é' (a dead key, then
// the letter it makes), 'left', 'end', 'selectAll', 'undo' or 'redo'
// (giving back the state the field then shows, or null).
function play(fields, field, move) {
  const key = (k, mods = {}) => fields.keyDown(field, { key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
  const edit = (inputType, isComposing, change) => {
    fields.beforeEdit(field, inputType, isComposing);
    change();
    fields.afterEdit(field, inputType, isComposing);
  };
  const [name, letter] = move.split(':');
  if (name === 'type') {
    key(letter);
    edit('insertText', false, () => replaceSelection(field, letter));
  } else if (name === 'back') {
    key('Backspace');
    edit('deleteContentBackward', false, () => {
      if (field.selectionStart === field.selectionEnd) field.selectionStart = Math.max(0, field.selectionStart - 1);
      replaceSelection(field, '');
    });
  } else if (name === 'dead') {
    // A selection is deleted as composing, before the composition starts;
    // the accent is shown, taken out, and the letter committed as composed.
    key('Unidentified');
    if (field.selectionStart !== field.selectionEnd) edit('deleteByComposition', true, () => replaceSelection(field, '', true));
    fields.compositionStart(field);
    edit('insertCompositionText', true, () => replaceSelection(field, '\u00b4', true));
    key('Unidentified');
    edit('deleteCompositionText', true, () => {
      field.selectionStart -= 1;
      replaceSelection(field, '', true);
    });
    key('Unidentified');
    edit('insertFromComposition', true, () => replaceSelection(field, letter));
  } else if (name === 'left' || name === 'end') {
    key(name === 'left' ? 'ArrowLeft' : 'End');
    field.selectionStart = field.selectionEnd = name === 'left' ? Math.max(0, field.selectionStart - 1) : field.value.length;
  } else if (name === 'selectAll') {
    key('a', { ctrlKey: true });
    field.selectionStart = 0;
    field.selectionEnd = field.value.length;
  } else {
    const way = key(name === 'undo' ? 'z' : 'y', { ctrlKey: true });
    assert.equal(way, name);
    const state = fields.step(field, way);
    if (!state) return null;
    Object.assign(field, { value: state.value, selectionStart: state.start, selectionEnd: state.end });
    return shown(field);
  }
  return undefined;
}

// [what, the field's first text and longest, moves, the field after each undo or redo (null: none that way)]
const COMPOSED_AND_REFUSED = [
  ['a dead key\'s letter after a text the page set is undone and redone', ['Commander'], ['dead:é', 'undo', 'undo', 'redo', 'redo'],
    ['Commander|', null, 'Commanderé|', null]],
  ['a composed letter goes on the letters typed before it, as the web view\'s own field has it', [''],
    ['type:a', 'type:b', 'dead:é', 'type:c', 'undo', 'redo'], ['|', 'abéc|']],
  ['a composed letter after a moved caret is a step of its own', [''], ['type:a', 'type:b', 'left', 'dead:é', 'undo', 'redo', 'undo', 'undo'],
    ['a|b', 'aé|b', 'a|b', '|']],
  ['a composed letter typed over a selection gives the selection back undone', [''],
    ['type:a', 'type:b', 'type:c', 'selectAll', 'dead:é', 'undo', 'undo', 'redo', 'redo'], ['[abc]', '|', 'abc|', 'é|']],
  ['a composed letter after an undo drops what could be redone', [''], ['type:a', 'type:b', 'type:c', 'undo', 'dead:é', 'redo', 'undo', 'redo'],
    ['|', null, '|', 'é|']],
  ['keys the field refuses at its longest are no step: the first undo undoes the typing', ['', 3],
    ['type:a', 'type:b', 'type:c', 'end', 'type:x', 'type:y', 'undo', 'redo'], ['|', 'abc|']],
  ['a key or a composed letter the field refuses after an undo leaves what could be redone', ['', 3],
    ['type:a', 'type:b', 'type:c', 'selectAll', 'back', 'undo', 'end', 'type:x', 'dead:é', 'redo', 'undo'], ['[abc]', '|', '[abc]']],
];

test('a letter composed with a dead key is typed like any other; a key the field refuses is no step', () => {
  const { makeFieldHistories } = fields();
  for (const [what, [text, longest], moves, want] of COMPOSED_AND_REFUSED) {
    const histories = makeFieldHistories();
    const field = fakeField('playerName', text, longest);
    const got = [];
    for (const move of moves) {
      const undone = play(histories, field, move);
      if (undone !== undefined) got.push(undone);
    }
    assert.deepEqual(got, want, what);
  }
});

// Moves as above, and 'redraw' (the field drawn again in its place with its
// text, as the page's render does, and handed over), 'redraw:text' (with
// another text), 'copy' (another field with its id added while it stays),
// 'elsewhere' (the field gone, and one with its id and its text drawn by
// another draw: another page's field of that id, or the same page's drawn in
// another place): the moves after go to the new field.
const REDRAWN = [
  ['a field drawn again in its place keeps its history: undone, redone, typed on', ['type:b', 'type:u', 'type:l', 'type:k', 'back', 'redraw',
    'undo', 'redo', 'type:x', 'undo', 'undo'], ['|', 'bul|', 'bul|', '|']],
  ['typing on in the field drawn again goes on its step', ['type:a', 'redraw', 'type:b', 'undo', 'undo'], ['|', null]],
  ['drawn again twice before it is used', ['type:a', 'redraw', 'redraw', 'undo'], ['|']],
  ['a field drawn again with another text starts afresh', ['type:a', 'redraw:z', 'undo'], [null]],
  ['a second field with the id while the first is still in the page starts afresh', ['type:a', 'copy', 'undo'], [null]],
  ['a field with the id and the text drawn by another draw starts afresh', ['type:b', 'type:o', 'type:b', 'elsewhere:bob', 'undo'], [null]],
  ['an emptied field is not given the history of another emptied one', ['type:b', 'type:o', 'back', 'back', 'elsewhere', 'undo'], [null]],
];

test('a field drawn in the place of one a draw took away, with its text, takes on its history; no other field does', () => {
  const { makeFieldHistories } = fields();
  for (const [what, moves, want] of REDRAWN) {
    const histories = makeFieldHistories();
    let field = fakeField('mapSearch', '');
    const got = [];
    for (const move of moves) {
      const [name, given] = move.split(':');
      if (['redraw', 'copy', 'elsewhere'].includes(name)) {
        const text = given !== undefined ? given : field.value;
        if (name !== 'copy') field.isConnected = false;
        const gone = field;
        field = fakeField(field.id, text);
        if (name === 'redraw') histories.handOver(gone, field);
        continue;
      }
      const undone = play(histories, field, move);
      if (undone !== undefined) got.push(undone);
    }
    assert.deepEqual(got, want, what);
  }
});
