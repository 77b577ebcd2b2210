// The page's script is kept one file per area (listed in order.txt, the core
// first) and served as one plain script, app.js: the files joined in that
// order. Whoever runs the page from the sources (the page logic tests, the
// screenshots, the benchmarks) reads it here; the build joins the same list.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const appDir = path.dirname(fileURLToPath(import.meta.url));

// The area files in the order they are joined.
export function appPieces() {
  return fs.readFileSync(path.join(appDir, 'order.txt'), 'utf8')
    .split('\n').map((line) => line.trim()).filter((line) => line !== '' && !line.startsWith('#'));
}

// The served app.js.
export function joinedApp() {
  return appPieces().map((name) => fs.readFileSync(path.join(appDir, name), 'utf8')).join('');
}

// A page file of src/ui as the page is served: app.js joined, any other as it is.
export function pageFile(uiDir, name) {
  return name === 'app.js' ? Buffer.from(joinedApp()) : fs.readFileSync(path.join(uiDir, name));
}
