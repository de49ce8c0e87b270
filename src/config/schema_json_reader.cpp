/*
 * Streams a schema document through nlohmann's SAX parser and turns it into whole entries for a
 * SchemaEntrySink, without building the full document tree. The handler tracks its position with a
 * small state (before the document, top object, entry list, inside one entry, skipping an
 * unrelated value, after the document) plus a depth count. Only the entry being read is held as a
 * JsonNode. Each finished entry is decoded and handed to the sink at once, and any refusal returns
 * false so the parser stops, leaving the outcome's flags and stored error to explain the result.
 */
#include "config/schema_json_reader.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vorl {
namespace {

using Kind = JsonNode::Kind;

// Follows the reader's events: the top-level object, its "endpoints" and
// "types" arrays, and one entry at a time, which it assembles and hands on
// as soon as the entry closes. Other top-level values are skipped. Returning
// false from an event stops the reader.
class SchemaSaxHandler {
 public:
  explicit SchemaSaxHandler(SchemaEntrySink& sink) : sink_(sink) {}

  SchemaReadOutcome& outcome() { return outcome_; }

  bool null() { return scalar(JsonNode{}); }
  bool boolean(bool value) {
    JsonNode node{.kind = Kind::Boolean};
    node.boolean = value;
    return scalar(std::move(node));
  }
  bool number_integer(int64_t value) {
    JsonNode node{.kind = Kind::Integer};
    node.integer = value;
    return scalar(std::move(node));
  }
  bool number_unsigned(uint64_t value) {
    JsonNode node{.kind = Kind::Unsigned};
    node.unsigned_value = value;
    return scalar(std::move(node));
  }
  // Floats keep only their kind, so a number such as 2.0 fails every reader that wants an integer.
  bool number_float(double, const std::string&) { return scalar(JsonNode{.kind = Kind::Float}); }
  bool string(std::string& value) {
    JsonNode node{.kind = Kind::String};
    node.text = std::move(value);
    return scalar(std::move(node));
  }
  // Binary values stop the parse.
  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) { return start_container(Kind::Object); }
  bool start_array(std::size_t) { return start_container(Kind::Array); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  bool key(std::string& key) {
    switch (where_) {
      case Where::TopObject: return top_level_key(key);
      // Inside an entry the key waits until its value arrives; add_to_open then attaches it.
      case Where::InEntry: pending_key_ = std::move(key); return true;
      default: return true;  // inside a skipped value
    }
  }

  // A syntax error stops the parse without a stored error; sax_parse then reports failure, and
  // finish clears complete.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Where : uint8_t { BeforeDocument, TopObject, Entries, InEntry, Skipping, AfterDocument };
  enum class TopKey : uint8_t { Endpoints, Types, Other };

  // Each top-level key decides where the next value goes; a repeated "endpoints" key is read like
  // the first.
  bool top_level_key(const std::string& key) {
    if (key == "endpoints") {
      outcome_.endpoints_seen = true;
      top_key_ = TopKey::Endpoints;
    } else if (key == "types") {
      if (!outcome_.endpoints_seen) {
        // Entries are registered as they are read, so types cannot wait for endpoints.
        outcome_.stored_error = TelemetryError::bad_arg();
        return false;
      }
      outcome_.types_seen = true;
      top_key_ = TopKey::Types;
    } else {
      top_key_ = TopKey::Other;
    }
    return true;
  }

  bool start_container(Kind kind) {
    // depth_ counts every open container, the top object included, so the 128th nested level stops
    // the parse.
    if (++depth_ > kSchemaMaxNesting) return false;
    switch (where_) {
      case Where::BeforeDocument:
        if (kind != Kind::Object) return false;
        where_ = Where::TopObject;
        return true;
      case Where::TopObject:
        // The value of an unrecognized key is skipped whole; skip_depth_ records its level so that
        // only its own close ends the skip.
        if (top_key_ == TopKey::Other) {
          where_ = Where::Skipping;
          skip_depth_ = depth_;
          return true;
        }
        if (kind != Kind::Array) return false;  // entries come in an array
        where_ = Where::Entries;
        return true;
      case Where::Entries:
        // A new entry replaces the previous one, already handed on; open_ restarts with the entry
        // itself as its only container.
        entry_ = JsonNode{.kind = kind};
        open_.assign(1, &entry_);
        where_ = Where::InEntry;
        return true;
      case Where::InEntry: open_.push_back(&add_to_open(JsonNode{.kind = kind})); return true;
      case Where::Skipping: return true;
      case Where::AfterDocument: return false;
    }
    return false;
  }

  bool end_container() {
    // closing_depth is the level of the container now closing: an unknown key's object opens at
    // depth 2, inner arrays close at 3, and only the close at 2 returns to TopObject.
    const unsigned closing_depth = depth_--;
    switch (where_) {
      case Where::TopObject:
        // Closing the top object ends the document; the AfterDocument state refuses anything
        // further.
        where_ = Where::AfterDocument;
        outcome_.complete = true;
        return true;
      case Where::Entries: where_ = Where::TopObject; return true;
      case Where::InEntry:
        open_.pop_back();
        // Only the close of the entry's outermost container finishes the entry.
        if (!open_.empty()) return true;
        where_ = Where::Entries;
        return hand_on_entry();
      case Where::Skipping:
        if (closing_depth == skip_depth_) where_ = Where::TopObject;
        return true;
      default: return false;
    }
  }

  bool scalar(JsonNode node) {
    switch (where_) {
      // A scalar under an unrecognized key is skipped, but one under "endpoints" or "types" stops
      // the parse.
      case Where::TopObject: return top_key_ == TopKey::Other;  // entry lists must be arrays
      case Where::InEntry: add_to_open(std::move(node)); return true;
      case Where::Skipping: return true;
      default: return false;  // a scalar document, or a scalar where an entry belongs
    }
  }

  JsonNode& add_to_open(JsonNode node) {
    JsonNode& parent = *open_.back();
    // Array parents leave the key empty; object parents take the pending key, which is moved out
    // so it cannot attach to a later value.
    if (parent.kind == Kind::Object) node.key = std::move(pending_key_);
    return parent.items.emplace_back(std::move(node));
  }

  // A decode failure stops the parse with no stored error, so the load reports the generic unpack
  // error; a sink failure becomes the document's error.
  bool hand_on_entry() {
    Result<void> registered;
    if (top_key_ == TopKey::Endpoints) {
      auto entry = decode_endpoint_entry(entry_);
      if (!entry) return false;
      registered = sink_.on_endpoint(*entry);
    } else {
      auto entry = decode_type_entry(entry_);
      if (!entry) return false;
      registered = sink_.on_type(*entry);
    }
    if (!registered) {
      outcome_.stored_error = std::move(registered).error();
      return false;
    }
    return true;
  }

  SchemaEntrySink& sink_;
  SchemaReadOutcome outcome_;
  Where where_ = Where::BeforeDocument;
  TopKey top_key_ = TopKey::Other;
  unsigned depth_ = 0;
  unsigned skip_depth_ = 0;
  JsonNode entry_;
  // The entry's open containers. Pointers stay valid: a container only grows
  // while it is the innermost one, and its children are closed by then.
  std::vector<JsonNode*> open_;
  std::string pending_key_;
};

// complete needs both the closed top object and a successful parse to the end, so trailing text or
// a late syntax error clears it.
SchemaReadOutcome finish(SchemaSaxHandler& handler, bool parsed) {
  SchemaReadOutcome outcome = std::move(handler.outcome());
  outcome.complete = outcome.complete && parsed;
  return outcome;
}

}  // namespace

SchemaReadOutcome read_schema_document(std::string_view bytes, SchemaEntrySink& sink) {
  SchemaSaxHandler handler(sink);
  return finish(handler, nlohmann::json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &handler));
}

SchemaReadOutcome read_schema_document(std::istream& input, SchemaEntrySink& sink) {
  SchemaSaxHandler handler(sink);
  return finish(handler, nlohmann::json::sax_parse(input, &handler));
}

}  // namespace vorl
