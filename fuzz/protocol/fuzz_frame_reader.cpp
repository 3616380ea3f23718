// A byte stream fed to the frame reader in uneven pieces, as reads from a socket arrive. The
// first byte picks the piece size, so the fuzzer explores the splits too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/server_protocol.h"

using namespace tharvik::server_protocol;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every refused frame prints its one line; keep them out of the fuzzer's log.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  FrameReader reader;
  while (size > 0) {
    std::span<std::uint8_t> buf = reader.buffer();
    if (buf.empty()) std::abort();  // a frame in progress always wants more bytes
    std::size_t n = std::min({buf.size(), piece, size});
    std::memcpy(buf.data(), data, n);
    data += n;
    size -= n;
    FrameReader::Status s = reader.commit(n);
    if (s == FrameReader::Status::Refused) return 0;
    if (s == FrameReader::Status::Frame) {
      std::optional<tharvik::WireValue> v = reader.take();
      if (v && !encode_frame(*v)) std::abort();
    }
  }
  return 0;
}
