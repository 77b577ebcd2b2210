// Rounds in alternating order, for the benchmarks that measure one window
// against another one after the other: what runs first (on a cold disk cache,
// or right after the other's work) is not where what runs second is, so every
// other round runs in reverse, both orders run equally often, and the figures
// are printed for each order and over all rounds.

// ROUNDS made even, and at least two, so each order runs as often as the other.
export const evenRounds = (rounds) => Math.max(2, Math.ceil(rounds / 2) * 2);

// ITEMS in the order of round ROUND: as given in even rounds, reversed in odd ones.
export const inOrderOf = (round, items) => (round % 2 ? [...items].reverse() : [...items]);

// Runs ROUNDS rounds (see evenRounds) of SUBJECTS ({ name, run(round) }, RUN
// giving a promise of its figures), one after the other in each round's
// order. Gives the rounds run and each subject's figures by round.
export async function alternate(subjects, rounds) {
  const count = evenRounds(rounds);
  const figures = Object.fromEntries(subjects.map((s) => [s.name, []]));
  for (let round = 0; round < count; round++) {
    for (const subject of inOrderOf(round, subjects)) figures[subject.name][round] = await subject.run(round);
  }
  return { rounds: count, figures };
}

export function median(values) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Prints TITLE and a table of RUN's figures (an `alternate` answer): a row
// for the even rounds and one for the odd ones, named by ORDERS (what ran
// first in each), then one for all rounds. Each of COLUMNS ({ head, digits,
// value(m) }) shows value(m), where m(name, pick) is the median of
// pick(figures) (a number, or a list of them) over the row's rounds of
// subject NAME (NaN for a subject not run): a ratio of two such medians is each order's ratio, and on the last
// row the ratio overall. A cell with no number shows "-".
export function printByOrder(title, run, orders, columns) {
  const rows = [[orders[0], (r) => r % 2 === 0], [orders[1], (r) => r % 2 === 1], ['all rounds', () => true]];
  const labelWidth = Math.max(...rows.map(([label]) => label.length)) + 2;
  const widths = columns.map((c) => Math.max(c.head.length, 8));
  console.log(title);
  console.log(' '.repeat(labelWidth) + columns.map((c, i) => c.head.padStart(widths[i])).join('  '));
  for (const [label, counts] of rows) {
    const m = (name, pick) => {
      const byRound = run.figures[name] || [];
      return median(byRound.flatMap((figures, round) => (figures && counts(round) ? [pick(figures)].flat() : [])));
    };
    const cells = columns.map((c, i) => {
      const value = c.value(m);
      return (Number.isFinite(value) ? value.toFixed(c.digits ?? 2) : '-').padStart(widths[i]);
    });
    console.log(`  ${label.padEnd(labelWidth - 2)}${cells.join('  ')}`);
  }
}

// printByOrder with a column for each subject of NAMES, its median of PICK,
// and one for each ratio [a, b] of RATIOS: a's median over b's.
export function printCompared(title, run, orders, { names, pick, digits, ratios = [] }) {
  printByOrder(title, run, orders, [
    ...names.map((name) => ({ head: name, digits, value: (m) => m(name, pick) })),
    ...ratios.map(([a, b]) => ({ head: `${a}/${b}`, value: (m) => m(a, pick) / m(b, pick) })),
  ]);
}
