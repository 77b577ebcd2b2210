// Loads on the window's command bridge, run inside the page itself: the
// window test and the soak script (bench/bridge_soak.mjs) share them.
//   mix      LANES calls at a time, each lane going round list and state
//            commands as fast as they are answered
//   startup  the start-up's seven commands together, once every PERIOD ms
// Counters live in the page (window.__bridgeLoad); bridgeLoadCounters reads them.
import path from 'node:path';
import { makeProject, writeMap } from './test_project.mjs';

// The project the loads run against: the test project with a catalog large
// enough that `maps` answers a long list (LOAD_MAPS maps, once made).
export const LOAD_MAPS = 800;
export function bridgeLoadProject(temp, binDir) {
  const made = makeProject(temp, binDir);
  for (let i = 0; i < LOAD_MAPS - 3; i++) {
    writeMap(path.join(made.game, 'maps'), [`LOAD_${String(i).padStart(3, '0')}`, `Load test map ${i}`, 2 + (i % 7), 256 * (1 + (i % 8))]);
  }
  return made;
}

// The list commands answer the larger replies; the state commands small ones.
export const MIX = ['maps', 'replays', 'mods', 'engines', 'online_info', 'online_live_state', 'discord_state',
  'content', 'install', 'logs'];
export const STARTUP = ['install', 'engines', 'maps', 'mods', 'replays', 'logs', 'content'];

// Starts the load in the page of DRIVER. MAPS is the number of maps the
// catalog holds: every `maps` answer is checked to be that whole list.
export function startBridgeLoad(driver, { mode = 'mix', lanes = 20, period = 1000, maps = LOAD_MAPS } = {}) {
  return driver.execute(`
    const [mode, lanes, period, maps, mix, startup] = arguments;
    const load = window.__bridgeLoad = { answered: 0, refused: 0, wrong: 0, errors: [], running: true, rounds: 0 };
    const invoke = window.__TARN__.core.invoke;
    const note = (e) => { if (load.errors.length < 20) load.errors.push(String(e)); };
    async function call(name) {
      try {
        const answer = await invoke(name, {});
        load.answered++;
        if (name === 'maps' && maps >= 0 && !(Array.isArray(answer) && answer.length === maps)) {
          load.wrong++;
          note('maps answered ' + JSON.stringify(answer).slice(0, 200));
        }
      } catch (e) {
        load.refused++;
        note(name + ': ' + e);
      }
    }
    if (mode === 'mix') {
      for (let lane = 0; lane < lanes; lane++) {
        (async () => {
          for (let k = lane; load.running; k++) await call(mix[k % mix.length]);
        })();
      }
    } else {
      (async () => {
        while (load.running) {
          const next = new Promise((r) => setTimeout(r, period));
          await Promise.all(startup.map(call));
          load.rounds++;
          await next;
        }
      })();
    }
    return true;`, [mode, lanes, period, maps, MIX, STARTUP]);
}

// The page's counters: { answered, refused, wrong, errors, rounds }.
export function bridgeLoadCounters(driver) {
  return driver.execute(`const l = window.__bridgeLoad;
    return { answered: l.answered, refused: l.refused, wrong: l.wrong, errors: l.errors, rounds: l.rounds };`);
}

export function stopBridgeLoad(driver) {
  return driver.execute('window.__bridgeLoad.running = false; return true;');
}
