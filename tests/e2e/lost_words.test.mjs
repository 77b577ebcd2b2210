// What the window says where a newcomer is lost: started with no project
// folder, Home and the dock say the project folder wasn't found and how to
// name it (not to set the game's folder in Settings, which can't help); and
// with a display named that can't be opened, the launcher ends saying how to
// run it without one.
//   TARN_BIN_DIR  the folder holding tarn-launcher
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtPrograms, openWindow, windowEnv } from './webdriver.mjs';
import { removeTemp } from './test_project.mjs';

const binDir = builtPrograms();
const NO_PROJECT = 'The project folder was not found (set TARN_PROJECT to it).';

test('with no project folder, Home and the dock say so in words that name TARN_PROJECT, and nothing offers to play', async () => {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-lost-'));
  let win;
  try {
    // A folder that is no project: the launcher's own folders hold none either.
    const notAProject = path.join(temp, 'nothing');
    fs.mkdirSync(notAProject);
    win = await openWindow({ project: notAProject, temp });
    const shown = await win.driver.until(() => win.driver.inPage(`const box = document.querySelector('#view #refused');
      return box && { title: box.querySelector('.panel-title').textContent, words: box.querySelector('.mod-warn').textContent,
        dock: document.querySelector('#dock .dock-title').textContent, sub: document.querySelector('#dock .dock-sub').textContent,
        play: document.querySelector('#dock .play-btn').disabled };`, []), 'the words on Home', 20000);
    assert.deepEqual(shown, { title: 'Project folder not found', words: NO_PROJECT, dock: 'Project folder not found', sub: NO_PROJECT, play: true });
  } finally {
    if (win) await win.close();
    removeTemp(temp);
  }
});

test('a display that can\'t be opened ends the launcher with exit code 101, naming xvfb-run', async () => {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-lost-'));
  try {
    // A display number no server answers on.
    const env = windowEnv({ display: ':987', project: temp, temp });
    delete env.WAYLAND_DISPLAY;
    const ended = await new Promise((resolve) => {
      execFile(path.join(binDir, 'tarn-launcher'), [], { env }, (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stderr }));
    });
    assert.equal(ended.code, 101, ended.stderr);
    assert.match(ended.stderr, /^the launcher's window could not be opened: .+\. On a machine without a display, start it under xvfb-run: xvfb-run -a -s "-screen 0 1920x1080x24" scripts\/run$/m);
  } finally {
    removeTemp(temp);
  }
});
