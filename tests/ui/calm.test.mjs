// The watch that tells when nobody has touched the window for a while (the
// calm switch then stops the page's motion), run on a clock of the test's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './page_context.mjs';

const { quietWatch } = loadPage().TARN_APP_CORE;
const QUIET = 60000;

// A watch on a hand-moved clock: `at(ms)` moves time to MS, running every
// timer due by then; `touch(ms)` is an input at MS. It keeps the turns the
// watch reports, with their time, and the most timers ever pending at once.
function watched() {
  let now = 0;
  let timers = [];
  let mostPending = 0;
  const turns = [];
  const watch = quietWatch({
    quietMs: QUIET,
    now: () => now,
    later: (fn, ms) => {
      timers.push({ due: now + ms, fn });
      mostPending = Math.max(mostPending, timers.length);
    },
    changed: (quiet) => turns.push([now, quiet]),
  });
  const at = (ms) => {
    for (;;) {
      const next = timers.filter((t) => t.due <= ms).sort((a, b) => a.due - b.due)[0];
      if (!next) break;
      timers = timers.filter((t) => t !== next);
      now = next.due;
      next.fn();
    }
    now = ms;
  };
  return {
    watch, turns, at,
    touch: (ms) => { at(ms); watch.touch(); },
    get mostPending() { return mostPending; },
  };
}

test('the window turns quiet a minute after its last input, and the first input wakes it', () => {
  const cases = [
    // [inputs (ms), look at (ms), turns reported by then ([ms, quiet])]
    [[], QUIET - 1, []],
    [[], QUIET, [[QUIET, true]]],
    [[30000], QUIET, []],
    [[30000], 30000 + QUIET, [[30000 + QUIET, true]]],
    [[10000, 20000, 59000], 100000, []],
    [[10000, 20000, 59000], 119000, [[119000, true]]],
    // asleep, woken, and asleep again a minute after the waking input
    [[150000], 150000, [[QUIET, true], [150000, false]]],
    [[150000], 150000 + QUIET, [[QUIET, true], [150000, false], [150000 + QUIET, true]]],
    // inputs while awake report nothing; only the first after sleep wakes
    [[150000, 150001, 150500], 200000, [[QUIET, true], [150000, false]]],
  ];
  for (const [inputs, lookAt, turns] of cases) {
    const w = watched();
    for (const ms of inputs) w.touch(ms);
    w.at(lookAt);
    assert.deepEqual(w.turns, turns, `inputs ${inputs} at ${lookAt}`);
    assert.equal(w.watch.quiet, turns.length > 0 && turns[turns.length - 1][1], `inputs ${inputs} at ${lookAt}`);
  }
});

test('a moving pointer arms no timer of its own: at most one is pending', () => {
  const w = watched();
  let last = 0;
  for (let ms = 0; ms < 300000; ms += 16) w.touch(last = ms);
  w.at(last + QUIET);
  assert.equal(w.mostPending, 1);
  assert.deepEqual(w.turns, [[last + QUIET, true]]);
});
