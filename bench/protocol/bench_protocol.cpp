// Encoding and decoding a full world snapshot (100 players, 1,000 creatures, 500 loot entries,
// 200 effects) with our codec and with msgpack-cxx's own unpack and pack of the same bytes, in
// the same run; the ratios at the end are ours over the library's. Both sides run on the same
// warmed heap with glibc's trimming and mmap turned off, so the ratio shows the codecs and not
// the page faults of a heap that hands its memory back between decodes; the faults that are
// left are reported per iteration.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "bench/median_reporter.h"
#include "protocol/server_protocol.h"

using namespace tharvik;

namespace {

const char* DIRS[] = {"UP", "DOWN", "LEFT", "RIGHT", "UP_LEFT", "UP_RIGHT", "DOWN_LEFT", "DOWN_RIGHT"};
const char* STATES[] = {"idle", "walk", "attack", "cast", "dead"};
// Parallel to NAMES: mob() draws one k from 0 to 7 and reads both tables with it, so k = 4 gives
// "hydra" here and "Hidra" there. Keep the two in the same order and length.
const char* KINDS[] = {"ant", "bear_ice", "wolf", "mage_servant", "hydra", "skeleton", "spider", "bat"};
const char* NAMES[] = {"Formiga do Deserto", "Urso do Gelo", "Lobo Cinzento", "Servo do Mago",
                       "Hidra", "Esqueleto", "Aranha Gigante", "Morcego"};
// Parallel to ITEM_TYPES and indexed by the same k in item(), which also tests k against fixed
// positions. Reordering the entries therefore changes which items carry the extra fields, not just
// their names.
const char* ITEMS[] = {"Poção de Vida", "Espada Longa", "Escudo de Madeira", "Arco Curto", "Flecha",
                       "Elmo de Ferro", "Botas de Couro", "Pergaminho de Cura", "Maçã", "Runa de Fogo"};
const char* ITEM_TYPES[] = {"potion", "weapon", "shield", "weapon", "ammo", "armor", "armor", "scroll", "food", "rune"};

// Builds the world from one generator with a fixed seed, so runs of the same binary encode the
// same payload. Every draw advances the shared rng: adding, removing or moving one changes the
// values drawn after it, and with them the payload size.
struct Gen {
  std::mt19937_64 rng{20261220};
  // Both bounds are included: i(0, 3) yields four different values. d() below excludes its upper
  // bound.
  int i(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  double d(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  bool b() { return i(0, 1) == 1; }
  // A fixed base plus a random offset below 3600, not a clock reading, so the timestamps do not
  // vary from run to run.
  double now() { return 1734650000.0 + d(0, 3600); }
  // N is deduced from the array itself, so the largest index follows the table's length and a
  // longer table needs no change here. It takes arrays only; a plain pointer would not compile.
  template <std::size_t N>
  const char* pick(const char* (&a)[N]) { return a[i(0, N - 1)]; }

  // The record's size depends on k: six common fields, twelve for the durable equipment and eight
  // for the potion. The inventories, equipment and loot thus mix maps of different lengths.
  WireValue item() {
    int k = i(0, 9);
    WireMap m;
    m.set("name", ITEMS[k]);
    m.set("type", ITEM_TYPES[k]);
    m.set("quantity", i(1, 50));
    m.set("image_path", std::string("item_") + std::to_string(k) + ".png");
    m.set("weight", d(0.1, 12.0));
    m.set("price", i(1, 5000));
    // Positions 1, 2, 5 and 6 of ITEMS are the sword, the shield, the helmet and the boots. Their
    // current durability is drawn from 0 to 100, so it never exceeds the fixed maximum.
    if (k == 1 || k == 2 || k == 5 || k == 6) {
      m.set("max_durability", 100);
      m.set("durability", i(0, 100));
      m.set("repair_cost", i(10, 300));
      m.set("atk_bonus", d(0, 20));
      m.set("def_bonus", d(0, 20));
      m.set("description", "Um equipamento resistente forjado nas montanhas do norte.");
    }
    if (k == 0) {
      m.set("effect_type", "hp");
      m.set("value", 50.0);
    }
    return WireValue(std::move(m));
  }

  // One full player record, mixing short scalars, doubles, strings and nested maps and lists. The
  // id goes into the identity fields: 7 becomes "Jogador_7" with user_id 1007. The remaining draws
  // depend on the rng's state, so the same id called twice gives different records.
  WireValue player(int id) {
    WireMap p;
    p.set("username", "Jogador_" + std::to_string(id));
    p.set("user_id", 1000 + id);
    p.set("class", "Guerreiro");
    p.set("skin", "player_m1");
    p.set("title", "Caçador de Hidras");
    p.set("gm_rank", 0);
    p.set("is_vip", b());
    p.set("vip_expires_at", now());
    p.set("xp_multiplier", 1.0);
    p.set("orbcoins", i(0, 10000));
    p.set("is_banned", false);
    p.set("server_name", "Vesper (EUA)");
    p.set("server_ip", "127.0.0.1");
    p.set("x", i(0, 1000));
    p.set("y", i(0, 1000));
    p.set("z", i(5, 9));
    p.set("direction", pick(DIRS));
    p.set("state", pick(STATES));
    p.set("dead", false);
    p.set("move_seq", i(0, 100000));
    p.set("movement_locked", false);
    p.set("next_step_unlock", now());
    p.set("last_move", now());
    p.set("level", i(1, 120));
    p.set("exp", i(0, 1000000));
    p.set("next_level_exp", i(100, 2000000));
    p.set("stat_points", i(0, 10));
    for (const char* k : {"strength", "intelligence", "agility", "vitality"}) p.set(k, i(1, 200));
    WireMap prof;
    // The two draws sit in a braced list, which C++ evaluates from left to right, so level is
    // drawn before xp on every compiler.
    for (const char* k : {"sword", "axe", "bow", "magic"})
      prof.set(k, WireValue::map({{"level", i(1, 50)}, {"xp", d(0, 1000)}}));
    p.set("proficiencies", WireValue(std::move(prof)));
    p.set("learned_spells", WireValue::map({{"Bola de Fogo", 3}, {"Cura", 2}, {"Raio", 1}}));
    p.set("quests", WireValue::map({{"lobos_da_floresta",
                                     WireValue::map({{"status", "active"},
                                                     {"title", "Lobos da Floresta"},
                                                     {"requirements", WireValue::map({{"mobs", WireValue::map({{"wolf", 10}})}})},
                                                     {"progress", WireValue::map({{"wolf", i(0, 10)}})}})}}));
    p.set("shadows", WireValue::list({WireValue::map({{"unique_id", "a1b2c3d4e5f60718"},
                                                      {"name", "Lobo"},
                                                      {"level", 12},
                                                      {"active", false},
                                                      {"cooldown_end", now()}})}));
    p.set("ankil_offers", WireValue::list());
    // Drawn before hp because it is the upper bound of that draw; current health thus stays within
    // the maximum.
    double max_hp = d(100, 2000);
    p.set("hp", d(0, max_hp));
    p.set("max_hp", max_hp);
    p.set("mana", d(0, 500));
    p.set("max_mana", 500.0);
    p.set("show_mana_bar", true);
    p.set("stamina", d(0, 1000));
    p.set("gold", i(0, 1000000));
    p.set("hp_regen_rate", d(0, 5));
    p.set("mana_regen_rate", d(0, 5));
    p.set("attack_power", d(1, 300));
    p.set("defense", d(1, 300));
    p.set("total_agility", d(1, 250));
    p.set("max_weight", d(10, 400));
    p.set("current_weight", d(0, 300));
    p.set("total_stamina_drain", d(0, 3));
    p.set("move_speed_factor", 1.0);
    p.set("attack_cooldown_factor", 1.0);
    WireList inv;
    // The count is drawn once, in the loop's initializer, and then counted down, giving 8 to 20
    // items per player.
    for (int n = i(8, 20); n > 0; --n) inv.push_back(item());
    p.set("inventory", WireValue(std::move(inv)));
    WireMap eq;
    // Slots take whatever item() draws, so a scroll may sit on "head". Only the shape and size of
    // the data matter to a codec.
    for (const char* slot : {"head", "chest", "legs", "hand_r", "hand_l"}) eq.set(slot, item());
    p.set("equipment", WireValue(std::move(eq)));
    p.set("outfit", WireValue::map({{"hair", 3}, {"color", "#a0522d"}}));
    p.set("hotbar", WireValue::map({{"1", "Poção de Vida"}, {"2", "Bola de Fogo"}, {"3", "Cura"}}));
    p.set("training_active", false);
    p.set("cooldowns", WireValue::map({{"Bola de Fogo", now()}, {"Cura", now()}}));
    p.set("item_cooldowns", WireValue::map({{"Poção de Vida", now()}}));
    p.set("last_attack", now());
    p.set("last_regen", now());
    p.set("last_env_dmg", now());
    p.set("last_action_time", now());
    p.set("active_effects", WireValue::list({WireValue::map({{"type", "buff"}, {"stat", "defense"}, {"value", 5.0}})}));
    p.set("is_invisible", false);
    p.set("is_god", false);
    p.set("notifications", WireValue::list({"Você ganhou 120 de experiência."}));
    p.set("chat_msg", "Olá a todos!");
    p.set("chat_timer", now());
    return WireValue(std::move(p));
  }

  // One creature record. A single k picks both name and type, and also decides whether the on-hit
  // effect is present.
  WireValue mob(int id) {
    int k = i(0, 7);
    WireMap m;
    m.set("id", "mob_" + std::to_string(id));
    m.set("name", NAMES[k]);
    m.set("type", KINDS[k]);
    m.set("x", i(0, 1000));
    m.set("y", i(0, 1000));
    m.set("z", 7);
    double max_hp = d(20, 5000);
    m.set("hp", d(0, max_hp));
    m.set("max_hp", max_hp);
    m.set("damage", d(1, 80));
    m.set("level", i(1, 100));
    m.set("direction", pick(DIRS));
    m.set("dead", false);
    m.set("can_be_shadow", b());
    m.set("is_shadow", false);
    // Stored as null rather than left out, so the key is still encoded and the payload contains
    // nulls as well as numbers and text.
    m.set("owner_id", nullptr);
    m.set("shadow_unique_id", nullptr);
    m.set("attack_range", 1.5);
    m.set("exp_reward", i(5, 5000));
    m.set("respawn_time", 30.0);
    // The drawn ids run from "p_0" to "p_99", the same keys snapshot() gives its 100 players.
    m.set("combat_participants", WireValue::list({"p_" + std::to_string(i(0, 99))}));
    m.set("xp_processed", false);
    m.set("move_interval", d(0.4, 2.0));
    m.set("last_move", now());
    m.set("last_atk", now());
    m.set("home_x", i(0, 1000));
    m.set("home_y", i(0, 1000));
    m.set("roam_radius", i(3, 10));
    m.set("vision_radius", i(5, 12));
    // k = 6 is the spider, the one kind here that carries this nested map.
    if (k == 6) m.set("on_hit_effect", WireValue::map({{"name", "poison"}, {"damage_per_tick", 3.0}, {"duration", 5.0}}));
    m.set("last_attacker_id", "p_" + std::to_string(i(0, 99)));
    m.set("state", pick(STATES));
    return WireValue(std::move(m));
  }

  WireValue loot() {
    WireMap l;
    l.set("x", i(0, 1000));
    l.set("y", i(0, 1000));
    l.set("z", 7);
    // One draw in four gives gold, where "item" is a plain string with an amount beside it.
    // Otherwise "item" is a nested map, so a decoder meets two types under the same key.
    if (i(0, 3) == 0) {
      l.set("item", "Gold");
      l.set("amount", i(1, 5000));
    } else {
      l.set("item", item());
    }
    l.set("drop_time", now());
    return WireValue(std::move(l));
  }

  WireValue effect() {
    WireMap e;
    // About half are projectiles, whose coordinates are doubles. The others are tile effects with
    // integer coordinates, so both number encodings occur among the effects.
    if (b()) {
      e.set("type", "projectile");
      e.set("asset", "arrow");
      e.set("start_x", d(0, 1000));
      e.set("start_y", d(0, 1000));
      e.set("end_x", d(0, 1000));
      e.set("end_y", d(0, 1000));
      e.set("start_time", now());
      e.set("duration", d(0.2, 1.0));
      e.set("direction", pick(DIRS));
    } else {
      e.set("type", "tile");
      e.set("asset", "fire_explosion");
      e.set("x", i(0, 1000));
      e.set("y", i(0, 1000));
      e.set("z", 7);
      e.set("radius", i(0, 3));
    }
    return WireValue(std::move(e));
  }

  // Builds the groups in a fixed order, which fixes the draws each one gets. Players and creatures
  // are maps keyed by id, with the creature key repeated in its record's "id"; loot, effects and
  // doors are lists.
  WireValue snapshot() {
    WireMap players, mobs;
    for (int n = 0; n < 100; ++n) players.set("p_" + std::to_string(n), player(n));
    for (int n = 0; n < 1000; ++n) mobs.set("mob_" + std::to_string(n), mob(n));
    WireList loot_list, effects;
    for (int n = 0; n < 500; ++n) loot_list.push_back(loot());
    for (int n = 0; n < 200; ++n) effects.push_back(effect());
    WireList doors;
    for (int n = 0; n < 50; ++n)
      doors.push_back(WireValue::map({{"x", i(0, 1000)}, {"y", i(0, 1000)}, {"z", 7}, {"dir", "VERTICAL"}, {"open", b()}}));
    WireMap s;
    s.set("players", WireValue(std::move(players)));
    s.set("mobs", WireValue(std::move(mobs)));
    s.set("loot", WireValue(std::move(loot_list)));
    s.set("effects", WireValue(std::move(effects)));
    s.set("doors", WireValue(std::move(doors)));
    s.set("group_data", WireValue::list());
    s.set("new_chats", WireValue::list({WireValue::map(
                           {{"username", "Ana"}, {"text", "Alguém para a hidra?"}, {"channel", "global"}, {"full_date", "15/12 09:30"}})}));
    return WireValue(std::move(s));
  }
};

// Built from a fresh Gen on the first call and kept for the life of the process, so later calls
// return the same value and the encoder is timed on exactly what the payload was made from.
const WireValue& snapshot() {
  static const WireValue s = Gen{}.snapshot();
  return s;
}
// The payload comes from our encoder and is kept after the first call. Both decoders read these
// bytes, and the library's encoder packs the tree it unpacked from them.
const std::string& snapshot_bytes() {
  static const std::string b = *server_protocol::serialize_data(snapshot());
  return b;
}

// The same explicit limits our decoder applies, so the library's cost is measured as it would
// run in production.
const msgpack::unpack_limit LIMITS(1'000'000, 1'000'000, 50'000'000, 50'000'000, 0, 64);

// The kernel's count covers the whole process since it started, so only the difference between two
// readings means anything.
long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Page faults taken inside the timed loop, per iteration.
struct FaultCounter {
  // A reference, because the destructor reads the final iteration count and writes the counter
  // into the same state. The object must therefore be a local of the benchmark function.
  benchmark::State& st;
  // Read at construction, so whatever a benchmark sets up before declaring its FaultCounter is
  // left out of the count.
  long start = minor_faults();
  explicit FaultCounter(benchmark::State& s) : st(s) {}
  // Runs when the benchmark function returns: 1,400 new faults over 700 iterations are reported as
  // 2. The lower bound of 1 avoids dividing by zero when the loop never ran.
  ~FaultCounter() {
    st.counters["minflt_per_iter"] =
        static_cast<double>(minor_faults() - start) / static_cast<double>(std::max<std::int64_t>(1, st.iterations()));
  }
};

void BM_Decode_Ours(benchmark::State& st) {
  const std::string& bytes = snapshot_bytes();
  FaultCounter faults(st);
  for (auto _ : st) {
    // The result is destroyed at the end of the iteration, so the time covers freeing the decoded
    // tree as well as building it.
    auto v = server_protocol::deserialize_data(bytes);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes.size()));
}

void BM_Decode_MsgpackCxx(benchmark::State& st) {
  const std::string& bytes = snapshot_bytes();
  FaultCounter faults(st);
  for (auto _ : st) {
    // With no reference function given, the library copies strings into the handle's own zone
    // instead of pointing into bytes. The zone is released at the end of each iteration, so its
    // cost is timed too.
    msgpack::object_handle oh = msgpack::unpack(bytes.data(), bytes.size(), nullptr, nullptr, LIMITS);
    benchmark::DoNotOptimize(oh.get());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes.size()));
}

void BM_Encode_Ours(benchmark::State& st) {
  const WireValue& v = snapshot();
  FaultCounter faults(st);
  for (auto _ : st) {
    auto bytes = server_protocol::serialize_data(v);
    benchmark::DoNotOptimize(bytes);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * snapshot_bytes().size()));
}

void BM_Encode_MsgpackCxx(benchmark::State& st) {
  const std::string& bytes = snapshot_bytes();
  // Unpacked once before the loop, so only packing is timed. The handle must outlive the loop
  // because the packed object lives in its zone.
  msgpack::object_handle oh = msgpack::unpack(bytes.data(), bytes.size(), nullptr, nullptr, LIMITS);
  FaultCounter faults(st);
  for (auto _ : st) {
    // A new buffer per iteration, so allocating and growing the output is part of the measured
    // time.
    msgpack::sbuffer buf;
    msgpack::pack(buf, oh.get());
    benchmark::DoNotOptimize(buf.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes.size()));
}

// MinTime applies to each of the seven repetitions. The function names are repeated as strings in
// RatioReporter::Finalize, so renaming one here means changing it there.
BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(7);
BENCHMARK(BM_Decode_MsgpackCxx)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(7);
BENCHMARK(BM_Encode_Ours)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(7);
BENCHMARK(BM_Encode_MsgpackCxx)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(7);

// Console output as usual, plus the ratio of each of ours to the library's.
class RatioReporter : public bench::MedianReporter {
 public:
  // The library calls this after the last benchmark has been reported, when the medians of both
  // sides are available.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("snapshot payload: %zu bytes\n", snapshot_bytes().size());
    ratio("decode", "BM_Decode_Ours", "BM_Decode_MsgpackCxx");
    ratio("encode", "BM_Encode_Ours", "BM_Encode_MsgpackCxx");
  }

 private:
  void ratio(const char* what, const std::string& ours, const std::string& theirs) {
    // A null median means there is no figure for that name, for instance because a filter left the
    // benchmark out, and no ratio is printed. With medians of 5 ms and 10 ms the line shows 0.50.
    const double *a = median(ours), *b = median(theirs);
    if (a && b) std::printf("%s: ours / msgpack-cxx = %.2f (goal <= 1.0)\n", what, *a / *b);
  }
};

}  // namespace

int main(int argc, char** argv) {
  tharvik::bench::initialize_interleaved(argc, argv);
  // One heap for both sides: nothing trimmed or mapped afresh per decode, and warmed by a round
  // of each side before any timing.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // 32 MiB is the largest threshold glibc accepts on 64-bit systems; a higher value would be
  // refused. Setting it also stops glibc from adjusting the threshold by itself. These calls come
  // before the payload is built, so its allocations follow them too.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Each growth of the heap asks for 64 MiB more than needed, so it rarely has to grow again
  // during the timings.
  mallopt(M_TOP_PAD, 64 << 20);
  const std::string& bytes = snapshot_bytes();  // built outside the timings
  for (int i = 0; i < 3; ++i) {
    auto v = server_protocol::deserialize_data(bytes);
    msgpack::object_handle oh = msgpack::unpack(bytes.data(), bytes.size(), nullptr, nullptr, LIMITS);
    msgpack::sbuffer buf;
    msgpack::pack(buf, oh.get());
    // Encodes the tree just decoded, so the warm-up takes both codecs through both directions.
    auto again = server_protocol::serialize_data(*v);
    benchmark::DoNotOptimize(again);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
