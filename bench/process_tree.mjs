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

// ---- CPU time up to a moment ------------------------------------------------------

// The page process of a tree: WebKit's web process, or Chromium's renderer
// (of several, the one that has worked most).
const isPageProcess = (pid, comm) => comm === 'WebKitWebProces' ||
  (/^(chromium|chrome)$/.test(comm) && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer'));

// PID's descendants and itself, through each thread's list of children (a
// cheaper walk than tree's, made often by cpuSampler).
function treeByChildren(root) {
  const all = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    all.push(pid);
    try {
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        const kids = fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim();
        if (kids) queue.push(...kids.split(' ').map(Number));
      }
    } catch { /* gone meanwhile */ }
  }
  return all;
}

// Reads the CPU time of ROOT's tree every EVERYMS while it starts, so the
// time spent up to a moment found later (the first frame of Home, which the
// page marks on its clock) can be told: `at(when)` gives, in ms, the CPU of
// the whole tree (user and system, as /proc/PID/stat counts it), of its page
// process and of that process's main thread (the scheduler's own count,
// /proc/PID/task/PID/schedstat), as it was at WHEN (ms since 1970, `now`'s
// clock), between the readings around it. Under load, these move less than
// the time on the clock does. `stop` ends the reading.
export function cpuSampler(root, now, everyMs = 10) {
  const samples = [];
  let pids = [root];
  let walked = 0;
  const pages = new Set();  // known page processes (a process just forked may not be one yet)
  const read = () => {
    if (walked++ % 5 === 0) pids = treeByChildren(root);
    const sample = { at: now(), total: 0, page: 0, pageMain: 0 };
    for (const pid of pids) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const ms = ((Number(f[11]) + Number(f[12])) / ticksPerSecond) * 1000;
        sample.total += ms;
        if (!pages.has(pid) && isPageProcess(pid, stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')))) pages.add(pid);
        if (pages.has(pid) && ms >= sample.page) {
          sample.page = ms;
          sample.pageMain = Number(fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
        }
      } catch { /* gone meanwhile */ }
    }
    samples.push(sample);
  };
  read();
  const timer = setInterval(read, everyMs);
  return {
    stop() { clearInterval(timer); read(); },
    at(when) {
      const after = samples.findIndex((s) => s.at >= when);
      if (after < 0) return null;
      if (after === 0) return { total: samples[0].total, page: samples[0].page, pageMain: samples[0].pageMain };
      const [a, b] = [samples[after - 1], samples[after]];
      const t = b.at === a.at ? 1 : (when - a.at) / (b.at - a.at);
      const between = (key) => a[key] + (b[key] - a[key]) * t;
      return { total: between('total'), page: between('page'), pageMain: between('pageMain') };
    },
  };
}
