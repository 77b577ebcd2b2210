  // ---- text fields' undo history ---------------------------------------------------
  //
  // Draws nothing; keeps each text field's undo history and answers Ctrl+Z,
  //   Ctrl+Shift+Z and Ctrl+Y in it.
  // Owns the histories, one per field.
  // Takes from the core: hasDocument, forTests, isTextField.
  //
  // The web view keeps one undo history for the whole page: Ctrl+Z in one
  // field undid the typing of another, and a redo then went to that one
  // first. A value the page sets (the map search empties itself so) leaves
  // that history's steps stale, and undone or redone they make up text. So
  // every text field keeps its own history here, built as the web view
  // builds one: keys typed and characters deleted one after another make one
  // step while the caret stays where the last of them left it; a word or
  // line deleted starts a step; any other edit (a cut, a paste, a value the
  // page set and told as an input) is a step alone; moving the caret, a
  // click, leaving the field or an undo ends the step; a new edit drops what
  // could be redone. A state is { value, start, end }: the text, its selection.
  const CONTINUING_EDITS = new Set(['insertText', 'insertLineBreak', 'insertParagraph', 'deleteContentBackward', 'deleteContentForward']);
  const STARTING_EDITS = new Set(['deleteWordBackward', 'deleteWordForward', 'deleteSoftLineBackward', 'deleteSoftLineForward',
    'deleteHardLineBackward', 'deleteHardLineForward', 'deleteEntireSoftLine']);
  const newHistory = (now) => ({ steps: [], at: 0, open: false, now });
  const sameState = (a, b) => a.value === b.value && a.start === b.start && a.end === b.end;

  // Records in HISTORY the edit of INPUTTYPE that took the field from BEFORE to AFTER.
  function recordEdit(history, before, after, inputType) {
    history.now = after;
    const last = history.steps[history.at - 1];
    if (history.open && CONTINUING_EDITS.has(inputType) && sameState(last.after, before)) {
      last.after = after;
      return;
    }
    history.steps.splice(history.at, Infinity, { before, after });
    history.at = history.steps.length;
    history.open = CONTINUING_EDITS.has(inputType) || STARTING_EDITS.has(inputType);
  }

  // Takes HISTORY one step back ('undo') or on ('redo'): the state the field
  // then holds, or null when there is no step that way.
  function stepHistory(history, way) {
    history.open = false;
    const undo = way === 'undo';
    if (undo ? history.at === 0 : history.at === history.steps.length) return null;
    const step = undo ? history.steps[--history.at] : history.steps[history.at++];
    history.now = undo ? step.before : step.after;
    return history.now;
  }

  // Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo (KEY, a keydown): 'undo', 'redo' or null.
  function historyKey(key) {
    if (!key.ctrlKey || key.altKey || key.metaKey) return null;
    const letter = String(key.key || '').toLowerCase();
    if (letter === 'z') return key.shiftKey ? 'redo' : 'undo';
    return letter === 'y' && !key.shiftKey ? 'redo' : null;
  }

  // A key that moves the caret or the selection: the step being typed is done.
  const MOVING_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);
  const movesCaret = (key) => MOVING_KEYS.has(key.key) || (!!key.ctrlKey && String(key.key || '').toLowerCase() === 'a');

  if (hasDocument) {
    // A field whose text the page can select (an email or number field has no selection to give back).
    const keepsHistory = (el) => el instanceof Element && isTextField(el) && el.type !== 'email' && el.type !== 'number';
    const stateOf = (field) => ({ value: field.value, start: field.selectionStart, end: field.selectionEnd });
    const histories = new WeakMap();
    const historyOf = (field) => {
      if (!histories.has(field)) {
        const text = field.defaultValue;
        histories.set(field, newHistory({ value: text, start: text.length, end: text.length }));
      }
      return histories.get(field);
    };
    let stepping = false;
    // Undoes or redoes in FIELD: its value set with no caret in it meanwhile
    // (as the map search's own emptying, for the same repaint), then told as an input.
    const goThroughHistory = (field, way) => {
      const state = stepHistory(historyOf(field), way);
      if (!state) return;
      document.getSelection().removeAllRanges();
      field.value = state.value;
      field.setSelectionRange(state.start, state.end);
      stepping = true;
      try {
        field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: way === 'undo' ? 'historyUndo' : 'historyRedo' }));
      } finally {
        stepping = false;
      }
    };
    let editing = null;  // { field, before, inputType }: the edit a field is about to make
    // Listened to in the capture phase: before the page's own handlers empty
    // the map search or redraw anything.
    document.addEventListener('beforeinput', (e) => {
      const field = e.target;
      if (!keepsHistory(field) || e.isComposing) return;
      if (e.inputType === 'historyUndo' || e.inputType === 'historyRedo') {
        // The web view's own undo (its menu's, say): the field's own history
        // instead, and nothing in a field the player isn't in.
        e.preventDefault();
        if (field === document.activeElement) goThroughHistory(field, e.inputType === 'historyUndo' ? 'undo' : 'redo');
        return;
      }
      editing = { field, before: stateOf(field), inputType: e.inputType };
    }, true);
    document.addEventListener('input', (e) => {
      const field = e.target;
      if (!keepsHistory(field) || stepping || e.isComposing) return;
      const edit = editing && editing.field === field ? editing : null;
      editing = null;
      const history = historyOf(field);
      recordEdit(history, edit ? edit.before : history.now, stateOf(field), edit ? edit.inputType : '');
    }, true);
    document.addEventListener('keydown', (e) => {
      const field = e.target;
      if (!keepsHistory(field)) return;
      editing = null;
      const way = historyKey(e);
      if (way) {
        e.preventDefault();  // the web view's own history is never used
        goThroughHistory(field, way);
      } else if (movesCaret(e)) {
        historyOf(field).open = false;
      }
    }, true);
    for (const type of ['mousedown', 'focusout']) {
      document.addEventListener(type, (e) => {
        if (keepsHistory(e.target)) historyOf(e.target).open = false;
      }, true);
    }
  }

  Object.assign(forTests, { newHistory, recordEdit, stepHistory, historyKey, movesCaret });
  // (end of text fields' undo history)
