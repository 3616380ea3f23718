// The world view: floors, lower floors through openings, roofs that open indoors, creatures,
// players, merchants, loot, doors, effects, bubbles, bars and names, drawn around the watched
// player from the render copy of the state. Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/presentation/client_renderer.h"
#include "client/engine/animation.h"
#include "client/presentation/sprites.h"
#include "protocol/wire_value.h"

namespace tharvik {

inline constexpr int WORLD_TILE_SIZE = 32;
inline constexpr int WORLD_MAP_SIZE = 6000;

struct Place {
  int x = 0, y = 0, z = 7;
};

enum MerchantKind : int {
  NPC_BLACKSMITH, NPC_POTION, NPC_CRYSTAL, NPC_SPELL, NPC_GENERAL, NPC_ANKIL, NPC_ARMOR, NPC_WEAPON,
  NPC_MELISSA, NPC_ORBCOIN, NPC_FLOOR, NPC_DECORATION, MERCHANT_KINDS
};
// Places of each merchant kind, in the kind order above.
using MerchantPlaces = std::array<std::vector<Place>, MERCHANT_KINDS>;

// What the world view needs of a tile; the views stay valid for the life of the source.
struct TileInfo {
  std::string_view name;
  std::span<const std::string_view> overlays;
  bool is_indoor = false;
};

// Tile lookup (the map module in the client, a small fixture in tests). Must answer for any
// coordinates, on or off the map.
class TileSource {
 public:
  virtual ~TileSource() = default;
  virtual TileInfo tile_at(int x, int y, int z) = 0;
};

// The world module's map (water on the ground and empty space elsewhere when the client is
// built without it).
std::unique_ptr<TileSource> make_world_tile_source();
// The places of the merchants and quest givers from the world module (empty without it).
MerchantPlaces world_merchant_places();

struct WorldFrameInput {
  std::optional<std::string> own_id;
  std::optional<std::string> spectating_id;
  double zoom = 1.0;
  int screen_w = 800, screen_h = 600;
  double now = 0;                     // wall-clock seconds: animation, bubbles, projectiles
  std::pair<int, int> mouse{-1, -1};
  bool dragging_loot = false;
  const client::DrawnPositions* mob_positions = nullptr;  // the creatures' drawn positions; null: their records'
};

// What the world view hands to the rest of the client while drawing.
struct WorldViewSinks {
  std::vector<FloatingText>* floating_texts = nullptr;
  std::function<void(const WireValue& chat_message)> append_chat;
  std::function<void(std::string_view sound)> play_sound;
};

struct WorldFrameResult {
  std::optional<WireValue> player;  // the watched player's record (absent: nothing to watch)
  int screen_w = 0, screen_h = 0;
  int ts = 32;
  double ox = 0, oy = 0;            // screen position of tile (0, 0)
};

class WorldView {
 public:
  WorldView(Graphics& g, TileSource& tiles) : g_(g), tiles_(tiles) {}

  void set_merchants(MerchantPlaces places) { merchants_ = std::move(places); }

  // Draws the world for one frame. `state` is the render copy: render positions, the camera
  // snap and shown notifications are written into it.
  WorldFrameResult draw(WireValue& state, const WorldFrameInput& in, const WorldViewSinks& sinks);

  // The roof tiles hidden around the watched player (as of the last frame).
  bool roof_culled(int x, int y) const { return culled_.count(pack(x, y)) != 0; }

 private:
  static std::int64_t pack(int x, int y) { return (static_cast<std::int64_t>(x) << 32) ^ static_cast<std::uint32_t>(y); }

  enum Lookup { LOWER_FLOOR, FLOOR, FLAT, OVERLAY, OBJECT, UPPER_FLOOR, UPPER_OVERLAY, LOOKUPS };
  SDL_Texture* picture(Lookup kind, std::string_view name);
  SDL_Texture* resolve(Lookup kind, std::string_view name);

  void update_indoor(int px, int py, int pz);
  bool visible_from_above(double x, double y, int target_z, int pz);

  Graphics& g_;
  TileSource& tiles_;
  MerchantPlaces merchants_{};

  struct StrHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::array<std::unordered_map<std::string, SDL_Texture*, StrHash, std::equal_to<>>, LOOKUPS> lookup_cache_;
  std::size_t lookup_cache_sprites_ = 0;
  std::unordered_map<std::string, bool, StrHash, std::equal_to<>> flat_cache_;
  bool is_flat(std::string_view overlay);

  bool indoor_cached_ = false;
  int cache_x_ = 0, cache_y_ = 0;
  bool cache_indoor_ = false;
  std::unordered_set<std::int64_t> opened_, culled_;
};

}  // namespace tharvik
