// A custom_map.json text loaded from a file through the real loader, then looked up: every
// position it names, the stairs, the spawn tables and a few positions it does not name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "world/map_generator.h"

using namespace tharvik::map_generator;

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loader prints a line for every file; keep them out of the fuzzer's log.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  g_path = "/tmp/fuzz_map_loader_" + std::to_string(::getpid()) + ".json";
  std::atexit([] { std::remove(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  testing::reload_custom_map(g_path);

  std::size_t seen = 0;
  for (const CustomMapData::Entry& e : CUSTOM_MAP_DATA) {
    const TileData& t = get_tile_data_at(e.pos.x, e.pos.y, e.pos.z);
    if (t.collision == t.walkable) std::abort();
    if (CUSTOM_MAP_DATA.find(e.pos.x, e.pos.y, e.pos.z) == nullptr) std::abort();
    (void)t.to_wire();
    (void)e.tile.to_wire();
    if (++seen == 64) break;  // keeps big inputs fast
  }
  for (const auto& [from, to] : STAIRS_MAP) (void)get_tile_data_at(to.x, to.y, to.z);
  (void)SPAWN_POINTS.to_wire();
  for (const MobSpawn& m : CUSTOM_MOB_SPAWNS) (void)m.to_wire();
  (void)get_tile_data_at(0, 0, 7);
  (void)get_tile_data_at(-1, -1, 0);
  (void)get_tile_data_at(1e300, -1e300, 7.5);
  (void)CUSTOM_MAP_DATA.memory_bytes();
  (void)testing::lookup_memory_bytes();
  return 0;
}
