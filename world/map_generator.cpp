// The map module's state and the tile lookup; the fixed tables, the record forms and the loader
// live in map_tables.cpp, map_records.cpp and map_loader.cpp.
#include "world/map_generator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "world/map_internal.h"

namespace tharvik::map_generator {

// ---------------------------------------------------------------------------------------------
// Spawn keys

const std::vector<std::string_view> SPAWN_LIST_KEYS = {
    "wolf", "wolf_ice", "rabbit", "skeleton", "bear", "bear_ice", "mage_servant", "naja", "ant",
    "training_dummy_r", "training_dummy_h", "training_dummy_l"};

namespace {
constexpr Position MAIN_CITY{3369, 2260, 7};
}

// ---------------------------------------------------------------------------------------------
// Module state

namespace internal {

// A plain global, so that the lookup reads it without a guard; everything in this file that
// uses it at start-up is defined below it.
MapState g_state;

// Each reading thread remembers the last chunk it looked at: a frame is looked up row by row,
// so most lookups land in the chunk of the one before. The generation tells a reload apart.
struct LastChunk {
  std::uint64_t key = 0;
  const Chunk* chunk = nullptr;
  std::uint64_t generation = ~0ULL;
};
thread_local LastChunk t_last_chunk;
const Chunk NO_CHUNK;  // stands for an absent chunk: every tile absent

[[gnu::noinline]] void remember_chunk(LastChunk& last, std::uint64_t key, std::uint64_t gen) {
  const Chunk* found = state().index.find_key(key);
  last = {key, found ? found : &NO_CHUNK, gen};
}
std::atomic<std::uint64_t> g_generation{0};
void reset_spawn_points(SpawnPoints& sp) {
  for (auto k : SPAWN_LIST_KEYS) sp.lists[std::string(k)].clear();
  sp.singles.clear();
  sp.singles.emplace("main_city", MAIN_CITY);
}

SpawnPoints& initial_spawn_points() {
  SpawnPoints& sp = state().spawn_points;
  reset_spawn_points(sp);
  return sp;
}

// The references below are bound once, at start-up, to the storage they name; the lists of
// SPAWN_POINTS are map nodes, so their addresses never change.
SpawnPoints& SPAWN_STORAGE = initial_spawn_points();

std::atomic<bool> g_loaded{false};
std::mutex g_load_mutex;

}  // namespace internal

using namespace internal;

const CustomMapData& CUSTOM_MAP_DATA = state().map_data;
const std::vector<MobSpawn>& CUSTOM_MOB_SPAWNS = state().mob_spawns;
const SpawnPoints& SPAWN_POINTS = SPAWN_STORAGE;
const std::vector<Position>& ANKIL_LOCATIONS = state().ankil;
const std::vector<Position>& TRAINING_DUMMY_H_LOCS = SPAWN_STORAGE.lists.at("training_dummy_h");
const std::vector<Position>& TRAINING_DUMMY_L_LOCS = SPAWN_STORAGE.lists.at("training_dummy_l");
const std::vector<Position>& TRAINING_DUMMY_R_LOCS = SPAWN_STORAGE.lists.at("training_dummy_r");

void set_ankil_locations(std::vector<Position> locations) { state().ankil = std::move(locations); }

namespace {

// Kept out of line so that the common path of a lookup stays small.
[[gnu::noinline]] const TileData& lookup_slow(double x, double y, double z) {
  const double tz = std::trunc(z);
  const bool ground = tz == 7.0;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return default_tile(ground);
  const double tx = std::trunc(x), ty = std::trunc(y);
  constexpr double LO = -2147483648.0, HI = 2147483647.0;
  if (tx < LO || tx > HI || ty < LO || ty > HI || tz < LO || tz > HI) return default_tile(ground);
  const MapState& s = state();
  const int ix = static_cast<int>(tx), iy = static_cast<int>(ty), iz = static_cast<int>(tz);
  if (packable(ix, iy, iz)) {
    const Chunk* c = s.index.find(ix, iy, iz);
    const std::uint32_t d = c ? c->data[chunk_local(ix, iy)] : NONE;
    return d == NONE ? default_tile(ground) : s.tile_data[d];
  }
  auto it = s.far_index.find(std::make_tuple(ix, iy, iz));
  if (it == s.far_index.end() || it->second.data == NONE) return default_tile(ground);
  return s.tile_data[it->second.data];
}

}  // namespace

const MapTile* CustomMapData::find(int x, int y, int z) const {
  const MapState& s = state();
  std::uint32_t entry = NONE;
  if (packable(x, y, z)) {
    if (const Chunk* c = s.index.find(x, y, z)) entry = c->entry[chunk_local(x, y)];
  } else {
    auto it = s.far_index.find(std::make_tuple(x, y, z));
    if (it != s.far_index.end()) entry = it->second.entry;
  }
  return entry == NONE ? nullptr : &entries_[entry].tile;
}

void load_custom_map(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_loaded.load(std::memory_order_relaxed)) return;
  load_into(state(), path);
  g_loaded.store(true, std::memory_order_release);
}

[[gnu::noinline]] void ensure_map_loaded() {
  if (!g_loaded.load(std::memory_order_acquire)) load_custom_map();
}

const TileData& get_tile_data_at(double x, double y, double z) {
  if (!g_loaded.load(std::memory_order_acquire)) ensure_map_loaded();
  // The common case: coordinates inside the packed range (NaN fails these tests too).
  constexpr double XY = static_cast<double>(PACK_XY), Z = static_cast<double>(PACK_Z);
  if (std::fabs(x) < XY && std::fabs(y) < XY && std::fabs(z) < Z) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y), iz = static_cast<int>(z);  // toward zero
    const MapState& s = state();
    const std::uint64_t key = chunk_key(ix, iy, iz);
    const std::uint64_t gen = g_generation.load(std::memory_order_relaxed);
    LastChunk& last = t_last_chunk;
    if (last.key != key || last.generation != gen) remember_chunk(last, key, gen);
    const std::uint32_t d = last.chunk->data[chunk_local(ix, iy)];
    return d == NONE ? default_tile(iz == 7) : s.tile_data[d];
  }
  return lookup_slow(x, y, z);
}

namespace testing {

void clear_map() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  g_generation.fetch_add(1, std::memory_order_relaxed);
  reset_into(state());
}

void reload_custom_map(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  g_generation.fetch_add(1, std::memory_order_relaxed);
  load_into(state(), path);
  g_loaded.store(true, std::memory_order_release);
}

std::size_t lookup_memory_bytes() {
  const MapState& s = state();
  return s.index.memory_bytes() + s.tile_data.capacity() * sizeof(TileData) +
         s.far_index.size() * (sizeof(MapState::FarCell) + 64);
}

}  // namespace testing

}  // namespace tharvik::map_generator
