// The merchants' catalogue, shared by the client (which draws it) and the game server (which
// sells from it): shops by merchant type, their products, and the NPC places that open them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "world/map_generator.h"

namespace tharvik::merchant_config {

struct Colour {
  int r = 0, g = 0, b = 0;
};

struct MerchantProduct {
  std::string_view id;       // what BUY_ITEM sends
  std::string_view name;     // shown name; also the key of its price
  std::int64_t fallback_price = 0;
  std::string_view picture;  // icon file name
  std::string_view item;     // the items library entry a purchase creates
};

struct MerchantShop {
  std::string_view type;
  std::string_view title;
  Colour title_colour;
  bool orbcoins = false;  // the premium currency instead of gold
  std::vector<MerchantProduct> products;
};

// Every shop, by merchant type.
extern const std::vector<MerchantShop> MERCHANT_CONFIG;

// The shop of a merchant type; a type missing from the table shows the "potions" shop.
const MerchantShop& merchant_shop(std::string_view type);
// The product of a shop by id, or null.
const MerchantProduct* find_product(const MerchantShop& shop, std::string_view id);

// The NPC lists that open a shop, in the order in which a press on a tile is tested.
struct MerchantPlace {
  std::string_view type;
  const std::vector<map_generator::Position>* locations;
};
extern const std::vector<MerchantPlace> MERCHANT_PLACES;

// Euclidean distance between whole tiles, as both sides measure reach to an NPC.
double tile_distance(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by);
// Whether a position lies within `reach` of any place of the list on the same floor.
bool near_any(const std::vector<map_generator::Position>& places, std::int64_t x, std::int64_t y, std::int64_t z,
              double reach);

// Reach of a shopkeeper or the blacksmith, in tiles.
inline constexpr double NPC_REACH = 3.0;

}  // namespace tharvik::merchant_config
