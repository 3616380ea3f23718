// Wire forms of the map's records and the accessors of a stored tile.
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "world/map_internal.h"

namespace tharvik::map_generator {

using namespace internal;

// ---------------------------------------------------------------------------------------------
// Wire forms and accessors

namespace {


namespace od = simdjson::ondemand;

// A JSON value in wire form. Read on demand rather than by the whole-document parser, which
// refuses whole numbers beyond 64 bits that the loader accepted: those become the nearest
// double, as most JSON readers give them.
WireValue ondemand_to_wire(od::value v) {
  od::json_type t;
  // A value whose type cannot be read becomes a null wire value, as does an array or object that
  // cannot be opened; no error reaches the caller.
  if (v.type().get(t)) return WireValue();
  switch (t) {
    case od::json_type::array: {
      WireList l;
      od::array arr;
      if (v.get_array().get(arr)) return WireValue();
      for (auto el : arr) {
        od::value e;
        // An error inside an array ends the loop but keeps the elements already read, so the
        // result is a shorter list and not null. Objects do the same below.
        if (el.get(e)) break;
        l.push_back(ondemand_to_wire(e));
      }
      return WireValue(std::move(l));
    }
    case od::json_type::object: {
      WireMap m;
      od::object obj;
      if (v.get_object().get(obj)) return WireValue();
      for (auto f : obj) {
        std::string_view k;
        if (f.unescaped_key().get(k)) break;
        // The member's value is converted in full before the loop moves on, because the on-demand
        // reader only goes forward through the text.
        m.set(k, ondemand_to_wire(f.value()));
      }
      return WireValue(std::move(m));
    }
    case od::json_type::number: {
      od::number_type nt;
      if (v.get_number_type().get(nt)) return WireValue();
      // Integers keep their exact value where 64 bits can hold them: 9223372036854775807 is read
      // as signed, 9223372036854775808 as unsigned. Fractions, larger whole numbers and failed
      // integer reads go on to the double below.
      if (nt == od::number_type::signed_integer) {
        std::int64_t i;
        if (!v.get_int64().get(i)) return WireValue(static_cast<long long>(i));
      } else if (nt == od::number_type::unsigned_integer) {
        std::uint64_t u;
        if (!v.get_uint64().get(u)) return WireValue(static_cast<unsigned long long>(u));
      }
      double d;
      return v.get_double().get(d) ? WireValue() : WireValue(d);
    }
    case od::json_type::string: {
      std::string_view sv;
      return v.get_string().get(sv) ? WireValue() : WireValue(sv);
    }
    case od::json_type::boolean: {
      bool b;
      return v.get_bool().get(b) ? WireValue() : WireValue(b);
    }
    case od::json_type::null: return WireValue();
  }
  return WireValue();
}

// Kept members were checked when the map loaded, so reading them again cannot fail.
void append_extra_members(WireMap& m, std::string_view json) {
  // The parser may read some bytes past the end of its input, so the text is copied into a padded
  // buffer. The buffer and the parser must both outlive doc and obj, which read from them.
  const simdjson::padded_string text(json);
  od::parser parser;
  od::document doc;
  if (parser.iterate(text).get(doc)) return;
  od::object obj;
  if (doc.get_object().get(obj)) return;
  for (auto f : obj) {
    std::string_view k;
    if (f.unescaped_key().get(k)) break;
    m.set(k, ondemand_to_wire(f.value()));
  }
}

// Writes v as an integer when as_int is set and its size is below 9.0e15, which lies under 2^53,
// where a double still holds each whole number exactly. So 5.0 becomes 5, while 1e16, infinity and
// NaN stay doubles. The cast drops fractions, so as_int must be set only for whole values.
WireValue number_wire(double v, bool as_int) {
  if (as_int && std::fabs(v) < 9.0e15) return WireValue(static_cast<long long>(v));
  return WireValue(v);
}

}  // namespace

// A position travels as a bare list in the order x, y, z, without member names; readers depend on
// that order.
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
  // Whether damage is whole is judged from its value: 10.0 goes out as 10, and 2.5 stays 2.5.
  m.set("damage", number_wire(damage, damage == std::floor(damage)));
  m.set("safe_zone", safe_zone);
  m.set("is_indoor", is_indoor);
  return WireValue(std::move(m));
}

// rare_ is an index into the shared rares table, which keeps the mob and extra ids out of the tile
// itself. A tile with no record there has NONE for both, and a record may still hold NONE for one
// of them.
std::uint32_t MapTile::mob_id() const { return rare_ == NONE ? NONE : state().rares[rare_].mob; }
std::uint32_t MapTile::extra_id() const { return rare_ == NONE ? NONE : state().rares[rare_].extra; }

std::optional<std::string_view> MapTile::base() const {
  if (base_id() == NO_BASE) return std::nullopt;
  return state().names.view(base_id());
}
// The span borrows the shared list storage and owns nothing.
std::span<const std::string_view> MapTile::overlays() const { return state().lists.view(overlays_); }
// Two bits give three answers: without HAS_SAFE the member is absent, with HAS_SAFE alone it is
// false, and with SAFE as well it is true. Testing SAFE alone would merge absent with false.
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
// extra_id is a byte offset into extra_text, where a four-byte length stands before the JSON. With
// offset 100 and length 12, the text is bytes 104 to 115. The length is copied out with memcpy
// because the offset need not be aligned. The view borrows the buffer.
std::string_view MapTile::extra_json() const {
  if (extra_id() == NONE) return {};
  const TextBuffer& text = state().extra_text;
  std::uint32_t len;
  std::memcpy(&len, text.data() + extra_id(), 4);
  return std::string_view(text.data(), text.size()).substr(extra_id() + 4, len);
}

// Writes only the members the tile has, so a reader can tell a missing safe_zone from a false one.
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
    // Unlike damage in TileData, wholeness comes from a stored flag: 3.0 with d_is_int clear
    // remains a double.
    if (p->d) pm.set("d", number_wire(*p->d, p->d_is_int));
    if (p->s) pm.set("s", number_wire(*p->s, p->s_is_int));
    m.set("physics", WireValue(std::move(pm)));
  }
  if (auto mb = mob()) m.set("mob", *mb);
  if (extra_id() != NONE) append_extra_members(m, extra_json());
  return WireValue(std::move(m));
}

// Adds up the tile entries and the shared tables they refer to. Entries, extra text and rare
// records are counted by size, so spare capacity is left out.
std::size_t CustomMapData::memory_bytes() const {
  const MapState& s = state();
  std::size_t n = entries_.size() * sizeof(Entry) + s.names.memory_bytes() + s.lists.memory_bytes() +
                  s.physics.memory_bytes() + s.extra_text.size() +
                  s.rares.size() * sizeof(MapState::TileRare);
  return n;
}

namespace {
// Gives SpawnPoints::list something lasting to refer to when a key is missing.
const std::vector<Position> NO_POSITIONS;
}

bool SpawnPoints::contains(std::string_view key) const {
  return lists.find(key) != lists.end() || singles.find(key) != singles.end();
}
// A key held only in singles gives an empty list here, so callers must ask single() for it.
const std::vector<Position>& SpawnPoints::list(std::string_view key) const {
  auto it = lists.find(key);
  return it == lists.end() ? NO_POSITIONS : it->second;
}
const Position* SpawnPoints::single(std::string_view key) const {
  auto it = singles.find(key);
  return it == singles.end() ? nullptr : &it->second;
}
// The shape tells the two kinds apart: a key from lists becomes a list of [x, y, z] lists, even
// with one position, while a key from singles becomes one bare [x, y, z].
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

}  // namespace tharvik::map_generator
