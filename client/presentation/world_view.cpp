/*
 * Draws one frame of the world around the watched player and returns the layout it used. The draw
 * call first fills in missing drawn positions, then derives the tile size, the screen origin and
 * the window of tiles to walk, on which all later passes depend. It paints lower levels, the
 * player's floor, a depth-sorted pass of standing things, effects, speech bubbles and finally the
 * levels above. Names turn into textures through a cache over the sprite map. The state passed in
 * is changed on the way: besides the drawn positions, notifications are handed to the sinks and
 * then emptied.
 */
#include "client/presentation/world_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <deque>

#include "protocol/records.h"

namespace tharvik {

namespace {

// Python-style floor division: the layout formulas were written with it.
int fdiv(int a, int b) {
  // C++ division truncates toward zero, so the quotient is lowered when there is a remainder and
  // the signs differ: fdiv(-5, 2) is -3, not -2. The difference shows when a picture narrower than
  // its tile is centred.
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Truncation toward zero that a broken record (NaN, 1e300) cannot turn into undefined
// behaviour or a loop over billions of tiles.
int itrunc(double v) {
  // Only NaN differs from itself. It has to go first because clamp would let it through, and
  // casting it to int is undefined; the limits of 1e9 fit an int.
  if (!(v == v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, -1e9, 1e9)));
}

// Only `a` is lowered, so `b` must already be in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Names that stand for no floor: nothing is drawn for them, and visible_from_above looks through
// them.
bool is_bare_name(std::string_view name) { return iequals(name, "empty") || iequals(name, "void") || iequals(name, "air"); }

struct QueuedPicture {
  SDL_Texture* tex;
  Rect dst;
  std::optional<Rect> src;
  double key;
};

void draw_sorted(GPURenderer& gpu, std::vector<QueuedPicture>& q) {
  // The sort must be stable: a lower level's floor and overlays share one key, and the overlays,
  // queued second, have to stay on top.
  std::stable_sort(q.begin(), q.end(), [](const QueuedPicture& a, const QueuedPicture& b) { return a.key < b.key; });
  for (const QueuedPicture& p : q) gpu.blit(p.tex, p.dst, p.src);
}

// A picture wider than tall is a strip of square frames; pick the frame for the clock.
std::optional<Rect> strip_frame(SDL_Texture* t, double now, double fps) {
  auto [w, h] = texture_size(t);
  // A 96 x 32 strip has 3 frames. At 4 fps and a clock of 2.6, trunc(10.4) % 3 = 1, so the source
  // starts at x 32. A picture no wider than tall yields no source rectangle.
  if (h <= 0 || w <= h) return std::nullopt;
  int frames = std::max(1, w / h);
  int frame = static_cast<int>(static_cast<long long>(std::trunc(now * fps)) % frames);
  // The remainder of a negative clock is negative; adding the count brings it back into range.
  if (frame < 0) frame += frames;
  return Rect{frame * h, 0, h, h};
}

std::string local_hhmm() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

struct NotificationStyle {
  Color color;
  double duration;
  bool hit = false;
};

// The first matching rule decides: "-5" is red, lasts 0.5 and counts as a hit. A leading '#' also
// removes every '#' from the caller's string, so the text to show must be read after this call.
// Text that matches nothing is yellow.
NotificationStyle notification_style(std::string& text) {
  if (text.starts_with("-")) return {{255, 0, 0}, 0.5, true};
  if (text.starts_with("+")) return {{0, 255, 0}, 0.5};
  if (text.starts_with("#")) {
    std::erase(text, '#');
    return {{160, 32, 240}, 3.0};
  }
  if (text == "BLOCKED!") return {{150, 150, 255}, 0.5};
  if (text == "Zona Segura!") return {{100, 255, 100}, 0.5};
  if (text.find("Quebrou") != std::string::npos || text.find("QUEBROU") != std::string::npos)
    return {{255, 100, 0}, 1.5};
  return {{255, 255, 0}, 0.5};
}

// Indexed by merchant kind, like the two tables below, so all three must keep the same order. The
// texts are sprite map keys and have to match them letter for letter, odd spellings included.
const std::array<const char*, MERCHANT_KINDS> MERCHANT_SPRITE{
    "anvil",          "merchant_npc",   "mercahnt_critals", "merchant_magic",   "merchant_general",
    "ankil_npc",      "merchant_armor", "merchant_weapon",  "melissa_npc",      "merchant_orbcoins",
    "merchant_floors", "merchant_decorations"};
// A second key to try when the first has no picture. With nullptr, or when this one is missing
// too, only the label is drawn.
const std::array<const char*, MERCHANT_KINDS> MERCHANT_FALLBACK{
    nullptr, nullptr, nullptr, nullptr, "merchant_npc", nullptr, nullptr, nullptr, "merchant_magic",
    "merchant_npc", "merchant_npc", "merchant_npc"};
const std::array<const char*, MERCHANT_KINDS> MERCHANT_LABEL{
    "Fred [Ferreiro]", "Marcos [Poções]",     "Pedro [Cristais]",       "Macedo [Magias]",
    "Carlos [Geral]",  "Ankil",               "Gondar [Armaduras]",     "Ramon [Armas]",
    "Melissa [Daily's]", "Dom Orbani [Orbcoins]", "Lucy [Pisos]",        "Alberto [Decoracoes]"};

// Looks for substrings in the folded name: "Wooden_Table" becomes "woodentable" and is flat
// because it contains "table". A longer word that happens to contain one of these counts as well.
bool is_flat_overlay(const std::string& folded) {
  for (const char* w : {"staircase", "rug", "bridge", "table", "bed", "bench"})
    if (folded.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

// Finds the texture for a name. The exact key wins for every kind; after that each kind has its
// own chain of looser matches. Floors and objects end at a general picture, while overlays end at
// null, which callers take as nothing to draw.
SDL_Texture* WorldView::resolve(Lookup kind, std::string_view name) {
  SpriteMap& s = g_.sprites;
  if (SDL_Texture* t = s.get(name)) return t;
  std::string folded = folded_name(name);
  std::string lower = lower_case(name);
  // Folded names of one or two letters are not searched for as substrings, since they would match
  // unrelated keys.
  auto containing = [&]() -> SDL_Texture* { return folded.size() > 2 ? s.first_containing(folded) : nullptr; };
  switch (kind) {
    case LOWER_FLOOR:
      if (SDL_Texture* t = s.get(folded)) return t;
      // "Deep_Water" folds to "deepwater"; without a key of that name it is drawn with "water"
      // instead of the plain floor.
      if (folded.find("water") != std::string::npos)
        if (SDL_Texture* t = s.get("water")) return t;
      return s.get("floor");
    case FLOOR:
    case FLAT:
    case OVERLAY:
      if (SDL_Texture* t = s.get(folded)) return t;
      if (SDL_Texture* t = containing()) return t;
      return kind == FLOOR ? s.get("floor") : nullptr;
    case OBJECT:
      if (SDL_Texture* t = s.get(folded)) return t;
      if (SDL_Texture* t = containing()) return t;
      if (SDL_Texture* t = s.get(lower)) return t;
      if (!lower.empty())
        if (SDL_Texture* t = s.first_containing(lower, true)) return t;
      // An object that matched nothing still stands for something on the map, so it appears as a
      // wall, or as floor when there is no wall picture.
      if (SDL_Texture* t = s.get("mazewall")) return t;
      return s.get("floor");
    case UPPER_FLOOR:
      if (SDL_Texture* t = s.get(lower)) return t;
      return s.get("floor");
    case UPPER_OVERLAY:
      if (SDL_Texture* t = s.get(lower)) return t;
      if (SDL_Texture* t = s.get(folded)) return t;
      return containing();
    default:
      return nullptr;
  }
}

SDL_Texture* WorldView::picture(Lookup kind, std::string_view name) {
  // The sprite map only grows (item pictures load lazily), which can change a lookup's answer.
  if (g_.sprites.size() != lookup_cache_sprites_) {
    for (auto& m : lookup_cache_) m.clear();
    lookup_cache_sprites_ = g_.sprites.size();
  }
  auto& cache = lookup_cache_[kind];
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  SDL_Texture* t = resolve(kind, name);
  // A null answer is stored too, so a name without a picture is not searched again for each tile.
  // The key is a string of its own because `name` is only a view.
  cache.emplace(std::string(name), t);
  return t;
}

// The answer depends on the name alone, so this cache, unlike the picture cache, need not be
// cleared when sprites are added.
bool WorldView::is_flat(std::string_view overlay) {
  auto it = flat_cache_.find(overlay);
  if (it != flat_cache_.end()) return it->second;
  bool flat = is_flat_overlay(folded_name(overlay));
  flat_cache_.emplace(std::string(overlay), flat);
  return flat;
}

// Finds the indoor area near the player by a flood fill and stores in culled_ the tiles that the
// last pass leaves out, so that the roof does not hide the room. Must run before that pass.
void WorldView::update_indoor(int px, int py, int pz) {
  bool here = tiles_.tile_at(px, py, pz).is_indoor;
  if (indoor_cached_ && px == cache_x_ && py == cache_y_ && here == cache_indoor_) return;
  indoor_cached_ = true;
  cache_x_ = px;
  cache_y_ = py;
  cache_indoor_ = here;
  opened_.clear();
  culled_.clear();
  std::deque<std::pair<int, int>> queue;
  std::unordered_set<std::int64_t> seen;
  // Every indoor tile of the 9 x 9 square around the player starts the search, so a building also
  // opens when the player stands outside within 4 tiles of it.
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      int x = px + dx, y = py + dy;
      if (tiles_.tile_at(x, y, pz).is_indoor && seen.insert(pack(x, y)).second) queue.emplace_back(x, y);
    }
  int taken = 0;
  // The limit bounds the work for a very large interior; tiles still queued after 4000 stay
  // unopened. A tile enters `seen` when it is queued, so none is queued twice.
  while (!queue.empty() && taken < 4000) {
    auto [x, y] = queue.front();
    queue.pop_front();
    ++taken;
    opened_.insert(pack(x, y));
    const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
    for (auto& n : nb)
      if (!seen.count(pack(n[0], n[1])) && tiles_.tile_at(n[0], n[1], pz).is_indoor) {
        seen.insert(pack(n[0], n[1]));
        queue.emplace_back(n[0], n[1]);
      }
  }
  for (std::int64_t p : opened_) {
    // x sits in the upper 32 bits and y in the lower ones; going through int32_t restores the sign
    // of a negative y.
    int x = static_cast<int>(p >> 32), y = static_cast<int>(static_cast<std::int32_t>(p & 0xffffffff));
    // Upper levels are drawn shifted up-left by one or two tiles, so a roof tile at (12, 12) two
    // levels up lands on (10, 10). Opening (10, 10) therefore has to cull its neighbours up to 2
    // away.
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) culled_.insert(pack(x + dx, y + dy));
  }
}

// A smaller z is higher up. Follows one column from the player's level down to just above the
// target: for pz 5 and target 7 the tiles on levels 5 and 6 must both be bare. The target's own
// floor is not tested, and a target at or above the player's level passes at once.
bool WorldView::visible_from_above(double x, double y, int target_z, int pz) {
  if (target_z <= pz) return true;
  int tx = itrunc(x), ty = itrunc(y);
  for (int z = pz; z < target_z; ++z)
    if (!is_bare_name(tiles_.tile_at(tx, ty, z).name)) return false;
  return true;
}

// Paints the passes back to front, so their order decides what covers what. When no watched player
// is found, only the cleared background is drawn and the default result is returned.
WorldFrameResult WorldView::draw(WireValue& state, const WorldFrameInput& in, const WorldViewSinks& sinks) {
  GPURenderer& gpu = g_.gpu();
  gpu.set_draw_color(Color{10, 10, 10, 255});
  gpu.clear();
  // The bag panel reads SCREEN_H to limit its rows, so the size is set before any early return.
  SCREEN_W = in.screen_w;
  SCREEN_H = in.screen_h;
  WorldFrameResult result;

  WireMap& players = state["players"].as_map();
  WireValue* watched = nullptr;
  // When the spectated player is not in the state, the view falls back to the own player.
  if (in.spectating_id) watched = players.find(*in.spectating_id);
  if (!watched && in.own_id) watched = players.find(*in.own_id);
  if (!watched || !watched->is_map()) return result;

  {
    WireValue& p = *watched;
    double tx = get_num(p, "x"), ty = get_num(p, "y");
    if (!p.contains("render_x") || !p["render_x"].is_number()) p["render_x"] = tx;
    if (!p.contains("render_y") || !p["render_y"].is_number()) p["render_y"] = ty;
    double rx = get_num(p, "render_x"), ry = get_num(p, "render_y");
    // A gap of more than 10 tiles between true and drawn position is closed at once: 8 across and
    // 7 down gives 113 > 100 and jumps, while 6 and 8 gives exactly 100 and does not.
    if ((tx - rx) * (tx - rx) + (ty - ry) * (ty - ry) > 100.0) {
      p["render_x"] = tx;
      p["render_y"] = ty;
      p["is_moving"] = false;
    }
  }
  // The sort and the speech bubbles read the drawn position of every player, so those without one
  // start at their true position.
  for (auto& e : players) {
    if (!e.value.is_map()) continue;
    if (!e.value.contains("render_x")) e.value["render_x"] = get_num(e.value, "x");
    if (!e.value.contains("render_y")) e.value["render_y"] = get_num(e.value, "y");
  }

  const double zoom = in.zoom;
  const int W = in.screen_w, H = in.screen_h;
  // All positions are multiples of this whole number of pixels: zoom 1.5 gives 48.
  const int ts = itrunc(32 * zoom);
  // A broken position (NaN, infinite, far off the map) must not widen the walked window.
  auto finite_or_zero = [](double v) { return std::isfinite(v) ? std::clamp(v, -1e6, 1e6) : 0.0; };
  const double cx = finite_or_zero(get_num(*watched, "render_x")), cy = finite_or_zero(get_num(*watched, "render_y"));
  // Puts the centre of the watched tile at the centre of the screen. For a width of 800, ts 32 and
  // cx 100, ox is 400 - 3200 - 16 = -2816, so tile 100 starts at 384 and its centre is at 400.
  const int ox = W / 2 - itrunc(cx * ts) - ts / 2;
  const int oy = H / 2 - itrunc(cy * ts) - ts / 2;
  result.ts = ts;
  result.ox = ox;
  result.oy = oy;
  auto sx_of = [&](double gx) { return gx * ts + ox; };
  auto sy_of = [&](double gy) { return gy * ts + oy; };
  // Half the screen in tiles plus 2 to spare for partly visible tiles: a width of 800 at 32 gives
  // 12 + 2 = 14 on each side. The window is cut to the map, and its ends ex and ey are exclusive.
  const int hx = itrunc(W / 2.0 / ts) + 2, hy = itrunc(H / 2.0 / ts) + 2;
  const int sx = itrunc(std::max(0.0, cx - hx)), ex = itrunc(std::min<double>(WORLD_MAP_SIZE, cx + hx));
  const int sy = itrunc(std::max(0.0, cy - hy)), ey = itrunc(std::min<double>(WORLD_MAP_SIZE, cy + hy));
  auto inside = [&](double px, double py) { return sx <= px && px < ex && sy <= py && py < ey; };
  // A missing z means level 7; a negative one is raised to 0, the highest level.
  const int pz = std::max<int>(0, static_cast<int>(get_int(*watched, "z", 7)));
  const int player_tx = itrunc(get_num(*watched, "x")), player_ty = itrunc(get_num(*watched, "y"));

  update_indoor(player_tx, player_ty, pz);

  // Pass 1: lower levels, seen through openings of the player's floor.
  if (pz < 7) {
    std::vector<QueuedPicture> q;
    // Starts at level 7 and comes up towards the player, so higher levels cover deeper ones. The
    // queue is emptied for each level, which keeps their sorts apart.
    for (int bz = 7; bz >= pz + 1; --bz) {
      q.clear();
      // The shift that makes a level look deeper: at zoom 1 with the player on level 5, level 7 is
      // drawn 64 pixels to the right and down.
      const int d = 7 - bz, s = itrunc(32 * zoom * (bz - pz));
      // Drawn shifted down-right by bz − pz tiles: walk as many more tiles up and left, so the
      // level still reaches the screen's left and top edges.
      const int more = bz - pz;
      for (int y = std::max(0, sy - more); y < ey; ++y)
        for (int x = std::max(0, sx - more); x < ex; ++x) {
          const TileInfo t = tiles_.tile_at(x, y, bz);
          const int tx = itrunc(sx_of(x)) + s, ty = itrunc(sy_of(y)) + s;
          const double key = d * 100000.0 + y * ts + ts;
          if (!is_bare_name(t.name))
            if (SDL_Texture* pic = picture(LOWER_FLOOR, t.name))
              q.push_back({pic, Rect{tx, ty, ts, ts}, strip_frame(pic, in.now, 4), key});
          for (std::string_view o : t.overlays) {
            SDL_Texture* pic = picture(OVERLAY, o);
            if (!pic) continue;
            auto [pw, ph] = texture_size(pic);
            int w = itrunc(pw * zoom), h = itrunc(ph * zoom);
            // Centres the picture on its tile and stands it on the tile's bottom edge: a 64 x 96
            // picture on a 32-pixel tile starts 16 to the left and 64 above. Tall things in the
            // other passes use the same placement.
            q.push_back({pic, Rect{tx - fdiv(w - ts, 2), ty - (h - ts), w, h}, std::nullopt, key});
          }
        }
      draw_sorted(gpu, q);
    }
  }

  // Pass 2: the player's own floor; flat overlays after all floors, others into the sort.
  struct ObjectEntry {
    // Only a view of the name is kept, beyond the life of the TileInfo it was read from. The
    // characters must therefore belong to storage that stays unchanged until the sorted pass is
    // done.
    std::string_view name;
    int x, y;
  };
  std::vector<ObjectEntry> objects;
  std::vector<QueuedPicture> flats;
  for (int y = sy; y < ey; ++y)
    for (int x = sx; x < ex; ++x) {
      const TileInfo t = tiles_.tile_at(x, y, pz);
      const int tx = itrunc(sx_of(x)), ty = itrunc(sy_of(y));
      // Floors are drawn at once but flat overlays wait until the loop ends; otherwise the floor
      // of the next tile would cover part of a rug larger than one tile.
      if (!is_bare_name(t.name))
        if (SDL_Texture* pic = picture(FLOOR, t.name)) gpu.blit(pic, Rect{tx, ty, ts, ts}, strip_frame(pic, in.now, 4));
      for (std::string_view o : t.overlays) {
        if (is_flat(o)) {
          SDL_Texture* pic = picture(FLAT, o);
          if (!pic) continue;
          auto [pw, ph] = texture_size(pic);
          int w = itrunc(pw * zoom), h = itrunc(ph * zoom);
          // A flat picture that fits in the tile goes to its top-left corner; only a larger one is
          // centred and aligned to the bottom.
          Rect r = (w > ts || h > ts) ? Rect{tx - fdiv(w - ts, 2), ty - (h - ts), w, h} : Rect{tx, ty, w, h};
          flats.push_back({pic, r, std::nullopt, 0});
        } else {
          objects.push_back({o, x, y});
        }
      }
    }
  for (const QueuedPicture& p : flats) gpu.blit(p.tex, p.dst, p.src);

  // Pass 3: everything that stands, sorted so nearer things cover farther ones.
  auto level_ok = [&](double x, double y, int z, bool need_view) {
    // From level 7 downwards only the player's own level is shown. Higher up, everything from the
    // player's level down to 7 qualifies, and with need_view the column above it must also be
    // open.
    if (pz >= 7) return z == pz;
    if (z < pz || z > 7) return false;
    return !need_view || visible_from_above(x, y, z, pz);
  };
  // The same shift as in the pass for lower levels, so things on a lower level stay on their
  // tiles.
  auto shift_of = [&](int z) { return pz < 7 ? itrunc(32 * zoom * (z - pz)) : 0; };

  enum Kind { OBJ, MOB, PLAYER, MERCHANT, LOOT, DOOR };
  // One drawable of any kind; `idx` points into the list belonging to `kind`, so those lists may
  // only grow until the drawing loop ends.
  struct Entry {
    double key;
    Kind kind;
    std::size_t idx;
    int z;
  };
  std::vector<Entry> entries;
  entries.reserve(objects.size() + 512);
  // The key is the tile's bottom edge minus 10000 per level: row 10 at ts 32 on level 7 gives 352
  // - 70000 = -69648. Deeper levels come first as long as the visible rows span less than 10000
  // pixels. Creatures, players and merchants add 0.1 to cover an object on their own row.
  for (std::size_t i = 0; i < objects.size(); ++i)
    entries.push_back({objects[i].y * double(ts) + ts - pz * 10000.0, OBJ, i, pz});

  struct ShownMob {
    // Points into the state, so the mobs map must not change before the drawing loop is done.
    const WireValue* rec;
    double rx, ry;
  };
  std::vector<ShownMob> mobs;
  const WireMap& all_mobs = std::as_const(state)["mobs"].as_map();
  for (std::size_t i = 0; i < all_mobs.size(); ++i) {
    const WireValue& m = all_mobs.entry(i).value;
    if (!m.is_map()) continue;
    const auto [rx, ry] = client::drawn_position_of(in.mob_positions, all_mobs.entry(i).key, i, m);
    int z = static_cast<int>(get_int(m, "z", 7));
    if (!inside(rx, ry) || !level_ok(rx, ry, z, true)) continue;
    entries.push_back({ry * ts + ts - z * 10000.0 + 0.1, MOB, mobs.size(), z});
    mobs.push_back({&m, rx, ry});
  }
  std::vector<WireValue*> shown_players;
  for (auto& e : players) {
    WireValue& p = e.value;
    if (!p.is_map() || get_bool(p, "dead")) continue;
    double rx = get_num(p, "render_x"), ry = get_num(p, "render_y");
    int z = static_cast<int>(get_int(p, "z", 7));
    if (!inside(rx, ry) || !level_ok(rx, ry, z, true)) continue;
    entries.push_back({ry * ts + ts - z * 10000.0 + 0.1, PLAYER, shown_players.size(), z});
    shown_players.push_back(&p);
  }
  struct MerchantEntry {
    int kind;
    Place place;
  };
  std::vector<MerchantEntry> shown_merchants;
  for (int k = 0; k < MERCHANT_KINDS; ++k)
    for (const Place& pl : merchants_[k]) {
      if (!inside(pl.x, pl.y) || !level_ok(pl.x, pl.y, pl.z, true)) continue;
      entries.push_back({pl.y * double(ts) + ts - pl.z * 10000.0 + 0.1, MERCHANT, shown_merchants.size(), pl.z});
      shown_merchants.push_back({k, pl});
    }
  const WireList& loot = state["loot"].as_list();
  for (std::size_t i = 0; i < loot.size(); ++i) {
    const WireValue& l = loot[i];
    double x = get_num(l, "x"), y = get_num(l, "y");
    int z = static_cast<int>(get_int(l, "z", 7));
    if (!inside(x, y) || !level_ok(x, y, z, true)) continue;
    // Half a tile instead of a whole one: loot lies behind whatever stands on the same row.
    entries.push_back({y * ts + ts * 0.5 - z * 10000.0, LOOT, i, z});
  }
  const WireList& doors = state["doors"].as_list();
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const WireValue& d = doors[i];
    double x = get_num(d, "x"), y = get_num(d, "y");
    int z = static_cast<int>(get_int(d, "z", 7));
    if (!inside(x, y) || !level_ok(x, y, z, true)) continue;
    bool open = get_bool(d, "open");
    // An open door sorts near the top of its tile, so even loot on that row covers it. A closed
    // one sorts at the bottom edge like an object and hides the loot, but not a creature or player
    // on its row.
    entries.push_back({y * ts + (open ? ts * 0.1 : double(ts)) - z * 10000.0, DOOR, i, z});
  }
  // Equal keys keep the order of insertion, so a player covers a creature at exactly the same
  // height.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  // The map key of the watched player, used below to outline the creatures that player owns.
  const WireKey* watched_id = nullptr;
  for (auto& e : players)
    if (&e.value == watched) watched_id = &e.key;
  TTF_Font* bar_font = g_.fonts.bar.get();
  TTF_Font* std_font = g_.fonts.std.get();

  auto centred_text = [&](TTF_Font* f, const std::string& text, int centre_x, int top, Color c) {
    SDL_Texture* t = get_text_surf(g_.canvas, f, text, c);
    auto [w, h] = texture_size(t);
    gpu.blit_at(t, centre_x - w / 2, top);
  };

  for (const Entry& en : entries) {
    const int s = shift_of(en.z);
    switch (en.kind) {
      case OBJ: {
        const ObjectEntry& o = objects[en.idx];
        SDL_Texture* pic = picture(OBJECT, o.name);
        if (!pic) break;
        const int tx = itrunc(sx_of(o.x)), ty = itrunc(sy_of(o.y));
        // These two are fitted into one tile whatever the size of their picture.
        if (o.name == "Bush1" || o.name == "Bush2") {
          gpu.blit(pic, Rect{tx, ty, ts, ts});
          break;
        }
        auto [pw, ph] = texture_size(pic);
        std::optional<Rect> src;
        // Objects count as strips only above a ratio of 1.5, so a 40 x 32 picture is drawn whole,
        // while 96 x 32 is read as 3 frames at 6 per second. The width then becomes that of one
        // frame, so the placement below fits it.
        if (pw > 1.5 * ph && ph > 0) {
          int frames = std::max(1, pw / ph);
          int frame = static_cast<int>(static_cast<long long>(std::trunc(in.now * 6)) % frames);
          if (frame < 0) frame += frames;
          src = Rect{frame * ph, 0, ph, ph};
          pw = ph;
        }
        int w = itrunc(pw * zoom), h = itrunc(ph * zoom);
        gpu.blit(pic, Rect{tx - fdiv(w - ts, 2), ty - (h - ts), w, h}, src);
        break;
      }
      case DOOR: {
        const WireValue& d = doors[en.idx];
        bool open = get_bool(d, "open");
        SDL_Texture* pic = nullptr;
        if (get_str(d, "dir", "HORIZONTAL") == "VERTICAL")
          pic = g_.sprites.get(open ? "door_v_open" : "door_v_closed");
        // A vertical door without its own picture uses the general one, and a missing open picture
        // ends at the closed one.
        if (!pic) pic = g_.sprites.get(open ? "door_open" : "door_closed");
        if (!pic) pic = g_.sprites.get("door_closed");
        const int tx = itrunc(sx_of(get_num(d, "x"))) + s, ty = itrunc(sy_of(get_num(d, "y"))) + s;
        if (pic) gpu.blit(pic, Rect{tx, ty, ts, ts});
        break;
      }
      case LOOT: {
        const WireValue& l = loot[en.idx];
        const WireValue& item = l["item"];
        SDL_Texture* pic = nullptr;
        double scale = 0.6;
        if (item.is_text() && item.as_text() == "Gold") {
          pic = g_.sprites.get("gold");
        } else if (item.is_map()) {
          if (get_str(item, "name") == "Corpse") {
            pic = g_.sprites.get("dead");
            scale = 1.0;
          } else {
            pic = get_item_image(g_, item);
            if (get_str(item, "type") == "decoration") scale = 1.0;
          }
        }
        if (!pic) pic = g_.sprites.get("item");
        // With ts 32 and scale 0.6 the side is 19 and the inset fdiv(13, 2) = 6, which centres the
        // item on its tile.
        const int side = itrunc(ts * scale), inset = fdiv(ts - side, 2);
        const int x = itrunc(sx_of(get_num(l, "x"))) + inset + s, y = itrunc(sy_of(get_num(l, "y"))) + inset + s;
        if (pic) gpu.blit(pic, Rect{x, y, side, side}, strip_frame(pic, in.now, 4));
        // The outline marks the item under the mouse and is left out while loot is being dragged.
        if (!in.dragging_loot && in.mouse.first >= x && in.mouse.first < x + side && in.mouse.second >= y &&
            in.mouse.second < y + side)
          gpu_draw_rect(gpu, Color{0, 255, 0}, Rect{x, y, side, side}, 1);
        break;
      }
      case MERCHANT: {
        const MerchantEntry& m = shown_merchants[en.idx];
        SDL_Texture* pic = g_.sprites.get(MERCHANT_SPRITE[m.kind]);
        if (!pic && MERCHANT_FALLBACK[m.kind]) pic = g_.sprites.get(MERCHANT_FALLBACK[m.kind]);
        const int tx = itrunc(sx_of(m.place.x)) + s, ty = itrunc(sy_of(m.place.y)) + s;
        const int side = itrunc(32 * zoom);
        if (pic) gpu.blit(pic, Rect{tx, ty, side, side});
        draw_text(g_.canvas, bar_font, MERCHANT_LABEL[m.kind], tx, ty - 15, Color{255, 255, 0});
        break;
      }
      case MOB: {
        const WireValue& m = *mobs[en.idx].rec;
        const double rx = mobs[en.idx].rx, ry = mobs[en.idx].ry;
        const std::string type = get_str(m, "type"), state_name = get_str(m, "state", "idle");
        SDL_Texture* sheet = nullptr;
        bool tinted = false;
        // A shadow creature prefers a sheet of its own for the state, then a general shadow sheet.
        // With neither it uses the ordinary sheet tinted purple.
        if (get_bool(m, "is_shadow")) {
          sheet = g_.sprites.get(type + "_shadow_" + state_name);
          if (!sheet) sheet = g_.sprites.get(type + "_shadow");
          tinted = sheet == nullptr;
        }
        if (!sheet) sheet = g_.sprites.get(type + "_" + state_name);
        if (!sheet) sheet = g_.sprites.get(type);
        int frames = state_name == "attack" ? 6 : 4;
        if (type.find("training_dummy") != std::string::npos) frames = 1;
        auto [sw, sh] = texture_size(sheet);
        // The sheet is split evenly by the frame count: 192 pixels of an attack sheet give frames
        // of 32. Without a sheet the size is 32, used for a plain red square.
        const int frame_side = sheet ? sw / frames : 32;
        const int side = itrunc(frame_side * zoom);
        const int x = itrunc(sx_of(rx) + fdiv(ts - side, 2)) + s;
        const int y = itrunc(sy_of(ry) + ts - side) + s;
        if (sheet && frame_side > 0) {
          Rect src = get_sprite_frame(sw, sh, get_str(m, "direction", "DOWN"),
                                      static_cast<int>(get_int(m, "anim_frame", 0)), frame_side, frame_side);
          // Drawn before the sprite so that it stays behind it. has_key rules out records without
          // an owner, whatever default get_str returns.
          if (watched_id && get_str(m, "owner_id") == *watched_id && has_key(m, "owner_id"))
            gpu_draw_rect(gpu, Color{180, 50, 255}, Rect{x - 2, y - 2, side + 4, side + 4}, 1);
          if (tinted) set_texture_color_mod(gpu.renderer(), sheet, Color{180, 50, 255});
          gpu.blit(sheet, Rect{x, y, side, side}, src);
          // The texture is shared by every creature of this type, so the tint has to be taken off
          // again.
          if (tinted) set_texture_color_mod(gpu.renderer(), sheet, Color{255, 255, 255});
        } else {
          gpu_draw_rect(gpu, Color{255, 0, 0}, Rect{x, y, side, side});
        }
        const int bar_off = (type == "hydra" || type == "scorpion") ? 20 : 5;
        // The floor of 1 avoids a division by zero, and the clamp keeps the bar within its width
        // when hp is negative or above the maximum.
        const double frac = std::clamp(get_num(m, "hp", 100) / std::max(1.0, get_num(m, "max_hp", 100)), 0.0, 1.0);
        gpu_draw_rect(gpu, Color{50, 0, 0}, Rect{x, y - bar_off, side, 3});
        gpu_draw_rect(gpu, Color{255, 0, 0}, Rect{x, y - bar_off, itrunc(side * frac), 3});
        const int tile_top = itrunc(sy_of(ry)) + s;
        centred_text(bar_font, get_str(m, "name", "Mob"), x + side / 2, tile_top - bar_off - 12, Color{255, 255, 255});
        break;
      }
      case PLAYER: {
        WireValue& p = *shown_players[en.idx];
        const std::string skin = get_str(p, "skin", "player_m1"), st = get_str(p, "state", "idle");
        const std::string dir = get_str(p, "direction", "DOWN");
        const int anim = static_cast<int>(get_int(p, "anim_frame", 0));
        SDL_Texture* sheet = g_.sprites.get(skin + "_" + st);
        if (!sheet) sheet = g_.sprites.get(skin);
        const int expected = st == "attack" ? 6 : 4;
        auto [sw, sh] = texture_size(sheet);
        int frame_side = 32;
        if (sheet && sw > 0) {
          // A sheet wide enough for the expected frames of at least 32 pixels is split by their
          // number: 192 for an attack gives 32. A narrower one is read as 3 frames when the width
          // divides by three, so 96 while idle gives 32; otherwise it is a single frame.
          if (sw >= 32 * expected)
            frame_side = sw / expected;
          else
            frame_side = sw % 3 == 0 ? sw / 3 : sw;
        }
        const int side = itrunc(frame_side * zoom);
        const double rx = get_num(p, "render_x"), ry = get_num(p, "render_y");
        const int x = itrunc(sx_of(rx) - fdiv(side - ts, 2)) + s;
        const int y = itrunc(sy_of(ry) - (side - ts)) + s;
        if (sheet && frame_side > 0)
          gpu.blit(sheet, Rect{x, y, side, side}, get_sprite_frame(sw, sh, dir, anim, frame_side, frame_side));
        const WireValue& equipment = p["equipment"];
        // The order is the drawing order: clothes first, hands last and on top. An outfit entry
        // replaces the equipped item in the same slot for display.
        for (const char* slot : {"feet", "legs", "chest", "head", "left", "right", "hand_r", "hand_l"}) {
          const WireValue* item = equipment.find(std::string("outfit_") + slot);
          if (!item || !item->is_map()) item = equipment.find(slot);
          if (!item || !item->is_map()) continue;
          std::string art = get_str(*item, "sprite_name", get_str(*item, "name"));
          if (art.empty()) continue;
          SDL_Texture* anim_sheet = g_.sprites.get(art + "_" + st);
          auto [aw, ah] = texture_size(anim_sheet);
          // An animated sheet takes the body's direction, frame number and frame size, so it must
          // have the same layout to stay in step. Sheets of 32 x 32 or less are passed over in
          // favour of a still picture, the one for the facing direction first.
          if (anim_sheet && (aw > 32 || ah > 32)) {
            gpu.blit(anim_sheet, Rect{x, y, side, side}, get_sprite_frame(aw, ah, dir, anim, frame_side, frame_side));
            continue;
          }
          SDL_Texture* still = g_.sprites.get(art + "_" + dir);
          if (!still) still = g_.sprites.get(art);
          if (!still) continue;
          auto [iw, ih] = texture_size(still);
          int w = itrunc(iw * zoom), h = itrunc(ih * zoom);
          const int tx = itrunc(sx_of(rx)) + s, ty = itrunc(sy_of(ry)) + s;
          gpu.blit(still, Rect{tx - fdiv(w - ts, 2), ty - (h - ts), w, h});
        }
        const int centre = x + side / 2;
        std::string title = get_str(p, "title");
        if (!title.empty()) {
          bool mystic = false;
          for (const char* w : {"Natureza", "Fogo", "Gelo", "Sombras", "Deserto"})
            if (title.find(w) != std::string::npos) mystic = true;
          centred_text(bar_font, "<" + title + ">", centre + 1, y - 31, Color{0, 0, 0});
          centred_text(bar_font, title, centre, y - 32, mystic ? Color{180, 50, 255} : Color{255, 215, 0});
        }
        const std::string name = get_str(p, "username");
        centred_text(std_font, name, centre + 1, y - 20 + 1, Color{0, 0, 0});
        centred_text(std_font, name, centre, y - 20, Color{255, 255, 255});
        const double hp_frac = std::clamp(get_num(p, "hp") / std::max(1.0, get_num(p, "max_hp")), 0.0, 1.0);
        gpu_draw_rect(gpu, Color{50, 0, 0}, Rect{x, y - 5, side, 4});
        gpu_draw_rect(gpu, Color{0, 255, 0}, Rect{x, y - 5, itrunc(side * hp_frac), 4});
        if (get_bool(p, "show_mana_bar")) {
          gpu_draw_rect(gpu, Color{0, 0, 50}, Rect{x, y, side, 4});
          double mm = get_num(p, "max_mana");
          // Without a positive maximum the bar shows only its background, and the division is
          // never reached.
          if (mm > 0)
            gpu_draw_rect(gpu, Color{0, 100, 255},
                          Rect{x, y, itrunc(side * std::clamp(get_num(p, "mana") / mm, 0.0, 1.0)), 4});
        }
        WireValue* notes = p.find("notifications") ? &p["notifications"] : nullptr;
        if (notes && notes->is_list() && notes->size() > 0) {
          const bool is_watched = &p == watched;
          for (const WireValue& n : notes->as_list()) {
            if (!n.is_text()) continue;
            std::string text = n.as_text();
            // Only the watched player's notices go to the chat, while floating texts appear for
            // every player drawn. The chat gets the text before notification_style strips any '#'.
            if (is_watched && sinks.append_chat)
              sinks.append_chat(WireValue::map({{"username", "System"},
                                                {"text", text},
                                                {"channel", "log"},
                                                {"full_date", local_hhmm()},
                                                {"group_id", WireValue()}}));
            NotificationStyle style = notification_style(text);
            if (style.hit && sinks.play_sound) sinks.play_sound("hit");
            if (sinks.floating_texts)
              sinks.floating_texts->push_back(FloatingText{text, double(x), double(y - 40), in.now, style.color, style.duration});
          }
          // Shown once: a later frame of the same copy adds nothing.
          *notes = WireValue::list();
        }
        break;
      }
    }
  }

  // Pass 4: effects and projectiles.
  for (const WireValue& ef : state["effects"].as_list()) {
    const int z = static_cast<int>(get_int(ef, "z", 7));
    const double ex_ = get_num(ef, "x"), ey_ = get_num(ef, "y");
    // need_view is false here, so an effect on a lower level shows even where a floor lies above
    // it. Speech bubbles do the same.
    if (!level_ok(ex_, ey_, z, false)) continue;
    const std::string asset = get_str(ef, "asset");
    if (asset.empty()) continue;
    const int s = shift_of(z);
    if (get_str(ef, "type") == "projectile") {
      SDL_Texture* sheet = g_.sprites.get(asset + "_walk");
      if (!sheet) sheet = g_.sprites.get(asset + "_sheet");
      if (!sheet) sheet = g_.sprites.get(asset + "_attack");
      const std::string dir = get_str(ef, "direction", "UP");
      SDL_Texture* still = nullptr;
      if (!sheet) {
        still = g_.sprites.get(asset + "_" + dir);
        if (!still) still = g_.sprites.get(asset + "_UP");
        if (!still && !g_.sprites.contains(asset)) continue;  // names no sprite at all
        if (!still) still = g_.sprites.get("item");
      }
      const double elapsed = in.now - get_num(ef, "start_time");
      // Progress along the path, held between 0 and 1 so that a late projectile waits at its end.
      // With duration 0.5 and 0.2 elapsed, t is 0.4, and a flight from x 10 to 15 is at 12. The
      // floor of 0.01 covers a duration of zero.
      const double t = std::clamp(elapsed / std::max(0.01, get_num(ef, "duration")), 0.0, 1.0);
      const double gx = get_num(ef, "start_x") + (get_num(ef, "end_x") - get_num(ef, "start_x")) * t;
      const double gy = get_num(ef, "start_y") + (get_num(ef, "end_y") - get_num(ef, "start_y")) * t;
      SDL_Texture* pic = sheet ? sheet : still;
      auto [pw, ph] = texture_size(pic);
      std::optional<Rect> src;
      int bw = pw, bh = ph;
      if (sheet) {
        // Projectile sheets have four frames to a row, played at 10 per second: 0.25 elapsed gives
        // frame 2. An infinite or NaN time falls back to the first frame, and a negative one wraps
        // round.
        int side = pw < 4 ? pw : pw / 4;
        double m = std::fmod(elapsed * 10, 4.0);
        if (!std::isfinite(m)) m = 0;
        if (m < 0) m += 4.0;
        src = get_sprite_frame(pw, ph, dir, static_cast<int>(m), side, side);
        bw = bh = side;
      }
      // Each side is limited separately, so a 128 x 64 picture is drawn as 32 x 64 before zoom.
      if (bw > 100) bw = 32;
      if (bh > 100) bh = 32;
      const int w = itrunc(bw * zoom), h = itrunc(bh * zoom);
      const int centre_x = itrunc(sx_of(gx) + ts / 2.0) + s, centre_y = itrunc(sy_of(gy) + ts / 2.0) + s;
      gpu.blit(pic, Rect{centre_x - w / 2, centre_y - h / 2, w, h}, src);
      continue;
    }
    SDL_Texture* pic = g_.sprites.get(asset);
    if (!pic) continue;
    const double r = get_num(ef, "radius", 0);
    const int bx = itrunc(ex_), by = itrunc(ey_);
    if (r > 0) {
      // Only the tiles of the visible window are walked, however large the radius.
      const double span = std::ceil(r);
      const int x0 = static_cast<int>(std::max<double>(sx, bx - span)), x1 = static_cast<int>(std::min<double>(ex - 1, bx + span));
      const int y0 = static_cast<int>(std::max<double>(sy, by - span)), y1 = static_cast<int>(std::min<double>(ey - 1, by + span));
      for (int ty = y0; ty <= y1; ++ty)
        for (int tx = x0; tx <= x1; ++tx) {
          const double dx = tx - bx, dy = ty - by;
          // Fills a disc of whole tiles, edge included: for radius 2 the offset (2, 0) gives 4 and
          // is drawn, (2, 1) gives 5 and is not.
          if (dx * dx + dy * dy <= r * r)
            gpu.blit(pic, Rect{itrunc(sx_of(tx)) + s, itrunc(sy_of(ty)) + s, ts, ts});
        }
    } else if (inside(ex_, ey_)) {
      // Without a radius the effect is one 64-pixel picture centred on its tile, so at ts 32 it
      // reaches 16 pixels beyond each edge.
      const int side = itrunc(64 * zoom);
      gpu.blit(pic, Rect{itrunc(sx_of(ex_)) + fdiv(ts - side, 2) + s, itrunc(sy_of(ey_)) + fdiv(ts - side, 2) + s,
                         side, side});
    }
  }

  // Pass 5: speech bubbles.
  TTF_Font* hud_font = g_.fonts.hud.get();
  for (auto& e : players) {
    const WireValue& p = e.value;
    if (!p.is_map() || get_bool(p, "dead")) continue;
    const std::string msg = get_str(p, "chat_msg");
    // Bubbles last until their age reaches 5. The negated comparison also hides one whose age is
    // NaN.
    if (msg.empty() || !(in.now - get_num(p, "chat_timer") < 5.0)) continue;
    const int z = static_cast<int>(get_int(p, "z", 7));
    const double rx = get_num(p, "render_x"), ry = get_num(p, "render_y");
    if (!level_ok(rx, ry, z, false)) continue;
    const int s = shift_of(z);
    auto lines = wrap_text_by_pixels(msg, hud_font, 200);
    const int line_h = (hud_font ? TTF_FontHeight(hud_font) : 14) + 2;
    const int fig = itrunc(64 * zoom);
    const int top = itrunc(sy_of(ry) - (fig - ts)) + s;
    const int centre_x = itrunc(sx_of(rx) - fdiv(fig - ts, 2)) + s + fig / 2;
    // Lines are stacked upwards from the head of an assumed 64-pixel figure, so longer text starts
    // higher: three lines of 16 begin 3 * 16 + 20 = 68 pixels above it.
    int line_top = top - static_cast<int>(lines.size()) * line_h - 20;
    for (const std::string& line : lines) {
      SDL_Texture* t = get_text_surf(g_.canvas, hud_font, line, Color{255, 255, 0});
      auto [w, h] = texture_size(t);
      draw_text_with_outline(g_.canvas, hud_font, line, centre_x - w / 2, line_top, Color{255, 255, 0});
      line_top += line_h;
    }
  }

  // Pass 6: the two levels above, minus the roofs opened around an indoor player.
  if (pz <= 7) {
    std::vector<QueuedPicture> q;
    for (int k = 1; k <= 2; ++k) {
      // The level directly above is drawn first and the one over it last. The loop stops at the
      // top level, so a player on level 1 has only one level above.
      const int uz = pz - k;
      if (uz < 0) break;
      const int s = itrunc(32 * zoom * k);
      q.clear();
      // Drawn shifted up-left by k tiles: walk k more tiles right and down, so the level still
      // reaches the screen's right and bottom edges.
      const int ey_k = std::min(WORLD_MAP_SIZE, ey + k), ex_k = std::min(WORLD_MAP_SIZE, ex + k);
      for (int y = sy; y < ey_k; ++y)
        for (int x = sx; x < ex_k; ++x) {
          if (culled_.count(pack(x, y))) continue;
          const TileInfo t = tiles_.tile_at(x, y, uz);
          // Water on an upper level counts as bare; drawn there, it would hide the world below.
          const bool bare = is_bare_name(t.name) || iequals(t.name, "water");
          if (bare && t.overlays.empty()) continue;
          const int tx = itrunc(sx_of(x)) - s, ty = itrunc(sy_of(y)) - s;
          if (!bare)
            if (SDL_Texture* pic = picture(UPPER_FLOOR, t.name))
              q.push_back({pic, Rect{tx, ty, ts, ts}, strip_frame(pic, in.now, 4), double(y) * ts});
          for (std::string_view o : t.overlays) {
            SDL_Texture* pic = picture(UPPER_OVERLAY, o);
            if (!pic) continue;
            auto [pw, ph] = texture_size(pic);
            int w = itrunc(pw * zoom), h = itrunc(ph * zoom);
            // One tile more than the floor's key, equal to the key of the next row's floor. That
            // floor is queued later and so covers the overlay where they meet, while the overlay
            // covers floors of its own row.
            q.push_back({pic, Rect{tx - fdiv(w - ts, 2), ty - (h - ts), w, h}, std::nullopt, double(y) * ts + ts});
          }
        }
      draw_sorted(gpu, q);
    }
  }

  // Taken at the end, so it carries the drawn position set at the start of the frame.
  result.player = *watched;
  result.screen_w = W;
  result.screen_h = H;
  return result;
}

}  // namespace tharvik
