// Where music comes from: the track and effect files, the rectangles of the music regions and
// the creature music rules, with the two choices made from them every logic tick (background
// by region, creature layer by the nearest loudest rule).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire_value.h"

namespace tharvik::audio_zones {

struct NamedFile {
  std::string_view key;
  std::string_view file;
};

inline constexpr std::array<NamedFile, 8> MUSIC_TRACKS{{
    {"LOGIN", "assets/audio/music/login.ogg"},
    {"GLOBAL", "assets/audio/music/global_theme.ogg"},
    {"FOREST", "assets/audio/music/forest_ambient.ogg"},
    {"DESERT", "assets/audio/music/desert_ambient.ogg"},
    {"CAVE", "assets/audio/music/cave_dark.ogg"},
    {"BOSS", "assets/audio/music/boss_battle.ogg"},
    {"COMBAT", "assets/audio/music/combat.ogg"},
    {"CITY", "assets/audio/music/city_theme.ogg"},
}};

inline constexpr std::array<NamedFile, 5> SFX_FILES{{
    {"step", "assets/audio/sfx/step.wav"},
    {"attack", "assets/audio/sfx/attack.wav"},
    {"hit", "assets/audio/sfx/hit.wav"},
    {"level_up", "assets/audio/sfx/levelup.wav"},
    {"magic", "assets/audio/sfx/magic.wav"},
}};

// Both corners included, in tiles.
struct Region {
  std::string_view name;
  int x1, y1, x2, y2;
  std::string_view track;  // a key of MUSIC_TRACKS
  int priority;
};

// The first rectangle's y range is empty as written, so that region covers no position.
inline constexpr std::array<Region, 3> REGIONS{{
    {"Floresta Antiga", 1437, 918, 1514, 907, "FOREST", 2},
    {"Deserto Perdido", 400, 100, 600, 300, "DESERT", 2},
    {"Cidade Principal", 45, 45, 60, 60, "CITY", 2},
}};

struct MobMusicRule {
  std::string_view key;    // creature type, compared without regard to letter case
  std::string_view track;  // a key of MUSIC_TRACKS or a file path
  double radius;           // tiles
  int priority;
};

inline constexpr std::array<MobMusicRule, 5> MOB_MUSIC_RULES{{
    {"Hydra", "BOSS", 15, 4},
    {"Bear", "COMBAT", 8, 3},
    {"Zarion", "BOSS", 20, 4},
    {"rabbit", "assets/audio/music/rabbit.ogg", 5, 3},
    {"wolf", "assets/audio/music/wolf.ogg", 10, 3},
}};

// The file of a music key, or the text itself when it is no key (a path already).
std::string_view track_file(std::string_view key_or_path);
// The file of an effect name, or absent.
std::optional<std::string_view> sfx_file(std::string_view name);

bool region_contains(const Region& r, double x, double y);

struct BackgroundChoice {
  std::string track;  // file path
  int priority;
};
// The last region (in table order) holding the position, else the global theme at 1.
BackgroundChoice choose_background(double px, double py);

// 1 - d / radius inside the radius, 0 at or beyond it.
double get_distance_volume(double px, double py, double tx, double ty, double radius);

// The rule for a creature type, ignoring letter case; null when there is none.
const MobMusicRule* mob_music_rule(std::string_view type);

struct MobChoice {
  std::string track;  // file path
  double volume;
};
// Among the creatures of the map within their rule's radius: the highest priority, and at an
// equal priority the strictly louder one (the first met keeps a tie).
std::optional<MobChoice> choose_mob_music(double px, double py, const WireValue& mobs);

}  // namespace tharvik::audio_zones
