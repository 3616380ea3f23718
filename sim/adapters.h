// Bridges to the world-data and persistence modules. Each answers a neutral result (an
// all-water world, absent libraries) while that module is not part of the build.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "sim/system_functions.h"

namespace tharvik {

std::shared_ptr<const WorldData> world_data_from_map_generator();
std::optional<LevelRows> persistence_levels();
std::optional<WireValue> persistence_items();

}  // namespace tharvik
