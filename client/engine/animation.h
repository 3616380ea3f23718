// Sprite-strip frames and the drawn position between two tiles, for players and creatures.
//
// Every record is shared with the copies published for drawing, and a write copies it, so these
// functions write a field only when its value changes, and a creature's drawn position, which
// changes on every tick of its step, is kept out of its record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/wire_value.h"

namespace tharvik::client {

// The record's own anim_timer advances with the frame.
void update_creature_animation(WireValue& rec, double dt);
// The same with the timer kept outside the record (the logic tick keeps one per id), so a
// record is written only when its frame changes.
void update_creature_animation(WireValue& rec, double dt, double& timer);
void update_visual_position(WireValue& rec, double now);

// A creature's drawn position, kept outside its record (the logic tick keeps one per creature id)
// so that a walking creature's record stays shared with the published snapshots.
struct DrawnPosition {
  double x = 0.0, y = 0.0;
  bool known = false;  // false: taken from the record (or its tile) on first use
};
// The same steps with the drawn position in `pos`; the record is written only for its
// is_moving flag.
void update_visual_position(WireValue& rec, double now, DrawnPosition& pos);

// The creatures' drawn positions published with one snapshot, by creature id, in the order of
// that snapshot's "mobs" map, so that a reader walking the map finds each one at its own index.
class DrawnPositions {
 public:
  struct Entry {
    std::string id;
    double x = 0.0, y = 0.0;
  };
  void reserve(std::size_t n) { entries_.reserve(n); }
  void add(std::string_view id, double x, double y) { entries_.push_back({std::string(id), x, y}); }
  // Null when `id` has none; `index` (the id's place in the map) is looked at first.
  const Entry* find(std::string_view id, std::size_t index = 0) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// Where a creature is drawn: its published position, else its record's own (render_x, which a
// server may send, or its tile). `index` is the record's place in its map.
std::pair<double, double> drawn_position_of(const DrawnPositions* table, std::string_view id, std::size_t index,
                                            const WireValue& rec);

}  // namespace tharvik::client
