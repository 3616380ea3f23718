// Movement prediction of the own player: held keys to steps, the local step check, the MOVE
// command, and reconciliation with the server's acknowledgements, rejections and states.
#pragma once

#include "protocol/wire_value.h"

namespace tharvik::client {

class GameClient;

void process_logic_input(GameClient& c, const WireValue& input);
void update_physics_and_prediction(GameClient& c, double dt);
double calculate_client_move_delay(const GameClient& c);
void recalculate_local_stats(GameClient& c);

void handle_move_ack(GameClient& c, const WireValue& msg);
void handle_move_reject(GameClient& c, const WireValue& msg);
// The own player's part of a state merge: `fresh` is the server's record, changed in place.
void merge_own_player(GameClient& c, const WireValue& old_rec, WireValue& fresh);

// The own player's record in the logic thread's state, or null.
WireValue* own_player(GameClient& c);
const WireValue* own_player(const GameClient& c);

}  // namespace tharvik::client
