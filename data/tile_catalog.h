// The tile kinds and blocking objects the sample world uses, with the movement values the game
// fixes for them. The generator writes explicit "physics" from these so that the client's
// prediction (which reads only the base tile) and the server's check agree.
#pragma once
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace tharvik_data {

struct TileKind {
  const char* name;
  bool walkable;
  double speed;
  double damage;
};

// Same names and values as the game's TILE_TYPES table.
inline constexpr TileKind TILE_KINDS[] = {
    {"Grass", true, 1.0, 0},        {"MazeWall", false, 0.0, 0},   {"Water", false, 0.0, 0},
    {"Lava", true, 0.5, 20},        {"Mud", true, 0.5, 0},         {"SafeStone", true, 1.0, 0},
    {"Border", true, 1.0, 0},       {"Dirt", true, 1.0, 0},        {"Indoor", true, 1.0, 0},
    {"Bush1", false, 1.0, 0},       {"Bush2", false, 1.0, 0},      {"Grass1", true, 1.0, 0},
    {"Snow", true, 0.8, 0},         {"PineSnow", false, 1.0, 0},   {"TreeNormal", false, 1.0, 0},
    {"BorderWater", false, 1.0, 0}, {"Water2", true, 0.5, 0},      {"Sand", true, 0.8, 0},
    {"MazeWall2", false, 0.0, 0},   {"MazeWall4", false, 0.0, 0},  {"MazeWall3", false, 0.0, 0},
    {"Indoor_Open_DecorCristal", false, 0.0, 0},  {"Indoor_Open_DecorCristal2", false, 0.0, 0},
    {"Indoor_Open_DecorCristal3", false, 0.0, 0}, {"Floor2", true, 1.0, 0},
    {"MazeWall5", false, 0.0, 0},   {"MazeWall6", false, 0.0, 0},  {"MazeWall7", false, 0.0, 0},
    {"MazeWall8", false, 0.0, 0},   {"MazeWall9", true, 1.0, 0},   {"Indoor_Open", true, 1.0, 0},
    {"SandFloor", true, 0.8, 0},    {"SandFloor1", false, 0.0, 0}, {"SandFloor2", false, 0.0, 0},
    {"SandFloor3", false, 0.0, 0},  {"SandFloor4", false, 0.0, 0}, {"MonolitoOne", false, 0.0, 0},
    {"TreeNormal2", false, 0.0, 0}, {"TreePine2", false, 0.0, 0},  {"Grass3", true, 1.0, 0},
    {"SnowPile", true, 1.0, 0},     {"SnowMan", false, 0.0, 0},    {"FloorIce", true, 1.5, 0},
    {"Dirt1", true, 1.0, 0},        {"Dirt1Dark", true, 1.0, 0},   {"Dirt2", true, 1.0, 0},
    {"Dirt3", true, 1.0, 0},        {"Dirt4", true, 1.0, 0},       {"Dirt5", true, 1.0, 0},
    {"MazeWall10", false, 0.0, 0},  {"MazeWall11", false, 0.0, 0}, {"StairsUp", true, 1.0, 0},
    {"StairsDown", true, 1.0, 0},   {"UpperFloor", true, 1.0, 0},  {"RugBear", true, 1.0, 0},
    {"RugPolarBear", true, 1.0, 0}, {"RugWolf", true, 1.0, 0},     {"TableWood", true, 1.0, 0},
    {"FloorRedRug", true, 1.0, 0},  {"FloorClaire", true, 1.0, 0}, {"FloorChez", true, 1.0, 0},
    {"FloorWood2", true, 1.0, 0},   {"Bonfire", true, 1.0, 5},     {"BridgeWoodTop", false, 0.0, 0},
    {"BridgeWoodInf", false, 0.0, 0}, {"TableWoodBig", true, 1.0, 0},
    {"MazeWallMarmore", false, 0.0, 0},  {"MazeWallMarmore2", false, 0.0, 0},
    {"MazeWallMarmore3", false, 0.0, 0}, {"MazeWallMarmore4", false, 0.0, 0},
    {"MazeWallMarmore5", false, 0.0, 0}, {"MazeWallMarmore6", false, 0.0, 0},
    {"MazeWallMarmore7", false, 0.0, 0}, {"MazeWallMarmore8", false, 0.0, 0},
    {"Bed", true, 1.0, 0},          {"FloorOrange", true, 1.0, 0}, {"LampPost", false, 0.0, 0},
    {"FloorDecorMusgo", true, 1.0, 0}, {"FloorDecorTrincado", true, 1.0, 0},
    {"ParkBench1", true, 1.0, 0},   {"ParkBench2", true, 1.0, 0},
};

// Overlay names that block movement (STATIC_OBJECTS, "not walkable" half).
inline constexpr std::string_view BLOCKING_OBJECTS[] = {
    "MazeWall", "MazeWall2", "MazeWall3", "MazeWall4", "MazeWall5", "MazeWall6", "MazeWall7",
    "MazeWall8", "MazeWall10", "MazeWall11", "MazeWallMarmore", "MazeWallMarmore2",
    "MazeWallMarmore3", "MazeWallMarmore4", "MazeWallMarmore5", "MazeWallMarmore6",
    "MazeWallMarmore7", "MazeWallMarmore8", "TreeNormal", "TreeNormal2", "PineSnow", "TreePine2",
    "Bush1", "Bush2", "SandFloor1", "SandFloor2", "SandFloor3", "SandFloor4", "SnowMan",
    "MonolitoOne", "BridgeWoodTop", "BridgeWoodInf", "Indoor_Open_DecorCristal",
    "Indoor_Open_DecorCristal2", "Indoor_Open_DecorCristal3", "LampPost"};

// Base names that are not in TILE_TYPES but that the map uses: a roof and the cellar rock.
inline constexpr TileKind EXTRA_KINDS[] = {{"roof", false, 0.0, 0}, {"floor", true, 1.0, 0}};

inline const TileKind* find_kind(std::string_view name) {
  for (const auto& k : TILE_KINDS)
    if (name == k.name) return &k;
  for (const auto& k : EXTRA_KINDS)
    if (name == k.name) return &k;
  return nullptr;
}

inline bool blocks(std::string_view overlay) {
  return std::find(std::begin(BLOCKING_OBJECTS), std::end(BLOCKING_OBJECTS), overlay) !=
         std::end(BLOCKING_OBJECTS);
}

inline std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Lower case with underscores and spaces removed: how the client keys pictures.
inline std::string fold(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c != '_' && c != ' ') r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// What the loader derives for a tile that has no "physics" member.
inline bool name_rule_walkable(std::string_view base) {
  std::string l = lower(base);
  return l.find("water") == std::string::npos && l.find("border") == std::string::npos &&
         l.find("empty") == std::string::npos;
}
inline bool name_rule_indoor(std::string_view base) {
  std::string l = lower(base);
  return l.find("indoor") != std::string::npos || l.find("wood") != std::string::npos ||
         l.find("chez") != std::string::npos;
}

}  // namespace tharvik_data
