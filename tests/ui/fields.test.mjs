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
