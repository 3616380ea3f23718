// Quests and NPC dialogues: what Ankil and Melissa offer, taking and giving up quests, kill
// credit, completion and the hand-in with its rewards and title.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"

namespace tharvik::server::rules {

namespace {

enum class Giver { none, ankil, melissa };

constexpr double NPC_REACH = 4.0;  // the client closes its dialog beyond 4 tiles

bool is_daily(const WireValue& def) { return get_str(def, "type") == "daily"; }

// Derived from the quest type alone, so every definition has exactly one giver and the result is
// never none.
Giver giver_of(const WireValue& def) { return is_daily(def) ? Giver::melissa : Giver::ankil; }

// A place is a list [x, y] or [x, y, z] of integers. Without an integer z it lies on floor 7; any
// other shape is near nobody.
bool near_place(const WireValue& p, const WireValue& place) {
  if (!place.is_list() || place.size() < 2) return false;
  const WireList& l = place.as_list();
  std::int64_t z = l.size() > 2 && l[2].is_int() ? l[2].as_int() : 7;
  if (!l[0].is_int() || !l[1].is_int()) return false;
  return same_floor_near(p, l[0].as_int(), l[1].as_int(), z, NPC_REACH);
}

// The quest giver the player stands next to (Ankil first, as the client's press does).
Giver npc_near(const WorldState& world, const WireValue& p) {
  if (world.ankil_locations.is_list())
    for (const WireValue& place : world.ankil_locations.as_list())
      if (near_place(p, place)) return Giver::ankil;
  for (const auto& m : mg::MELISSA_LOCATIONS)
    if (same_floor_near(p, m.x, m.y, m.z, NPC_REACH)) return Giver::melissa;
  return Giver::none;
}

// A definition without a title falls back to its key, so messages always have something to show.
std::string title_of(const std::string& key, const WireValue& def) {
  std::string t = get_str(def, "title");
  return t.empty() ? key : t;
}

// Gives a map that can be written, replacing a missing or malformed value by an empty one. Use the
// reference before writing other fields of the record, since such a write may move the map.
WireMap& quests_of(WireValue& p) {
  if (!p["quests"].is_map()) p["quests"] = WireValue(WireMap{});
  return p["quests"].as_map();
}

// What the giver offers this player now.
WireValue offers_for(const WorldState& world, const WireValue& p, Giver giver, std::int64_t today) {
  WireList out;
  if (!world.quests_lib.is_map()) return WireValue(std::move(out));
  const WireValue& held = p["quests"];
  const std::string cls = get_str(p, "class", "Humano");
  const std::int64_t level = get_int(p, "level", 1);
  for (const auto& e : world.quests_lib.as_map()) {
    const WireValue& def = e.value;
    if (!def.is_map() || giver_of(def) != giver) continue;
    const WireValue* mine = held.is_map() ? held.find(e.key) : nullptr;
    if (is_daily(def)) {
      // Once a day: not while it runs or waits for its reward, and not again on the day it was taken.
      if (mine && mine->is_map()) {
        const std::string st = get_str(*mine, "status");
        // A record without a day reads as -1 and so never matches today. A daily rewarded or
        // abandoned on day 100 is held back while today is 100 and offered again at 101.
        if (st == "active" || st == "completed" || get_int(*mine, "day", -1) == today) continue;
      }
    } else {
      // Any entry blocks the offer, whatever its status. That is why a rewarded quest has to stay
      // in the map, while giving one up erases its entry.
      if (mine && mine->is_map()) continue;  // a class quest is taken once
      if (level < get_int(def, "min_level", 1)) continue;
      // Without a class list the quest is open to all classes; with one, the player's class must
      // match an entry exactly. An empty list therefore admits nobody.
      if (const WireValue& classes = def["classes"]; classes.is_list()) {
        bool ok = false;
        for (const WireValue& c : classes.as_list()) ok = ok || (c.is_text() && c.as_text() == cls);
        if (!ok) continue;
      }
    }
    out.push_back(e.key.view());
  }
  return WireValue(std::move(out));
}

// Sums stack sizes, not entries: stacks of 5 and 3 give 8.
std::int64_t held_count(const WireValue& p, const std::string& name) {
  std::int64_t n = 0;
  for (const WireValue& it : std::as_const(p)["inventory"].as_list())
    if (it.is_map() && get_str(it, "name") == name) n += qty_of(it);
  return n;
}

std::int64_t shadow_count(const WireValue& p, const std::string& type) {
  std::int64_t n = 0;
  for (const WireValue& s : p["shadows"].as_list()) {
    if (!s.is_map()) continue;
    std::string t = get_str(s, "type");
    // A shadow without a type is matched by its name in lower case, so requirement keys have to be
    // lower case to find it.
    if (t.empty()) {
      t = get_str(s, "name");
      std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    if (t == type) ++n;
  }
  return n;
}

// A goal that is not an integer becomes 0, which asks for nothing.
std::int64_t goal_of(const WireValue& v) { return v.is_int() ? v.as_int() : 0; }

// Requirements are nested as category, then target, then goal, while progress is one flat map.
// Every goal must be reached, and a quest without requirements is met at once.
bool requirements_met(const WireValue& q) {
  const WireValue& req = q["requirements"];
  const WireValue& prog = q["progress"];
  if (!req.is_map()) return true;
  for (const auto& cat : req.as_map()) {
    if (!cat.value.is_map()) continue;
    for (const auto& t : cat.value.as_map()) {
      // The prefix must match the one refresh_quests writes. It keeps a shadow count apart from
      // the kill count of a mob with the same type name.
      std::string key = cat.key == "shadows" ? "shadow_" + t.key : std::string(t.key);
      if (get_int(prog, key) < goal_of(t.value)) return false;
    }
  }
  return true;
}

// Takes `qty` of the named item out of the inventory (whole stacks first in list order).
void take_items(WireValue& p, const std::string& name, std::int64_t qty) {
  WireList& inv = inventory_of(p);
  // Going from the end keeps the indexes still to visit valid if an emptied stack leaves the list.
  // To take 6 from stacks of 5 and 3, the last gives 3 and the first gives the other 3.
  for (std::size_t i = inv.size(); qty > 0 && i-- > 0;) {
    if (!inv[i].is_map() || get_str(inv[i], "name") != name) continue;
    std::int64_t take = std::min(qty, qty_of(inv[i]));
    take_from(inv, i, take);
    qty -= take;
  }
}

void give_rewards(WorldState& world, WireValue& p, const WireValue& def) {
  const WireValue& r = def["rewards"];
  if (std::int64_t gold = get_int(r, "gold"); gold > 0) {
    p["gold"] = get_int(p, "gold") + gold;
    notify(p, signed_text('+', gold, " Ouro"));
  }
  if (std::int64_t xp = get_int(r, "xp"); xp > 0) {
    p["exp"] = get_int(p, "exp") + xp;
    notify(p, signed_text('+', xp, " XP"));
    // Must follow the write to exp, since the level check works on the record.
    sf::check_level_up(p);
  }
  for (const WireValue& name : r["items"].as_list()) {
    if (!name.is_text()) continue;
    auto item = sf::create_item_instance(name.as_text());
    if (!item) continue;
    // A full bag leaves the reward at the player's feet rather than losing it.
    if (!sf::add_item_to_inventory(p, *item))
      drop_on_ground(world, std::move(*item), get_int(p, "x"), get_int(p, "y"), get_int(p, "z", 7));
    notify(p, "Recebido: " + name.as_text());
  }
  std::string title = get_str(def, "reward_title");
  // Nothing to do when the quest has no title or the player already wears it.
  if (title.empty() || title == get_str(p, "title")) return;
  if (get_str(p, "title").empty()) {
    p["title"] = title;
    notify(p, "Novo título: " + title);
  } else {
    // A title already worn is not overwritten: the new one waits here until
    // handle_title_swap_response settles it.
    p["pending_title_swap"] = title;
  }
}

// Completed quests of this giver pay out; an item quest whose items are gone runs again.
void hand_in(WorldState& world, WireValue& p, Giver giver) {
  // Keys first: paying out changes the record, which may move the quest map.
  std::vector<std::string> due;
  for (const auto& e : std::as_const(p)["quests"].as_map()) {
    const WireValue* def = world.quests_lib.find(e.key);
    if (e.value.is_map() && get_str(e.value, "status") == "completed" && def && def->is_map() && giver_of(*def) == giver)
      due.push_back(std::string(e.key));
  }
  for (const std::string& key : due) {
    // A copy, because the loops below go through it while the record's inventory and quests are
    // being changed.
    const WireValue req = std::as_const(p)["quests"][key]["requirements"];
    bool still_held = true;
    // Completion may be long past, so the items are counted again. If two completed quests each
    // want the same 5 items and the player has 5, the first takes them and the second goes back to
    // active.
    for (const auto& t : req["items"].as_map()) still_held = still_held && held_count(p, std::string(t.key)) >= goal_of(t.value);
    if (!still_held) {
      quests_of(p)[key]["status"] = "active";
      continue;
    }
    for (const auto& t : req["items"].as_map()) take_items(p, std::string(t.key), goal_of(t.value));
    // Set before the rewards are given. The status no longer matches "completed", so a later
    // hand-in cannot pay the quest again.
    quests_of(p)[key]["status"] = "rewarded";
    notify(p, "Recompensa recebida: " + get_str(std::as_const(p)["quests"][key], "title", key));
    give_rewards(world, p, std::as_const(world.quests_lib)[key]);
  }
}

}  // namespace

// Numbers the days so that they change at the reset hour instead of midnight UTC. Were that hour
// 6, then 05:00 on day 1 (104400 s) gives 82800 / 86400, floored to 0, and 06:00 gives exactly 1.
std::int64_t daily_day(double now) {
  return static_cast<std::int64_t>(std::floor((now - DAILY_RESET_HOUR * 3600.0) / 86400.0));
}

namespace {

// Returns copied keys rather than references, so callers can store quests while they go through
// the result.
std::vector<std::string> active_keys(const WireValue& p) {
  std::vector<std::string> keys;
  for (const auto& e : p["quests"].as_map())
    if (e.value.is_map() && get_str(e.value, "status") == "active") keys.push_back(std::string(e.key));
  return keys;
}

// Each quest is changed as a copy and put back, so no reference into the record is held
// across a write to it.
void store_quest(WireValue& p, const std::string& key, WireValue q) {
  // Only an active quest can become completed, so the message is sent once per completion and a
  // rewarded or abandoned quest is never revived here.
  const bool done = get_str(q, "status") == "active" && requirements_met(q);
  if (done) q["status"] = "completed";
  // Has to be read before q is moved into the map, as the message below still needs it.
  std::string title = get_str(q, "title", key);
  quests_of(p).set(key, std::move(q));
  if (done) notify(p, "Missão concluída: " + title + "!");
}

}  // namespace

// Item and shadow counts are taken afresh from what the player holds, so they can fall as well as
// rise. Kill counts are left alone; quest_kill keeps those.
void refresh_quests(WireValue& p) {
  for (const std::string& key : active_keys(p)) {
    WireValue q = std::as_const(p)["quests"][key];
    const WireValue req = std::as_const(q)["requirements"];
    for (const auto& t : req["items"].as_map()) q["progress"][t.key] = held_count(p, std::string(t.key));
    for (const auto& t : req["shadows"].as_map()) q["progress"]["shadow_" + t.key] = shadow_count(p, std::string(t.key));
    store_quest(p, key, std::move(q));
  }
}

// Credits one kill to every active quest that asks for this mob type. Shadows and mobs without a
// type give no credit.
void quest_kill(WireValue& p, const Mob& mob) {
  if (mob.is_shadow || mob.type.empty()) return;
  for (const std::string& key : active_keys(p)) {
    WireValue q = std::as_const(p)["quests"][key];
    bool counted = false;
    for (const char* cat : {"mobs", "bosses"}) {
      const WireValue* found = std::as_const(q)["requirements"][cat].find(mob.type);
      // Both categories share one progress key, so a type listed under mobs and bosses counts once
      // per kill, against the mobs goal.
      if (!found || counted) continue;
      const std::int64_t goal = goal_of(*found);
      const std::int64_t n = get_int(std::as_const(q)["progress"], mob.type);
      // Stops at the goal: with a goal of 10, the tenth kill turns 9 into 10 and later ones leave
      // it there.
      if (n < goal) q["progress"][mob.type] = n + 1;
      counted = true;
    }
    if (counted) store_quest(p, key, std::move(q));
  }
}

void handle_interact_npc(Context& ctx, const WireValue&) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead")) return;
  Giver g = npc_near(ctx.world, *p);
  if (g == Giver::none) {
    (*p)["ankil_offers"] = WireValue(WireList{});
    return;
  }
  // The order matters: refreshing can complete a quest through items just picked up, the hand-in
  // then pays it in the same visit, and the offers are worked out last so that they reflect both.
  refresh_quests(*p);
  hand_in(ctx.world, *p, g);
  (*p)["ankil_offers"] = offers_for(ctx.world, *p, g, daily_day(now_s()));
}

void handle_accept_quest(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !arg.is_text()) return;
  const std::string& key = arg.as_text();
  const WireValue* def = ctx.world.quests_lib.find(key);
  if (!def || !def->is_map()) return;
  // Only what the giver next to the player offers at this moment: a repeated or stale accept
  // takes nothing twice.
  Giver g = npc_near(ctx.world, *p);
  // Also turns away a player with no giver nearby, since giver_of never returns none.
  if (g != giver_of(*def)) return;
  const std::int64_t today = daily_day(now_s());
  bool offered = false;
  const WireValue offers = offers_for(ctx.world, *p, g, today);
  for (const WireValue& k : offers.as_list()) offered = offered || k.as_text() == key;
  if (!offered) {
    if (is_daily(*def)) notify(*p, "Volte amanhã para esta missão.");
    return;
  }
  // Title and requirements are copied into the player's record, and progress is checked against
  // that copy. The rewards are still read from the library at hand-in.
  WireValue q = WireValue::map({{"status", "active"}, {"title", title_of(key, *def)}});
  q["requirements"] = (*def)["requirements"].is_map() ? (*def)["requirements"] : WireValue(WireMap{});
  q["progress"] = WireValue(WireMap{});
  if (is_daily(*def)) q["day"] = today;
  quests_of(*p).set(key, std::move(q));
  notify(*p, "Missão aceita: " + title_of(key, *def));
  // Counts what the player already carries, so a quest can be completed the moment it is accepted.
  // Its reward still waits for the next talk with the giver.
  refresh_quests(*p);
  (*p)["ankil_offers"] = offers_for(ctx.world, *p, g, today);
}

void handle_abandon_quest(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text()) return;
  WireMap& qs = quests_of(*p);
  WireValue* q = qs.find(arg.as_text());
  // Completed and rewarded quests cannot be given up, which keeps a rewarded class quest from
  // being erased and taken again.
  if (!q || !q->is_map() || get_str(*q, "status") != "active") return;
  // A daily given up stays taken for the day; a class quest may be taken again.
  if (q->find("day")) (*q)["status"] = "abandoned";
  else qs.erase(arg.as_text());
  notify(*p, "Missão abandonada.");
}

void handle_title_swap_response(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text()) return;
  const WireValue* pending_title = p->find("pending_title_swap");
  if (!pending_title || !pending_title->is_text()) return;
  if (arg.as_text() == "YES") {
    // Copied first: writing the title may move the record's fields and leave pending_title
    // pointing at the old place.
    std::string t = pending_title->as_text();
    (*p)["title"] = t;
    notify(*p, "Novo título: " + t);
  } else if (arg.as_text() != "NO") {
    // Any other answer leaves the swap pending, so the player can still reply.
    return;
  }
  p->as_map().erase("pending_title_swap");
}

}  // namespace tharvik::server::rules
