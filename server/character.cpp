// Attribute points, class change and the mana bar.
#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"

namespace tharvik::server::rules {

// Every value is checked before the record is touched, so one bad number or a total above
// stat_points drops the whole request. With 5 points, strength 3 and vitality 2 total 5 and leave
// 0; vitality 3 would total 6 and change nothing.
void handle_distribute(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_map()) return;
  std::int64_t total = 0;
  for (const char* k : {"strength", "intelligence", "agility", "vitality"}) {
    const WireValue& v = arg[k];
    if (v.is_nil()) continue;
    auto n = int_arg(v, 0, 100000);
    if (!n) return;
    total += *n;
  }
  if (total <= 0 || total > get_int(*p, "stat_points")) return;
  for (const char* k : {"strength", "intelligence", "agility", "vitality"})
    if (arg[k].is_int()) (*p)[k] = get_int(*p, k, 1) + arg[k].as_int();
  (*p)["stat_points"] = get_int(*p, "stat_points") - total;
  sf::recalculate_stats(*p);
}

// An unknown class or the current one returns before the inventory is searched, so no rune is
// spent on it.
void handle_change_class(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_text()) return;
  const std::string& cls = arg.as_text();
  if (!sf::is_class(cls) || cls == get_str(*p, "class")) return;
  auto& inv = inventory_of(*p);
  for (std::size_t i = 0; i < inv.size(); ++i) {
    if (get_str(inv[i], "name") != "Runa Alter Class") continue;
    // The return below ends the search, so one change takes from one stack even when several
    // match.
    take_from(inv, i, 1);
    (*p)["class"] = cls;
    notify(*p, "Classe: " + cls);
    sf::recalculate_stats(*p);
    return;
  }
  notify(*p, "Você precisa de uma Runa Alter Class.");
}


void handle_toggle_mana(Context& ctx, const WireValue&) {
  if (WireValue* p = player_of(ctx)) (*p)["show_mana_bar"] = !get_bool(*p, "show_mana_bar");
}

}  // namespace tharvik::server::rules
