// Sprite-strip frames and the drawn position between two tiles, for players and creatures.
#pragma once

#include "protocol/wire_value.h"

namespace tharvik::client {

void update_creature_animation(WireValue& rec, double dt);
void update_visual_position(WireValue& rec, double now);

}  // namespace tharvik::client
