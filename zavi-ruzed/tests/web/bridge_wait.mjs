// Waiting on the loopback bridge for the condition a test asserts, never for a
// fixed time. The long guard only turns a fault that never settles into a
// failure with the last value seen, instead of a hung run; it is far above what
// the sanitizer build needs on a small or loaded machine.
export const LONG_WAIT_MS = 120000;
const POLL_MS = 50;

// Calls `probe` until `done(value)` holds or the guard runs out; returns the last value.
export async function pollUntil(probe, done, timeout = LONG_WAIT_MS) {
  const end = Date.now() + timeout;
  let value = await probe();
  while (!done(value) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, POLL_MS));
    value = await probe();
  }
  return value;
}

// An upper bound on how long the page's work takes ("drawn within 3 s") holds on a quiet machine; on a small or
// busy one that work is delayed by about as much as any sleeping timer wakes late. Runs `fn` and answers its
// value with `slack`: ten times the worst lateness of a 10 ms timer of this process over the same interval, by
// which such a bound grows (as the C++ tests' Lateness does) instead of failing for the machine's load.
const LATENESS_STEP_MS = 10;
export async function withLateness(fn) {
  let worst = 0;
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    worst = Math.max(worst, now - last - LATENESS_STEP_MS);
    last = now;
  }, LATENESS_STEP_MS);
  try {
    const value = await fn();
    return { value, slack: 10 * worst };
  } finally {
    clearInterval(timer);
  }
}

// The page's event stream is open: from here on the bridge hands every message
// of the page's window label to this page and to no page loaded before it.
export function streamOpen(page) {
  return page.waitForFunction(() => window.__DRAVIK_TEST_STREAM_OPEN__ === true, null, { timeout: LONG_WAIT_MS });
}

// The main page has handed over: it reported ready and the window requests
// that come with it (show and focus main, close the splash) have been made.
// The flag is set before the requests, so ready alone does not mean they are there.
export const handedOver = (s) => s.ready === true && s.requests.length >= 3;

// Every wait of a browser context without a timeout of its own (clicks, fills, locator waits, navigations) gets
// the long guard instead of playwright's 30 seconds, which a busy machine's first paint can take.
export function longTimeouts(context) {
  context.setDefaultTimeout(LONG_WAIT_MS);
  context.setDefaultNavigationTimeout(LONG_WAIT_MS);
  return context;
}
