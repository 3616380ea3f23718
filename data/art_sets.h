// The collection of pictures the art generator writes, by file name without ".png".
#pragma once
#include <map>
#include <stdexcept>
#include <string>

#include "art.h"

namespace tharvik_data {

struct ArtSet {
  std::map<std::string, Img> pics;
  void add(const std::string& name, Img img) {
    if (img.w <= 0 || img.h <= 0) throw std::runtime_error("empty picture " + name);
    pics[name] = std::move(img);
  }
  const Img& get(const std::string& name) const { return pics.at(name); }
};

void make_tiles(ArtSet& a);
void make_figures(ArtSet& a);  // players, worn gear, creatures, NPCs, classes
void make_items(ArtSet& a);    // item icons, spells, effects, icon, launcher background

}  // namespace tharvik_data
