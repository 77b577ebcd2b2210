// Loads the page's scripts into a fresh node:vm context, the way the window
// runs them (plain scripts sharing one global object), without a document.
//   loadPage({ files, globals })
//     files    the page files to run, in page order (default: the four
//              script files the logic lives in)
//     globals  extra globals placed first: a `window.__TARN__` stand-in
//              with a recording `core.invoke`, a `fetch` stand-in, a
//              `TARN_BRIDGE` flag, `localStorage`, a pinned `Intl`...
// Returns the context: the page's globals are its properties. Top-level
// `const`/`let` names are not properties of a global object, so they are
// read through `context.get(name)`.
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { pageFile } from '../../src/ui/app/join.mjs';

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'src', 'ui');

export function loadPage({ files = ['data.js', 'lobby-defaults.js', 'api.js', 'app.js'], globals = {} } = {}) {
  const context = vm.createContext({ console, setTimeout, clearTimeout, setInterval, clearInterval, URL, URLSearchParams, TextEncoder, TextDecoder });
  context.window = context;
  context.globalThis = context;
  Object.assign(context, globals);
  for (const file of files) {
    vm.runInContext(String(pageFile(uiDir, file)), context, { filename: file });
  }
  context.get = (name) => vm.runInContext(name, context);
  return context;
}

// A recording stand-in for the shell's `core.invoke`: answers from `answer`
// (a function of name and args, default {ok: true}) and keeps every call.
export function recordingCore(answer = () => ({ ok: true })) {
  const calls = [];
  return {
    calls,
    tarn: { core: { invoke: async (name, args) => { calls.push({ name, args }); return answer(name, args); } } },
  };
}
