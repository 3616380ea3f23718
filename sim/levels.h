// Levels, learned spells and derived stats of a player record (changed in place).
//
//   void check_level_up(WireValue& p);
//   void recalculate_stats(WireValue& p);     // ends with check_spell_evolution
//   void check_spell_evolution(WireValue& p);
#pragma once

#include "protocol/wire_value.h"

namespace tharvik {

void check_level_up(WireValue& p);
void recalculate_stats(WireValue& p);
void check_spell_evolution(WireValue& p);

}  // namespace tharvik
