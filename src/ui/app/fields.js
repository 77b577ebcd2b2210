  // ---- text fields' undo history ---------------------------------------------------
  //
  // Draws nothing; keeps each text field's undo history and answers Ctrl+Z,
  //   Ctrl+Shift+Z and Ctrl+Y in it.
  // Owns the histories, one per field (carried to a field drawn again in its place).
  // Takes from the core: hasDocument, forTests, part, isTextField.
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
  //
  // A letter composed (a dead key's é, an input method's word) is typed like
  // any other, from the state its composition began in: the web view deletes
  // a selection typed over, shows the accent alone, takes it out again and
  // then commits the letter, and tells all of it as composing. A key the
  // field refuses (one past its longest) is still told as an edit: one that
  // changes nothing is no step and drops nothing.
  const CONTINUING_EDITS = new Set(['insertText', 'insertLineBreak', 'insertParagraph', 'deleteContentBackward', 'deleteContentForward',
    'insertFromComposition']);
  const STARTING_EDITS = new Set(['deleteWordBackward', 'deleteWordForward', 'deleteSoftLineBackward', 'deleteSoftLineForward',
    'deleteHardLineBackward', 'deleteHardLineForward', 'deleteEntireSoftLine']);
  // The edits of a letter being composed, before it is committed (a selection
  // typed over deleted, the accent shown and taken out): none a state of its own.
  const COMPOSING_EDITS = new Set(['deleteByComposition', 'insertCompositionText', 'deleteCompositionText']);
  const newHistory = (now) => ({ steps: [], at: 0, open: false, now });
  const sameState = (a, b) => a.value === b.value && a.start === b.start && a.end === b.end;
  const stateOf = (field) => ({ value: field.value, start: field.selectionStart, end: field.selectionEnd });

  // Records in HISTORY the edit of INPUTTYPE that took the field from BEFORE to AFTER.
  function recordEdit(history, before, after, inputType) {
    history.now = after;
    if (sameState(before, after)) return;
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

  // The histories of the page's fields, told what each field does: its
  // beforeinput and input (an edit), the start of a composition, a key, a
  // click or its leaving (the step ends), and an undo or a redo. A field
  // (an element; anything with value, selectionStart, selectionEnd and
  // defaultValue) that a draw put in the place of one it took away, with
  // its text, is the same field to the player: the page hands it the gone
  // one's history (`handOver`), before anything of its own changes it. Any
  // other field starts afresh, one with the id of a field of another page
  // (the friend name of Players and of Chat) or of one drawn elsewhere too.
  function makeFieldHistories() {
    const histories = new WeakMap();
    let editing = null;    // { field, before, inputType }: the edit a field is about to make
    let composing = null;  // { field, before }: the letter a field is composing
    // The composition in FIELD begins, unless it is under way already.
    const beginComposing = (field) => {
      if (!composing || composing.field !== field) composing = { field, before: stateOf(field) };
    };

    function historyOf(field) {
      let history = histories.get(field);
      if (!history) {
        const text = field.defaultValue;
        history = newHistory({ value: text, start: text.length, end: text.length });
        histories.set(field, history);
      }
      return history;
    }

    const composes = (inputType, isComposing) => COMPOSING_EDITS.has(inputType) || (isComposing && inputType !== 'insertFromComposition');

    return {
      // FRESH, drawn in the place of GONE in one draw: it goes on with GONE's
      // history when it shows the text that history last left, and has none of its own yet.
      handOver(gone, fresh) {
        const history = histories.get(gone);
        if (!history || histories.has(fresh) || history.now.value !== fresh.value) return;
        histories.set(fresh, history);
      },
      // A beforeinput of an edit in FIELD (not an undo or a redo).
      beforeEdit(field, inputType, isComposing) {
        historyOf(field);
        if (composes(inputType, isComposing)) {
          beginComposing(field);
          return;
        }
        if (inputType !== 'insertFromComposition') composing = null;
        editing = { field, before: stateOf(field), inputType };
      },
      // An input of INPUTTYPE in FIELD: the edit done, recorded from the state
      // it began in (one told with no beforeinput, by the page, is a step alone).
      afterEdit(field, inputType, isComposing) {
        if (composes(inputType, isComposing)) return;
        const history = historyOf(field);
        const edit = editing && editing.field === field ? editing : null;
        const composed = inputType === 'insertFromComposition' && composing && composing.field === field ? composing : null;
        editing = null;
        composing = null;
        recordEdit(history, (composed || edit || { before: history.now }).before, stateOf(field), edit ? edit.inputType : '');
      },
      compositionStart(field) {
        historyOf(field);
        beginComposing(field);
      },
      // A keydown KEY in FIELD: 'undo' or 'redo' for the page to carry out,
      // else null. A key that moves the caret ends the step, and forgets a
      // composition left without a letter.
      keyDown(field, key) {
        editing = null;
        const way = historyKey(key);
        if (way || key.isComposing || !movesCaret(key)) return way;
        historyOf(field).open = false;
        composing = null;
        return null;
      },
      endStep(field) {
        historyOf(field).open = false;
      },
      // FIELD's history a step back or on: the state it then holds, or null.
      step(field, way) {
        editing = null;
        composing = null;
        return stepHistory(historyOf(field), way);
      },
    };
  }

  if (hasDocument) {
    // A field whose text the page can select (an email or number field has no selection to give back).
    const keepsHistory = (el) => el instanceof Element && isTextField(el) && el.type !== 'email' && el.type !== 'number';
    const fields = makeFieldHistories();
    part.fieldTakesPlace = (gone, fresh) => fields.handOver(gone, fresh);
    let stepping = false;
    // Undoes or redoes in FIELD: its value set with no caret in it meanwhile
    // (as the map search's own emptying, for the same repaint), then told as an input.
    const goThroughHistory = (field, way) => {
      const state = fields.step(field, way);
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
    // Listened to in the capture phase: before the page's own handlers empty
    // the map search or redraw anything.
    document.addEventListener('beforeinput', (e) => {
      const field = e.target;
      if (!keepsHistory(field)) return;
      if (e.inputType === 'historyUndo' || e.inputType === 'historyRedo') {
        // The web view's own undo (its menu's, say): the field's own history
        // instead, and nothing in a field the player isn't in.
        e.preventDefault();
        if (field === document.activeElement) goThroughHistory(field, e.inputType === 'historyUndo' ? 'undo' : 'redo');
        return;
      }
      fields.beforeEdit(field, e.inputType, e.isComposing);
    }, true);
    document.addEventListener('input', (e) => {
      if (keepsHistory(e.target) && !stepping) fields.afterEdit(e.target, e.inputType, e.isComposing);
    }, true);
    document.addEventListener('compositionstart', (e) => {
      if (keepsHistory(e.target)) fields.compositionStart(e.target);
    }, true);
    document.addEventListener('keydown', (e) => {
      const field = e.target;
      if (!keepsHistory(field)) return;
      const way = fields.keyDown(field, e);
      if (!way) return;
      e.preventDefault();  // the web view's own history is never used
      goThroughHistory(field, way);
    }, true);
    for (const type of ['mousedown', 'focusout']) {
      document.addEventListener(type, (e) => {
        if (keepsHistory(e.target)) fields.endStep(e.target);
      }, true);
    }
  }

  Object.assign(forTests, { newHistory, recordEdit, stepHistory, historyKey, movesCaret, makeFieldHistories });
  // (end of text fields' undo history)
