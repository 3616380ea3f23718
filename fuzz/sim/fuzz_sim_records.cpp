// Player and creature records with arbitrary fields run through the rules: the input is one
// MessagePack map with optional "players" (id -> record), "mobs" (list of {type, x, y, z, hp,
// damage, dead, owner_id, hit}), "items" (names or item records given to every player),
// "items_lib", "spells" and "levels" (experience per level, level 0 first). The stats, level and
// inventory rules run on every player, then a few creature steps on a small grass world, with a
// fixed clock and a seeded random source.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "protocol/records.h"
#include "protocol/server_protocol.h"
#include "sim/items.h"
#include "sim/levels.h"
#include "sim/mob_updater.h"
#include "sim/runtime.h"
#include "sim/system_functions.h"
#include "sim/utils.h"

using namespace tharvik;

namespace {

std::shared_ptr<WorldData> small_world() {
  auto w = std::make_shared<WorldData>();
  const WireValue grass = WireValue::map({{"name", "grass"}, {"walkable", true}, {"collision", false}, {"speed", 1.0},
                                          {"safe_zone", false}, {"is_indoor", false},
                                          {"overlays", WireValue::list()}, {"damage", 0}});
  const WireValue water = WireValue::map({{"name", "water"}, {"walkable", false}, {"collision", true}, {"speed", 0.0},
                                          {"safe_zone", false}, {"is_indoor", false},
                                          {"overlays", WireValue::list()}, {"damage", 0}});
  w->get_tile_data_at = [grass, water](std::int64_t x, std::int64_t y, std::int64_t) {
    return (x * 3 + y) % 11 == 0 ? water : grass;
  };
  w->static_objects = {{"TreeNormal", false}, {"RugBear", true}};
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The rules print a line for level-ups and refusals; keep them out of the fuzzer's log.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  set_world_data(small_world());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<WireValue> input = server_protocol::deserialize_data(std::span<const std::uint8_t>(data, size));
  if (!input || !input->is_map()) return 0;
  const WireValue& in = *input;

  auto clock = std::make_shared<ManualClock>(1000000.0);
  set_sim_clock(clock);
  set_sim_rng(std::make_shared<MersenneRng>(7));
  GAME_ITEMS_LIB = in["items_lib"].is_map() ? in["items_lib"] : WireValue::map();
  SPELLS_LIB = in["spells"].is_map() ? in["spells"] : WireValue::map();
  LEVELS_XP.clear();
  std::int64_t level = 0;
  // The table holds what the database computes: a positive requirement per level.
  for (const WireValue& xp : in["levels"].as_list()) {
    LEVELS_XP.set(level++, std::clamp<std::int64_t>(xp.as_int(), 1, 1'000'000'000'000));
  }

  WireMap players;
  for (const auto& e : in["players"].as_map()) players.set(e.key, e.value);
  for (auto& e : players) {
    WireValue& p = e.value;
    if (!p.is_map()) continue;
    // Every 999,999 points past the level table is one more level, each with its notification,
    // as the rules intend: keep experience to what rewards can add, or one input runs for hours.
    if (const WireValue* exp = p.find("exp"); exp && exp->is_number()) {
      p.as_map().set("exp", std::clamp<std::int64_t>(exp->as_int(), -1'000'000'000, 1'000'000'000));
    }
    recalculate_stats(p);
    check_level_up(p);
    for (const WireValue& it : in["items"].as_list()) {
      std::optional<WireValue> item = it.is_text() ? create_item_instance(it.as_text()) : std::optional(it);
      if (item && item->is_map()) (void)add_item_to_inventory(p, *item);
    }
    recalculate_stats(p);
  }

  MobMap mobs;
  utils::SpatialGrid grid;
  std::size_t n = 0;
  for (const WireValue& m : in["mobs"].as_list()) {
    if (++n > 16) break;
    auto mob = make_mob(get_str(m, "type", "wolf"), get_int(m, "x", 10), get_int(m, "y", 10));
    if (!mob) continue;
    if (const WireValue* z = m.find("z")) mob->z = z->as_int(7);
    if (const WireValue* hp = m.find("hp")) mob->hp = hp->as_int();
    if (const WireValue* d = m.find("damage")) mob->damage = d->as_int();
    mob->dead = get_bool(m, "dead");
    if (const WireValue* o = m.find("owner_id"); o && o->is_text()) {
      mob->owner_id = o->as_text();
      mob->is_shadow = true;
    }
    if (const WireValue* h = m.find("hit")) (void)mob->take_damage(h->as_int(), std::string("p1"));
    (void)mob->to_wire();
    mobs.insert(std::move(mob));
  }
  for (const auto& e : players) {
    if (e.value.is_map()) grid.add_or_update(e.key, get_int(e.value, "x"), get_int(e.value, "y"), get_int(e.value, "z", 7));
  }
  WireList loot, respawns, effects;
  for (int step = 0; step < 3; ++step) {
    clock->advance(1.5);
    mob_updater_step(mobs, players, loot, respawns, effects, WireValue(), 200, 200, SPAWN_FUNCTIONS(), LEVELS_XP, grid);
  }
  for (auto& e : players) (void)validate_necromancer_shadows(e.value, mobs);
  return 0;
}
