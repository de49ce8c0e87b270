/*
 * Loads a schema JSON document, given as bytes, a file or a path in an environment variable, into
 * a SchemaCatalog, registering each endpoint and data type as the reader finishes it.
 * SchemaLoadContext is the reader's sink: it picks each entry's id, checks the byte budget,
 * converts text fields into catalog values and records which ids it added. Its finish call decides
 * the outcome: a complete document naming both lists keeps everything, and any failure removes the
 * added entries and restores the saved next ids. File input passes through BoundedFileBuffer, so
 * the size bound holds even for a growing file.
 */
#include "config/schema_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <istream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/checked_math.h"
#include "base/utf8.h"
#include "config/schema_json_reader.h"

namespace vorl {
namespace {

struct FixedId {
  std::string_view identifier;
  uint32_t id;
};

constexpr FixedId kFixedEndpointIds[] = {{"SdCard", 100}, {"Radio", 101}, {"SoftwareBus", 102}};
constexpr FixedId kFixedTypeIds[] = {{"GpsData", 100},      {"ImuData", 101},       {"BatteryStatus", 102},
                                     {"SystemStatus", 103}, {"BarometerData", 104}, {"MessageData", 105},
                                     {"Heartbeat", 106},    {"IpcMessage", 107}};

// A listed identifier always gets its fixed id, such as "Radio" getting 101; every other
// identifier gets next_id.
uint32_t id_for(std::string_view identifier, std::span<const FixedId> fixed, uint32_t next_id) {
  for (const FixedId& f : fixed) {
    if (f.identifier == identifier) return f.id;
  }
  return next_id;
}

Result<MessageClass> parse_message_class(std::string_view word) {
  if (word == "Data") return MessageClass::Data;
  if (word == "Error") return MessageClass::Error;
  if (word == "Warning") return MessageClass::Warning;
  return TelemetryError::bad_arg();
}

Result<ReliableMode> parse_reliable_mode(const std::optional<std::string>& word, bool reliable) {
  // Absent or "None" lets the boolean decide, so reliable true with mode "None" gives Ordered; an
  // explicit Ordered or Unordered overrides the boolean.
  if (!word || *word == "None") return reliable ? ReliableMode::Ordered : ReliableMode::None;
  if (*word == "Ordered") return ReliableMode::Ordered;
  if (*word == "Unordered") return ReliableMode::Unordered;
  return TelemetryError::bad_arg();
}

Result<E2eEncryptionPolicy> parse_e2e_policy(const std::optional<std::string>& word) {
  // An absent policy means PreferOff; words match exactly, case included, and any other word is
  // BadArg.
  if (!word) return E2eEncryptionPolicy::PreferOff;
  for (std::string_view w : {"off", "false", "PreferOff", "prefer_off"}) {
    if (*word == w) return E2eEncryptionPolicy::PreferOff;
  }
  for (std::string_view w : {"true", "PreferOn", "prefer_on", "preferred"}) {
    if (*word == w) return E2eEncryptionPolicy::PreferOn;
  }
  for (std::string_view w : {"required", "RequireOn", "require_on"}) {
    if (*word == w) return E2eEncryptionPolicy::RequireOn;
  }
  return TelemetryError::bad_arg();
}

TelemetryError over_budget() { return TelemetryError::packet_too_large("Schema exceeds maximum shared queue budget"); }
TelemetryError input_too_large() { return TelemetryError::packet_too_large("Schema JSON exceeds bounded input size"); }

// The state of one load: registers each entry as the reader completes it,
// and remembers what it added so that a failed load can be undone.
class SchemaLoadContext final : public SchemaEntrySink {
 public:
  // The next ids are saved before any entry is read, since inserts raise them and rollback must
  // return to these values.
  SchemaLoadContext(SchemaCatalog& catalog, bool link_local_all)
      : catalog_(catalog),
        link_local_all_(link_local_all),
        saved_next_endpoint_id_(catalog.next_endpoint_id()),
        saved_next_type_id_(catalog.next_data_type_id()) {}

  Result<void> on_endpoint(const JsonEndpoint& entry) override {
    // The identifier defaults to the name; it selects fixed ids and is how later type entries
    // refer to this endpoint.
    const std::string& identifier = entry.identifier ? *entry.identifier : entry.name;
    const uint32_t id = id_for(identifier, kFixedEndpointIds, catalog_.next_endpoint_id());
    const bool is_new = catalog_.find_endpoint(id) == nullptr;
    const std::string_view description = entry.description ? std::string_view(*entry.description) : "";
    // The identifier is always charged, since endpoint_identifiers_ keeps a copy; the entry only
    // when new. With the catalog at 1000 bytes, 10 loaded, identifier and name "Radio" and no
    // description: 5 + (48 + 5 + 0) = 58, so 1068 is compared with kSchemaLoadBudget.
    uint64_t cost = identifier.size();
    if (is_new) cost = saturating_add(cost, schema_endpoint_bytes(entry.name.size(), description.size()));
    if (saturating_add(saturating_add(catalog_.byte_size(), loaded_bytes_), cost) > kSchemaLoadBudget) {
      return over_budget();
    }
    // Any of three sources forces link-local: the load-wide flag, the entry's flag, or
    // broadcast_mode "Never"; other broadcast_mode words are not checked.
    const bool link_local = link_local_all_ || entry.link_local_only || entry.broadcast_mode == "Never";
    VORL_TRY(catalog_.insert_endpoint(
        {.id = id, .name = entry.name, .description = description, .link_local_only = link_local}));
    // Only newly created ids are rolled back; an identical re-registration of an existing entry
    // stays.
    if (is_new) added_endpoint_ids_.push_back(id);
    // loaded_bytes_ grows only by identifier lengths; entry bytes are left to the catalog's
    // byte_size.
    loaded_bytes_ = saturating_add(loaded_bytes_, identifier.size());
    // Recorded for existing ids too, so later types in this document can name the endpoint by
    // identifier.
    endpoint_identifiers_.emplace_back(identifier, id);
    return {};
  }

  Result<void> on_type(const JsonType& entry) override {
    const std::string& identifier = entry.identifier ? *entry.identifier : entry.name;
    // Endpoint names are resolved first, so a type naming an unknown endpoint fails with BadArg
    // before the budget check.
    VORL_TRY_ASSIGN(const std::vector<uint32_t> endpoints, resolve_endpoint_names(entry.endpoints));
    const uint32_t id = id_for(identifier, kFixedTypeIds, catalog_.next_data_type_id());
    const bool is_new = catalog_.find_data_type(id) == nullptr;
    const std::string_view description = entry.description ? std::string_view(*entry.description) : "";
    // Types are charged only when new, and no identifier bytes are charged, since the type's
    // identifier is not kept.
    if (is_new) {
      const uint64_t cost = schema_type_bytes(entry.name.size(), description.size(), endpoints.size());
      if (saturating_add(saturating_add(catalog_.byte_size(), loaded_bytes_), cost) > kSchemaLoadBudget) {
        return over_budget();
      }
    }
    // The first failing conversion ends the entry with its error; entries registered earlier stay
    // until finish decides.
    VORL_TRY_ASSIGN(const MessageClass message_class, parse_message_class(entry.message_class));
    VORL_TRY_ASSIGN(const MessageDataType element_kind, parse_message_data_type(entry.element.data_type));
    // A static shape carries the element count (1 when the document gave none); a dynamic shape
    // carries no count.
    const PacketShape shape = entry.element.is_static
                                  ? PacketShape::static_of(element_kind, entry.element.count, message_class)
                                  : PacketShape::dynamic_of(element_kind, message_class);
    VORL_TRY_ASSIGN(const ReliableMode reliable, parse_reliable_mode(entry.reliable_mode, entry.reliable));
    VORL_TRY_ASSIGN(const E2eEncryptionPolicy policy, parse_e2e_policy(entry.e2e_encryption));
    VORL_TRY(catalog_.insert_data_type({.id = id,
                                        .name = entry.name,
                                        .description = description,
                                        .shape = shape,
                                        .endpoints = endpoints,
                                        .reliable = reliable,
                                        .priority = entry.priority,
                                        .e2e_encryption = policy}));
    if (is_new) added_type_ids_.push_back(id);
    return {};
  }

  // Keeps what was registered when the document was complete and named both
  // lists; otherwise undoes the load and reports why it failed.
  Result<void> finish(SchemaReadOutcome outcome, std::optional<TelemetryError> input_error = std::nullopt) {
    // All four conditions are needed: a well-formed document with only "endpoints" still rolls
    // back and, lacking a stored error, reports unpack("schema json").
    if (!input_error && outcome.complete && outcome.endpoints_seen && outcome.types_seen) return {};
    rollback();
    // An input error outranks a stored error, which outranks the generic unpack error.
    if (input_error) return std::move(*input_error);
    if (outcome.stored_error) return std::move(*outcome.stored_error);
    return TelemetryError::unpack("schema json");
  }

 private:
  // Names in a type's endpoint list refer to this document's identifiers
  // first, then to registered endpoint names.
  Result<std::vector<uint32_t>> resolve_endpoint_names(const std::vector<std::string>& names) const {
    std::vector<uint32_t> ids;
    ids.reserve(names.size());
    for (const std::string& name : names) {
      // The first pair with this identifier wins; registered names are searched only when the
      // document gave none.
      auto known = std::ranges::find(endpoint_identifiers_, name, &std::pair<std::string, uint32_t>::first);
      if (known != endpoint_identifiers_.end()) {
        ids.push_back(known->second);
      } else if (const EndpointRecord* registered = catalog_.find_endpoint_by_name(name)) {
        ids.push_back(registered->id);
      } else {
        return TelemetryError::bad_arg();
      }
    }
    return ids;
  }

  void rollback() {
    // Data types are removed before endpoints; results are ignored, since removing an endpoint
    // also removes the data types that name it.
    for (uint32_t id : added_type_ids_) (void)catalog_.remove_data_type(id);
    for (uint32_t id : added_endpoint_ids_) (void)catalog_.remove_endpoint(id);
    // Restoring the next ids leaves the id sequence as the failed load found it.
    catalog_.restore_next_ids(saved_next_endpoint_id_, saved_next_type_id_);
  }

  SchemaCatalog& catalog_;
  const bool link_local_all_;
  const uint32_t saved_next_endpoint_id_;
  const uint32_t saved_next_type_id_;
  uint64_t loaded_bytes_ = 0;
  std::vector<std::pair<std::string, uint32_t>> endpoint_identifiers_;
  std::vector<uint32_t> added_endpoint_ids_;
  std::vector<uint32_t> added_type_ids_;
};

// Hands a file's bytes to the reader through a 512-byte buffer and stops
// at the size bound, noting that the file went past it.
class BoundedFileBuffer final : public std::streambuf {
 public:
  explicit BoundedFileBuffer(int fd) : fd_(fd) {}

  bool exceeded() const { return exceeded_; }

 protected:
  int_type underflow() override {
    if (exceeded_) return traits_type::eof();
    // Ask for one byte beyond the bound, so that a longer file shows itself.
    const uint64_t room = kSchemaJsonMaxBytes + 1 - delivered_;
    ssize_t got;
    do {
      got = ::read(fd_, buffer_, std::min<uint64_t>(sizeof buffer_, room));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return traits_type::eof();  // a read error leaves the document cut short
    delivered_ += static_cast<uint64_t>(got);
    if (delivered_ > kSchemaJsonMaxBytes) {
      exceeded_ = true;
      return traits_type::eof();
    }
    // The get area holds only the bytes just read; returning the first without advancing lets the
    // stream consume it.
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[512];
  uint64_t delivered_ = 0;
  bool exceeded_ = false;
};

// Closes the descriptor when the scope ends, on every return path; copies are deleted so it is
// closed only once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<void> load_schema_json_bytes(SchemaCatalog& catalog, std::string_view bytes, bool link_local_all) {
  // Oversized bytes are refused before any entry is registered, so nothing needs rolling back.
  if (bytes.size() > kSchemaJsonMaxBytes) return input_too_large();
  SchemaLoadContext context(catalog, link_local_all);
  return context.finish(read_schema_document(bytes, context));
}

Result<void> load_schema_json_file(SchemaCatalog& catalog, std::string_view path, bool link_local_all) {
  // A path with an embedded NUL would be cut short by c_str(), so it is refused rather than
  // opening a different file.
  if (path.find('\0') != std::string_view::npos) return TelemetryError::io("schema json file");
  // Non-blocking, so that opening a FIFO with no writer returns at once.
  FileDescriptor file(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return TelemetryError::io("schema json file");
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return TelemetryError::io("schema json metadata");
  // Only regular files are read; devices, FIFOs and directories are refused after opening.
  if (!S_ISREG(info.st_mode)) return TelemetryError::io("schema json file");
  // The size seen at open is checked first; the buffer below catches a file that grows afterwards.
  if (static_cast<uint64_t>(info.st_size) > kSchemaJsonMaxBytes) return input_too_large();

  // The context is created before reading, since it saves the next ids that rollback restores.
  SchemaLoadContext context(catalog, link_local_all);
  BoundedFileBuffer buffer(file.get());
  std::istream input(&buffer);
  SchemaReadOutcome outcome = read_schema_document(input, context);
  // A file that grew past the bound while it was read is refused like one
  // that was too large from the start.
  return context.finish(std::move(outcome), buffer.exceeded() ? std::optional(input_too_large()) : std::nullopt);
}

Result<void> load_schema_from_env(SchemaCatalog& catalog, const char* variable, bool link_local_all) {
  const char* path = std::getenv(variable);
  // An unset variable and a value that is not valid UTF-8 both fail as an I/O error without
  // touching the catalog.
  if (path == nullptr || !is_valid_utf8(path)) return TelemetryError::io("schema json path");
  return load_schema_json_file(catalog, path, link_local_all);
}

}  // namespace vorl
