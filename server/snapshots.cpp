// State messages: each player sees what is around it, with every record encoded once per round.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"
#include "protocol/server_protocol.h"
#include "server/msgpack_raw.h"

namespace tharvik::server::rules {

namespace {

// Fields a player record carries only to its own client.
// Looked up by the record's keys as they are, with no string made per field.
struct FieldHash {
  using is_transparent = void;
  // Stored strings and searched views both hash through this one overload, so equal text gives
  // equal hashes; `is_transparent` together with std::equal_to<> is what allows the lookup by
  // view.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// This is a list of exclusions: a new field in the player record goes to everyone who sees that
// player unless its name is added here.
const std::unordered_set<std::string, FieldHash, std::equal_to<>> PRIVATE_FIELDS = {
    "inventory", "hotbar", "quests", "learned_spells", "cooldowns", "item_cooldowns", "notifications",
    "ankil_offers", "pending_title_swap", "capture_target", "shadows", "user_id", "proficiencies",
    "orbcoins", "gold", "is_banned", "ban_reason", "ban_expires_at", "training_wand", "stat_points",
    "active_effects", "exp", "vip_expires_at", "xp_multiplier", "server_ip", "spectating", "death_time"};

// Packs a cell into one key: cx in the top 24 bits, cy in the next 24, the floor in the low 16.
// Negative cells keep their low 24 bits, so -1 becomes 0xFFFFFF and stays distinct from the cells
// near it.
std::uint64_t cell_key(std::int64_t cx, std::int64_t cy, std::int64_t z) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx) & 0xFFFFFF) << 40) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cy) & 0xFFFFFF) << 16) |
         static_cast<std::uint64_t>(z & 0xFFFF);
}
constexpr std::int64_t CELL = 32;

// The reach is two floors either way above ground: a viewer on 7 sees 5 to 7, one on 5 sees 3 to
// 7, and one on 8 sees only 8.
bool floor_visible(std::int64_t viewer_z, std::int64_t z) {
  // Above ground one sees the floors down to the ground; below it, only one's own level.
  if (viewer_z <= 7) return z <= 7 && std::abs(z - viewer_z) <= 2;
  return z == viewer_z;
}

}  // namespace

// Holds pointers and list indices into the world rather than copies, so players, mobs, loot and
// effects must not be added, removed or reordered while it lives.
struct SnapshotCache::Impl {
  WorldState& world;
  const ServerConfig& config;
  // Everything a round's state messages share is read and encoded at most once per round:
  // positions up front, bytes on first use.
  struct PlayerSlot {
    const WireKey* id;
    const WireValue* record;
    std::int64_t x, y, z;
    bool invisible;
    // Empty means not encoded yet. An encoded value has at least one byte, and a failed encoding
    // stores a one-byte nil, so neither is ever tried again.
    std::string bytes;  // the public part of the record
  };
  std::vector<PlayerSlot> players;  // in the world's order
  struct MobSlot {
    Mob* mob;
    std::string bytes;
  };
  std::vector<MobSlot> mobs;
  // Maps a cell key to indices into `mobs`, so that a viewer's message looks only at nearby cells
  // instead of the whole list.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> mob_cells;
  std::vector<std::string> loot_bytes;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> loot_cells;
  struct EffectSlot {
    std::int64_t x, y, z;
    std::string bytes;
  };
  // Slot i belongs to world.effects[i], which is why effects out of everyone's view get a slot
  // too.
  std::vector<EffectSlot> effects;
  // Scratch lists reused from one player's message to the next.
  std::vector<std::uint32_t> seen, mob_ids, loot_ids, fx_ids;

  Impl(WorldState& w, const ServerConfig& c) : world(w), config(c) {
    players.reserve(world.players.size());
    for (const auto& e : world.players) {
      const WireValue& p = e.value;
      players.push_back({&e.key, &p, get_int(p, "x"), get_int(p, "y"), get_int(p, "z", 7), get_bool(p, "is_invisible"), {}});
    }
    mobs.reserve(world.mobs.size());
    world.mobs.for_each([&](const std::string&, Mob& m) {
      // Dead creatures get no slot, so no message of this round lists them.
      if (m.dead) return;
      auto i = static_cast<std::uint32_t>(mobs.size());
      mobs.push_back({&m, {}});
      mob_cells[cell_key(floor_div(m.x), floor_div(m.y), m.floor())].push_back(i);
    });
    // One empty string per loot entry, so that the same index serves both lists.
    loot_bytes.resize(world.loot.size());
    for (std::uint32_t i = 0; i < world.loot.size(); ++i) {
      const WireValue& e = world.loot[i];
      loot_cells[cell_key(floor_div(get_int(e, "x")), floor_div(get_int(e, "y")), get_int(e, "z", 7))].push_back(i);
    }
    effects.reserve(world.effects.size());
    for (const auto& e : world.effects) {
      // An effect without its own x or y is placed by its start point, with the fraction cut off.
      std::int64_t ex = has_key(e, "x") ? get_int(e, "x") : static_cast<std::int64_t>(get_num(e, "start_x"));
      std::int64_t ey = has_key(e, "y") ? get_int(e, "y") : static_cast<std::int64_t>(get_num(e, "start_y"));
      effects.push_back({ex, ey, get_int(e, "z", 7), {}});
    }
  }
  // Rounds down instead of toward zero, which would merge the tiles on both sides of 0 into one
  // double-width cell: 31 gives 0, -1 and -32 give -1, and -33 gives -2.
  static std::int64_t floor_div(std::int64_t v) { return v >= 0 ? v / CELL : -((-v + CELL - 1) / CELL); }

  const std::string& mob_bytes(std::uint32_t i) {
    auto& s = mobs[i];
    // 0xc0 is MessagePack's nil. The bytes are pasted behind headers that state a count, so a
    // failed encoding must still leave exactly one value.
    if (s.bytes.empty()) s.bytes = sp::serialize_data(s.mob->to_wire()).value_or(std::string("\xc0", 1));
    return s.bytes;
  }
  const std::string& loot_entry(std::uint32_t i) {
    if (loot_bytes[i].empty()) loot_bytes[i] = sp::serialize_data(world.loot[i]).value_or(std::string("\xc0", 1));
    return loot_bytes[i];
  }
  const std::string& effect_bytes(std::uint32_t i) {
    auto& s = effects[i];
    if (s.bytes.empty()) s.bytes = sp::serialize_data(world.effects[i]).value_or(std::string("\xc0", 1));
    return s.bytes;
  }
  const std::string& public_player(PlayerSlot& slot) {
    if (!slot.bytes.empty()) return slot.bytes;
    const WireValue& rec = *slot.record;
    WireMap pub;
    pub.reserve(rec.size());
    for (const auto& e : rec.as_map())
      if (!PRIVATE_FIELDS.count(e.key.view())) pub.set(e.key, e.value);
    return slot.bytes = sp::serialize_data(WireValue(std::move(pub))).value_or(std::string("\xc0", 1));
  }

  // Calls `f` for everything in the cells the view touches, which is more than the view itself:
  // with x = 100 and a radius of 20, cells 2 to 3 cover tiles 64 to 127. Callers must still check
  // the exact distance, but not the floor, which is settled here. The range of two floors matches
  // floor_visible, so the two have to change together.
  template <class F>
  void cells_around(std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>& cells, std::int64_t x,
                    std::int64_t y, std::int64_t z, F&& f) {
    if (cells.empty()) return;
    std::int64_t rx = config.view_radius_x, ry = config.view_radius_y;
    for (std::int64_t fz = std::max<std::int64_t>(0, z - 2); fz <= z + 2; ++fz) {
      if (!floor_visible(z, fz)) continue;
      for (std::int64_t cx = floor_div(x - rx); cx <= floor_div(x + rx); ++cx)
        for (std::int64_t cy = floor_div(y - ry); cy <= floor_div(y + ry); ++cy) {
          auto it = cells.find(cell_key(cx, cy, fz));
          if (it == cells.end()) continue;
          for (auto i : it->second) f(i);
        }
    }
  }
};

// The positions are read here, so build the cache once the round's changes are done and drop it
// before the next ones.
SnapshotCache::SnapshotCache(WorldState& world, const ServerConfig& config) : impl_(new Impl(world, config)) {}
SnapshotCache::~SnapshotCache() { delete impl_; }

// Works in two passes: the first picks what is in view, encodes it and adds up the sizes, the
// second writes the message. The second reads the cached bytes directly, so whatever is listed in
// the first must have been encoded there. It also records in `loot_shown` which loot this player
// was sent.
std::string SnapshotCache::frame_for(const std::string& player_id, const WireList& new_chats, bool initial) {
  Impl& c = *impl_;
  WorldState& world = c.world;
  const WireValue& me = world.players.get(player_id);
  // A game master who spectates sees the world around the watched player.
  const WireValue* centre = &me;
  // If the watched player is no longer in the world, the view falls back to the spectator's own
  // position.
  if (me["spectating"].is_text())
    if (const WireValue* t = world.players.find(me["spectating"].as_text())) centre = t;
  std::int64_t x = get_int(*centre, "x"), y = get_int(*centre, "y"), z = get_int(*centre, "z", 7);
  std::int64_t rx = c.config.view_radius_x, ry = c.config.view_radius_y;
  bool viewer_gm = get_int(me, "gm_rank") > 0;
  auto in_view = [&](std::int64_t ox, std::int64_t oy, std::int64_t oz) {
    return std::abs(ox - x) <= rx && std::abs(oy - y) <= ry && floor_visible(z, oz);
  };

  // First what goes in and how long it is, so that the message is written in one buffer.
  std::string mine = sp::serialize_data(me).value_or(std::string("\xc0", 1));
  // Only an estimate for the reservation, with some room for keys and headers; a wrong figure
  // would cost a reallocation, not a broken message.
  std::size_t size = 64 + player_id.size() + mine.size();
  c.seen.clear();
  for (std::uint32_t i = 0; i < c.players.size(); ++i) {
    auto& slot = c.players[i];
    // The viewer's own record is skipped by address, since it is written separately and in full,
    // private fields included.
    if (slot.record == &me) continue;
    // The viewer's own rank decides this, also while spectating someone else.
    if (slot.invisible && !viewer_gm) continue;
    if (!in_view(slot.x, slot.y, slot.z)) continue;
    c.seen.push_back(i);
    size += 6 + slot.id->size() + c.public_player(slot).size();
  }
  c.mob_ids.clear();
  c.cells_around(c.mob_cells, x, y, z, [&](std::uint32_t i) {
    Mob* m = c.mobs[i].mob;
    if (std::abs(m->x - x) <= rx && std::abs(m->y - y) <= ry) {
      c.mob_ids.push_back(i);
      size += 6 + m->id.size() + c.mob_bytes(i).size();
    }
  });
  c.loot_ids.clear();
  c.cells_around(c.loot_cells, x, y, z, [&](std::uint32_t i) {
    const WireValue& e = world.loot[i];
    if (std::abs(get_int(e, "x") - x) <= rx && std::abs(get_int(e, "y") - y) <= ry) {
      c.loot_ids.push_back(i);
      size += c.loot_entry(i).size();
    }
  });
  std::sort(c.loot_ids.begin(), c.loot_ids.end());  // the client's indices follow the world list's order
  // What this list was, so that the client's loot indices can be read back in it.
  auto& shown = world.loot_shown[player_id];
  shown.clear();
  // Entry k stands for the k-th loot item sent: its index in the world list and a hash of its
  // bytes, by which a changed or shifted entry can be told apart.
  for (auto i : c.loot_ids) shown.emplace_back(i, std::hash<std::string>{}(c.loot_bytes[i]));
  c.fx_ids.clear();
  // Effects have no cell index; the whole list is scanned, which also keeps them in the world's
  // order.
  for (std::uint32_t i = 0; i < c.effects.size(); ++i) {
    const auto& e = c.effects[i];
    if (!in_view(e.x, e.y, e.z)) continue;
    c.fx_ids.push_back(i);
    size += c.effect_bytes(i).size();
  }
  // 0x90 is MessagePack's empty array, the fallback for values that are lists.
  std::string chats = sp::serialize_data(WireValue(new_chats)).value_or(std::string("\x90", 1));
  std::string group_data = sp::serialize_data(group_data_for(world, player_id)).value_or(std::string("\x90", 1));
  WireValue invite = invite_for(world, player_id);
  size += chats.size() + group_data.size() + 64;
  if (initial) size += 1024 + sf::items_lib_bytes().size();

  std::string out;
  out.reserve(size);
  out.append(sp::HEADER_SIZE, '\0');  // the frame length, filled in at the end
  // The header states the exact number of pairs, so this must match the keys written below: seven
  // are always there (players, mobs, loot, effects, doors, group_data, new_chats), three come with
  // the initial message, and up to four are optional. A new key needs its count here and its
  // put_str under the same condition.
  std::size_t keys = 7 + (initial ? 3 : 0);
  auto group = group_of(world, player_id);
  if (group) ++keys;
  if (!invite.is_nil()) ++keys;
  WireValue trade_invite = trade_invite_for(world, player_id), trade_data = trade_data_for(world, player_id);
  if (!trade_invite.is_nil()) ++keys;
  if (!trade_data.is_nil()) ++keys;
  put_map_header(out, keys);

  put_str(out, "players");
  // One more than the others in view, for the viewer's own record.
  put_map_header(out, c.seen.size() + 1);
  put_str(out, player_id);
  out += mine;
  for (auto i : c.seen) {
    put_str(out, *c.players[i].id);
    out += c.players[i].bytes;
  }

  put_str(out, "mobs");
  put_map_header(out, c.mob_ids.size());
  for (auto i : c.mob_ids) {
    put_str(out, c.mobs[i].mob->id);
    out += c.mobs[i].bytes;
  }

  put_str(out, "loot");
  put_array_header(out, c.loot_ids.size());
  for (auto i : c.loot_ids) out += c.loot_bytes[i];

  put_str(out, "effects");
  put_array_header(out, c.fx_ids.size());
  for (auto i : c.fx_ids) out += c.effects[i].bytes;

  put_str(out, "doors");
  // The key is always sent, with an empty list.
  put_array_header(out, 0);
  put_str(out, "group_data");
  out += group_data;
  if (!invite.is_nil()) {
    put_str(out, "my_invite");
    // The key is already counted and written, so a failed encoding still has to supply a value,
    // here an empty map.
    out += sp::serialize_data(invite).value_or(std::string("\x80", 1));
  }
  put_str(out, "new_chats");
  out += chats;
  if (group) {
    put_str(out, "my_group_id");
    put_str(out, *group);
  }
  if (!trade_invite.is_nil()) {
    put_str(out, "trade_invite");
    out += sp::serialize_data(trade_invite).value_or(std::string("\xc0", 1));
  }
  if (!trade_data.is_nil()) {
    put_str(out, "trade_data");
    out += sp::serialize_data(trade_data).value_or(std::string("\xc0", 1));
  }
  if (initial) {
    put_str(out, "ankil_locations");
    out += sp::serialize_data(world.ankil_locations).value_or(std::string("\x90", 1));
    put_str(out, "quests_lib");
    out += sp::serialize_data(world.quests_lib).value_or(std::string("\x80", 1));
    put_str(out, "items_lib");
    out += sf::items_lib_bytes();
  }
  // Must come last, once the message has its final size.
  set_frame_length(out);
  return out;
}

// Call this only after every player's frame has been built: notifications travel inside the
// player's own record, and clearing them earlier would lose them.
void after_snapshots(WorldState& world) {
  for (auto& e : world.players) {
    // The find comes first so that the subscript runs only on records that have the field.
    WireValue* n = e.value.find("notifications") ? &e.value["notifications"] : nullptr;
    if (n && n->size() > 0) *n = WireValue(WireList{});
  }
}

}  // namespace tharvik::server::rules
