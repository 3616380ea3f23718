// The game's tile table: every tile kind by numeric id and the walkability of overlay objects
// by name. The one source of both: the game reads it as `utils::TILE_TYPES` and
// `utils::STATIC_OBJECTS`, the sample-world generator through data/tile_catalog.h. Plain
// constexpr data with no dependency, so the generator needs no library of the game.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tharvik::tile_table {

// Each row of TILE_ROWS fills these fields by position, so their order is part of the table.
// Swapping walkable with safe_zone would still compile and silently swap their meanings. So would
// swapping is_indoor with bg: row 63, written with false and then 2, would end up with bg 0 and
// is_indoor true. TileType in world/utils.h derives from this struct and receives each row by
// assignment to its base part, so the fields must stay assignable and usable in constant
// expressions.
struct TileRow {
  // Views a string literal, which lives as long as the program, so copied rows stay valid. Lookup
  // by name is exact, including case, and takes the first match; a second row with the same name
  // could be reached only by its id.
  std::string_view name;
  // This flag decides blocking, not speed: Bush1 is not walkable yet has speed 1.0. It is also
  // separate from OBJECT_ROWS, where many of the same names appear again with their own flag, and
  // nothing checks that the two agree, so change both when a kind is used as tile and overlay.
  bool walkable = true;
  // step_delay_seconds divides by the tile speed, so a larger value means a shorter step. With
  // agility 0, stamina left and a factor of 1, the base is 0.5 s: speed 1.0 gives 0.51 s, 0.5
  // gives 1.01 s and 1.5 gives about 0.34 s. A speed of 0.0 is replaced there by 0.1, giving 5.01
  // s instead of a division by zero.
  double speed = 1.0;  // multiplier of walking speed; 0.0 for kinds nobody walks on
  // Non-zero only for Lava (20) and Bonfire (5), both walkable. The table holds just the amount;
  // it does not say how often an exposure is counted.
  int damage = 0;      // per exposure
  // Independent of is_indoor, so neither can be derived from the other: SafeStone is a safe zone
  // with no indoor value, and FloorWood2 is a safe zone marked as not indoor.
  bool safe_zone = false;
  // Has three states: absent, false and true. Testing the optional itself asks only whether a
  // value is present, so MazeWall, which holds false, passes that test; read the contained value
  // to learn whether the kind is indoor. Only ids 8 and 30 hold true.
  std::optional<bool> is_indoor;  // only some kinds carry it
  // Refers to another row by its index: BridgeWoodTop names 2 (Water) and BridgeWoodInf names 61
  // (FloorWood2). Inserting or removing a row before those targets would leave these numbers
  // pointing at other kinds. Absence needs the optional because 0 is a real id, Grass.
  std::optional<int> bg;          // id of the kind drawn underneath
};

// Indexed by the kind's numeric id.
inline constexpr auto TILE_ROWS = std::to_array<TileRow>({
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

// world/utils.h uses this type unchanged as StaticObject, so the array is copied whole, with no
// conversion per row as tiles need. Unlike tile rows, the position of an entry carries no meaning.
struct ObjectRow {
  // The lookup key, compared exactly. If a name were listed twice, the earlier entry would win.
  std::string_view name;
  // Has no default, so an entry written with a name alone would get false and block, whereas a
  // tile row that leaves the flag out is walkable. An entry with true blocks no more than an
  // unlisted name, but the lookup tells them apart: Bed yields true, Grass yields no value, and
  // LampPost yields false, the one result that blocks.
  bool walkable;
};

// An object listed as not walkable blocks its tile; a name that is not listed does not block.
inline constexpr auto OBJECT_ROWS = std::to_array<ObjectRow>({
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

}  // namespace tharvik::tile_table
