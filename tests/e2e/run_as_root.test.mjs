// Root running scripts/run in a user's checkout (as `sudo scripts/run` does):
// everything it builds and prepares is the user's, so the user's own next run
// works, and nothing of root's is left in the checkout. Where the display
// refuses the user, it ends before building anything, in words that say how to
// let them on it. The checkout is a throw-away copy of this one owned by a user
// of the test's own, with a stand-in for scripts/build that configures for real
// (CMake is what failed over root's files) and writes a stand-in launcher that
// records who started it, so no compiling is needed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { rootsEntries } from './test_project.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const isRoot = process.getuid && process.getuid() === 0;
const name = `tarnr${process.pid % 100000}`;
const SECRET = 'ROOTS_OWN_SECRET';
const skip = !isRoot && 'needs root';

let temp;
let home;
let checkout;
let record;
let user;  // { uid, gid }

const run = (cmd, args, options = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });

// Runs CHECKOUT's scripts/run with ENV: its exit code and what it printed.
function runScript(env, wrap = []) {
  const [cmd, ...args] = [...wrap, path.join(checkout, 'scripts', 'run')];
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { cwd: checkout, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    child.on('exit', (code) => resolve({ code, out }));
  });
}

// What the stand-in launcher recorded: its user and its environment.
function recorded() {
  const [ids, ...env] = fs.readFileSync(record, 'utf8').split('\0').filter(Boolean);
  const [uid, gid] = ids.split(' ').map(Number);
  return { uid, gid, env: Object.fromEntries(env.map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)])) };
}

// A private X server that admits only holders of its key, as a desktop's does.
async function keyedXServer() {
  const key = path.join(temp, 'xkey');
  fs.writeFileSync(key, '', { mode: 0o600 });
  const child = spawn('Xvfb', ['-displayfd', '3', '-auth', key, '-noreset', '-screen', '0', '640x480x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => { text += d; if (text.includes('\n')) resolve(`:${text.trim()}`); });
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  run('xauth', ['-f', key, 'add', display, '.', run('mcookie', []).toString().trim()]);
  return { display, key, stop: () => child.kill('SIGTERM') };
}

let x;

// Root's environment as sudo leaves it: root's home, the display and root's key to it.
const sudosEnv = () => ({
  PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: '/root', USER: 'root', SUDO_USER: name, DISPLAY: x.display,
  XAUTHORITY: x.key, TARN_TEST_RUN_RECORD: record, [SECRET]: 'root only',
});

before(async () => {
  if (!isRoot) return;
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-run-root-'));
  fs.chmodSync(temp, 0o755);
  home = path.join(temp, 'home');
  fs.mkdirSync(home);
  try { run('userdel', [name]); } catch { /* none left over */ }
  run('useradd', ['-M', '-U', '-d', home, '-s', '/bin/bash', name]);
  user = { uid: Number(run('id', ['-u', name]).toString()), gid: Number(run('id', ['-g', name]).toString()) };
  record = path.join(home, 'launcher-record');

  // The checkout as a clone has it: the tracked files, as this working tree holds them.
  checkout = path.join(temp, 'checkout');
  const tracked = run('git', ['-C', repo, 'ls-files', '-z']).toString().split('\0').filter(Boolean);
  for (const file of tracked) {
    if (!fs.existsSync(path.join(repo, file))) continue;  // removed here, not yet committed
    fs.mkdirSync(path.dirname(path.join(checkout, file)), { recursive: true });
    fs.copyFileSync(path.join(repo, file), path.join(checkout, file));
    fs.chmodSync(path.join(checkout, file), fs.statSync(path.join(repo, file)).mode);
  }
  fs.writeFileSync(path.join(checkout, 'scripts', 'build'), `#!/usr/bin/env bash
# A stand-in for the build: configures for real, then writes a launcher that records who started it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="\${BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build_dir" -G Ninja "$@" >/dev/null
mkdir -p "$build_dir/bin"
printf '#!/bin/sh\\n{ printf "%%s %%s\\\\0" "$(id -u)" "$(id -g)"; env -0; } > "$TARN_TEST_RUN_RECORD"\\n' > "$build_dir/bin/tarn-launcher"
chmod +x "$build_dir/bin/tarn-launcher"
`);
  run('chown', ['-R', `${name}:${name}`, home, checkout]);
  x = await keyedXServer();
});

after(() => {
  if (!isRoot) return;
  if (x) x.stop();
  try { run('userdel', [name]); } catch { /* gone */ }
  if (temp) fs.rmSync(temp, { recursive: true, force: true });
});

test('where the display refuses the checkout\'s owner, root\'s run says how to let them on it and builds nothing', { skip }, async () => {
  const { code, out } = await runScript(sudosEnv());
  assert.equal(code, 1, out);
  assert.match(out, new RegExp(`the display ${x.display} refuses ${name}'s programs\\. Let them on it first ` +
    `\\(xhost \\+si:localuser:${name}\\), or run scripts/run as ${name} in their own session\\.`));
  assert.equal(fs.existsSync(path.join(checkout, 'build')), false);
  assert.deepEqual(rootsEntries(checkout), []);
});

test('root\'s run builds and prepares the demo as the checkout\'s owner, and leaves nothing of root\'s', { skip }, async () => {
  run('xhost', [`+si:localuser:${name}`], { env: { ...process.env, DISPLAY: x.display, XAUTHORITY: x.key } });
  const { code, out } = await runScript(sudosEnv());
  assert.equal(code, 0, out);
  const started = recorded();
  assert.deepEqual([started.uid, started.gid], [user.uid, user.gid]);
  assert.equal(started.env.HOME, home);
  assert.equal(started.env.USER, name);
  assert.equal(started.env.DISPLAY, x.display);
  assert.equal(started.env.XAUTHORITY, undefined, 'root\'s display key');
  assert.equal(started.env[SECRET], undefined, 'root\'s own variables');
  assert.equal(started.env.SUDO_USER, undefined);
  // The demo was prepared: its stand-in game in the build folder, the launcher pointed at the project.
  assert.equal(started.env.TARN_PROJECT, path.join(checkout, 'demo', 'project'));
  assert.ok(fs.existsSync(path.join(checkout, 'build', 'demo', 'game', 'bin', 'VelmoraGame.exe')));
  assert.ok(fs.existsSync(path.join(checkout, 'build', 'CMakeCache.txt')));
  assert.deepEqual(rootsEntries(checkout), []);
  assert.deepEqual(rootsEntries(home), []);
});

test('after root\'s run, the owner\'s own run works', { skip }, async () => {
  fs.rmSync(record, { force: true });
  const { code, out } = await runScript({ PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', DISPLAY: x.display,
    TARN_TEST_RUN_RECORD: record }, ['runuser', '-u', name, '--']);
  assert.equal(code, 0, out);
  assert.equal(recorded().uid, user.uid);
  assert.deepEqual(rootsEntries(checkout), []);
});
