/*
 * Finds fonts and pictures on disk and turns them into TTF fonts and SDL textures for the drawing
 * code. Fonts are opened first and need no window; textures need the renderer inside Graphics.
 * load_sprites fills the sprite map from fixed tables and then from the assets folder, and the
 * getters below look there first and load what is absent. The map keeps the first texture set
 * under a key, so the order of loading decides which picture a name shows. A picture that can't be
 * loaded becomes a plain coloured square, so a bad file shows up on screen instead of stopping the
 * client.
 */
#include "client/presentation/sprites.h"

#include <SDL2/SDL_image.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "protocol/records.h"

namespace tharvik {

namespace fs = std::filesystem;

// ---- fonts ----

TTF_Font* Fonts::get(std::string_view key) const {
  // Keys are matched exactly, case included. Null means either an unknown key or a font that could
  // not be opened, so callers have to check.
  if (key == "std") return std.get();
  if (key == "bar") return bar.get();
  if (key == "hud") return hud.get();
  if (key == "title") return title.get();
  if (key == "damage") return damage.get();
  if (key == "big") return big.get();
  if (key == "login") return login.get();
  return nullptr;
}

// Fontconfig answers with its nearest match, so the file may belong to another family than the one
// asked for. An empty string means that fontconfig did not start or that the match named no file.
std::string find_font_file(const std::string& family, bool bold) {
  if (!FcInit()) return {};
  std::string out;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddString(pat, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  // FcFontMatch expects a pattern that has been through both substitutions: the configuration's
  // aliases first, then defaults for whatever is still unset.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  if (match) {
    FcChar8* file = nullptr;
    // The string belongs to the matched pattern, so it is copied into out before that pattern is
    // destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
      out = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return out;
}

namespace {

// The pointer to member lets one loop open each font of the table and put it in its own slot.
struct FontSpec {
  FontPtr Fonts::*member;
  int size;
  bool bold;
};
// Sizes are the point sizes handed to TTF_OpenFont. A font added to Fonts needs a row here to be
// opened, and a line in Fonts::get to be found by key.
constexpr FontSpec FONT_TABLE[] = {
    {&Fonts::std, 12, false},   {&Fonts::bar, 10, true},  {&Fonts::hud, 14, true},   {&Fonts::title, 18, true},
    {&Fonts::damage, 24, true}, {&Fonts::big, 50, true},  {&Fonts::login, 32, true},
};

// The font shipped in the install folder, else the system's copy of it.
std::string default_font_file() {
  // The error code overload reports an unreadable path as "not a file" instead of throwing.
  std::error_code ec;
  for (const char* f : {"assets/fonts/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
    if (fs::is_regular_file(f, ec)) return f;
  return find_font_file("DejaVu Sans", false);
}

}  // namespace

// Works in two passes. The first wants both Arial files and each size from them; a single failure
// drops the whole set, and the second pass reopens the full table from one default file, so the
// two sets never mix. Returns false when a slot is still null at the end.
bool init_fonts(Fonts& fonts) {
  // TTF_Init counts its calls, so a second run must not add a start that no TTF_Quit would
  // balance.
  if (!TTF_WasInit() && TTF_Init() != 0) {
    std::printf("[GPU] TTF_Init falhou: %s\n", TTF_GetError());
    return false;
  }
  std::string regular = find_font_file("Arial", false), bold = find_font_file("Arial", true);
  bool ok = !regular.empty() && !bold.empty();
  // Stops at the first font that fails, since the second pass replaces those already opened; reset
  // closes them.
  for (const FontSpec& f : FONT_TABLE) {
    if (!ok) break;
    (fonts.*f.member).reset(TTF_OpenFont((f.bold ? bold : regular).c_str(), f.size));
    if (!(fonts.*f.member)) ok = false;
  }
  if (ok) return true;
  fonts.fell_back = true;
  std::string def = default_font_file();
  bool all = true;
  // One file serves regular and bold alike here, so the bold flag is ignored. The loop goes on
  // after a failure, leaving the sizes that do open usable.
  for (const FontSpec& f : FONT_TABLE) {
    (fonts.*f.member).reset(def.empty() ? nullptr : TTF_OpenFont(def.c_str(), f.size));
    if (!(fonts.*f.member)) all = false;
  }
  if (!all) std::printf("[GPU] Nenhuma fonte disponível: %s\n", TTF_GetError());
  return all;
}

// ---- names ----

std::string lower_case(std::string_view name) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which the bytes
  // of UTF-8 accented letters are where char is signed. Work is byte by byte, so the length never
  // changes.
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Drops underscores and spaces and lowers the rest, so different spellings meet in one key:
// "Sand_Floor 2" and "sandfloor2" both give "sandfloor2".
std::string folded_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != '_' && c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- sprite map ----

SDL_Texture* SpriteMap::get(std::string_view key) const {
  // The index holds a position in textures_, which runs parallel to keys_ and lowered_keys_. Null
  // comes back for an unknown key and also for a key that was set with a null texture.
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : textures_[it->second];
}

// Ownership is kept apart from the keys, so one texture can stand under several names and still be
// freed once. Null is passed through and not stored.
SDL_Texture* SpriteMap::own(TexturePtr t) {
  SDL_Texture* raw = t.get();
  if (raw) owned_.push_back(std::move(t));
  return raw;
}

// The first texture set under a key stays, and later calls return that one instead of their
// argument. Callers should therefore go on with the returned pointer, not the one they passed.
SDL_Texture* SpriteMap::set(std::string_view key, SDL_Texture* t) {
  std::string k(key);
  auto it = index_.find(k);
  if (it != index_.end()) return textures_[it->second];
  // The position is taken before the three vectors grow. They must gain one entry each, in step,
  // or the index would point at another key's texture.
  index_.emplace(k, keys_.size());
  lowered_keys_.push_back(lower_case(k));
  keys_.push_back(std::move(k));
  textures_.push_back(t);
  return t;
}

// Scans in the order the keys were set, so the earliest match wins. With lowered true the needle
// must already be lower case, because only the keys are lowered. An empty needle matches the first
// key.
SDL_Texture* SpriteMap::first_containing(std::string_view needle, bool lowered) const {
  const auto& ks = lowered ? lowered_keys_ : keys_;
  for (std::size_t i = 0; i < ks.size(); ++i)
    if (ks[i].find(needle) != std::string::npos) return textures_[i];
  return nullptr;
}

// ---- loading ----

namespace {

// A width or height of zero or less becomes 32, so a missing picture of unknown size gives a 32x32
// square. The colour is always fully opaque.
SDL_Texture* solid_square(Graphics& g, int w, int h, Color c) {
  SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w > 0 ? w : 32, h > 0 ? h : 32, 32, SDL_PIXELFORMAT_ARGB8888));
  if (!s) return nullptr;
  SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, c.r, c.g, c.b, 255));
  return g.sprites.own(TexturePtr(SDL_CreateTextureFromSurface(g.renderer(), s.get())));
}

// Outside picture paths stay inside the assets folder.
bool safe_relative(const std::string& file) {
  // Only the text of the path is judged, part by part: "icons/../a.png" is refused although it
  // leads back into the folder, while "a..b.png" passes because no whole part is "..".
  fs::path p(file);
  if (p.is_absolute() || p.has_root_name()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return !file.empty();
}

// Every pixel's alpha is 255 (the surface is ARGB8888).
bool fully_opaque(SDL_Surface* s) {
  // Another pixel format or a surface that needs locking counts as not opaque. The caller then
  // blends it, which is slower but draws the same picture.
  if (s->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_MUSTLOCK(s)) return false;
  for (int y = 0; y < s->h; ++y) {
    // Rows are reached through the pitch, in bytes, because a row may be padded beyond its visible
    // pixels.
    const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x)
      if ((row[x] >> 24) != 0xFF) return false;
  }
  return true;
}

// Returns null for a refused path, a missing or unreadable file and a failed conversion alike;
// safe_load turns that null into the coloured square.
SDL_Texture* load_file(Graphics& g, const std::string& file, int w, int h) {
  if (!safe_relative(file)) return nullptr;
  std::string path = g.assets_dir + "/" + file;
  SurfacePtr s(IMG_Load(path.c_str()));
  if (!s) return nullptr;
  // Pictures are kept in the window's own pixel order: the software renderer then blends them
  // on its fast path instead of converting every pixel of every copy.
  if (s->format->format != SDL_PIXELFORMAT_ARGB8888) {
    s.reset(SDL_ConvertSurfaceFormat(s.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    if (!s) return nullptr;
  }
  // Scaling happens only when both sizes are given and differ from the picture's own; 0 for either
  // keeps the picture as it is. The stretch needs both surfaces in the same 32-bit format.
  if (w > 0 && h > 0 && (s->w != w || s->h != h)) {
    SurfacePtr src(SDL_ConvertSurfaceFormat(s.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!src || !dst || SDL_SoftStretchLinear(src.get(), nullptr, dst.get(), nullptr) != 0) return nullptr;
    s = std::move(dst);
  }
  // The texture gets its own copy of the pixels, so the surface may go when this function returns.
  TexturePtr t(SDL_CreateTextureFromSurface(g.renderer(), s.get()));
  if (!t) return nullptr;
  // An opaque picture (most ground tiles) is copied, not blended: the same pixels for a
  // fraction of the software renderer's work. Code that fades a picture sets blending itself.
  SDL_SetTextureBlendMode(t.get(), fully_opaque(s.get()) ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  return g.sprites.own(std::move(t));
}

// Lets load_sprites tell an absent optional picture from a present one, so that it can reuse a
// related texture where safe_load would give a square.
bool asset_exists(const Graphics& g, const std::string& file) {
  std::error_code ec;
  return fs::is_regular_file(g.assets_dir + "/" + file, ec);
}

// The file is loaded before set looks at the key. Putting a key twice would load and keep a second
// texture that this key never shows.
void put(Graphics& g, const std::string& key, const std::string& file, Color c, int w = 0, int h = 0) {
  g.sprites.set(key, safe_load(g, file, w, h, c));
}

}  // namespace

// The fallback takes the requested size, not the missing picture's. Null is returned only when the
// square can't be made either.
SDL_Texture* safe_load(Graphics& g, const std::string& file, int w, int h, Color fallback) {
  if (SDL_Texture* t = load_file(g, file, w, h)) return t;
  return solid_square(g, w, h, fallback);
}

// The fixed tables go first because the first texture under a key stays: their sizes and fallback
// colours then win over the folder scan at the end, which only adds names still free.
void load_sprites(Graphics& g) {
  // For pictures whose key is the file name without ".png".
  auto same = [&](std::initializer_list<const char*> keys, Color c) {
    for (const char* k : keys) put(g, k, std::string(k) + ".png", c);
  };
  same({"training_dummy_h", "training_dummy_l", "training_dummy_r"}, {0, 255, 255});
  put(g, "door_closed", "door_horizontal_closed.png", {100, 50, 0});
  put(g, "door_open", "door_horizontal_open.png", {100, 50, 0});
  put(g, "door_v_closed", "door_vertical_closed.png", {100, 50, 0});
  put(g, "door_v_open", "door_vertical_open.png", {100, 50, 0});
  put(g, "floor", "floor.png", {100, 100, 100});
  put(g, "floor2", "floor2.png", {119, 119, 119});
  put(g, "mazewall", "wall.png", {55, 55, 55});
  put(g, "mazewall2", "wall2.png", {50, 50, 50});
  put(g, "mazewall3", "wall3.png", {160, 82, 45});
  for (int i = 4; i <= 11; ++i) put(g, "mazewall" + std::to_string(i), "wall" + std::to_string(i) + ".png", {205, 133, 63});
  put(g, "mazewallmarmore", "wall_marmore.png", {55, 55, 55});
  put(g, "mazewallmarmore2", "wall_marmore2.png", {50, 50, 50});
  put(g, "mazewallmarmore3", "wall_marmore3.png", {160, 82, 45});
  for (int i = 4; i <= 8; ++i)
    put(g, "mazewallmarmore" + std::to_string(i), "wall_marmore" + std::to_string(i) + ".png", {205, 133, 63});
  const std::pair<const char*, const char*> decor[] = {
      {"bed", "decor_bed.png"},         {"floororange", "floor_out_orange.png"},
      {"lamppost", "lamp_post.png"},    {"floordecormusgo", "decor_musgo.png"},
      {"floordecortrincado", "decor_rachado_stone.png"}, {"parkbench1", "decor_banco.png"},
      {"parkbench2", "decor_banco2.png"}};
  for (auto& [k, f] : decor) put(g, k, f, {205, 133, 63});
  put(g, "sandfloor", "sand_floor.png", {255, 200, 150});
  for (int i = 1; i <= 4; ++i) put(g, "sandfloor" + std::to_string(i), "sand_floor" + std::to_string(i) + ".png", {255, 200, 150});
  put(g, "water", "water.png", {0, 0, 255});
  const std::pair<const char*, const char*> hot[] = {
      {"lava", "lava.png"},           {"rugbear", "rug_bear.png"},          {"rugpolarbear", "rug_polar_bear.png"},
      {"rugwolf", "rug_wolf.png"},    {"tablewood", "table_wood.png"},      {"tablewoodbig", "table_wood_big_inf.png"},
      {"floorredrug", "floor_red_rug.png"}, {"floorclaire", "floor_claire.png"}, {"floorchez", "floor_chez.png"},
      {"floorwood2", "floor_wood.png"}, {"bonfire", "bonfire.png"},       {"bridgewoodtop", "bridge_wood_top.png"},
      {"bridgewoodinf", "bridge_wood_inf.png"}};
  for (auto& [k, f] : hot) put(g, k, f, {255, 100, 0});
  const std::pair<const char*, const char*> earth[] = {
      {"mud", "mud.png"},     {"floorice", "ice.png"}, {"dirt1", "dirt1.png"}, {"dirt1dark", "dirt1_2.png"},
      {"dirt2", "dirt2.png"}, {"dirt3", "dirt3.png"},  {"dirt4", "dirt4.png"}, {"dirt5", "dirt5.png"}};
  for (auto& [k, f] : earth) put(g, k, f, {100, 50, 0});
  put(g, "safezone", "stone.png", {100, 255, 100});
  put(g, "border", "cobble.png", {200, 200, 200});
  put(g, "indoor", "wood.png", {139, 69, 19});
  put(g, "roof", "roof.png", {40, 40, 40});
  put(g, "grass1", "grass1.png", {0, 128, 0});
  put(g, "grass3", "floor3.png", {0, 128, 0});
  put(g, "snowpile", "snow_pile.png", {255, 100, 0});
  put(g, "bush1", "bush1.png", {0, 50, 0});
  put(g, "bush2", "bush2.png", {0, 50, 0});
  put(g, "snow", "snow.png", {245, 245, 245});
  put(g, "pinesnow", "tree_pine_snow.png", {255, 255, 255});
  put(g, "treenormal", "tree_normal.png", {34, 139, 34});
  put(g, "treenormal2", "tree_normal2.png", {245, 245, 245});
  put(g, "treepine2", "tree_pine_autumn.png", {245, 245, 245});
  put(g, "snowman", "snowman.png", {255, 255, 255});
  put(g, "borderwater", "border_water.png", {0, 0, 175});
  put(g, "water2", "water2.png", {0, 49, 83});
  put(g, "sand", "sand.png", {210, 180, 140});
  put(g, "decorcristal", "decor_cristals.png", {60, 30, 0});
  put(g, "decorcristal2", "decor_cristals3.png", {50, 25, 0});
  put(g, "decorcristal3", "decor_cristals2.png", {40, 20, 0});
  put(g, "monolitoone", "monolito_one.png", {0, 50, 0});
  same({"spell_heal"}, {0, 255, 255});
  same({"spell_explosion_1"}, {255, 100, 0});
  same({"spell_perfect_def", "spell_song_of_fire", "spell_ray_of_light", "spell_acceleration"}, {200, 200, 255});
  same({"icon_spell_heal"}, {0, 200, 200});
  same({"icon_spell_explosion_1"}, {200, 50, 0});
  same({"icon_spell_perfect_def", "icon_spell_shadow", "icon_spell_song_of_fire", "icon_spell_ray_of_light",
        "icon_spell_acceleration"},
       {100, 100, 250});

  // Keys carry the direction in capitals and file names in small letters. Both arrays are read
  // with the same index, so their order must agree.
  static const char* DIRS[] = {"UP", "DOWN", "LEFT", "RIGHT"};
  static const char* DIRS_LOWER[] = {"up", "down", "left", "right"};
  struct Sized {
    const char* name;
    int w, h;
  };
  static const Sized SHADOW_SIZES[] = {{"rabbit", 24, 24},       {"wolf", 32, 48},    {"wolf_ice", 32, 48},
                                       {"skeleton", 48, 48},     {"bear", 48, 64},    {"bear_ice", 48, 64},
                                       {"mage_servant", 64, 64}, {"naja", 48, 32},    {"ant", 24, 24},
                                       {"scorpion", 128, 128},   {"hydra", 128, 128}, {"aredan", 64, 64},
                                       {"zarion", 64, 64}};
  // Makes four keys for each creature, scaled to the table's size: "shadow_wolf_UP" comes from
  // "wolf_shadow_up.png" at 32x48.
  for (const Sized& c : SHADOW_SIZES)
    for (int d = 0; d < 4; ++d)
      put(g, std::string("shadow_") + c.name + "_" + DIRS[d], std::string(c.name) + "_shadow_" + DIRS_LOWER[d] + ".png",
          {50, 0, 50}, c.w, c.h);
  const std::pair<const char*, Color> skins[] = {{"player_m1", {0, 0, 200}},
                                                 {"player_m2", {0, 0, 100}},
                                                 {"player_f1", {200, 0, 0}},
                                                 {"player_f2", {200, 100, 100}}};
  // Same scheme for the player skins, each scaled to 32x48: "player_m1_LEFT" comes from
  // "player_m1_left.png".
  for (auto& [skin, c] : skins)
    for (int d = 0; d < 4; ++d)
      put(g, std::string(skin) + "_" + DIRS[d], std::string(skin) + "_" + DIRS_LOWER[d] + ".png", c, 32, 48);

  const std::tuple<const char*, const char*, Color> singles[] = {
      {"dead", "dead.png", {50, 0, 0}},
      {"item", "item.png", {255, 215, 0}},
      {"gold", "gold.png", {255, 255, 0}},
      {"table_wood", "table_wood.png", {139, 69, 19}},
      {"staircase_stone_up", "staircase_stone_up.png", {100, 100, 100}},
      {"staircase_stone_down", "staircase_stone_down.png", {50, 50, 50}},
      {"staircase_wood_up", "staircase_wood_up.png", {139, 69, 19}},
      {"staircase_wood_down", "staircase_wood_down.png", {100, 50, 10}},
      {"magic_book", "magic_book.png", {100, 50, 200}},
      {"anvil", "anvil.png", {100, 100, 100}},
      {"merchant_npc", "merchant_potions.png", {0, 100, 0}},
      {"merchant_magic", "merchant_magic.png", {50, 0, 100}},
      {"mercahnt_critals", "mercahnt_critals.png", {50, 0, 100}},
      {"merchant_general", "merchant_general.png", {50, 0, 100}},
      {"ankil_npc", "ankil.png", {220, 20, 60}},
      {"merchant_armor", "merchant_armor.png", {150, 150, 150}},
      {"merchant_weapon", "merchant_weapon.png", {150, 50, 50}},
      {"melissa_npc", "melissa.png", {255, 100, 200}},
      {"merchant_floors", "merchant_floors.png", {150, 100, 50}},
      {"merchant_decorations", "merchant_decorations.png", {150, 100, 50}},
      {"merchant_orbcoins", "merchant_orbcoins.png", {255, 215, 0}},
      {"class_guerreiro", "class_guerreiro.png", {150, 50, 50}},
      {"class_mago", "class_mago.png", {50, 50, 150}},
      {"class_arqueiro", "class_arqueiro.png", {50, 150, 50}},
      {"class_necromante", "class_necromante.png", {100, 50, 100}},
  };
  for (auto& [k, f, c] : singles) put(g, k, f, c);

  // No size is passed, so these pictures keep their own dimensions.
  same({"iron_sword_attack", "iron_sword_sheet", "iron_sword_idle", "iron_sword_walk", "wood_sword_attack",
        "wood_sword_idle", "wood_sword_walk", "lava_sword_attack", "lava_sword_idle", "lava_sword_walk",
        "bow_attack", "bow_idle", "bow_walk", "iron_dagger_l_attack", "iron_dagger_r_attack",
        "iron_dagger_l_idle", "iron_dagger_r_idle", "iron_dagger_l_walk", "iron_dagger_r_walk",
        "arrow_steel_idle", "arrow_steel_attack", "arrow_steel_walk", "arrow_steel_sheet", "arrow_jade_idle",
        "arrow_jade_attack", "arrow_jade_walk", "arrow_jade_sheet"},
       {255, 0, 255});

  static const char* ANIMATED[] = {"hydra",    "scorpion",  "aredan",   "zarion",       "rabbit",    "wolf",
                                   "bear",     "skeleton",  "wolf_ice", "bear_ice",     "mage_servant", "naja",
                                   "ant",      "player_m1", "player_m2", "player_f1",   "player_f2"};
  static const char* ACTIONS[] = {"idle", "walk", "attack", "cast"};
  // Each name gets its base key and a key for every action, whether or not the files exist, so a
  // lookup needs no fallback of its own.
  for (const char* name : ANIMATED) {
    std::string n(name);
    SDL_Texture* base = g.sprites.set(n, safe_load(g, n + ".png", 0, 0, {255, 0, 255}));
    for (const char* a : ACTIONS) {
      std::string f = n + "_" + a + ".png";
      // An absent action file shares the base texture: without "wolf_cast.png", "wolf_cast" shows
      // the same texture as "wolf".
      g.sprites.set(n + "_" + a, asset_exists(g, f) ? safe_load(g, f, 0, 0, {255, 0, 255}) : base);
    }
    // The player skins get no shadow keys here. For the others an absent shadow falls back to the
    // base, and an absent shadow action falls back to the shadow.
    if (n.find("player") != std::string::npos) continue;
    SDL_Texture* shadow = g.sprites.set(
        n + "_shadow", asset_exists(g, n + "_shadow.png") ? safe_load(g, n + "_shadow.png", 0, 0, {255, 0, 255}) : base);
    for (const char* a : ACTIONS) {
      std::string f = n + "_shadow_" + a + ".png";
      g.sprites.set(n + "_shadow_" + a, asset_exists(g, f) ? safe_load(g, f, 0, 0, {255, 0, 255}) : shadow);
    }
  }

  std::error_code ec;
  // Without the folder there is nothing to scan; the keys set so far remain, with squares for
  // their pictures.
  if (!fs::is_directory(g.assets_dir, ec)) return;
  std::vector<std::string> names;
  // Only the top level is read. Pictures in subfolders are loaded when get_item_image first asks
  // for them.
  for (const auto& entry : fs::directory_iterator(g.assets_dir, ec)) {
    std::string name = entry.path().filename().string();
    // The length test drops a file named just ".png", whose key would be empty. The ending is
    // compared with its case, so "A.PNG" is passed over.
    if (name.size() > 4 && name.ends_with(".png") && entry.is_regular_file(ec)) names.push_back(name);
  }
  // Sorted, so the substring lookups of the world view find the same key on every machine.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string key = name.substr(0, name.size() - 4), folded = folded_name(key);
    // A file is skipped only when both its names are taken. "sand_floor.png" is loaded again here:
    // "sandfloor" already has its texture from the table and keeps it, while "sand_floor" is still
    // free and gets the new one.
    if (g.sprites.contains(key) && g.sprites.contains(folded)) continue;
    SDL_Texture* t = safe_load(g, name, 0, 0, {255, 0, 255});
    g.sprites.set(key, t);
    g.sprites.set(folded, t);
  }
}

// ---- getters ----

SDL_Texture* get_item_image(Graphics& g, const WireValue& item) {
  // Anything but a map, nil included, shows the generic item picture; so does a map without an
  // image_path, through the default.
  if (!item.is_map()) return g.sprites.get("item");
  std::string file = get_str(item, "image_path", "item");
  if (!file.ends_with(".png")) file += ".png";
  // The suffix is added if absent and then cut off, so "food" and "food.png" lead to the same key.
  std::string key = file.substr(0, file.size() - 4);
  if (SDL_Texture* t = g.sprites.get(key)) return t;
  // The result is stored even when it is the grey square, so a missing file is not sought on disk
  // again at every draw.
  return g.sprites.set(key, safe_load(g, file, 0, 0, {200, 200, 200}));
}

// Treats a picture wider than it is high as a strip of frames and cuts out the leftmost square:
// 128x32 gives a 32x32 icon. A square or tall picture is returned whole.
SDL_Texture* get_item_icon(Graphics& g, const WireValue& item) {
  SDL_Texture* img = get_item_image(g, item);
  if (!img) return nullptr;
  auto [w, h] = texture_size(img);
  if (w <= h) return img;
  // The key is the item's name, not its picture, so items of one name share the icon made first,
  // and those without a name share one under "unknown".
  std::string key = "icon_cached_" + get_str(item, "name", "unknown");
  if (SDL_Texture* t = g.sprites.get(key)) return t;
  int side = std::max(1, h);
  SDL_Renderer* r = g.renderer();
  TexturePtr icon(SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, side, side));
  // An icon may be asked for while something else is being drawn to, so the current target is
  // remembered and put back afterwards.
  SDL_Texture* previous = SDL_GetRenderTarget(r);
  // Switching the target comes last in the chain: if any step fails, the target has not moved and
  // there is nothing to restore.
  bool ok = icon && SDL_SetTextureBlendMode(icon.get(), SDL_BLENDMODE_BLEND) == 0 &&
            SDL_SetRenderTarget(r, icon.get()) == 0;
  if (ok) {
    Uint8 cr, cg, cb, ca;
    SDL_GetRenderDrawColor(r, &cr, &cg, &cb, &ca);
    // A new target texture has undefined contents, so it is cleared to full transparency. The
    // renderer's draw colour is saved before and restored right after, since later drawing may
    // rely on it.
    SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
    SDL_RenderClear(r);
    SDL_SetRenderDrawColor(r, cr, cg, cb, ca);
    SDL_Rect sq{0, 0, side, side};
    // Drawn at once, outside any frame list: the icon is made now, not with the frame.
    note_texture_change();
    // The outcome is kept and not acted on yet, so the target is restored whether or not the copy
    // worked.
    ok = SDL_RenderCopy(r, img, &sq, &sq) == 0;
    SDL_SetRenderTarget(r, previous);
  }
  // On failure the whole picture serves as the icon. Nothing is stored under the key, so the next
  // call tries again, and the unfinished texture is freed on return.
  if (!ok) {
    std::printf("[GPU] Falha ao extrair icone de %s: %s\n", get_str(item, "name", "unknown").c_str(), SDL_GetError());
    return img;
  }
  return g.sprites.set(key, g.sprites.own(std::move(icon)));
}

// Links spell names to sprite keys. Each key must be one that load_sprites sets, because
// get_spell_image only looks keys up and loads nothing.
const std::vector<SpellIcon> SPELL_ICON_MAP{
    {"Cura Total", "icon_spell_heal"},
    {"Explosao One", "icon_spell_explosion_1"},
    {"Defesa Perfeita", "icon_spell_perfect_def"},
    {"Invocacao Das Sombras", "icon_spell_shadow"},
    {"Cancao do Fogo", "icon_spell_song_of_fire"},
    {"Raio de Luz", "icon_spell_ray_of_light"},
    {"Aceleracao", "icon_spell_acceleration"},
};

// The name must match the table exactly, in case and spelling; any other gives null.
SDL_Texture* get_spell_image(Graphics& g, std::string_view spell_name) {
  for (const SpellIcon& s : SPELL_ICON_MAP)
    if (spell_name == s.spell) return g.sprites.get(s.sprite);
  return nullptr;
}

// Finds an icon from a record if there is one, else from a bare name by building a small record
// for the same getter. Any caching is the getter's; this function keeps nothing.
SDL_Texture* get_cached_icon(std::string_view content_name, const ImageGetter& getter, const WireValue* item) {
  if (!getter) return nullptr;
  // A null for the real record is not final: the search goes on by name.
  if (item)
    if (SDL_Texture* t = getter(*item)) return t;
  // Names whose file differs from their own spelling are listed; the rest follow the rule of lower
  // case with underscores for spaces, so "Iron Sword" gives "iron_sword.png".
  std::string lower = lower_case(content_name), file;
  if (lower == "potion de vida")
    file = "health_potion.png";
  else if (lower == "potion de vida grande")
    file = "health_potion_large.png";
  else if (lower == "potion de mana")
    file = "mana_potion.png";
  else if (lower == "potion de mana grande")
    file = "mana_potion_large.png";
  else if (lower == "food" || lower == "comida")
    file = "food.png";
  else {
    file = lower;
    std::replace(file.begin(), file.end(), ' ', '_');
    file += ".png";
  }
  // The name keeps its original case, because get_item_icon builds its cache key from it.
  return getter(WireValue::map({{"name", std::string(content_name)}, {"image_path", file}}));
}

// Rows are directions and columns are animation frames. On a 128x192 sheet with 32x48 frames, LEFT
// and frame 2 give row 1 and x = 64, so the rectangle is (64, 48, 32, 48).
Rect get_sprite_frame(int sheet_w, int sheet_h, std::string_view direction, int frame_index, int fw, int fh) {
  static const std::pair<std::string_view, int> ROWS[] = {{"DOWN", 0},      {"LEFT", 1},       {"RIGHT", 2},
                                                          {"UP", 3},        {"DOWN_LEFT", 4},  {"DOWN_RIGHT", 5},
                                                          {"UP_LEFT", 6},   {"UP_RIGHT", 7}};
  // An unknown direction stays on row 0, the same as DOWN.
  int row = 0;
  for (auto& [d, r] : ROWS)
    if (d == direction) row = r;
  // A frame height of zero or less counts as one row, which avoids the division by zero.
  int rows = std::max(1, fh > 0 ? sheet_h / fh : 1);
  // Sheets with fewer rows lack the diagonals, so these borrow the matching side: with 4 rows
  // UP_LEFT (6) becomes 1, the LEFT row. A straight direction beyond the sheet falls back to row
  // 0.
  if (row >= rows) {
    if (direction == "DOWN_LEFT" || direction == "UP_LEFT")
      row = 1;
    else if (direction == "DOWN_RIGHT" || direction == "UP_RIGHT")
      row = 2;
    else
      row = 0;
  }
  // Wide arithmetic: a frame counter from a broken record must not overflow.
  std::int64_t x = std::int64_t(frame_index) * fw;
  // An index outside the sheet shows the first frame and does not wrap: with four 32-pixel frames,
  // frame 5 gives x = 160, past 128, so x becomes 0 and not 32.
  if (x < 0 || x + fw > sheet_w) x = 0;
  return Rect{static_cast<int>(x), row * fh, fw, fh};
}

Rect get_sprite_frame(SDL_Texture* sheet, std::string_view direction, int frame_index, int fw, int fh) {
  auto [w, h] = texture_size(sheet);
  return get_sprite_frame(w, h, direction, frame_index, fw, fh);
}

}  // namespace tharvik
