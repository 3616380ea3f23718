// Housing: the properties window and the house offer.
#pragma once

#include <cstddef>

#include "client/windows/ui_context.h"

namespace tharvik {

// Number of the player's properties (the wheel's scroll cap).
std::size_t property_count(const UiContext& ctx);

// Render loop pass: properties (row 34, held), house offer (row 37, held, guard 0.5 s from
// the offer's appearance; a transaction acts once per press).
void run_properties_window(WindowPassContext& ctx);
void run_house_offer(WindowPassContext& ctx);

}  // namespace tharvik
