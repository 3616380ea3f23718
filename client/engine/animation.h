// Sprite-strip frames and the drawn position between two tiles, for players and creatures.
//
// Every record is shared with the copies published for drawing, and a write copies it, so these
// functions write a field only when its value changes.
#pragma once

#include "protocol/wire_value.h"

namespace tharvik::client {

// The record's own anim_timer advances with the frame.
void update_creature_animation(WireValue& rec, double dt);
// The same with the timer kept outside the record (the logic tick keeps one per id), so a
// record is written only when its frame changes.
void update_creature_animation(WireValue& rec, double dt, double& timer);
void update_visual_position(WireValue& rec, double now);

// A drawn position kept outside its record (the logic tick keeps one per creature id).
struct DrawnPosition {
  double x = 0.0, y = 0.0;
  bool known = false;  // false: taken from the record (or its tile) on first use
};
// The same steps with the drawn position in `pos`; render_x and render_y are written into the
// record only when `write_position` or when the record has none yet, so a creature outside the
// drawn area is not copied away from the published snapshots on every tick of its step.
void update_visual_position(WireValue& rec, double now, DrawnPosition& pos, bool write_position);

}  // namespace tharvik::client
