/*
 * Builds a complete game map from a seed and a scale. generate_world() sizes the ground grid and
 * runs the passes of Builder over it: regions and natural ground, roads, the town and the other
 * built places, then the clearing of tiles that must be free, and creature marks last. Later
 * passes overwrite earlier ones through put() and overlay(), so their order decides what remains.
 * Random values come from hashing seed, position and salt, with no running state, so the same seed
 * and scale give the same world. Names are stored as small numbers, with 0 for nothing.
 */
#include "world_gen.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "tile_catalog.h"

namespace tharvik_data {

namespace {

// Town centre and origin of the scaled layout. The town, training ground, sewer and fortress are
// written as absolute coordinates, so moving this point alone would part them from the lake, the
// long roads and the grid.
constexpr int TOWN_X = 3369, TOWN_Y = 2260;

// The splitmix64 step. Adding the constant first keeps 0 from mapping to 0, and since each
// operation can be reversed, different inputs give different outputs.
uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Holds nothing but the seed. What keeps two uses apart is the salt: the same salt on the same
// tile gives the same number again, so a new, independent draw needs a new salt.
struct Rng {
  uint64_t seed;
  // A value in [0, 1) that depends only on the position and a salt, so that the world does not
  // change when the order of the passes changes.
  double at(int x, int y, uint64_t salt) const {
    // The casts come before the products so that these wrap in 64 bits and do not overflow int:
    // for x = 3369 the first is already about 2.5e11.
    uint64_t h = mix(seed ^ mix(static_cast<uint64_t>(x) * 73856093ull ^
                                static_cast<uint64_t>(y) * 19349663ull ^ salt * 83492791ull));
    // Keeps the top 53 bits and divides by 2^53, so 1 itself is out of reach. Picks such as int(q
    // * 4) rely on that.
    return (h >> 11) * (1.0 / 9007199254740992.0);
  }
  // The shift keeps noise corners apart from direct draws. Without it, fbm() with salt 4 would use
  // 4 + 7 = 11 for its second layer, the salt that the sewer draws with.
  double lattice(int x, int y, uint64_t salt) const { return at(x, y, salt + 1000); }
  // Blends the random values at the four whole-number corners around the point, so near points get
  // near values and patches form. The result stays between the lowest and the highest corner.
  double noise(double x, double y, uint64_t salt) const {
    // floor() and not a plain cast: for -0.5 it gives cell -1 and fraction 0.5, where a cast would
    // give cell 0 and a negative fraction.
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    double fx = x - ix, fy = y - iy;
    // Smoothstep: 0.25 becomes 0.15625. The slope is zero at the cell borders, so no creases show
    // there.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double a = lattice(ix, iy, salt), b = lattice(ix + 1, iy, salt);
    double c = lattice(ix, iy + 1, salt), d = lattice(ix + 1, iy + 1, salt);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
  }
  // Three layers, coarse to fine. The weights add up to 1, which keeps the sum in the range of one
  // layer. Values crowd around 0.5, so a limit such as n > 0.7 picks far less than 30 percent of
  // the ground.
  double fbm(double x, double y, uint64_t salt) const {
    return 0.5 * noise(x, y, salt) + 0.3 * noise(x * 2.1, y * 2.1, salt + 7) +
           0.2 * noise(x * 4.3, y * 4.3, salt + 13);
  }
};

// The region is kept apart from the tile's base: a bridge deck still counts as R_RIVER or R_LAKE,
// which is how roads() finds it.
enum Region : uint8_t {
  R_OCEAN, R_BEACH, R_PLAINS, R_FOREST, R_DEEP_FOREST, R_SNOW, R_DESERT, R_GRAVEYARD,
  R_SWAMP, R_LAKE, R_RUIN, R_RIVER, R_TOWN, R_TRAINING, R_COUNT
};

// Carries what the passes share: the world being filled, the seed, the scale and two maps laid out
// like World::ground. The world is held by reference and must outlive the builder. terrain() has
// to run first, since it gives region and road their size.
struct Builder {
  World& w;
  Rng rng;
  int s;
  std::vector<uint8_t> region;
  // 0 is no road, 1 road on land, 2 bridge deck, 3 the railing tile south of a deck. Any value but
  // 0 keeps creature marks away.
  std::vector<uint8_t> road;

  Builder(World& world, uint64_t seed, int scale) : w(world), rng{seed}, s(scale) {}

  // Row by row, the same formula as in World::at(). There is no range check; for a point that may
  // lie outside, use reg().
  size_t idx(int x, int y) const { return static_cast<size_t>(y - w.y0) * w.w + (x - w.x0); }
  uint8_t reg(int x, int y) const { return w.inside(x, y) ? region[idx(x, y)] : static_cast<uint8_t>(R_OCEAN); }

  // Lays new ground: sets the base and drops the overlays, but leaves safe, indoor, mob and
  // keep_clear as they were. So overlays go on after put(), and callers set the flags they depend
  // on.
  Tile& put(int x, int y, int z, const std::string& base) {
    Tile* t = w.at(x, y, z);
    if (!t) throw std::runtime_error("tile outside the grid");
    t->base = w.id(base);
    t->nov = 0;
    return *t;
  }
  // A tile takes up to three overlays, in the order added; a fourth is dropped without an error.
  void overlay(Tile& t, const std::string& name) {
    if (t.nov < 3) t.ov[t.nov++] = w.id(name);
  }
  void clear_overlays(int x, int y, int z) {
    if (Tile* t = w.at(x, y, z)) t->nov = 0;
  }

  // ---- natural terrain -------------------------------------------------------------------
  Region classify(int x, int y) const {
    // Offsets from the town centre divided by the scale, so one set of limits serves any size; at
    // scale 2 the lake lies twice as far away and is twice as wide. These locals hide the methods
    // ux() and uy(), which convert the other way.
    double ux = double(x - TOWN_X) / s, uy = double(y - TOWN_Y) / s;
    double n = rng.fbm(x / (40.0 * s), y / (40.0 * s), 1);
    double nx = ux / 300.0, ny = (uy + 50.0) / 250.0;
    // The fourth power gives the island the shape of a rounded rectangle: at nx = ny = 0.8, r is
    // about 0.95, where a circle would give 1.13.
    double r = std::pow(std::pow(std::fabs(nx), 4) + std::pow(std::fabs(ny), 4), 0.25);
    // Lies between 0.87 and 0.99, while r is at least 0.996 on the outermost tiles, so the rim of
    // the grid is sea for any seed.
    double shore = 0.93 + 0.12 * (n - 0.5);
    if (r > shore) return R_OCEAN;
    // The first match wins, so neither river, lake nor swamp can cut into the town or the training
    // ground. Their limits are map tiles and ignore the scale.
    if (x >= 3325 && x <= 3425 && y >= 2210 && y <= 2325) return R_TOWN;
    if (x >= 3428 && x <= 3452 && y >= 2238 && y <= 2282) return R_TRAINING;
    if (r > shore - 0.03) return R_BEACH;
    double jitter = (n - 0.5) * 24.0;
    double river_x = -100 + 9 * std::sin(uy / 37.0) + 5 * std::sin(uy / 13.0);
    // Tested before the ruin and the graveyard, whose circles can reach the river, so its bed
    // stays unbroken there.
    if (std::fabs(ux - river_x) < 2.6) return R_RIVER;
    double lx = ux, ly = uy - 140;
    double lake_r = std::sqrt(lx * lx + ly * ly);
    // Must come before the swamp, whose wider circle also holds the whole lake.
    if (lake_r < 36 + jitter * 0.25) return R_LAKE;
    if (lake_r < 58 + jitter * 0.5) return R_SWAMP;
    double fx = x - 3311, fy = y - 2105;
    if (std::sqrt(fx * fx + fy * fy) < 56 + jitter * 0.4) return R_RUIN;
    double gx = ux + 150, gy = uy - 140;
    if (std::sqrt(gx * gx + gy * gy) < 40 + jitter * 0.3) return R_GRAVEYARD;
    // The signs make both limits move outward together: n = 0.75 gives a jitter of 6, and snow
    // then starts at ux > 54 and uy < -54.
    if (ux + jitter > 60 && uy - jitter < -60) return R_SNOW;
    if (ux + jitter > 70 && uy + jitter > 50) return R_DESERT;
    if (ux < river_x) return ux + jitter < -195 ? R_DEEP_FOREST : R_FOREST;
    return R_PLAINS;
  }

  void terrain() {
    region.assign(static_cast<size_t>(w.w) * w.h, R_OCEAN);
    road.assign(region.size(), 0);
    for (int y = w.y0; y < w.y0 + w.h; ++y)
      for (int x = w.x0; x < w.x0 + w.w; ++x) region[idx(x, y)] = classify(x, y);
    for (int y = w.y0; y < w.y0 + w.h; ++y)
      for (int x = w.x0; x < w.x0 + w.w; ++x) natural(x, y);
  }

  // p decides whether something stands on the tile, q picks between variants, and the slowly
  // changing n forms patches of ground. Limits on p are cumulative: in the plains 0.012 and 0.02
  // mean 1.2 percent trees and 0.8 percent bushes.
  void natural(int x, int y) {
    Region r = static_cast<Region>(region[idx(x, y)]);
    double p = rng.at(x, y, 2), q = rng.at(x, y, 3);
    double n = rng.fbm(x / 9.0, y / 9.0, 4);
    switch (r) {
      // Sea tiles keep base 0, which later passes read as no tile.
      case R_OCEAN: return;
      case R_BEACH: put(x, y, 7, n > 0.62 ? "SandFloor" : "Sand"); return;
      case R_RIVER:
      case R_LAKE: put(x, y, 7, "Water"); return;
      // town() finds its lawns by this exact name, so the two must change together.
      case R_TOWN: put(x, y, 7, "Grass1").safe = true; return;
      case R_TRAINING: put(x, y, 7, n > 0.55 ? "Dirt2" : "Dirt1"); return;
      case R_PLAINS: {
        Tile& t = put(x, y, 7, n > 0.66 ? "Grass3" : (n < 0.3 ? "Grass1" : "Grass"));
        if (p < 0.012) overlay(t, q < 0.5 ? "TreeNormal" : "TreeNormal2");
        else if (p < 0.02) overlay(t, q < 0.5 ? "Bush1" : "Bush2");
        return;
      }
      case R_FOREST:
      case R_DEEP_FOREST: {
        bool deep = r == R_DEEP_FOREST;
        Tile& t = put(x, y, 7, n > 0.7 ? "Dirt3" : (n > 0.5 ? "Grass3" : (deep ? "Grass1" : "Grass")));
        // Share of tiles with a plant. In deep forest, 0.2 splits into 11 percent TreeNormal, 5
        // percent TreePine2 and 4 percent bushes.
        double dense = deep ? 0.2 : 0.13;
        if (n > 0.7) dense *= 0.3;  // clearings
        if (p < dense * 0.55) overlay(t, "TreeNormal");
        else if (p < dense * 0.8) overlay(t, deep ? "TreePine2" : "TreeNormal2");
        else if (p < dense) overlay(t, q < 0.5 ? "Bush1" : "Bush2");
        return;
      }
      case R_SNOW: {
        Tile& t = put(x, y, 7, n > 0.68 ? "FloorIce" : "Snow");
        // Same limit as for the base above, so that plants stand on snow and not on ice; change
        // both together.
        if (n <= 0.68) {
          if (p < 0.07) overlay(t, "PineSnow");
          else if (p < 0.085) overlay(t, "SnowPile");
          else if (p < 0.0865) overlay(t, "SnowMan");
        }
        return;
      }
      case R_DESERT: {
        Tile& t = put(x, y, 7, n > 0.6 ? "SandFloor" : "Sand");
        // q is below 1, so the digit runs from 1 to 4: q = 0.6 gives int(2.4) = 2 and the name
        // SandFloor3.
        if (p < 0.018) overlay(t, std::string("SandFloor") + char('1' + int(q * 4)));
        else if (p < 0.0195) overlay(t, "MonolitoOne");
        return;
      }
      case R_GRAVEYARD: {
        Tile& t = put(x, y, 7, n > 0.55 ? "Dirt1Dark" : (n > 0.35 ? "Dirt2" : "Grass3"));
        // Rows of graves: a headstone with a cracked slab in front of it.
        if ((x % 4) == 0 && (y % 5) == 0 && p < 0.8) overlay(t, "MonolitoOne");
        else if ((x % 4) == 0 && (y % 5) == 1 && p < 0.8) overlay(t, "FloorDecorTrincado");
        else if (p < 0.02) overlay(t, "TreePine2");
        return;
      }
      case R_SWAMP: {
        Tile& t = put(x, y, 7, n > 0.62 ? "Water2" : (n > 0.45 ? "Mud" : "Grass3"));
        if (n <= 0.62) {
          if (p < 0.03) overlay(t, "Bush2");
          else if (p < 0.08) overlay(t, "FloorDecorMusgo");
          else if (p < 0.09) overlay(t, "TreeNormal2");
        }
        return;
      }
      case R_RUIN: {
        Tile& t = put(x, y, 7, n > 0.6 ? "Dirt4" : (n > 0.4 ? "Dirt5" : "Grass3"));
        if (p < 0.05) overlay(t, "FloorDecorMusgo");
        else if (p < 0.07) overlay(t, "FloorDecorTrincado");
        else if (p < 0.08) overlay(t, q < 0.5 ? "MazeWallMarmore3" : "MonolitoOne");
        else if (p < 0.09) overlay(t, "TreeNormal2");
        return;
      }
      default: return;
    }
  }

  // ---- roads and bridges -----------------------------------------------------------------
  int ux(double v) const { return TOWN_X + static_cast<int>(std::lround(v * s)); }
  // From layout offset to map tile, rounded: uy(140) is 2400 at scale 1 and 2540 at scale 2.
  int uy(double v) const { return TOWN_Y + static_cast<int>(std::lround(v * s)); }

  // Marks a strip 2 * half + 1 tiles wide and draws nothing. roads() paints after the last path is
  // marked, so crossings need no special case.
  void road_segment(int ax, int ay, int bx, int by, int half) {
    int steps = std::max(std::abs(bx - ax), std::abs(by - ay));
    for (int i = 0; i <= steps; ++i) {
      // One step per tile along the longer axis leaves no gaps: from (0, 0) to (10, 4), step 5 of
      // 10 is (5, 2). Equal ends give 0 steps, and the test then avoids a division by zero.
      int cx = ax + (steps ? (bx - ax) * i / steps : 0), cy = ay + (steps ? (by - ay) * i / steps : 0);
      for (int dy = -half; dy <= half; ++dy)
        for (int dx = -half; dx <= half; ++dx) {
          int x = cx + dx, y = cy + dy;
          if (!w.inside(x, y)) continue;
          uint8_t r = region[idx(x, y)];
          if (r == R_OCEAN || r == R_TOWN || r == R_TRAINING) continue;
          road[idx(x, y)] = 1;
        }
    }
  }
  // Needs at least one point, because the first is read without a test; a single point marks
  // nothing. Neighbouring segments share an end, which fills the corners.
  void road_path(std::initializer_list<std::pair<int, int>> pts) {
    auto it = pts.begin();
    auto prev = *it++;
    for (; it != pts.end(); ++it) {
      road_segment(prev.first, prev.second, it->first, it->second, 1);
      prev = *it;
    }
  }

  // Plain numbers stand for places that ignore the scale, such as the gates and the fortress,
  // while ux() and uy() stand for places that move with it. Mixing both in one path keeps it
  // joined at its two ends.
  void roads() {
    // West: across the river to the forests and down to the graveyard.
    road_path({{3324, 2260}, {ux(-150), 2260}, {ux(-240), 2260}});
    road_path({{ux(-150), 2260}, {ux(-150), uy(105)}});
    // North: the sewer entrance, the old fortress.
    road_path({{3369, 2209}, {3369, 2185}, {3356, 2185}, {3356, 2183}});
    road_path({{3369, 2190}, {3311, 2190}, {3311, 2122}});
    // East: the training ground, then the snow fields and the desert.
    road_path({{3426, 2260}, {3460, 2260}, {ux(120), uy(-110)}, {ux(195), uy(-192)}});
    road_path({{3460, 2260}, {ux(120), uy(100)}, {ux(195), uy(140)}});
    // South: to the lake and the Hydra's island.
    road_path({{3397, 2326}, {3397, 2345}, {ux(48), uy(140)}, {ux(9), uy(140)}});

    for (int y = w.y0; y < w.y0 + w.h; ++y)
      for (int x = w.x0; x < w.x0 + w.w; ++x) {
        if (!road[idx(x, y)]) continue;
        uint8_t r = region[idx(x, y)];
        if (r == R_RIVER || r == R_LAKE) {
          Tile& t = put(x, y, 7, "FloorWood2");
          // Set outright because name_rule_indoor() would take this base as indoor, for the "wood"
          // in its name.
          t.indoor = 0;
          // Decks are marked in a full pass before the railings, whose tests look at the rows
          // above and below.
          road[idx(x, y)] = 2;
        } else {
          Tile& t = put(x, y, 7, r == R_SNOW ? "Dirt5" : (r == R_DESERT ? "SandFloor" : "Dirt1"));
          (void)t;
        }
      }
    // Railings along the water-side edges of each deck.
    for (int y = w.y0 + 1; y < w.y0 + w.h - 1; ++y)
      for (int x = w.x0; x < w.x0 + w.w; ++x) {
        if (road[idx(x, y)] != 2) continue;
        // Water that no road covers. idx() has no range check, which is why the row loop leaves
        // out the first and last row.
        auto water = [&](int xx, int yy) {
          uint8_t r = region[idx(xx, yy)];
          return (r == R_RIVER || r == R_LAKE) && road[idx(xx, yy)] == 0;
        };
        if (water(x, y - 1)) {
          Tile* t = w.at(x, y - 1, 7);
          overlay(*t, "BridgeWoodTop");
        }
        if (water(x, y + 1)) {
          Tile& t = put(x, y + 1, 7, "FloorWood2");
          t.indoor = 0;
          overlay(t, "BridgeWoodInf");
          // Neither 2 nor 0. The scan reaches this row next; with a 2 the tile would count as deck
          // and get a railing of its own, and so on south across the water.
          road[idx(x, y + 1)] = 3;
        }
      }
  }

  // ---- buildings -------------------------------------------------------------------------
  // A walled room on floor z: floor base inside, wall overlays on the border, roof above.
  void room(int x0, int y0, int x1, int y1, int z, const std::string& floor, const std::string& wall,
            int indoor, bool safe, const std::string& roof_base, int roof_z) {
    // Floor numbers fall with height, so callers pass z - 1 as roof_z; with an empty roof_base it
    // is ignored. The floor also lies under the walls, so opening() can take a wall off and leave
    // a doorway. put() drops trees that stood here.
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        Tile& t = put(x, y, z, floor);
        t.indoor = static_cast<int8_t>(indoor);
        t.safe = safe;
        if (x == x0 || x == x1 || y == y0 || y == y1) overlay(t, wall);
        if (!roof_base.empty()) {
          Tile& r = put(x, y, roof_z, roof_base);
          r.indoor = 0;
        }
      }
  }
  // Must follow room(), which would put the wall back.
  void opening(int x, int y, int z) {
    Tile* t = w.at(x, y, z);
    t->nov = 0;
    t->keep_clear = true;
  }

  // Walls, paving and buildings come first, furniture after the floor it stands on, and plants
  // near the end, because they look at what is already there.
  void town() {
    // Town wall with four gates; streets of cobble; a paved square around main_city.
    for (int y = 2210; y <= 2325; ++y)
      for (int x = 3325; x <= 3425; ++x) {
        Tile* t = w.at(x, y, 7);
        t->safe = true;
        bool edge = x == 3325 || x == 3425 || y == 2210 || y == 2325;
        // Each gate is five tiles wide and meets a street paved below: 2258 to 2262 west and east,
        // 3367 to 3371 north, 3395 to 3399 south.
        bool gate = (std::abs(y - 2260) <= 2 && (x == 3325 || x == 3425)) ||
                    (std::abs(x - 3369) <= 2 && y == 2210) || (std::abs(x - 3397) <= 2 && y == 2325);
        if (edge && !gate) {
          put(x, y, 7, "Grass1").safe = true;
          overlay(*w.at(x, y, 7), "MazeWall2");
        }
      }
    // Both corners are included. Where calls overlap the later one wins, so the square is laid
    // after the streets that run into it.
    auto paved = [&](int x0, int y0, int x1, int y1, const char* base) {
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) put(x, y, 7, base).safe = true;
    };
    paved(3326, 2258, 3424, 2262, "Border");  // east-west street
    paved(3367, 2211, 3371, 2258, "Border");  // north street
    paved(3395, 2262, 3399, 2324, "Border");  // south street
    paved(3355, 2272, 3358, 2297, "Border");  // to the merchants' hall
    paved(3330, 2270, 3354, 2273, "Border");
    paved(3355, 2247, 3385, 2272, "Floor2");  // the square
    // Fountain off the centre tile, benches and lamps around the square.
    for (int y = 2251; y <= 2253; ++y)
      for (int x = 3379; x <= 3381; ++x) put(x, y, 7, "Water2").safe = true;
    for (int x = 3379; x <= 3381; ++x) overlay(*w.at(x, 2250, 7), "BridgeWoodTop");
    for (int x : {3360, 3364, 3374, 3378}) overlay(*w.at(x, 2248, 7), "ParkBench1");
    for (int y : {2256, 2268}) overlay(*w.at(3384, y, 7), "ParkBench2");
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{
             {3355, 2247}, {3385, 2247}, {3355, 2272}, {3385, 2272}, {3366, 2257}, {3372, 2263}})
      overlay(*w.at(x, y, 7), "LampPost");

    // Merchants' hall: three storeys. Floor 7 hall, floor 6 crystal shop, floor 5 spell shop.
    room(3340, 2298, 3372, 2312, 7, "Indoor", "MazeWall", 1, true, "", 0);
    room(3340, 2298, 3372, 2312, 6, "FloorWood2", "MazeWall", 1, true, "", 0);
    for (int y = 2298; y <= 2312; ++y)
      for (int x = 3340; x <= 3372; ++x) {
        // The spell shop takes up part of floor 5 and the rest of that floor is the roof of the
        // crystal shop. These limits must match the room() call after the loop.
        bool spell_room = x >= 3344 && x <= 3358 && y >= 2300 && y <= 2310;
        if (!spell_room) put(x, y, 5, "roof").indoor = 0;
      }
    room(3344, 2300, 3358, 2310, 5, "FloorChez", "MazeWallMarmore", 1, true, "roof", 4);
    // A door two tiles wide in the north wall, where the street ending at y = 2297 arrives.
    opening(3356, 2298, 7);
    opening(3357, 2298, 7);
    for (int x = 3342; x <= 3370; x += 4) overlay(*w.at(x, 2311, 7), "TableWood");
    overlay(*w.at(3354, 2308, 7), "RugBear");
    overlay(*w.at(3365, 2302, 6), "RugWolf");
    overlay(*w.at(3346, 2308, 6), "RugPolarBear");
    overlay(*w.at(3351, 2308, 5), "FloorRedRug");
    for (int x : {3345, 3357}) overlay(*w.at(x, 2301, 5), "Indoor_Open_DecorCristal");
    overlay(*w.at(3345, 2309, 6), "Indoor_Open_DecorCristal2");
    overlay(*w.at(3355, 2301, 6), "Indoor_Open_DecorCristal3");

    // Watchtower north of the square: two floors.
    room(3352, 2222, 3360, 2231, 7, "Indoor", "MazeWall3", 1, true, "", 0);
    room(3352, 2222, 3360, 2231, 6, "FloorWood2", "MazeWall3", 1, true, "roof", 5);
    opening(3356, 2231, 7);
    overlay(*w.at(3354, 2224, 6), "TableWoodBig");
    overlay(*w.at(3358, 2224, 7), "Bed");

    // Houses for rent: two rows north-east, two rows north-west, one row south-west.
    int n = 1;
    // Builds house n, records it in w.houses and counts n up. Name, floor, wall and rent depend on
    // n, so changing the order of the calls below renames and reprices houses.
    auto house = [&](int x0, int y0, const std::string& street) {
      int x1 = x0 + 7, y1 = y0 + 6;
      room(x0, y0, x1, y1, 7, n % 2 ? "Indoor" : "FloorClaire", n % 3 ? "MazeWall4" : "MazeWall5",
           1, true, "roof", 6);
      int dx = x0 + 3;
      opening(dx, y1, 7);
      overlay(*w.at(x0 + 1, y0 + 1, 7), "Bed");
      overlay(*w.at(x1 - 1, y0 + 1, 7), "TableWood");
      House h;
      h.name = "Casa " + std::to_string(n) + " - " + street;
      // The interior without walls and door, 6 by 5 = 30 tiles.
      for (int y = y0 + 1; y < y1; ++y)
        for (int x = x0 + 1; x < x1; ++x) h.tiles.emplace_back(x, y, 7);
      h.door_x = dx;
      h.door_y = y1;
      // The tile just inside the door, one step north, since the door is in the south wall.
      h.entry_x = dx;
      h.entry_y = y1 - 1;
      // Five prices in turn: house 4 costs 1200, house 5 costs 800 and house 6 costs 900.
      h.rent = 800 + 100 * (n % 5);
      w.houses.push_back(h);
      ++n;
    };
    // A house starting at y = 2214 has its door at 2220 and opens onto the lane at 2221; the
    // second row, 18 tiles on, meets the lane at 2239. Move rows and lanes together.
    for (int row = 0; row < 2; ++row)
      for (int i = 0; i < 4; ++i) house(3377 + i * 11, 2214 + row * 18, "Rua do Norte");
    for (int row = 0; row < 2; ++row)
      for (int i = 0; i < 2; ++i) house(3329 + i * 11, 2214 + row * 18, "Rua da Torre");
    for (int i = 0; i < 2; ++i) house(3329 + i * 11, 2278, "Beco do Sul");
    // Doors open onto a lane in front of each row.
    paved(3329, 2221, 3419, 2221, "Border");
    paved(3329, 2239, 3419, 2239, "Border");
    paved(3329, 2285, 3354, 2285, "Border");

    // Market stalls for the outdoor merchants; a bonfire and rugs where Melissa waits.
    overlay(*w.at(3357, 2253, 7), "TableWoodBig");
    overlay(*w.at(3376, 2266, 7), "TableWood");
    overlay(*w.at(3363, 2282, 7), "TableWood");
    overlay(*w.at(3391, 2283, 7), "TableWood");
    for (int y = 2254; y <= 2256; ++y)
      for (int x = 3403; x <= 3407; ++x) put(x, y, 7, "FloorOrange").safe = true;
    overlay(*w.at(3408, 2255, 7), "Bonfire");
    overlay(*w.at(3403, 2254, 7), "FloorRedRug");
    // Floor of the floor merchant's yard shows the goods.
    put(3360, 2281, 7, "FloorChez").indoor = 0;
    put(3361, 2281, 7, "FloorClaire").indoor = 0;
    put(3360, 2282, 7, "Snow").safe = true;
    put(3361, 2282, 7, "FloorIce").safe = true;
    put(3360, 2283, 7, "Mud").safe = true;
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{
             {3360, 2281}, {3361, 2281}, {3361, 2282}})
      w.at(x, y, 7)->safe = true;

    // Trees, bushes and flower beds on the town's lawns (never on paving or next to a door).
    for (int y = 2212; y <= 2323; ++y)
      for (int x = 3327; x <= 3423; ++x) {
        Tile* t = w.at(x, y, 7);
        // Untouched lawn is Grass1 with no overlay; the town wall has the same base but carries
        // one.
        if (w.name(t->base) != "Grass1" || t->nov) continue;
        bool near_paving = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // A neighbour with another base rules the tile out. Flowers turn the base into Grass,
            // so lawn tiles visited after a flower tile beside them stay bare too.
            const Tile* n = w.find(x + dx, y + dy, 7);
            if (!n || w.name(n->base) != "Grass1" || n->indoor == 1) near_paving = true;
          }
        if (near_paving) continue;
        double p = rng.at(x, y, 40);
        if (p < 0.035) overlay(*t, rng.at(x, y, 41) < 0.6 ? "TreeNormal" : "TreeNormal2");
        else if (p < 0.05) overlay(*t, "Bush2");
        else if (p < 0.13) put(x, y, 7, "Grass").safe = true;  // flowers
      }

    // Ankil waits by the west gate.
    w.ankil.emplace_back(3334, 2256, 7);
    put(3334, 2256, 7, "Floor2").safe = true;
    overlay(*w.at(3335, 2255, 7), "LampPost");
  }

  void training_ground() {
    for (int y = 2238; y <= 2282; ++y)
      for (int x = 3428; x <= 3452; ++x) {
        // The west side, x = 3428, gets no wall, and the east wall leaves out y = 2257 to 2263, so
        // the way from the town to the road beyond stays open.
        bool edge = x == 3452 || y == 2238 || y == 2282;
        if (edge && std::abs(y - 2260) > 3) overlay(*w.at(x, y, 7), "MazeWall6");
      }
    const char* kinds[] = {"training_dummy_r", "training_dummy_h", "training_dummy_l"};
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 5; ++i) {
        int x = 3434 + k * 6, y = 2242 + i * 3;
        put(x, y, 7, "Floor2");
        w.at(x, y, 7)->mob = w.mob_id(kinds[k]);
      }
    for (int y = 2266; y <= 2276; ++y)
      for (int x = 3432; x <= 3448; ++x)
        if ((x + y) % 7 == 0) overlay(*w.at(x, y, 7), "FloorDecorTrincado");
  }

  void fortress() {
    // The ruined fortress: stone walls around a courtyard, with a wooden rampart on floor 6
    // running round the inside of the walls; the hall under the rampart is roofed.
    for (int y = 2089; y <= 2121; ++y)
      for (int x = 3293; x <= 3329; ++x) {
        bool edge = x == 3293 || x == 3329 || y == 2089 || y == 2121;
        // The covered band inside the walls, seven or eight tiles deep; the rest is open
        // courtyard.
        bool ring = x <= 3300 || x >= 3323 || y <= 2096 || y >= 2114;
        // The innermost tiles of the band, which get a wall on floor 6. Without the range tests
        // the line x = 3300 would run on through the corners to the outer wall.
        bool inner_edge = ring && !edge && (x == 3300 || x == 3323 || y == 2096 || y == 2114) &&
                          x >= 3300 && x <= 3323 && y >= 2096 && y <= 2114;
        Tile& t = put(x, y, 7, ring ? (rng.at(x, y, 9) < 0.7 ? "Dirt4" : "Dirt1Dark")
                                    : (rng.at(x, y, 9) < 0.5 ? "Grass3" : "Dirt5"));
        t.indoor = ring ? 1 : 0;
        double p = rng.at(x, y, 10);
        // Leaves a gate of five tiles in the south and one of three in the east. Elsewhere on the
        // border 15 percent of the tiles, those with p at 0.85 or more, get no wall.
        if (edge && !(std::abs(x - 3311) <= 2 && y == 2121) && !(std::abs(y - 2105) <= 1 && x == 3329)) {
          if (p < 0.85) overlay(t, p < 0.4 ? "MazeWallMarmore" : "MazeWallMarmore2");
        } else if (!edge && ring && (x - 3293) % 6 == 3 && (y - 2089) % 8 == 4) {
          overlay(t, "MazeWallMarmore4");  // pillars holding the rampart
        } else if (!edge && p < 0.05) {
          overlay(t, "FloorDecorMusgo");
        } else if (!ring && p < 0.03) {
          overlay(t, "MonolitoOne");
        }
        if (!ring) continue;
        // Also the ceiling of the hall below. Courtyard tiles were skipped above, so they have no
        // floor 6.
        Tile& d = put(x, y, 6, "FloorWood2");
        d.indoor = 1;
        if (edge || inner_edge) overlay(d, "MazeWallMarmore5");
      }
    w.at(3311, 2105, 7)->mob = w.mob_id("aredan_boss");
    overlay(*w.at(3318, 2092, 6), "Bonfire");
  }

  void tower_and_sewer() {
    // Sewer entrance: a cobbled yard with the grate; a tunnel on floor 8 to a crypt on floor 9.
    for (int y = 2178; y <= 2186; ++y)
      for (int x = 3348; x <= 3358; ++x) {
        Tile& t = put(x, y, 7, "Border");
        if (y == 2178 || ((x == 3348 || x == 3358) && y <= 2182)) overlay(t, "MazeWall7");
      }
    for (int y = 2177; y <= 2243; ++y)
      for (int x = 3349; x <= 3358; ++x) {
        bool edge = x == 3349 || x == 3358 || y == 2177 || y == 2243;
        // One loop digs both parts: a corridor with walls at x = 3350 and 3357 and, from y = 2230,
        // a chamber one tile wider on each side.
        bool room = y >= 2230;
        if (!room && (x < 3350 || x > 3357)) continue;
        Tile& t = put(x, y, 8, room ? "Floor2" : "Dirt1Dark");
        if (edge || (!room && (x == 3350 || x == 3357))) overlay(t, "MazeWall8");
        else if (rng.at(x, y, 11) < 0.06) overlay(t, "FloorDecorMusgo");
      }
    for (int y = 2235; y <= 2247; ++y)
      for (int x = 3348; x <= 3362; ++x) {
        bool edge = x == 3348 || x == 3362 || y == 2235 || y == 2247;
        Tile& t = put(x, y, 9, "Dirt1Dark");
        if (edge) overlay(t, "MazeWall10");
        else if ((x - 3348) % 4 == 2 && (y - 2235) % 4 == 2 && !(x == 3354 && y == 2239))
          overlay(t, "MazeWall11");  // tombs
      }
    overlay(*w.at(3360, 2245, 9), "Indoor_Open_DecorCristal3");
  }

  void special_places() {
    // The Hydra's island in the lake.
    for (int y = uy(133); y <= uy(147); ++y)
      for (int x = ux(-7); x <= ux(7); ++x) {
        double dx = x - ux(0), dy = y - uy(140);
        // The shore radius grows with the scale, 7.5 tiles at scale 1, while the mud in the middle
        // stays within 4 tiles.
        if (dx * dx + dy * dy <= 7.5 * 7.5 * s * s) put(x, y, 7, dx * dx + dy * dy < 16 ? "Mud" : "Grass3");
      }
    w.at(ux(0), uy(140), 7)->mob = w.mob_id("hydra_boss");
    // The Scorpion King's arena.
    for (int y = uy(128); y <= uy(152); ++y)
      for (int x = ux(188); x <= ux(212); ++x) {
        double dx = x - ux(200), dy = y - uy(140);
        double d = std::sqrt(dx * dx + dy * dy);
        // The loop grows with the scale but the radius stays at 12 tiles. The ring beyond 11 gets
        // an overlay, except for three rows on the west side.
        if (d <= 12) {
          Tile& t = put(x, y, 7, "SandFloor");
          if (d > 11 && !(std::fabs(dy) <= 1.5 && dx < 0)) overlay(t, "SandFloor3");  // west gap
        }
      }
    for (int x = ux(195); x <= ux(199); ++x)
      for (int y = uy(139); y <= uy(141); ++y) clear_overlays(x, y, 7);
    w.at(ux(200), uy(140), 7)->mob = w.mob_id("scorpion_boss");
    // A little lava field in the east of the desert.
    for (int y = uy(144); y <= uy(156); ++y)
      for (int x = ux(122); x <= ux(138); ++x) {
        double dx = x - ux(130), dy = y - uy(150);
        // An ellipse reaching 8 tiles sideways and 6 up and down; dx = 8 gives exactly 1 and is
        // left out. Sea tiles have base 0 and are skipped.
        if (dx * dx / 64 + dy * dy / 36 < 1 && w.at(x, y, 7) && w.at(x, y, 7)->base)
          put(x, y, 7, "Lava");
      }
    // Zarion's frozen plateau.
    for (int y = uy(-212); y <= uy(-188); ++y)
      for (int x = ux(188); x <= ux(212); ++x) {
        double dx = x - ux(200), dy = y - uy(-200);
        double d = std::sqrt(dx * dx + dy * dy);
        if (d <= 12 && w.at(x, y, 7) && w.at(x, y, 7)->base) {
          Tile& t = put(x, y, 7, "FloorIce");
          if (d > 11) overlay(t, "SnowPile");
        }
      }
    w.at(ux(200), uy(-200), 7)->mob = w.mob_id("zarion_boss");
    // A camp on the way to the snow.
    int cx = ux(110), cy = uy(-100);
    for (int y = cy - 3; y <= cy + 3; ++y)
      for (int x = cx - 3; x <= cx + 3; ++x) put(x, y, 7, "Dirt5");
    overlay(*w.at(cx, cy, 7), "Bonfire");
    overlay(*w.at(cx - 2, cy, 7), "RugPolarBear");
  }

  // ---- spawn marks ----------------------------------------------------------------------
  bool open_ground(int x, int y) const {
    const Tile* t = w.find(x, y, 7);
    if (!t || !t->base || t->safe || t->mob) return false;
    const TileKind* k = find_kind(w.name(t->base));
    // Water is also refused by name, so a water base gets no mark even if the tile table calls it
    // walkable.
    if (!k || !k->walkable || lower(w.name(t->base)).find("water") != std::string::npos) return false;
    for (int i = 0; i < t->nov; ++i)
      if (blocks(w.name(t->ov[i]))) return false;
    return true;
  }

  void spawns() {
    // density times wanted, times the scale squared, is the number of tiles to mark; their sum
    // also goes into the salt.
    struct Kind {
      const char* key;
      int density;
      int wanted;
      // A plain function pointer, so the lambdas cannot capture and get the Builder as an
      // argument.
      bool (*where)(const Builder&, int, int);
    };
    static const Kind kinds[] = {
        {"rabbit", 40, 70, [](const Builder& b, int x, int y) { return b.reg(x, y) == R_PLAINS; }},
        {"wolf", 40, 60, [](const Builder& b, int x, int y) { return b.reg(x, y) == R_FOREST; }},
        {"bear", 70, 40, [](const Builder& b, int x, int y) { return b.reg(x, y) == R_DEEP_FOREST; }},
        {"wolf_ice", 70, 40,
         [](const Builder& b, int x, int y) { return b.reg(x, y) == R_SNOW && y > TOWN_Y - 150 * b.s; }},
        {"bear_ice", 70, 30,
         [](const Builder& b, int x, int y) { return b.reg(x, y) == R_SNOW && y <= TOWN_Y - 150 * b.s; }},
        {"skeleton", 50, 40, [](const Builder& b, int x, int y) { return b.reg(x, y) == R_GRAVEYARD; }},
        {"mage_servant", 90, 30, [](const Builder& b, int x, int y) {
           // Keeps off the fortress and one tile around it.
           return b.reg(x, y) == R_RUIN && !(x >= 3292 && x <= 3330 && y >= 2088 && y <= 2122);
         }},
        {"naja", 90, 40,
         [](const Builder& b, int x, int y) { return b.reg(x, y) == R_DESERT && x < TOWN_X + 170 * b.s; }},
        {"ant", 90, 50,
         [](const Builder& b, int x, int y) { return b.reg(x, y) == R_DESERT && x >= TOWN_X + 170 * b.s; }},
    };
    for (const Kind& k : kinds) {
      // The random number comes first, so the pairs sort by it, and position settles a tie. That
      // keeps the choice the same on each run.
      std::vector<std::pair<double, std::pair<int, int>>> cands;
      for (int y = w.y0; y < w.y0 + w.h; ++y)
        for (int x = w.x0; x < w.x0 + w.w; ++x)
          if (k.where(*this, x, y) && open_ground(x, y) && !road[idx(x, y)])
            cands.push_back({rng.at(x, y, 500 + k.density + k.wanted), {x, y}});
      // Rabbits get 40 * 70 = 2800 tiles at scale 1 and four times as many at scale 2, as the area
      // grows.
      size_t want = static_cast<size_t>(k.density) * k.wanted * s * s;
      // Moving the smallest random numbers to the front picks a random set spread over the whole
      // region. The size test keeps begin() + want in range; with too few candidates, each one is
      // marked.
      if (cands.size() > want) {
        std::nth_element(cands.begin(), cands.begin() + want, cands.end());
        cands.resize(want);
      }
      uint16_t m = w.mob_id(k.key);
      for (auto& c : cands) w.at(c.second.first, c.second.second, 7)->mob = m;
    }
  }

  // The client plays the desert and city themes only inside two fixed rectangles far from the
  // town: a small desert island and a paved islet there let those tracks be heard (reached by
  // a game master's teleport).
  void music_islands() {
    // At scale 1 this lies outside the ground grid, so the tiles go one by one into World::other.
    for (int y = 100; y <= 300; ++y)
      for (int x = 400; x <= 600; ++x) {
        double dx = (x - 500) / 100.0, dy = (y - 200) / 100.0;
        // 1.0 means 100 tiles from the centre (500, 200), and the noise shifts that by up to 5
        // tiles. Outward come the pool to 0.08, the oasis trees to 0.16, then sand.
        double r = std::sqrt(dx * dx + dy * dy) + 0.1 * (rng.fbm(x / 20.0, y / 20.0, 60) - 0.5);
        if (r > 1.0) continue;
        double n = rng.fbm(x / 9.0, y / 9.0, 61), p = rng.at(x, y, 62);
        if (r < 0.08) {
          put(x, y, 7, "Water2");
          continue;
        }
        Tile& t = put(x, y, 7, r > 0.94 ? "Sand" : (n > 0.6 ? "SandFloor" : "Sand"));
        if (r < 0.16 && p < 0.3) overlay(t, "TreeNormal2");  // the oasis
        else if (p < 0.015) overlay(t, std::string("SandFloor") + char('1' + int(rng.at(x, y, 63) * 4)));
      }
    for (int y = 45; y <= 60; ++y)
      for (int x = 45; x <= 60; ++x) {
        Tile& t = put(x, y, 7, (x == 45 || x == 60 || y == 45 || y == 60) ? "Border" : "Floor2");
        t.safe = true;
        if ((x == 47 || x == 58) && (y == 47 || y == 58)) overlay(t, "LampPost");
      }
  }

  // Runs after the building passes because these may cover a required tile: the pillar grid of
  // fortress() hits (3326, 2109, 7), where a stair lands.
  void clear_required() {
    for (auto [x, y, z] : required_walkable()) {
      Tile* t = w.at(x, y, z);
      // World::at() creates an empty tile where none was stored, so a missing floor shows up here
      // as base 0.
      if (!t->base) throw std::runtime_error("required tile missing");
      t->nov = 0;
      t->keep_clear = true;
    }
  }
};

}  // namespace

// Returns the number of a tile name and adds the name on first use. Numbers start at 1, so names
// must already hold an entry at index 0. A name unknown to find_kind() throws, which stops a
// misspelt tile at its first use.
uint16_t World::id(const std::string& n) {
  for (size_t i = 1; i < names.size(); ++i)
    if (names[i] == n) return static_cast<uint16_t>(i);
  if (!find_kind(n)) throw std::runtime_error("name not in the tile catalogue: " + n);
  names.push_back(n);
  return static_cast<uint16_t>(names.size() - 1);
}

// Numbers like id() but checks nothing: an unknown key is simply added.
uint16_t World::mob_id(const std::string& n) {
  for (size_t i = 1; i < mob_names.size(); ++i)
    if (mob_names[i] == n) return static_cast<uint16_t>(i);
  mob_names.push_back(n);
  return static_cast<uint16_t>(mob_names.size() - 1);
}

// Floor 7 inside the grid is one flat array; the rest is a map keyed floor, y, x. Asking for a
// tile missing there creates it, so use find() just to look.
Tile* World::at(int x, int y, int z) {
  if (z == 7 && inside(x, y)) return &ground[static_cast<size_t>(y - y0) * w + (x - x0)];
  return &other[{z, y, x}];
}

// Null means that no tile is stored. Sea inside the grid is stored with base 0, so callers must
// test base as well.
const Tile* World::find(int x, int y, int z) const {
  if (z == 7 && inside(x, y)) return &ground[static_cast<size_t>(y - y0) * w + (x - x0)];
  auto it = other.find({z, y, x});
  return it == other.end() ? nullptr : &it->second;
}

// Both ends of each stair plus the fixed places, 2 * 28 + 13 = 69 entries as (x, y, floor). A tile
// may occur twice, as (3324, 2117, 7) does; clearing it again changes nothing. The last two places
// are not in NPC_PLACES.
std::vector<std::tuple<int, int, int>> required_walkable() {
  static const int stairs[][6] = {
      {3360, 2304, 7, 3360, 2305, 6}, {3360, 2304, 6, 3360, 2305, 7}, {3348, 2304, 7, 3348, 2305, 6},
      {3348, 2304, 6, 3348, 2305, 7}, {3352, 2304, 6, 3352, 2305, 5}, {3352, 2304, 5, 3352, 2305, 6},
      {3356, 2226, 7, 3356, 2227, 6}, {3356, 2226, 6, 3356, 2227, 7}, {3301, 2116, 7, 3301, 2116, 6},
      {3301, 2117, 6, 3301, 2117, 7}, {3307, 2116, 6, 3307, 2115, 7}, {3306, 2115, 7, 3306, 2116, 6},
      {3324, 2117, 7, 3325, 2117, 6}, {3325, 2118, 6, 3324, 2117, 7}, {3326, 2110, 6, 3326, 2109, 7},
      {3325, 2109, 7, 3325, 2110, 6}, {3306, 2094, 7, 3306, 2095, 6}, {3307, 2095, 6, 3307, 2094, 7},
      {3306, 2093, 7, 3306, 2094, 6}, {3307, 2094, 6, 3307, 2093, 7}, {3297, 2094, 7, 3299, 2095, 6},
      {3298, 2095, 6, 3296, 2094, 7}, {3297, 2093, 7, 3299, 2094, 6}, {3298, 2094, 6, 3296, 2093, 7},
      {3352, 2181, 7, 3352, 2182, 8}, {3352, 2181, 8, 3352, 2180, 7}, {3355, 2238, 8, 3355, 2239, 9},
      {3355, 2238, 9, 3355, 2237, 8}};
  std::vector<std::tuple<int, int, int>> r;
  for (auto& s : stairs) {
    r.emplace_back(s[0], s[1], s[2]);
    r.emplace_back(s[3], s[4], s[5]);
  }
  static const int npcs[][3] = {{3344, 2306, 7}, {3349, 2306, 7}, {3350, 2306, 5}, {3350, 2306, 6},
                                {3362, 2306, 7}, {3368, 2306, 7}, {3390, 2284, 7}, {3358, 2254, 7},
                                {3362, 2283, 7}, {3375, 2265, 7}, {3405, 2258, 7}, {3334, 2256, 7},
                                {3369, 2260, 7}};
  for (auto& n : npcs) r.emplace_back(n[0], n[1], n[2]);
  return r;
}

// A scale below 1 counts as 1. The grid then is 600 by 500 tiles, x from 3069 to 3668 and y from
// 1960 to 2459, with more land north of the town than south.
World generate_world(uint64_t seed, int scale) {
  World w;
  int s = std::max(1, scale);
  w.x0 = TOWN_X - 300 * s;
  w.y0 = TOWN_Y - 300 * s;
  w.w = 600 * s;
  w.h = 500 * s;
  w.ground.resize(static_cast<size_t>(w.w) * w.h);
  Builder b(w, seed, s);
  // roads() needs the regions, the buildings cover the road ends, and spawns() comes last because
  // open_ground() must see the final overlays and flags.
  b.terrain();
  b.roads();
  b.town();
  b.training_ground();
  b.fortress();
  b.tower_and_sewer();
  b.special_places();
  b.music_islands();
  b.clear_required();
  b.spawns();
  return w;
}

}  // namespace tharvik_data
