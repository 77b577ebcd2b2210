// A small W3C WebDriver client over fetch, and what the window's
// end-to-end tests stand on: a private X server, WebKitWebDriver on a free
// loopback port, and a session that drives the real launcher.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { children } from '../../bench/process_tree.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// The folder of the built programs: TARN_BIN_DIR, else build-test/bin, then build/bin.
export function builtPrograms() {
  const dir = process.env.TARN_BIN_DIR ||
    [path.join(repo, 'build-test', 'bin'), path.join(repo, 'build', 'bin')]
      .find((d) => fs.existsSync(path.join(d, 'tarn-launcher')));
  if (!dir) throw new Error('tarn-launcher is not built (set TARN_BIN_DIR)');
  return dir;
}

// The environment of a launcher under test: the private display, the project,
// and a home of its own under TEMP (so its web data starts empty each run).
export function windowEnv({ display, project, temp, extra = {} }) {
  const env = {
    ...process.env,
    DISPLAY: display,
    TARN_PROJECT: project,
    HOME: temp,
    XDG_DATA_HOME: path.join(temp, 'data'),
    XDG_CACHE_HOME: path.join(temp, 'cache'),
    XDG_CONFIG_HOME: path.join(temp, 'config'),
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    NO_AT_BRIDGE: '1',  // no accessibility bus to look for
    // A sanitized launcher: the one false report a page reload brings is suppressed.
    UBSAN_OPTIONS: [process.env.UBSAN_OPTIONS, `suppressions=${path.join(repo, 'tests', 'e2e', 'ubsan.supp')}`].filter(Boolean).join(':'),
    ...extra,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return env;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls CHECK (a function, maybe async) until it gives a truthy value; fails after TIMEOUT ms.
export async function until(check, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// An X server of our own, so the screen size is known: 1920 × 1080.
export async function startXServer() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${err}`)));
  });
  // A dead key on the keyboard, as a player's layout has one. Without it
  // xdotool maps a spare key to it for each press and back at once, and a
  // window that reads the key after the map went back sees no key at all.
  await new Promise((resolve, reject) => execFile('xmodmap', ['-display', display, '-e', 'keycode 248 = dead_acute'],
    (e) => (e ? reject(e) : resolve())));
  return { display, stop: () => { child.kill('SIGTERM'); } };
}

export class WebDriver {
  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  // With `output` what the driver and the browser it starts (the launcher)
  // write is kept in `driver.output` (standard error still shows too): the
  // page's console messages land there.
  // With `target` ("127.0.0.1:PORT") it drives a launcher already running
  // with WebKit's remote inspector on that port, rather than starting one.
  static async start(env, { output = false, target = null } = {}) {
    const port = await freePort();
    const args = [`--port=${port}`, '--host=127.0.0.1', ...(target ? [`--target=${target}`] : [])];
    const child = spawn('WebKitWebDriver', args, {
      env, stdio: ['ignore', output ? 'pipe' : 'ignore', output ? 'pipe' : 'inherit'],
    });
    const driver = new WebDriver(`http://127.0.0.1:${port}`, child);
    driver.output = '';
    if (output) {
      child.stdout.on('data', (d) => { driver.output += d; });
      child.stderr.on('data', (d) => { driver.output += d; process.stderr.write(d); });
    }
    for (let i = 0; i < 100; i++) {
      try {
        const status = await driver.request('GET', '/status');
        if (status && status.ready !== false) return driver;
      } catch {
        await sleep(50);
      }
    }
    child.kill();
    throw new Error('WebKitWebDriver did not start');
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await response.json();
    if (!response.ok) {
      const e = new Error(`${method} ${path}: ${data.value && data.value.error}: ${data.value && data.value.message}`);
      e.webdriver = data.value;
      throw e;
    }
    return data.value;
  }

  // Starts BINARY with ARGS; without a binary, attaches to the driver's target.
  async newSession(binary, args) {
    const value = await this.request('POST', '/session', {
      capabilities: binary ? { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } : {},
    });
    this.session = value.sessionId;
    return value;
  }

  s(path) { return `/session/${this.session}${path}`; }

  execute(script, args = []) { return this.request('POST', this.s('/execute/sync'), { script, args }); }
  executeAsync(script, args = []) { return this.request('POST', this.s('/execute/async'), { script, args }); }
  // Waits until the page has loaded and drawn its first view with its dock.
  async pageDrawn() {
    await this.until(() => this.inPage(`return !!document.querySelector('#view .page-head, #view .hero') &&
      !!document.querySelector('#dock .play-btn');`), 'the first view');
  }

  // Loads the page again with STORAGE as its whole local storage, at HASH.
  async reloadWith(storage, hash = '') {
    await this.inPage(`localStorage.clear();
      for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);
      history.replaceState(null, '', arguments[1] || location.pathname);`, [storage, hash]);
    await this.refresh();
    await this.pageDrawn();
  }

  // Runs SCRIPT in the page as the body of an async function (it may await);
  // gives back its value, or throws what the script threw.
  async inPage(script, args = []) {
    const r = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async () => { ${script} })(...arguments).then((v) => done({ v }), (e) => done({ e: String(e && e.stack || e) }));`,
      args);
    if (r && r.e) throw new Error(r.e);
    return r.v;
  }
  // The window's page as drawn, a PNG (a Buffer).
  async screenshot() { return Buffer.from(await this.request('GET', this.s('/screenshot')), 'base64'); }
  url() { return this.request('GET', this.s('/url')); }
  windowRect() { return this.request('GET', this.s('/window/rect')); }
  setWindowRect(rect) { return this.request('POST', this.s('/window/rect'), rect); }
  windowHandles() { return this.request('GET', this.s('/window/handles')); }
  timeouts(t) { return this.request('POST', this.s('/timeouts'), t); }
  navigate(url) { return this.request('POST', this.s('/url'), { url }); }
  refresh() { return this.request('POST', this.s('/refresh'), {}); }

  // Elements: found by a CSS selector, clicked and typed into as a user would.
  async find(css) {
    const found = await this.request('POST', this.s('/element'), { using: 'css selector', value: css });
    return Object.values(found)[0];
  }
  click(element) { return this.request('POST', this.s(`/element/${element}/click`), {}); }
  type(element, text) { return this.request('POST', this.s(`/element/${element}/value`), { text }); }
  // Pointer and key input sources (W3C actions).
  actions(sources) { return this.request('POST', this.s('/actions'), { actions: sources }); }
  releaseActions() { return this.request('DELETE', this.s('/actions')); }

  // Polls CHECK (an async function) until it gives a truthy value; fails after TIMEOUT ms.
  until(check, what, timeout = 10000) { return until(check, what, timeout); }

  async stop() {
    if (this.session) {
      try { await this.request('DELETE', this.s('')); } catch { /* the window may be gone already */ }
      this.session = null;
    }
    this.child.kill('SIGTERM');
    await Promise.race([once(this.child, 'exit'), sleep(2000)]);
  }
}

// The window's console errors, from the driver's output (the launcher writes
// the page's console out under --automation).
// Clicks the first enabled match of CSS in DRIVER's page, found and pressed
// in one step (a poll may redraw the view between a find and a separate click).
export const clickWhenReady = (driver, css, what = css, timeout = 20000) => driver.until(() => driver.inPage(`const b = document.querySelector(arguments[0]);
  if (!b || b.disabled) return false;
  b.click();
  return true;`, [css]), what, timeout);

// Presses the left button on the middle of CSS's element in WIN's window (as
// openWindow gives it), holds it HOLD ms and lets it go, as a hand would,
// through the window's X server. WebDriver's own click sends the press and
// the release together and can't show what a draw meanwhile does to a press.
export async function pressOn(win, css, hold = 100) {
  const at = await win.driver.inPage(`const el = document.querySelector(arguments[0]);
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: Math.round(screenX + r.left + r.width / 2), y: Math.round(screenY + (outerHeight - innerHeight) + r.top + r.height / 2) };`, [css]);
  await new Promise((resolve, reject) => execFile('xdotool',
    ['mousemove', String(at.x), String(at.y), 'mousedown', '1', 'sleep', String(hold / 1000), 'mouseup', '1'],
    { env: { ...process.env, DISPLAY: win.display } }, (e) => (e ? reject(e) : resolve())));
}

// Waits until DRIVER's page shows a match of CSS.
export const waitToShow = (driver, css, what = css, timeout = 20000) => driver.until(() => driver.inPage(`return !!document.querySelector(arguments[0]);`, [css]), what, timeout);

// Opens VIEW from the navigation and waits until its heading shows.
export async function openView(driver, view) {
  await driver.execute(`document.querySelector('.nav[data-view="${view}"]').click();`);
  await driver.until(() => driver.inPage(`return location.hash === '#${view}' && !!document.querySelector('#view .page-head, #view .hero');`), view);
}

export const consoleErrors = (driver) => driver.output.split('\n').filter((l) => /\bCONSOLE\b.*\bERROR\b/.test(l));

// Counts the keys (not Control, Shift or Alt) whose release the document
// with the focus (the page's, or a frame's in it) has seen: a key is done
// with, its undo or redo too, once its release is counted.
const KEYS_RELEASED = `let doc = document;
  while (doc.activeElement instanceof HTMLIFrameElement && doc.activeElement.contentDocument) doc = doc.activeElement.contentDocument;
  if (doc.keysReleased === undefined) {
    doc.keysReleased = 0;
    doc.addEventListener('keyup', (e) => { if (!['Control', 'Shift', 'Alt'].includes(e.key)) doc.keysReleased += 1; }, true);
  }
  return doc.keysReleased;`;

// Keys pressed through the X server DISPLAY, as the player's keyboard would
// (xdotool's names: 'a', 'ctrl+z', 'BackSpace', 'dead_acute').
export const pressKeys = (display, ...keys) => new Promise((resolve, reject) => {
  execFile('xdotool', ['key', '--clearmodifiers', ...keys], { env: { ...process.env, DISPLAY: display } },
    (error) => (error ? reject(error) : resolve()));
});

// Presses KEY on the window DRIVER drives (on DISPLAY) and waits until its page has seen it released.
export async function pressAndWait(driver, display, key) {
  const before = await driver.inPage(KEYS_RELEASED);
  await pressKeys(display, key);
  await driver.until(async () => (await driver.inPage(KEYS_RELEASED)) > before, `${key} released`);
}

// The web view's own process: the child of the launcher LAUNCHER running WebKit's web process.
export function webProcess(launcher) {
  return children(launcher).find((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  });
}

// Opens a session on the launcher DRIVER was started against (its target),
// as soon as the launcher's inspector takes one.
export const attachSession = (driver) => until(async () => {
  try {
    await driver.newSession();
    return true;
  } catch {
    return false;
  }
}, 'a session on the launcher', 30000);

// The launcher's window on a private X server for PROJECT (its home under
// TEMP), with EXTRA in its environment, once the page shows its first view.
// Close it with close(); press keys on it with pressKeys(...keys) and pressAndWait(key).
//
// With `restartable` the launcher is started here and driven through WebKit's
// remote inspector, so that a page whose web process died (WebDriver then
// drops its session) can be driven again once the launcher has loaded it
// anew: `reattach()` opens a new session on the same window, and
// `webProcess()` gives the page's process id.
export async function openWindow({ project, temp, extra = {}, scriptMs = 15000, restartable = false }) {
  const xserver = await startXServer();
  const env = windowEnv({ display: xserver.display, project, temp, extra });
  let driver;
  let launcher = null;
  const firstView = async () => {
    await driver.timeouts({ script: scriptMs });
    await driver.until(() => driver.inPage(`return !!document.querySelector('#view .page-head, #view .hero');`, []),
      'the first view', 30000);
  };
  const attach = () => attachSession(driver);
  try {
    if (restartable) {
      const inspector = `127.0.0.1:${await freePort()}`;
      launcher = spawn(path.join(builtPrograms(), 'tarn-launcher'), ['--automation'], {
        env: { ...env, WEBKIT_INSPECTOR_SERVER: inspector }, stdio: ['ignore', 'pipe', 'pipe'],
      });
      driver = await WebDriver.start(env, { output: true, target: inspector });
      // The page's console goes to the launcher's output: kept as the driver's.
      launcher.stdout.on('data', (d) => { driver.output += d; });
      launcher.stderr.on('data', (d) => { driver.output += d; process.stderr.write(d); });
      await attach();
    } else {
      driver = await WebDriver.start(env, { output: true });
      await driver.newSession(path.join(builtPrograms(), 'tarn-launcher'), ['--automation']);
    }
    await firstView();
  } catch (e) {
    if (driver) await driver.stop();
    if (launcher) launcher.kill('SIGTERM');
    xserver.stop();
    throw e;
  }
  return {
    driver,
    display: xserver.display,
    pressKeys: (...keys) => pressKeys(xserver.display, ...keys),
    pressAndWait: (key) => pressAndWait(driver, xserver.display, key),
    webProcess: () => (launcher ? webProcess(launcher.pid) : undefined),
    async reattach() {
      try { await driver.request('DELETE', driver.s('')); } catch { /* dropped already */ }
      driver.session = null;
      await attach();
      await firstView();
    },
    async close() {
      await driver.stop();
      if (launcher) {
        launcher.kill('SIGTERM');
        await Promise.race([once(launcher, 'exit'), sleep(5000)]);
      }
      xserver.stop();
    },
  };
}
