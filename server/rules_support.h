// What the server's feature files share: the messages a command produces, small argument and
// record helpers, and one handler per command (each defined in its feature's file, listed in the
// command table of rules.cpp). Everything here runs on the event-loop thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/server_protocol.h"
#include "protocol/wire_value.h"
#include "server/rules.h"
#include "server/sim_glue.h"
#include "sim/mob.h"
#include "world/map_generator.h"

namespace tharvik::server::rules {

namespace sp = server_protocol;
namespace sf = glue;
namespace mg = map_generator;

// Messages produced while handling one command or one step, taken by the server afterwards.
struct Pending {
  std::vector<WireValue> replies;
  std::vector<std::pair<std::string, WireValue>> outbox;
  std::vector<ChatLine> chats;
  bool save_soon = false;
  std::vector<std::string> kicked;  // player ids whose connection the server closes now
  // Player ids whose VIP status and orbcoins the server reads again from the database.
  std::vector<std::string> reloads;
  // Records that must reach the database together, in one transaction (a trade's two sides).
  std::vector<std::vector<WireValue>> joint_saves;
};
Pending& pending();

double now_s();

extern const std::vector<std::string> EQUIP_SLOTS;
extern const std::vector<std::string> OUTFIT_SLOTS;
bool is_slot(const std::string& s);

std::string signed_text(char sign, std::int64_t n, const char* suffix);
void notify(WireValue& player, std::string text);
// Whole-number argument of a command, or absent when it is not an integer in range.
std::optional<std::int64_t> int_arg(const WireValue& v, std::int64_t lo, std::int64_t hi);
std::int64_t qty_of(const WireValue& item);
bool same_floor_near(const WireValue& a, std::int64_t x, std::int64_t y, std::int64_t z, double reach);
std::string full_date_now();
bool character_tile(std::int64_t x, std::int64_t y, std::int64_t z);

WireValue* player_of(Context& ctx);
WireList& inventory_of(WireValue& p);
WireValue* bag_by_uid(WireValue& p, const std::string& uid);
// Splits `qty` off an inventory-like list entry; the entry goes away when all of it is taken.
WireValue take_from(WireList& list, std::size_t idx, std::int64_t qty);
// `owner_id`: the player the item leaves; until someone else takes it, it is still stored with
// that player, so a crash gives it back instead of losing it.
void drop_on_ground(WorldState& world, WireValue item, std::int64_t x, std::int64_t y, std::int64_t z,
                    const std::string& owner_id = {});

// Durability: every few seconds the server stores all players in the world (and those who left
// unsaved) in ONE transaction taken at one instant on this thread, so an exchange applied here to
// both live records (trade, a pick-up of another's drop) is never stored on one side only.
// Call after such an exchange to store it within a moment instead of at the next round.
void save_soon();
void add_buff(WireValue& p, const std::string& stat, double value, double duration);
WireValue* player_by_name(WorldState& world, const std::string& name, std::string* id_out = nullptr);

// Movement.
bool step_blocked(std::int64_t x, std::int64_t y, std::int64_t z);
void handle_move(Context& ctx, const WireValue& cmd);

// Combat.
void award_kill(WorldState& world, Mob& mob, std::int64_t exp);
void handle_attack(Context& ctx);
void cast_spell(Context& ctx, WireValue& p, const std::string& spell, const WireValue& target);

// Items, ground loot, bags and the hotbar.
void handle_pickup(Context& ctx);
void handle_drop(Context& ctx, const WireValue& arg);
void handle_drag_loot(Context& ctx, const WireValue& cmd);
void handle_loot_corpse(Context& ctx, const WireValue& arg);
void handle_use_item(Context& ctx, const WireValue& arg);
void handle_unequip(Context& ctx, const WireValue& arg);
void handle_move_to_bag(Context& ctx, const WireValue& arg);
void handle_move_from_bag(Context& ctx, const WireValue& arg);
void handle_set_hotbar(Context& ctx, const WireValue& arg);
void handle_use_hotkey(Context& ctx, const WireValue& arg);

// Character: attribute points, class, mana bar.
void handle_distribute(Context& ctx, const WireValue& arg);
void handle_change_class(Context& ctx, const WireValue& arg);
void handle_toggle_mana(Context& ctx, const WireValue& arg);

// Chat.
void handle_chat(Context& ctx, const WireValue& arg);

// Game master.
void handle_gm(Context& ctx, const WireValue& cmd);

// Shops and the blacksmith.
void handle_buy(Context& ctx, const WireValue& arg);
void handle_sell(Context& ctx, const WireValue& arg);
void handle_repair(Context& ctx, const WireValue& arg);
// Prices by the server's items library: a product's unit price, what one sale of an item pays
// (per unit), what repairing it costs (0 when it is not damaged).
std::int64_t sell_price(const WireValue& item);
std::int64_t repair_price(const WireValue& item);

// Trade.
void handle_trade_invite(Context& ctx, const WireValue& arg);
void handle_trade_accept(Context& ctx, const WireValue& arg);
void handle_trade_add(Context& ctx, const WireValue& arg);
void handle_trade_remove(Context& ctx, const WireValue& arg);
void handle_trade_set_gold(Context& ctx, const WireValue& arg);
void handle_trade_toggle_lock(Context& ctx, const WireValue& arg);
void handle_trade_confirm(Context& ctx, const WireValue& arg);
void handle_trade_cancel(Context& ctx, const WireValue& arg);
// Ends trades whose sides died, parted or left, and stale invitations; once per world step.
void check_trades(WorldState& world);
// A player leaving the world: its trade ends and its invitations go.
void end_trades_of(WorldState& world, const std::string& player_id);
// The own player's `trade_invite` and `trade_data` of a state message; nil when there is none.
WireValue trade_invite_for(const WorldState& world, const std::string& player_id);
WireValue trade_data_for(const WorldState& world, const std::string& player_id);

// Groups.
void handle_invite_player(Context& ctx, const WireValue& arg);
void handle_answer_invite(Context& ctx, const WireValue& arg);
void handle_leave_group(Context& ctx, const WireValue& arg);
void handle_kick_player(Context& ctx, const WireValue& arg);
// Ids of the members of the player's group, the leader first; empty outside a group.
const std::vector<std::string>& group_members(const WorldState& world, const std::string& player_id);
// A player leaving the world: out of its group, its invitations, sent and received, dropped.
void group_player_gone(WorldState& world, const std::string& player_id);
// The player's group_data list and its my_invite record (nil when none) for its state message.
WireValue group_data_for(const WorldState& world, const std::string& player_id);
WireValue invite_for(const WorldState& world, const std::string& player_id);

// Quests and NPC dialogues.
inline constexpr int DAILY_RESET_HOUR = 6;  // UTC hour at which Melissa's dailies come back
std::int64_t daily_day(double now);
void handle_interact_npc(Context& ctx, const WireValue& arg);
void handle_accept_quest(Context& ctx, const WireValue& arg);
void handle_abandon_quest(Context& ctx, const WireValue& arg);
void handle_title_swap_response(Context& ctx, const WireValue& arg);
// A kill shared by this player counts for its active quests.
void quest_kill(WireValue& player, const Mob& mob);
// Held items and owned shadows counted again; met quests become completed.
void refresh_quests(WireValue& player);

// Houses.
inline constexpr double RENT_SECONDS = 30 * 86400.0;
void handle_buy_house(Context& ctx, const WireValue& arg);
void handle_house_transaction(Context& ctx, const WireValue& arg);
void handle_get_my_houses(Context& ctx, const WireValue& arg);
// A step onto a tile of a house someone else owns is refused.
bool house_blocks(const WorldState& world, const WireValue& player, std::int64_t x, std::int64_t y, std::int64_t z);
// After a step: standing on a free house's door brings its offer.
void after_step_houses(Context& ctx, WireValue& player);
// Every few seconds: item snapshots of owned houses, and evictions of rents run out.
void check_houses(WorldState& world, double now);

// Shadows.
void handle_try_capture(Context& ctx, const WireValue& arg);
void handle_dismiss_capture(Context& ctx, const WireValue& arg);
void handle_summon_shadow(Context& ctx, const WireValue& arg);
void handle_recall_shadow(Context& ctx, const WireValue& arg);
void handle_release_shadow(Context& ctx, const WireValue& arg);
// Each world step: expired soul offers go.
void shadows_step(WorldState& world);
// A player leaving: their shadows leave the world with them, inactive.
void shadows_leave(WorldState& world, const std::string& player_id, WireValue& record);

// Training.
void handle_training_action(Context& ctx, const WireValue& arg);
// Each world step: training hits, and training stopped away from the dummy.
void training_step(WorldState& world);
// A player leaving: training stops and the wand goes back into the inventory.
void training_leave(WireValue& record);

}  // namespace tharvik::server::rules
