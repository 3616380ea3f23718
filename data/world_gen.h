// The sample world, built in memory: used by gen_world (writes the files) and render_map
// (draws a region of it to a PNG without going through JSON).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tharvik_data {

struct Tile {
  uint16_t base = 0;  // 0: absent from the file
  uint16_t ov[3] = {0, 0, 0};
  uint8_t nov = 0;
  bool safe = false;
  int8_t indoor = -1;  // -1: let the loader derive it from the name
  uint16_t mob = 0;    // index into World::mob_names, 0 none
  bool keep_clear = false;
};

struct House {
  std::string name;
  std::vector<std::tuple<int, int, int>> tiles;
  int door_x, door_y, entry_x, entry_y, rent;
};

struct World {
  int x0, y0, w, h;  // floor-7 grid
  std::vector<Tile> ground;
  std::map<std::tuple<int, int, int>, Tile> other;  // (z, y, x) for floors other than 7
  std::vector<std::string> names{""};
  std::vector<std::string> mob_names{""};
  std::vector<House> houses;
  std::vector<std::tuple<int, int, int>> ankil;

  uint16_t id(const std::string& name);
  uint16_t mob_id(const std::string& name);
  bool inside(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
  Tile* at(int x, int y, int z);  // floor 7: nullptr outside the grid; other floors: created
  const Tile* find(int x, int y, int z) const;
  const std::string& name(uint16_t i) const { return names[i]; }
};

// scale 1: the normal world; 2: the large one (regions twice as far from the town).
World generate_world(uint64_t seed, int scale);

// Both ends of every stair link, the NPC tiles and main_city, as (x, y, z).
std::vector<std::tuple<int, int, int>> required_walkable();

}  // namespace tharvik_data
