// The fake project server for the window tests: the built tarn-fake-server
// program, driven a JSON line at a time (its header comment lists the lines).
//
//   const server = await startFakeServer(binDir, { worlds: [{ name: 'lobbies' }] });
//   await server.send({ op: 'point', project });
//   await server.send({ op: 'answer', method: 'GET', path: '/api/v1/notice', json: { text: 'Down at 9' } });
//   const { requests } = await server.send({ op: 'requests', path: '/api/v1/chat/rooms' });
//   await server.asPlayer('tok-bo', 'POST', '/api/v1/lobbies/join', { code });   another player's request
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

export async function startFakeServer(binDir, { https = false, worlds = [] } = {}) {
  const child = spawn(path.join(binDir, 'tarn-fake-server'), https ? ['--https'] : [], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  let ended = null;
  lines.on('line', (line) => {
    const next = waiting.shift();
    if (next) next.resolve(JSON.parse(line));
  });
  child.on('exit', (code) => {
    ended = new Error(`tarn-fake-server ended (${code})`);
    for (const w of waiting.splice(0)) w.reject(ended);
  });
  const nextLine = () => new Promise((resolve, reject) => (ended ? reject(ended) : waiting.push({ resolve, reject })));

  const hello = await nextLine();
  // Lines are answered in order, so each send takes the next answer.
  const send = async (line) => {
    const answer = nextLine();
    child.stdin.write(JSON.stringify(line) + '\n');
    const got = await answer;
    if (got.ok === false) throw new Error(`fake server refused ${JSON.stringify(line)}: ${got.error}`);
    return got;
  };
  for (const world of worlds) await send({ op: 'world', ...world });
  // A request of another player (by TOKEN) straight to the server; its JSON answer.
  const asPlayer = async (token, method, route, body) => {
    const r = await fetch(hello.url + route, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return r.json();
  };
  return {
    ...hello,
    send,
    asPlayer,
    stop() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}
