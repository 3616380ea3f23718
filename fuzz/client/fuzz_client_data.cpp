// The client's data files as read at start: one text written as items.json, spells.json and
// settings.json in a folder of its own, then loaded and looked up as the windows do.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/engine/data_files.h"
#include "client/engine/game_client.h"

using namespace tharvik;
using namespace tharvik::client;

namespace {
std::filesystem::path g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Unreadable files print a line each; keep them out of the fuzzer's log.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  g_dir = std::filesystem::temp_directory_path() / ("fuzz_client_data_" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_dir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"items.json", "spells.json", "settings.json"}) {
    std::ofstream(g_dir / name, std::ios::binary | std::ios::trunc) << text;
  }
  // One client for the whole run, its tables emptied first: building one per input costs
  // more than the loading itself.
  static ManualClock clock;
  static GameClient c(nullptr, ClientSettings{}, clock.as_clock(), WorldAccess{});
  c.CLIENT_ITEM_PRICES.clear();
  c.CLIENT_PREMIUM_PRICES.clear();
  load_item_prices(c, g_dir / "items.json");
  load_spells_lib(c, g_dir / "spells.json");
  load_local_settings(c, g_dir / "settings.json");
  (void)find_spell(c, "Bola de Fogo");
  (void)find_spell(c, "CURA");
  for (const auto& [name, price] : c.CLIENT_ITEM_PRICES) {
    WireValue item = WireValue::map({{"name", name}, {"durability", 3}, {"max_durability", 7}});
    if (calculate_sell_price(c, item) < 0) std::abort();
  }
  return 0;
}
