// Timing marks for the benchmarks that drive the window under WebDriver: each
// names one step of a View's way to the screen (answer parsed, View rebuilt,
// board committed). Outside WebDriver nothing is recorded.
const recording = typeof navigator !== 'undefined' && navigator.webdriver === true;

/** Marks kept at most: a long session drops the older ones instead of growing. */
export const MARKS_KEPT = 600;
let count = 0;

export function perfMark(name: string): void {
  if (!recording) return;
  if (++count > MARKS_KEPT) {
    performance.clearMarks();
    count = 1;
  }
  performance.mark(name);
}
