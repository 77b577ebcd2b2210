// The page's script is kept one file per area and served joined: every area
// file is in the order list once, the core first; each area's head says what
// it draws and owns and names exactly what it takes from the core and from
// each other area, the core hands out every name an area takes, and a field
// of the view state that an area owns is set by that area alone.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appDir, appPieces, joinedApp } from '../../src/ui/app/join.mjs';

const read = (name) => fs.readFileSync(path.join(appDir, name), 'utf8');
// Comments and one-line string literals removed, so a word in a message is not a use.
const code = (text) => text.replace(/\/\/.*$/gm, '').replace(/'(?:[^'\\\n]|\\.)*'/g, "''").replace(/"(?:[^"\\\n]|\\.)*"/g, '""');
const listed = (text) => text.split(',').map((s) => s.replace(/\/\/|\./g, '').trim()).filter(Boolean);
const uses = (text, name) => new RegExp(`(?<![\\w$.])${name.replace(/\$/g, '\\$')}(?![\\w$])`).test(text);

test('every area file is joined once, in the listed order, the core first and start last', () => {
  const pieces = appPieces();
  const files = fs.readdirSync(appDir).filter((f) => f.endsWith('.js')).sort();
  assert.deepEqual([...pieces].sort(), files);
  assert.equal(new Set(pieces).size, pieces.length);
  assert.equal(pieces[0], 'core.js');
  assert.equal(pieces.at(-1), 'start.js');
  assert.equal(joinedApp(), pieces.map(read).join(''));
});

test('each area names what it draws, what it owns and exactly what it takes from the core', () => {
  const handed = listed(read('core.js').match(/return Object\.freeze\(\{([^}]*)\}\);/)[1]);
  for (const piece of appPieces().slice(1)) {
    const text = read(piece);
    assert.match(text, /^ {2}\/\/ Draws /m, piece);
    assert.match(text, /^ {2}\/\/ Owns /m, piece);
    const head = text.match(/^ {2}\/\/ Takes from the core:([^\n]*(?:\n {2}\/\/ {3}[^\n]*)*)/m);
    assert.ok(head, `${piece} names what it takes from the core`);
    const takes = listed(head[1]);
    assert.deepEqual(takes.filter((n) => !handed.includes(n)), [], `${piece} takes only what the core hands out`);
    const body = code(text);
    assert.deepEqual(handed.filter((n) => uses(body, n)), takes, `${piece} lists what it uses, in the core's order`);
  }
});

// The names an area declares at its top level (the joined script's one scope).
const topNames = (body) => [...body.matchAll(/^ {2}(?:async +)?(?:function\*? +|const +|let +|var +|class +)([\w$]+)/gm)]
  .map((m) => m[1]);
// Names an area declares inside its functions: constants, variables, functions and parameters.
function localNames(body) {
  const inner = body.replace(/^ {2}(?:async +)?(?:function\*? +|const +|let +|var +|class +)[\w$]+/gm, '');
  const names = new Set();
  for (const m of inner.matchAll(/\b(?:const|let|var|function\*?|class)\s+([\w$]+)/g)) names.add(m[1]);
  for (const m of inner.matchAll(/\b(?:const|let|var)\s*[{[]([^}\]=]*)[}\]]\s*=/g)) listed(m[1]).forEach((n) => names.add(n.split(':').at(-1).trim()));
  const params = [...inner.matchAll(/\bfunction\*?\s*[\w$]*\s*\(([^()]*)\)/g), ...inner.matchAll(/\(([^()]*)\)\s*=>/g),
    ...inner.matchAll(/\bcatch\s*\(([^()]*)\)/g)].map((m) => m[1]);
  for (const list of params) {
    for (const p of list.replace(/[{}[\]]/g, ',').split(',')) {
      const name = p.replace(/=.*$/, '').replace(/^\.\.\./, '').trim();
      if (/^[\w$]+$/.test(name)) names.add(name);
    }
  }
  for (const m of inner.matchAll(/(?<![\w$.])([\w$]+)\s*=>/g)) names.add(m[1]);
  return names;
}
// Object keys ("name:") are not uses of a name.
const withoutKeys = (body) => body.replace(/([{,]\s*)[\w$]+\s*:(?!:)/g, '$1');

test("each area's head names exactly what it takes from each other area", () => {
  const areas = appPieces().slice(1);
  const declared = new Map(areas.map((piece) => [piece, topNames(code(read(piece)))]));
  for (const piece of areas) {
    const text = read(piece);
    const body = code(text);
    // A local name equal to another area's would make its uses ambiguous.
    const locals = localNames(body);
    for (const [other, names] of declared) {
      if (other !== piece) assert.deepEqual(names.filter((n) => locals.has(n)), [], `${piece} reuses names of ${other}`);
    }
    const heads = [...text.matchAll(/^ {2}\/\/ Takes from ([\w.]+\.js):([^\n]*(?:\n {2}\/\/ {3}[^\n]*)*)/gm)];
    const said = Object.fromEntries(heads.map((m) => [m[1], listed(m[2])]));
    const usedBody = withoutKeys(body);
    const used = {};
    for (const [other, names] of declared) {
      const taken = other === piece ? [] : names.filter((n) => uses(usedBody, n));
      if (taken.length) used[other] = taken;
    }
    assert.deepEqual(said, used, `${piece} lists what it takes from each other area, in that area's order`);
  }
});

test('a field of the view state that an area owns is set by that area alone', () => {
  const areas = appPieces().slice(1);
  const owner = new Map();
  for (const piece of areas) {
    const head = read(piece).match(/^ {2}\/\/ Owns ([^\n]*(?:\n {2}\/\/ {3}[^\n]*)*)/m)[1];
    for (const m of head.matchAll(/\bS\.([\w$]+)/g)) {
      assert.ok(!owner.has(m[1]), `S.${m[1]} has one owner (${owner.get(m[1])}, ${piece})`);
      owner.set(m[1], piece);
    }
  }
  // S.name = / S.name.x = / S.name[i] = / delete S.name / S.name++, and S.name among destructured targets.
  const sets = (body) => [
    ...[...body.matchAll(/(?<![\w$.])(?:delete\s+)?S\.([\w$]+)(?:\.[\w$]+|\[[^\]]*\])*\s*(?:[-+*/|&]?=(?!=)|\+\+|--)/g)].map((m) => m[1]),
    ...[...body.matchAll(/\[([^\]=]*)\]\s*=(?!=)/g)].flatMap((m) => [...m[1].matchAll(/\bS\.([\w$]+)/g)].map((n) => n[1])),
    ...[...body.matchAll(/delete\s+S\.([\w$]+)/g)].map((m) => m[1]),
  ];
  for (const piece of areas) {
    const strangers = [...new Set(sets(code(read(piece))))].filter((f) => owner.has(f) && owner.get(f) !== piece);
    assert.deepEqual(strangers.map((f) => `S.${f} (${owner.get(f)})`), [], `${piece} sets only its own fields`);
  }
});
