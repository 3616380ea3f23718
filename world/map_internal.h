// The map module's own pieces, shared by its files (tables, records, loader, lookup): the
// interned pools, the chunked tile index, and the module state they fill. Not for callers:
// they use world/map_generator.h.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <sys/mman.h>

#include "world/map_generator.h"

namespace tharvik::map_generator {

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

inline std::uint64_t hash_bytes(const void* data, std::size_t len) {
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
inline std::uint64_t hash_text(std::string_view t) {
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

// A text that only grows, written in place by its caller: the kept member texts of a map whose
// tiles carry members of their own arrive by the million, a few bytes each.
class TextBuffer {
 public:
  const char* data() const { return buf_.get(); }
  std::size_t size() const { return len_; }
  std::size_t capacity() const { return cap_; }
  void reserve(std::size_t n) {
    if (n > cap_) regrow(n);
  }
  // `n` more bytes at the end, for the caller to fill.
  char* extend(std::size_t n) {
    if (len_ + n > cap_) regrow(std::max(len_ + n, cap_ * 2 + 64));
    char* o = buf_.get() + len_;
    len_ += n;
    return o;
  }
  // Gives back the last `n` bytes extend gave.
  void shrink_by(std::size_t n) { len_ -= n; }
  void release() {
    buf_.reset();
    len_ = cap_ = 0;
  }

 private:
  void regrow(std::size_t cap) {
    auto b = std::make_unique_for_overwrite<char[]>(cap);
    if (len_) std::memcpy(b.get(), buf_.get(), len_);
    buf_ = std::move(b);
    cap_ = cap;
  }
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0, cap_ = 0;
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
    const std::uint32_t c = key == last_key_ ? last_chunk_ : chunk_of(key);
    const unsigned l = chunk_local(x, y);
    return {&chunks_[c].data[l], &chunks_[c].entry[l]};
  }

  // The chunk of a key other than the last one asked, creating it.
  [[gnu::noinline]] std::uint32_t chunk_of(std::uint64_t key) {
    if ((count_ + 1) * 2 > table_.size()) grow();
    // A file written row by row comes back to the chunks of a row of them for eight rows of
    // tiles: those are remembered by their place in the row, so that the table, too large
    // for the processor's nearer caches, is asked once per chunk and row of chunks.
    ChunkSlot& near = near_[(key ^ (key >> 21) ^ (key >> 42)) & (NEAR - 1)];
    std::uint32_t c;
    if (near.key == key) {
      c = near.chunk;
    } else {
      std::size_t i = slot_of(key, shift_);
      while (table_[i].key != 0 && table_[i].key != key) i = (i + 1) & (table_.size() - 1);
      if (table_[i].key == 0) {
        table_[i] = {key, static_cast<std::uint32_t>(chunks_.size())};
        chunks_.emplace_back();
        ++count_;
      }
      c = table_[i].chunk;
      near = table_[i];
    }
    last_key_ = key;
    last_chunk_ = c;
    return c;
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
    near_.fill(ChunkSlot{});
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
  static constexpr std::size_t NEAR = 256;
  std::array<ChunkSlot, NEAR> near_{};  // recently used chunks
};

inline const TileData WATER_TILE{"water", {}, false, true, 0.0, 0.0, false, false};
inline const TileData EMPTY_TILE{"empty", {}, false, true, 0.0, 0.0, false, false};

inline const TileData& default_tile(bool ground) { return ground ? WATER_TILE : EMPTY_TILE; }

}  // namespace internal

// ---------------------------------------------------------------------------------------------
// Module state (defined in map_generator.cpp)

namespace internal {

struct MapState {
  NamePool names;
  ListPool lists;
  PhysicsPool physics;
  // Kept members of a tile, as one JSON object text each, in one buffer: each text follows its
  // length (four bytes, native order).
  TextBuffer extra_text;
  struct TileRare {
    std::uint32_t mob = NONE;    // name id
    std::uint32_t extra = NONE;  // offset of its length in extra_text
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

// A plain global, so that the lookup reads it without a guard.
extern MapState g_state;
inline MapState& state() { return g_state; }

// Counts loads, so that a lookup's remembered chunk from before a reload is not used.
extern std::atomic<std::uint64_t> g_generation;

// The spawn tables as they stand before any map: every list key empty, "main_city" set.
void reset_spawn_points(SpawnPoints& sp);
// Reads the map file at `path` into `s` (map_loader.cpp), printing the outcome.
void load_into(MapState& s, const std::string& path);
// Empties `s` as before any load (map_loader.cpp).
void reset_into(MapState& s);

// `s` as a JSON string literal, appended to `out`.
inline void append_json_string(std::string& out, std::string_view s) {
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


}  // namespace internal
}  // namespace tharvik::map_generator
