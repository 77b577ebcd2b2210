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

// The tree's PSS and, as a steadier second look (PSS shares out the pages of
// libraries that other programs on the machine map too), its private memory.
export function treeMemoryKb(root) {
  const total = { pss: 0, own: 0 };
  const field = (rollup, name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
  for (const pid of tree(root)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total.pss += field(rollup, 'Pss');
      total.own += field(rollup, 'Private_Clean') + field(rollup, 'Private_Dirty');
    } catch { /* gone meanwhile */ }
  }
  return total;
}
