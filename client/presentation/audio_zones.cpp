/*
 * Answers which music fits a position by searching the constant tables of the header. Background
 * music comes from the region rectangles, creature music from the rules weighed against the
 * creatures nearby, and both choices end in a file path through track_file. Nothing is stored
 * between calls.
 */
#include "client/presentation/audio_zones.h"

#include <cctype>
#include <cmath>

#include "protocol/records.h"

namespace tharvik::audio_zones {

std::string_view track_file(std::string_view key_or_path) {
  for (const NamedFile& t : MUSIC_TRACKS)
    if (t.key == key_or_path) return t.file;
  // The result then views the caller's own text, so that text must outlive it.
  return key_or_path;
}

std::optional<std::string_view> sfx_file(std::string_view name) {
  for (const NamedFile& s : SFX_FILES)
    if (s.key == name) return s.file;
  return std::nullopt;
}

bool region_contains(const Region& r, double x, double y) {
  return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2;
}

BackgroundChoice choose_background(double px, double py) {
  // Walks the table backwards, so where regions overlap the later entry wins; their priorities are
  // not compared.
  for (auto it = REGIONS.rbegin(); it != REGIONS.rend(); ++it)
    if (region_contains(*it, px, py)) return {std::string(track_file(it->track)), it->priority};
  return {std::string(track_file("GLOBAL")), 1};
}

double get_distance_volume(double px, double py, double tx, double ty, double radius) {
  const double d = std::hypot(px - tx, py - ty);
  // Written as a negation so that a NaN distance also gives 0. Past this line the radius is above
  // zero, so the division is sound.
  if (!(d < radius)) return 0.0;
  // At 5 tiles with a radius of 20 the volume is 1 - 5 / 20 = 0.75.
  return 1.0 - d / radius;
}

const MobMusicRule* mob_music_rule(std::string_view type) {
  for (const MobMusicRule& rule : MOB_MUSIC_RULES) {
    // Equal lengths let the loop index both texts with one counter.
    if (rule.key.size() != type.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < type.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(rule.key[i])) == std::tolower(static_cast<unsigned char>(type[i]));
    if (same) return &rule;
  }
  return nullptr;
}

std::optional<MobChoice> choose_mob_music(double px, double py, const WireValue& mobs) {
  if (!mobs.is_map()) return std::nullopt;
  const MobMusicRule* best = nullptr;
  double best_volume = 0.0;
  for (const auto& entry : mobs.as_map()) {
    const WireValue& mob = entry.value;
    if (!mob.is_map()) continue;
    const WireValue* type = mob.find("type");
    if (!type || !type->is_text()) continue;
    const MobMusicRule* rule = mob_music_rule(type->as_text());
    if (!rule) continue;
    const double mx = get_num(mob, "x"), my = get_num(mob, "y");
    if (std::hypot(px - mx, py - my) > rule->radius) continue;
    const double v = get_distance_volume(px, py, mx, my, rule->radius);
    // Priority goes before loudness: a Hydra 12 tiles away (priority 4, volume 0.2) beats a wolf 2
    // tiles away (priority 3, volume 0.8).
    if (!best || rule->priority > best->priority || (rule->priority == best->priority && v > best_volume)) {
      best = rule;
      best_volume = v;
    }
  }
  if (!best) return std::nullopt;
  return MobChoice{std::string(track_file(best->track)), best_volume};
}

}  // namespace tharvik::audio_zones
