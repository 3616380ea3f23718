// Game-master ranks and the lowest rank each "GM_ACTION" needs. The client's panel and the game
// server both read this one table, so what the panel offers is what the server carries out.
//
//   rank | title  | may in addition
//   -----+--------+------------------------------------------------------------------
//    0   | Player | nothing (no panel)
//    1   | Tutor  | player list, watch, go to a player, invisibility
//    2   | GM     | pull, kick, spawn creatures, create items, own class, god mode, clear area
//    3   | CM     | ban, reload a player's VIP status and orbcoins from the database (after an
//        |        | operator changed its row by hand; the rest of the live record is kept)
//    4   | Admin  | (as CM)
//    5   | God    | force a save of every player (the regular store of all, at once)
#pragma once

#include <cstdint>
#include <string_view>

namespace tharvik::gm_ranks {

inline constexpr std::int64_t PLAYER = 0, TUTOR = 1, GM = 2, CM = 3, ADMIN = 4, GOD = 5;

struct ActionRank {
  std::string_view action;
  std::int64_t min_rank;
};

inline constexpr ActionRank ACTION_RANKS[] = {
    {"GET_PLAYER_LIST", TUTOR}, {"SPECTATE", TUTOR},   {"STOP_SPECTATE", TUTOR},  {"TELEPORT_TO", TUTOR},
    {"TOGGLE_INVISIBLE", TUTOR}, {"PULL_PLAYER", GM},  {"KICK_PLAYER", GM},       {"SPAWN_MOB", GM},
    {"GIVE_ITEM", GM},          {"SET_CLASS", GM},     {"TOGGLE_GOD", GM},        {"CLEAR_AREA", GM},
    {"BAN_PLAYER", CM},         {"RELOAD_PLAYER", CM}, {"TRIGGER_AUTOSAVE", GOD},
};

// The lowest rank allowed `action`; -1 for an unknown action (never allowed).
constexpr std::int64_t min_rank(std::string_view action) {
  for (const auto& a : ACTION_RANKS)
    if (a.action == action) return a.min_rank;
  return -1;
}

constexpr bool allowed(std::string_view action, std::int64_t rank) {
  std::int64_t need = min_rank(action);
  return need >= 0 && rank >= need && rank > PLAYER;
}

}  // namespace tharvik::gm_ranks
