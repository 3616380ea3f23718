// Fonts, the sprite map and the picture getters. Every missing picture becomes a flat square in
// its fallback colour; nothing here fails.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/presentation/client_renderer.h"
#include "protocol/wire_value.h"

namespace tharvik {

struct Fonts {
  FontPtr std, bar, hud, title, damage, big, login;
  bool fell_back = false;  // the default font replaced the system one
  // By key ("std", "bar", ...); nullptr for an unknown key.
  TTF_Font* get(std::string_view key) const;
};

// The seven fonts of "Arial" located through fontconfig; when any cannot be created, all seven
// come from the default font (DejaVu Sans), not bold. Needs TTF_Init.
bool init_fonts(Fonts& fonts);
// The file fontconfig picks for a family, or empty.
std::string find_font_file(const std::string& family, bool bold);

// Lower case with every underscore and space removed: "MazeWall" -> "mazewall".
std::string folded_name(std::string_view name);
std::string lower_case(std::string_view name);

// Text key to texture, in insertion order. A key once set keeps its texture; one texture may
// stand under several keys. Owns every texture it was given.
class SpriteMap {
 public:
  SDL_Texture* get(std::string_view key) const;
  bool contains(std::string_view key) const { return index_.count(std::string(key)) != 0; }
  // Keeps the texture alive here and returns it.
  SDL_Texture* own(TexturePtr t);
  // Sets the key when it is absent; returns the texture now under the key.
  SDL_Texture* set(std::string_view key, SDL_Texture* t);
  // The first key (in insertion order) containing `needle`; with `lowered` the keys are
  // compared in lower case.
  SDL_Texture* first_containing(std::string_view needle, bool lowered = false) const;
  const std::vector<std::string>& keys() const { return keys_; }
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> lowered_keys_;
  std::vector<SDL_Texture*> textures_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<TexturePtr> owned_;
};

// Fonts, sprites and the caches of one window. `canvas` comes first so that its renderer is
// destroyed after every texture made with it.
struct Graphics {
  Canvas canvas;
  Fonts fonts;
  SpriteMap sprites;
  std::string assets_dir = "assets";

  GPURenderer& gpu() { return canvas.gpu; }
  SDL_Renderer* renderer() const { return canvas.renderer(); }
};

// assets/<file>, scaled (smoothly) when both sides are given; else a fully opaque square of
// the fallback colour (32 for a side given as 0). The texture is owned by the sprite map.
SDL_Texture* safe_load(Graphics& g, const std::string& file, int w, int h, Color fallback);

// Fills the sprite map: the fixed catalogue, shadows, skins, singles, equipment, animated
// entities, then every other picture of the folder.
void load_sprites(Graphics& g);

SDL_Texture* get_item_image(Graphics& g, const WireValue& item);
SDL_Texture* get_item_icon(Graphics& g, const WireValue& item);
SDL_Texture* get_spell_image(Graphics& g, std::string_view spell_name);

using ImageGetter = std::function<SDL_Texture*(const WireValue& item)>;
// Picture of a named item (the item getter's answer for the record, else for a minimal record
// whose file name is derived from the content name).
SDL_Texture* get_cached_icon(std::string_view content_name, const ImageGetter& getter,
                             const WireValue* item = nullptr);

struct SpellIcon {
  const char* spell;
  const char* sprite;
};
extern const std::vector<SpellIcon> SPELL_ICON_MAP;

// Source rectangle of one frame of an animation sheet (rows by facing direction).
Rect get_sprite_frame(SDL_Texture* sheet, std::string_view direction, int frame_index, int frame_w = 64,
                      int frame_h = 64);
Rect get_sprite_frame(int sheet_w, int sheet_h, std::string_view direction, int frame_index, int frame_w,
                      int frame_h);

}  // namespace tharvik
