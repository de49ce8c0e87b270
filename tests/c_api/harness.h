/* A small table-friendly test harness for the C face, in plain C99. */
#ifndef VORLNET_TEST_C_HARNESS_H
#define VORLNET_TEST_C_HARNESS_H

#include <stddef.h>
#include <stdint.h>

/* Called from CHECK_EQ_ROW with both sides already widened to long long, so unsigned and
   pointer-sized values print as signed numbers. */
void harness_fail(const char* file, int line, const char* what, const char* row, long long got, long long want);
void harness_fail_text(const char* file, int line, const char* what, const char* row, const char* got,
                       const char* want);
void harness_run(const char* name, void (*test)(void));
int harness_failures(void);

/* `row` names the table row being checked (or NULL). */
#define CHECK_EQ_ROW(got, want, row)                                                 \
  do {                                                                               \
    long long got_ = (long long)(got);                                               \
    long long want_ = (long long)(want);                                             \
    if (got_ != want_) harness_fail(__FILE__, __LINE__, #got, (row), got_, want_);   \
  } while (0)
#define CHECK_EQ(got, want) CHECK_EQ_ROW(got, want, NULL)
/* Turns a condition into a 1-against-1 check, so a failure prints "is 0, expected 1". */
#define CHECK(cond) CHECK_EQ_ROW((cond) ? 1 : 0, 1, NULL)
/* Compares text by content through harness_same_text, not by pointer. A null on either side
   matches only another null. */
#define CHECK_STR_ROW(got, want, row)                                                    \
  do {                                                                                   \
    const char* got_ = (got);                                                            \
    const char* want_ = (want);                                                          \
    if (!harness_same_text(got_, want_)) harness_fail_text(__FILE__, __LINE__, #got, (row), got_, want_); \
  } while (0)
#define CHECK_STR(got, want) CHECK_STR_ROW(got, want, NULL)
/* A failure reports only the memcmp result, not the differing bytes. */
#define CHECK_MEM(got, want, len) CHECK_EQ(memcmp((got), (want), (len)), 0)

/* Declared after the macros that call it; that works because macros expand only where they are
   used. */
int harness_same_text(const char* a, const char* b);

/* The suites, one a file. */
void error_text_suite(void);
void registry_suite(void);
void packet_suite(void);
void crypto_suite(void);
void router_suite(void);
void router_log_suite(void);
void relay_suite(void);
void router_p2p_suite(void);

#endif
