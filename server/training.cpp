// The training stand: a VIP (or god) places a training wand and trains automatically next to a
// training dummy. Each training hit goes to the dummy like any attack (the dummy takes no harm
// and gives no experience) and raises the proficiency of the wand's kind.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"

namespace tharvik::server::rules {

namespace {

constexpr double TRAINING_INTERVAL = 2.0;  // seconds between training hits
constexpr double TRAINING_XP = 10;         // proficiency experience per hit

bool may_train(const WireValue& p) { return get_bool(p, "is_vip") || get_bool(p, "is_god"); }

bool is_dummy(const Mob& m) {
  std::string t = m.type;
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.find("dummy") != std::string::npos;
}

// Orthogonal neighbours on the same floor, as the client's stand rule.
bool beside(const WireValue& p, const Mob& m) {
  if (get_int(p, "z", 7) != m.floor()) return false;
  std::int64_t dx = std::llabs(get_int(p, "x") - m.x), dy = std::llabs(get_int(p, "y") - m.y);
  return dx + dy == 1;
}

Mob* dummy_beside(WorldState& world, const WireValue& p, const std::string& id) {
  Mob* m = world.mobs.find(id);
  return m && is_dummy(*m) && beside(p, *m) ? m : nullptr;
}

bool any_dummy_beside(WorldState& world, const WireValue& p) {
  bool found = false;
  world.mobs.for_each([&](const std::string&, Mob& m) {
    if (!found && is_dummy(m) && beside(p, m)) found = true;
  });
  return found;
}

bool has_wand(const WireValue& p) { return p["training_wand"].is_map(); }

// "Training Wand Sword" trains "sword".
std::string wand_kind(const WireValue& wand) {
  std::string name = get_str(wand, "name");
  auto sp = name.rfind(' ');
  std::string kind = sp == std::string::npos ? name : name.substr(sp + 1);
  for (auto& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kind.empty() ? "fist" : kind;
}

void stop_training(WireValue& p, const char* why) {
  if (!get_bool(p, "training_active")) return;
  p["training_active"] = false;
  p.as_map().erase("training_target");
  if (why) notify(p, why);
}

// Puts the wand back into the inventory; false (wand kept on the stand) when there is no room.
bool return_wand(WireValue& p) {
  if (!has_wand(p)) return true;
  WireValue wand = p["training_wand"];
  if (!sf::add_item_to_inventory(p, wand)) return false;
  p.as_map().erase("training_wand");
  sf::recalculate_stats(p);
  return true;
}

void train_once(WireValue& p, Mob& dummy, const std::string& player_id) {
  dummy.take_damage(1, player_id);
  std::string kind = wand_kind(p["training_wand"]);
  WireValue& prof = p["proficiencies"];
  if (!prof.is_map()) prof = WireValue(WireMap{});
  WireValue& rec = prof[kind];
  if (!rec.is_map()) rec = WireValue::map({{"level", 0}, {"xp", 0}});
  std::int64_t level = get_int(rec, "level");
  double xp = get_num(rec, "xp") + TRAINING_XP;
  // The stats window shows (level + 1) x 100 as the experience of the next level.
  while (xp >= static_cast<double>((level + 1) * 100)) {
    xp -= static_cast<double>((level + 1) * 100);
    ++level;
    notify(p, "Proficiência " + kind + " subiu para " + std::to_string(level) + "!");
  }
  rec["level"] = level;
  rec["xp"] = xp;
}

}  // namespace

void handle_training_action(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_map()) return;
  const std::string action = get_str(arg, "action");
  if (action == "REMOVE_WAND") {
    // Always allowed: the wand is the player's own item.
    stop_training(*p, nullptr);
    if (!return_wand(*p)) notify(*p, "Inventário cheio.");
    return;
  }
  if (!may_train(*p)) return notify(*p, "Exclusivo para VIPs!");
  if (get_bool(*p, "dead")) return;
  if (action == "SET_WAND") {
    if (!any_dummy_beside(ctx.world, *p)) return notify(*p, "Fique ao lado do boneco!");
    auto idx = int_arg(arg["inv_idx"], 0, static_cast<std::int64_t>(inventory_of(*p).size()) - 1);
    if (!idx) return;
    WireList& inv = inventory_of(*p);
    if (get_str(inv[static_cast<std::size_t>(*idx)], "type") != "training_wand") return;
    WireValue wand = take_from(inv, static_cast<std::size_t>(*idx), qty_of(inv[static_cast<std::size_t>(*idx)]));
    // A wand already on the stand swaps back into the inventory (there is room: one just left).
    if (has_wand(*p)) {
      WireValue old = (*p)["training_wand"];
      sf::add_item_to_inventory(*p, old);
    }
    (*p)["training_wand"] = std::move(wand);
    sf::recalculate_stats(*p);
    return;
  }
  if (action == "TOGGLE_AUTO") {
    if (get_bool(*p, "training_active")) return stop_training(*p, "Treino automático desligado.");
    const WireValue& target = arg["target_id"];
    std::string id = target.is_text() ? target.as_text() : target.is_int() ? std::to_string(target.as_int()) : "";
    if (!dummy_beside(ctx.world, *p, id)) return notify(*p, "Fique ao lado do boneco!");
    if (!has_wand(*p)) return notify(*p, "Coloque uma varinha de treino.");
    (*p)["training_active"] = true;
    (*p)["training_target"] = id;
    (*p)["training_next"] = now_s() + TRAINING_INTERVAL;
    notify(*p, "Treino automático ligado.");
  }
}

void training_step(WorldState& world) {
  double now = now_s();
  for (auto& e : world.players) {
    WireValue& p = e.value;
    if (!get_bool(p, "training_active")) continue;
    Mob* dummy = dummy_beside(world, p, get_str(p, "training_target"));
    if (!dummy || !has_wand(p) || get_bool(p, "dead") || !may_train(p)) {
      stop_training(p, "Treino interrompido.");
      continue;
    }
    if (now < get_num(p, "training_next", 0)) continue;
    p["training_next"] = now + TRAINING_INTERVAL;
    train_once(p, *dummy, std::string(e.key));
  }
}

void training_leave(WireValue& record) {
  stop_training(record, nullptr);
  record.as_map().erase("training_next");
  // The stand is not saved: the wand goes back into the inventory, past its last slot if it
  // must, rather than being lost.
  if (has_wand(record) && !return_wand(record)) {
    WireValue wand = record["training_wand"];
    record.as_map().erase("training_wand");
    if (!record["inventory"].is_list()) record["inventory"] = WireValue(WireList{});
    record["inventory"].as_list().push_back(std::move(wand));
  }
}

}  // namespace tharvik::server::rules
