// The demo project the README's run command opens: its stand-in engine must
// be the one the page starts games on, with every way in the page offers for
// it, so a newcomer's Launch starts the stand-in. Asked through tarn-invoke;
// launch_preview writes and starts nothing.
//   TARN_BIN_DIR  the folder holding tarn-invoke (default: build-test/bin, then build/bin)
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage } from './page_context.mjs';
import { builtPrograms } from '../e2e/webdriver.mjs';

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const binDir = builtPrograms();

const project = path.join(repo, 'demo', 'project');
const ENGINE = loadPage({ files: ['data.js'] }).ENGINE;

async function invoke(name, args = {}) {
  const { stdout } = await run(path.join(binDir, 'tarn-invoke'), [name, JSON.stringify(args)],
    { env: { ...process.env, TARN_PROJECT: project } });
  return JSON.parse(stdout);
}

test('the demo engine is the page engine and is installed', async () => {
  const engines = await invoke('engines');
  const engine = engines.find((e) => e.id === ENGINE);
  assert.ok(engine, JSON.stringify(engines));
  assert.equal(engine.name, 'Stand-in game');
  assert.equal(engine.built, true);
  for (const kind of ['skirmish', 'menu', 'replay', 'lan', 'join']) assert.ok(engine.launches.includes(kind), kind);
});

test('every way in starts the stand-in', async () => {
  const slots = [{ spot: 1, kind: 'human', ai: '', faction: 1, team: 1, color: 3 },
    { spot: 2, kind: 'ai', ai: 'kestrune', faction: 2, team: 2, color: 1 }];
  const cases = [
    [{ kind: 'skirmish', map: 'VLMP_009', slots, options: {} }, ['--session']],
    [{ kind: 'menu' }, ['--init']],
    [{ kind: 'lan', fullscreen: true }, ['/lan', '--fullscreen']],
    [{ kind: 'join', address: '192.168.1.20:16010', size: '1280x720' }, ['/join', '192.168.1.20:16010', '1280x720']],
  ];
  for (const [config, wanted] of cases) {
    const answer = await invoke('launch_preview', { config: { engine: ENGINE, ...config } });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(path.basename(answer.program), 'game-stand-in', config.kind);
    for (const arg of wanted) assert.ok(answer.args.includes(arg), `${config.kind}: ${arg} in ${answer.args}`);
  }
  // A replay must be one of the engine's own: the demo keeps them in its replays folder.
  const replay = await invoke('launch_preview', { config: { engine: ENGINE, kind: 'replay', replay: '/elsewhere/a.VLDMReplay' } });
  assert.equal(replay.error, "That isn't one of Stand-in game's replays: /elsewhere/a.VLDMReplay");
});
