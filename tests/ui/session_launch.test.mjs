// The launch road from the page's command client to the game: `Api.launch`
// with each set-up of the writer's cases goes to the real back end through
// tarn-invoke, for a project whose engine's program is the fake game; the game
// must start with exactly the session text the writer made (so the back end's
// plain-table check passes every one of them, escapes included).
//   TARN_BIN_DIR  the folder holding tarn-invoke and tarn-fake-game
//                 (default: build-test/bin, then build/bin)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { loadPage } from './page_context.mjs';
import { builtPrograms } from '../e2e/webdriver.mjs';
import { sessionCases } from './session_cases.mjs';

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const binDir = builtPrograms();

let temp;
let env;
let record;
let program;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await sleep(20);
  }
}

// What the fake game recorded, once it is whole.
function readRecord() {
  try {
    return JSON.parse(fs.readFileSync(record, 'utf8'));
  } catch {
    return null;
  }
}

// An ended process, or a zombie, no longer counts as the game running.
function ended(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z';
  } catch {
    return true;
  }
}

before(() => {
  temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-page-launch-'));
  const project = path.join(temp, 'project');
  fs.mkdirSync(path.join(project, 'play'), { recursive: true });
  fs.writeFileSync(path.join(project, 'play', 'init_play.lua'), '-- page launch project\n');
  // A name of this run's own: the back end tells a running game by its program's name.
  const name = `kestrune-page-${process.pid}`;
  program = path.join(project, 'engines', 'page', name);
  fs.mkdirSync(path.dirname(program), { recursive: true });
  fs.copyFileSync(path.join(binDir, 'tarn-fake-game'), program);
  fs.chmodSync(program, 0o755);
  fs.mkdirSync(path.join(project, 'launcher', 'engines'), { recursive: true });
  fs.writeFileSync(path.join(project, 'launcher', 'engines', 'page.json'), JSON.stringify({
    manifest_version: 1,
    id: 'page-test',
    name: 'Page Test',
    exe: `{project}/engines/page/${name}`,
    process: name,
    launch: { skirmish: { takes: 'gameconfig', players: { spectate: true }, args: ['--session', '{session}'] } },
  }));
  // Every case plays VLMP_009, here a map of the player's own: a launch
  // looks for its folder.
  const map = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'maps', 'VLMP_009');
  fs.mkdirSync(map, { recursive: true });
  fs.writeFileSync(path.join(map, 'VLMP_009_scenario.lua'), 'ScenarioInfo = {}\n');
  // Every mod a case names is in the player's mods folder: a launch refuses
  // one that the mods list lacks.
  const mods = path.join(temp, 'Documents', 'My Games', 'Ulverkin', 'Velmora Durnmarch', 'mods');
  fs.mkdirSync(path.join(project, 'launcher', 'content'), { recursive: true });
  fs.writeFileSync(path.join(project, 'launcher', 'content', 'user-mods.json'), JSON.stringify({
    manifest_version: 1, id: 'user-mods', name: 'Your mods', kind: 'mods', path: '{documents}/My Games/Ulverkin/Velmora Durnmarch/mods',
  }));
  const named = sessionCases.flatMap((c) => (c.lobby ? c.lobby.setup.mods : c.config.mods) || []).map((m) => m && m.uid);
  for (const uid of new Set(named.filter((u) => typeof u === 'string' && u))) {
    fs.mkdirSync(path.join(mods, uid), { recursive: true });
    fs.writeFileSync(path.join(mods, uid, 'mod_info.lua'), `name = 'Mod ${uid}'\nuid = '${uid}'\nversion = 1\nauthor = 'Tests'\n`);
  }
  record = path.join(temp, 'record.json');
  env = { ...process.env, TARN_PROJECT: project, TARN_FAKE_GAME_RECORD: record, HOME: temp };
});

after(() => {
  if (temp) fs.rmSync(temp, { recursive: true, force: true });
});

// The page with its shell's invoke carried out by tarn-invoke.
function desktopPage(random) {
  const invoke = async (name, args) => {
    const { stdout } = await run(path.join(binDir, 'tarn-invoke'), [name, JSON.stringify(args)], { env });
    return JSON.parse(stdout);
  };
  const page = loadPage({ files: ['data.js', 'lobby-defaults.js', 'api.js'], globals: { __TARN__: { core: { invoke } } } });
  const queue = [...(random || [])];
  vm.runInContext('Math', page).random = () => (queue.length ? queue.shift() : 0);
  return page;
}

test('the game starts with exactly the session text the page wrote', async (t) => {
  for (const c of sessionCases) {
    await t.test(c.name, async () => {
      const page = desktopPage(c.random);
      const setUp = c.lobby ? page.get('Session').fromLobby(c.lobby) : c.config;
      fs.rmSync(record, { force: true });
      const answer = await page.get('Api').launch({ ...setUp, engine: 'page-test', kind: 'skirmish' });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      const got = await until('the game to start', readRecord);
      assert.equal(got.program, program);
      assert.deepEqual(got.args, ['--session', answer.session]);
      assert.equal(got.session_text, c.text);
      assert.equal(fs.readFileSync(answer.session, 'utf8'), c.text);
      await until('the game to end', () => ended(got.pid));
    });
  }
});

// The check runs for this engine: the same text with its line break left raw
// inside a name (which the game could not read) is refused.
test('a raw line break in a quoted text is refused and starts nothing', async () => {
  const escaped = sessionCases.find((c) => c.text.includes('Ann\\010Bell'));
  fs.rmSync(record, { force: true });
  const { stdout } = await run(path.join(binDir, 'tarn-invoke'), ['launch', JSON.stringify({
    config: { ...escaped.config, engine: 'page-test', kind: 'skirmish' },
    session: escaped.text.replace('Ann\\010Bell', 'Ann\nBell'),
  })], { env });
  assert.deepEqual(JSON.parse(stdout), { ok: false, error: 'The session is not a plain game configuration.' });
  assert.equal(fs.existsSync(record), false);
});
