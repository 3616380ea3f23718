// Map loading against a bare on-demand parse of the same file, and the tile lookups of one
// drawn frame from one and from two threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "world/map_generator.h"

namespace mg = tharvik::map_generator;
namespace od = simdjson::ondemand;

namespace {

constexpr int TILES = 1'000'000;

std::filesystem::path map_path() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("tharvik_bench_" + std::to_string(::getpid())) / "custom_map.json";
  return p;
}

// A world-like map: a 1000 x 900 ground area plus two smaller floors, most tiles plain ground,
// some with objects, movement rules, spawn marks, safe or indoor flags.
void write_map() {
  std::filesystem::create_directories(map_path().parent_path());
  std::ofstream out(map_path(), std::ios::binary);
  std::mt19937 rng(12345);
  const char* bases[] = {"grass", "Grass1", "Grass3", "sand", "SandFloor", "Dirt1", "Dirt2", "Dirt1Dark",
                         "Snow", "FloorIce", "FloorWood2", "Indoor_Open", "BorderWater", "Water2", "Mud",
                         "SafeStone", "UpperFloor", "FloorChez", "Lava", "MazeWall"};
  const char* objects[] = {"TreeNormal", "TreeNormal2", "Bush1", "Bush2", "PineSnow", "MazeWall",
                           "MazeWallMarmore3", "RugBear", "TableWood", "Bonfire", "LampPost", "roof_red"};
  const char* mobs[] = {"wolf", "rabbit", "skeleton", "bear", "ant", "naja", "goblin", "hydra_boss"};
  std::string buf;
  buf.reserve(1 << 20);
  buf += '{';
  int written = 0;
  auto tile = [&](int x, int y, int z) {
    if (written++) buf += ", ";
    buf += '"' + std::to_string(x) + ',' + std::to_string(y) + ',' + std::to_string(z) + "\": {\"base\": \"";
    buf += bases[rng() % 20];
    buf += '"';
    const unsigned r = rng() % 100;
    if (r < 30) {
      buf += ", \"overlays\": [\"";
      buf += objects[rng() % 12];
      buf += '"';
      if (r < 8) {
        buf += ", \"";
        buf += objects[rng() % 12];
        buf += '"';
      }
      buf += ']';
    }
    if (r >= 30 && r < 40) buf += ", \"physics\": {\"w\": false}";
    if (r >= 40 && r < 44) buf += ", \"physics\": {\"w\": true, \"d\": 5, \"s\": 0.5}";
    if (r >= 50 && r < 55) buf += ", \"safe_zone\": true";
    if (r >= 60 && r < 62) buf += ", \"is_indoor\": true";
    if (rng() % 100 == 0) {
      buf += ", \"mob\": \"";
      buf += mobs[rng() % 8];
      buf += '"';
    }
    buf += '}';
    if (buf.size() > (1 << 20) - 512) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  };
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1000; ++x) tile(3000 + x, 1800 + y, 7);
  for (int z : {6, 8})
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 250; ++x) tile(3300 + x, 2200 + y, z);
  buf += "}\n";
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (written != TILES) std::abort();
}

// The lines the loader prints go to /dev/null while it is timed.
struct QuietStdout {
  int saved;
  QuietStdout() {
    std::fflush(stdout);
    saved = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
};

void BM_LoadCustomMap(benchmark::State& state) {
  {
    QuietStdout quiet;
    // A real load fills empty tables: freeing the previous load's tables is not timed.
    for (auto _ : state) {
      state.PauseTiming();
      mg::testing::clear_map();
      state.ResumeTiming();
      mg::testing::reload_custom_map(map_path().string());
    }
  }
  if (mg::CUSTOM_MAP_DATA.size() != TILES) state.SkipWithError("map did not load");
  state.counters["tiles"] = static_cast<double>(mg::CUSTOM_MAP_DATA.size());
}
BENCHMARK(BM_LoadCustomMap)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Every member of every tile read by type, nothing stored: the cost of the parse itself.
std::size_t consume(od::value v) {
  od::json_type t;
  if (v.type().get(t)) return 0;
  switch (t) {
    case od::json_type::string: {
      std::string_view s;
      return v.get_string().get(s) ? 0 : s.size();
    }
    case od::json_type::array: {
      std::size_t n = 0;
      for (auto el : v.get_array()) {
        od::value e;
        if (!el.get(e)) n += consume(e);
      }
      return n;
    }
    case od::json_type::object: {
      std::size_t n = 0;
      for (auto f : v.get_object()) {
        std::string_view k;
        if (f.unescaped_key().get(k)) continue;
        n += k.size() + consume(f.value());
      }
      return n;
    }
    case od::json_type::number: {
      double d;
      return v.get_double().get(d) ? 0 : static_cast<std::size_t>(d != 0);
    }
    case od::json_type::boolean: {
      bool b;
      return v.get_bool().get(b) ? 0 : b;
    }
    case od::json_type::null: return 0;
  }
  return 0;
}

void BM_BareOnDemandParse(benchmark::State& state) {
  std::size_t tiles = 0;
  for (auto _ : state) {
    simdjson::padded_string json;
    if (simdjson::padded_string::load(map_path().string()).get(json)) state.SkipWithError("read failed");
    od::parser parser;
    od::document doc;
    if (parser.iterate(json).get(doc)) state.SkipWithError("parse failed");
    od::object root;
    if (doc.get_object().get(root)) state.SkipWithError("not an object");
    std::size_t sum = 0;
    tiles = 0;
    for (auto f : root) {
      std::string_view k;
      if (f.unescaped_key().get(k)) break;
      sum += k.size() + consume(f.value());
      ++tiles;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["tiles"] = static_cast<double>(tiles);
}
BENCHMARK(BM_BareOnDemandParse)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// One 1920 x 1080 frame: 60 x 34 tiles on three floors, around a place with ground, upper and
// lower floors and water.
struct Frame {
  std::vector<std::tuple<double, double, double>> cells;
  Frame() {
    for (int z : {6, 7, 8})
      for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 60; ++x) cells.emplace_back(3520 + x, 2380 + y, z);
  }
};
const Frame& frame() {
  static const Frame f;
  return f;
}

void BM_FrameLookups(benchmark::State& state) {
  const Frame& f = frame();
  for (auto _ : state) {
    std::size_t walkable = 0;
    for (const auto& [x, y, z] : f.cells) walkable += mg::get_tile_data_at(x, y, z).walkable;
    benchmark::DoNotOptimize(walkable);
  }
  state.counters["lookups"] = static_cast<double>(f.cells.size());
}
BENCHMARK(BM_FrameLookups)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(2);

// Baseline: the frame's records read from a plain array built beforehand.
void BM_FramePrebuiltArray(benchmark::State& state) {
  const Frame& f = frame();
  std::vector<const mg::TileData*> pre;
  for (const auto& [x, y, z] : f.cells) pre.push_back(&mg::get_tile_data_at(x, y, z));
  for (auto _ : state) {
    std::size_t walkable = 0;
    for (const mg::TileData* t : pre) walkable += t->walkable;
    benchmark::DoNotOptimize(walkable);
  }
}
BENCHMARK(BM_FramePrebuiltArray)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(2);

// Reference: a cache map behind one lock, the other way to make a lazily filled cache safe.
void BM_FrameLockedMap(benchmark::State& state) {
  static std::mutex m;
  static std::map<std::tuple<int, int, int>, const mg::TileData*> cache;
  const Frame& f = frame();
  if (state.thread_index() == 0) {
    std::lock_guard lock(m);
    cache.clear();
    for (const auto& [x, y, z] : f.cells)
      cache[{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)}] = &mg::get_tile_data_at(x, y, z);
  }
  for (auto _ : state) {
    std::size_t walkable = 0;
    for (const auto& [x, y, z] : f.cells) {
      std::lock_guard lock(m);
      auto it = cache.find({static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)});
      walkable += it != cache.end() && it->second->walkable;
    }
    benchmark::DoNotOptimize(walkable);
  }
}
BENCHMARK(BM_FrameLockedMap)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(2);

// Keeps each run's time per iteration of one thread, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      // Threaded runs report wall time over all threads' iterations; one thread's frame
      // takes `threads` times that.
      const double per_iter_s = r.real_accumulated_time / static_cast<double>(r.iterations);
      ns[r.benchmark_name()] = per_iter_s * 1e9 * static_cast<double>(r.threads);
    }
  }
};

long max_rss_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

long current_rss_kb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  write_map();
  const auto file_bytes = std::filesystem::file_size(map_path());

  // Memory of one load, before anything else has raised the peak.
  const long rss_before = current_rss_kb(), peak_before = max_rss_kb();
  {
    QuietStdout quiet;
    mg::testing::reload_custom_map(map_path().string());
  }
  const long rss_after = current_rss_kb(), peak_after = max_rss_kb();
  const double tiles = static_cast<double>(mg::CUSTOM_MAP_DATA.size());
  const double table_bytes =
      static_cast<double>(mg::CUSTOM_MAP_DATA.memory_bytes() + mg::testing::lookup_memory_bytes());

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nmap file: %.0f tiles, %.1f MB (%.0f bytes per tile)\n", tiles, file_bytes / 1e6, file_bytes / tiles);
  std::printf("memory per tile: tables %.1f B, resident after load %.1f B, peak during load %.1f B\n",
              table_bytes / tiles, (rss_after - rss_before) * 1024.0 / tiles,
              (peak_after - peak_before) * 1024.0 / tiles);
  auto ratio = [&](const char* what, const std::string& a, const std::string& b, const char* goal) {
    if (!reporter.ns.count(a) || !reporter.ns.count(b)) return;
    std::printf("%s: %.3f (%s)\n", what, reporter.ns[a] / reporter.ns[b], goal);
  };
  ratio("load / bare on-demand parse", "BM_LoadCustomMap/min_time:1.000/real_time",
        "BM_BareOnDemandParse/min_time:1.000/real_time", "goal <= 1.5");
  const std::string fl = "BM_FrameLookups/real_time/threads:";
  if (reporter.ns.count(fl + "1"))
    std::printf("frame of %zu lookups, one thread: %.2f us (goal well under 100 us)\n", frame().cells.size(),
                reporter.ns[fl + "1"] / 1e3);
  if (reporter.ns.count(fl + "2"))
    std::printf("frame of %zu lookups, each of two threads at once: %.2f us\n", frame().cells.size(),
                reporter.ns[fl + "2"] / 1e3);
  ratio("frame lookups, two threads / one thread (per thread)", fl + "2", fl + "1", "goal ~1.0, no slowdown");
  // The machine is shared: a second thread slows even plain array reads, which share nothing.
  const std::string pa = "BM_FramePrebuiltArray/real_time/threads:";
  ratio("prebuilt array, two threads / one thread (per thread)", pa + "2", pa + "1", "what the machine does to any two threads");
  if (reporter.ns.count(fl + "1") && reporter.ns.count(fl + "2") && reporter.ns.count(pa + "1") && reporter.ns.count(pa + "2"))
    std::printf("frame lookups two-thread slowdown over the prebuilt array's: %.3f (goal ~1.0)\n",
                (reporter.ns[fl + "2"] / reporter.ns[fl + "1"]) / (reporter.ns[pa + "2"] / reporter.ns[pa + "1"]));
  ratio("frame lookups / prebuilt array", fl + "1", pa + "1", "baseline");
  ratio("locked map, two threads / one thread (per thread)", "BM_FrameLockedMap/real_time/threads:2",
        "BM_FrameLockedMap/real_time/threads:1", "reference");
  ratio("frame lookups / locked map, two threads", fl + "2", "BM_FrameLockedMap/real_time/threads:2", "reference");

  std::filesystem::remove_all(map_path().parent_path());
  benchmark::Shutdown();
  return 0;
}
