// Writes items.json and spells.json into the given folder.
//   gen_library <out dir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

using J = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Each record is stored under its own name, so the name is both key and field. ordered_json keeps
// insertion order, which makes the order of the calls below the order of items.json. A second add
// with the same name would replace the first record silently.
J items() {
  J lib = J::object();
  // Starts a fresh record with the name and copies the caller's fields behind it, so the output
  // reads name first and then the fields as written at the call.
  auto add = [&](const std::string& name, J rec) {
    J r = {{"name", name}};
    for (auto& [k, v] : rec.items()) r[k] = v;
    lib[name] = r;
  };
  add("Gold", {{"type", "currency"}, {"image_path", "gold.png"}, {"weight", 0.0001},
               {"description", "Moedas de ouro."}});
  add("Corpse", {{"type", "corpse"}, {"image_path", "dead.png"}, {"weight", 50.0},
                 {"description", "Restos de uma criatura."}});
  add("Bag", {{"type", "bag"}, {"image_path", "bag.png"}, {"weight", 1.0}, {"price", 2000},
              {"capacity", 10}, {"description", "Uma mochila de viagem com 10 espaços."}});

  // The description repeats the amount in words and is not derived from value, so a potion changed
  // to 150 needs its text changed too.
  auto potion = [&](const std::string& name, const std::string& img, const char* eff, int value,
                    int price, double weight, const std::string& desc) {
    add(name, {{"type", "potion"}, {"image_path", img}, {"weight", weight}, {"price", price},
               {"effect_type", eff}, {"value", value}, {"description", desc}});
  };
  potion("Potion de Vida", "health_potion.png", "hp", 50, 25, 0.2, "Recupera 50 pontos de vida.");
  potion("Potion de Vida Grande", "health_potion_large.png", "hp", 150, 50, 0.3,
         "Recupera 150 pontos de vida.");
  potion("Potion de Mana", "mana_potion.png", "mana", 50, 25, 0.2, "Recupera 50 pontos de mana.");
  potion("Potion de Mana Grande", "mana_potion_large.png", "mana", 150, 50, 0.3,
         "Recupera 150 pontos de mana.");
  add("Comida", {{"type", "food"}, {"image_path", "food.png"}, {"weight", 0.1}, {"price", 50},
                 {"effect_type", "hp"}, {"value", 20}, {"description", "Pão e carne seca. Recupera 20 de vida."}});

  // spell_reference has to equal a key in spells(). Nothing in this program compares the two, so
  // renaming the spell means renaming it here as well.
  add("Livro Explosao One", {{"type", "scroll"}, {"image_path", "magic_book.png"}, {"weight", 0.5},
                             {"price", 1000}, {"spell_reference", "Explosao One"},
                             {"description", "Um tomo antigo que ensina a magia Explosao One."}});

  // Buff items share this shape. The duration is in seconds: 600 goes with a text of 10 minutes,
  // since 600 / 60 = 10.
  auto cristal = [&](const std::string& name, const std::string& img, const char* stat, int value,
                     int duration, int price, const std::string& desc) {
    J r = {{"type", "cristal"}, {"image_path", img}, {"weight", 0.1}, {"price", price},
           {"effect_type", "buff"}, {"value", value}, {"duration", duration}, {"description", desc}};
    // A null stat leaves the field out, because a JSON string can't be built from a null pointer.
    if (stat) r["stat_affected"] = stat;
    add(name, r);
  };
  cristal("Cristal de Defesa", "cristal_defense.png", "defense", 15, 600, 5000,
          "Aumenta a defesa em 15 por 10 minutos.");
  cristal("Cristal de Agilidade", "cristal_agility.png", "agility", 10, 600, 2500,
          "Aumenta a agilidade em 10 por 10 minutos.");
  cristal("Cristal de Ataque", "cristal_attack.png", "attack_power", 15, 600, 2500,
          "Aumenta o ataque em 15 por 10 minutos.");
  cristal("Cristal de Max HP LVL1", "cristal_hp_lvl1.png", "max_hp", 100, 900, 2500,
          "Aumenta a vida máxima em 100 por 15 minutos.");
  cristal("Cristal de Max HP LVL2", "cristal_hp_lvl2.png", "max_hp", 250, 900, 5000,
          "Aumenta a vida máxima em 250 por 15 minutos.");
  cristal("Cristal de Explosao", "cristal_explosao.png", "attack_power", 40, 300, 10000,
          "Energia explosiva: ataque +40 por 5 minutos.");
  cristal("Cristal de Veneno", "cristal_de_veneno.png", "attack_power", 8, 300, 800,
          "Cristal tirado de uma Naja. Ataque +8 por 5 minutos.");

  // The record has no effect field. What a rune does is told only in its description, so editing
  // that text changes no number.
  auto rune = [&](const std::string& name, const std::string& img, const std::string& desc) {
    add(name, {{"type", "rune"}, {"image_path", img}, {"weight", 0.1}, {"price", 2000},
               {"price_orbcoins", 1000}, {"description", desc}});
  };
  rune("Runa do Renascimento", "rune_rebirth.png", "Ao morrer, você não perde itens nem experiência.");
  rune("Runa Augmentum Damni", "rune_augmentum_damni.png", "Aumenta o dano causado enquanto equipada.");
  rune("Runa Vitare Casum", "rune_vitare_casum.png", "Reduz a experiência perdida ao morrer.");
  rune("Runa Status Servare", "rune_status_servare.png", "Permite redistribuir os pontos de atributo.");
  rune("Runa Alter Class", "rune_alter_class.png", "Permite escolher uma nova classe.");

  // Gear: `slot` says where USE_ITEM equips it; `sprite_name` is the art drawn on the body.
  auto gear = [&](const std::string& name, const char* type, const char* slot, const std::string& img,
                  const std::string& sprite, double weight, int price, int orbs, int dur, J bonus,
                  const std::string& desc) {
    J r = {{"type", type}, {"slot", slot}, {"image_path", img}, {"sprite_name", sprite},
           {"weight", weight}, {"price", price}};
    // Zero means no orbcoin price, and the field is then left out rather than written as 0.
    if (orbs) r["price_orbcoins"] = orbs;
    r["max_durability"] = dur;
    // A repair costs a tenth of the gold price in integer division, but at least 10. A price of
    // 150 gives 15, 5000 gives 500, and 100 lands exactly on the minimum. The orbcoin price plays
    // no part.
    r["repair_cost"] = std::max(10, price / 10);
    // Bonuses come after the fixed fields, so a bonus key such as "weight" would override the
    // value set above. The description is written later and can't be overridden this way.
    for (auto& [k, v] : bonus.items()) r[k] = v;
    r["description"] = desc;
    add(name, r);
  };
  // Protection is given twice, as def_bonus and defense, with the same number. Weapons do the same
  // with atk_bonus and attack, so keep each pair in step when balancing.
  gear("Escudo de Madeira", "shield", "hand_l", "wood_shield.png", "gear_wood_shield", 3.0, 100, 0, 80,
       {{"def_bonus", 4}, {"defense", 4}, {"stamina_cost", 1}}, "Um escudo simples de tábuas.");
  gear("Espada de Madeira", "weapon", "hand_r", "wood_sword.png", "wood_sword", 2.0, 150, 0, 60,
       {{"atk_bonus", 4}, {"attack", 4}, {"range", 1}}, "Espada de treino, leve e pouco afiada.");
  gear("Espada de Ferro", "weapon", "hand_r", "iron_sword.png", "iron_sword", 4.0, 200, 0, 100,
       {{"atk_bonus", 10}, {"attack", 10}, {"range", 1}, {"stamina_cost", 1}}, "Espada de ferro forjada na cidade.");
  gear("Espada de lava", "weapon", "hand_r", "lava_sword.png", "lava_sword", 5.0, 5000, 1000, 200,
       {{"atk_bonus", 35}, {"attack", 35}, {"range", 1}, {"stamina_cost", 2}}, "Lâmina que ainda brilha com o calor do vulcão.");
  gear("Vermillion Blade", "weapon", "hand_r", "vermillion_blade.png", "gear_vermillion_blade", 4.5, 8000, 1000, 250,
       {{"atk_bonus", 50}, {"attack", 50}, {"range", 1}, {"stamina_cost", 2}}, "A espada do General Aredan.");
  gear("Adaga Ferro L", "weapon", "hand_l", "iron_dagger_l.png", "iron_dagger_l", 1.5, 150, 0, 70,
       {{"atk_bonus", 5}, {"attack", 5}, {"agi_bonus", 1}, {"range", 1}}, "Adaga de ferro para a mão esquerda.");
  gear("Adaga Ferro R", "weapon", "hand_r", "iron_dagger_r.png", "iron_dagger_r", 1.5, 150, 0, 70,
       {{"atk_bonus", 5}, {"attack", 5}, {"agi_bonus", 1}, {"range", 1}}, "Adaga de ferro para a mão direita.");
  gear("Adaga Scorpion L", "weapon", "hand_l", "scorpion_dagger_l.png", "gear_scorpion_dagger_l", 1.2, 5000, 1000, 180,
       {{"atk_bonus", 20}, {"attack", 20}, {"agi_bonus", 4}, {"range", 1}}, "Ferrão do Rei Escorpião, mão esquerda.");
  gear("Adaga Scorpion R", "weapon", "hand_r", "scorpion_dagger_r.png", "gear_scorpion_dagger_r", 1.2, 5000, 1000, 180,
       {{"atk_bonus", 20}, {"attack", 20}, {"agi_bonus", 4}, {"range", 1}}, "Ferrão do Rei Escorpião, mão direita.");
  // The bow takes hand_r and the arrows below take hand_l, so the two don't compete for a slot.
  // Its range is 6, where the blades have 1.
  gear("Arco de Cedro", "weapon", "hand_r", "bow.png", "bow", 2.0, 200, 0, 90,
       {{"atk_bonus", 8}, {"attack", 8}, {"range", 6}}, "Arco de cedro. Precisa de flechas.");
  // Arrows skip gear() and so get no max_durability or repair_cost, though they still carry a slot
  // and a sprite_name.
  add("Flecha de Aco", {{"type", "ammo"}, {"slot", "hand_l"}, {"image_path", "arrow_steel.png"},
                        {"sprite_name", "gear_arrow_steel"}, {"weight", 0.5}, {"price", 100},
                        {"atk_bonus", 3}, {"attack", 3}, {"description", "Flechas com ponta de aço."}});
  add("Flecha de Jade", {{"type", "ammo"}, {"slot", "hand_l"}, {"image_path", "arrow_jade.png"},
                         {"sprite_name", "gear_arrow_jade"}, {"weight", 0.5}, {"price", 150},
                         {"atk_bonus", 7}, {"attack", 7}, {"description", "Flechas de jade, raras e precisas."}});

  // One row serves two armour sets. The slot goes into the record, part builds the picture and
  // sprite names, pt begins the display name, and the numbers are the iron values from which the
  // Hydra ones are computed.
  struct Piece { const char* slot; const char* part; const char* pt; double weight; int def; int hp; int agi; };
  const Piece iron[] = {{"head", "helm", "Elmo", 3.0, 4, 10, 0},   {"chest", "chest", "Peitoral", 8.0, 8, 20, 0},
                        {"legs", "legs", "Calca", 5.0, 5, 10, 0},  {"feet_l", "boots_l", "Botas", 2.0, 2, 0, 1},
                        {"feet_r", "boots_r", "Botas", 2.0, 2, 0, 1}, {"arm_l", "arm_l", "Braco", 2.0, 2, 5, 0},
                        {"arm_r", "arm_r", "Braco", 2.0, 2, 5, 0}};
  // Matched to iron[] by position: index 1 is the chest at 250, index 3 the left boot at 200.
  // Reordering the rows above means reordering these.
  const int iron_price[] = {200, 250, 250, 200, 200, 200, 200};
  // The 7 must equal the length of both arrays. A new piece needs a row, a price and a new bound.
  for (int i = 0; i < 7; ++i) {
    const Piece& p = iron[i];
    // Takes the side from the art name. "boots_l" has '_' just before its last letter, so the
    // suffix becomes " L"; "helm" has 'l' there and gets none. The size test runs first and keeps
    // the index in range.
    std::string suffix = std::string(p.part).size() > 2 && p.part[std::string(p.part).size() - 2] == '_'
                             ? std::string(" ") + char(std::toupper(p.part[std::string(p.part).size() - 1]))
                             : "";
    // Without the suffix both boots would be "Botas de Ferro", and the second add would replace
    // the first.
    std::string name = std::string(p.pt) + " de Ferro" + suffix;
    gear(name, "armor", p.slot, std::string("iron_") + p.part + ".png", std::string("gear_iron_") + p.part,
         p.weight, iron_price[i], 0, 100,
         {{"def_bonus", p.def}, {"hp_bonus", p.hp}, {"agi_bonus", p.agi}, {"defense", p.def},
          {"armor", p.def}, {"stamina_cost", 1}},
         "Peça de armadura de ferro.");
    std::string hname = std::string(p.pt) + " de Hydra" + suffix;
    // Hydra pieces are a quarter lighter than iron, with triple defence, triple life plus 20, and
    // one more agility. The chest goes from weight 8, defence 8, life 20 and agility 0 to 6, 24,
    // 80 and 1; a boot with no life bonus still gets 20. The price is flat, so each piece repairs
    // for 600. The set bonus of +100 is only in the text, not in a field.
    gear(hname, "armor", p.slot, std::string("hydra_") + p.part + ".png", std::string("gear_hydra_") + p.part,
         p.weight * 0.75, 6000, 1000, 250,
         {{"def_bonus", p.def * 3}, {"hp_bonus", p.hp * 3 + 20}, {"agi_bonus", p.agi + 1},
          {"defense", p.def * 3}, {"armor", p.def * 3}, {"stamina_cost", 1}},
         "Escamas da Hydra Antiga. Sete peças juntas dão +100 de vida máxima.");
  }

  for (const char* k : {"Sword", "Dagger", "Fist", "Bow"}) {
    // The lowered word fills two fields: "Sword" gives training_wand_sword.png and the proficiency
    // "sword", while the item name keeps its capital.
    std::string lower = k;
    for (auto& c : lower) c = char(std::tolower(c));
    add(std::string("Training Wand ") + k,
        {{"type", "training_wand"}, {"image_path", "training_wand_" + lower + ".png"}, {"weight", 1.0},
         {"price", 3000}, {"price_orbcoins", 1000}, {"proficiency", lower},
         {"description", std::string("Treina a perícia ") + k + " no suporte de treino."}});
  }

  auto decor = [&](const std::string& name, const std::string& img, double weight, int price, const std::string& desc) {
    add(name, {{"type", "decoration"}, {"image_path", img}, {"weight", weight}, {"price", price}, {"description", desc}});
  };
  decor("Mesa de Madeira", "table_wood.png", 15.0, 100, "Uma mesa robusta para a sua casa.");
  decor("Park Bench H", "decor_banco.png", 12.0, 100, "Banco de praça (horizontal).");
  decor("Park Bench V", "decor_banco2.png", 12.0, 100, "Banco de praça (vertical).");
  decor("Bed V", "decor_bed.png", 20.0, 100, "Cama rústica de madeira.");
  decor("StairCase Wood", "staircase_wood_up.png", 10.0, 10, "Escada de madeira decorativa.");
  decor("Bonfire", "bonfire.png", 5.0, 10, "Uma fogueira acolhedora.");
  decor("Rug Real red", "floor_red_rug.png", 3.0, 20, "Tapete real vermelho.");
  decor("Rug Bear", "rug_bear.png", 3.0, 20, "Pele de urso.");
  decor("Rug Polar Bear", "rug_polar_bear.png", 3.0, 20, "Pele de urso polar.");
  decor("Rug Wolf", "rug_wolf.png", 3.0, 20, "Pele de lobo.");

  // Names and files don't follow one pattern, as Floor Bricks uses floor_out_orange.png, so a
  // picture can't be derived from its name.
  const std::pair<const char*, const char*> floors[] = {
      {"Floor Chess", "floor_chez.png"}, {"Floor Claire", "floor_claire.png"}, {"Floor Bricks", "floor_out_orange.png"},
      {"Floor Grass", "floor.png"},     {"Floor Ice", "ice.png"},             {"Floor Stone", "floor2.png"},
      {"Floor Mud", "mud.png"},         {"Floor Lava", "lava.png"},           {"Floor Water", "water2.png"}};
  for (auto& [n, img] : floors)
    add(n, {{"type", "floor"}, {"image_path", img}, {"weight", 2.0}, {"price", 10},
            {"description", "Piso para decorar a sua casa."}});

  // Outfits: appearance only, worn in the outfit slots.
  const std::tuple<const char*, const char*, const char*, const char*> outfits[] = {
      {"Chapeu de Mago", "outfit_head", "outfit_wizard_hat", "Chapéu pontudo de mago."},
      {"Tunica de Viajante", "outfit_chest", "outfit_travel_tunic", "Túnica verde de viajante."},
      {"Calca de Linho", "outfit_legs", "outfit_linen_pants", "Calça de linho cru."},
      {"Sapatos de Couro", "outfit_feet", "outfit_leather_shoes", "Sapatos de couro macio."},
      {"Luva de Couro E", "outfit_left", "outfit_glove_l", "Luva de couro, mão esquerda."},
      {"Luva de Couro D", "outfit_right", "outfit_glove_r", "Luva de couro, mão direita."}};
  // One string serves as sprite_name and, with .png added, as image_path. The std::string is
  // needed because + can't join two char pointers.
  for (auto& [n, slot, art, desc] : outfits)
    add(n, {{"type", "outfit"}, {"slot", slot}, {"image_path", std::string(art) + ".png"},
            {"sprite_name", art}, {"weight", 0.5}, {"price", 300}, {"description", desc}});
  return lib;
}

// Spells are keyed by name, and each has a levels array ordered by rising req_int. The first entry
// asks for 0, so it sets no intelligence barrier.
J spells() {
  J s = J::object();
  // Puts the three common fields first, then whatever the spell adds. The cooldown is a double, so
  // 3.5 fits and a whole value is written as 4.0.
  auto lvl = [](int req_int, int mana, double cd, J extra) {
    J r = {{"req_int", req_int}, {"mana_cost", mana}, {"cooldown", cd}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  };
  // percent is a fraction, so 0.25 is a quarter of maximum life. The braced level objects become a
  // JSON array, because the library builds an object only from pairs that start with a string.
  s["Cura Total"] = {{"description", "Cura uma parte da vida máxima do conjurador."},
                     {"levels", {lvl(0, 40, 10, {{"percent", 0.25}}), lvl(15, 55, 9, {{"percent", 0.35}}),
                                 lvl(30, 70, 8, {{"percent", 0.5}})}}};
  // These levels add nothing to the common fields, hence the empty objects. Mana stays at 100, and
  // progress shows in the cooldown: 5, then 4, then 3.
  s["Invocacao Das Sombras"] = {
      {"description", "Prende a alma de uma criatura derrotada e a invoca como sombra aliada."},
      {"levels", {lvl(0, 100, 5, J::object()), lvl(25, 100, 4, J::object()), lvl(50, 100, 3, J::object())}}};
  s["Defesa Perfeita"] = {{"description", "Envolve o corpo numa barreira que aumenta a defesa."},
                          {"levels", {lvl(0, 50, 30, {{"defense_bonus", 10}, {"duration", 10}}),
                                      lvl(20, 60, 28, {{"defense_bonus", 20}, {"duration", 12}}),
                                      lvl(40, 75, 25, {{"defense_bonus", 35}, {"duration", 15}})}}};
  s["Aceleracao"] = {{"description", "Acelera os passos e os golpes por alguns segundos."},
                     {"levels", {lvl(0, 45, 25, {{"agility_bonus", 10}, {"duration", 8}}),
                                 lvl(25, 55, 22, {{"agility_bonus", 15}, {"duration", 10}}),
                                 lvl(45, 70, 20, {{"agility_bonus", 25}, {"duration", 12}})}}};
  s["Raio de Luz"] = {{"description", "Dispara um raio de luz que fere o alvo à distância."},
                      {"levels", {lvl(0, 60, 4, {{"base_damage", 120}}), lvl(30, 70, 3.5, {{"base_damage", 200}}),
                                  lvl(55, 85, 3, {{"base_damage", 320}})}}};
  s["Cancao do Fogo"] = {{"description", "Uma canção de chamas que queima tudo ao redor."},
                         {"levels", {lvl(0, 150, 12, {{"base_damage", 250}}), lvl(45, 170, 11, {{"base_damage", 400}}),
                                     lvl(70, 200, 10, {{"base_damage", 650}})}}};
  s["Explosao One"] = {{"description", "Uma explosão de energia arcana sobre o alvo."},
                       {"levels", {lvl(0, 35, 3, {{"base_damage", 80}}), lvl(12, 45, 3, {{"base_damage", 140}}),
                                   lvl(25, 60, 2.5, {{"base_damage", 220}})}}};
  return s;
}

// Writes a temporary file beside the target and renames it, so the target itself is not open while
// the text goes out. Using the same folder keeps the rename within one file system. On failure the
// .tmp file may be left behind.
bool write(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    // Binary mode keeps line ends from being changed on Windows. The enclosing block ends the
    // stream's life, which flushes and closes the file before it is renamed.
    std::ofstream f(tmp, std::ios::binary);
    f << text;
    if (!f) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_library <out dir>\n");
    return 2;
  }
  fs::path out = argv[1];
  std::error_code ec;
  // An existing folder is no error. A folder that couldn't be made shows up below, when write
  // can't open its file.
  fs::create_directories(out, ec);
  // The || stops at the first failure: spells.json is not tried once items.json has failed, while
  // a failure of the second leaves the new items.json in place. dump throws on text that isn't
  // valid UTF-8, so this source must stay in UTF-8 for its accented strings.
  if (!write(out / "items.json", items().dump(4) + "\n") || !write(out / "spells.json", spells().dump(4) + "\n")) {
    std::fprintf(stderr, "[GEN LIBRARY] cannot write into %s\n", out.string().c_str());
    return 1;
  }
  return 0;
}
