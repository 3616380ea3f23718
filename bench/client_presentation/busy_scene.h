// The busy scene both presentation benchmarks draw: 50 players, 100 creatures and 200 loot
// entries around a point, the own player ("me") with a hotbar, cooldowns and a bag.
#pragma once

#include <random>
#include <string>

#include "protocol/records.h"

namespace tharvik::bench {

// Written out so the optimiser's overlap warning on string concatenation stays quiet.
inline std::string numbered(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

inline WireValue busy_state(int cx, int cy) {
  std::mt19937 rng(42);
  auto near = [&](int c, int span) { return c - span + static_cast<int>(rng() % (2 * span)); };
  static const char* TYPES[] = {"wolf", "bear", "rabbit", "skeleton", "ant", "naja", "wolf_ice", "bear_ice"};
  static const char* SKINS[] = {"player_m1", "player_m2", "player_f1", "player_f2"};
  WireValue players = WireValue::map(), mobs = WireValue::map(), loot = WireValue::list();
  players.as_map().set("me", WireValue::map({{"x", cx}, {"y", cy}, {"z", 7}, {"dead", false}, {"username", "Tharvik"},
                                             {"hp", 80}, {"max_hp", 100}, {"show_mana_bar", true}, {"mana", 30},
                                             {"max_mana", 50}, {"title", "Guardião do Fogo"}, {"stamina", 70},
                                             {"vitality", 2},
                                             {"hotbar", WireValue::map({{"1", "Cura Total"}, {"2", "Bola de Fogo"},
                                                                        {"3", "Potion de Vida"}, {"4", "Potion de Mana"},
                                                                        {"5", "Espada de Ferro"}, {"6", "Comida"}})},
                                             {"cooldowns", WireValue::map({{"Cura Total", 995.7}})},
                                             {"item_cooldowns", WireValue::map({{"Potion de Vida", 999.8}})},
                                             {"learned_spells", WireValue::map({{"Cura Total", 1}, {"Bola de Fogo", 1}})},
                                             {"inventory", WireValue::list({
                                                 WireValue::map({{"name", "Potion de Vida"}, {"quantity", 7}, {"type", "potion"}}),
                                                 WireValue::map({{"name", "Espada de Ferro"}, {"image_path", "iron_sword_idle.png"}}),
                                                 WireValue::map({{"name", "Bolsa"}, {"type", "bag"}, {"contents", WireValue::list({
                                                     WireValue::map({{"name", "Potion de Mana"}, {"quantity", 4}})})}})})}}));
  for (int i = 0; i < 49; ++i)
    players.as_map().set(numbered("p", i),
                         WireValue::map({{"x", near(cx, 28)}, {"y", near(cy, 16)}, {"dead", false},
                                         {"username", numbered("Jogador", i)}, {"hp", 10 + i}, {"max_hp", 100},
                                         {"skin", SKINS[i % 4]}, {"direction", i % 2 ? "LEFT" : "DOWN"},
                                         {"anim_frame", i % 4}}));
  for (int i = 0; i < 100; ++i) {
    const char* t = TYPES[i % 8];
    mobs.as_map().set(numbered("m", i), WireValue::map({{"type", t}, {"x", near(cx, 28)}, {"y", near(cy, 16)},
                                                                {"name", t}, {"hp", 30 + i % 70}, {"max_hp", 100},
                                                                {"state", i % 3 ? "walk" : "idle"}, {"anim_frame", i % 4}}));
  }
  for (int i = 0; i < 200; ++i) {
    WireValue item = i % 5 == 0 ? WireValue("Gold")
                                : WireValue::map({{"name", i % 5 == 1 ? "Corpse" : "Espada de Ferro"},
                                                  {"image_path", "iron_sword_idle.png"}});
    loot.as_list().push_back(WireValue::map({{"x", near(cx, 28)}, {"y", near(cy, 16)}, {"item", item}}));
  }
  return WireValue::map({{"players", players}, {"mobs", mobs}, {"loot", loot}, {"effects", WireValue::list()},
                         {"doors", WireValue::list()}});
}

}  // namespace tharvik::bench

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace tharvik::bench {

// Waits until the renderer has finished what it was given: SDL's software renderer draws as it
// is called, while OpenGL (Mesa's llvmpipe under Xvfb) queues the work and needs glFinish.
inline void finish_drawing(SDL_Renderer* r) {
  SDL_RenderFlush(r);
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r, &info) != 0 || !std::string_view(info.name).starts_with("opengl")) return;
  using Finish = void (*)();
  static Finish finish = reinterpret_cast<Finish>(SDL_GL_GetProcAddress("glFinish"));
  if (finish) finish();
}

inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}
inline double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}
inline double wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Wall, main-thread and process time of one timed block, summed over the blocks.
struct Times {
  double wall = 0, main = 0, process = 0;
  template <class F>
  void add(F&& f) {
    const double w0 = wall_ms(), m0 = thread_cpu_ms(), p0 = process_cpu_ms();
    f();
    wall += wall_ms() - w0;
    main += thread_cpu_ms() - m0;
    process += process_cpu_ms() - p0;
  }
};

// The counters of a frame timed against its baseline in the same loop, per iteration.
inline void report_against_baseline(benchmark::State& st, const Times& frame, const Times& base, SDL_Renderer* r) {
  const double n = double(st.iterations());
  st.counters["baseline_ms"] = base.wall / n;
  st.counters["ratio"] = frame.wall / base.wall;
  st.counters["main_thread_ms"] = frame.main / n;
  st.counters["baseline_main_thread_ms"] = base.main / n;
  st.counters["ratio_main_thread"] = frame.main / base.main;
  st.counters["process_ms"] = frame.process / n;
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r, &info) == 0) st.SetLabel(info.name);
}

// Runs from the install folder `game`, as the client does (it reads its files and assets from
// where it runs), with a window of `window` and no sound; without a display, off screen.
// False, with a line saying so, when `game` holds no custom_map.json.
inline bool enter_install_folder(const std::string& game, const char* program, const char* window) {
  if (game.empty() || !std::filesystem::exists(std::filesystem::path(game) / "custom_map.json")) {
    std::fprintf(stderr, "%s --game=DIR: the install folder with custom_map.json\n", program);
    return false;
  }
  if (chdir(game.c_str()) != 0) return false;
  setenv("THARVIK_WINDOW", window, 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  return true;
}

}  // namespace tharvik::bench
