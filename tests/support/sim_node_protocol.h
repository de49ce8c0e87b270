#pragma once

// The messages between a simulated network (support/sim_network.h) and the
// node processes it starts (support/sim_node_host.cpp): each node of the
// network runs in a process of its own, with its own address book and schema
// registry, and the network carries its frames. Every message is a u32
// little-endian length and that many bytes: a command byte, then its
// fields. The parent sends one command at a time to a node and reads its
// one reply before sending the next.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorl::testing::sim {

enum class Command : uint8_t {
  // The first message: u8 relay, string name, u8 sink, u8 app types,
  // u8 hears first, u64 now. Reply: the common part only.
  Start = 1,
  // u8 hop by hop. A side on one more wire. Reply: the common part only.
  AddPort,
  // u64 now, u32 count, then per frame u32 port and bytes. The frames reach
  // the node in order, then its periodic runs. Reply: the common part.
  Step,
  // u64 now, u32 data type, u8 at once, bytes payload. Reply: the common
  // part, then u8 accepted.
  Log,
  // u64 now. Reply: the common part, then u32 boards, each a string sender
  // id and u32 connections of strings.
  Topology,
  // u32 data type. Reply: the common part, then u64 frames of that type
  // given up or skipped.
  Losses,
  // string hostname. Reply: the common part, then string own sender id,
  // u8 resolved, u64 birth, u64 owner hash.
  Identity,
  // Ends the process, exit status 0; no reply.
  Quit,
};

// Every reply starts with what the node did since the last one: u32 frames
// (u32 port, bytes), u32 deliveries (u32 sequence, u64 at), u32 receive
// errors, u32 periodic errors, string the first error's text.

// Moves all `size` bytes with `transfer` (a read or write of the pipe),
// through short transfers and interruptions; false when the pipe is gone.
template <typename Byte, typename Transfer>
bool whole_transfer(Byte* data, size_t size, Transfer transfer) {
  while (size > 0) {
    const ssize_t n = transfer(data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class MessageWriter {
 public:
  explicit MessageWriter(Command command) { bytes_.push_back(static_cast<uint8_t>(command)); }
  MessageWriter() = default;

  MessageWriter& u8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  MessageWriter& u32(uint32_t value) { return fixed(value, 4); }
  MessageWriter& u64(uint64_t value) { return fixed(value, 8); }
  MessageWriter& bytes(const uint8_t* data, size_t size) {
    u32(static_cast<uint32_t>(size));
    bytes_.insert(bytes_.end(), data, data + size);
    return *this;
  }
  MessageWriter& text(std::string_view value) {
    return bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  }
  // The fields of another message, after these.
  MessageWriter& append(const MessageWriter& more) {
    bytes_.insert(bytes_.end(), more.bytes_.begin(), more.bytes_.end());
    return *this;
  }

  // Writes the length and the message; false when the pipe is gone.
  bool send(int fd) const {
    uint8_t length[4];
    for (int i = 0; i < 4; ++i) length[i] = static_cast<uint8_t>(bytes_.size() >> (8 * i));
    return write_all(fd, length, 4) && write_all(fd, bytes_.data(), bytes_.size());
  }

 private:
  MessageWriter& fixed(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  static bool write_all(int fd, const uint8_t* data, size_t size) {
    return whole_transfer(data, size, [fd](const uint8_t* at, size_t n) { return ::write(fd, at, n); });
  }

  std::vector<uint8_t> bytes_;
};

// One received message. A field read past the end yields zeros and marks
// the message bad: the peer is a test's own program, so a bad message ends
// the run.
class MessageReader {
 public:
  // Nothing when the pipe closed or broke off inside a message.
  static std::optional<MessageReader> receive(int fd) {
    uint8_t length[4];
    if (!read_all(fd, length, 4)) return std::nullopt;
    size_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<size_t>(length[i]) << (8 * i);
    MessageReader message;
    message.bytes_.resize(size);
    if (!read_all(fd, message.bytes_.data(), size)) return std::nullopt;
    return message;
  }

  uint8_t u8() { return static_cast<uint8_t>(fixed(1)); }
  uint32_t u32() { return static_cast<uint32_t>(fixed(4)); }
  uint64_t u64() { return fixed(8); }
  std::vector<uint8_t> bytes() {
    const uint32_t size = u32();
    if (size > bytes_.size() - at_) {
      bad_ = true;
      return {};
    }
    std::vector<uint8_t> out(bytes_.begin() + static_cast<ptrdiff_t>(at_),
                             bytes_.begin() + static_cast<ptrdiff_t>(at_ + size));
    at_ += size;
    return out;
  }
  std::string text() {
    const std::vector<uint8_t> raw = bytes();
    return std::string(raw.begin(), raw.end());
  }
  bool bad() const { return bad_; }

 private:
  uint64_t fixed(int width) {
    if (bytes_.size() - at_ < static_cast<size_t>(width)) {
      bad_ = true;
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += static_cast<size_t>(width);
    return value;
  }
  static bool read_all(int fd, uint8_t* data, size_t size) {
    return whole_transfer(data, size, [fd](uint8_t* at, size_t n) { return ::read(fd, at, n); });
  }

  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
  bool bad_ = false;
};

}  // namespace vorl::testing::sim
