// The whole client frame: one turn of the real render loop (input, snapshot, world frame, both
// window passes with the HUD, minimap and every window slot, present) over the sample world's
// town at 1920 x 1080, against as many raw SDL texture copies as the turn issued and one
// present, alternating in one loop, each finished (glFinish on OpenGL) before its clock stops.
//
//   bench_client_frame [--game=DIR] [--at=X,Y,Z] [benchmark flags]
// SDL_RENDER_DRIVER=software or opengl picks the renderer (the client's own choice otherwise).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/client_presentation/busy_scene.h"
#include "client/engine/game_client.h"
#include "client/presentation/sdl_front_end.h"
#include "world/map_generator.h"

using namespace tharvik;

namespace {

std::string g_game = THARVIK_GAME_DIR_PATH;
int g_x = 3360, g_y = 2290, g_z = 7;

struct Client {
  SdlFrontEnd fe;
  std::unique_ptr<client::GameClient> c;
  WireValue state;
  Client() {
    fe.set_paint_map_pictures(true);
    c = std::make_unique<client::GameClient>(&fe);
    c->my_id = "me";
    state = bench::busy_state(g_x, g_y);
    state["players"]["me"]["z"] = g_z;
    c->current_visual_state = state;
    // The minimap and world map pictures on the GPU, as in a client that has run a while.
    fe.map_pictures().finish(fe.graphics()->renderer());
  }
};

void BM_ClientFrame(benchmark::State& st) {
  Client cl;
  // The scene stands still, so every turn here must draw: this times a drawn frame.
  cl.fe.set_skip_unchanged_frames(false);
  SDL_Renderer* r = cl.fe.graphics()->renderer();
  for (int i = 0; i < 5; ++i) cl.fe.render_turn(*cl.c);  // caches warm

  // The turn's copies and fills, replayed as plain copies (fills from a white pixel).
  std::vector<RecordedDraw> list;
  DRAW_RECORDER = &list;
  cl.fe.render_turn(*cl.c);
  DRAW_RECORDER = nullptr;
  SDL_Surface* px = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_FillRect(px, nullptr, 0xFFFFFFFF);
  TexturePtr white(SDL_CreateTextureFromSurface(r, px));
  SDL_FreeSurface(px);
  for (auto& d : list)
    if (!d.texture) d.texture = white.get();

  bench::Times frame, base;
  for (auto _ : st) {
    const double before = frame.wall;
    frame.add([&] {
      cl.fe.render_turn(*cl.c);
      bench::finish_drawing(r);
    });
    base.add([&] {
      SDL_SetRenderDrawColor(r, 10, 10, 10, 255);
      SDL_RenderClear(r);
      for (const RecordedDraw& d : list) SDL_RenderCopy(r, d.texture, &d.src, &d.dst);
      SDL_RenderPresent(r);
      bench::finish_drawing(r);
    });
    st.SetIterationTime((frame.wall - before) / 1e3);
  }
  bench::report_against_baseline(st, frame, base, r);
  st.counters["draw_calls"] = double(list.size());
}

// A turn whose frame is the one on screen (nothing moved, no input) against a drawn turn of the
// same scene, alternating in one loop: the render loop's cost while the client stands idle.
void BM_UnchangedTurn(benchmark::State& st) {
  Client cl;
  SDL_Renderer* r = cl.fe.graphics()->renderer();
  for (int i = 0; i < 5; ++i) cl.fe.render_turn(*cl.c);  // caches warm
  bench::Times drawn, unchanged;
  std::uint64_t not_drawn = 0;
  for (auto _ : st) {
    const double before = unchanged.wall;
    cl.fe.set_skip_unchanged_frames(false);
    drawn.add([&] {
      cl.fe.render_turn(*cl.c);
      bench::finish_drawing(r);
    });
    cl.fe.set_skip_unchanged_frames(true);
    unchanged.add([&] {
      if (!cl.fe.render_turn(*cl.c)) ++not_drawn;
      bench::finish_drawing(r);
    });
    st.SetIterationTime((unchanged.wall - before) / 1e3);
  }
  const double n = double(st.iterations());
  st.counters["drawn_turn_ms"] = drawn.wall / n;
  st.counters["ratio"] = unchanged.wall / drawn.wall;
  st.counters["main_thread_ms"] = unchanged.main / n;
  st.counters["drawn_main_thread_ms"] = drawn.main / n;
  st.counters["ratio_main_thread"] = unchanged.main / drawn.main;
  // 1 when every timed turn found its frame unchanged.
  st.counters["unchanged_share"] = double(not_drawn) / n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--game=", 7) == 0)
      g_game = std::filesystem::absolute(argv[i] + 7).string();
    else if (std::strncmp(argv[i], "--at=", 5) == 0)
      std::sscanf(argv[i] + 5, "%d,%d,%d", &g_x, &g_y, &g_z);
    else
      rest.push_back(argv[i]);
  }
  if (!bench::enter_install_folder(g_game, "bench_client_frame", "1920x1080")) return 1;
  map_generator::load_custom_map("custom_map.json");
  benchmark::RegisterBenchmark("client_frame/whole_turn_against_same_copies", BM_ClientFrame)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("client_frame/unchanged_turn_against_drawn_turn", BM_UnchangedTurn)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->MinTime(3.0);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
