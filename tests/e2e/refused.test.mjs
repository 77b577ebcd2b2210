// Run as root over a project that another user may change, the back end
// refuses every command, in words that name the folder and who may change
// it. The window then says so on Home, in those words, and offers nothing
// to play; a press of Look for new maps says them too. The words are the
// ones the command runner gives on the same project, whatever they are.
//   TARN_BIN_DIR  the folder holding tarn-launcher and tarn-invoke
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow } from './webdriver.mjs';
import { makeProject, removeTemp } from './test_project.mjs';

const binDir = builtPrograms();
const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// Debian's base users, as the user list names them: "sync" (4) and "nobody"
// (65534) in group nogroup, with "_apt" beside them.
function baseUsersListed() {
  const users = fs.readFileSync('/etc/passwd', 'utf8').split('\n').map((l) => l.split(':'));
  const gid = (name) => (users.find((u) => u[0] === name) || [])[3];
  return gid('sync') === '65534' && gid('nobody') === '65534' && gid('_apt') === '65534';
}

// The command runner's refusal of NAME on PROJECT: its error output, when it refused.
const refusalOf = (project, name) => new Promise((resolve) => {
  execFile(path.join(binDir, 'tarn-invoke'), [name], { env: { ...process.env, TARN_PROJECT: project } },
    (error, stdout, stderr) => resolve(error && error.code === 2 ? stderr.trim() : ''));
});

const cases = [
  // [what makes the project refused, done to its launcher folder; whether Debian's base users are needed]
  ['anyone may write its launcher folder', (folder) => fs.chmodSync(folder, 0o777), false],
  ['group nogroup, of several users, may write its launcher folder', (folder) => {
    fs.chownSync(folder, 0, 65534);
    fs.chmodSync(folder, 0o775);
  }, true],
];

for (const [what, refuse, needsBaseUsers] of cases) {
  const skip = !asRoot ? 'only root works for another user' : needsBaseUsers && !baseUsersListed() ? 'the user list lacks Debian\'s base users' : false;
  test(`every command refused (${what}): Home says why in the back end's words, and nothing offers to play`, { skip, timeout: 120000 }, async () => {
    const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-refused-'));
    let win;
    try {
      const { project } = makeProject(temp, binDir);
      refuse(path.join(project, 'launcher'));
      const words = await refusalOf(project, 'maps');
      assert.match(words, /^The launcher won't work in /, 'the command runner refuses');
      assert.equal(await refusalOf(project, 'install'), words, 'every command alike');

      win = await openWindow({ project, temp });
      const { driver } = win;
      const shown = () => driver.inPage(`const box = document.querySelector('#view #refused');
        return box && { title: box.querySelector('.panel-title').textContent, words: box.querySelector('.mod-warn').textContent,
          first: document.querySelector('#view').firstElementChild === box,
          dock: document.querySelector('#dock .dock-title').textContent, play: document.querySelector('#dock .play-btn').disabled };`);
      await driver.until(shown, 'the refusal on Home', 20000);
      assert.deepEqual(await shown(), { title: 'The launcher can\'t work here', words, first: true, dock: 'The launcher can\'t work here', play: true });

      await driver.execute(`document.querySelector('.nav[data-view="maps"]').click();`);
      await driver.until(() => driver.inPage(`const b = document.getElementById('refreshMaps');
        if (!b || b.disabled) return false;
        b.click();
        return true;`), 'Look for new maps');
      await driver.until(async () => (await driver.inPage(`return document.getElementById('toast').textContent;`)) === words, 'the toast in the refusal\'s words', 10000);
    } finally {
      if (win) await win.close();
      removeTemp(temp);
    }
  });
}
