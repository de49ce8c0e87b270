/*
 * Keeps one process-wide failure count and the name of the running test. Each failing check prints
 * file, line, test name, an optional row, and the got and expected values to stderr. harness_run
 * prints ok or FAIL depending on whether the count grew while the test ran.
 */
#include "harness.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;
static const char* current = "";

void harness_fail(const char* file, int line, const char* what, const char* row, long long got, long long want) {
  ++failures;
  fprintf(stderr, "%s:%d: %s%s%s: %s is %lld, expected %lld\n", file, line, current, row ? " / " : "", row ? row : "",
          what, got, want);
}

void harness_fail_text(const char* file, int line, const char* what, const char* row, const char* got,
                       const char* want) {
  ++failures;
  fprintf(stderr, "%s:%d: %s%s%s: %s is \"%s\", expected \"%s\"\n", file, line, current, row ? " / " : "",
          row ? row : "", what, got ? got : "(null)", want ? want : "(null)");
}

int harness_same_text(const char* a, const char* b) {
  /* Two nulls match; a null and a non-null never do. */
  if (a == NULL || b == NULL) return a == b;
  return strcmp(a, b) == 0;
}

void harness_run(const char* name, void (*test)(void)) {
  const int before = failures;
  current = name;
  test();
  printf("%s %s\n", failures == before ? "ok  " : "FAIL", name);
}

int harness_failures(void) { return failures; }
