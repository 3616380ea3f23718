// A JSON column as stored text: what parses writes back to text that parses to the same value,
// and the column reader answers a list or a map as asked, whatever the text held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "persistence/database.h"
#include "persistence/db_internal.h"

using namespace tharvik;
using namespace tharvik::database;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<WireValue> v = parse_json_text(text)) {
    const std::string again = to_json_text(*v);
    std::optional<WireValue> back = parse_json_text(again);
    if (!back || !(*back == *v)) std::abort();
  }
  const WireValue stored{std::string(text)};
  if (!database::detail::json_column(stored, true).is_list()) std::abort();
  if (!database::detail::json_column(stored, false).is_map()) std::abort();
  return 0;
}
