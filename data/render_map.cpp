// Draws a region of the sample world top-down from the generated pictures, the way the client
// composes a frame on floor 7 (ground, flat overlays, depth-sorted objects and figures, then the
// two floors above shifted up-left), so the art and the map can be looked at without a client.
//   render_map <game dir> <out.png> <x> <y> <w> <h> [--large]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "art.h"
#include "sample_names.h"
#include "tile_catalog.h"
#include "world_gen.h"

using namespace tharvik_data;
namespace fs = std::filesystem;

namespace {

// Loads pictures on first use and keeps them. main stores the returned pointers until it draws,
// which works because std::map doesn't move its entries when more are added.
struct Pictures {
  fs::path dir;
  std::map<std::string, Img> cache;
  std::vector<std::string> keys;  // every picture name, for the substring lookup
  const Img* get(const std::string& key) {
    auto it = cache.find(key);
    // Width 0 marks a picture that failed to load earlier, so a missing file is tried on disk only
    // once.
    if (it != cache.end()) return it->second.w ? &it->second : nullptr;
    Img img;
    if (!load_png((dir / (key + ".png")).string(), img)) img = Img();
    auto& slot = cache[key] = std::move(img);
    return slot.w ? &slot : nullptr;
  }
  // The fixed catalogue's keys whose file name differs from the key.
  std::string alias(const std::string& folded) {
    static const std::map<std::string, std::string> A = {
        {"mazewall", "wall"}, {"mazewall2", "wall2"}, {"mazewall3", "wall3"}, {"mazewall4", "wall4"},
        {"mazewall5", "wall5"}, {"mazewall6", "wall6"}, {"mazewall7", "wall7"}, {"mazewall8", "wall8"},
        {"mazewall9", "wall9"}, {"mazewall10", "wall10"}, {"mazewall11", "wall11"},
        {"mazewallmarmore", "wall_marmore"}, {"mazewallmarmore2", "wall_marmore2"}, {"mazewallmarmore3", "wall_marmore3"},
        {"mazewallmarmore4", "wall_marmore4"}, {"mazewallmarmore5", "wall_marmore5"}, {"mazewallmarmore6", "wall_marmore6"},
        {"mazewallmarmore7", "wall_marmore7"}, {"mazewallmarmore8", "wall_marmore8"}, {"bed", "decor_bed"},
        {"floororange", "floor_out_orange"}, {"lamppost", "lamp_post"}, {"floordecormusgo", "decor_musgo"},
        {"floordecortrincado", "decor_rachado_stone"}, {"parkbench1", "decor_banco"}, {"parkbench2", "decor_banco2"},
        {"sandfloor", "sand_floor"}, {"sandfloor1", "sand_floor1"}, {"sandfloor2", "sand_floor2"},
        {"sandfloor3", "sand_floor3"}, {"sandfloor4", "sand_floor4"}, {"rugbear", "rug_bear"},
        {"rugpolarbear", "rug_polar_bear"}, {"rugwolf", "rug_wolf"}, {"tablewood", "table_wood"},
        {"tablewoodbig", "table_wood_big_inf"}, {"floorredrug", "floor_red_rug"}, {"floorclaire", "floor_claire"},
        {"floorchez", "floor_chez"}, {"floorwood2", "floor_wood"}, {"bridgewoodtop", "bridge_wood_top"},
        {"bridgewoodinf", "bridge_wood_inf"}, {"floorice", "ice"}, {"dirt1dark", "dirt1_2"}, {"safezone", "stone"},
        {"border", "cobble"}, {"indoor", "wood"}, {"grass3", "floor3"}, {"snowpile", "snow_pile"},
        {"pinesnow", "tree_pine_snow"}, {"treenormal", "tree_normal"}, {"treenormal2", "tree_normal2"},
        {"treepine2", "tree_pine_autumn"}, {"borderwater", "border_water"}, {"monolitoone", "monolito_one"},
        {"decorcristal", "decor_cristals"}, {"decorcristal2", "decor_cristals3"}, {"decorcristal3", "decor_cristals2"}};
    auto it = A.find(folded);
    return it == A.end() ? "" : it->second;
  }
  // Tries the alias, the name as given, its lower-case and folded forms, and last the first entry
  // in keys whose folded form contains the folded name. keys must be sorted beforehand, or that
  // last step would depend on directory order. After a miss the caller gets the floor picture or
  // null, as it asked.
  const Img* lookup(const std::string& name, bool floor_fallback) {
    std::string f = fold(name);
    if (auto a = alias(f); !a.empty())
      if (const Img* p = get(a)) return p;
    for (const std::string& k : {name, lower(name), f})
      if (const Img* p = get(k)) return p;
    // Names of one or two characters are kept out of the substring search, where they would match
    // many unrelated pictures.
    if (f.size() > 2)
      for (const std::string& k : keys)
        if (fold(k).find(f) != std::string::npos)
          if (const Img* p = get(k)) return p;
    return floor_fallback ? get("floor") : nullptr;
  }
};

// Copies pixels one to one. It does no clipping and passes on coordinates outside the target,
// which the margins in main produce, so bounds are left to put.
void draw(Img& dst, const Img& src, int x, int y, int sx, int sy, int sw, int sh) {
  for (int j = 0; j < sh; ++j)
    for (int i = 0; i < sw; ++i) dst.put(x + i, y + j, src.get(sx + i, sy + j));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: render_map <game dir> <out.png> <x> <y> <w> <h> [--large]\n");
    return 2;
  }
  Pictures pics{fs::path(argv[1]) / "assets", {}, {}};
  for (auto& e : fs::directory_iterator(pics.dir))
    if (e.path().extension() == ".png") pics.keys.push_back(e.path().stem().string());
  std::sort(pics.keys.begin(), pics.keys.end());
  int X = std::atoi(argv[3]), Y = std::atoi(argv[4]), W = std::atoi(argv[5]), H = std::atoi(argv[6]);
  // The flag is read only as the seventh argument, after the height.
  int scale = argc > 7 && !std::strcmp(argv[7], "--large") ? 2 : 1;
  World w = generate_world(20261220, scale);
  const int ts = 32;
  // Sizes are given in tiles, so a region of 20 by 15 makes a picture of 640 by 480 pixels.
  Img out(W * ts, H * ts, rgb(10, 10, 10));
  auto sx = [&](int x) { return (x - X) * ts; };
  auto sy = [&](int y) { return (y - Y) * ts; };

  // key is the depth, based on the lower edge of the tile in world pixels. x and y are the target
  // position, and the remaining numbers select the part of the picture to copy.
  struct Obj {
    double key;
    const Img* img;
    int x, y, srcx, srcy, sw, sh;
  };
  std::vector<Obj> objs;
  auto flat = [](const std::string& n) {
    std::string f = fold(n);
    for (const char* k : {"staircase", "rug", "bridge", "table", "bed", "bench"})
      if (f.find(k) != std::string::npos) return true;
    return false;
  };
  // Flat overlays wait until the ground is finished, because a wide one drawn at once would be
  // painted over by the next tile's ground.
  std::vector<Obj> flats;
  // Two extra tiles on each side let large sprites standing outside the region still reach into
  // it.
  for (int y = Y - 2; y < Y + H + 2; ++y)
    for (int x = X - 2; x < X + W + 2; ++x) {
      const Tile* t = w.find(x, y, 7);
      std::string base = t && t->base ? w.name(t->base) : "water";
      if (const Img* g = pics.lookup(base, true)) draw(out, *g, sx(x), sy(y), 0, 0, 32, 32);
      std::vector<std::string> ovs;
      if (t)
        for (int i = 0; i < t->nov; ++i) ovs.push_back(w.name(t->ov[i]));
      for (const auto& s : STAIRS)
        if (s.from == std::tuple<int, int, int>{x, y, 7} && s.sprite[0]) ovs.push_back(s.sprite);
      for (const std::string& o : ovs) {
        const Img* p = pics.lookup(o, false);
        if (!p) continue;
        int pw = p->w, ph = p->h;
        // A picture more than 1.5 times as wide as high counts as a strip of square frames: 128 by
        // 32 is cut to 32, while 48 by 32 is kept whole.
        if (p->w > p->h * 1.5) pw = ph;  // strips: first frame
        if (o == "Bush1" || o == "Bush2") {
          objs.push_back({double(y * ts + ts), p, sx(x), sy(y), 0, 0, 32, 32});
          continue;
        }
        // Centres the sprite on its tile and stands it on the lower edge. One of 64 by 96 starts
        // 16 pixels left of the tile and 64 above it.
        Obj ob{double(y * ts + ts), p, sx(x) - (pw - ts) / 2, sy(y) - (ph - ts), 0, 0, pw, ph};
        (flat(o) ? flats : objs).push_back(ob);
      }
      // Figures: one creature for every few spawn marks, NPCs at their places.
      if (t && t->mob) {
        std::string m = w.mob_names[t->mob];
        std::string kind = m;
        if (m.size() > 5 && m.compare(m.size() - 5, 5, "_boss") == 0) kind = m.substr(0, m.size() - 5);
        // A kind that differs from the mob name has lost its "_boss" suffix. Bosses and training
        // dummies are shown at each mark, other creatures only where the draw falls below 0.06.
        bool show = kind != m || kind.rfind("training_dummy", 0) == 0 || rnd(x, y, 77) < 0.06;
        if (show)
          if (const Img* p = pics.get(kind.rfind("training_dummy", 0) == 0 ? kind : kind + "_walk")) {
            int frames = kind.rfind("training_dummy", 0) == 0 ? 1 : 4;
            int side = p->w / frames;
            // The % 4 keeps the row between 0 and 3 even if the draw were exactly 1.
            int row = int(rnd(x, y, 78) * 4) % 4;
            // The extra 0.1 puts a figure in front of objects on its own row but behind the next
            // row, whose key is 32 higher. The player gets 0.2 and so stands in front of both.
            objs.push_back({y * ts + ts + 0.1, p, sx(x) + (ts - side) / 2, sy(y) + ts - side, 0, row * side, side, side});
          }
      }
    }
  const std::pair<const char*, std::tuple<int, int, int>> npcs[] = {
      {"anvil", {3344, 2306, 7}}, {"merchant_potions", {3349, 2306, 7}}, {"merchant_general", {3362, 2306, 7}},
      {"merchant_armor", {3368, 2306, 7}}, {"merchant_weapon", {3390, 2284, 7}}, {"merchant_orbcoins", {3358, 2254, 7}},
      {"merchant_floors", {3362, 2283, 7}}, {"merchant_decorations", {3375, 2265, 7}}, {"melissa", {3405, 2258, 7}},
      {"ankil", {3334, 2256, 7}}};
  for (auto& [pic, pos] : npcs)
    if (const Img* p = pics.get(pic)) {
      auto [x, y, z] = pos;
      objs.push_back({y * ts + ts + 0.1, p, sx(x), sy(y), 0, 0, p->w, p->h});
    }
  if (const Img* p = pics.get("player_m1_walk"))
    objs.push_back({2260 * ts + ts + 0.2, p, sx(3369), sy(2260), 0, 0, 32, 32});
  for (auto& f : flats) draw(out, *f.img, f.x, f.y, f.srcx, f.srcy, f.sw, f.sh);
  // A whole row of objects shares one key, so the sort must be stable to keep the overlays of a
  // tile in their listed order.
  std::stable_sort(objs.begin(), objs.end(), [](const Obj& a, const Obj& b) { return a.key < b.key; });
  for (auto& o : objs) draw(out, *o.img, o.x, o.y, o.srcx, o.srcy, o.sw, o.sh);
  // The floors above, as seen from outside: shifted up-left by 32 and 64 pixels.
  for (int k = 1; k <= 2; ++k)
    for (int y = Y - 2; y < Y + H + 4; ++y)
      for (int x = X - 2; x < X + W + 4; ++x) {
        // A smaller z is higher up. Floor 6 is drawn before floor 5, so the upper one covers it,
        // and empty cells leave what lies below visible. The loops run further right and down
        // because the shift brings those tiles in: with k = 2, column W + 1 lands on column W - 1.
        const Tile* t = w.find(x, y, 7 - k);
        if (!t || !t->base) continue;
        std::string base = w.name(t->base);
        if (const Img* g = pics.lookup(base, true)) draw(out, *g, sx(x) - 32 * k, sy(y) - 32 * k, 0, 0, 32, 32);
        for (int i = 0; i < t->nov; ++i)
          if (const Img* p = pics.lookup(w.name(t->ov[i]), false))
            {
            // Same strip rule as on the ground floor, here in whole numbers: at a height of 32 the
            // limit is 48.
            int pw = p->w > p->h * 3 / 2 ? p->h : p->w;
            draw(out, *p, sx(x) - 32 * k - (pw - ts) / 2, sy(y) - 32 * k - (p->h - ts), 0, 0, pw, p->h);
          }
      }
  return save_png(out, argv[2]) ? 0 : 1;
}
