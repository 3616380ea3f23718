// Any payload either decodes or is refused; what decodes encodes again to bytes that decode to
// the same value, and that second encoding is stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "protocol/server_protocol.h"

using namespace tharvik::server_protocol;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every refused payload prints its one line; keep them out of the fuzzer's log.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<tharvik::WireValue> v = deserialize_data(std::span<const std::uint8_t>(data, size));
  if (!v) return 0;
  std::optional<std::string> once = serialize_data(*v);
  if (!once) std::abort();
  std::optional<tharvik::WireValue> again = deserialize_data(*once);
  if (!again || !(*again == *v)) std::abort();
  std::optional<std::string> twice = serialize_data(*again);
  if (!twice || *twice != *once) std::abort();
  return 0;
}
