#include "world/map_generator.h"

#include <simdjson.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace tharvik::map_generator {

namespace od = simdjson::ondemand;

// ---------------------------------------------------------------------------------------------
// Fixed world data

const std::vector<std::string_view> SPAWN_LIST_KEYS = {
    "wolf", "wolf_ice", "rabbit", "skeleton", "bear", "bear_ice", "mage_servant", "naja", "ant",
    "training_dummy_r", "training_dummy_h", "training_dummy_l"};

namespace {
constexpr Position MAIN_CITY{3369, 2260, 7};
}

const std::map<Position, Position> STAIRS_MAP = {
    {{3360, 2304, 7}, {3360, 2305, 6}}, {{3360, 2304, 6}, {3360, 2305, 7}},
    {{3348, 2304, 7}, {3348, 2305, 6}}, {{3348, 2304, 6}, {3348, 2305, 7}},
    {{3352, 2304, 6}, {3352, 2305, 5}}, {{3352, 2304, 5}, {3352, 2305, 6}},
    {{3356, 2226, 7}, {3356, 2227, 6}}, {{3356, 2226, 6}, {3356, 2227, 7}},
    {{3301, 2116, 7}, {3301, 2116, 6}}, {{3301, 2117, 6}, {3301, 2117, 7}},
    {{3307, 2116, 6}, {3307, 2115, 7}}, {{3306, 2115, 7}, {3306, 2116, 6}},
    {{3324, 2117, 7}, {3325, 2117, 6}}, {{3325, 2118, 6}, {3324, 2117, 7}},
    {{3326, 2110, 6}, {3326, 2109, 7}}, {{3325, 2109, 7}, {3325, 2110, 6}},
    {{3306, 2094, 7}, {3306, 2095, 6}}, {{3307, 2095, 6}, {3307, 2094, 7}},
    {{3306, 2093, 7}, {3306, 2094, 6}}, {{3307, 2094, 6}, {3307, 2093, 7}},
    {{3297, 2094, 7}, {3299, 2095, 6}}, {{3298, 2095, 6}, {3296, 2094, 7}},
    {{3297, 2093, 7}, {3299, 2094, 6}}, {{3298, 2094, 6}, {3296, 2093, 7}},
    {{3352, 2181, 7}, {3352, 2182, 8}}, {{3352, 2181, 8}, {3352, 2180, 7}},
    {{3355, 2238, 8}, {3355, 2239, 9}}, {{3355, 2238, 9}, {3355, 2237, 8}},
};

const std::map<Position, std::string_view> STAIRS_VISUALS = {
    {{3360, 2304, 7}, "staircase_stone_up"}, {{3360, 2304, 6}, "staircase_stone_down"},
    {{3348, 2304, 7}, "staircase_stone_up"}, {{3348, 2304, 6}, "staircase_stone_down"},
    {{3352, 2304, 6}, "staircase_wood_up"},  {{3352, 2304, 5}, "staircase_wood_down"},
    {{3356, 2226, 7}, "staircase_stone_up"}, {{3356, 2226, 6}, "staircase_stone_down"},
    {{3352, 2181, 7}, "staircase_sewage_down"}, {{3352, 2181, 8}, "staircase_wood_up"},
};

const std::vector<Position> BLACKSMITH_LOCATIONS = {{3344, 2306, 7}};
const std::vector<Position> MERCHANT_LOCATIONS = {{3349, 2306, 7}};
const std::vector<Position> SPELL_MERCHANT_LOCATIONS = {{3350, 2306, 5}};
const std::vector<Position> CRYSTAL_MERCHANT_LOCATIONS = {{3350, 2306, 6}};
const std::vector<Position> GENERAL_MERCHANT_LOCATIONS = {{3362, 2306, 7}};
const std::vector<Position> ARMOR_MERCHANT_LOCATIONS = {{3368, 2306, 7}};
const std::vector<Position> WEAPON_MERCHANT_LOCATIONS = {{3390, 2284, 7}};
const std::vector<Position> ORBCOIN_MERCHANT_LOCATIONS = {{3358, 2254, 7}};
const std::vector<Position> FLOOR_MERCHANT_LOCATIONS = {{3362, 2283, 7}};
const std::vector<Position> DECORATION_MERCHANT_LOCATIONS = {{3375, 2265, 7}};
const std::vector<Position> MELISSA_LOCATIONS = {{3405, 2258, 7}};

// ---------------------------------------------------------------------------------------------
// Small building blocks (a named namespace: the builder below, a friend of the public
// types, holds them)

namespace internal {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Asks for huge pages over the whole 2 MiB blocks of a large buffer that is about to be filled:
// a million-tile load otherwise spends much of its time taking one page fault per 4 KiB.
// Only advice: where the system has none to give, nothing changes.
inline void advise_huge(const void* p, std::size_t bytes) {
  constexpr std::uintptr_t HUGE = std::uintptr_t{1} << 21;
  if (bytes < 2 * HUGE) return;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t lo = (a + HUGE - 1) & ~(HUGE - 1), hi = (a + bytes) & ~(HUGE - 1);
  if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}
template <class V>
void reserve_huge(V& v, std::size_t n) {
  v.reserve(n);
  advise_huge(v.data(), v.capacity() * sizeof(*v.data()));
}

inline std::uint64_t mix64(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t hash_bytes(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (len * 0xC2B2AE3D27D4EB4FULL);
  while (len >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    p += 8;
    len -= 8;
  }
  if (len) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, len);
    h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
  }
  return mix64(h);
}

inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// A fast hash of a text of any length, reading 16 bytes a step and never past its end.
std::uint64_t hash_text(std::string_view t) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  std::size_t n = t.size();
  auto load64 = [](const unsigned char* q) {
    std::uint64_t v;
    std::memcpy(&v, q, 8);
    return v;
  };
  std::uint64_t h = 0x243F6A8885A308D3ULL ^ n;
  if (n < 16) {
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
      a = load64(p);
      b = load64(p + n - 8);
    } else if (n >= 4) {
      std::uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    } else if (n) {
      a = (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[n / 2]) << 8) | p[n - 1];
    }
    return mum(a ^ 0xA0761D6478BD642FULL, b ^ h);
  }
  const unsigned char* last = p + n - 16;
  while (p < last) {
    h = mum(load64(p) ^ 0xA0761D6478BD642FULL, load64(p + 8) ^ h);
    p += 16;
  }
  return mum(load64(last) ^ 0xE7037ED1A0B428DBULL, load64(last + 8) ^ h);
}

// Open-addressing index from a hash to an id; equality is decided by the caller, who owns the
// records. Slots keep the hash so that growing never needs the records.
class FlatIndex {
 public:
  template <class Eq>
  std::uint32_t find(std::uint64_t h, Eq&& eq) const {
    if (slots_.empty()) return NONE;
    const auto h32 = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == NONE) return NONE;
      if (s.hash == h32 && eq(s.id)) return s.id;
    }
  }
  void insert(std::uint64_t h, std::uint32_t id) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(static_cast<std::uint32_t>(h >> 32), h, id);
    ++count_;
  }
  void clear() {
    slots_.clear();
    mask_ = 0;
    count_ = 0;
    full_.clear();
  }
  std::size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot) + full_.capacity() * 8; }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t id = NONE;
  };
  void place(std::uint32_t h32, std::uint64_t h, std::uint32_t id) {
    std::size_t i = h & mask_;
    while (slots_[i].id != NONE) i = (i + 1) & mask_;
    slots_[i] = {h32, id};
    if (full_.size() <= id) full_.resize(id + 1);
    full_[id] = h;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.id != NONE) place(s.hash, full_[s.id], s.id);
  }
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> full_;  // id -> full hash, for rehashing
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// Interned names: each distinct text is stored once and named by a small id.
class NamePool {
 public:
  std::uint32_t intern(std::string_view s) {
    if (s.size() <= 16) return intern_short(s);
    if (last_ != NONE && views_[last_] == s) return last_;
    const std::uint64_t h = hash_bytes(s.data(), s.size());
    std::uint32_t id = index_.find(h, [&](std::uint32_t i) { return views_[i] == s; });
    if (id == NONE) {
      id = static_cast<std::uint32_t>(views_.size());
      store_.emplace_back(s);
      views_.push_back(store_.back());
      index_.insert(h, id);
    }
    last_ = id;
    return id;
  }
  std::string_view view(std::uint32_t id) const { return views_[id]; }
  void clear() {
    store_.clear();
    views_.clear();
    index_.clear();
    last_ = NONE;
    short_.clear();
    short_count_ = 0;
  }
  std::size_t size() const { return views_.size(); }
  std::size_t memory_bytes() const {
    std::size_t n = index_.memory_bytes() + short_.capacity() * sizeof(ShortSlot) +
                    views_.capacity() * sizeof(std::string_view);
    for (const auto& s : store_) n += sizeof(std::string) + (s.size() > 15 ? s.capacity() : 0);
    return n;
  }

 private:
  // Names of up to 16 bytes (nearly all) are compared as two words kept in the slot itself.
  struct ShortSlot {
    std::uint64_t w0 = 0, w1 = 0;
    std::uint32_t len = 0;
    std::uint32_t id = NONE;
  };
  static std::uint64_t short_hash(std::uint64_t w0, std::uint64_t w1, std::uint32_t len) {
    return mum(w0 ^ 0xA0761D6478BD642FULL, (w1 + len) ^ 0xE7037ED1A0B428DBULL);
  }
  // Two words that together cover every byte of the name, read without going past its end;
  // with the length they decide equality.
  static void short_words(std::string_view s, std::uint64_t w[2]) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    auto load64 = [](const unsigned char* q) {
      std::uint64_t v;
      std::memcpy(&v, q, 8);
      return v;
    };
    auto load32 = [](const unsigned char* q) {
      std::uint32_t v;
      std::memcpy(&v, q, 4);
      return static_cast<std::uint64_t>(v);
    };
    if (n >= 8) {
      w[0] = load64(p);
      w[1] = load64(p + n - 8);
    } else if (n >= 4) {
      w[0] = load32(p) | (load32(p + n - 4) << 32);
      w[1] = 0;
    } else {
      w[0] = n ? (static_cast<std::uint64_t>(p[0]) | (static_cast<std::uint64_t>(p[n / 2]) << 8) |
                  (static_cast<std::uint64_t>(p[n - 1]) << 16))
               : 0;
      w[1] = 0;
    }
  }
  std::uint32_t intern_short(std::string_view s) {
    std::uint64_t w[2];
    short_words(s, w);
    const auto len = static_cast<std::uint32_t>(s.size());
    if ((short_count_ + 1) * 2 > short_.size()) grow_short();
    const std::size_t mask = short_.size() - 1;
    for (std::size_t i = short_hash(w[0], w[1], len) & mask;; i = (i + 1) & mask) {
      ShortSlot& sl = short_[i];
      if (sl.id == NONE) {
        sl = {w[0], w[1], len, static_cast<std::uint32_t>(views_.size())};
        store_.emplace_back(s);
        views_.push_back(store_.back());
        ++short_count_;
        return sl.id;
      }
      if (sl.w0 == w[0] && sl.w1 == w[1] && sl.len == len) return sl.id;
    }
  }
  void grow_short() {
    std::vector<ShortSlot> old = std::move(short_);
    short_.assign(old.empty() ? 256 : old.size() * 2, ShortSlot{});
    const std::size_t mask = short_.size() - 1;
    for (const ShortSlot& sl : old) {
      if (sl.id == NONE) continue;
      std::size_t i = short_hash(sl.w0, sl.w1, sl.len) & mask;
      while (short_[i].id != NONE) i = (i + 1) & mask;
      short_[i] = sl;
    }
  }

  std::deque<std::string> store_;  // stable addresses for the views
  std::vector<std::string_view> views_;
  FlatIndex index_;
  std::uint32_t last_ = NONE;
  std::vector<ShortSlot> short_;
  std::size_t short_count_ = 0;
};

// Interned lists of names (overlays): tiles with the same objects share one list.
class ListPool {
 public:
  std::uint32_t intern(const std::vector<std::uint32_t>& ids, const NamePool& names) {
    if (last_ != NONE && equal(last_, ids)) return last_;
    const std::uint64_t h = hash_bytes(ids.data(), ids.size() * sizeof(std::uint32_t));
    std::uint32_t id = index_.find(h, [&](std::uint32_t i) { return equal(i, ids); });
    if (id == NONE) {
      id = static_cast<std::uint32_t>(lists_.size());
      lists_.push_back({static_cast<std::uint32_t>(ids_.size()), static_cast<std::uint32_t>(ids.size())});
      for (auto n : ids) {
        ids_.push_back(n);
        views_.push_back(names.view(n));
      }
      index_.insert(h, id);
    }
    last_ = id;
    return id;
  }
  std::span<const std::string_view> view(std::uint32_t id) const {
    if (id == NONE) return {};
    return {views_.data() + lists_[id].first, lists_[id].second};
  }
  std::span<const std::uint32_t> ids(std::uint32_t id) const {
    if (id == NONE) return {};
    return {ids_.data() + lists_[id].first, lists_[id].second};
  }
  void clear() {
    ids_.clear();
    views_.clear();
    lists_.clear();
    index_.clear();
    last_ = NONE;
  }
  std::size_t memory_bytes() const {
    return ids_.capacity() * 4 + views_.capacity() * sizeof(std::string_view) + lists_.capacity() * 8 +
           index_.memory_bytes();
  }

 private:
  bool equal(std::uint32_t id, const std::vector<std::uint32_t>& ids) const {
    const auto [at, len] = lists_[id];
    return len == ids.size() && std::equal(ids.begin(), ids.end(), ids_.begin() + at);
  }
  std::vector<std::uint32_t> ids_;
  std::vector<std::string_view> views_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lists_;  // offset, length
  FlatIndex index_;
  std::uint32_t last_ = NONE;
};

class PhysicsPool {
 public:
  std::uint32_t intern(const TilePhysics& p) {
    const Key k = key_of(p);
    if (last_ != NONE && keys_[last_] == k) return last_;
    const std::uint64_t h = hash_bytes(&k, sizeof k);
    std::uint32_t id = index_.find(h, [&](std::uint32_t i) { return keys_[i] == k; });
    if (id == NONE) {
      id = static_cast<std::uint32_t>(records_.size());
      records_.push_back(p);
      keys_.push_back(k);
      index_.insert(h, id);
    }
    last_ = id;
    return id;
  }
  const TilePhysics& get(std::uint32_t id) const { return records_[id]; }
  void clear() {
    records_.clear();
    keys_.clear();
    index_.clear();
    last_ = NONE;
  }
  std::size_t memory_bytes() const {
    return records_.capacity() * sizeof(TilePhysics) + keys_.capacity() * sizeof(Key) + index_.memory_bytes();
  }

 private:
  struct Key {
    std::uint64_t d = 0, s = 0;
    std::uint64_t flags = 0;
    bool operator==(const Key&) const = default;
  };
  static Key key_of(const TilePhysics& p) {
    Key k;
    double d = p.d.value_or(0.0), s = p.s.value_or(0.0);
    std::memcpy(&k.d, &d, 8);
    std::memcpy(&k.s, &s, 8);
    k.flags = (p.w ? 1u : 0u) | (p.w.value_or(false) ? 2u : 0u) | (p.d ? 4u : 0u) | (p.s ? 8u : 0u) |
              (p.d_is_int ? 16u : 0u) | (p.s_is_int ? 32u : 0u) | (p.empty ? 64u : 0u);
    return k;
  }
  std::vector<TilePhysics> records_;
  std::vector<Key> keys_;
  FlatIndex index_;
  std::uint32_t last_ = NONE;
};

// Positions inside these bounds pack into one 64-bit key; the rest (far outside the 6000 x
// 6000 world) go to a small side table so that no position of the file is lost.
constexpr std::int64_t PACK_XY = 1 << 23;
constexpr std::int64_t PACK_Z = 1 << 14;

inline bool packable(std::int64_t x, std::int64_t y, std::int64_t z) {
  return x >= -PACK_XY && x < PACK_XY && y >= -PACK_XY && y < PACK_XY && z >= -PACK_Z && z < PACK_Z;
}

// Packed keys are very regular (neighbouring chunks differ in a few low bits of each field),
// so they go through a full mixer before the top bits pick a slot.
inline std::size_t slot_of(std::uint64_t key, int shift) {
  std::uint64_t h = key;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h >> shift);
}

// MAP_CACHE_3D: the tile data of every position the file names and of every stair tile, built
// once at load and read-only afterwards. Tiles are kept in 8 x 8 chunks per floor, found
// through a small open-addressing table keyed by the packed chunk position, so that the tiles
// of one drawn frame sit on a few pages; every other position answers a shared default.
constexpr int CHUNK_BITS = 3;
constexpr int CHUNK_TILES = 1 << (2 * CHUNK_BITS);

struct Chunk {
  std::uint32_t data[CHUNK_TILES];   // tile data record, NONE where the chunk has no tile
  std::uint32_t entry[CHUNK_TILES];  // CUSTOM_MAP_DATA entry, NONE also for a stair outside the file
  Chunk() {
    std::fill(std::begin(data), std::end(data), NONE);
    std::fill(std::begin(entry), std::end(entry), NONE);
  }
};

struct ChunkSlot {
  std::uint64_t key = 0;  // 0: empty (packed keys have the top bit set)
  std::uint32_t chunk = NONE;
};

inline std::uint64_t chunk_key(std::int64_t x, std::int64_t y, std::int64_t z) {
  constexpr std::int64_t C = PACK_XY >> CHUNK_BITS;
  return (1ULL << 63) | (static_cast<std::uint64_t>(z + PACK_Z) << 42) |
         (static_cast<std::uint64_t>((x >> CHUNK_BITS) + C) << 21) | static_cast<std::uint64_t>((y >> CHUNK_BITS) + C);
}

inline unsigned chunk_local(std::int64_t x, std::int64_t y) {
  constexpr std::int64_t M = (1 << CHUNK_BITS) - 1;
  return static_cast<unsigned>(((y & M) << CHUNK_BITS) | (x & M));
}

class TileIndex {
 public:
  struct Cell {
    std::uint32_t* data;
    std::uint32_t* entry;
  };

  // The cell of a packable position, creating its chunk.
  Cell cell(std::int64_t x, std::int64_t y, std::int64_t z) {
    const std::uint64_t key = chunk_key(x, y, z);
    std::uint32_t c = key == last_key_ ? last_chunk_ : NONE;
    if (c == NONE) {
      if ((count_ + 1) * 2 > table_.size()) grow();
      std::size_t i = slot_of(key, shift_);
      while (table_[i].key != 0 && table_[i].key != key) i = (i + 1) & (table_.size() - 1);
      if (table_[i].key == 0) {
        table_[i] = {key, static_cast<std::uint32_t>(chunks_.size())};
        chunks_.emplace_back();
        ++count_;
      }
      c = table_[i].chunk;
      last_key_ = key;
      last_chunk_ = c;
    }
    const unsigned l = chunk_local(x, y);
    return {&chunks_[c].data[l], &chunks_[c].entry[l]};
  }

  // The chunk holding a packable position, or null.
  const Chunk* find(std::int64_t x, std::int64_t y, std::int64_t z) const { return find_key(chunk_key(x, y, z)); }
  const Chunk* find_key(std::uint64_t key) const {
    if (table_.empty()) return nullptr;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = slot_of(key, shift_);; i = (i + 1) & mask) {
      const ChunkSlot& sl = table_[i];
      if (sl.key == key) return &chunks_[sl.chunk];
      if (sl.key == 0) return nullptr;
    }
  }

  void reserve_tiles(std::size_t n) { reserve_huge(chunks_, n / 16 + 16); }
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    table_.clear();
    table_.shrink_to_fit();
    count_ = 0;
    shift_ = 64;
    last_key_ = 0;
    last_chunk_ = NONE;
  }
  std::size_t memory_bytes() const { return chunks_.size() * sizeof(Chunk) + table_.capacity() * sizeof(ChunkSlot); }

 private:
  void grow() {
    std::vector<ChunkSlot> old = std::move(table_);
    table_.assign(old.empty() ? 64 : old.size() * 2, ChunkSlot{});
    shift_ = 64 - std::countr_zero(table_.size());
    for (const ChunkSlot& sl : old) {
      if (sl.key == 0) continue;
      std::size_t i = slot_of(sl.key, shift_);
      while (table_[i].key != 0) i = (i + 1) & (table_.size() - 1);
      table_[i] = sl;
    }
  }
  std::vector<Chunk> chunks_;
  std::vector<ChunkSlot> table_;
  std::size_t count_ = 0;
  int shift_ = 64;
  std::uint64_t last_key_ = 0;
  std::uint32_t last_chunk_ = NONE;
};

const TileData WATER_TILE{"water", {}, false, true, 0.0, 0.0, false, false};
const TileData EMPTY_TILE{"empty", {}, false, true, 0.0, 0.0, false, false};

inline const TileData& default_tile(bool ground) { return ground ? WATER_TILE : EMPTY_TILE; }

}  // namespace internal

// ---------------------------------------------------------------------------------------------
// Module state

namespace internal {

struct MapState {
  NamePool names;
  ListPool lists;
  PhysicsPool physics;
  // Kept members of a tile, as one JSON object text each, in one buffer.
  std::string extra_text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extra_spans;  // offset, length
  struct TileRare {
    std::uint32_t mob = NONE;    // name id
    std::uint32_t extra = NONE;  // index into extras
  };
  std::vector<TileRare> rares;

  CustomMapData map_data;
  std::vector<MobSpawn> mob_spawns;
  SpawnPoints spawn_points;

  TileIndex index;  // MAP_CACHE_3D
  struct FarCell {
    std::uint32_t data = NONE;
    std::uint32_t entry = NONE;
  };
  std::map<std::tuple<int, int, int>, FarCell> far_index;  // positions that do not pack
  std::vector<TileData> tile_data;  // complete before any lookup, then never moves

  std::vector<Position> ankil;
};

// A plain global, so that the lookup reads it without a guard; everything in this file that
// uses it at start-up is defined below it.
MapState g_state;
inline MapState& state() { return g_state; }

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

// ---------------------------------------------------------------------------------------------
// Wire forms and accessors

namespace {

void append_json_string(std::string& out, std::string_view s) {
  const bool plain = std::none_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == '"' || c == '\\';
  });
  if (plain) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

WireValue dom_to_wire(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      WireList l;
      simdjson::dom::array arr;
      if (e.get_array().get(arr)) return WireValue();
      for (auto v : arr) l.push_back(dom_to_wire(v));
      return WireValue(std::move(l));
    }
    case simdjson::dom::element_type::OBJECT: {
      WireMap m;
      simdjson::dom::object obj;
      if (e.get_object().get(obj)) return WireValue();
      for (auto [k, v] : obj) m.set(k, dom_to_wire(v));
      return WireValue(std::move(m));
    }
    case simdjson::dom::element_type::INT64: return WireValue(static_cast<long long>(e.get_int64().value_unsafe()));
    case simdjson::dom::element_type::UINT64:
      return WireValue(static_cast<unsigned long long>(e.get_uint64().value_unsafe()));
    case simdjson::dom::element_type::DOUBLE: return WireValue(e.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING: return WireValue(e.get_string().value_unsafe());
    case simdjson::dom::element_type::BOOL: return WireValue(e.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE: return WireValue();
  }
  return WireValue();
}

// Kept members were checked when the map loaded, so parsing them again cannot fail.
void append_extra_members(WireMap& m, std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json.data(), json.size()).get(root)) return;
  simdjson::dom::object obj;
  if (root.get_object().get(obj)) return;
  for (auto [k, v] : obj) m.set(k, dom_to_wire(v));
}

WireValue number_wire(double v, bool as_int) {
  if (as_int && std::fabs(v) < 9.0e15) return WireValue(static_cast<long long>(v));
  return WireValue(v);
}

}  // namespace

WireValue Position::to_wire() const { return WireValue::list({x, y, z}); }

WireValue MobSpawn::to_wire() const {
  return WireValue::map({{"x", x}, {"y", y}, {"z", z}, {"mob_type", mob_type}});
}

WireValue TileData::to_wire() const {
  WireList ov;
  ov.reserve(overlays.size());
  for (auto o : overlays) ov.emplace_back(o);
  WireMap m;
  m.set("name", name);
  m.set("overlays", WireValue(std::move(ov)));
  m.set("walkable", walkable);
  m.set("collision", collision);
  m.set("speed", speed);
  m.set("damage", number_wire(damage, damage == std::floor(damage)));
  m.set("safe_zone", safe_zone);
  m.set("is_indoor", is_indoor);
  return WireValue(std::move(m));
}

std::uint32_t MapTile::mob_id() const { return rare_ == NONE ? NONE : state().rares[rare_].mob; }
std::uint32_t MapTile::extra_id() const { return rare_ == NONE ? NONE : state().rares[rare_].extra; }

std::optional<std::string_view> MapTile::base() const {
  if (base_id() == NO_BASE) return std::nullopt;
  return state().names.view(base_id());
}
std::span<const std::string_view> MapTile::overlays() const { return state().lists.view(overlays_); }
std::optional<bool> MapTile::safe_zone() const {
  if (!(flags() & HAS_SAFE)) return std::nullopt;
  return (flags() & SAFE) != 0;
}
std::optional<bool> MapTile::is_indoor() const {
  if (!(flags() & HAS_INDOOR)) return std::nullopt;
  return (flags() & INDOOR) != 0;
}
const TilePhysics* MapTile::physics() const {
  return physics_ == NONE ? nullptr : &state().physics.get(physics_);
}
std::optional<std::string_view> MapTile::mob() const {
  if (mob_id() == NONE) return std::nullopt;
  return state().names.view(mob_id());
}
std::string_view MapTile::extra_json() const {
  if (extra_id() == NONE) return {};
  const auto [at, len] = state().extra_spans[extra_id()];
  return std::string_view(state().extra_text).substr(at, len);
}

WireValue MapTile::to_wire() const {
  WireMap m;
  if (auto b = base()) m.set("base", *b);
  if (has_overlays()) {
    WireList l;
    for (auto o : overlays()) l.emplace_back(o);
    m.set("overlays", WireValue(std::move(l)));
  }
  if (auto s = safe_zone()) m.set("safe_zone", *s);
  if (auto i = is_indoor()) m.set("is_indoor", *i);
  if (const TilePhysics* p = physics()) {
    WireMap pm;
    if (p->w) pm.set("w", *p->w);
    if (p->d) pm.set("d", number_wire(*p->d, p->d_is_int));
    if (p->s) pm.set("s", number_wire(*p->s, p->s_is_int));
    m.set("physics", WireValue(std::move(pm)));
  }
  if (auto mb = mob()) m.set("mob", *mb);
  if (extra_id() != NONE) append_extra_members(m, extra_json());
  return WireValue(std::move(m));
}

std::size_t CustomMapData::memory_bytes() const {
  const MapState& s = state();
  std::size_t n = entries_.size() * sizeof(Entry) + s.names.memory_bytes() + s.lists.memory_bytes() +
                  s.physics.memory_bytes() + s.extra_text.size() + s.extra_spans.size() * 8 +
                  s.rares.size() * sizeof(MapState::TileRare);
  return n;
}

namespace {
const std::vector<Position> NO_POSITIONS;
}

bool SpawnPoints::contains(std::string_view key) const {
  return lists.find(key) != lists.end() || singles.find(key) != singles.end();
}
const std::vector<Position>& SpawnPoints::list(std::string_view key) const {
  auto it = lists.find(key);
  return it == lists.end() ? NO_POSITIONS : it->second;
}
const Position* SpawnPoints::single(std::string_view key) const {
  auto it = singles.find(key);
  return it == singles.end() ? nullptr : &it->second;
}
WireValue SpawnPoints::to_wire() const {
  WireMap m;
  for (const auto& [k, v] : lists) {
    WireList l;
    for (const auto& p : v) l.push_back(p.to_wire());
    m.set(k, WireValue(std::move(l)));
  }
  for (const auto& [k, p] : singles) m.set(k, p.to_wire());
  return WireValue(std::move(m));
}

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(simdjson::error_code e) { throw LoadError(simdjson::error_message(e)); }

template <class T>
T take(simdjson::simdjson_result<T>&& r) {
  T v;
  if (auto e = std::move(r).get(v)) fail(e);
  return v;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Three whole numbers separated by commas, each with optional blanks around it and an optional
// sign, each within the int range; one pass over the text.
bool parse_key(std::string_view key, Position& p) {
  const char* c = key.data();
  const char* const end = c + key.size();
  int* out[3] = {&p.x, &p.y, &p.z};
  for (int part = 0; part < 3; ++part) {
    while (c < end && is_blank(*c)) ++c;
    bool neg = false;
    if (c < end && (*c == '+' || *c == '-')) neg = *c++ == '-';
    const char* digits = c;
    std::int64_t v = 0;
    while (c < end && *c >= '0' && *c <= '9') {
      v = v * 10 + (*c++ - '0');
      if (v > 2147483648LL) return false;
    }
    if (c == digits) return false;
    if (neg) v = -v;
    if (v > 2147483647LL) return false;
    *out[part] = static_cast<int>(v);
    while (c < end && is_blank(*c)) ++c;
    if (part < 2) {
      if (c == end || *c != ',') return false;
      ++c;
    }
  }
  return c == end;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

inline bool plain_json_text(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Collects members kept as JSON text into one object text. Nearly every tile of a map whose
// tiles carry members of their own passes through here, so the text goes into a plain buffer
// that only grows, and a plain key is copied as is.
struct KeptMembers {
  void add(std::string_view key, std::string_view raw) {
    if (!plain_json_text(key)) {
      std::string k;
      append_json_string(k, key);
      put(len_ == 0 ? '{' : ',', k, raw, false);
      return;
    }
    put(len_ == 0 ? '{' : ',', key, raw, true);
  }
  bool empty() const { return len_ == 0; }
  void clear() { len_ = 0; }
  // The object text, closed; the members stay until cleared.
  std::string_view closed() {
    reserve(len_ + 1);
    buf_[len_] = '}';
    return {buf_.get(), len_ + 1};
  }

 private:
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    const std::size_t cap = std::max<std::size_t>(n, cap_ * 2 + 64);
    auto b = std::make_unique<char[]>(cap);
    if (len_) std::memcpy(b.get(), buf_.get(), len_);
    buf_ = std::move(b);
    cap_ = cap;
  }
  // sep, then the key (quoted here when `quote`), ':' and the raw value.
  void put(char sep, std::string_view key, std::string_view raw, bool quote) {
    reserve(len_ + key.size() + raw.size() + 5);
    char* o = buf_.get() + len_;
    *o++ = sep;
    if (quote) *o++ = '"';
    std::memcpy(o, key.data(), key.size());
    o += key.size();
    if (quote) *o++ = '"';
    *o++ = ':';
    std::memcpy(o, raw.data(), raw.size());
    o += raw.size();
    len_ = static_cast<std::size_t>(o - buf_.get());
  }
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0, cap_ = 0;
};

}  // namespace

struct MapBuilder {
  MapState& s;
  std::vector<std::uint32_t> ids_tmp;
  std::size_t file_size = 0;
  od::document* cur_doc = nullptr;  // the document being read, for the extent of kept values
  KeptMembers kept;                  // reused from tile to tile

  // Reads a value through to check it (on-demand would skip it unread) and answers its JSON
  // text, to be kept as read.
  void check_value(od::value v) {
    switch (take(v.type())) {
      case od::json_type::object:
        for (auto f : take(v.get_object())) {
          od::field fl = take(std::move(f));
          take(fl.unescaped_key());
          check_value(fl.value());
        }
        break;
      case od::json_type::array:
        for (auto e : take(v.get_array())) check_value(take(std::move(e)));
        break;
      case od::json_type::string: take(v.get_string()); break;
      case od::json_type::number: take(v.get_double()); break;
      case od::json_type::boolean: take(v.get_bool()); break;
      case od::json_type::null:
        if (!take(v.is_null())) fail(simdjson::INCORRECT_TYPE);
        break;
    }
  }
  std::string_view raw_of(od::value v) { return raw_of(v, take(v.type())); }
  // The same for a value whose type is known.
  std::string_view raw_of(od::value v, od::json_type t) {
    const std::string_view tok = v.raw_json_token();
    switch (t) {
      case od::json_type::string: take(v.get_string()); return trim_right(tok);
      case od::json_type::number: take(v.get_double()); return trim_right(tok);
      case od::json_type::boolean: take(v.get_bool()); return trim_right(tok);
      default: break;
    }
    check_value(v);
    if (t != od::json_type::object && t != od::json_type::array) return trim_right(tok);
    const char* end = take(cur_doc->current_location());
    return trim_right(std::string_view(tok.data(), static_cast<std::size_t>(end - tok.data())));
  }

  explicit MapBuilder(MapState& st) : s(st) {}

  void reset() {
    s.names.clear();
    s.lists.clear();
    s.physics.clear();
    std::string().swap(s.extra_text);
    decltype(s.extra_spans)().swap(s.extra_spans);
    decltype(s.rares)().swap(s.rares);
    s.map_data.entries_.clear();
    s.map_data.entries_.shrink_to_fit();
    s.mob_spawns.clear();
    reset_spawn_points(s.spawn_points);
    s.index.clear();
    s.far_index.clear();
    s.tile_data.clear();
  }

  TilePhysics read_physics(od::object obj, std::string_view& raw_keep, std::string& raw_buf) {
    TilePhysics p;
    bool odd = false;
    KeptMembers rebuilt;  // the whole object, rebuilt only when a member is not of the format
    for (auto field_r : obj) {
      od::field f = take(std::move(field_r));
      std::string_view k = take(f.unescaped_key());
      p.empty = false;
      od::value v = f.value();
      od::json_type t = take(v.type());
      std::string_view tok = trim_right(v.raw_json_token());
      bool canonical = false;
      if (k == "w" && t == od::json_type::boolean) {
        p.w = take(v.get_bool());
        canonical = true;
      } else if ((k == "d" || k == "s") && t == od::json_type::number) {
        od::number n = take(v.get_number());
        const bool is_int = n.get_number_type() != od::number_type::floating_point_number;
        const double d = n.as_double();
        if (k == "d") {
          p.d = d;
          p.d_is_int = is_int;
        } else {
          p.s = d;
          p.s_is_int = is_int;
        }
        canonical = true;
      }
      if (!canonical) {
        odd = true;
        // A numeric "w" still decides walkability, as truthiness would.
        if (k == "w" && t == od::json_type::number) p.w = take(v.get_double()) != 0.0;
        rebuilt.add(k, t == od::json_type::object || t == od::json_type::array ? raw_of(v) : tok);
      } else {
        rebuilt.add(k, tok);
      }
    }
    if (odd) {
      raw_buf = rebuilt.closed();
      raw_keep = raw_buf;
    }
    return p;
  }

  void read_tile(od::object obj, MapTile& tile, std::string_view& mob_out) {
    std::uint32_t mob = NONE, extra = NONE;
    kept.clear();
    std::string physics_raw;
    for (auto field_r : obj) {
      od::field f = take(std::move(field_r));
      std::string_view k = take(f.unescaped_key());
      od::value v = f.value();
      od::json_type t = take(v.type());
      bool keep = true;
      switch (k.size()) {
        case 4:
          if (k == "base" && t == od::json_type::string) {
            const std::uint32_t id = s.names.intern(take(v.get_string()));
            if (id >= MapTile::NO_BASE) throw LoadError("too many different names");
            tile.set_base(id);
            keep = false;
          }
          break;
        case 8:
          if (k == "overlays" && t == od::json_type::array) {
            od::array arr = take(v.get_array());
            ids_tmp.clear();
            // The texts are the tile's objects; once an element is something else, the whole
            // list is also kept as read.
            std::string odd;
            std::size_t count = 0;
            for (auto el_r : arr) {
              od::value el = take(std::move(el_r));
              od::json_type et = take(el.type());
              if (et != od::json_type::string && odd.empty()) {
                odd.push_back('[');
                for (std::size_t i = 0; i < ids_tmp.size(); ++i) {
                  if (i) odd += ',';
                  append_json_string(odd, s.names.view(ids_tmp[i]));
                }
              }
              if (!odd.empty() && count) odd += ',';
              ++count;
              if (et == od::json_type::string) {
                ids_tmp.push_back(s.names.intern(take(el.get_string())));
                if (!odd.empty()) append_json_string(odd, s.names.view(ids_tmp.back()));
              } else {
                odd += raw_of(el);
              }
            }
            tile.overlays_ = s.lists.intern(ids_tmp, s.names);
            keep = false;
            if (!odd.empty()) {
              odd += ']';
              kept.add(k, odd);
            }
          }
          break;
        case 9:
          if ((t == od::json_type::boolean || t == od::json_type::number) &&
              (k == "safe_zone" || k == "is_indoor")) {
            // A number is kept as read but still counts by its truth, as for "w".
            std::string_view tok = trim_right(v.raw_json_token());
            const bool b = t == od::json_type::boolean ? take(v.get_bool()) : take(v.get_double()) != 0.0;
            if (t == od::json_type::number) kept.add(k, tok);
            if (k == "safe_zone") {
              tile.set_flags((tile.flags() & ~MapTile::SAFE) | MapTile::HAS_SAFE | (b ? 0u + MapTile::SAFE : 0u));
            } else {
              tile.set_flags((tile.flags() & ~MapTile::INDOOR) | MapTile::HAS_INDOOR | (b ? 0u + MapTile::INDOOR : 0u));
            }
            keep = false;
          }
          break;
        case 7:
          if (k == "physics" && t == od::json_type::object) {
            std::string_view raw_keep;
            TilePhysics p = read_physics(take(v.get_object()), raw_keep, physics_raw);
            tile.physics_ = s.physics.intern(p);
            if (!raw_keep.empty()) kept.add(k, raw_keep);
            keep = false;
          }
          break;
        case 3:
          if (k == "mob" && t == od::json_type::string) {
            mob = s.names.intern(take(v.get_string()));
            mob_out = s.names.view(mob);
            keep = false;
          }
          break;
        default: break;
      }
      if (keep) kept.add(k, raw_of(v, t));
    }
    if (!kept.empty()) {
      const std::string_view kept_text = kept.closed();
      if (s.extra_text.capacity() == 0) {
        // Address space only, as for the entries: a map whose tiles keep members keeps many.
        reserve_huge(s.extra_text, file_size / 3 + 64);
        reserve_huge(s.extra_spans, file_size / 24 + 16);
      }
      if (s.extra_text.size() + kept_text.size() > 0xFFFFFFFFu) throw LoadError("too much kept tile data");
      extra = static_cast<std::uint32_t>(s.extra_spans.size());
      s.extra_spans.push_back({static_cast<std::uint32_t>(s.extra_text.size()), static_cast<std::uint32_t>(kept_text.size())});
      s.extra_text.append(kept_text);
    }
    if (mob != NONE || extra != NONE) {
      if (s.rares.capacity() == 0) reserve_huge(s.rares, file_size / 24 + 16);
      tile.rare_ = static_cast<std::uint32_t>(s.rares.size());
      s.rares.push_back({mob, extra});
    }
  }

  void add_spawn(const Position& p, std::string_view mob) {
    s.mob_spawns.push_back({p.x, p.y, p.z, std::string(mob)});
    if (mob.size() >= 4 && mob.substr(mob.size() - 4) == "boss") {
      auto it = s.spawn_points.singles.find(mob);
      if (it == s.spawn_points.singles.end())
        s.spawn_points.singles.emplace(std::string(mob), p);
      else
        it->second = p;
      return;
    }
    auto it = s.spawn_points.lists.find(mob);
    if (it != s.spawn_points.lists.end()) it->second.push_back(p);
  }


  // Painted maps repeat the same few tile objects over and over, so the text of each object
  // is looked up among those already read, and only a new text is read member by member.
  // Equal texts are equal objects, so this changes nothing but the time; when most texts
  // turn out to be new the cache stops.
  bool use_text_cache = true;
  std::size_t tiles_seen = 0, text_misses = 0;
  // Each text read so far as one record: header then the text itself, so that a lookup
  // touches one slot and one record.
  struct TextHeader {
    MapTile tile;
    std::uint32_t data;  // its tile data record
    std::uint32_t len;
  };
  struct TextSlot {
    std::uint32_t tag = 0;
    std::uint32_t at = NONE;  // record offset
  };
  std::vector<char> text_records;
  std::vector<TextSlot> text_slots;
  std::size_t text_count = 0;
  std::vector<char> snippet;
  od::parser snippet_parser;

  TextHeader header_at(std::uint32_t at) const {
    TextHeader h;
    std::memcpy(&h, text_records.data() + at, sizeof h);
    return h;
  }
  void grow_text_slots() {
    std::vector<TextSlot> old = std::move(text_slots);
    text_slots.assign(old.empty() ? 1024 : old.size() * 2, TextSlot{});
    const std::size_t mask = text_slots.size() - 1;
    for (const TextSlot& sl : old) {
      if (sl.at == NONE) continue;
      const TextHeader h = header_at(sl.at);
      const std::uint64_t hash = hash_text({text_records.data() + sl.at + sizeof h, h.len});
      std::size_t i = hash & mask;
      while (text_slots[i].at != NONE) i = (i + 1) & mask;
      text_slots[i] = sl;
    }
  }

  // The tile and tile data of a tile object's text, read member by member the first time.
  TextHeader tile_from_text(std::string_view raw) {
    if ((text_count + 1) * 2 > text_slots.size()) grow_text_slots();
    const std::uint64_t hash = hash_text(raw);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = text_slots.size() - 1;
    std::size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
      const TextSlot& sl = text_slots[i];
      if (sl.at == NONE) break;
      if (sl.tag != tag) continue;
      const TextHeader h = header_at(sl.at);
      if (h.len == raw.size() && std::memcmp(text_records.data() + sl.at + sizeof h, raw.data(), raw.size()) == 0)
        return h;
    }
    ++text_misses;
    snippet.assign(raw.begin(), raw.end());
    snippet.resize(raw.size() + simdjson::SIMDJSON_PADDING);
    od::document sdoc = take(snippet_parser.iterate(snippet.data(), raw.size(), snippet.size()));
    od::object obj = take(sdoc.get_object());
    TextHeader h{};
    std::string_view mob;
    cur_doc = &sdoc;
    read_tile(obj, h.tile, mob);
    h.data = data_for(h.tile);
    h.len = static_cast<std::uint32_t>(raw.size());
    const std::size_t at = text_records.size();
    if (at + sizeof h + raw.size() + 4 > 0xFFFFFFF0u) throw LoadError("too much tile text");
    text_records.resize((at + sizeof h + raw.size() + 3) & ~std::size_t{3});
    std::memcpy(text_records.data() + at, &h, sizeof h);
    std::memcpy(text_records.data() + at + sizeof h, raw.data(), raw.size());
    text_slots[i] = {tag, static_cast<std::uint32_t>(at)};
    ++text_count;
    return h;
  }

  // Files a tile at its position; the same position again ("1,2,7" and "1, 2, 7") replaces the
  // earlier tile in its place, as a map assignment would.
  // Answers the entry's index.
  std::uint32_t store(const Position& p, const MapTile& tile, std::uint32_t data) {
    auto& entries = s.map_data.entries_;
    const TileIndex::Cell c = cell_at(p);
    *c.data = data;
    if (*c.entry != NONE) {
      entries[*c.entry].tile = tile;
      replaced_any = true;
      return *c.entry;
    }
    *c.entry = static_cast<std::uint32_t>(entries.size());
    entries.push_back({p, tile});
    return *c.entry;
  }

  // Creatures spawn from the tiles that stand once the file is read: a position written twice
  // gives the later tile's creature (or none) once, in the place the position first took.
  std::vector<std::uint32_t> mob_entries;  // entries that held a creature, in order
  bool replaced_any = false;
  bool spawns(std::uint32_t mob) const { return mob != NONE && !s.names.view(mob).empty(); }
  void add_spawns() {
    const auto& entries = s.map_data.entries_;
    std::vector<bool> listed(replaced_any ? entries.size() : 0);
    for (std::uint32_t e : mob_entries) {
      if (replaced_any) {
        if (listed[e]) continue;
        listed[e] = true;
      }
      const std::uint32_t mob = entries[e].tile.mob_id();
      if (spawns(mob)) add_spawn(entries[e].pos, s.names.view(mob));
    }
  }

  // The whole file in a padded buffer, as simdjson's own loader reads it, but into memory
  // advised for huge pages (the buffer is as large as the file).
  static simdjson::padded_string read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(simdjson::IO_ERROR);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fail(simdjson::IO_ERROR);
    const auto size = static_cast<std::size_t>(st.st_size);
    simdjson::padded_string json(size);
    if (size && json.data() == nullptr) fail(simdjson::MEMALLOC);
    advise_huge(json.data(), size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, json.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(simdjson::IO_ERROR);
      got += static_cast<std::size_t>(n);
    }
    return json;
  }

  void parse_file(const std::string& path) {
    simdjson::padded_string json = read_file(path);
    od::parser parser;
    od::document doc = take(parser.iterate(json));
    od::object root;
    if (doc.get_object().get(root)) throw LoadError("the map file is not a JSON object");
    // Address space only: pages are touched as entries arrive (a tile takes 12 bytes or more).
    file_size = json.size();
    reserve_huge(s.map_data.entries_, json.size() / 24 + 16);
    s.index.reserve_tiles(json.size() / 24 + 16);
    for (auto field_r : root) {
      od::field f = take(std::move(field_r));
      std::string_view key = take(f.unescaped_key());
      Position p;
      if (!parse_key(key, p)) {
        std::string k(key.substr(0, 60));
        throw LoadError("invalid position key \"" + k + "\" (expected x,y,z as whole numbers)");
      }
      od::value v = f.value();
      od::json_type t = take(v.type());
      if (t != od::json_type::object) {
        std::string k(key);
        throw LoadError("the value of \"" + k + "\" is not a tile object");
      }
      od::object obj = take(v.get_object());
      std::uint32_t mob, entry;
      if (use_text_cache) {
        const TextHeader ct = tile_from_text(take(obj.raw_json()));
        entry = store(p, ct.tile, ct.data);
        mob = ct.tile.mob_id();
        // Checked over each stretch of the file, since a map may change character half-way.
        if (++tiles_seen % 8192 == 0) {
          if (text_misses * 2 > 8192) use_text_cache = false;
          text_misses = 0;
        }
      } else {
        MapTile tile;
        std::string_view mob_name;
        cur_doc = &doc;
        read_tile(obj, tile, mob_name);
        entry = store(p, tile, data_for(tile));
        mob = tile.mob_id();
      }
      if (spawns(mob)) mob_entries.push_back(entry);
    }
    const char* rest = nullptr;
    if (!doc.current_location().get(rest)) throw LoadError("content after the map object");
  }

  // -- tile data ------------------------------------------------------------------------------

  struct DeriveKey {
    std::uint32_t base, overlays, physics, flags;
    bool operator==(const DeriveKey&) const = default;
  };
  std::vector<DeriveKey> derive_keys;
  std::vector<std::uint32_t> data_lists;  // overlay list id of each built record
  FlatIndex derive_index;
  std::vector<std::uint8_t> name_class;  // per name id: 0 unknown, bit 1 set, 2 indoor, 4 water

  std::uint8_t classify(std::uint32_t name_id) {
    if (name_class.size() <= name_id) name_class.resize(s.names.size(), 0);
    std::uint8_t& c = name_class[name_id];
    if (!c) {
      std::string lower(s.names.view(name_id));
      for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      auto has = [&](const char* w) { return lower.find(w) != std::string::npos; };
      c = 1;
      if (has("indoor") || has("wood") || has("chez")) c |= 2;
      if (has("water") || has("border") || has("empty")) c |= 4;
    }
    return c;
  }

  TileData derive(const MapTile& t) {
    TileData d;
    std::uint8_t cls = 1;  // "floor": neither indoor nor water
    if (t.base_id() != MapTile::NO_BASE) {
      d.name = s.names.view(t.base_id());
      cls = classify(t.base_id());
    } else {
      d.name = "floor";
    }
    const std::uint32_t f = t.flags();
    d.safe_zone = (f & MapTile::HAS_SAFE) && (f & MapTile::SAFE);
    d.is_indoor = (f & MapTile::HAS_INDOOR) ? (f & MapTile::INDOOR) != 0 : (cls & 2) != 0;
    const TilePhysics* p = t.physics_ == NONE ? nullptr : &s.physics.get(t.physics_);
    if (p && !p->empty) {
      d.walkable = p->w.value_or(true);
      d.damage = p->d.value_or(0.0);
      d.speed = p->s.value_or(1.0);
    } else {
      const bool water = (cls & 4) != 0;
      d.walkable = !water;
      d.speed = 1.0;
      d.damage = 0.0;
    }
    d.collision = !d.walkable;
    return d;
  }

  std::uint32_t add_data(const TileData& d, std::uint32_t list_id) {
    s.tile_data.push_back(d);
    data_lists.push_back(list_id);
    return static_cast<std::uint32_t>(s.tile_data.size() - 1);
  }

  // Equal inputs give equal tile data, so tiles share records by what derives them.
  std::uint32_t data_for(const MapTile& t) {
    const TilePhysics* p = t.physics_ == NONE ? nullptr : &s.physics.get(t.physics_);
    const DeriveKey k{t.base_flags_, t.overlays_, (p && !p->empty) ? t.physics_ : NONE, 0};
    if (last_data != NONE && derive_keys[last_data] == k) return last_data;
    // Four ids: one multiply mixes them well enough for the index.
    const std::uint64_t h = mum((std::uint64_t{k.base} | std::uint64_t{k.overlays} << 32) ^ 0xA0761D6478BD642FULL,
                                (std::uint64_t{k.physics} | std::uint64_t{k.flags} << 32) ^ 0xE7037ED1A0B428DBULL);
    std::uint32_t id = derive_index.find(h, [&](std::uint32_t i) { return derive_keys[i] == k; });
    if (id == NONE) {
      id = add_data(derive(t), t.overlays_);
      derive_keys.resize(id + 1, DeriveKey{NONE, NONE, NONE, 0xFFFFFFFFu});
      derive_keys[id] = k;
      derive_index.insert(h, id);
    }
    last_data = id;
    return id;
  }
  std::uint32_t last_data = NONE;

  TileIndex::Cell cell_at(const Position& p) {
    if (packable(p.x, p.y, p.z)) return s.index.cell(p.x, p.y, p.z);
    auto& far = s.far_index[std::make_tuple(p.x, p.y, p.z)];
    return {&far.data, &far.entry};
  }

  // Completes the lookup table once the entries are in (all of them, also after a load error).
  void build_table() {
    auto& entries = s.map_data.entries_;

    // Stair sprites go on top of whatever the tile is, and the stair is always walkable.
    for (const auto& [p, sprite] : STAIRS_VISUALS) {
      const TileIndex::Cell c = cell_at(p);
      const bool in_file = *c.entry != NONE;
      TileData d = in_file ? s.tile_data[*c.data] : default_tile(p.z == 7);
      const std::uint32_t base_list = in_file ? entries[*c.entry].tile.overlays_ : NONE;
      ids_tmp.assign(s.lists.ids(base_list).begin(), s.lists.ids(base_list).end());
      ids_tmp.push_back(s.names.intern(sprite));
      const std::uint32_t list = s.lists.intern(ids_tmp, s.names);
      d.walkable = true;
      d.collision = false;
      *c.data = add_data(d, list);
    }

    // The pools have stopped growing: point every record at its overlay list.
    for (std::size_t i = 0; i < s.tile_data.size(); ++i) s.tile_data[i].overlays = s.lists.view(data_lists[i]);
  }
};

namespace {

void load_into(MapState& s, const std::string& path) {
  std::printf(">>> INICIALIZANDO MAPA VIA JSON (CUSTOM MAP) <<<\n");
  MapBuilder b(s);
  b.reset();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    std::printf("[MAP GENERATOR] Nenhum custom_map.json encontrado. O mundo será um grande oceano!\n");
    b.build_table();
    std::fflush(stdout);
    return;
  }
  try {
    b.parse_file(path);
    b.add_spawns();
    b.build_table();
    std::printf("[MAP GENERATOR] Sucesso! Mapa de %zu blocos carregado instantaneamente.\n", s.map_data.size());
  } catch (const std::exception& e) {
    std::printf("[MAP GENERATOR] Erro ao carregar custom_map.json: %s\n", e.what());
    try {
      b.add_spawns();  // keep what was stored before the error
      b.build_table();
    } catch (const std::exception& e2) {
      std::printf("[MAP GENERATOR] Erro ao carregar custom_map.json: %s\n", e2.what());
    }
  }
  std::fflush(stdout);
}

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
  MapBuilder(state()).reset();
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
