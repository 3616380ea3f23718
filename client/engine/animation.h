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

}  // namespace tharvik::client
