// Draws every picture of the sample world into <out dir>/assets.
//   gen_art <out dir> <items.json>
// Item pictures are also written under the names the hotbar derives from item names.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "art_sets.h"

using namespace tharvik_data;
namespace fs = std::filesystem;

namespace {

std::string strip_png(std::string s) {
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".png") == 0) s.resize(s.size() - 4);
  return s;
}

// The hotbar's picture name for an item name: lower case, spaces to "_", with the potion and
// food exceptions.
std::string hotbar_name(const std::string& name) {
  std::string l;
  for (char c : name) l += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "potion_de_vida") return "health_potion";
  if (l == "potion_de_vida_grande") return "health_potion_large";
  if (l == "potion_de_mana") return "mana_potion";
  if (l == "potion_de_mana_grande") return "mana_potion_large";
  if (l == "food" || l == "comida") return "food";
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_art <out dir> <items.json>\n");
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  fs::path out = fs::path(argv[1]) / "assets";
  std::error_code ec;
  fs::create_directories(out, ec);
  ArtSet a;
  try {
    make_tiles(a);
    make_figures(a);
    make_items(a);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[GEN ART] %s\n", e.what());
    return 1;
  }

  std::ifstream f(argv[2]);
  nlohmann::json items = nlohmann::json::parse(f, nullptr, false);
  if (!items.is_object()) {
    std::fprintf(stderr, "[GEN ART] cannot read %s\n", argv[2]);
    return 1;
  }
  for (auto& [key, it] : items.items()) {
    std::string pic = strip_png(it.value("image_path", "item"));
    if (!a.pics.count(pic)) {
      // Outfits: the icon is the front frame of the worn sheet.
      std::string art = it.value("sprite_name", "");
      if (a.pics.count(art + "_walk")) {
        Img icon = a.get(art + "_walk").crop(0, 0, 32, 32);
        a.add(pic, icon);
      } else {
        std::fprintf(stderr, "[GEN ART] no picture %s for %s\n", pic.c_str(), key.c_str());
        return 1;
      }
    }
    std::string derived = hotbar_name(it.value("name", key));
    if (!a.pics.count(derived)) a.add(derived, a.get(pic));
  }

  size_t bytes = 0;
  for (auto& [name, img] : a.pics) {
    fs::path p = out / (name + ".png");
    if (!save_png(img, p.string())) return 1;
    bytes += fs::file_size(p, ec);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[GEN ART] %zu pictures, %.1f MB, %.2f s\n", a.pics.size(), bytes / 1e6, secs);
  return 0;
}
