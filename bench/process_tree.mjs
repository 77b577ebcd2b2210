// A process and its descendants, from /proc: what the window benchmarks
// measure (the launcher's process, its web process and its network process).
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';

// The fields of /proc/PID/stat after the command name (which may hold
// spaces and brackets), numbered as proc(5) numbers them from 3 on.
function statFields(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

export function children(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (Number(statFields(entry)[1]) === pid) found.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return found;
}

export function tree(root) {
  const all = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    all.push(pid);
    queue.push(...children(pid));
  }
  return all;
}

// The child of PARENT running PROGRAM (its first argument), or null.
export function childRunning(parent, program) {
  for (const pid of children(parent)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === program) return pid;
    } catch { /* gone meanwhile */ }
  }
  return null;
}

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// The CPU seconds of each process of ROOT's tree so far: its own user and
// system time, and that of its children it already reaped (a short-lived
// helper's time lands there). A Map of pid to { name, seconds }.
export function treeCpu(root) {
  const found = new Map();
  for (const pid of tree(root)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // utime, stime, cutime, cstime: fields 14 to 17
      found.set(pid, { name, seconds: (Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14])) / ticksPerSecond });
    } catch { /* gone meanwhile */ }
  }
  return found;
}

// The CPU seconds ROOT's tree spent between two treeCpu readings, in all and
// by program name; a process new since BEFORE counts from its start.
export function cpuBetween(before, after) {
  const byName = {};
  let total = 0;
  for (const [pid, { name, seconds }] of after) {
    const spent = seconds - (before.has(pid) ? before.get(pid).seconds : 0);
    byName[name] = (byName[name] || 0) + spent;
    total += spent;
  }
  return { total, byName };
}

// Waits until ROOT's tree has left its start-up's tail behind: LEASTMS
// first, then slices of SLICEMS until one costs no more than the one before
// it (give or take a quiet window's noise, 0.3 % of a core), at most MOSTMS
// in all. Gives the milliseconds waited.
export async function settleCpu(root, { leastMs = 5000, sliceMs = 3000, mostMs = 60000 } = {}) {
  const started = Date.now();
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const slice = async () => {
    const before = treeCpu(root);
    await pause(sliceMs);
    return cpuBetween(before, treeCpu(root)).total / (sliceMs / 1000);
  };
  await pause(leastMs);
  let last = await slice();
  while (Date.now() - started < mostMs) {
    const next = await slice();
    if (next >= last - 0.003) break;
    last = next;
  }
  return Date.now() - started;
}

// The tree's memory in kB: its PSS, and two figures that other programs on
// the machine move less (PSS shares out a page among all the processes that
// map it, such as the web engine's libraries, which every other web process
// maps too): the PSS of its anonymous and shared memory pages (what the tree
// itself allocated, without the program and library files it maps) and its
// Private_Dirty. With the count of web processes outside the tree at the
// same moment, which tells how far the PSS moved with them.
export function treeMemoryKb(root) {
  const total = { pss: 0, anon: 0, dirty: 0 };
  const field = (rollup, name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
  const pids = tree(root);
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total.pss += field(rollup, 'Pss');
      total.anon += field(rollup, 'Pss_Anon') + field(rollup, 'Pss_Shmem');
      total.dirty += field(rollup, 'Private_Dirty');
    } catch { /* gone meanwhile */ }
  }
  return { ...total, otherWebProcesses: webProcessesBut(new Set(pids)) };
}

// WebKit's web and network processes and Chromium's processes: those that
// map the web engines' libraries.
const WEB_PROGRAM = /^(WebKitWebProces|WebKitNetworkPr|chromium|chrome)$/;

// The count of web processes (see WEB_PROGRAM) on the machine not in EXCEPT.
function webProcessesBut(except) {
  let count = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || except.has(Number(entry))) continue;
    try {
      if (WEB_PROGRAM.test(fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim())) count++;
    } catch { /* gone meanwhile */ }
  }
  return count;
}

// The figures of a treeMemoryKb answer, for the tables: what each is, its
// value (MB, or a count), its digits, and whether ratios of it mean anything.
export const MEMORY_FIGURES = [
  { what: 'PSS, MB', value: (kb) => kb.pss / 1024, digits: 1, ratios: true },
  { what: 'PSS of its anonymous and shared memory (Pss_Anon + Pss_Shmem), MB', value: (kb) => kb.anon / 1024, digits: 1, ratios: true },
  { what: 'Private_Dirty, MB', value: (kb) => kb.dirty / 1024, digits: 1, ratios: true },
  { what: 'web processes outside the tree, on the machine', value: (kb) => kb.otherWebProcesses, digits: 0, ratios: false },
];
