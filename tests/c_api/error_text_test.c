/* Status code texts and the text-out rule. */
#include <string.h>

#include "harness.h"
#include "vorlnet/vorlnet.h"

/* One expected row: the status code and the exact text vorl_error_to_string must give for it.
   Codes outside 0, 1 and -2 to -18 map to "Unknown error", including -1, 2, -19 and both int32
   extremes. */
typedef struct {
  int32_t code;
  const char* text;
} CodeText;

static const CodeText kCodeTexts[] = {
    {0, "VORL OK"},
    {1, "VORL ERROR"},
    {-2, "Unknown error"},
    {-3, "{Invalid Type}"},
    {-4, "{Size Mismatch}"},
    {-5, "{Size Mismatch Error}"},
    {-6, "{Empty Endpoints}"},
    {-7, "{Timestamp Invalid}"},
    {-8, "{Missing Payload}"},
    {-9, "{Handler Error}"},
    {-10, "{Bad Arg}"},
    {-11, "{Permission Denied}"},
    {-12, "{Pack Error}"},
    {-13, "{Unpack Error}"},
    {-14, "{IO Error}"},
    {-15, "{Invalid UTF-8}"},
    {-16, "{Type Mismatch}"},
    {-17, "{Invalid Link ID}"},
    {-18, "{Packet Too Large}"},
    {-1, "Unknown error"},
    {2, "Unknown error"},
    {7, "Unknown error"},
    {1000, "Unknown error"},
    {-19, "Unknown error"},
    {INT32_MIN, "Unknown error"},
    {INT32_MAX, "Unknown error"},
};

static void every_code_has_its_text(void) {
  size_t i;
  for (i = 0; i < sizeof kCodeTexts / sizeof kCodeTexts[0]; ++i) {
    const CodeText* row = &kCodeTexts[i];
    /* The needed size counts the terminator: "{Bad Arg}" has 9 characters, so needed is 10. */
    const int32_t needed = (int32_t)strlen(row->text) + 1;
    char buf[64];
    /* Filling with 'x' makes any byte the call did not write show up in the checks that follow. */
    memset(buf, 'x', sizeof buf);
    CHECK_EQ_ROW(vorl_error_to_string(row->code, buf, sizeof buf), 0, row->text);
    CHECK_STR_ROW(buf, row->text, row->text);
    CHECK_EQ_ROW(vorl_error_to_string_len(row->code), needed, row->text);
    /* Size queries: null or not, a capacity of 0 writes nothing. */
    CHECK_EQ_ROW(vorl_error_to_string(row->code, NULL, 0), needed, row->text);
    buf[0] = 'x';
    CHECK_EQ_ROW(vorl_error_to_string(row->code, buf, 0), needed, row->text);
    CHECK_EQ_ROW(buf[0], 'x', row->text);
    /* A null buffer with a nonzero capacity is not a size query; it is refused with -10, the "{Bad
       Arg}" code. */
    CHECK_EQ_ROW(vorl_error_to_string(row->code, NULL, 5), -10, row->text);
  }
}

/* The result is 0 when the text fits, otherwise the full needed size; written is the terminated
   prefix left in the buffer. */
typedef struct {
  int32_t code;
  size_t capacity;
  const char* written;
  int32_t result;
} CutCase;

/* Example: "{Packet Too Large}" has 18 characters and needs 19, so capacity 5 keeps "{Pac" plus a
   terminator and returns 19, while 19 or more returns 0. */
static const CutCase kCuts[] = {
    {-18, 5, "{Pac", 19},
    {-18, 18, "{Packet Too Large", 19},
    {-18, 19, "{Packet Too Large}", 0},
    {-18, 20, "{Packet Too Large}", 0},
    {-10, 1, "", 10},
    {-10, 9, "{Bad Arg", 10},
    {-10, 10, "{Bad Arg}", 0},
    {0, 7, "VORL O", 8},
    {0, 8, "VORL OK", 0},
    {-2, 2, "U", 14},
};

static void cut_buffers_keep_a_terminated_prefix(void) {
  size_t i;
  for (i = 0; i < sizeof kCuts / sizeof kCuts[0]; ++i) {
    const CutCase* row = &kCuts[i];
    char buf[32];
    memset(buf, 'x', sizeof buf);
    /* Every capacity here is at most 20, so buf[capacity] still lies inside the 32-byte buffer. */
    CHECK_EQ_ROW(vorl_error_to_string(row->code, buf, row->capacity), row->result, row->written);
    CHECK_STR_ROW(buf, row->written, row->written);
    /* Nothing is written past the capacity. */
    CHECK_EQ_ROW(buf[row->capacity], 'x', row->written);
  }
}

void error_text_suite(void) {
  harness_run("every status code has its text", every_code_has_its_text);
  harness_run("a cut buffer keeps a terminated prefix", cut_buffers_keep_a_terminated_prefix);
}
