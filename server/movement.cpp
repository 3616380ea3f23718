// Steps: timing as the client predicts it, walkability, stairs, and the MOVE answers.
#include <algorithm>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"
#include "world/map_generator.h"
#include "world/utils.h"

namespace tharvik::server::rules {

namespace {

// Besides the refused seq, the answer carries the position still in the record, which a refused
// step never changes, so the client can put its character back there.
WireValue move_reject(std::int64_t seq, const WireValue& p, const char* reason) {
  return WireValue::map({{"type", "MOVE_REJECT"}, {"seq", seq}, {"x", get_int(p, "x")}, {"y", get_int(p, "y")},
                         {"reason", reason}});
}

}  // namespace

// total_agility wins over plain agility, which wins over 1; a factor of zero or less is taken as
// 1.0.
double step_delay(const WireValue& p) {
  double agility = get_num(p, "total_agility", get_num(p, "agility", 1));
  double speed = mg::get_tile_data_at(get_num(p, "x"), get_num(p, "y"), get_num(p, "z", 7)).speed;
  double factor = get_num(p, "move_speed_factor", 1.0);
  return utils::step_delay_seconds(agility, speed, get_num(p, "stamina", 100), factor > 0 ? factor : 1.0);
}

// The bounds test comes first, so tile data is asked for only inside the map. A tile without these
// fields counts as walkable.
bool step_blocked(std::int64_t x, std::int64_t y, std::int64_t z) {
  if (x < 0 || y < 0 || x >= utils::MAP_WIDTH || y >= utils::MAP_HEIGHT) return true;
  WireValue tile = sf::get_server_tile_data(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
  return !get_bool(tile, "walkable", true) || get_bool(tile, "collision", false);
}

void handle_move(Context& ctx, const WireValue& cmd) {
  auto seq = int_arg(cmd["seq"], 1, INT64_MAX);
  auto dx = int_arg(cmd["dx"], -1, 1);
  auto dy = int_arg(cmd["dy"], -1, 1);
  if (!seq || !dx || !dy || (*dx == 0 && *dy == 0)) return;  // malformed: dropped unanswered
  WireValue& p = ctx.world.players.find(ctx.player_id) ? *ctx.world.players.find(ctx.player_id) : ctx.world.players[ctx.player_id];
  auto& out = pending().replies;
  if (get_bool(p, "dead")) return out.push_back(move_reject(*seq, p, "dead"));
  if (get_bool(p, "movement_locked")) return out.push_back(move_reject(*seq, p, "root"));
  double now = now_s();
  if (now < ctx.next_step_at - ctx.config.move_tolerance) return out.push_back(move_reject(*seq, p, "cooldown"));

  std::int64_t x = get_int(p, "x"), y = get_int(p, "y"), z = get_int(p, "z", 7);
  std::int64_t tx = x + *dx, ty = y + *dy;
  bool diagonal = *dx != 0 && *dy != 0;
  // A diagonal step also needs both side tiles free of characters: going from (5,5) to (6,6)
  // checks (6,5) and (5,6).
  if (character_tile(tx, ty, z) || (diagonal && (character_tile(x + *dx, y, z) || character_tile(x, y + *dy, z))) ||
      step_blocked(tx, ty, z) || house_blocks(ctx.world, p, tx, ty, z))
    return out.push_back(move_reject(*seq, p, "blocked"));

  double delay = step_delay(p) * (diagonal ? 1.41 : 1.0);
  // Counting from the later of the two times keeps the tolerance from adding up. With next_step_at
  // 10.0, a step taken at 9.95 with a delay of 0.5 gives 10.5, not 10.45.
  ctx.next_step_at = std::max(now, ctx.next_step_at) + delay;
  // Indexed by row dy + 1 and column dx + 1, so dx 1, dy -1 reads row 0, column 2: UP_RIGHT. The
  // centre is unreachable, as a step of (0,0) was dropped above.
  static const char* DIRS[3][3] = {{"UP_LEFT", "UP", "UP_RIGHT"}, {"LEFT", "DOWN", "RIGHT"}, {"DOWN_LEFT", "DOWN", "DOWN_RIGHT"}};
  p["x"] = tx;
  p["y"] = ty;
  p["direction"] = DIRS[*dy + 1][*dx + 1];
  p["move_seq"] = *seq;
  p["last_move"] = now;
  p["move_dur"] = delay;
  p["state"] = "walk";
  p["training_active"] = false;
  if (auto dest = sf::stairs_destination(tx, ty, z)) {
    p["x"] = dest->x;
    p["y"] = dest->y;
    p["z"] = dest->z;
  }
  // Read back from the record, not from tx and ty, because stairs may just have replaced all three
  // coordinates.
  ctx.world.grid.add_or_update(ctx.player_id, get_int(p, "x"), get_int(p, "y"), get_int(p, "z", 7));
  out.push_back(WireValue::map({{"type", "MOVE_ACK"}, {"seq", *seq}}));
  after_step_houses(ctx, p);
}

}  // namespace tharvik::server::rules
