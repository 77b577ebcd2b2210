// Small helpers the window tests share on top of the WebDriver session.
import fs from 'node:fs';

// A function that runs SCRIPT in DRIVER's page (it may await) and gives back
// its value; a script that throws throws here with the page's stack.
export function inPageOf(driver) {
  return (script, args = []) => driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })(...arguments).then((v) => done({ v }), (e) => done({ e: String(e && e.stack || e) }));`,
    args).then((r) => {
    if (r && r.e) throw new Error(r.e);
    return r.v;
  });
}

// Waits for the fake game to write its record file (TARN_FAKE_GAME_RECORD)
// and gives the record: its arguments, session text and the like.
export async function startedGame(driver, record, timeout = 20000) {
  let got;
  await driver.until(() => {
    try {
      got = JSON.parse(fs.readFileSync(record, 'utf8'));
      return true;
    } catch {
      return false;
    }
  }, 'the fake game to start', timeout);
  return got;
}
