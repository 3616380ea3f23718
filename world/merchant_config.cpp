/*
 * Holds the goods of each shop and the places where it trades, with the lookups and distance tests
 * over them. The shop's type string is the link between the parts: MERCHANT_PLACES pairs a type
 * with its places, near_any tells whether a position is within reach of one of them, merchant_shop
 * turns the type into a shop, and find_product picks an item from that shop. The functions keep no
 * state and change nothing, and the two lookups hand out references or pointers into the constant
 * tables, not copies.
 */
#include "world/merchant_config.h"

#include <cmath>

namespace tharvik::merchant_config {

namespace mg = map_generator;

// Premium goods, floors: one fallback price for the whole shop; ids are the library's names.
const std::vector<MerchantShop> MERCHANT_CONFIG = {
    {"potions", "LOJA DE POÇÕES", {255, 220, 100}, false, {
        {"health_potion", "Potion de Vida", 25, "health_potion.png", "Potion de Vida"},
        {"mana_potion", "Potion de Mana", 25, "mana_potion.png", "Potion de Mana"},
        {"health_potion_large", "Potion de Vida Grande", 50, "health_potion_large.png", "Potion de Vida Grande"},
        {"mana_potion_large", "Potion de Mana Grande", 50, "mana_potion_large.png", "Potion de Mana Grande"},
    }},
    {"spells", "LOJA DE MAGIAS", {100, 200, 255}, false, {
        {"scroll_explosao_one", "Livro Explosao One", 1000, "magic_book.png", "Livro Explosao One"},
    }},
    {"cristals", "LOJA DE CRISTAIS", {0, 255, 255}, false, {
        {"cristal_defense", "Cristal de Defesa", 5000, "cristal_defense.png", "Cristal de Defesa"},
        {"cristal_agility", "Cristal de Agilidade", 2500, "cristal_agility.png", "Cristal de Agilidade"},
        {"cristal_attack", "Cristal de Ataque", 2500, "cristal_attack.png", "Cristal de Ataque"},
        {"cristal_hp_lvl1", "Cristal Max HP I", 2500, "cristal_hp_lvl1.png", "Cristal de Max HP LVL1"},
        {"cristal_hp_lvl2", "Cristal Max HP II", 5000, "cristal_hp_lvl2.png", "Cristal de Max HP LVL2"},
        {"cristal_explosao", "Cristal de Explosão", 10000, "cristal_explosao.png", "Cristal de Explosao"},
    }},
    {"general", "EMPORIO GERAL", {200, 200, 200}, false, {
        {"bag", "Mochila de Viagem", 2000, "bag.png", "Bag"},
        {"food", "Comida", 50, "food.png", "Comida"},
        {"Mesa de Madeira", "Mesa de Madeira", 500, "table_wood.png", "Mesa de Madeira"},
    }},
    {"armor", "FORJARIA (ARMADURAS)", {150, 150, 150}, false, {
        {"iron_helm", "Elmo de Ferro", 200, "iron_helm.png", "Elmo de Ferro"},
        {"iron_chest", "Peitoral de Ferro", 250, "iron_chest.png", "Peitoral de Ferro"},
        {"iron_legs", "Calca de Ferro", 250, "iron_legs.png", "Calca de Ferro"},
        {"iron_boots_l", "Botas de Ferro (E)", 200, "iron_boots_l.png", "Botas de Ferro L"},
        {"iron_boots_r", "Botas de Ferro (D)", 200, "iron_boots_r.png", "Botas de Ferro R"},
        {"iron_arm_l", "Braco de Ferro (E)", 200, "iron_arm_l.png", "Braco de Ferro L"},
        {"iron_arm_r", "Braco de Ferro (D)", 200, "iron_arm_r.png", "Braco de Ferro R"},
    }},
    {"weapons", "ARSENAL DE GUERRA", {255, 100, 100}, false, {
        {"escudo_de_madeira", "Escudo de Madeira", 100, "wood_shield.png", "Escudo de Madeira"},
        {"espada_de_madeira", "Espada de Madeira", 150, "wood_sword.png", "Espada de Madeira"},
        {"espada_de_ferro", "Espada de Ferro", 200, "iron_sword.png", "Espada de Ferro"},
        {"iron_dagger_l", "Adaga de Ferro (E)", 150, "iron_dagger_l.png", "Adaga Ferro L"},
        {"iron_dagger_r", "Adaga de Ferro (D)", 150, "iron_dagger_r.png", "Adaga Ferro R"},
        {"bow_cedro", "Arco de Cedro", 200, "bow.png", "Arco de Cedro"},
        {"arrow_aco", "Flecha de Aco", 100, "arrow_steel.png", "Flecha de Aco"},
        {"arrow_jade", "Flecha de Jade", 150, "arrow_jade.png", "Flecha de Jade"},
    }},
    {"premium", "LOJA PREMIUM", {200, 100, 255}, true, {
        {"Elmo de Hydra", "Elmo de Hydra", 1000, "hydra_helm.png", "Elmo de Hydra"},
        {"Peitoral de Hydra", "Peitoral de Hydra", 1000, "hydra_chest.png", "Peitoral de Hydra"},
        {"Calca de Hydra", "Calca de Hydra", 1000, "hydra_legs.png", "Calca de Hydra"},
        {"Botas de Hydra R", "Botas de Hydra Right", 1000, "hydra_boots_r.png", "Botas de Hydra R"},
        {"Botas de Hydra L", "Botas de Hydra Left", 1000, "hydra_boots_l.png", "Botas de Hydra L"},
        {"Braco de Hydra L", "Braco de Hydra Left", 1000, "hydra_arm_l.png", "Braco de Hydra L"},
        {"Braco de Hydra R", "Braco de Hydra Right", 1000, "hydra_arm_r.png", "Braco de Hydra R"},
        {"Adaga Scorpion R", "Adaga Scorpion Right", 1000, "scorpion_dagger_r.png", "Adaga Scorpion R"},
        {"Adaga Scorpion L", "Adaga Scorpion Left", 1000, "scorpion_dagger_l.png", "Adaga Scorpion L"},
        {"Vermillion Blade", "Vermillion Blade", 1000, "vermillion_blade.png", "Vermillion Blade"},
        {"Espada de lava", "Espada de lava", 1000, "lava_sword.png", "Espada de lava"},
        {"Runa Alter Class", "Runa Alter Class", 1000, "rune_alter_class.png", "Runa Alter Class"},
        {"Runa Status Servare", "Runa Status Servare", 1000, "rune_status_servare.png", "Runa Status Servare"},
        {"Runa Vitare Casum", "Runa Vitare Casum", 1000, "rune_vitare_casum.png", "Runa Vitare Casum"},
        {"Runa Augmentum Damni", "Runa Augmentum Damni", 1000, "rune_augmentum_damni.png", "Runa Augmentum Damni"},
        {"Runa do Renascimento", "Runa do Renascimento", 1000, "rune_rebirth.png", "Runa do Renascimento"},
        {"Training Wand Sword", "Varinha de Treino (Sword)", 1000, "training_wand_sword.png", "Training Wand Sword"},
        {"Training Wand Dagger", "Varinha de Treino (Dagger)", 1000, "training_wand_dagger.png", "Training Wand Dagger"},
        {"Training Wand Fist", "Varinha de Treino (Fist)", 1000, "training_wand_fist.png", "Training Wand Fist"},
        {"Training Wand Bow", "Varinha de Treino (Bow)", 1000, "training_wand_bow.png", "Training Wand Bow"},
    }},
    {"floors", "Pisos diversos e tematicos", {255, 180, 100}, false, {
        {"Floor Chess", "Floor Chess", 10, "floor_chez.png", "Floor Chess"},
        {"Floor Claire", "Floor Claire", 10, "floor_claire.png", "Floor Claire"},
        {"Floor Bricks", "Floor Bricks", 10, "floor_out_orange.png", "Floor Bricks"},
        {"Floor Grass", "Floor Grass", 10, "floor.png", "Floor Grass"},
        {"Floor Ice", "Floor Ice", 10, "ice.png", "Floor Ice"},
        {"Floor Stone", "Floor Stone", 10, "floor2.png", "Floor Stone"},
        {"Floor Mud", "Floor Mud", 10, "mud.png", "Floor Mud"},
        {"Floor Lava", "Floor Lava", 10, "lava.png", "Floor Lava"},
        {"Floor Water", "Floor Water", 10, "water2.png", "Floor Water"},
    }},
    {"decorations", "MÓVEIS & DECORAÇÕES", {255, 220, 100}, false, {
        {"Mesa de Madeira", "Mesa de Madeira", 100, "table_wood.png", "Mesa de Madeira"},
        {"Park Bench H", "Banco de Praça (H)", 100, "decor_banco.png", "Park Bench H"},
        {"Park Bench V", "Banco de Praça (V)", 100, "decor_banco2.png", "Park Bench V"},
        {"Bed V", "Cama Rústica", 100, "decor_bed.png", "Bed V"},
        {"Bonfire", "Fogueira", 10, "bonfire.png", "Bonfire"},
        {"StairCase Wood", "Escada de Madeira", 10, "staircase_wood_up.png", "StairCase Wood"},
        {"Rug Real red", "Tapete Real", 20, "floor_red_rug.png", "Rug Real red"},
        {"Rug Bear", "Pele de Urso", 20, "rug_bear.png", "Rug Bear"},
        {"Rug Polar Bear", "Pele de Urso Polar", 20, "rug_polar_bear.png", "Rug Polar Bear"},
        {"Rug Wolf", "Pele de Lobo", 20, "rug_wolf.png", "Rug Wolf"},
    }},
};

// Finds a shop by exact, case-sensitive comparison of its type, going through the table in order.
// The result is a reference to the table's own record, so it stays valid as long as the table
// does.
const MerchantShop& merchant_shop(std::string_view type) {
  for (const auto& s : MERCHANT_CONFIG)
    if (s.type == type) return s;
  // An unknown type yields the first shop, which is "potions", so the order of MERCHANT_CONFIG
  // matters here and the table must not be empty. A caller that has to detect an unknown type must
  // compare the type of the returned shop with the one it asked for.
  return MERCHANT_CONFIG.front();
}

// Looks only inside the given shop, because an id is not unique across shops: "Mesa de Madeira" is
// sold at 500 in "general" and at 100 in "decorations". Ids must match exactly, including case and
// spaces, and the first match wins, so a repeated id within one shop would hide the later entry.
const MerchantProduct* find_product(const MerchantShop& shop, std::string_view id) {
  for (const auto& p : shop.products)
    if (p.id == id) return &p;
  // Unlike merchant_shop, there is no fallback product; callers must check for null before they
  // use the result.
  return nullptr;
}

// Ties each shop type to its list of places. The types must be spelled as in MERCHANT_CONFIG,
// since merchant_shop answers a wrong one with the potion shop. The order differs from that table,
// so match entries by type and not by index. Only the addresses of the lists are stored, so it
// does not matter which file's constants are built first, as long as the lists are not read until
// startup is done.
const std::vector<MerchantPlace> MERCHANT_PLACES = {
    {"potions", &mg::MERCHANT_LOCATIONS},         {"cristals", &mg::CRYSTAL_MERCHANT_LOCATIONS},
    {"spells", &mg::SPELL_MERCHANT_LOCATIONS},    {"general", &mg::GENERAL_MERCHANT_LOCATIONS},
    {"armor", &mg::ARMOR_MERCHANT_LOCATIONS},     {"weapons", &mg::WEAPON_MERCHANT_LOCATIONS},
    {"premium", &mg::ORBCOIN_MERCHANT_LOCATIONS}, {"floors", &mg::FLOOR_MERCHANT_LOCATIONS},
    {"decorations", &mg::DECORATION_MERCHANT_LOCATIONS},
};

// Straight-line distance in tiles, not a count of steps: offsets of 3 and 4 give 5, and a diagonal
// neighbour is about 1.41 away, so a reach of 1 leaves diagonals out. The floor plays no part, so
// callers must compare z themselves.
double tile_distance(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
  // The subtraction is done on integers, so the difference is exact before it becomes a double.
  // Coordinates must be near enough to each other that it fits in 64 bits.
  return std::hypot(static_cast<double>(ax - bx), static_cast<double>(ay - by));
}

// True when a place on the same floor lies within reach, with the limit itself included. For the
// potion merchant at {3349, 2306, 7} and a reach of 2, position 3351, 2306, 7 is at distance 2 and
// passes, while 3349, 2306, 6 fails although it is directly above. The floor is compared first, so
// distances are worked out only for places on that floor.
bool near_any(const std::vector<map_generator::Position>& places, std::int64_t x, std::int64_t y, std::int64_t z,
              double reach) {
  for (const auto& p : places)
    if (p.z == z && tile_distance(x, y, p.x, p.y) <= reach) return true;
  // Also the answer for an empty list of places, and for a negative reach, since a distance is
  // never below zero.
  return false;
}

}  // namespace tharvik::merchant_config
