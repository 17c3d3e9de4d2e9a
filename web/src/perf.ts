// Timing marks for the benchmarks that drive the window under WebDriver: each
// names one step of a View's way to the screen (answer parsed, View rebuilt,
// board committed). Outside WebDriver nothing is recorded.
const recording = typeof navigator !== 'undefined' && navigator.webdriver === true;

export function perfMark(name: string): void {
  if (recording) performance.mark(name);
}
