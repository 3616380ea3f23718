// Map loading against the least walk of the same file the loader itself needs (each key read,
// each tile object skipped as raw text) and against a bare full on-demand parse, and the tile
// lookups of one drawn frame from one and from two threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

std::filesystem::path bench_dir() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("tharvik_bench_" + std::to_string(::getpid()));
  return p;
}
std::filesystem::path map_path() { return bench_dir() / "custom_map.json"; }
// The same map where every tile object also carries its own number, so no two are alike: the
// worst case for the loader, which then reads every object member by member.
std::filesystem::path varied_map_path() { return bench_dir() / "varied_map.json"; }

// A world-like map: a 1000 x 900 ground area plus two smaller floors, most tiles plain ground,
// some with objects, movement rules, spawn marks, safe or indoor flags.
void write_map(const std::filesystem::path& path, bool varied) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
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
    if (varied) buf += ", \"n\": " + std::to_string(written);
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

// The bare parse of a whole file: every member of every tile read by type, nothing stored.
std::size_t bare_parse(const std::filesystem::path& path) {
  simdjson::padded_string json;
  if (simdjson::padded_string::load(path.string()).get(json)) return 0;
  od::parser parser;
  od::document doc;
  if (parser.iterate(json).get(doc)) return 0;
  od::object root;
  if (doc.get_object().get(root)) return 0;
  std::size_t tiles = 0, sum = 0;
  for (auto f : root) {
    std::string_view k;
    if (f.unescaped_key().get(k)) break;
    sum += k.size() + consume(f.value());
    ++tiles;
  }
  benchmark::DoNotOptimize(sum);
  return tiles;
}

// The least walk: the file read, each key unescaped, each tile object taken as its raw text
// (skipped, not parsed): what the loader does before it looks inside any distinct object.
std::size_t least_walk(const std::filesystem::path& path) {
  simdjson::padded_string json;
  if (simdjson::padded_string::load(path.string()).get(json)) return 0;
  od::parser parser;
  od::document doc;
  if (parser.iterate(json).get(doc)) return 0;
  od::object root;
  if (doc.get_object().get(root)) return 0;
  std::size_t tiles = 0, sum = 0;
  for (auto f : root) {
    std::string_view k, raw;
    if (f.unescaped_key().get(k)) break;
    od::object obj;
    if (f.value().get_object().get(obj) || obj.raw_json().get(raw)) break;
    sum += k.size() + raw.size();
    ++tiles;
  }
  benchmark::DoNotOptimize(sum);
  return tiles;
}

// Loading into every table against the least walk and the bare parse of the same file, in alternating rounds so
// that both see the same machine; the time shown is the load's, the counters the best round
// of each and their ratio (the shared machine only ever adds time).
void load_vs_bare(benchmark::State& state, const std::filesystem::path& path) {
  using clock = std::chrono::steady_clock;
  double best_load = 1e9, best_bare = 1e9, best_walk = 1e9;
  std::size_t bare_tiles = 0, walk_tiles = 0;
  {
    QuietStdout quiet;
    // The three take turns at going first, so none always meets the heap the others left.
    int round = 0;
    for (auto _ : state) {
      double walk = 0, bare = 0, load = 0;
      auto timed = [](auto&& f) {
        const auto t0 = clock::now();
        f();
        return std::chrono::duration<double>(clock::now() - t0).count();
      };
      auto do_walk = [&] { walk = timed([&] { walk_tiles = least_walk(path); }); };
      auto do_bare = [&] { bare = timed([&] { bare_tiles = bare_parse(path); }); };
      auto do_load = [&] {
        mg::testing::clear_map();  // a real load fills empty tables
        load = timed([&] { mg::testing::reload_custom_map(path.string()); });
      };
      switch (round++ % 3) {
        case 0: do_walk(); do_bare(); do_load(); break;
        case 1: do_load(); do_walk(); do_bare(); break;
        default: do_bare(); do_load(); do_walk(); break;
      }
      best_bare = std::min(best_bare, bare);
      best_load = std::min(best_load, load);
      best_walk = std::min(best_walk, walk);
      state.SetIterationTime(load);
    }
  }
  if (mg::CUSTOM_MAP_DATA.size() != TILES || bare_tiles != TILES || walk_tiles != TILES)
    state.SkipWithError("map did not load");
  state.counters["load_ms"] = best_load * 1e3;
  state.counters["bare_ms"] = best_bare * 1e3;
  state.counters["walk_ms"] = best_walk * 1e3;
  state.counters["ratio"] = best_load / best_bare;
  state.counters["x_least_walk"] = best_load / best_walk;
}
void BM_LoadVsBareParse(benchmark::State& state) { load_vs_bare(state, map_path()); }
void BM_LoadVsBareParseVaried(benchmark::State& state) { load_vs_bare(state, varied_map_path()); }
BENCHMARK(BM_LoadVsBareParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_LoadVsBareParseVaried)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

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
  std::map<std::string, double> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      // Threaded runs report wall time over all threads' iterations; one thread's frame
      // takes `threads` times that.
      const double per_iter_s = r.real_accumulated_time / static_cast<double>(r.iterations);
      ns[r.benchmark_name()] = per_iter_s * 1e9 * static_cast<double>(r.threads);
      for (const auto& [k, c] : r.counters) counters[r.benchmark_name() + ":" + k] = c.value;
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
  write_map(map_path(), false);
  write_map(varied_map_path(), true);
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
  for (const auto& [name, goal] : {std::pair<std::string, const char*>{"BM_LoadVsBareParse", "goal <= 1.2"},
                                   {"BM_LoadVsBareParseVaried", "every tile object different, goal <= 1.5"}}) {
    const std::string key = name + "/iterations:" + (name == "BM_LoadVsBareParse" ? "9" : "6") + "/manual_time:";
    if (!reporter.counters.count(key + "ratio")) continue;
    std::printf("%s: load %.0f ms / least walk %.0f ms = %.3f (%s); / bare full parse %.0f ms = %.3f\n",
                name.c_str(), reporter.counters[key + "load_ms"], reporter.counters[key + "walk_ms"],
                reporter.counters[key + "x_least_walk"], goal, reporter.counters[key + "bare_ms"],
                reporter.counters[key + "ratio"]);
  }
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

  std::filesystem::remove_all(bench_dir());
  benchmark::Shutdown();
  return 0;
}
