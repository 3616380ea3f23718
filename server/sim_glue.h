// The rules library and world data as the game server uses them: a few helpers over their
// entry points, in the shapes the server's rules want.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/wire_value.h"
#include "sim/mob.h"
#include "sim/utils.h"

namespace tharvik::server::glue {

struct RespawnRequest {
  double time = 0;
  std::string type;
};

// Loads the level, item and spell libraries; false (after the printed reason) when the start
// must stop.
bool load_libraries();
std::optional<WireValue> json_file(const std::string& path);

void set_ankil_locations(const WireValue& positions);
void initialize_world(MobMap& mobs, WireList& loot, int width, int height);
void mob_updater_step(MobMap& mobs, WireMap& players, WireList& loot, std::vector<RespawnRequest>& respawns,
                      WireList& effects, int width, int height, utils::SpatialGrid& grid);

WireValue get_server_tile_data(double x, double y, double z = 7);
bool is_character_tile(std::int64_t x, std::int64_t y);
std::tuple<std::int64_t, std::int64_t, std::int64_t> main_city();
struct Pos {
  std::int64_t x, y, z;
};
std::optional<Pos> stairs_destination(std::int64_t x, std::int64_t y, std::int64_t z);

std::optional<WireValue> create_item_instance(std::string_view name);
bool add_item_to_inventory(WireValue& player, WireValue& item);
inline bool add_item_to_inventory(WireValue& player, WireValue&& item) { return add_item_to_inventory(player, item); }
void recalculate_stats(WireValue& player);
void check_level_up(WireValue& player);

bool spell_exists(const std::string& name);
std::optional<WireValue> spell_level(const std::string& name, int level);
bool is_class(const std::string& name);

std::shared_ptr<Mob> spawn_by_type(const std::string& type, std::int64_t x, std::int64_t y, std::int64_t z);
std::shared_ptr<Mob> respawn(const std::string& type);

// The items library as the clients receive it in the initial state, encoded once.
const std::string& items_lib_bytes();

}  // namespace tharvik::server::glue
