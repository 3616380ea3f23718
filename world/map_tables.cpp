// The fixed places of the world: stairs and their pictures, and the places of the non-player
// characters.
#include "world/map_generator.h"

namespace tharvik::map_generator {

// Maps the tile of a staircase to the tile where it leads. Each entry works one way, so the way
// back needs its own. From {3360, 2304, 7} one lands on {3360, 2305, 6}, beside the return stair
// at {3360, 2304, 6} and not on it. A smaller z is a higher floor.
const std::map<Position, Position> STAIRS_MAP = {
    {{3360, 2304, 7}, {3360, 2305, 6}}, {{3360, 2304, 6}, {3360, 2305, 7}},
    {{3348, 2304, 7}, {3348, 2305, 6}}, {{3348, 2304, 6}, {3348, 2305, 7}},
    {{3352, 2304, 6}, {3352, 2305, 5}}, {{3352, 2304, 5}, {3352, 2305, 6}},
    {{3356, 2226, 7}, {3356, 2227, 6}}, {{3356, 2226, 6}, {3356, 2227, 7}},
    {{3301, 2116, 7}, {3301, 2116, 6}}, {{3301, 2117, 6}, {3301, 2117, 7}},
    {{3307, 2116, 6}, {3307, 2115, 7}}, {{3306, 2115, 7}, {3306, 2116, 6}},
    {{3324, 2117, 7}, {3325, 2117, 6}}, {{3325, 2118, 6}, {3324, 2117, 7}},
    {{3326, 2110, 6}, {3326, 2109, 7}}, {{3325, 2109, 7}, {3325, 2110, 6}},
    {{3306, 2094, 7}, {3306, 2095, 6}}, {{3307, 2095, 6}, {3307, 2094, 7}},
    {{3306, 2093, 7}, {3306, 2094, 6}}, {{3307, 2094, 6}, {3307, 2093, 7}},
    {{3297, 2094, 7}, {3299, 2095, 6}}, {{3298, 2095, 6}, {3296, 2094, 7}},
    {{3297, 2093, 7}, {3299, 2094, 6}}, {{3298, 2094, 6}, {3296, 2093, 7}},
    {{3352, 2181, 7}, {3352, 2182, 8}}, {{3352, 2181, 8}, {3352, 2180, 7}},
    {{3355, 2238, 8}, {3355, 2239, 9}}, {{3355, 2238, 9}, {3355, 2237, 8}},
};

// The keys are starting tiles from STAIRS_MAP, but not all of them: {3355, 2238, 8} leads
// somewhere and has no picture here, so a lookup must cope with a missing entry.
const std::map<Position, std::string_view> STAIRS_VISUALS = {
    {{3360, 2304, 7}, "staircase_stone_up"}, {{3360, 2304, 6}, "staircase_stone_down"},
    {{3348, 2304, 7}, "staircase_stone_up"}, {{3348, 2304, 6}, "staircase_stone_down"},
    {{3352, 2304, 6}, "staircase_wood_up"},  {{3352, 2304, 5}, "staircase_wood_down"},
    {{3356, 2226, 7}, "staircase_stone_up"}, {{3356, 2226, 6}, "staircase_stone_down"},
    {{3352, 2181, 7}, "staircase_sewage_down"}, {{3352, 2181, 8}, "staircase_wood_up"},
};

// Each role has a list, though it holds one place now, so another place can be added without
// changing its type.
const std::vector<Position> BLACKSMITH_LOCATIONS = {{3344, 2306, 7}};
const std::vector<Position> MERCHANT_LOCATIONS = {{3349, 2306, 7}};
// Shares x and y with the crystal merchant one floor below, so only z tells the two apart.
const std::vector<Position> SPELL_MERCHANT_LOCATIONS = {{3350, 2306, 5}};
const std::vector<Position> CRYSTAL_MERCHANT_LOCATIONS = {{3350, 2306, 6}};
const std::vector<Position> GENERAL_MERCHANT_LOCATIONS = {{3362, 2306, 7}};
const std::vector<Position> ARMOR_MERCHANT_LOCATIONS = {{3368, 2306, 7}};
const std::vector<Position> WEAPON_MERCHANT_LOCATIONS = {{3390, 2284, 7}};
// These are the places of the shop with type "premium" in the merchant tables.
const std::vector<Position> ORBCOIN_MERCHANT_LOCATIONS = {{3358, 2254, 7}};
const std::vector<Position> FLOOR_MERCHANT_LOCATIONS = {{3362, 2283, 7}};
const std::vector<Position> DECORATION_MERCHANT_LOCATIONS = {{3375, 2265, 7}};
const std::vector<Position> MELISSA_LOCATIONS = {{3405, 2258, 7}};

}  // namespace tharvik::map_generator
