// The shell's script interface (src/shell/interface_script.cpp), run in a
// fresh context over a stand-in of WebKit's message channel: what the page's
// call settles with for each kind of reply the channel can hand back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { uiDir } from './page_context.mjs';

const source = fs.readFileSync(path.join(uiDir, '..', 'shell', 'interface_script.cpp'), 'utf8');
const script = source.slice(source.indexOf('R"TARNJS(') + 'R"TARNJS('.length, source.indexOf(')TARNJS"'));

// A window whose channel settles every post as REPLY says: WebKit rejects the
// post with the reply text as the error's message.
function windowReplying(reply) {
  const context = vm.createContext({});
  context.window = context;
  context.addEventListener = () => {};
  context.webkit = { messageHandlers: { invoke: { postMessage: reply } } };
  vm.runInContext(script, context);
  return context.window.__TARN__;
}

const settle = (promise) => promise.then((answer) => ({ answer }), (refusal) => ({ refusal }));

test('a call settles with the answer, or rejects with a text and never an error object', async () => {
  const cases = [
    ['an answer', () => Promise.reject(new Error('={"ok":true,"n":[1,2]}')), { answer: { ok: true, n: [1, 2] } }],
    ['a refusal', () => Promise.reject(new Error('!there is no command named x')), { refusal: 'there is no command named x' }],
    ['an answer cut short', () => Promise.reject(new Error('={"ok":tr')), { refusal: "the launcher's answer could not be read" }],
    ['an answer that is not JSON', () => Promise.reject(new Error('=<html>')), { refusal: "the launcher's answer could not be read" }],
    ['an empty answer', () => Promise.reject(new Error('=')), { refusal: "the launcher's answer could not be read" }],
    ['an untagged reply', () => Promise.reject(new Error('channel closed')), { refusal: 'channel closed' }],
    ['no reply', () => Promise.resolve(), { refusal: 'the launcher gave no answer' }],
  ];
  for (const [what, reply, expected] of cases) {
    const settled = await settle(windowReplying(reply).core.invoke('maps', {}));
    // The context's objects have their own prototypes: compare as plain JSON.
    assert.deepEqual(JSON.parse(JSON.stringify(settled)), expected, what);
    if ('refusal' in settled) assert.equal(typeof settled.refusal, 'string', what);
  }
});
