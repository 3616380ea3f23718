// A stand-in game server for looking at the client: it accepts one client, completes the
// handshake with a busy scene around a place of the sample world and keeps the session open,
// re-sending the scene every second, until the client leaves.
//   client_scene_server PORT [X Y Z]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/tools/test_game_server.h"

using tharvik::WireValue;

namespace {

// Written out so the optimiser's overlap warning on string concatenation stays quiet.
std::string numbered(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

// Builds the whole state afresh on each call. The generator is reseeded with the same number, so
// for one centre the positions repeat exactly and a resend does not scatter the figures; only the
// values taken from `now` differ.
WireValue scene(int cx, int cy, int cz, double now) {
  std::mt19937 rng(7);
  // Gives c - span up to c + span - 1: with span 28 the remainder is 0 to 55, so the offset runs
  // from -28 to 27.
  auto near = [&](int c, int span) { return c - span + static_cast<int>(rng() % (2 * span)); };
  static const char* TYPES[] = {"wolf", "bear", "rabbit", "skeleton", "ant", "naja", "wolf_ice", "bear_ice",
                                "mage_servant", "scorpion"};
  static const char* SKINS[] = {"player_m1", "player_m2", "player_f1", "player_f2"};
  WireValue players = WireValue::map(), mobs = WireValue::map(), loot = WireValue::list();
  // The key "me" must match the id that main passes to the handshake, and it is also the owner_id
  // of the shadow creatures below.
  players.as_map().set(
      "me", WireValue::map({{"username", "Heroi"}, {"x", cx}, {"y", cy}, {"z", cz}, {"dead", false}, {"hp", 70},
                            {"max_hp", 100}, {"mana", 40}, {"max_mana", 60}, {"show_mana_bar", true},
                            {"title", "Mestre do Fogo"}, {"group_id", "grupo1"}, {"chat_msg", "Alguém quer trocar poções?"},
                            {"chat_timer", now}, {"direction", "RIGHT"},
                            // A kill's two texts at once, every second: they must stack, not overlap.
                            {"notifications", WireValue::list({"-12", "+12 XP"})},
                            {"equipment", WireValue::map({{"hand_r", WireValue::map({{"name", "Espada de Ferro"},
                                                                                      {"sprite_name", "iron_sword"}})}})}}));
  // Every third player, starting with p0, walks and the others idle. Health climbs from 20 to 68
  // of 100, so the bars show different lengths.
  for (int i = 0; i < 49; ++i)
    players.as_map().set(numbered("p", i),
                         WireValue::map({{"username", numbered("Jogador", i)}, {"x", near(cx, 28)},
                                         {"y", near(cy, 16)}, {"z", cz}, {"dead", false}, {"hp", 20 + i},
                                         {"max_hp", 100}, {"skin", SKINS[i % 4]}, {"state", i % 3 ? "idle" : "walk"}}));
  // Two of them and a friend further off share the player's group (the maps mark them).
  players["p0"].as_map().set("group_id", "grupo1");
  players["p1"].as_map().set("group_id", "grupo1");
  // An offset of 70 and 30 puts this friend outside the 28 by 16 spread used for the others.
  players.as_map().set("amiga", WireValue::map({{"username", "Amiga"}, {"x", cx + 70}, {"y", cy + 30}, {"z", cz},
                                                {"dead", false}, {"hp", 90}, {"max_hp", 100}, {"group_id", "grupo1"}}));
  // The ten types come round ten times each. Health runs from 20 to 99 and starts again at 20 when
  // i reaches 80. Every fourth creature attacks, and the six whose index divides by 17 (0, 17, 34,
  // 51, 68, 85) are shadows owned by "me".
  for (int i = 0; i < 100; ++i) {
    const char* t = TYPES[i % 10];
    mobs.as_map().set(numbered("m", i),
                      WireValue::map({{"type", t}, {"name", t}, {"x", near(cx, 28)}, {"y", near(cy, 16)}, {"z", cz},
                                      {"hp", 20 + i % 80}, {"max_hp", 100}, {"state", i % 4 ? "idle" : "attack"},
                                      {"is_shadow", i % 17 == 0}, {"owner_id", i % 17 == 0 ? "me" : ""}}));
  }
  for (int i = 0; i < 200; ++i) {
    // Loot comes in both shapes an item can take here: a bare string for every fourth entry and a
    // map with name and picture for the rest. Of each four, one is gold, one a corpse and two are
    // potions.
    WireValue item = i % 4 == 0 ? WireValue("Gold")
                                : WireValue::map({{"name", i % 4 == 1 ? "Corpse" : "Potion de Vida"},
                                                  {"image_path", "health_potion.png"}});
    loot.as_list().push_back(WireValue::map({{"x", near(cx, 28)}, {"y", near(cy, 16)}, {"z", cz}, {"item", item}}));
  }
  // One effect stays at a fixed spot with a radius; the other is a projectile covering 206 tiles
  // over a duration of 600. Its start_time is `now`, so each resend describes a flight that has
  // just begun.
  WireValue effects = WireValue::list(
      {WireValue::map({{"asset", "spell_explosion_1"}, {"x", cx + 3}, {"y", cy + 2}, {"z", cz}, {"radius", 2}}),
       WireValue::map({{"asset", "arrow_steel"}, {"type", "projectile"}, {"start_time", now}, {"duration", 600.0},
                       {"start_x", cx - 6}, {"start_y", cy}, {"end_x", cx + 200}, {"end_y", cy}, {"z", cz},
                       {"direction", "RIGHT"}})});
  // A closed and an open door stand side by side two rows from the centre, so both states can be
  // seen together.
  WireValue doors = WireValue::list({WireValue::map({{"x", cx + 1}, {"y", cy - 2}, {"z", cz}, {"open", false}}),
                                     WireValue::map({{"x", cx + 2}, {"y", cy - 2}, {"z", cz}, {"open", true},
                                                     {"dir", "VERTICAL"}})});
  return WireValue::map({{"players", players}, {"mobs", mobs}, {"loot", loot}, {"effects", effects}, {"doors", doors}});
}

// Wall clock time since the epoch, not a steady clock, because the values are sent to another
// process, where a steady clock's arbitrary origin need not mean anything.
double now_s() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Exits with 2 on missing arguments, 1 when the server cannot start, no client arrives or the
// handshake fails, and 0 once the session has ended.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [X Y Z]\n", argv[0]);
    return 2;
  }
  // The position is taken only when all three coordinates are given; with PORT X Y alone, the
  // defaults apply to each of them.
  int x = argc > 4 ? std::atoi(argv[2]) : 3360, y = argc > 4 ? std::atoi(argv[3]) : 2290,
      z = argc > 4 ? std::atoi(argv[4]) : 7;
  tharvik::testing::TestGameServer server(static_cast<std::uint16_t>(std::atoi(argv[1])));
  if (!server.ok() || !server.accept_client(60.0)) return 1;
  if (!server.handshake(WireValue("me"), scene(x, y, z, now_s()))) return 1;
  while (server.connected()) {
    // The read also paces the loop, waiting up to a second for a message. A read that brings
    // nothing is normal for a quiet client, so the loop ends here only if the connection is gone
    // too. A message that arrives sooner brings the next scene forward.
    if (!server.read(1.0) && !server.connected()) break;
    if (!server.send(scene(x, y, z, now_s()))) break;
  }
  return 0;
}
