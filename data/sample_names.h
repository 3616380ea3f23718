// Names and places that the game code fixes and that the sample world must provide. Shared by
// the generators and the checks of the generated install folder.
#pragma once
#include <tuple>

namespace tharvik_data {

// Fixes, as constant tables, the coordinates and exact string keys that the sample world and its
// install folder have to agree on. There is no logic here: each table is a plain array to loop
// over, with its row type declared just before it where a row has more than one value. Positions
// are (x, y, floor); floor 7 is the ground, smaller numbers lie above it and larger ones below.
// The stair and merchant coordinates stand a second time as literals in required_walkable() in
// data/world_gen.cpp, so those rows must be changed in both places.
struct StairLink {
  // A link is one-way, so a staircase used in both directions takes two rows. Both ends must be
  // tiles that can be stood on.
  std::tuple<int, int, int> from, to;
  // A picture key, not a path. The stone and wood staircases stand in FIXED_PICTURES, while
  // staircase_sewage_down stands in SHOP_PICTURES.
  const char* sprite;  // drawn on the "from" tile; "" for none
};

// From (3360, 2304, 7) the first link lands on (3360, 2305, 6), one tile south of (3360, 2304, 6),
// where the way back starts, so arriving there does not at once trigger the return. Going from 7
// to 6 is going up. The generator clears both ends of these 28 links; a row added just here could
// end on a wall or a tree.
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

// Ties a position list, by its exact name, to the one tile that the sample world provides for it.
struct NpcPlace {
  const char* list;
  // Same order as in StairLink. The generator's map of the other floors is keyed the other way
  // round, floor first, so do not pass one for the other.
  std::tuple<int, int, int> pos;
};

// Two rows share x and y: (3350, 2306) on floor 5 and on floor 6 are two storeys of the hall that
// town() builds in data/world_gen.cpp. A place moved here must still fall inside its building or
// beside its stall there, and on a floor that exists.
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

// The nine creatures are marked by spawns() and the three dummies by training_ground() in
// data/world_gen.cpp. World::mob_id() accepts any text, so a key misspelt there raises no error
// and is registered as a new kind; a comparison with this list can show it.
inline const char* const SPAWN_LIST_KEYS[] = {
    "wolf", "wolf_ice", "rabbit", "skeleton", "bear", "bear_ice", "mage_servant", "naja", "ant",
    "training_dummy_r", "training_dummy_h", "training_dummy_l"};
// The generator marks one tile for each: aredan_boss in fortress(), the other three in
// special_places().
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

// Spelt without accents or cedillas. These are plain char strings, so a spell defined with accents
// would be a different name and would not match.
inline const char* const REQUIRED_SPELLS[] = {"Cura Total", "Invocacao Das Sombras", "Defesa Perfeita",
                                              "Aceleracao", "Raio de Luz", "Cancao do Fogo", "Explosao One"};

}  // namespace tharvik_data

namespace tharvik_data {

// The client's fixed picture catalogue: sprite key and the file it is loaded from.
struct FixedPicture {
  // Many tile keys are the map name after fold(): "MazeWall2" becomes "mazewall2". Others, such as
  // door_closed or spell_heal, keep their underscores, so folding a key before the lookup would
  // miss them.
  const char* key;
  // Bare name without folder or extension. It can differ from the key, so look it up here and do
  // not derive it: "border" is loaded from "cobble".
  const char* file;
};
// The pairing is not regular: decorcristal2 loads decor_cristals3, and decorcristal3 loads
// decor_cristals2. Two keys may also share a file, as tablewood and table_wood do, so code that
// writes one picture per row meets that file twice.
inline const FixedPicture FIXED_PICTURES[] = {
    {"training_dummy_h", "training_dummy_h"}, {"training_dummy_l", "training_dummy_l"},
    {"training_dummy_r", "training_dummy_r"}, {"door_closed", "door_horizontal_closed"},
    {"door_open", "door_horizontal_open"}, {"door_v_closed", "door_vertical_closed"},
    {"door_v_open", "door_vertical_open"}, {"floor", "floor"}, {"floor2", "floor2"},
    {"mazewall", "wall"}, {"mazewall2", "wall2"}, {"mazewall3", "wall3"}, {"mazewall4", "wall4"},
    {"mazewall5", "wall5"}, {"mazewall6", "wall6"}, {"mazewall7", "wall7"}, {"mazewall8", "wall8"},
    {"mazewall9", "wall9"}, {"mazewall10", "wall10"}, {"mazewall11", "wall11"},
    {"mazewallmarmore", "wall_marmore"}, {"mazewallmarmore2", "wall_marmore2"},
    {"mazewallmarmore3", "wall_marmore3"}, {"mazewallmarmore4", "wall_marmore4"},
    {"mazewallmarmore5", "wall_marmore5"}, {"mazewallmarmore6", "wall_marmore6"},
    {"mazewallmarmore7", "wall_marmore7"}, {"mazewallmarmore8", "wall_marmore8"},
    {"bed", "decor_bed"}, {"floororange", "floor_out_orange"}, {"lamppost", "lamp_post"},
    {"floordecormusgo", "decor_musgo"}, {"floordecortrincado", "decor_rachado_stone"},
    {"parkbench1", "decor_banco"}, {"parkbench2", "decor_banco2"}, {"sandfloor", "sand_floor"},
    {"sandfloor1", "sand_floor1"}, {"sandfloor2", "sand_floor2"}, {"sandfloor3", "sand_floor3"},
    {"sandfloor4", "sand_floor4"}, {"water", "water"}, {"lava", "lava"}, {"rugbear", "rug_bear"},
    {"rugpolarbear", "rug_polar_bear"}, {"rugwolf", "rug_wolf"}, {"tablewood", "table_wood"},
    {"tablewoodbig", "table_wood_big_inf"}, {"floorredrug", "floor_red_rug"},
    {"floorclaire", "floor_claire"}, {"floorchez", "floor_chez"}, {"floorwood2", "floor_wood"},
    {"bonfire", "bonfire"}, {"bridgewoodtop", "bridge_wood_top"}, {"bridgewoodinf", "bridge_wood_inf"},
    {"mud", "mud"}, {"floorice", "ice"}, {"dirt1", "dirt1"}, {"dirt1dark", "dirt1_2"}, {"dirt2", "dirt2"},
    {"dirt3", "dirt3"}, {"dirt4", "dirt4"}, {"dirt5", "dirt5"}, {"safezone", "stone"}, {"border", "cobble"},
    {"indoor", "wood"}, {"roof", "roof"}, {"grass1", "grass1"}, {"grass3", "floor3"},
    {"snowpile", "snow_pile"}, {"bush1", "bush1"}, {"bush2", "bush2"}, {"snow", "snow"},
    {"pinesnow", "tree_pine_snow"}, {"treenormal", "tree_normal"}, {"treenormal2", "tree_normal2"},
    {"treepine2", "tree_pine_autumn"}, {"snowman", "snowman"}, {"borderwater", "border_water"},
    {"water2", "water2"}, {"sand", "sand"}, {"decorcristal", "decor_cristals"},
    {"decorcristal2", "decor_cristals3"}, {"decorcristal3", "decor_cristals2"},
    {"monolitoone", "monolito_one"}, {"spell_heal", "spell_heal"}, {"spell_explosion_1", "spell_explosion_1"},
    {"spell_perfect_def", "spell_perfect_def"}, {"spell_song_of_fire", "spell_song_of_fire"},
    {"spell_ray_of_light", "spell_ray_of_light"}, {"spell_acceleration", "spell_acceleration"},
    {"icon_spell_heal", "icon_spell_heal"}, {"icon_spell_explosion_1", "icon_spell_explosion_1"},
    {"icon_spell_perfect_def", "icon_spell_perfect_def"}, {"icon_spell_shadow", "icon_spell_shadow"},
    {"icon_spell_song_of_fire", "icon_spell_song_of_fire"}, {"icon_spell_ray_of_light", "icon_spell_ray_of_light"},
    {"icon_spell_acceleration", "icon_spell_acceleration"}, {"dead", "dead"}, {"item", "item"},
    {"gold", "gold"}, {"table_wood", "table_wood"}, {"staircase_stone_up", "staircase_stone_up"},
    {"staircase_stone_down", "staircase_stone_down"}, {"staircase_wood_up", "staircase_wood_up"},
    {"staircase_wood_down", "staircase_wood_down"}, {"magic_book", "magic_book"}, {"anvil", "anvil"},
    {"merchant_npc", "merchant_potions"}, {"merchant_magic", "merchant_magic"},
    {"mercahnt_critals", "mercahnt_critals"}, {"merchant_general", "merchant_general"},
    {"ankil_npc", "ankil"}, {"merchant_armor", "merchant_armor"}, {"merchant_weapon", "merchant_weapon"},
    {"melissa_npc", "melissa"}, {"merchant_floors", "merchant_floors"},
    {"merchant_decorations", "merchant_decorations"}, {"merchant_orbcoins", "merchant_orbcoins"},
    {"class_guerreiro", "class_guerreiro"}, {"class_mago", "class_mago"}, {"class_arqueiro", "class_arqueiro"},
    {"class_necromante", "class_necromante"}, {"iron_sword_attack", "iron_sword_attack"},
    {"iron_sword_sheet", "iron_sword_sheet"}, {"iron_sword_idle", "iron_sword_idle"},
    {"iron_sword_walk", "iron_sword_walk"}, {"wood_sword_attack", "wood_sword_attack"},
    {"wood_sword_idle", "wood_sword_idle"}, {"wood_sword_walk", "wood_sword_walk"},
    {"lava_sword_attack", "lava_sword_attack"}, {"lava_sword_idle", "lava_sword_idle"},
    {"lava_sword_walk", "lava_sword_walk"}, {"bow_attack", "bow_attack"}, {"bow_idle", "bow_idle"},
    {"bow_walk", "bow_walk"}, {"iron_dagger_l_attack", "iron_dagger_l_attack"},
    {"iron_dagger_r_attack", "iron_dagger_r_attack"}, {"iron_dagger_l_idle", "iron_dagger_l_idle"},
    {"iron_dagger_r_idle", "iron_dagger_r_idle"}, {"iron_dagger_l_walk", "iron_dagger_l_walk"},
    {"iron_dagger_r_walk", "iron_dagger_r_walk"}, {"arrow_steel_idle", "arrow_steel_idle"},
    {"arrow_steel_attack", "arrow_steel_attack"}, {"arrow_steel_walk", "arrow_steel_walk"},
    {"arrow_steel_sheet", "arrow_steel_sheet"}, {"arrow_jade_idle", "arrow_jade_idle"},
    {"arrow_jade_attack", "arrow_jade_attack"}, {"arrow_jade_walk", "arrow_jade_walk"},
    {"arrow_jade_sheet", "arrow_jade_sheet"}, {"icon", "icon"}, {"login_bg", "login_bg"},
    {"coin", "coin"}, {"orbcoin", "orbcoin"}};

// Animated entities: base sheet and action sheets; the creatures also have shadow art.
struct Animated {
  // Name of the art, not a spawn key: the bosses appear here without the _boss ending that
  // BOSS_KEYS gives them.
  const char* name;
  // True for exactly those rows that have a shadow size.
  bool creature;
  // Zero for the player rows. Width and height can differ, so their order matters: wolf is 32 by
  // 48, naja 48 by 32.
  int shadow_w, shadow_h;
};
// The 13 creature rows are the nine creatures of SPAWN_LIST_KEYS and the four bosses. The training
// dummies have no row, since they are single pictures in FIXED_PICTURES. A new creature needs its
// key in the spawn list and its art here.
inline const Animated ANIMATED[] = {
    {"hydra", true, 128, 128}, {"scorpion", true, 128, 128}, {"aredan", true, 64, 64}, {"zarion", true, 64, 64},
    {"rabbit", true, 24, 24}, {"wolf", true, 32, 48}, {"bear", true, 48, 64}, {"skeleton", true, 48, 48},
    {"wolf_ice", true, 32, 48}, {"bear_ice", true, 48, 64}, {"mage_servant", true, 64, 64}, {"naja", true, 48, 32},
    {"ant", true, 24, 24}, {"player_m1", false, 0, 0}, {"player_m2", false, 0, 0}, {"player_f1", false, 0, 0},
    {"player_f2", false, 0, 0}};

// Shop rows' pictures (shown next to each product).
inline const char* const SHOP_PICTURES[] = {
    "health_potion", "mana_potion", "health_potion_large", "mana_potion_large", "magic_book", "cristal_defense",
    "cristal_agility", "cristal_attack", "cristal_hp_lvl1", "cristal_hp_lvl2", "cristal_explosao", "bag", "food",
    "table_wood", "iron_helm", "iron_chest", "iron_legs", "iron_boots_l", "iron_boots_r", "iron_arm_l",
    "iron_arm_r", "wood_shield", "wood_sword", "iron_sword", "iron_dagger_l", "iron_dagger_r", "bow",
    "arrow_steel", "arrow_jade", "hydra_helm", "hydra_chest", "hydra_legs", "hydra_boots_r", "hydra_boots_l",
    "hydra_arm_l", "hydra_arm_r", "scorpion_dagger_r", "scorpion_dagger_l", "vermillion_blade", "lava_sword",
    "rune_alter_class", "rune_status_servare", "rune_vitare_casum", "rune_augmentum_damni", "rune_rebirth",
    "training_wand_sword", "training_wand_dagger", "training_wand_fist", "training_wand_bow", "floor_chez",
    "floor_claire", "floor_out_orange", "floor", "ice", "floor2", "mud", "lava", "water2", "decor_banco",
    "decor_banco2", "decor_bed", "bonfire", "staircase_wood_up", "floor_red_rug", "rug_bear", "rug_polar_bear",
    "rug_wolf", "staircase_sewage_down"};

// "rabbit" and "wolf" are also spawn keys and names in ANIMATED, so the same word can stand for a
// track, a sheet and a creature.
inline const char* const MUSIC_FILES[] = {"login", "global_theme", "forest_ambient", "desert_ambient", "cave_dark",
                                          "boss_battle", "combat", "city_theme", "rabbit", "wolf"};
// No name occurs in MUSIC_FILES as well, so the two sets can be told apart by name alone.
inline const char* const SFX_FILES[] = {"step", "attack", "hit", "levelup", "magic"};

}  // namespace tharvik_data
