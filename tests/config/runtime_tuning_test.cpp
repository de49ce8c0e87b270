/*
 * Checks RuntimeTuning in isolation: the default record, which fields may be zero, and that set
 * either applies a whole RuntimeTuningConfig or, on a zero in a field that must be positive,
 * returns bad_arg and keeps the previous record.
 */
#include "config/runtime_tuning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorl {
namespace {

TEST(RuntimeTuning, DefaultsInRecordOrder) {
  const RuntimeTuning tuning;
  const RuntimeTuningConfig c = tuning.get();
  const std::vector<uint64_t> values = {c.payload_compress_threshold,
                                        c.static_string_length,
                                        c.static_hex_length,
                                        c.string_precision,
                                        c.max_handler_retries,
                                        c.reliable_retransmit_ms,
                                        c.reliable_max_retries,
                                        c.reliable_max_pending,
                                        c.reliable_max_return_routes,
                                        c.reliable_max_end_to_end_pending,
                                        c.reliable_max_end_to_end_ack_cache};
  // The expected values follow the same order as the fields listed above, so a changed default
  // shows by its position.
  EXPECT_EQ(values, (std::vector<uint64_t>{128, 1024, 1024, 8, 3, 200, 8, 32, 32, 32, 128}));
}

TEST(RuntimeTuning, ThresholdAndPrecisionMayBeZero) {
  RuntimeTuning tuning;
  RuntimeTuningConfig c;
  c.payload_compress_threshold = 0;
  // Zero is accepted in these two fields, unlike every other field, as the next test checks one
  // field at a time.
  c.string_precision = 0;
  ASSERT_TRUE(tuning.set(c).ok());
  EXPECT_EQ(tuning.get(), c);
  EXPECT_EQ(tuning.payload_compress_threshold(), 0u);
}

TEST(RuntimeTuning, ZeroInAnyOtherFieldIsRefusedAndChangesNothing) {
  using Field = void (*)(RuntimeTuningConfig&);
  const std::vector<std::pair<std::string, Field>> zeroing = {
      {"static_string_length", [](RuntimeTuningConfig& c) { c.static_string_length = 0; }},
      {"static_hex_length", [](RuntimeTuningConfig& c) { c.static_hex_length = 0; }},
      {"max_handler_retries", [](RuntimeTuningConfig& c) { c.max_handler_retries = 0; }},
      {"reliable_retransmit_ms", [](RuntimeTuningConfig& c) { c.reliable_retransmit_ms = 0; }},
      {"reliable_max_retries", [](RuntimeTuningConfig& c) { c.reliable_max_retries = 0; }},
      {"reliable_max_pending", [](RuntimeTuningConfig& c) { c.reliable_max_pending = 0; }},
      {"reliable_max_return_routes", [](RuntimeTuningConfig& c) { c.reliable_max_return_routes = 0; }},
      {"reliable_max_end_to_end_pending", [](RuntimeTuningConfig& c) { c.reliable_max_end_to_end_pending = 0; }},
      {"reliable_max_end_to_end_ack_cache", [](RuntimeTuningConfig& c) { c.reliable_max_end_to_end_ack_cache = 0; }},
  };
  // A fresh RuntimeTuning for each field keeps one refused set from affecting the next case.
  for (const auto& [name, zero] : zeroing) {
    RuntimeTuning tuning;
    const RuntimeTuningConfig before = tuning.get();
    // Valid changes in the same set must not land either.
    RuntimeTuningConfig attempt = before;
    attempt.static_string_length = 77;
    attempt.reliable_retransmit_ms = 999;
    attempt.payload_compress_threshold = 5;
    // The zero is applied after the valid changes, so the call mixes accepted and refused values;
    // get must still equal the defaults.
    zero(attempt);
    EXPECT_EQ(tuning.set(attempt).error(), TelemetryError::bad_arg()) << name;
    EXPECT_EQ(tuning.get(), before) << name;
  }
}

// Values at the top of their ranges come back unchanged, so set neither clamps nor truncates them.
TEST(RuntimeTuning, FullWidthValuesRoundTrip) {
  RuntimeTuning tuning;
  RuntimeTuningConfig c;
  c.static_hex_length = UINT64_MAX;
  c.reliable_retransmit_ms = UINT32_MAX;
  c.reliable_max_retries = UINT32_MAX;
  ASSERT_TRUE(tuning.set(c).ok());
  EXPECT_EQ(tuning.get(), c);
}

}  // namespace
}  // namespace vorl
