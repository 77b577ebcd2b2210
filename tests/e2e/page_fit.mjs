// What the window's fit test looks for on a drawn view, run in the page:
// the view area or any part of it scrolling sideways, an element whose right
// (or left) edge passes the box it sits in (a panel, a card, a table cell
// with a border, a field...), text cut by an ellipsis, a list or a field too
// narrow for its chosen entry or its placeholder, a sentence that a flex or
// grid box breaks into pieces, and a label touching the box above it.
//
//   const problems = await driver.execute(FIT_CHECK, ['#view', BY_DESIGN]);
//
// BY_DESIGN is a selector of elements left out: a map card's name, which may
// be any length and is cut, and the Home hologram's parts, turned in space.

export const BY_DESIGN = '.map-card .mn, .holo *';

export const FIT_CHECK = `
const [rootSel, byDesign] = arguments;
const problems = [];
const cls = (el) => (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + cls(el);
const words = (el) => (el.textContent || el.placeholder || el.title || '').replace(/\\s+/g, ' ').trim().slice(0, 48);
const label = (el) => name(el) + ' "' + words(el) + '"';
const style = (el) => getComputedStyle(el);
const shown = (el) => {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && style(el).visibility !== 'hidden';
};
const clear = (c) => c === 'rgba(0, 0, 0, 0)' || c === 'transparent';
// A box the eye reads as one: it clips, scrolls, or has a border or ground of its own.
const isBox = (el) => {
  const s = style(el);
  return el.tagName === 'TD' || el.tagName === 'TH' || s.overflowX !== 'visible' || parseFloat(s.borderRightWidth) > 0 || !clear(s.backgroundColor) ||
    s.backgroundImage !== 'none' || (s.clipPath && s.clipPath !== 'none');
};
const canvas = document.createElement('canvas').getContext('2d');
const textWidth = (el, text) => {
  const s = style(el);
  canvas.font = s.fontStyle + ' ' + s.fontWeight + ' ' + s.fontSize + ' ' + s.fontFamily;
  const t = s.textTransform === 'uppercase' ? text.toUpperCase() : text;
  const spacing = parseFloat(s.letterSpacing) || 0;
  return canvas.measureText(t).width + spacing * t.length;
};
const inner = (el) => {
  const s = style(el);
  return el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
};
const TEXT_FIELD = /^(text|search|password|)$/;
const PHRASE = /^(B|I|EM|STRONG|A|CODE)$/;
// R (a rectangle) passes the inner edges of BOX.
const passes = (r, box, what) => {
  if (!r.width) return;
  const b = box.getBoundingClientRect();
  const bs = style(box);
  const right = b.right - parseFloat(bs.borderRightWidth);
  const left = b.left + parseFloat(bs.borderLeftWidth);
  if (r.right > right + 1) problems.push(what + ' passes the right edge of ' + name(box) + ' by ' + Math.round(r.right - right));
  if (r.left < left - 1) problems.push(what + ' passes the left edge of ' + name(box) + ' by ' + Math.round(left - r.left));
};
for (const root of document.querySelectorAll(rootSel)) {
  if (!shown(root)) continue;
  if (root.scrollWidth > root.clientWidth + 1) problems.push('scrolls sideways by ' + (root.scrollWidth - root.clientWidth) + ': ' + name(root));
  for (const el of root.querySelectorAll('*')) {
    if (el.closest('select, svg') && el.tagName !== 'SELECT') continue;
    if (!shown(el) || el.matches(byDesign)) continue;
    const s = style(el);
    if (s.position === 'fixed') continue;
    if (['auto', 'scroll'].includes(s.overflowX) && el.scrollWidth > el.clientWidth + 1) {
      problems.push('scrolls sideways by ' + (el.scrollWidth - el.clientWidth) + ': ' + label(el));
    }
    if (s.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) {
      problems.push('cut with an ellipsis: ' + label(el));
    }
    if (el.tagName === 'SELECT' && el.selectedIndex >= 0) {
      const text = el.options[el.selectedIndex].text;
      // the chevron takes the right padding
      if (textWidth(el, text) > inner(el) + 1) problems.push('list too narrow for "' + text + '": ' + name(el));
    }
    if (el.tagName === 'INPUT' && TEXT_FIELD.test(el.getAttribute('type') || '') && !el.value && el.placeholder) {
      if (textWidth(el, el.placeholder) > inner(el) + 1) problems.push('placeholder cut: ' + label(el));
    }
    if (/flex|grid/.test(s.display)) {
      const kids = [...el.childNodes];
      if (kids.some((n) => n.nodeType === 3 && n.textContent.trim()) && kids.some((n) => n.nodeType === 1 && PHRASE.test(n.tagName))) {
        problems.push('a sentence broken up by a ' + s.display + ' box: ' + label(el));
      }
    }
    if (el.classList.contains('lbl') && el.previousElementSibling && shown(el.previousElementSibling)) {
      const above = el.previousElementSibling.getBoundingClientRect();
      const gap = el.getBoundingClientRect().top - above.bottom;
      if (gap >= -1 && gap < 4 && isBox(el.previousElementSibling)) problems.push('label touching the box above: ' + label(el));
    }
    let box = el.parentElement;
    while (box && box !== root && !isBox(box)) box = box.parentElement;
    if (box) passes(el.getBoundingClientRect(), box, label(el));
    // The element's own words: against itself when it is a box.
    const own = isBox(el) ? el : box;
    if (!own) continue;
    for (const n of el.childNodes) {
      if (n.nodeType !== 3 || !n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      passes(range.getBoundingClientRect(), own, 'the words "' + n.textContent.trim().slice(0, 40) + '" of ' + name(el));
    }
  }
}
return problems;`;
