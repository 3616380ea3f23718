// Map loading against the least walk of the same file the loader itself needs (each key read,
// each tile object skipped as raw text), lean and on simdjson, and against a bare full
// on-demand parse; and the tile lookups of one drawn frame from one and from two threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <simdjson.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "world/json_scan.h"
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
// Seconds that f() takes.
template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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

// The least walk on simdjson: the file read whole into padded memory, on-demand's index of
// every structural character built, each key unescaped, each tile object taken as its raw text
// (skipped, not parsed). The loader does neither the copy nor the index any more, so this walk
// does more than it needs: kept as a reference.
std::size_t simdjson_walk(const std::filesystem::path& path, std::size_t& key_bytes) {
  key_bytes = 0;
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
    key_bytes += k.size();
    ++tiles;
  }
  benchmark::DoNotOptimize(sum);
  return tiles;
}

// The lean least walk: no more than the loader itself must do before it looks inside a tile.
// The file goes through a 1 MiB window as the loader reads it (the window kept from one walk to
// the next, which the loader cannot do); each 64-byte block is classified
// once (quotes, backslashes, braces), the bytes inside strings found by a running parity of
// the unescaped quotes, and only the braces outside strings are counted. After the map's
// opening brace and after each tile's closing one, the next two quotes bound a key, which is
// taken as it stands or unescaped when it holds a backslash; each tile object's extent is its
// raw text. Nothing inside a tile is read and nothing is checked.
class LeanWalk {
 public:
  struct Result {
    std::size_t tiles = 0, keys = 0, key_bytes = 0, raw_bytes = 0;
  };

  Result walk(const std::filesystem::path& path) {
    res_ = {};
    depth_ = 0;
    in_string_ = false;
    prev_escaped_ = 0;
    state_ = NO_KEY;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return res_;
    fd_ = fd;
    base_ = 0;
    len_ = 0;
    eof_ = false;
    if (!buf_) buf_ = std::make_unique<char[]>(cap_ + PAD);
    data_ = buf_.get();
    std::size_t pos = 0;  // the next block
    for (;;) {
      while (pos + 64 <= len_) {
        block(pos, ~std::uint64_t{0});
        pos += 64;
      }
      if (eof_) {
        if (pos < len_) block(pos, (std::uint64_t{1} << (len_ - pos)) - 1);
        break;
      }
      // An open key stays in the window with the bytes not yet classified.
      const std::size_t keep = state_ == IN_KEY ? std::min(key_start_, pos) : pos;
      refill(keep);
      data_ = buf_.get();
      pos -= keep;
      if (state_ == IN_KEY) key_start_ -= keep;
    }
    ::close(fd_);
    return res_;
  }

 private:
  static constexpr std::size_t PAD = 64;
  enum State { NO_KEY, BEFORE_KEY, IN_KEY };

  void refill(std::size_t keep) {
    const std::size_t rest = len_ - keep;
    if (rest * 2 > cap_) {
      auto bigger = std::make_unique<char[]>(cap_ * 2 + PAD);
      std::memcpy(bigger.get(), buf_.get() + keep, rest);
      buf_ = std::move(bigger);
      cap_ *= 2;
    } else if (keep) {
      std::memmove(buf_.get(), buf_.get() + keep, rest);
    }
    base_ += keep;
    len_ = rest;
    while (!eof_ && len_ < cap_) {
      const ssize_t n = ::read(fd_, buf_.get() + len_, cap_ - len_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) eof_ = true;
      else len_ += static_cast<std::size_t>(n);
    }
    std::memset(buf_.get() + len_, 0, PAD);
  }

  // Bits of the 64 bytes at b equal to c.
  static std::uint64_t eq64(const char* b, char c) {
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi8(c);
    std::uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
      m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, k)))} << (16 * i);
    }
    return m;
#else
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= std::uint64_t{b[i] == c} << i;
    return m;
#endif
  }

  // The bytes a backslash escapes: a run of backslashes escapes the byte after it when odd.
  std::uint64_t escaped(std::uint64_t bs) {
    bs &= ~prev_escaped_;
    const std::uint64_t follows = bs << 1 | prev_escaped_;
    constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
    const std::uint64_t odd_starts = bs & ~EVEN & ~follows;
    std::uint64_t even_starts;
    prev_escaped_ = __builtin_add_overflow(odd_starts, bs, &even_starts);
    return (EVEN ^ (even_starts << 1)) & follows;
  }

  void block(std::size_t at, std::uint64_t valid) {
    const char* b = data_ + at;
    std::uint64_t q = eq64(b, '"') & valid;
    const std::uint64_t bs = eq64(b, '\\') & valid;
    block_bs_ = bs;
    if (state_ == IN_KEY) key_bs_ |= bs != 0;
    if (bs | prev_escaped_) q &= ~escaped(bs);
    std::uint64_t inside = tharvik::map_generator::json_scan::inside_quotes(q);
    if (in_string_) inside = ~inside;
    in_string_ = (inside >> 63) & 1;
    // Braces only: arrays balance inside a tile, so they never move where one ends.
    const std::uint64_t open = eq64(b, '{') & valid & ~inside;
    std::uint64_t br = (open | (eq64(b, '}') & valid)) & ~inside;
    while (br) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(br));
      br &= br - 1;
      const std::uint64_t below = (std::uint64_t{1} << i) - 1;
      if (state_ != NO_KEY) keys(at, q & below);
      q &= ~below;
      if ((open >> i) & 1) {
        if (depth_++ == 0) state_ = BEFORE_KEY;
        else if (depth_ == 2) tile_start_ = base_ + at + i;
      } else if (--depth_ == 1) {
        ++res_.tiles;
        res_.raw_bytes += base_ + at + i + 1 - tile_start_;
        state_ = BEFORE_KEY;
      }
    }
    if (state_ != NO_KEY) keys(at, q);
  }

  // The quotes in m (in order) that open and close the key awaited.
  void keys(std::size_t at, std::uint64_t m) {
    while (m && state_ != NO_KEY) {
      const std::size_t j = at + static_cast<unsigned>(__builtin_ctzll(m));
      m &= m - 1;
      if (state_ == BEFORE_KEY) {
        key_start_ = j + 1;
        // Whether a backslash may lie in the key: one at or after its quote in this block, or
        // in any block it reaches.
        key_bs_ = (block_bs_ >> (j - at)) != 0;
        state_ = IN_KEY;
      } else {
        const std::string_view key =
            key_bs_ ? key_text(data_ + key_start_, data_ + j)
                    : std::string_view(data_ + key_start_, j - key_start_);
        ++res_.keys;
        res_.key_bytes += key.size();
        state_ = NO_KEY;
      }
    }
  }

  static unsigned hex(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 0;
  }
  std::string_view key_text(const char* b, const char* e) {
    if (!std::memchr(b, '\\', static_cast<std::size_t>(e - b))) return {b, static_cast<std::size_t>(e - b)};
    key_buf_.clear();
    for (const char* c = b; c < e; ++c) {
      if (*c != '\\' || c + 1 >= e) {
        key_buf_ += *c;
        continue;
      }
      switch (*++c) {
        case 'b': key_buf_ += '\b'; break;
        case 'f': key_buf_ += '\f'; break;
        case 'n': key_buf_ += '\n'; break;
        case 'r': key_buf_ += '\r'; break;
        case 't': key_buf_ += '\t'; break;
        case 'u': {
          if (e - c < 5) return key_buf_;
          unsigned cp = hex(c[1]) << 12 | hex(c[2]) << 8 | hex(c[3]) << 4 | hex(c[4]);
          c += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && e - c >= 7 && c[1] == '\\' && c[2] == 'u') {
            const unsigned lo = hex(c[3]) << 12 | hex(c[4]) << 8 | hex(c[5]) << 4 | hex(c[6]);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            c += 6;
          }
          if (cp < 0x80) {
            key_buf_ += static_cast<char>(cp);
          } else if (cp < 0x800) {
            key_buf_ += static_cast<char>(0xC0 | cp >> 6);
            key_buf_ += static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            key_buf_ += static_cast<char>(0xE0 | cp >> 12);
            key_buf_ += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            key_buf_ += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            key_buf_ += static_cast<char>(0xF0 | cp >> 18);
            key_buf_ += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            key_buf_ += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            key_buf_ += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default: key_buf_ += *c;  // '"', '\\', '/'
      }
    }
    return key_buf_;
  }

  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  const char* data_ = nullptr;
  std::size_t cap_ = std::size_t{1} << 20, len_ = 0;
  std::uint64_t base_ = 0, tile_start_ = 0;
  bool eof_ = false, in_string_ = false;
  std::uint64_t prev_escaped_ = 0;
  int depth_ = 0;
  State state_ = NO_KEY;
  std::size_t key_start_ = 0;
  std::uint64_t block_bs_ = 0;
  bool key_bs_ = false;
  std::string key_buf_;
  Result res_;
};

// The loader's own outer scan, with the loader's own pieces, for the lean walk to be checked
// against: per tile the key found 16 bytes a step, the blanks skipped, and the object's end
// found in one 64-byte look when the object is short and plain (its text then taken as a block
// of words, as the loader takes it), else 64 bytes a step from its opening brace. Over the
// whole file in memory (the cheaper way), with no window to manage and nothing stored.
#if defined(__SSE2__)
std::size_t outer_scan(std::string_view text) {
  namespace mgs = tharvik::map_generator::json_scan;
  const char* p = text.data();
  const char* const end = p + text.size();
  p = mgs::skip_ws(p, end);
  if (p == end || *p != '{') return 0;
  p = mgs::skip_ws(p + 1, end);
  std::size_t tiles = 0, sum = 0;
  while (p < end && *p == '"') {
    const char* ke = mgs::plain_string_end(p + 1, end);
    if (!ke) return 0;
    sum += static_cast<std::size_t>(ke - p - 1);
    p = mgs::skip_ws(ke + 1, end);
    if (p == end || *p != ':') return 0;
    p = mgs::skip_ws(p + 1, end);
    std::uint64_t block[8];
    const char* oe = mgs::short_extent(p, end, block);
    if (oe) sum += block[0];
    else oe = mgs::value_extent(p, end);
    if (!oe) return 0;
    sum += static_cast<std::size_t>(oe - p);
    ++tiles;
    p = mgs::skip_ws(oe, end);
    if (p < end && *p == ',') p = mgs::skip_ws(p + 1, end);
  }
  benchmark::DoNotOptimize(sum);
  return tiles;
}

// The lean walk against the loader's outer scan over the same file, in alternating rounds; the
// file is read into memory once, outside the timing, so the scan pays for no reading at all.
void BM_LeanWalkVsOuterScan(benchmark::State& state) {
  std::ifstream in(map_path(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.append(64, '\0');
  const std::string_view body(text.data(), text.size() - 64);
  LeanWalk lean;
  std::vector<double> walks, scans;
  std::size_t walk_tiles = 0, scan_tiles = 0;
  int round = 0;
  for (auto _ : state) {
    auto walk = [&] { walks.push_back(timed([&] { walk_tiles = lean.walk(map_path()).tiles; })); };
    auto scan = [&] { scans.push_back(timed([&] { scan_tiles = outer_scan(body); })); };
    if (round++ % 2) walk(), scan();
    else scan(), walk();
    state.SetIterationTime(walks.back());
  }
  if (walk_tiles != TILES || scan_tiles != TILES) state.SkipWithError("a walk did not see every tile");
  std::sort(walks.begin(), walks.end());
  std::sort(scans.begin(), scans.end());
  state.counters["lean_walk_ms"] = walks[walks.size() / 2] * 1e3;
  state.counters["outer_scan_ms"] = scans[scans.size() / 2] * 1e3;
  state.counters["x_outer_scan"] = walks[walks.size() / 2] / scans[scans.size() / 2];
}
BENCHMARK(BM_LeanWalkVsOuterScan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(11);
#endif

// Loading into every table against the lean least walk, the walk on simdjson and the bare
// parse of the same file, in rounds whose order rotates so that all see the same machine and
// none always meets the heap another left; the time shown is the load's, the counters the
// median round of each and the ratios of the medians.
void load_vs_walks(benchmark::State& state, const std::filesystem::path& path) {
  std::vector<double> loads, leans, sjs, bares;
  std::size_t bare_tiles = 0, sj_tiles = 0, sj_key_bytes = 0;
  LeanWalk lean;
  LeanWalk::Result lean_res;
  {
    QuietStdout quiet;
    int round = 0;
    for (auto _ : state) {
      double load = 0;
      auto run = [&](int which) {
        switch (which) {
          case 0: leans.push_back(timed([&] { lean_res = lean.walk(path); })); break;
          case 1: sjs.push_back(timed([&] { sj_tiles = simdjson_walk(path, sj_key_bytes); })); break;
          case 2: bares.push_back(timed([&] { bare_tiles = bare_parse(path); })); break;
          default:
            mg::testing::clear_map();  // a real load fills empty tables
            load = timed([&] { mg::testing::reload_custom_map(path.string()); });
            loads.push_back(load);
        }
      };
      for (int k = 0; k < 4; ++k) run((round + k) % 4);
      ++round;
      state.SetIterationTime(load);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  // The walk must see what the loader stores: one key per tile, every tile, and the same keys.
  const std::size_t loaded = mg::CUSTOM_MAP_DATA.size();
  if (loaded != TILES || bare_tiles != TILES || sj_tiles != TILES || lean_res.tiles != loaded ||
      lean_res.keys != loaded || lean_res.key_bytes != sj_key_bytes)
    state.SkipWithError("a walk or the load did not see every tile");
  const double load = median(loads), lw = median(leans), sj = median(sjs), bare = median(bares);
  state.counters["load_ms"] = load * 1e3;
  state.counters["lean_walk_ms"] = lw * 1e3;
  state.counters["simdjson_walk_ms"] = sj * 1e3;
  state.counters["bare_ms"] = bare * 1e3;
  state.counters["x_lean_walk"] = load / lw;
  state.counters["x_simdjson_walk"] = load / sj;
  state.counters["x_bare_parse"] = load / bare;
}
void BM_LoadVsWalks(benchmark::State& state) { load_vs_walks(state, map_path()); }
void BM_LoadVsWalksVaried(benchmark::State& state) { load_vs_walks(state, varied_map_path()); }
BENCHMARK(BM_LoadVsWalks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);
BENCHMARK(BM_LoadVsWalksVaried)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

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
  for (const auto& [name, iters, goal] :
       {std::tuple<std::string, const char*, const char*>{"BM_LoadVsWalks", "12", "goal <= 1.2"},
        {"BM_LoadVsWalksVaried", "8", "every tile object different, goal <= 1.5"}}) {
    const std::string key = name + "/iterations:" + iters + "/manual_time:";
    if (!reporter.counters.count(key + "x_lean_walk")) continue;
    std::printf("%s (medians): load %.1f ms / lean walk %.1f ms = %.3f (%s); / simdjson walk %.1f ms = %.3f; "
                "/ bare full parse %.1f ms = %.3f\n",
                name.c_str(), reporter.counters[key + "load_ms"], reporter.counters[key + "lean_walk_ms"],
                reporter.counters[key + "x_lean_walk"], goal, reporter.counters[key + "simdjson_walk_ms"],
                reporter.counters[key + "x_simdjson_walk"], reporter.counters[key + "bare_ms"],
                reporter.counters[key + "x_bare_parse"]);
  }
  const std::string ls = "BM_LeanWalkVsOuterScan/iterations:11/manual_time:";
  if (reporter.counters.count(ls + "x_outer_scan"))
    std::printf("lean walk %.1f ms (file read included) / the loader's outer scan %.1f ms (file in memory) = %.3f "
                "(at most 1: the walk is no slower than the loader's own scan)\n",
                reporter.counters[ls + "lean_walk_ms"], reporter.counters[ls + "outer_scan_ms"],
                reporter.counters[ls + "x_outer_scan"]);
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
