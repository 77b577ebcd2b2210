// The window's start-up and memory, against a blank page in the same web view.
//
//   node bench/window_startup.mjs [ROUNDS]      (default 5 rounds of each)
//
// Starts tarn-launcher on a private X server, alternately on the page set and
// on an empty page (--blank), after one discarded start of each, and takes for
// each start: the time from starting the program to its first drawn frame
// after the page loaded (--report-start; a start whose page is not the page
// set's own origin and title fails the benchmark), and, 6 s later, the
// proportional (PSS) and private (USS) memory of the whole process tree (the
// window's process, the web process, the network process). The launcher runs
// as players get it: nothing in the environment changes how it draws. When
// Chromium is installed it shows the same page set in the same run, for a
// comparison with a browser's tree. It prints medians with their spread and
// the ratios. Uses the launcher of build/bin (set TARN_BIN_DIR for another);
// build it without the sanitizers, as scripts/run does, or the numbers say little.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXServer } from '../tests/e2e/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const binDir = process.env.TARN_BIN_DIR || path.join(repo, 'build', 'bin');
const launcher = path.join(binDir, 'tarn-launcher');
const rounds = Number(process.argv[2] || 5);
const settleMs = 6000;
const pageTitle = 'Kestrune';
const pageOrigin = 'tarn://localhost';

if (!fs.existsSync(launcher)) {
  console.error(`no launcher at ${launcher}: run scripts/build first (or set TARN_BIN_DIR)`);
  process.exit(1);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function children(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) found.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return found;
}

// PSS and USS (private clean + private dirty) of ROOT and every process below it, in kB.
function treeMemoryKb(root) {
  const total = { pss: 0, uss: 0 };
  const field = (text, name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total.pss += field(rollup, 'Pss');
      total.uss += field(rollup, 'Private_Clean') + field(rollup, 'Private_Dirty');
    } catch { /* gone meanwhile */ }
    queue.push(...children(pid));
  }
  return total;
}

// Ends a started tree: the program first, then whatever of it is left.
async function endTree(child) {
  const tree = [child.pid, ...children(child.pid)];
  for (const pid of [...tree]) tree.push(...children(pid));
  child.removeAllListeners('exit');
  child.kill('SIGTERM');
  await sleep(200);
  for (const pid of tree) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* ended */ }
  }
}

async function oneStart(display, home, blank) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    TARN_PROJECT: path.join(repo, 'demo', 'project'),
    NO_AT_BRIDGE: '1',  // no accessibility bus to look for
  };
  // Measured as shipped: the launcher itself decides how the page is drawn.
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const args = ['--report-start', ...(blank ? ['--blank'] : [])];
  const started = process.hrtime.bigint();
  const child = spawn(launcher, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const ms = await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error('no first frame within 30 s')), 30000);
      child.stdout.on('data', (d) => {
        out += d;
        const line = out.match(/^first-frame (.*)$/m);
        if (!line) return;
        clearTimeout(timer);
        const took = Number(process.hrtime.bigint() - started) / 1e6;
        // A failed load also ends in a drawn frame: only the page set's own counts.
        if (!blank && line[1] !== `${pageOrigin} ${pageTitle}`) reject(new Error(`the page set did not load: ${line[1]}`));
        resolve(took);
      });
      child.on('exit', (code) => reject(new Error(`the launcher ended early (${code})`)));
    });
    await sleep(settleMs);
    const kb = treeMemoryKb(child.pid);
    return { ms, pss: kb.pss / 1024, uss: kb.uss / 1024 };
  } finally {
    await endTree(child);
  }
}

// Chromium, when installed, showing the same page set from a local server.
function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  return null;
}

function servePageSet() {
  const root = path.join(repo, 'src', 'ui');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
  const server = http.createServer((req, res) => {
    const name = path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '') || 'index.html';
    const file = path.join(root, name);
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function oneChromiumStart(chromium, display, home, url) {
  const profile = fs.mkdtempSync(path.join(home, 'chromium-'));
  const env = { ...process.env, DISPLAY: display, HOME: home };
  const child = spawn(chromium, ['--no-first-run', '--no-default-browser-check', '--disable-extensions',
    `--user-data-dir=${profile}`, `--app=${url}`], { env, stdio: 'ignore' });
  try {
    await sleep(settleMs + 2000);  // no first-frame line: wait the load out, then the same settling time
    const kb = treeMemoryKb(child.pid);
    return { pss: kb.pss / 1024, uss: kb.uss / 1024 };
  } finally {
    await endTree(child);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
// The spread of a measure: its smallest and largest value.
const spread = (values) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;

const x = await startXServer();
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-bench-'));
const results = { blank: [], page: [], chromium: [] };
const chromium = findChromium();
let failed = null;
try {
  // One discarded start of each warms the disk cache.
  await oneStart(x.display, home, true);
  await oneStart(x.display, home, false);
  for (let i = 0; i < rounds; i++) {
    results.blank.push(await oneStart(x.display, home, true));
    results.page.push(await oneStart(x.display, home, false));
  }
  if (chromium) {
    const server = await servePageSet();
    const url = `http://127.0.0.1:${server.address().port}/index.html`;
    try {
      await oneChromiumStart(chromium, x.display, home, url);
      for (let i = 0; i < rounds; i++) results.chromium.push(await oneChromiumStart(chromium, x.display, home, url));
    } finally {
      server.close();
    }
  }
} catch (error) {
  failed = error;
} finally {
  x.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
if (failed) {
  // A failed start must not print a ratio that reads as a win.
  console.error(`benchmark failed: ${failed.message}`);
  process.exit(1);
}

const line = (label, list, key, unit) =>
  `${label} ${median(list.map((r) => r[key])).toFixed(key === 'ms' ? 0 : 1)} ${unit} (${spread(list.map((r) => r[key]))})`;
const ratio = (a, b, key) => (median(a.map((r) => r[key])) / median(b.map((r) => r[key]))).toFixed(2);
console.log(`rounds: ${rounds} of each, alternating, after a discarded start of each (median, spread min–max)`);
console.log(`start to first frame   ${line('blank', results.blank, 'ms', 'ms')}   ${line('launcher', results.page, 'ms', 'ms')}   ratio ${ratio(results.page, results.blank, 'ms')}`);
for (const key of ['pss', 'uss']) {
  const name = `process tree ${key.toUpperCase()}`.padEnd(22);
  console.log(`${name} ${line('blank', results.blank, key, 'MB')}   ${line('launcher', results.page, key, 'MB')}   ratio ${ratio(results.page, results.blank, key)}`);
}
if (chromium) {
  for (const key of ['pss', 'uss']) {
    const name = `Chromium tree ${key.toUpperCase()}`.padEnd(22);
    console.log(`${name} ${line('chromium', results.chromium, key, 'MB')}   launcher/chromium ratio ${ratio(results.page, results.chromium, key)}`);
  }
} else {
  console.log('Chromium is not installed: no browser comparison in this run');
}
