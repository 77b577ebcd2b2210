// What the window tests of the text fields share: a field shown as the
// player sees it ('a|b': "ab", the caret after "a"; '[abc]': "abc", all of
// it selected), and keys pressed through the X server one at a time, each
// followed by what the field should show.
//
//   const keys = fieldKeys(driver, pressAndWait);
//   await keys.play('playerName', 'typed', [...typing('ab'), ['ctrl+z', '|']], found);
//
// The field 'plain' is a plain field of the web view itself, in a frame of
// its own (plainField puts it in the page), which the page's scripts never
// reach: its behaviour is the web view's own, the reference where it holds.

// Each letter of TEXT typed after BEFORE: [the key, the field shown after it].
export const typing = (text, before = '') => [...text].map((c, i) => [c, before + text.slice(0, i + 1) + '|']);

export function fieldKeys(driver, pressAndWait) {
  const inPage = (script, args) => driver.inPage(script, args);
  // The field ID (its id, or 'plain') as shown.
  const shown = (id) => inPage(`const f = arguments[0] === 'plain'
      ? document.getElementById('plainFrame').contentDocument.getElementById('plain') : document.getElementById(arguments[0]);
    if (!f) return null;
    const [s, e] = [f.selectionStart, f.selectionEnd];
    return s === e ? f.value.slice(0, s) + '|' + f.value.slice(s) : f.value.slice(0, s) + '[' + f.value.slice(s, e) + ']' + f.value.slice(e);`, [id]);
  return {
    shown,
    // Presses each of KEYS ([key, the field ID shown after it]...) in the
    // field that has the focus: what differs, in the words of FOUND.
    async play(id, what, keys, found) {
      for (const [i, [key, want]] of keys.entries()) {
        await pressAndWait(key);
        const now = await shown(id);
        if (now !== want) found.push(`${id}, ${what}, key ${i + 1} (${key}): "${now}", not "${want}"`);
      }
    },
    // A plain field of the web view (of TYPE, at most LONGEST letters) in a
    // frame at the window's corner, focused: the reference.
    plainField: (type = 'text', longest = -1) => inPage(`document.getElementById('plainFrame')?.remove();
      const frame = document.createElement('iframe');
      frame.id = 'plainFrame';
      frame.style.cssText = 'position: fixed; right: 0; bottom: 0; z-index: 9';
      document.body.append(frame);
      const field = frame.contentDocument.createElement('input');
      field.id = 'plain';
      field.type = arguments[0];
      if (arguments[1] >= 0) field.maxLength = arguments[1];
      frame.contentDocument.body.append(field);
      field.focus();`, [type, longest]),
    removePlainField: () => inPage(`document.getElementById('plainFrame')?.remove();`),
  };
}
