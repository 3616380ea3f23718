// The game server suites' own fixture: the real game_server against a throwaway MariaDB,
// driven over loopback the way the launcher and the client drive it, one server per suite.
#pragma once
#include <fstream>

#include "tests/server/harness.h"

using namespace tharvik;
using namespace tharvik::test_harness;

namespace {

constexpr int CITY_X = 3369, CITY_Y = 2260;

// A small world: grass around the town centre, water just west of it, rabbits to the east.
void write_world(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream m(dir / "custom_map.json");
  m << "{";
  bool first = true;
  for (int x = CITY_X - 20; x <= CITY_X + 30; ++x)
    for (int y = CITY_Y - 15; y <= CITY_Y + 15; ++y) {
      if (x == CITY_X - 1 && y == CITY_Y) continue;  // open water
      m << (first ? "" : ",") << "\"" << x << "," << y << ",7\":{\"base\":\"grass\"";
      if (x == CITY_X + 20 && y == CITY_Y) m << ",\"mob\":\"rabbit\"";
      if (x == CITY_X - 10 && y == CITY_Y + 10) m << ",\"mob\":\"training_dummy_h\"";
      m << "}";
      first = false;
    }
  m << "}";
  std::ofstream i(dir / "items.json");
  i << R"({
 "Gold": {"name": "Gold", "type": "currency", "image_path": "gold.png"},
 "Potion de Vida": {"name": "Potion de Vida", "type": "potion", "effect_type": "hp", "value": 50, "weight": 0.2, "price": 25},
 "Potion de Mana": {"name": "Potion de Mana", "type": "potion", "effect_type": "mana", "value": 50, "weight": 0.2, "price": 25},
 "Comida": {"name": "Comida", "type": "food", "effect_type": "hp", "value": 20, "weight": 0.1, "price": 50},
 "Espada de Madeira": {"name": "Espada de Madeira", "type": "weapon", "slot": "hand_r", "atk_bonus": 3, "range": 1.5, "weight": 2, "price": 150, "max_durability": 50},
 "Escudo de Madeira": {"name": "Escudo de Madeira", "type": "shield", "slot": "hand_l", "def_bonus": 2, "weight": 3, "price": 100}
})";
  std::ofstream(dir / "spells.json")
      << R"({"Cura Total": {"levels": [{"mana_cost": 0, "cooldown": 10.0, "percent": 0.25}]}})";
}

struct ServerWorld {
  static constexpr const char* name = "srv";
  static void write(const fs::path& dir) { write_world(dir); }
};

class GameServerTest : public ServerSuite<ServerWorld> {};

}  // namespace
