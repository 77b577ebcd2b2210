// The ranked queue's poll, loaded without a document: what a match, a drop
// from the queue and a failed poll each do to the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, recordingCore } from './page_context.mjs';

function page(answers) {
  const rec = recordingCore((name) => (answers[name] === undefined ? { ok: true } : answers[name]));
  const core = loadPage({ globals: { __TARN__: rec.tarn } }).TARN_APP_CORE;
  return { core, S: core.S, named: (name) => rec.calls.filter((c) => c.name === name) };
}

const QUEUED = { ok: true, queued: true, seconds: 12, in_queue: 3, window: 150, matched: false };

test('each poll answer moves the queue state as it says', async () => {
  const cases = [
    // [poll answer, queue state after, toasts, desktop alerts, online_info asked]
    [{ ok: true, matched: true, lobby: { id: 9 } }, null, ['Match found: into its lobby'], ['Match found: your ranked game is starting'], 1],
    [QUEUED, QUEUED, [], [], 0],
    [{ ok: true, queued: false, matched: false }, null, [], [], 0],
    // A failed poll is silent and keeps what the page held.
    [{ ok: false, error: 'The server is down.' }, { queued: true, seconds: 0 }, [], [], 0],
  ];
  for (const [answer, after, toasts, alerts, infos] of cases) {
    const p = page({ online_queue_poll: answer, online_info: { ok: false } });
    p.S.queue = { queued: true, seconds: 0 };
    await p.core.queuePoll();
    assert.deepEqual(JSON.parse(JSON.stringify(p.S.queue)), after, JSON.stringify(answer));
    assert.deepEqual([...p.core.noted.toasts], toasts);
    assert.deepEqual([...p.core.noted.alerts], alerts);
    assert.equal(p.named('online_info').length, infos);
    // The poll sends the game settings and no faction.
    assert.deepEqual(Object.keys(p.named('online_queue_poll')[0].args.config).sort(), ['engine', 'fullscreen', 'size']);
  }
});
