// Any payload either decodes or is refused; what decodes encodes again to bytes that decode to
// the same value, and that second encoding is stable. A decoded map also takes an edit through
// copy on write and a move out of its frame, and is then still what it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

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
  if (v->is_map()) {
    tharvik::WireValue edited = *v;
    tharvik::WireMap& m = edited.as_map();
    m.set("a key past the inline limit of a key", "and a text past the short-string size");
    if (m.size() > 1) m.erase(std::string(m.entry(0).key), m.entry(0).bytes_key());
    tharvik::WireValue moved(std::move(v->as_map()));
    v.reset();
    if (!(moved == *again)) std::abort();
    if (edited.debug_string().empty()) std::abort();
  }
  return 0;
}
