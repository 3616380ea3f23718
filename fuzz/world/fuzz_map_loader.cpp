// A custom_map.json text loaded from a file through the real loader, then looked up: every
// position it names, the stairs, the spawn tables and a few positions it does not name. The
// outcome is held against a plain parse of the whole text: a valid map must load, in order,
// and anything else must be refused.
#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "world/map_generator.h"

using namespace tharvik::map_generator;

namespace {
std::string g_path;
int g_out = -1;  // what the loader prints, kept in memory

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "x,y,z": whole numbers in the int range, blanks around each, an optional sign.
bool position_key(std::string_view k, Position& p) {
  int* out[3] = {&p.x, &p.y, &p.z};
  std::size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    while (i < k.size() && blank(k[i])) ++i;
    bool neg = false;
    if (i < k.size() && (k[i] == '+' || k[i] == '-')) neg = k[i++] == '-';
    const std::size_t digits = i;
    long long v = 0;
    while (i < k.size() && k[i] >= '0' && k[i] <= '9') {
      v = v * 10 + (k[i++] - '0');
      if (v > 2147483648LL) return false;
    }
    if (i == digits || (!neg && v > 2147483647LL)) return false;
    *out[part] = static_cast<int>(neg ? -v : v);
    while (i < k.size() && blank(k[i])) ++i;
    if (part < 2 && (i == k.size() || k[i++] != ',')) return false;
  }
  return i == k.size();
}

// The positions a valid map names, in the order they first appear; nothing for a text that is
// no valid map. `judged` is false where the plain parse cannot tell (numbers beyond 64 bits,
// which simdjson's whole-document parser refuses and its reader of single values accepts).
std::optional<std::vector<Position>> plain_parse(const std::uint8_t* data, std::size_t size, bool& judged) {
  static simdjson::dom::parser parser;
  judged = true;
  simdjson::dom::element root;
  if (auto e = parser.parse(reinterpret_cast<const char*>(data), size).get(root)) {
    judged = e != simdjson::NUMBER_ERROR;
    return std::nullopt;
  }
  simdjson::dom::object obj;
  if (root.get_object().get(obj)) return std::nullopt;
  std::vector<Position> order;
  std::set<Position> seen;
  for (auto [k, v] : obj) {
    Position p;
    if (!position_key(k, p) || !v.is_object()) return std::nullopt;
    if (seen.insert(p).second) order.push_back(p);
  }
  return order;
}

std::string printed() {
  std::fflush(stdout);
  std::string text;
  char buf[4096];
  ::lseek(g_out, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(g_out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::lseek(g_out, 0, SEEK_SET);
  if (::ftruncate(g_out, 0) != 0) std::abort();
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loader prints a line for every file; it goes to memory, out of the fuzzer's log.
  g_out = ::memfd_create("fuzz_map_loader_out", 0);
  if (g_out < 0 || ::dup2(g_out, 1) < 0) std::abort();
  g_path = "/tmp/fuzz_map_loader_" + std::to_string(::getpid()) + ".json";
  std::atexit([] { std::remove(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  printed();
  testing::reload_custom_map(g_path);
  // Loaded: the success line was printed and no error line was. Both are told by how a line
  // starts, since an error line quotes the file's own text (a key may read "Sucesso").
  const std::string out = "\n" + printed();
  const bool loaded = out.find("\n[MAP GENERATOR] Sucesso! ") != std::string::npos &&
                      out.find("\n[MAP GENERATOR] Erro") == std::string::npos;
  bool judged;
  const auto expected = plain_parse(data, size, judged);
  if (judged && loaded != expected.has_value()) std::abort();
  if (loaded && expected) {
    if (CUSTOM_MAP_DATA.size() != expected->size()) std::abort();
    std::size_t i = 0;
    for (const CustomMapData::Entry& e : CUSTOM_MAP_DATA)
      if (e.pos != (*expected)[i++]) std::abort();
  }

  std::size_t seen = 0;
  for (const CustomMapData::Entry& e : CUSTOM_MAP_DATA) {
    const TileData& t = get_tile_data_at(e.pos.x, e.pos.y, e.pos.z);
    if (t.collision == t.walkable) std::abort();
    if (CUSTOM_MAP_DATA.find(e.pos.x, e.pos.y, e.pos.z) == nullptr) std::abort();
    (void)t.to_wire();
    (void)e.tile.to_wire();
    if (++seen == 64) break;  // keeps big inputs fast
  }
  for (const auto& [from, to] : STAIRS_MAP) (void)get_tile_data_at(to.x, to.y, to.z);
  (void)SPAWN_POINTS.to_wire();
  for (const MobSpawn& m : CUSTOM_MOB_SPAWNS) (void)m.to_wire();
  (void)get_tile_data_at(0, 0, 7);
  (void)get_tile_data_at(-1, -1, 0);
  (void)get_tile_data_at(1e300, -1e300, 7.5);
  (void)CUSTOM_MAP_DATA.memory_bytes();
  (void)testing::lookup_memory_bytes();
  return 0;
}
