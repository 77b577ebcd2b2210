// The page's script is kept one file per area and served joined: every area
// file is in the order list once, the core first; each area's head says what
// it draws and owns and names exactly what it takes from the core, and the
// core hands out every name an area takes.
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
