#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string_view>

#include "config/result.h"
#include "config/schema_json_entries.h"

namespace vorl {

// Receives each entry of a schema document the moment it has been read.
// A failure stops the reading and becomes the document's error.
class SchemaEntrySink {
 public:
  virtual Result<void> on_endpoint(const JsonEndpoint& entry) = 0;
  virtual Result<void> on_type(const JsonType& entry) = 0;

 protected:
  ~SchemaEntrySink() = default;
};

// What reading a document found.
struct SchemaReadOutcome {
  bool complete = false;  // well-formed to the end, nothing but whitespace after the object
  bool endpoints_seen = false;
  bool types_seen = false;
  // A failure of the sink, or BadArg for "types" before any "endpoints".
  std::optional<TelemetryError> stored_error;
};

// Objects and arrays nest at most this deep; the top-level object is level 1.
inline constexpr unsigned kSchemaMaxNesting = 127;

// Reads the top-level object key by key and each entry element by element,
// handing complete entries to the sink. The two differ only in their input.
SchemaReadOutcome read_schema_document(std::string_view bytes, SchemaEntrySink& sink);
SchemaReadOutcome read_schema_document(std::istream& input, SchemaEntrySink& sink);

}  // namespace vorl
