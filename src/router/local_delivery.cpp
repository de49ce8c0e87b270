// Delivery to this node's own handlers, and the error packets that report
// handler and side failures.
#include <algorithm>
#include <cstdio>

#include "base/sorted_unique.h"
#include "config/builtin_schema.h"
#include "config/runtime_tuning.h"
#include "config/schema_registry.h"
#include "router/router.h"
#include "wire_format/envelope_writer.h"

namespace vorl {
namespace {

// The error text of a VORLNET_ERROR packet, fitted to a static definition of
// the type if the registry holds one.
SharedBytes error_payload_for_type(std::string_view text) {
  // When the registry's shape for the error type is not static, the text's own bytes are the
  // payload, whatever their length.
  if (!schema_registry().data_type_shape(kErrorType).is_static()) return SharedBytes(as_bytes(text));
  const uint64_t size = schema_registry().fixed_size(kErrorType);
  return SharedBytes::build(static_cast<size_t>(size), [&](uint8_t* out) {
    // A static type has one fixed size, so the text is cut to it or padded with zero bytes. With a
    // size of 8, "abc" gives its 3 bytes and 5 zeros, while a 12-character text keeps only its
    // first 8.
    const size_t copied = std::min<size_t>(static_cast<size_t>(size), text.size());
    std::memcpy(out, text.data(), copied);
    std::memset(out + copied, 0, static_cast<size_t>(size) - copied);
  });
}

}  // namespace

// A Packet is validated, while a packed frame has its header read, and that header pointer goes on
// to the handlers. Items of a non-application type, or not addressed to this node, end with
// success and reach no handler.
Result<void> Router::deliver_locally(const RouterItem& item, bool from_queue) {
  const EnvelopeHeader* header = nullptr;
  if (const Packet* packet = item.if_packet()) {
    VORL_TRY(packet->validate());
  } else {
    VORL_TRY_ASSIGN(header, item.packed_header());
  }
  VORL_TRY_ASSIGN(const uint32_t ty, item.data_type());
  if (!is_application_type(ty)) return {};
  if (e2e_required(ty) && !type_requires_e2e(ty)) return TelemetryError::bad_arg();
  VORL_TRY_ASSIGN(const bool for_us, is_addressed_to_self(item));
  if (!for_us) return {};

  // Sorting and deduplicating turn [5, 3, 5] into [3, 5], so each endpoint's handlers run once per
  // item and handlers_of_kind can binary-search the list.
  const std::vector<uint32_t> endpoints =
      sorted_unique(item.is_packet() ? item.packet().endpoints().span() : header->endpoints.span());
  // The lambda decodes a packed frame only when packet_for_handlers finds a Packet-kind handler
  // here. Whatever decoding() reports stops delivery before any handler runs.
  HandlerArgs args(item, header, [&] { return packet_for_handlers(item, endpoints); });
  VORL_TRY(args.decoding());
  VORL_TRY(pack_for_packed_handlers(endpoints, args));
  // The failure callback hands each handler's error straight back, so the first endpoint whose
  // handler fails ends the loop and later endpoints are not called.
  return call_endpoint_handlers(endpoints, args, from_queue, [](const TelemetryError& e) -> Result<void> { return e; });
}

bool Router::handlers_of_kind(std::span<const uint32_t> endpoints, EndpointHandler::Kind kind) const {
  return std::ranges::any_of(*config_.handlers, [&](const EndpointHandler& h) {
    return h.kind == kind && std::ranges::binary_search(endpoints, h.endpoint);
  });
}

std::optional<Result<Packet>> Router::packet_for_handlers(const RouterItem& item,
                                                          std::span<const uint32_t> endpoints) const {
  // No decode is made for an item that already is a Packet, or when no Packet-kind handler listens
  // on these endpoints.
  if (item.is_packet() || !handlers_of_kind(endpoints, EndpointHandler::Kind::Packet)) return std::nullopt;
  return item.unpack_validated_in_place();
}

Result<void> Router::pack_for_packed_handlers(std::span<const uint32_t> endpoints, HandlerArgs& args) {
  // Nothing is packed when args.bytes is already set or no Packed-kind handler listens. Otherwise
  // the packet is packed once and kept in args.packed, and args.bytes points at that copy for
  // every handler.
  if (args.bytes || !handlers_of_kind(endpoints, EndpointHandler::Kind::Packed)) return {};
  VORL_TRY_ASSIGN(args.packed, pack_packet(*args.packet));
  args.bytes = &*args.packed;
  return {};
}

Result<void> Router::call_endpoint_handlers(std::span<const uint32_t> endpoints, const HandlerArgs& args,
                                            bool from_queue,
                                            FunctionRef<Result<void>(const TelemetryError&)> on_failure) {
  // Endpoints run in ascending order, and for each one every matching handler runs in
  // configuration order, so a handler listed twice for an endpoint runs twice.
  for (uint32_t endpoint : endpoints) {
    for (const EndpointHandler& handler : *config_.handlers) {
      if (handler.endpoint != endpoint) continue;
      const Result<void> handled =
          call_local_handler(endpoint, handler, args.bytes, args.packet, args.header, from_queue);
      if (!handled) VORL_TRY(on_failure(handled.error()));
    }
  }
  return {};
}

Result<void> Router::call_local_handler(uint32_t endpoint, const EndpointHandler& handler, const SharedBytes* bytes,
                                        const Packet* packet, const EnvelopeHeader* header, bool from_queue) {
  const bool packed = handler.kind == EndpointHandler::Kind::Packed;
  // A handler without its input is passed over with success: a Packed handler with no bytes, or
  // any handler with neither form. A Packet handler given only bytes is an internal fault.
  if ((packed && bytes == nullptr) || (bytes == nullptr && packet == nullptr)) return {};
  if (!packed && packet == nullptr) raise_internal_fault("Packet handler requires Packet context");

  // `times` counts all attempts, the first included, so 0 is an internal fault. With 3, one call
  // is made here and up to two more in retry_local_handler.
  const uint64_t times = runtime_tuning().max_handler_retries();
  if (times == 0) raise_internal_fault("times > 0");
  // The first attempt nearly always serves: the retries and the failure's
  // reports stay out of its way.
  Result<void> first = packed ? handler.on_packed(*bytes) : handler.on_packet(*packet);
  if (first) return {};
  return retry_local_handler(endpoint, handler, bytes, packet, header, from_queue, times, std::move(first));
}

Result<void> Router::retry_local_handler(uint32_t endpoint, const EndpointHandler& handler, const SharedBytes* bytes,
                                         const Packet* packet, const EnvelopeHeader* header, bool from_queue,
                                         uint64_t times, Result<void> last) {
  const bool packed = handler.kind == EndpointHandler::Kind::Packed;
  // Attempts are numbered from 2 because the caller made the first. Success on attempt k adds k -
  // 1 retries, so with times 3, success on the third call adds 2.
  for (uint64_t attempt = 2; attempt <= times; ++attempt) {
    last = packed ? handler.on_packed(*bytes) : handler.on_packet(*packet);
    if (last) {
      state_.lock()->stats.totals.total_handler_retries.add(attempt - 1);
      return {};
    }
  }
  {
    // Every attempt failed, so one failure and `times` retries are counted under a single hold of
    // the state lock.
    auto state = state_.lock();
    state->stats.totals.total_handler_failures.add();
    state->stats.totals.total_handler_retries.add(times);
  }
  // A copy sent again is accepted again.
  forget_recent_id(bytes != nullptr ? RouterItem(*bytes) : RouterItem(*packet));
  // The report's own result is discarded, so the caller sees only the handler error below. The
  // Packet form is used when present, else the header, and with neither no report is sent.
  if (packet != nullptr) {
    (void)report_handler_error(*packet, FailureKind::LocalHandler, endpoint, last.error(), from_queue);
  } else if (header != nullptr) {
    (void)report_packed_handler_error(*header, FailureKind::LocalHandler, endpoint, last.error(), from_queue);
  }
  return TelemetryError::handler("local handler failed");
}

void Router::note_handler_failure(uint64_t side, uint32_t ty, uint64_t retries) {
  state_.lock()->stats.note_handler_failure(side, ty, retries);
}

bool Router::packet_has_local_handler(const Packet& packet) {
  return handles_any_of(packet.endpoints().span()) || is_network_variable_type(packet.ty());
}

namespace {

// The endpoints an error packet about a failure goes to: the item's other
// endpoints that have handlers here; for a failed handler, failing those,
// all of the item's other endpoints.
std::vector<uint32_t> error_targets(std::span<const uint32_t> item_endpoints, Router::FailureKind kind, uint32_t failed,
                                    const Router& router) {
  const std::vector<uint32_t> endpoints = sorted_unique(item_endpoints);
  std::vector<uint32_t> targets;
  for (uint32_t id : endpoints) {
    if (id != kTimeSyncEndpoint && id != kDiscoveryEndpoint && router.has_local_handler(id)) targets.push_back(id);
  }
  // Only a local handler failure removes the failed endpoint. Time-sync and discovery endpoints
  // are left out of the first pass but not out of the fallback. For [7, 3, 9] with handlers here
  // for 3 and 7 and endpoint 3 failing, the targets are [7]. With a handler for 3 alone the list
  // empties and falls back to [7, 9].
  if (kind == Router::FailureKind::LocalHandler) {
    std::erase(targets, failed);
    if (targets.empty()) {
      targets = endpoints;
      std::erase(targets, failed);
    }
  }
  return targets;
}

}  // namespace

Result<void> Router::report_handler_error(const Packet& packet, FailureKind kind, uint32_t endpoint,
                                          const TelemetryError& error, bool from_queue) {
  const SharedText device = sender_id();
  const std::string text = kind == FailureKind::LocalHandler
                               ? "Handler for endpoint " + schema_registry().format_endpoint_id(endpoint) +
                                     " failed on device " + device.str() + ": " + error.debug_string()
                               : "TX Handler failed on device " + device.str() + ": " + error.debug_string();
  const std::vector<uint32_t> targets = error_targets(packet.endpoints().span(), kind, endpoint, *this);
  // With no endpoint to carry it, the text goes to stderr and the call still returns success.
  if (targets.empty()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return {};
  }
  // The report names this device as sender and carries the network or clock time. The packed-frame
  // variant instead reuses the original header's sender and timestamp.
  const uint64_t timestamp = network_or_clock_ms();
  VORL_TRY_ASSIGN(Packet report, Packet::create({.ty = kErrorType,
                                                 .endpoints = SharedArray<uint32_t>(std::span<const uint32_t>(targets)),
                                                 .sender = device,
                                                 .timestamp_ms = timestamp,
                                                 .nonce = next_packet_nonce(),
                                                 .payload = PayloadBuffer(error_payload_for_type(text))}));
  return send_error_packet(std::move(report), from_queue);
}

Result<void> Router::report_packed_handler_error(const EnvelopeHeader& header, FailureKind kind, uint32_t endpoint,
                                                 const TelemetryError& error, bool from_queue) {
  // The endpoint is written as Some(id) for a local handler failure and None for a side transmit
  // failure, where the endpoint passed is 0.
  const std::string endpoint_text =
      kind == FailureKind::LocalHandler ? "Some(" + schema_registry().format_endpoint_id(endpoint) + ")" : "None";
  const std::string text =
      "Handler for endpoint " + endpoint_text + " failed on device " + sender_id().str() + ": " + error.debug_string();
  const std::vector<uint32_t> targets = error_targets(header.endpoints.span(), kind, endpoint, *this);
  if (targets.empty()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return {};
  }
  VORL_TRY_ASSIGN(Packet report, Packet::create({.ty = kErrorType,
                                                 .endpoints = SharedArray<uint32_t>(std::span<const uint32_t>(targets)),
                                                 .sender = header.sender,
                                                 .timestamp_ms = header.timestamp_ms,
                                                 .nonce = next_packet_nonce(),
                                                 .payload = PayloadBuffer(error_payload_for_type(text))}));
  return send_error_packet(std::move(report), from_queue);
}

Result<void> Router::send_error_packet(Packet packet, bool from_queue) {
  RouteRequest request{RouterItem(std::move(packet))};
  // An error raised while draining the queue is queued for a later pass rather than sent inside
  // it. Otherwise it is transmitted at once.
  if (from_queue) return queue_transmit(std::move(request), false);
  return transmit(std::move(request), false, false);
}

Result<void> Router::report_tx_failure(const RouterItem& item, const TelemetryError& error, bool from_queue) {
  // An error packet that cannot be sent is not reported by yet another one:
  // that could go on without end.
  if (const Packet* packet = item.if_packet()) {
    if (packet->ty() == kErrorType) return {};
    return report_handler_error(*packet, FailureKind::SideTx, 0, error, from_queue);
  }
  // A packed item whose header cannot be read is not reported at all, just like an error packet.
  const Result<const EnvelopeHeader*> header = item.packed_header();
  if (!header || (*header)->ty == kErrorType) return {};
  return report_packed_handler_error(**header, FailureKind::SideTx, 0, error, from_queue);
}

}  // namespace vorl
