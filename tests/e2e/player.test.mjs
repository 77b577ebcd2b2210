// Root started over a player's project: the launcher's program is started
// again as the player before anything starts, and root's process only passes
// root's streams on. The command runner itself, the game it starts, the
// folder opener and every process of the window's tree below root's are
// the player's (user, group and groups), with no capability in any thread
// and with the player's own environment, none of root's other variables; a
// window start leaves nothing of root's in the player's home, also where the
// player's links there lead into a folder of root's; started from root's
// terminal with a file of root's open and in a folder only root may enter,
// the window leaves none of them within the player's reach; and a display
// that refuses the player, or none at all, ends the run in words. A user of the test's own is made for it
// (and removed after), as the system's base users have no home to look in.
//   TARN_BIN_DIR  the folder holding tarn-invoke, tarn-launcher, tarn-fake-game and tarn-reach-probe
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { rootsEntries } from './test_project.mjs';
import { builtPrograms, until } from './webdriver.mjs';
import { children, tree } from '../../bench/process_tree.mjs';
import { sessionCases } from '../ui/session_cases.mjs';

const binDir = builtPrograms();
const isRoot = process.getuid && process.getuid() === 0;
const name = `tarnp${process.pid % 100000}`;
const extraGroup = `${name}x`;
const SECRET = 'ROOTS_OWN_SECRET';
// A sanitized launcher: the one false report its end brings is suppressed, as in every window test.
const ubsanOptions = [process.env.UBSAN_OPTIONS,
  `suppressions=${path.join(path.dirname(fileURLToPath(import.meta.url)), 'ubsan.supp')}`].filter(Boolean).join(':');

let temp;
let home;
let project;
let record;
let player;  // { uid, gid, extra }
let rootsFolder;

const run = (cmd, args, options = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
const chownTree = (dir, uid, gid) => {
  fs.lchownSync(dir, uid, gid);
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const at = path.join(dir, entry.name);
    if (entry.isDirectory()) chownTree(at, uid, gid); else fs.lchownSync(at, uid, gid);
  }
};

// Root's environment as `su` without a login leaves it: the player's HOME,
// root's display key and a secret of root's.
const rootsEnv = (extra = {}) => ({
  PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: home, UBSAN_OPTIONS: ubsanOptions, XAUTHORITY: '/root/.Xauthority', [SECRET]: 'root only',
  TARN_PROJECT: project, ...extra,
});

// Who process PID is and what it was given.
function facts(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (key) => status.match(new RegExp(`^${key}:\\s*(.*)$`, 'm'))[1].trim().split(/\s+/);
  const env = Object.fromEntries(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]));
  return { uid: field('Uid').map(Number), gid: field('Gid').map(Number), groups: field('Groups').map(Number),
    capEff: field('CapEff')[0], capPrm: field('CapPrm')[0], capInh: field('CapInh')[0], env };
}

// Root's own process beside the player's: the one root started, which only passes its streams on.
function assertRoots(what, pid) {
  assert.deepEqual(facts(pid).uid, [0, 0, 0, 0], `${what}: root's side`);
}

// The player's program root's side started again, once it runs.
const playersSide = (rootSide) => until(() => children(rootSide)[0], 'the player\'s side to start', 30000);

function assertThePlayers(what, f) {
  assert.deepEqual(f.uid, [player.uid, player.uid, player.uid, player.uid], `${what}: its user`);
  assert.deepEqual(f.gid, [player.gid, player.gid, player.gid, player.gid], `${what}: its group`);
  assert.deepEqual([...f.groups].sort(), [player.gid, player.extra].sort(), `${what}: its groups`);
  for (const set of [f.capEff, f.capPrm, f.capInh]) assert.equal(/^0+$/.test(set), true, `${what}: a capability`);
  assert.equal(f.env.HOME, home, `${what}: HOME`);
  assert.equal(f.env.USER, name, `${what}: USER`);
  assert.equal(f.env[SECRET], undefined, `${what}: root's secret`);
  assert.equal(f.env.XAUTHORITY, undefined, `${what}: root's display key`);
}

// The opener started for the page's link "site" over PROJECT, with ENV: its pid once it runs.
async function openSite(env, pidFile) {
  const { stdout } = await new Promise((resolve, reject) => {
    const child = spawn(path.join(binDir, 'tarn-invoke'), ['open_link', '{"which":"site"}'], { env: { ...env, TARN_TEST_OPENER_PID: pidFile } });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('exit', (code) => (code === 0 ? resolve({ stdout: out }) : reject(new Error(`tarn-invoke ended with ${code}`))));
  });
  assert.equal(JSON.parse(stdout).ok, true, stdout);
  return until(() => { try { return Number(fs.readFileSync(pidFile, 'utf8')); } catch { return 0; } }, 'the opener to start', 30000);
}

// A private X server that admits only holders of its key, as a desktop's does;
// it keeps its access list when its last client goes (-noreset), as a
// desktop's does while its session lasts.
async function keyedXServer() {
  const key = path.join(temp, 'xkey');
  fs.writeFileSync(key, '');
  const cookie = run('mcookie', []).toString().trim();
  const child = spawn('Xvfb', ['-displayfd', '3', '-auth', key, '-noreset', '-screen', '0', '1320x900x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => { text += d; if (text.includes('\n')) resolve(`:${text.trim()}`); });
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  run('xauth', ['-f', key, 'add', display, '.', cookie]);
  return { display, key, stop: () => child.kill('SIGTERM') };
}

before(() => {
  if (!isRoot) return;
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-player-'));
  fs.chmodSync(temp, 0o755);
  home = path.join(temp, 'home');
  fs.mkdirSync(home);
  try { run('userdel', [name]); } catch { /* none left over */ }
  try { run('groupdel', [extraGroup]); } catch { /* none left over */ }
  run('groupadd', [extraGroup]);
  run('useradd', ['-M', '-U', '-G', extraGroup, '-d', home, '-s', '/usr/sbin/nologin', name]);
  player = { uid: Number(run('id', ['-u', name]).toString()), gid: Number(run('id', ['-g', name]).toString()),
    extra: Number(run('getent', ['group', extraGroup]).toString().split(':')[2]) };

  // The player's project, with the fake game as its engine's program.
  project = path.join(temp, 'project');
  fs.mkdirSync(path.join(project, 'play'), { recursive: true });
  fs.writeFileSync(path.join(project, 'play', 'init_play.lua'), '-- the player\'s project\n');
  const game = `kestrune-player-${process.pid}`;
  fs.mkdirSync(path.join(project, 'engines', 'player'), { recursive: true });
  fs.copyFileSync(path.join(binDir, 'tarn-fake-game'), path.join(project, 'engines', 'player', game));
  fs.chmodSync(path.join(project, 'engines', 'player', game), 0o755);
  fs.mkdirSync(path.join(project, 'launcher', 'engines'), { recursive: true });
  fs.writeFileSync(path.join(project, 'launcher', 'engines', 'player.json'), JSON.stringify({
    manifest_version: 1, id: 'player-test', name: 'Player Test', exe: `{project}/engines/player/${game}`,
    process: game,
    launch: { skirmish: { takes: 'gameconfig', players: { spectate: true }, args: ['--session', '{session}'] } },
  }));
  fs.writeFileSync(path.join(project, 'launcher', 'online.json'), JSON.stringify({ links: { site: 'https://example.invalid/' } }));
  const maps = path.join(home, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'maps', 'VLMP_009');
  fs.mkdirSync(maps, { recursive: true });
  fs.writeFileSync(path.join(maps, 'VLMP_009_scenario.lua'), 'ScenarioInfo = {}\n');
  record = path.join(home, 'record.json');

  // The folder opener: records who it is.
  const openerDir = path.join(temp, 'opener');
  fs.mkdirSync(openerDir);
  fs.writeFileSync(path.join(openerDir, 'xdg-open'),
    '#!/bin/sh\necho $$ > "$TARN_TEST_OPENER_PID"\nsleep 30\n');
  fs.chmodSync(path.join(openerDir, 'xdg-open'), 0o755);
  process.env.PATH = `${openerDir}:${process.env.PATH}`;

  // A folder of root's that the player's links in their home lead to.
  rootsFolder = path.join(temp, 'roots');
  fs.mkdirSync(rootsFolder, { mode: 0o755 });
  fs.mkdirSync(path.join(home, '.cache'), { recursive: true });
  fs.mkdirSync(path.join(home, '.local', 'share'), { recursive: true });
  fs.symlinkSync(rootsFolder, path.join(home, '.cache', 'tarn-launcher'));
  fs.symlinkSync(rootsFolder, path.join(home, '.local', 'share', 'tarn-launcher'));
  chownTree(home, player.uid, player.gid);
  chownTree(project, player.uid, player.gid);
});

after(() => {
  if (!isRoot) return;
  try { run('userdel', [name]); } catch { /* gone */ }
  try { run('groupdel', [extraGroup]); } catch { /* gone */ }
  if (temp) fs.rmSync(temp, { recursive: true, force: true });
});

test('the command runner, the game and the folder opener are the player\'s', { skip: !isRoot && 'needs root' }, async () => {
  const invoke = spawn(path.join(binDir, 'tarn-invoke'), ['--lines'], { env: rootsEnv({
    TARN_FAKE_GAME_RECORD: record, TARN_FAKE_GAME_STAY_MS: '20000', TARN_TEST_OPENER_PID: path.join(home, 'opener.pid') }), stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  invoke.stdout.on('data', (d) => { out += d; });
  const answer = async (n) => {
    await until(() => out.split('\n').length > n, `answer ${n}`, 60000);
    return JSON.parse(out.split('\n')[n - 1]);
  };
  try {
    invoke.stdin.write('online_live_state {}\n');
    await answer(1);
    assertRoots('the command runner', invoke.pid);
    assertThePlayers('the command runner', facts(await playersSide(invoke.pid)));

    const c = sessionCases.find((s) => s.config && !(s.config.mods || []).length);
    invoke.stdin.write(`launch ${JSON.stringify({ config: { ...c.config, engine: 'player-test', kind: 'skirmish' }, session: c.text })}\n`);
    assert.equal((await answer(2)).ok, true, out);
    const started = await until(() => { try { return JSON.parse(fs.readFileSync(record, 'utf8')); } catch { return null; } },
      'the game to start', 30000);
    assertThePlayers('the game', facts(started.pid));
    assert.equal(started.env[SECRET], undefined);

    invoke.stdin.write('open_link {"which":"site"}\n');
    assert.equal((await answer(3)).ok, true, out);
    const opener = await until(() => { try { return Number(fs.readFileSync(path.join(home, 'opener.pid'), 'utf8')); } catch { return 0; } },
      'the opener to start', 30000);
    assertThePlayers('the folder opener', facts(opener));
    try { process.kill(opener); } catch { /* ended */ }
    try { process.kill(started.pid); } catch { /* ended */ }
  } finally {
    invoke.stdin.end();
    invoke.kill('SIGTERM');
  }
});

test('the window\'s processes are the player\'s and leave nothing of root\'s in their home', { skip: !isRoot && 'needs root' }, async () => {
  const x = await keyedXServer();
  try {
    run('xhost', [`+si:localuser:${name}`], { env: { ...process.env, DISPLAY: x.display, XAUTHORITY: x.key } });
    const launcher = spawn(path.join(binDir, 'tarn-launcher'), ['--report-start'], {
      env: rootsEnv({ DISPLAY: x.display, XAUTHORITY: x.key, NO_AT_BRIDGE: '1' }), stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    launcher.stdout.on('data', (d) => { out += d; });
    launcher.stderr.on('data', (d) => { out += d; });
    try {
      await until(() => out.includes('first-frame'), `the window's first frame (${out})`, 90000);
      const [rootSide, ...pids] = tree(launcher.pid);
      assertRoots('the window', rootSide);
      assert.ok(pids.length >= 3, `the launcher and its web view's processes: ${pids}`);
      for (const pid of pids) assertThePlayers(`process ${pid}`, facts(pid));
    } finally {
      launcher.kill('SIGTERM');
      await new Promise((resolve) => { if (launcher.exitCode !== null) resolve(); else launcher.on('exit', resolve); });
    }
    assert.deepEqual(rootsEntries(home), []);
    assert.deepEqual(fs.readdirSync(rootsFolder), []);
  } finally {
    x.stop();
  }
});

test('a display that refuses the player ends the run in words', { skip: !isRoot && 'needs root' }, async () => {
  const x = await keyedXServer();
  try {
    const launcher = spawn(path.join(binDir, 'tarn-launcher'), [], {
      env: rootsEnv({ DISPLAY: x.display, XAUTHORITY: x.key }), stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    launcher.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((resolve) => launcher.on('exit', resolve));
    assert.equal(code, 1, err);
    assert.match(err, new RegExp(`The launcher works for ${name} in ${project.replace(/[/.]/g, '\\$&')}, as that project is theirs, ` +
      `but the display refuses ${name}'s programs\\. Run the launcher as ${name}, in their own session\\.`));
  } finally {
    x.stop();
  }
});

// Root over its own project stays root, but HOME and the XDG folders it was
// left with by su (the player's) give way to root's own: nothing it starts
// writes root's files in the player's home.
test('root over its own project takes its own home, not the one su left it', { skip: !isRoot && 'needs root' }, async () => {
  const roots = path.join(temp, 'roots-project');
  fs.mkdirSync(path.join(roots, 'play'), { recursive: true });
  fs.mkdirSync(path.join(roots, 'launcher'), { recursive: true });
  fs.writeFileSync(path.join(roots, 'play', 'init_play.lua'), '-- root\'s own project\n');
  fs.writeFileSync(path.join(roots, 'launcher', 'online.json'), JSON.stringify({ links: { site: 'https://example.invalid/' } }));
  const opener = await openSite(rootsEnv({ TARN_PROJECT: roots, XDG_CACHE_HOME: path.join(home, '.cache') }),
    path.join(temp, 'roots-opener.pid'));
  const f = facts(opener);
  try { process.kill(opener); } catch { /* ended */ }
  assert.equal(f.uid[1], 0);
  assert.equal(f.env.HOME, os.userInfo().homedir);
  assert.equal(f.env.XDG_CACHE_HOME, undefined);
  assert.equal(f.env[SECRET], 'root only');
});

// Neither an X display nor any (a Wayland one alone lies in root's runtime
// folder): the words say there is none to show it on.
test('with no display to show it on, the run ends in words', { skip: !isRoot && 'needs root' }, async () => {
  for (const display of [{}, { WAYLAND_DISPLAY: 'wayland-0' }]) {
    const launcher = spawn(path.join(binDir, 'tarn-launcher'), [], { env: rootsEnv(display), stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    launcher.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((resolve) => launcher.on('exit', resolve));
    assert.equal(code, 1, err);
    assert.equal(err, `The launcher works for ${name} in ${project}, as that project is theirs, but there is no display ` +
      `to show it on. Run the launcher as ${name}, in their own session.\n`);
  }
});

// Root starts the window from its terminal (a pseudo-terminal of script's),
// with a root-only file on descriptor 3, inside a folder only root may enter,
// with inheritable capabilities, and with the player's own display key (su
// from the player's session). The window comes up with that key, its words
// reach root's terminal, and a process of the player's reaches nothing of
// root's from any process of the tree.
test('the window started from root\'s terminal leaves nothing of root\'s within the player\'s reach', { skip: !isRoot && 'needs root' }, async () => {
  const x = await keyedXServer();
  const rootsFile = path.join(temp, 'roots-file');
  fs.writeFileSync(rootsFile, 'root\'s own\n', { mode: 0o600 });
  const rootOnly = path.join(temp, 'rootonly');
  fs.mkdirSync(path.join(rootOnly, 'pub'), { recursive: true, mode: 0o755 });
  fs.writeFileSync(path.join(rootOnly, 'pub', 'secret.txt'), 'root\'s secret\n', { mode: 0o644 });
  fs.chmodSync(rootOnly, 0o700);
  const playersKey = path.join(home, '.Xauthority');
  fs.copyFileSync(x.key, playersKey);
  fs.chownSync(playersKey, player.uid, player.gid);
  fs.chmodSync(playersKey, 0o600);
  const command = `exec 3<'${rootsFile}'; exec setpriv --inh-caps +net_raw,+sys_admin '${path.join(binDir, 'tarn-launcher')}' --report-start`;
  const terminal = spawn('script', ['-qfec', command, '/dev/null'], {
    cwd: path.join(rootOnly, 'pub'), env: rootsEnv({ DISPLAY: x.display, XAUTHORITY: playersKey, NO_AT_BRIDGE: '1', SHELL: '/bin/sh' }),
    stdio: ['pipe', 'pipe', 'pipe'] });
  let shown = '';
  terminal.stdout.on('data', (d) => { shown += d; });
  terminal.stderr.on('data', (d) => { shown += d; });
  try {
    await until(() => shown.includes('first-frame'), `the window's first frame (${shown})`, 90000);
    const rootSide = children(terminal.pid)[0];
    const onTerminal = fs.readlinkSync(`/proc/${rootSide}/fd/0`);
    assert.match(onTerminal, /^\/dev\/pts\/\d+$/);
    const probe = run(path.join(binDir, 'tarn-reach-probe'), [String(terminal.pid), onTerminal, rootsFile, 'secret.txt'],
      { uid: player.uid, gid: player.gid, cwd: '/' }).toString();
    const looked = probe.match(/^looked at (\d+) processes, (\d+) of them theirs\n$/);
    assert.ok(looked, probe);
    assert.ok(Number(looked[2]) >= 3, `the launcher and its web view's processes: ${probe}`);
    assertRoots('the window', rootSide);
  } finally {
    terminal.kill('SIGTERM');
    await new Promise((resolve) => { if (terminal.exitCode !== null) resolve(); else terminal.on('exit', resolve); });
    x.stop();
  }
});
