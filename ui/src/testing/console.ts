// What a test expects its views to log. Every console.error and console.warn a test did not expect fails it
// (React's own warnings included), so a view that starts complaining is seen rather than silenced.
import { expect, vi } from "vitest";

type Level = "error" | "warn";

let expected: { level: Level; args: unknown[] }[] = [];

// Asserts that `console[level]` was called with `args` (matchers allowed) and marks those calls as expected.
export function expectLogged(level: Level, ...args: unknown[]): void {
  expect(console[level]).toHaveBeenCalledWith(...args);
  expected.push({ level, args });
}

// Marks calls of `console[level]` with `args` (matchers allowed) as expected without asserting that one came:
// for a log line that the views of a whole group of tests may write as they go.
export function allowLogged(level: Level, ...args: unknown[]): void {
  expected.push({ level, args });
}

function matches(call: unknown[], args: unknown[]): boolean {
  try {
    expect(call).toEqual(args);
    return true;
  } catch {
    return false;
  }
}

// The calls of this test that no expectLogged named, as printable lines; forgets the expectations.
export function unexpectedLogs(): string[] {
  const lines: string[] = [];
  for (const level of ["error", "warn"] as const) {
    const log = console[level];
    if (!vi.isMockFunction(log)) continue;
    for (const call of log.mock.calls) {
      if (!expected.some((e) => e.level === level && matches(call, e.args))) {
        lines.push(`console.${level}: ${call.map((a) => (a instanceof Error ? a.stack : String(a))).join(" ")}`);
      }
    }
  }
  expected = [];
  return lines;
}
