// The map pictures of start-up: painting them from the normal and the large sample world
// against a plain pass writing as many pixels in the same run; and the client's time from
// construction to its first presented frame with the painting, without it, and with the
// painting waited for before the first frame (as if it ran on the main thread).
//
//   bench_map_pictures [--game=DIR] [--large-map=FILE] [benchmark flags]
// DIR is the install folder (default: this build's game/); FILE the large world's
// custom_map.json (default: this build's game_large/, made by the target sample_world_large;
// its figure is skipped when the file is missing).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/client_presentation/busy_scene.h"
#include "client/engine/game_client.h"
#include "client/presentation/minimap.h"
#include "client/presentation/sdl_front_end.h"
#include "world/map_generator.h"
#include "world/utils.h"

using namespace tharvik;

namespace {

std::string g_game = THARVIK_GAME_DIR_PATH, g_large = THARVIK_LARGE_MAP_PATH;
std::string g_loaded;  // the map file loaded now

void use_map(const std::string& file) {
  if (g_loaded == file) return;
  std::fflush(stdout);
  map_generator::testing::reload_custom_map(file);
  g_loaded = file;
}

void BM_PaintMap(benchmark::State& st, const std::string* file) {
  if (!std::filesystem::exists(*file)) {
    st.SkipWithError(("no map file " + *file).c_str());
    return;
  }
  use_map(*file);
  std::atomic<bool> cancel{false};
  for (auto _ : st) {
    MapPixels px = paint_world_map_pixels(cancel);
    benchmark::DoNotOptimize(px.half.pixels.get());
  }
  st.counters["tiles"] = double(map_generator::CUSTOM_MAP_DATA.size());
}

// The same pictures' pixels written once each with one colour, into fresh buffers.
void BM_PlainPixels(benchmark::State& st) {
  const int w = utils::MAP_WIDTH, h = utils::MAP_HEIGHT;
  for (auto _ : st) {
    MapImage full = make_map_image(w, h, MAP_UNDEFINED);
    MapImage half = make_map_image(w / 2, h / 2, MAP_UNDEFINED);
    benchmark::DoNotOptimize(full.pixels.get());
    benchmark::DoNotOptimize(half.pixels.get());
  }
}

WireValue scene_state() {
  WireValue me = WireValue::map({{"x", 3369}, {"y", 2260}, {"z", 7}, {"dead", false}, {"username", "Heroi"},
                                 {"hp", 80}, {"max_hp", 100}});
  return WireValue::map({{"players", WireValue::map({{"me", me}})}, {"mobs", WireValue::map()},
                         {"loot", WireValue::list()}, {"effects", WireValue::list()}, {"doors", WireValue::list()}});
}

enum Painting { NONE, WORKER, BLOCKING };

// Construction of the client with its SDL front end (media, audio, fonts, window, sprites,
// map pictures, data files) up to the first presented frame of the town.
void BM_FirstFrame(benchmark::State& st, Painting painting) {
  use_map((std::filesystem::path(g_game) / "custom_map.json").string());
  double until_ready_ms = 0, worst_frame_ms = 0, longest_upload_ms = 0;
  std::int64_t upload_frames = 0;
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : st) {
    const auto t0 = clock::now();
    SdlFrontEnd fe;
    fe.set_paint_map_pictures(painting != NONE);
    auto c = std::make_unique<client::GameClient>(&fe);
    c->my_id = "me";
    c->current_visual_state = scene_state();
    if (painting == BLOCKING) fe.map_pictures().finish(fe.graphics()->renderer());
    fe.draw_frame(*c, c->now());
    fe.graphics()->gpu().present();
    st.SetIterationTime(std::chrono::duration<double>(clock::now() - t0).count());

    st.PauseTiming();
    // The frames that follow (while the pictures reach the GPU, at least 60 of them): their
    // worst time shows whether the upload stalls any of them.
    int frames = 0;
    while (frames < 60 || !fe.map_pictures().ready()) {
      if (painting == NONE && frames >= 60) break;
      const auto f0 = clock::now();
      fe.draw_frame(*c, c->now());
      fe.graphics()->gpu().present();
      worst_frame_ms = std::max(worst_frame_ms, ms(clock::now() - f0));
      ++frames;
    }
    upload_frames += frames;
    if (painting == WORKER) until_ready_ms += ms(clock::now() - t0);
    longest_upload_ms = std::max(longest_upload_ms, fe.map_pictures().longest_upload_ms());
    c.reset();
    fe.shutdown();
    st.ResumeTiming();
  }
  st.counters["worst_next_frame_ms"] = worst_frame_ms;
  st.counters["next_frames"] = double(upload_frames) / st.iterations();
  if (painting == WORKER) {
    st.counters["ms_until_pictures_on_gpu"] = until_ready_ms / st.iterations();
    st.counters["longest_upload_in_a_frame_ms"] = longest_upload_ms;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--game=", 7) == 0)
      g_game = std::filesystem::absolute(argv[i] + 7).string();
    else if (std::strncmp(argv[i], "--large-map=", 12) == 0)
      g_large = std::filesystem::absolute(argv[i] + 12).string();
    else
      rest.push_back(argv[i]);
  }
  if (!bench::enter_install_folder(g_game, "bench_map_pictures", "1280x720")) return 1;
  static const std::string normal = (std::filesystem::path(g_game) / "custom_map.json").string();

  benchmark::RegisterBenchmark("paint/plain_pixels_baseline", BM_PlainPixels)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("paint/normal_world", BM_PaintMap, &normal)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("paint/plain_pixels_baseline_again", BM_PlainPixels)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("paint/large_world", BM_PaintMap, &g_large)->Unit(benchmark::kMillisecond);
  for (auto [name, p] : {std::pair{"first_frame/without_painting", NONE}, std::pair{"first_frame/painting_on_worker", WORKER},
                         std::pair{"first_frame/painting_waited_for", BLOCKING}})
    benchmark::RegisterBenchmark(name, BM_FirstFrame, p)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(10);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
