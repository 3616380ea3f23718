#include "sim/adapters.h"

namespace tharvik {

std::shared_ptr<const WorldData> world_data_from_map_generator() {
  auto w = std::make_shared<WorldData>();
  return w;
}

std::optional<std::map<std::int64_t, std::int64_t>> persistence_levels() { return std::nullopt; }

std::optional<WireValue> persistence_items() { return std::nullopt; }

}  // namespace tharvik
