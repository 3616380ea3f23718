// Souls and shadows of the necromancer: the soul offered after a kill (the rules library sets
// `capture_target`), absorbing or refusing it, and summoning, recalling and releasing shadows.
#include <algorithm>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"
#include "sim/runtime.h"
#include "sim/system_functions.h"

namespace tharvik::server::rules {

namespace {

constexpr double CAPTURE_MANA = 100;  // the prompt shows this fixed price

// A unique id as text (ids saved by older servers may be numbers).
std::string uid_text(const WireValue& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_int()) return std::to_string(v.as_int());
  return {};
}

bool knows_shadows(const WireValue& p) {
  return get_str(p, "class") == "Necromante" && p["learned_spells"].is_map() &&
         p["learned_spells"].contains("Invocacao Das Sombras");
}

// The live soul offer, or null when there is none (or it has expired).
const WireValue* live_offer(const WireValue& p, double now) {
  const WireValue& t = p["capture_target"];
  if (!t.is_map() || t.size() == 0) return nullptr;
  if (!(now < get_num(t, "expires", 0))) return nullptr;
  return &t;
}

WireList* shadow_list(WireValue& p) {
  if (!static_cast<const WireValue&>(p)["shadows"].is_list()) return nullptr;
  return &p["shadows"].as_list();
}

WireValue* entry_by_uid(WireValue& p, const std::string& uid) {
  WireList* list = shadow_list(p);
  if (!list || uid.empty()) return nullptr;
  for (auto& e : *list)
    if (e.is_map() && uid_text(static_cast<const WireValue&>(e)["unique_id"]) == uid) return &e;
  return nullptr;
}

// Takes a shadow's creature out of the world (it leaves no corpse and no respawn).
void remove_creature(WorldState& world, const std::string& mob_id) {
  world.grid.remove(mob_id);
  world.mobs.erase(mob_id);
}

// The creature standing for `uid`, if it is in the world.
Mob* creature_of(WorldState& world, const std::string& owner, const std::string& uid) {
  Mob* found = nullptr;
  world.mobs.for_each([&](const std::string&, Mob& m) {
    if (!found && m.is_shadow && m.owner_id == owner && m.shadow_unique_id.value_or("") == uid) found = &m;
  });
  return found;
}

}  // namespace

void shadows_step(WorldState& world) {
  double now = now_s();
  for (auto& e : world.players) {
    const WireValue& t = static_cast<const WireValue&>(e.value)["capture_target"];
    if (t.is_nil()) continue;
    if (!live_offer(e.value, now)) e.value.as_map().erase("capture_target");
  }
}

void shadows_leave(WorldState& world, const std::string& player_id, WireValue& record) {
  std::vector<std::string> gone;
  world.mobs.for_each([&](const std::string& key, Mob& m) {
    if (m.is_shadow && m.owner_id == player_id) gone.push_back(key);
  });
  for (const auto& key : gone) remove_creature(world, key);
  if (WireList* list = shadow_list(record))
    for (auto& s : *list)
      if (s.is_map()) s["active"] = false;
  record.as_map().erase("capture_target");
}

void handle_try_capture(Context& ctx, const WireValue&) {
  WireValue* p = player_of(ctx);
  if (!p || get_bool(*p, "dead") || !knows_shadows(*p)) return;
  double now = now_s();
  const WireValue* offer = live_offer(*p, now);
  if (!offer) {
    p->as_map().erase("capture_target");
    return;
  }
  // Only kinds the rules library lets be shadows (not the hydra, the scorpion or a dummy).
  auto probe = make_mob(get_str(*offer, "type"), 0, 0);
  if (!probe || !probe->can_be_shadow) {
    p->as_map().erase("capture_target");
    return notify(*p, "Esta alma não pode ser capturada.");
  }
  if (get_num(*p, "mana") < CAPTURE_MANA) return notify(*p, "Mana insuficiente.");
  const WireValue& have = static_cast<const WireValue&>(*p)["shadows"];
  std::size_t count = have.is_list() ? have.size() : 0;
  if (static_cast<std::int64_t>(count) >= get_int(*p, "level", 1)) return notify(*p, "Sem espaço para mais sombras.");
  WireValue entry = WireValue::map({{"unique_id", uuid4()},
                                    {"name", get_str(*offer, "name")},
                                    {"type", get_str(*offer, "type")},
                                    {"level", get_int(*offer, "level", 1)},
                                    {"active", false},
                                    {"cooldown_end", 0}});
  std::string name = get_str(*offer, "name");
  if (!have.is_list()) (*p)["shadows"] = WireValue(WireList{});
  (*p)["shadows"].as_list().push_back(std::move(entry));
  (*p)["mana"] = get_num(*p, "mana") - CAPTURE_MANA;
  p->as_map().erase("capture_target");
  notify(*p, "Alma de " + name + " absorvida!");
}

void handle_dismiss_capture(Context& ctx, const WireValue&) {
  if (WireValue* p = player_of(ctx)) p->as_map().erase("capture_target");
}

void handle_summon_shadow(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text() || get_bool(*p, "dead") || !knows_shadows(*p)) return;
  WireValue* entry = entry_by_uid(*p, arg.as_text());
  if (!entry || get_bool(*entry, "active")) return;
  double now = now_s();
  if (!(get_num(*entry, "cooldown_end", 0) < now)) return;
  // One shadow at a time: the creature step looks after the one that is out.
  for (const auto& s : *shadow_list(*p))
    if (s.is_map() && get_bool(s, "active")) return notify(*p, "Já existe uma sombra invocada.");
  std::int64_t x = get_int(*p, "x"), y = get_int(*p, "y"), z = get_int(*p, "z", 7);
  auto mob = make_mob(get_str(*entry, "type"), x, y + 1);
  if (!mob || !mob->can_be_shadow) return notify(*p, "Esta alma não pode ser invocada.");
  mob->z = z;
  mob->is_shadow = true;
  mob->owner_id = ctx.player_id;
  mob->shadow_unique_id = uid_text(static_cast<const WireValue&>(*entry)["unique_id"]);
  mob->level = get_int(*entry, "level", mob->level);
  mob->respawn_time.reset();
  ctx.world.grid.add_or_update(mob->id, mob->x, mob->y, mob->floor());
  ctx.world.mobs.insert(mob);
  (*entry)["active"] = true;
  notify(*p, "Sombra " + get_str(*entry, "name") + " invocada.");
}

// By a shadow's unique id (shadows window) or by a creature id (a right press in the world);
// anything that is not one of the sender's own shadows is left alone.
void handle_recall_shadow(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text()) return;
  const std::string& id = arg.as_text();
  Mob* m = ctx.world.mobs.find(id);
  std::string uid;
  if (m) {
    if (!m->is_shadow || m->owner_id != ctx.player_id || !m->shadow_unique_id) return;
    uid = *m->shadow_unique_id;
  } else {
    uid = id;
    m = creature_of(ctx.world, ctx.player_id, uid);
  }
  WireValue* entry = entry_by_uid(*p, uid);
  if (!entry || !get_bool(*entry, "active")) return;
  if (m) remove_creature(ctx.world, m->id);
  (*entry)["active"] = false;
  notify(*p, "Sombra " + get_str(*entry, "name") + " recolhida.");
}

void handle_release_shadow(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text()) return;
  WireValue* entry = entry_by_uid(*p, arg.as_text());
  if (!entry || get_bool(*entry, "active") || now_s() < get_num(*entry, "cooldown_end", 0)) return;
  std::string name = get_str(*entry, "name");
  WireList& list = *shadow_list(*p);
  list.erase(list.begin() + (entry - list.data()));
  notify(*p, "Sombra " + name + " libertada.");
}

}  // namespace tharvik::server::rules
