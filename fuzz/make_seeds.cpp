// Writes the seed corpora of the fuzz targets into <dir>/<target>/, from real
// packets packed and framed by the library: `fuzz_make_seeds fuzz/corpus`.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "discovery/address_payload.h"
#include "discovery/discovery_payloads.h"
#include "discovery/discovery_round_trip.h"
#include "discovery/discovery_samples.h"
#include "discovery/discovery_test_support.h"
#include "discovery/schema_payload.h"
#include "fuzz_support.h"
#include "p2p/p2p_frames.h"
#include "side_transport/side_codec.h"
#include "wire_format/envelope_writer.h"
#include "wire_format/payload_compression.h"

namespace vorl {
namespace {

namespace fs = std::filesystem;

// Writes each seed as its own file, seed-1, seed-2, and so on, in root/target, creating that
// directory when constructed; numbering starts at 1 for each Corpus, so each function here makes
// one Corpus for its target.
class Corpus {
 public:
  Corpus(const fs::path& root, const std::string& target) : dir_(root / target) { fs::create_directories(dir_); }
  void add(ByteView bytes) {
    std::ofstream out(dir_ / ("seed-" + std::to_string(++count_)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path dir_;
  int count_ = 0;
};

Bytes bytes_of(ByteView view) { return Bytes(view.begin(), view.end()); }

std::vector<Packet> sample_packets() {
  const std::array<uint32_t, 1> to3 = {3};
  const std::array<uint32_t, 2> to3and5 = {3, 5};
  // 300 floats make a 1200-byte payload whose values cycle 0 to 6, which gives the compressor
  // repeated content.
  std::vector<float> samples(300);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 7);
  const ByteView sample_bytes(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(float));
  std::vector<Packet> packets = {
      Packet::create(300, to3, "rover", 1700000000000, 11, Bytes{1, 0, 0, 0, 2, 0, 0, 0}).value(),
      Packet::create(300, to3and5, "base", 5, 13, Bytes{9, 9, 9, 9, 8, 8, 8, 8}).value(),
      Packet::create(301, to3, "rover", 6, 15, sample_bytes).value(),  // long enough to be compressed
      build_announce_packet("rover", 7, std::vector<uint32_t>{3, 5}).value(),
  };
  return packets;
}

void discovery_seeds(const fs::path& root) {
  Corpus corpus(root, "fuzz_discovery");
  // The seed's first byte is the type's index in kReadDiscoveryTypes: a type at position 2 gives
  // first byte 2, followed by the payload bytes.
  for (const auto& [ty, payload] : test::valid_discovery_payloads()) {
    // The target's first byte picks the type.
    const auto at = std::find(test::kReadDiscoveryTypes.begin(), test::kReadDiscoveryTypes.end(), ty);
    Bytes seed = {static_cast<uint8_t>(at - test::kReadDiscoveryTypes.begin())};
    seed.insert(seed.end(), payload.begin(), payload.end());
    corpus.add(seed);
  }
}

void envelope_seeds(const fs::path& root, const std::vector<Bytes>& envelopes) {
  Corpus corpus(root, "fuzz_envelope");
  for (const Bytes& envelope : envelopes) corpus.add(envelope);
}

void side_frame_seeds(const fs::path& root, const std::vector<Bytes>& envelopes) {
  Corpus corpus(root, "fuzz_side_frames");
  // Two seeds, leading byte 0 or 1. fuzz_side_frames reads that byte's low bit as the node and
  // adds it to 24 for its frame limit, so the template seed is decoded on the relay path with
  // frames of up to 25 bytes.
  for (const bool templates : {false, true}) {
    FramingHost sender;
    SideTransportSettings settings;
    // A 48-byte limit splits every longer envelope into several frames, and each frame becomes one
    // piece of the seed; a piece's one length byte holds at most 255.
    settings.max_frame_bytes = 48;
    settings.header_template_enabled = templates;
    Bytes seed = {static_cast<uint8_t>(templates ? 1 : 0)};
    // One sender serves all envelopes, so its framing state carries from one envelope to the next
    // as it would on one link.
    for (const Bytes& envelope : envelopes) {
      const auto frames = encode_side_frames(sender, FramingNode::Router, 1, settings, SharedBytes(envelope));
      for (size_t i = 0; i < frames.value().size(); ++i) append_piece(seed, frames.value()[i].span());
    }
    corpus.add(seed);
  }
  // An unframed envelope, for the path where bytes without the frame magic pass through unchanged.
  Bytes plain = {0};
  append_piece(plain, envelopes.front());
  corpus.add(plain);
}

// All short envelopes in one input, then the first again, so fuzz_router_receive starts from a
// case where its handler must see that packet only once.
void router_seeds(const fs::path& root, const std::vector<Bytes>& envelopes) {
  Corpus corpus(root, "fuzz_router_receive");
  Bytes seed;
  for (const Bytes& envelope : envelopes) {
    // The piece length is one byte: 255 fits, while 256 would be written as 0.
    if (envelope.size() < 256) append_piece(seed, envelope);
  }
  append_piece(seed, envelopes.front());  // the same packet again
  corpus.add(seed);
}

void decompress_seeds(const fs::path& root) {
  Corpus corpus(root, "fuzz_decompress");
  // 600 bytes cycling through 0 to 12. The seed is the content size as four little-endian bytes
  // (600 gives 58 02 00 00) followed by the compressed frame.
  Bytes content(600);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i % 13);
  const CompressedPayload frame = compress_payload(content);
  Bytes seed;
  append_le(seed, static_cast<uint32_t>(content.size()));
  seed.insert(seed.end(), frame.bytes().begin(), frame.bytes().end());
  corpus.add(seed);
}

// Messages plain and carrying each kind of stream frame, and stream frames alone.
void p2p_seeds(const fs::path& root) {
  Corpus corpus(root, "fuzz_p2p_frames");
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  const uint8_t kinds[] = {P2pStreamFrameKind::kOpen, P2pStreamFrameKind::kAcceptReply, P2pStreamFrameKind::kData,
                           P2pStreamFrameKind::kClose, P2pStreamFrameKind::kReset};
  // The leading byte picks the layer: 0 for a message frame, 1 for a stream frame on its own.
  const auto add = [&](uint8_t layer, const SharedBytes& frame) {
    Bytes seed = {layer};
    seed.insert(seed.end(), frame.span().begin(), frame.span().end());
    corpus.add(seed);
  };
  add(0, encode_p2p_message_frame(7, 9, 1234, "rover", text).value());
  for (const uint8_t kind : kinds) {
    const SharedBytes stream =
        encode_p2p_stream_frame(kind, 3, kind == P2pStreamFrameKind::kOpen ? 0 : 1, 2, text).value();
    add(0, encode_p2p_message_frame(7, 9, 1234, "rover", stream.span()).value());
    add(1, stream);
  }
}

// The project's own schema documents.
void schema_json_seeds(const fs::path& root) {
  Corpus corpus(root, "fuzz_schema_json");
  // The example schema plus each .json file in the fixtures directory; directory_iterator gives no
  // fixed order, so which fixture gets which seed number can differ between runs.
  const fs::path source = VORLNET_SOURCE_DIR;
  std::vector<fs::path> documents = {source / "examples" / "telemetry_schema.json"};
  for (const auto& entry : fs::directory_iterator(source / "tests" / "config" / "fixtures")) {
    if (entry.path().extension() == ".json") documents.push_back(entry.path());
  }
  for (const fs::path& path : documents) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    corpus.add(as_bytes(text));
  }
}

}  // namespace
}  // namespace vorl

int main(int argc, char** argv) {
  using namespace vorl;
  // Exactly one argument, the corpus root; otherwise the usage line and exit code 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // This must run before sample_packets, whose Packet::create calls for types 300 and 301 are
  // unwrapped with value().
  test::register_test_schema();
  std::vector<Bytes> envelopes;
  // Envelopes in order: the four sample packets, then the reliable one. front() is the rover
  // packet to endpoint 3, used by the plain and repeated seeds.
  for (const Packet& packet : sample_packets()) envelopes.push_back(bytes_of(pack_packet(packet).value().span()));
  ReliableHeader reliable;
  reliable.seq = 3;
  reliable.ack = 2;
  // The same first packet again, packed with a reliable header of seq 3 and ack 2.
  envelopes.push_back(bytes_of(pack_packet_with_reliable(sample_packets()[0], reliable).value().span()));

  discovery_seeds(root);
  envelope_seeds(root, envelopes);
  side_frame_seeds(root, envelopes);
  router_seeds(root, envelopes);
  decompress_seeds(root);
  schema_json_seeds(root);
  p2p_seeds(root);
  return 0;
}
