// Writes the sample world's map (custom_map.json) and the server-side data file quests.json
// (quest library, Ankil's places, the houses for rent) into the given folder.
//   gen_world <out dir> [--large] [--seed N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tile_catalog.h"
#include "world_gen.h"

using namespace tharvik_data;
namespace fs = std::filesystem;

namespace {

// Prints up to six significant digits and adds ".0" when neither a point nor an exponent shows, so
// whole values still read as floats: 1 becomes "1.0", while 0.5 and 1e+06 stay as they are.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  std::string s = b;
  if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s += ".0";
  return s;
}

// Appends one tile as hand-built JSON and leaves out the settings that the base name already
// implies, which keeps the map small. The calls share first, which decides the comma. Names go in
// unescaped, so they must hold no quotes or backslashes.
void append_tile(std::string& out, const World& w, int x, int y, int z, const Tile& t, bool& first) {
  // A zero base marks an empty cell. Returning before the separator is written avoids a stray
  // comma.
  if (!t.base) return;
  const std::string& base = w.name(t.base);
  // A base name needs a catalogue entry, as the result is used at once. An overlay may lack one
  // and then adds no damage.
  const TileKind* k = find_kind(base);
  bool walk = k->walkable;
  double speed = k->speed, dmg = k->damage;
  for (int i = 0; i < t.nov; ++i) {
    const std::string& o = w.name(t.ov[i]);
    if (blocks(o)) walk = false;
    // The highest damage counts, not the sum: a base of 2 under an overlay of 5 gives 5. Speed
    // comes from the base alone.
    if (const TileKind* ok = find_kind(o)) dmg = std::max(dmg, ok->damage);
  }
  // A blocked tile gets zero speed and damage. This has to come before the test below and the
  // output, which use both values.
  if (!walk) speed = 0.0, dmg = 0.0;
  bool derived_walk = name_rule_walkable(base);
  // Physics is written when walkability differs from the name rule, or when a walkable tile has
  // damage or a speed other than 1. A blocking overlay on a floor the rule calls walkable gives w
  // false, d 0.0 and s 0.0; a wall the rule already calls blocked gives nothing.
  bool need_physics = walk != derived_walk || (walk && (speed != 1.0 || dmg != 0.0));

  out += first ? "\n" : ",\n";
  first = false;
  out += '"';
  out += std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
  out += "\":{\"base\":\"" + base + '"';
  if (t.nov) {
    out += ",\"overlays\":[";
    for (int i = 0; i < t.nov; ++i) {
      if (i) out += ',';
      out += '"' + w.name(t.ov[i]) + '"';
    }
    out += ']';
  }
  if (t.safe) out += ",\"safe_zone\":true";
  // indoor has three states: a negative value leaves the matter to the name rule, while 0 and 1
  // are written only if they contradict it.
  if (t.indoor >= 0 && (t.indoor == 1) != name_rule_indoor(base))
    out += t.indoor ? ",\"is_indoor\":true" : ",\"is_indoor\":false";
  if (need_physics) {
    out += ",\"physics\":{\"w\":";
    out += walk ? "true" : "false";
    out += ",\"d\":" + num(dmg) + ",\"s\":" + num(speed) + "}";
  }
  if (t.mob) out += ",\"mob\":\"" + w.mob_names[t.mob] + '"';
  out += '}';
}

nlohmann::ordered_json quest_library() {
  using J = nlohmann::ordered_json;
  J q = J::object();
  auto add = [&](const std::string& id, const std::string& title, const std::string& type,
                 const std::string& desc, J req, int gold, int xp, J items, const std::string& reward_title) {
    J d = {{"title", title}, {"description", desc}, {"type", type},
           {"rewards", {{"gold", gold}, {"xp", xp}, {"items", items}}}, {"requirements", req}};
    if (!reward_title.empty()) d["reward_title"] = reward_title;
    q[id] = d;
  };
  // Class quests use their title as id, and the level list further down must spell it the same
  // way. Reward items are names from items() in data/gen_library.cpp.
  add("Torne-se o Monarca da Natureza", "Torne-se o Monarca da Natureza", "class",
      "As florestas a oeste da cidade estão tomadas por lobos e ursos. Prove o seu valor "
      "caçando-os e a Natureza reconhecerá o seu nome.",
      {{"mobs", {{"wolf", 40}, {"bear", 15}}}}, 3000, 6000, J::array({"Cristal de Agilidade"}),
      "Monarca da Natureza");
  add("Torne-se o Monarca do Gelo", "Torne-se o Monarca do Gelo", "class",
      "Nos campos gelados do nordeste vivem lobos de gelo e ursos polares. Enfrente o frio e "
      "volte vitorioso.",
      {{"mobs", {{"wolf_ice", 40}, {"bear_ice", 15}}}}, 5000, 12000,
      J::array({"Cristal de Max HP LVL1", "Rug Polar Bear"}), "Monarca do Gelo");
  add("Torne-se o Monarca do Deserto", "Torne-se o Monarca do Deserto", "class",
      "O Rei Escorpião governa as areias do sudeste. Atravesse o deserto, derrote formigas e "
      "najas e desafie o rei.",
      {{"mobs", {{"ant", 30}, {"naja", 20}}}, {"bosses", {{"scorpion", 1}}}}, 8000, 20000,
      J::array({"Cristal de Explosao"}), "Monarca do Deserto");
  add("Torne-se o Monarca do Fogo", "Torne-se o Monarca do Fogo", "class",
      "Os Servos Magos guardam as ruínas do velho forte ao norte, e o General Aredan comanda "
      "do seu salão. Queime a ordem deles até as cinzas.",
      {{"mobs", {{"mage_servant", 30}}}, {"bosses", {{"aredan", 1}}}}, 10000, 30000,
      J::array({"Cristal de Max HP LVL2", "Potion de Mana Grande"}), "Monarca do Fogo");
  add("Torne-se o Monarca das Sombras", "Torne-se o Monarca das Sombras", "class",
      "Somente quem comanda os mortos pode carregar este título. Possua as sombras de "
      "esqueletos do cemitério e derrote a Hydra Antiga do lago.",
      {{"shadows", {{"skeleton", 3}}}, {"bosses", {{"hydra", 1}}}}, 12000, 40000,
      J::array({"Runa Augmentum Damni"}), "Monarca das Sombras");
  add("daily_wolf_hunt", "Caça aos Lobos", "daily",
      "Os lobos da floresta andam atacando os viajantes. Cace 15 deles.",
      {{"mobs", {{"wolf", 15}}}}, 500, 800, J::array({"Potion de Vida"}), "");
  // A reward of two is listed twice, because the array holds names without counts.
  add("daily_rabbit_stew", "Ensopado de Coelho", "daily",
      "Quero fazer um ensopado para a festa da cidade. Cace 10 coelhos nos campos.",
      {{"mobs", {{"rabbit", 10}}}}, 150, 200, J::array({"Comida", "Comida"}), "");
  add("daily_bone_collector", "Ossos Inquietos", "daily",
      "Os esqueletos do cemitério não descansam. Derrote 12 deles antes do anoitecer.",
      {{"mobs", {{"skeleton", 12}}}}, 700, 1500, J::array({"Potion de Vida Grande"}), "");
  add("daily_ant_colony", "Colônia de Formigas", "daily",
      "As formigas do deserto estão cavando perto da estrada. Elimine 20 delas.",
      {{"mobs", {{"ant", 20}}}}, 1200, 4000, J::array({"Potion de Mana Grande"}), "");
  // The empty array still writes "items": [], so the rewards of each quest have the field.
  add("daily_potion_supply", "Estoque de Poções", "daily",
      "O curandeiro precisa de poções. Traga-me 5 Potions de Vida.",
      {{"items", {{"Potion de Vida", 5}}}}, 300, 300, J::array(), "");
  // Ankil offers a class quest from its level on, to awakened characters; the shadow quest
  // only to those who can own shadows.
  const std::pair<const char*, int> levels[] = {{"Torne-se o Monarca da Natureza", 5}, {"Torne-se o Monarca do Gelo", 15},
                                                {"Torne-se o Monarca do Deserto", 25}, {"Torne-se o Monarca do Fogo", 35},
                                                {"Torne-se o Monarca das Sombras", 40}};
  for (auto [id, level] : levels) {
    // q[id] would create a new quest with just these two fields if the id were misspelt. Daily
    // quests are not in the list and get neither field.
    q[id]["min_level"] = level;
    q[id]["classes"] = J::array({"Guerreiro", "Mago", "Arqueiro", "Necromante"});
  }
  // Has to follow the loop, which would otherwise put all four classes back.
  q["Torne-se o Monarca das Sombras"]["classes"] = J::array({"Necromante"});
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_world <out dir> [--large] [--seed N] [--map-name FILE]\n");
    return 2;
  }
  fs::path out = argv[1];
  int scale = 1;
  // render_map generates from this same number, so its pictures match a map made with the default
  // seed and the same scale.
  uint64_t seed = 20261220;
  std::string map_name = "custom_map.json";
  // An option that needs a value but comes last fails its i + 1 test and ends in the
  // unknown-argument error.
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--large")) scale = 2;
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
      char* end = nullptr;
      seed = std::strtoull(argv[++i], &end, 10);
      // strtoull stops at the first character it can't use, so "12x" leaves end on 'x' and is
      // refused.
      if (!end || *end) {
        std::fprintf(stderr, "[GEN WORLD] the seed must be a whole number: %s\n", argv[i]);
        return 2;
      }
    } else if (!std::strcmp(argv[i], "--map-name") && i + 1 < argc) {
      map_name = argv[++i];
    } else {
      std::fprintf(stderr, "[GEN WORLD] unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  auto t0 = std::chrono::steady_clock::now();
  World w;
  try {
    w = generate_world(seed, scale);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[GEN WORLD] %s\n", e.what());
    return 1;
  }

  std::string json;
  // The 40 bytes per cell are an estimate that cuts regrowth, not a limit. The cast comes first so
  // that the product is computed in size_t rather than int.
  json.reserve(static_cast<size_t>(w.w) * w.h * 40);
  json += '{';
  bool first = true;
  size_t count = 0;
  for (int y = w.y0; y < w.y0 + w.h; ++y)
    for (int x = w.x0; x < w.x0 + w.w; ++x) {
      // ground holds floor 7 row by row from the corner (x0, y0). In a world 100 wide, the cell
      // one row down and two across is 1 * 100 + 2 = 102.
      const Tile& t = w.ground[static_cast<size_t>(y - w.y0) * w.w + (x - w.x0)];
      if (t.base) ++count;
      append_tile(json, w, x, y, 7, t, first);
    }
  for (const auto& [k, t] : w.other) {
    if (t.base) ++count;
    // The keys run z, y, x, hence the reversed gets. first carries over from the ground loop, so
    // the comma between the two parts comes out right.
    append_tile(json, w, std::get<2>(k), std::get<1>(k), std::get<0>(k), t, first);
  }
  json += "\n}\n";

  // Write to a temporary name and rename, so a failed run never leaves half a file.
  std::error_code ec;
  fs::create_directories(out, ec);
  // ec is shared with create_directories, but rename sets it anew, so the result speaks for this
  // file alone. The inner block closes the stream before the rename.
  auto write = [&](const std::string& name, const std::string& text) {
    fs::path tmp = out / (name + ".tmp");
    {
      std::ofstream f(tmp, std::ios::binary);
      f << text;
      if (!f) {
        std::fprintf(stderr, "[GEN WORLD] cannot write %s\n", tmp.string().c_str());
        return false;
      }
    }
    fs::rename(tmp, out / name, ec);
    return !ec;
  };
  if (!write(map_name, json)) return 1;

  {
    nlohmann::ordered_json q;
    q["quests"] = quest_library();
    q["ankil_locations"] = nlohmann::ordered_json::array();
    for (auto [x, y, z] : w.ankil) q["ankil_locations"].push_back({x, y, z});
    q["houses"] = nlohmann::ordered_json::array();
    // Door and entry are fixed to floor 7, while the tiles bring their own z and may lie on other
    // floors.
    for (const House& h : w.houses) {
      nlohmann::ordered_json tiles = nlohmann::ordered_json::array();
      for (auto [x, y, z] : h.tiles) tiles.push_back({x, y, z});
      q["houses"].push_back({{"name", h.name}, {"town", "Main City"}, {"rent", h.rent},
                             {"door_x", h.door_x}, {"door_y", h.door_y}, {"door_z", 7},
                             {"door_direction", "HORIZONTAL"}, {"entry_x", h.entry_x},
                             {"entry_y", h.entry_y}, {"entry_z", 7}, {"tiles", tiles}});
    }
    if (!write("quests.json", q.dump(2) + "\n")) return 1;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The size is that of the map text alone, in millions of bytes; the time covers generation and
  // both writes.
  std::printf("[GEN WORLD] %s: %zu tiles, %.1f MB, %.2f s\n", map_name.c_str(), count,
              json.size() / 1e6, secs);
  return 0;
}
