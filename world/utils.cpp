#include "world/utils.h"

namespace tharvik::utils {

namespace {

constexpr auto TILE_TYPE_ROWS = std::to_array<TileType>({
    {"Grass", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 0
    {"MazeWall", false, 0.0, 0, false, false, std::nullopt},  // 1
    {"Water", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 2
    {"Lava", true, 0.5, 20, false, std::nullopt, std::nullopt},  // 3
    {"Mud", true, 0.5, 0, false, std::nullopt, std::nullopt},  // 4
    {"SafeStone", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 5
    {"Border", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 6
    {"Dirt", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 7
    {"Indoor", true, 1.0, 0, true, true, std::nullopt},  // 8
    {"Bush1", false, 1.0, 0, false, std::nullopt, std::nullopt},  // 9
    {"Bush2", false, 1.0, 0, false, std::nullopt, std::nullopt},  // 10
    {"Grass1", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 11
    {"Snow", true, 0.8, 0, false, std::nullopt, std::nullopt},  // 12
    {"PineSnow", false, 1.0, 0, false, std::nullopt, std::nullopt},  // 13
    {"TreeNormal", false, 1.0, 0, false, std::nullopt, std::nullopt},  // 14
    {"BorderWater", false, 1.0, 0, false, std::nullopt, std::nullopt},  // 15
    {"Water2", true, 0.5, 0, false, std::nullopt, std::nullopt},  // 16
    {"Sand", true, 0.8, 0, false, std::nullopt, std::nullopt},  // 17
    {"MazeWall2", false, 0.0, 0, false, false, std::nullopt},  // 18
    {"MazeWall4", false, 0.0, 0, false, false, std::nullopt},  // 19
    {"MazeWall3", false, 0.0, 0, false, false, std::nullopt},  // 20
    {"Indoor_Open_DecorCristal", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 21
    {"Indoor_Open_DecorCristal2", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 22
    {"Indoor_Open_DecorCristal3", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 23
    {"Floor2", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 24
    {"MazeWall5", false, 0.0, 0, false, false, std::nullopt},  // 25
    {"MazeWall6", false, 0.0, 0, false, false, std::nullopt},  // 26
    {"MazeWall7", false, 0.0, 0, false, false, std::nullopt},  // 27
    {"MazeWall8", false, 0.0, 0, false, false, std::nullopt},  // 28
    {"MazeWall9", true, 1.0, 0, false, false, std::nullopt},  // 29
    {"Indoor_Open", true, 1.0, 0, true, true, std::nullopt},  // 30
    {"SandFloor", true, 0.8, 0, false, std::nullopt, std::nullopt},  // 31
    {"SandFloor1", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 32
    {"SandFloor2", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 33
    {"SandFloor3", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 34
    {"SandFloor4", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 35
    {"MonolitoOne", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 36
    {"TreeNormal2", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 37
    {"TreePine2", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 38
    {"Grass3", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 39
    {"SnowPile", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 40
    {"SnowMan", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 41
    {"FloorIce", true, 1.5, 0, false, std::nullopt, std::nullopt},  // 42
    {"Dirt1", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 43
    {"Dirt1Dark", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 44
    {"Dirt2", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 45
    {"Dirt3", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 46
    {"Dirt4", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 47
    {"Dirt5", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 48
    {"MazeWall10", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 49
    {"MazeWall11", false, 0.0, 0, false, std::nullopt, std::nullopt},  // 50
    {"StairsUp", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 51
    {"StairsDown", true, 1.0, 0, false, std::nullopt, std::nullopt},  // 52
    {"UpperFloor", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 53
    {"RugBear", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 54
    {"RugPolarBear", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 55
    {"RugWolf", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 56
    {"TableWood", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 57
    {"FloorRedRug", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 58
    {"FloorClaire", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 59
    {"FloorChez", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 60
    {"FloorWood2", true, 1.0, 0, true, false, std::nullopt},  // 61
    {"Bonfire", true, 1.0, 5, false, std::nullopt, std::nullopt},  // 62
    {"BridgeWoodTop", false, 0.0, 0, false, false, 2},  // 63
    {"BridgeWoodInf", false, 0.0, 0, false, false, 61},  // 64
    {"TableWoodBig", true, 1.0, 0, true, std::nullopt, std::nullopt},  // 65
    {"MazeWallMarmore", false, 0.0, 0, false, false, std::nullopt},  // 66
    {"MazeWallMarmore2", false, 0.0, 0, false, false, std::nullopt},  // 67
    {"MazeWallMarmore3", false, 0.0, 0, false, false, std::nullopt},  // 68
    {"MazeWallMarmore4", false, 0.0, 0, false, false, std::nullopt},  // 69
    {"MazeWallMarmore5", false, 0.0, 0, false, false, std::nullopt},  // 70
    {"MazeWallMarmore6", false, 0.0, 0, false, false, std::nullopt},  // 71
    {"MazeWallMarmore7", false, 0.0, 0, false, false, std::nullopt},  // 72
    {"MazeWallMarmore8", false, 0.0, 0, false, false, std::nullopt},  // 73
    {"Bed", true, 1.0, 0, false, false, std::nullopt},  // 74
    {"FloorOrange", true, 1.0, 0, false, false, std::nullopt},  // 75
    {"LampPost", false, 0.0, 0, false, false, std::nullopt},  // 76
    {"FloorDecorMusgo", true, 1.0, 0, false, false, std::nullopt},  // 77
    {"FloorDecorTrincado", true, 1.0, 0, false, false, std::nullopt},  // 78
    {"ParkBench1", true, 1.0, 0, false, false, std::nullopt},  // 79
    {"ParkBench2", true, 1.0, 0, false, false, std::nullopt},  // 80
});
static_assert(TILE_TYPE_ROWS.size() == TILE_TYPE_COUNT);

constexpr auto STATIC_OBJECT_ROWS = std::to_array<StaticObject>({
    {"MazeWall", false}, {"MazeWall2", false}, {"MazeWall3", false}, {"MazeWall4", false},
    {"MazeWall5", false}, {"MazeWall6", false}, {"MazeWall7", false}, {"MazeWall8", false},
    {"MazeWall10", false}, {"MazeWall11", false},
    {"MazeWallMarmore", false}, {"MazeWallMarmore2", false}, {"MazeWallMarmore3", false},
    {"MazeWallMarmore4", false}, {"MazeWallMarmore5", false}, {"MazeWallMarmore6", false},
    {"MazeWallMarmore7", false}, {"MazeWallMarmore8", false},
    {"TreeNormal", false}, {"TreeNormal2", false}, {"PineSnow", false}, {"TreePine2", false},
    {"Bush1", false}, {"Bush2", false},
    {"SandFloor1", false}, {"SandFloor2", false}, {"SandFloor3", false}, {"SandFloor4", false},
    {"SnowMan", false}, {"MonolitoOne", false}, {"BridgeWoodTop", false}, {"BridgeWoodInf", false},
    {"Indoor_Open_DecorCristal", false}, {"Indoor_Open_DecorCristal2", false},
    {"Indoor_Open_DecorCristal3", false}, {"LampPost", false},
    {"MazeWall9", true}, {"RugBear", true}, {"RugPolarBear", true}, {"RugWolf", true},
    {"FloorRedRug", true}, {"Bonfire", true}, {"TableWood", true}, {"TableWoodBig", true},
    {"Bed", true}, {"FloorOrange", true}, {"FloorDecorMusgo", true}, {"FloorDecorTrincado", true},
    {"ParkBench1", true}, {"ParkBench2", true},
});
static_assert(STATIC_OBJECT_ROWS.size() == STATIC_OBJECT_COUNT);

}  // namespace

const std::array<TileType, TILE_TYPE_COUNT> TILE_TYPES = TILE_TYPE_ROWS;
const std::array<StaticObject, STATIC_OBJECT_COUNT> STATIC_OBJECTS = STATIC_OBJECT_ROWS;

WireValue TileType::to_wire() const {
  WireMap m;
  m.set("name", std::string(name));
  m.set("walkable", walkable);
  m.set("speed", speed);
  m.set("damage", damage);
  m.set("safe_zone", safe_zone);
  if (is_indoor) m.set("is_indoor", *is_indoor);
  if (bg) m.set("bg", *bg);
  return WireValue(std::move(m));
}

const TileType* find_tile_type(int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= TILE_TYPES.size()) return nullptr;
  return &TILE_TYPES[static_cast<std::size_t>(id)];
}

const TileType* find_tile_type(std::string_view name) {
  for (const auto& t : TILE_TYPES)
    if (t.name == name) return &t;
  return nullptr;
}

std::optional<bool> static_object_walkable(std::string_view name) {
  // Fifty short names: a linear scan beats building a hash table.
  for (const auto& o : STATIC_OBJECTS)
    if (o.name == name) return o.walkable;
  return std::nullopt;
}

}  // namespace tharvik::utils
