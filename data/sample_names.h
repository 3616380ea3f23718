// Names and places that the game code fixes and that the sample world must provide. Shared by
// the generators and the checks of the generated install folder.
#pragma once
#include <tuple>

namespace tharvik_data {

struct StairLink {
  std::tuple<int, int, int> from, to;
  const char* sprite;  // drawn on the "from" tile; "" for none
};

inline const StairLink STAIRS[] = {
    {{3360, 2304, 7}, {3360, 2305, 6}, "staircase_stone_up"},
    {{3360, 2304, 6}, {3360, 2305, 7}, "staircase_stone_down"},
    {{3348, 2304, 7}, {3348, 2305, 6}, "staircase_stone_up"},
    {{3348, 2304, 6}, {3348, 2305, 7}, "staircase_stone_down"},
    {{3352, 2304, 6}, {3352, 2305, 5}, "staircase_wood_up"},
    {{3352, 2304, 5}, {3352, 2305, 6}, "staircase_wood_down"},
    {{3356, 2226, 7}, {3356, 2227, 6}, "staircase_stone_up"},
    {{3356, 2226, 6}, {3356, 2227, 7}, "staircase_stone_down"},
    {{3301, 2116, 7}, {3301, 2116, 6}, ""},
    {{3301, 2117, 6}, {3301, 2117, 7}, ""},
    {{3307, 2116, 6}, {3307, 2115, 7}, ""},
    {{3306, 2115, 7}, {3306, 2116, 6}, ""},
    {{3324, 2117, 7}, {3325, 2117, 6}, ""},
    {{3325, 2118, 6}, {3324, 2117, 7}, ""},
    {{3326, 2110, 6}, {3326, 2109, 7}, ""},
    {{3325, 2109, 7}, {3325, 2110, 6}, ""},
    {{3306, 2094, 7}, {3306, 2095, 6}, ""},
    {{3307, 2095, 6}, {3307, 2094, 7}, ""},
    {{3306, 2093, 7}, {3306, 2094, 6}, ""},
    {{3307, 2094, 6}, {3307, 2093, 7}, ""},
    {{3297, 2094, 7}, {3299, 2095, 6}, ""},
    {{3298, 2095, 6}, {3296, 2094, 7}, ""},
    {{3297, 2093, 7}, {3299, 2094, 6}, ""},
    {{3298, 2094, 6}, {3296, 2093, 7}, ""},
    {{3352, 2181, 7}, {3352, 2182, 8}, "staircase_sewage_down"},
    {{3352, 2181, 8}, {3352, 2180, 7}, "staircase_wood_up"},
    {{3355, 2238, 8}, {3355, 2239, 9}, ""},
    {{3355, 2238, 9}, {3355, 2237, 8}, ""},
};

struct NpcPlace {
  const char* list;
  std::tuple<int, int, int> pos;
};

inline const NpcPlace NPC_PLACES[] = {
    {"BLACKSMITH_LOCATIONS", {3344, 2306, 7}},
    {"MERCHANT_LOCATIONS", {3349, 2306, 7}},
    {"SPELL_MERCHANT_LOCATIONS", {3350, 2306, 5}},
    {"CRYSTAL_MERCHANT_LOCATIONS", {3350, 2306, 6}},
    {"GENERAL_MERCHANT_LOCATIONS", {3362, 2306, 7}},
    {"ARMOR_MERCHANT_LOCATIONS", {3368, 2306, 7}},
    {"WEAPON_MERCHANT_LOCATIONS", {3390, 2284, 7}},
    {"ORBCOIN_MERCHANT_LOCATIONS", {3358, 2254, 7}},
    {"FLOOR_MERCHANT_LOCATIONS", {3362, 2283, 7}},
    {"DECORATION_MERCHANT_LOCATIONS", {3375, 2265, 7}},
    {"MELISSA_LOCATIONS", {3405, 2258, 7}},
};

inline const char* const SPAWN_LIST_KEYS[] = {
    "wolf", "wolf_ice", "rabbit", "skeleton", "bear", "bear_ice", "mage_servant", "naja", "ant",
    "training_dummy_r", "training_dummy_h", "training_dummy_l"};
inline const char* const BOSS_KEYS[] = {"hydra_boss", "scorpion_boss", "aredan_boss", "zarion_boss"};

// The game-master list, the loot tables, the shop catalogues and the scatter exclusions.
inline const char* const REQUIRED_ITEMS[] = {
    "Gold", "Potion de Vida", "Potion de Vida Grande", "Comida", "Potion de Mana",
    "Potion de Mana Grande", "Bag", "Corpse", "Runa do Renascimento", "Runa Augmentum Damni",
    "Runa Vitare Casum", "Runa Status Servare", "Runa Alter Class", "Livro Explosao One",
    "Cristal de Defesa", "Cristal de Agilidade", "Cristal de Ataque", "Cristal de Max HP LVL1",
    "Cristal de Max HP LVL2", "Cristal de Explosao", "Escudo de Madeira", "Espada de Madeira",
    "Espada de Ferro", "Espada de lava", "Vermillion Blade", "Adaga Ferro L", "Adaga Ferro R",
    "Adaga Scorpion L", "Adaga Scorpion R", "Arco de Cedro", "Flecha de Aco", "Flecha de Jade",
    "Elmo de Ferro", "Peitoral de Ferro", "Calca de Ferro", "Botas de Ferro L", "Botas de Ferro R",
    "Braco de Ferro L", "Braco de Ferro R", "Elmo de Hydra", "Peitoral de Hydra", "Calca de Hydra",
    "Botas de Hydra L", "Botas de Hydra R", "Braco de Hydra L", "Braco de Hydra R",
    "Training Wand Sword", "Training Wand Dagger", "Training Wand Fist", "Training Wand Bow",
    "Mesa de Madeira", "Park Bench H", "Park Bench V", "Bed V", "StairCase Wood", "Bonfire",
    "Floor Chess", "Floor Claire", "Floor Bricks", "Rug Real red", "Rug Bear", "Rug Polar Bear",
    "Rug Wolf", "Floor Grass", "Floor Ice", "Floor Stone", "Floor Mud", "Floor Lava", "Floor Water",
    "Cristal de Veneno"};

inline const char* const REQUIRED_SPELLS[] = {"Cura Total", "Invocacao Das Sombras", "Defesa Perfeita",
                                              "Aceleracao", "Raio de Luz", "Cancao do Fogo", "Explosao One"};

}  // namespace tharvik_data
