// One world frame of a busy scene at 1920 x 1080, zoom 1, against a baseline that issues the
// same SDL calls (as texture copies) from a prepared list in the same run; the same frame with
// the interface (hotbar, bottom bars, curved bars and the window passes) against the frame
// without it; and the text and overlay textures created per frame once the caches are warm
// (must be none).
//
//   bench_client_presentation [--assets=DIR] [--capture=frame.png [--map=custom_map.json]
//                              [--at=X,Y,Z] [--zoom=Z] [--hud]] [benchmark flags]
// With --capture it draws one frame of the scene into the PNG and exits (for looking at it),
// over the given map file when one is named; --hud draws the interface over it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/presentation/presentation.h"
#include "client/presentation/window_pass.h"
#include "client/presentation/world_view.h"
#include "client/windows/window_slots.h"
#include "bench/client_presentation/busy_scene.h"
#include "protocol/records.h"
#ifdef THARVIK_HAVE_WORLD
#include "world/map_generator.h"
#endif

using namespace tharvik;
using tharvik::bench::busy_state;

namespace {

std::string g_assets;
std::string g_map;         // a map file to draw instead of the synthetic tiles (capture only)
int g_x = 3000, g_y = 3000, g_z = 7;
double g_zoom = 1.0;
bool g_hud = false;

// A small spell library for the hotbar's cooldowns.
const WireValue SPELLS = WireValue::map(
    {{"Cura Total", WireValue::map({{"levels", WireValue::list({WireValue::map({{"cooldown", 10.0}})})}})},
     {"Bola de Fogo", WireValue::map({{"levels", WireValue::list({WireValue::map({{"cooldown", 3.0}})})}})}});

// Ground everywhere with an object on every tile: trees, bushes, rocks, rugs, lamp posts.
class BusyTiles : public TileSource {
 public:
  BusyTiles() {
    for (int i = 0; i < 64; ++i) {
      static const char* GROUNDS[] = {"grass1", "grass3", "dirt1", "sand", "floor", "snow"};
      grounds_[i] = GROUNDS[(i * 7) % 6];
    }
  }
  TileInfo tile_at(int x, int y, int z) override {
    if (z != 7) return TileInfo{"empty", {}, false};
    unsigned h = static_cast<unsigned>(x * 73856093) ^ static_cast<unsigned>(y * 19349663);
    const std::string_view* ov = &OVERLAYS[h % 8];
    return TileInfo{grounds_[h % 64], std::span<const std::string_view>(ov, 1), false};
  }

 private:
  static constexpr std::string_view OVERLAYS[8] = {"treenormal", "bush1", "floordecormusgo", "lamppost",
                                                    "rug_bear", "decorcristal", "Bush2", "pinesnow"};
  std::string_view grounds_[64];
};

struct Scene {
  std::unique_ptr<MediaLayer> media;
  std::unique_ptr<Graphics> g;
  BusyTiles busy;
  std::unique_ptr<TileSource> world_tiles;
  std::unique_ptr<WorldView> view;
  WireValue state;
  std::vector<FloatingText> floating;
  ClientUi ui;
  WindowRects rects;
  WindowSlots slots = default_window_slots();

  bool open() {
    setenv("THARVIK_WINDOW", "1920x1080", 1);
    // Without an X server (scripts/bench run bare), SDL's offscreen driver stands in.
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    media = std::make_unique<MediaLayer>();
    g = create_graphics(false, g_assets);
    if (!g || !init_fonts(g->fonts)) return false;
    load_sprites(*g);
    TileSource* tiles = &busy;
#ifdef THARVIK_HAVE_WORLD
    if (!g_map.empty()) {
      map_generator::load_custom_map(g_map);
      world_tiles = make_world_tile_source();
      tiles = world_tiles.get();
    }
#endif
    view = std::make_unique<WorldView>(*g, *tiles);
    if (world_tiles) view->set_merchants(world_merchant_places());
    state = busy_state(g_x, g_y);
    state["players"]["me"]["z"] = g_z;
    return true;
  }
  WorldFrameResult world(WireValue& copy) {
    WorldFrameInput in;
    in.own_id = "me";
    in.screen_w = 1920;
    in.screen_h = 1080;
    in.now = 1000.0;
    in.zoom = g_zoom;
    WorldViewSinks sinks;
    sinks.floating_texts = &floating;
    return view->draw(copy, in, sinks);
  }
  // The front end's two window passes, with the HUD and every window slot as the client has them.
  void interface(const WireValue& copy, const WorldFrameResult& r) {
    if (!r.player) return;
    ButtonMap buttons;
    std::optional<TooltipLines> tooltip;
    ui.cam_zoom = g_zoom;
    ui.show_curved_hp = ui.show_curved_mana = ui.show_curved_stamina = true;
    WindowPassContext ctx{*g, ui, rects, *r.player, copy, r.screen_w, r.screen_h, 1000.0, buttons, tooltip, nullptr};
    Graphics* gr = g.get();
    ctx.services.floating_texts = &floating;
    ctx.services.spells_lib = &SPELLS;
    ctx.services.item_icon = [gr](std::string_view name) {
      return get_cached_icon(name, [gr](const WireValue& item) { return get_item_icon(*gr, item); });
    };
    ctx.services.spell_icon = [gr](std::string_view name) { return get_spell_image(*gr, name); };
    WindowPassInput pass;
    pass.floating_texts = &floating;
    ButtonMap active = draw_window_pass(ctx, slots, pass);
    ctx.active_btns = &active;
    run_render_loop_pass(ctx, slots);
  }
  void frame(bool with_interface = false) {
    WireValue copy = state;  // the render copy of the frame
    WorldFrameResult r = world(copy);
    if (with_interface) interface(copy, r);
  }
  std::size_t cache_misses() const { return g->canvas.text_cache.misses() + g->canvas.overlay_cache.misses(); }
};

Scene& scene() {
  static Scene s;
  static bool ok = s.open();
  if (!ok) {
    std::fprintf(stderr, "no window: %s\n", SDL_GetError());
    std::exit(1);
  }
  return s;
}

void BM_WorldFrame(benchmark::State& st) {
  Scene& s = scene();
  s.frame();  // warm the caches
  std::uint64_t calls0 = DRAW_CALLS;
  std::size_t misses0 = s.cache_misses();
  for (auto _ : st) {
    s.frame();
    tharvik::bench::finish_drawing(s.g->renderer());
  }
  st.counters["draw_calls_per_frame"] = double(DRAW_CALLS - calls0) / st.iterations();
  st.counters["cache_misses_per_frame"] = double(s.cache_misses() - misses0) / st.iterations();
}

void BM_WorldFrameWithInterface(benchmark::State& st) {
  Scene& s = scene();
  s.frame(true);
  std::uint64_t calls0 = DRAW_CALLS;
  std::size_t misses0 = s.cache_misses();
  for (auto _ : st) {
    s.frame(true);
    tharvik::bench::finish_drawing(s.g->renderer());
  }
  st.counters["draw_calls_per_frame"] = double(DRAW_CALLS - calls0) / st.iterations();
  st.counters["cache_misses_per_frame"] = double(s.cache_misses() - misses0) / st.iterations();
}

// The interface alone, over the frame's world already drawn once.
void BM_InterfaceOnly(benchmark::State& st) {
  Scene& s = scene();
  WireValue copy = s.state;
  WorldFrameResult r = s.world(copy);
  s.interface(copy, r);
  std::uint64_t calls0 = DRAW_CALLS;
  for (auto _ : st) {
    s.interface(copy, r);
    tharvik::bench::finish_drawing(s.g->renderer());
  }
  st.counters["draw_calls_per_frame"] = double(DRAW_CALLS - calls0) / st.iterations();
}

// The recorded SDL calls of one world frame, ready to replay (fills as copies of a white pixel).
struct Replay {
  std::vector<RecordedDraw> list;
  TexturePtr white;
  void record(Scene& s) {
    DRAW_RECORDER = &list;
    s.frame();
    DRAW_RECORDER = nullptr;
    SDL_Surface* px = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(px, nullptr, 0xFFFFFFFF);
    white.reset(SDL_CreateTextureFromSurface(s.g->renderer(), px));
    SDL_FreeSurface(px);
    for (auto& d : list)
      if (!d.texture) d.texture = white.get();
  }
  void play(SDL_Renderer* r) const {
    SDL_SetRenderDrawColor(r, 10, 10, 10, 255);
    SDL_RenderClear(r);
    for (const RecordedDraw& d : list) SDL_RenderCopy(r, d.texture, &d.src, &d.dst);
  }
};

// The world frame and its baseline alternate in one loop, each finished before the clock
// stops, so a change in the machine's load falls on both alike. Wall time is the frame's.
void BM_WorldFrameInterleaved(benchmark::State& st) {
  Scene& s = scene();
  Replay replay;
  replay.record(s);
  SDL_Renderer* r = s.g->renderer();
  tharvik::bench::Times frame, base;
  for (auto _ : st) {
    const double before = frame.wall;
    frame.add([&] {
      s.frame();
      tharvik::bench::finish_drawing(r);
    });
    base.add([&] {
      replay.play(r);
      tharvik::bench::finish_drawing(r);
    });
    st.SetIterationTime((frame.wall - before) / 1e3);
  }
  tharvik::bench::report_against_baseline(st, frame, base, r);
}

void BM_BaselineSameCalls(benchmark::State& st) {
  Scene& s = scene();
  std::vector<RecordedDraw> list;
  DRAW_RECORDER = &list;
  s.frame();
  DRAW_RECORDER = nullptr;
  SDL_Renderer* r = s.g->renderer();
  // Rectangle fills are replayed as copies of a white pixel over the same area.
  SDL_Surface* px = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(px, nullptr, 0xFFFFFFFF);
  TexturePtr white(SDL_CreateTextureFromSurface(r, px));
  SDL_FreeSurface(px);
  for (auto& d : list)
    if (!d.texture) d.texture = white.get();
  for (auto _ : st) {
    SDL_SetRenderDrawColor(r, 10, 10, 10, 255);
    SDL_RenderClear(r);
    for (const RecordedDraw& d : list) SDL_RenderCopy(r, d.texture, &d.src, &d.dst);
    tharvik::bench::finish_drawing(r);
  }
  st.counters["draw_calls_per_frame"] = double(list.size());
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r, &info) == 0) st.SetLabel(info.name);
}

// Process CPU time counts the renderer's own threads (Mesa's llvmpipe under Xvfb); the main
// thread's CPU time alone shows the drawing code's overhead more sharply.
BENCHMARK(BM_WorldFrameInterleaved)->Name("interleaved/world_frame_against_same_calls")->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_BaselineSameCalls)->Name("process_cpu/baseline_same_calls")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_WorldFrame)->Name("process_cpu/world_frame")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_WorldFrameWithInterface)->Name("process_cpu/world_frame_with_interface")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_BaselineSameCalls)->Name("main_thread_cpu/baseline_same_calls")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WorldFrame)->Name("main_thread_cpu/world_frame")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WorldFrameWithInterface)->Name("main_thread_cpu/world_frame_with_interface")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InterfaceOnly)->Name("main_thread_cpu/interface_only")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  std::string capture;
  g_assets = (std::filesystem::temp_directory_path() / "tharvik_bench_no_assets").string();
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--assets=", 9) == 0)
      g_assets = argv[i] + 9;
    else if (std::strncmp(argv[i], "--capture=", 10) == 0)
      capture = argv[i] + 10;
    else if (std::strncmp(argv[i], "--map=", 6) == 0)
      g_map = argv[i] + 6;
    else if (std::strncmp(argv[i], "--at=", 5) == 0)
      std::sscanf(argv[i] + 5, "%d,%d,%d", &g_x, &g_y, &g_z);
    else if (std::strncmp(argv[i], "--zoom=", 7) == 0)
      g_zoom = std::atof(argv[i] + 7);
    else if (std::strcmp(argv[i], "--hud") == 0)
      g_hud = true;
    else
      rest.push_back(argv[i]);
  }
  if (!capture.empty()) {
    Scene& s = scene();
    s.frame(g_hud);
    return capture_frame(s.g->renderer(), capture) ? 0 : 1;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  // Textures go before the renderer and SDL.
  Scene& s = scene();
  s.view.reset();
  s.g.reset();
  s.media.reset();
  return 0;
}
