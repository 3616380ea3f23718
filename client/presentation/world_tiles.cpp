/*
 * Supplies the view with tiles and merchant positions, taken from the map generator when
 * THARVIK_HAVE_WORLD is defined and from fixed answers otherwise.
 */
#include "client/presentation/world_view.h"

#ifdef THARVIK_HAVE_WORLD
#include "world/map_generator.h"
#endif

namespace tharvik {

namespace {

#ifdef THARVIK_HAVE_WORLD
class MapGeneratorTiles : public TileSource {
 public:
  // Loads the map on construction, so it is requested before the first tile lookup.
  MapGeneratorTiles() { map_generator::ensure_map_loaded(); }
  TileInfo tile_at(int x, int y, int z) override {
    const map_generator::TileData& t = map_generator::get_tile_data_at(x, y, z);
    return TileInfo{t.name, t.overlays, t.is_indoor};
  }
};

std::vector<Place> places(const std::vector<map_generator::Position>& list) {
  std::vector<Place> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(Place{p.x, p.y, p.z});
  return out;
}
#else
class NoWorldTiles : public TileSource {
 public:
  // Level 7 is all water; the other levels are "empty", a name the view neither draws as floor nor
  // lets block the sight downwards.
  TileInfo tile_at(int, int, int z) override { return TileInfo{z == 7 ? "water" : "empty", {}, false}; }
};
#endif

}  // namespace

std::unique_ptr<TileSource> make_world_tile_source() {
#ifdef THARVIK_HAVE_WORLD
  return std::make_unique<MapGeneratorTiles>();
#else
  return std::make_unique<NoWorldTiles>();
#endif
}

// The lists are indexed by merchant kind, the index the view also uses for sprites and labels.
// Without the world they all stay empty, so no merchant is drawn.
MerchantPlaces world_merchant_places() {
  MerchantPlaces m{};
#ifdef THARVIK_HAVE_WORLD
  using namespace map_generator;
  m[NPC_BLACKSMITH] = places(BLACKSMITH_LOCATIONS);
  m[NPC_POTION] = places(MERCHANT_LOCATIONS);
  m[NPC_CRYSTAL] = places(CRYSTAL_MERCHANT_LOCATIONS);
  m[NPC_SPELL] = places(SPELL_MERCHANT_LOCATIONS);
  m[NPC_GENERAL] = places(GENERAL_MERCHANT_LOCATIONS);
  m[NPC_ANKIL] = places(ANKIL_LOCATIONS);
  m[NPC_ARMOR] = places(ARMOR_MERCHANT_LOCATIONS);
  m[NPC_WEAPON] = places(WEAPON_MERCHANT_LOCATIONS);
  m[NPC_MELISSA] = places(MELISSA_LOCATIONS);
  m[NPC_ORBCOIN] = places(ORBCOIN_MERCHANT_LOCATIONS);
  m[NPC_FLOOR] = places(FLOOR_MERCHANT_LOCATIONS);
  m[NPC_DECORATION] = places(DECORATION_MERCHANT_LOCATIONS);
#endif
  return m;
}

}  // namespace tharvik
