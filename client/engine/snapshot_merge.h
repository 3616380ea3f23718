// The dispatcher of server messages on the logic thread and the merge of state messages.
#pragma once

#include "protocol/wire_value.h"

namespace tharvik::client {

class GameClient;

void apply_server_snapshot(GameClient& c, const WireValue& msg);
// Re-points the open bag window at the bag of the same identity in the new inventory.
void refresh_open_bag_reference(GameClient& c);

}  // namespace tharvik::client
