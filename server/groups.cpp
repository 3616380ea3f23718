// Groups: invitations, joining, leaving and removal, and what each member's state shows of them.
// A group lives only while at least two of its members are in the world.
#include <algorithm>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "sim/runtime.h"

namespace tharvik::server::rules {

namespace {

// Counts the leader too. It is tested when an invitation is sent and again when it is accepted.
constexpr std::size_t MAX_MEMBERS = 10;

// group_members returns a reference, so the case of having no group needs an empty list that
// outlives the call.
const std::vector<std::string> NO_MEMBERS;

std::string name_of(const WorldState& world, const std::string& id) {
  return get_str(world.players.get(id), "username");
}

// A player who is no longer in the world is skipped without a message, so callers need not test
// for presence first.
void notify_id(WorldState& world, const std::string& id, const std::string& text) {
  if (WireValue* p = world.players.find(id)) notify(*p, text);
}

void notify_group(WorldState& world, const std::vector<std::string>& members, const std::string& text) {
  for (const auto& id : members) notify_id(world, id, text);
}

// Takes the player out of its group; the last one left ends the group.
void remove_member(WorldState& world, const std::string& player_id, const std::string& told_others) {
  // The group is looked up before group_id is erased below. player_id must not refer to an element
  // of the member list itself, because the removal shifts those strings while still comparing
  // against it.
  auto gid = group_of(world, player_id);
  if (WireValue* p = world.players.find(player_id)) p->as_map().erase("group_id");
  if (!gid) return;
  auto it = world.groups.find(*gid);
  if (it == world.groups.end()) return;
  auto& members = it->second;
  // The first entry is the leader and joiners go to the end, so the longest-standing member takes
  // over: when A leaves [A, B, C], B leads [B, C].
  bool was_leader = !members.empty() && members.front() == player_id;
  members.erase(std::remove(members.begin(), members.end(), player_id), members.end());
  // When A leaves [A, B], one name remains: B loses its group_id, is told, and the group is
  // erased. The members reference is dead after that, hence the return.
  if (members.size() <= 1) {
    for (const auto& id : members) {
      if (WireValue* p = world.players.find(id)) {
        p->as_map().erase("group_id");
        notify(*p, "O grupo foi desfeito.");
      }
    }
    world.groups.erase(it);
    return;
  }
  // The leaver is already off the list here, so it does not receive this text. Its own message
  // comes from the caller.
  notify_group(world, members, told_others);
  if (was_leader) notify_group(world, members, name_of(world, members.front()) + " agora é o líder do grupo.");
}

}  // namespace

const std::vector<std::string>& group_members(const WorldState& world, const std::string& player_id) {
  auto gid = group_of(world, player_id);
  if (!gid) return NO_MEMBERS;
  auto it = world.groups.find(*gid);
  return it == world.groups.end() ? NO_MEMBERS : it->second;
}

// Any member may invite, not just the leader. No group is created yet; that waits until the
// invitation is accepted.
void handle_invite_player(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text() || arg.as_text().empty() || arg.as_text().size() > 64) return;
  std::string target_id;
  WireValue* target = player_by_name(ctx.world, arg.as_text(), &target_id);
  if (!target) return notify(*p, "Jogador não encontrado.");
  if (target_id == ctx.player_id) return notify(*p, "Você não pode convidar a si mesmo.");
  if (group_of(ctx.world, target_id)) return notify(*p, arg.as_text() + " já está em um grupo.");
  // A player without a group counts as 0 members here and passes.
  if (group_members(ctx.world, ctx.player_id).size() >= MAX_MEMBERS) return notify(*p, "O grupo está cheio.");
  // A newer invitation replaces the one waiting.
  ctx.world.group_invites[target_id] = ctx.player_id;
  notify(*p, "Convite enviado para " + arg.as_text() + ".");
}

void handle_answer_invite(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text() || (arg.as_text() != "YES" && arg.as_text() != "NO")) return;
  auto inv = ctx.world.group_invites.find(ctx.player_id);
  if (inv == ctx.world.group_invites.end()) return;  // repeats of a held button end here
  // Copied before the erase, which would invalidate the iterator it is read from.
  std::string inviter_id = inv->second;
  ctx.world.group_invites.erase(inv);
  WireValue* inviter = ctx.world.players.find(inviter_id);
  if (!inviter) return;
  const std::string me = get_str(*p, "username");
  if (arg.as_text() == "NO") return notify(*inviter, me + " recusou o convite.");
  // The player may have entered another group since the invitation was sent, for example by having
  // its own invitation accepted.
  if (group_of(ctx.world, ctx.player_id)) return;
  auto gid = group_of(ctx.world, inviter_id);
  // The first acceptance creates the group. The inviter goes in first, which makes it the leader.
  if (!gid) {
    gid = uuid4();
    ctx.world.groups[*gid] = {inviter_id};
    (*inviter)["group_id"] = *gid;
    ctx.world.group_invites.erase(inviter_id);  // in a group now: its own invitation lapses
  }
  auto& members = ctx.world.groups[*gid];
  // Several invitations can be open at once. With 9 members and two of them pending, the first
  // acceptance makes 10 and the second is refused here.
  if (members.size() >= MAX_MEMBERS) return notify(*p, "O grupo está cheio.");
  members.push_back(ctx.player_id);
  (*p)["group_id"] = *gid;
  notify_group(ctx.world, members, me + " entrou no grupo.");
}

void handle_leave_group(Context& ctx, const WireValue&) {
  WireValue* p = player_of(ctx);
  if (!p || !group_of(ctx.world, ctx.player_id)) return;
  remove_member(ctx.world, ctx.player_id, get_str(*p, "username") + " saiu do grupo.");
  notify(*p, "Você saiu do grupo.");
}

void handle_kick_player(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text()) return;
  // A reference into world.groups: remove_member may erase that group, so the list must not be
  // read after the call below.
  const auto& members = group_members(ctx.world, ctx.player_id);
  if (members.empty()) return;
  if (members.front() != ctx.player_id) return notify(*p, "Apenas o líder pode remover membros.");
  std::string target_id;
  // The search covers the leader's own group and skips the leader, who goes through
  // handle_leave_group instead. target_id is a copy, as remove_member requires.
  for (const auto& id : members)
    if (id != ctx.player_id && name_of(ctx.world, id) == arg.as_text()) target_id = id;
  if (target_id.empty()) return;
  remove_member(ctx.world, target_id, arg.as_text() + " foi removido do grupo.");
  notify_id(ctx.world, target_id, "Você foi removido do grupo.");
}

void group_player_gone(WorldState& world, const std::string& player_id) {
  // Invitations are dropped in both directions: first the one waiting for this player, then those
  // it sent to others. The farewell text reads the name from world.players, so the player's entry
  // must still exist at this call.
  world.group_invites.erase(player_id);
  for (auto it = world.group_invites.begin(); it != world.group_invites.end();)
    it = it->second == player_id ? world.group_invites.erase(it) : std::next(it);
  if (group_of(world, player_id)) remove_member(world, player_id, name_of(world, player_id) + " saiu do grupo.");
}

// The list keeps the group's order, so the leader comes first, and it includes the player itself,
// marked by is_me. Without a group it is empty.
WireValue group_data_for(const WorldState& world, const std::string& player_id) {
  WireList list;
  for (const auto& id : group_members(world, player_id)) {
    const WireValue& m = world.players.get(id);
    list.push_back(WireValue::map({{"username", get_str(m, "username")},
                                   {"level", get_int(m, "level", 1)},
                                   {"hp", get_num(m, "hp")},
                                   {"mp", get_num(m, "mana")},
                                   {"is_me", id == player_id}}));
  }
  return WireValue(std::move(list));
}

WireValue invite_for(const WorldState& world, const std::string& player_id) {
  auto it = world.group_invites.find(player_id);
  // An invitation whose inviter has left the world is treated as none, and the result is an empty
  // value.
  if (it == world.group_invites.end() || !world.players.find(it->second)) return {};
  return WireValue::map({{"inviter_name", name_of(world, it->second)}});
}

}  // namespace tharvik::server::rules
