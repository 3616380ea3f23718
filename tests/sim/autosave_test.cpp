/*
 * Checks the autosave worker, its single blocking step and the eviction routine without a
 * database. Lambdas stand in for the save functions, and FakeDb supplies the eviction calls while
 * recording what was written. The worker tests run on a short interval and cancel from the cycle
 * callback; the eviction tests run one coroutine at a time and then inspect the house, the loot
 * left on the ground and the recorded writes. Printed messages are captured and compared, so
 * changing their wording breaks these tests.
 */
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <regex>
#include <stdexcept>

#include "sim/autosave.h"
#include "sim_fixture.h"

namespace tharvik::testing {
namespace {

// Blocks until the coroutine ends and hands back its value; an exception that escapes it is
// rethrown by get() and fails the calling test.
template <class T>
T run(asio::awaitable<T> a) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return f.get();
}

// Runs the worker until it has finished `cycles` cycles, then cancels it.
std::string run_worker(WireMap& players, AutosaveOptions opt, int cycles, std::vector<int>& counts) {
  asio::io_context io;
  asio::cancellation_signal stop;
  // One millisecond between cycles keeps the test short.
  opt.interval_seconds = 0.001;
  // The callback holds references to counts, cycles and stop, which outlive the worker because io
  // runs inside this function.
  opt.on_cycle = [&](int n) {
    counts.push_back(n);
    // Compared with equality, so the signal is emitted once, at the requested cycle. With cycles
    // 2, the second callback emits it and the worker ends without a third entry in counts.
    if (static_cast<int>(counts.size()) == cycles) stop.emit(asio::cancellation_type::terminal);
  };
  ::testing::internal::CaptureStdout();
  // The slot is bound to the completion token, which is how the emitted signal reaches the
  // coroutine. Being detached, the worker reports nothing here; the tests judge it by counts and
  // the output.
  asio::co_spawn(io, autosave_worker(nullptr, players, opt), asio::bind_cancellation_slot(stop.slot(), asio::detached));
  io.run_for(std::chrono::seconds(20));  // bound only: the worker ends when cancelled
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Two named records and a nameless one over two cycles: each cycle must report 2 and save in map
// order. It also pins down that a cycle copies the records before its first save.
TEST(AutosaveTest, SavesEveryNamedPlayerEachCycleUntilCancelled) {
  WireMap players;
  players.set("1", WireValue::map({{"username", "Ana"}, {"level", 3}}));
  players.set("2", WireValue::map({{"spectator", true}}));
  players.set("3", WireValue::map({{"username", "Bia"}}));
  std::vector<std::string> saved;
  // Starts at -1 so that "never reached" differs from the 0 expected for a record without a level.
  std::int64_t bia_level_saved = -1;
  AutosaveOptions opt;
  opt.save_player = [&](WireValue rec) -> asio::awaitable<void> {
    saved.push_back(get_str(rec, "username"));
    // While Ana is being saved, Bia's live record gets level 99. Bia's save comes next in the same
    // cycle and must still see no level, which get_int turns into 0.
    if (saved.size() == 1) players["3"]["level"] = 99;  // after the cycle took its copies
    if (saved.size() == 2) bia_level_saved = get_int(rec, "level", 0);
    co_return;
  };
  std::vector<int> counts;
  std::string out = run_worker(players, opt, 2, counts);
  EXPECT_EQ(counts, (std::vector<int>{2, 2}));
  EXPECT_EQ(saved, (std::vector<std::string>{"Ana", "Bia", "Ana", "Bia"}));
  EXPECT_EQ(bia_level_saved, 0);  // the copy was taken before the change
  EXPECT_NE(out.find("[SYSTEM] Autosave worker (Async) iniciado."), std::string::npos);
  EXPECT_NE(out.find("[SYSTEM] Autosave concluído: 2 jogadores salvos."), std::string::npos);
  EXPECT_NE(out.find("[SYSTEM] Autosave worker cancelado."), std::string::npos);
}

// Covers the cycles that save nothing. An empty world still announces the start but prints no
// completion line, and a throwing save is reported without stopping the worker from reaching its
// callback.
TEST(AutosaveTest, EmptyWorldAndFailingSaves) {
  WireMap players;
  AutosaveOptions opt;
  opt.save_player = [](WireValue) -> asio::awaitable<void> { co_return; };
  std::vector<int> counts;
  std::string out = run_worker(players, opt, 1, counts);
  EXPECT_EQ(counts, std::vector<int>{0});
  EXPECT_NE(out.find("Iniciando Autosave..."), std::string::npos);
  EXPECT_EQ(out.find("concluído"), std::string::npos);

  players.set("1", WireValue::map({{"username", "Ana"}}));
  opt.save_player = [](WireValue) -> asio::awaitable<void> {
    throw std::runtime_error("disco cheio");
    // Never reached, but a co_return in the body is what makes this lambda a coroutine; the
    // exception then appears when it is awaited, not when it is called.
    co_return;
  };
  // Reset because run_worker compares the vector's size with the number of cycles; a leftover
  // entry would make it 2 at the first callback and the equality with 1 would never hold.
  counts.clear();
  out = run_worker(players, opt, 1, counts);
  EXPECT_EQ(counts, std::vector<int>{0});
  EXPECT_NE(out.find("[SYSTEM] Erro no Autosave Interno: disco cheio"), std::string::npos);

  int blocking = 0;
  AutosaveOptions step;
  step.save_player_blocking = [&](const WireValue&) { ++blocking; };
  // Has no username, so the step counts and saves only Ana.
  players.set("2", WireValue::map({{"x", 1}}));
  EXPECT_EQ(autosave_worker_step(players, step), 1);
  EXPECT_EQ(blocking, 1);
  step.save_player_blocking = [](const WireValue&) { throw std::runtime_error("falhou"); };
  ::testing::internal::CaptureStdout();
  // The exception must stay inside the step and surface only as a printed line; if it escaped, the
  // test would fail here.
  autosave_worker_step(players, step);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[SYSTEM] Erro no Autosave Async Step: falhou"),
            std::string::npos);
}

// In-memory replacement for the eviction's database calls. The vectors keep the writes in call
// order, and loads shows whether the owner was looked up at all.
struct FakeDb {
  std::map<std::int64_t, WireValue> characters;  // by account
  std::vector<std::tuple<std::int64_t, std::optional<std::int64_t>, std::size_t>> house_saves;
  std::vector<std::pair<std::string, WireValue>> inventory_writes;
  int loads = 0;
  // When false, a write is still recorded but answers false, as an update that matched no row
  // would.
  bool inventory_write_ok = true;
  // The returned callbacks capture this, so the FakeDb must outlive them and must not be moved
  // while they are in use.
  EvictionDb ops() {
    EvictionDb db;
    db.save_house_state_async = [this](std::int64_t id, std::optional<std::int64_t> owner,
                                       WireList items) -> asio::awaitable<bool> {
      house_saves.emplace_back(id, owner, items.size());
      co_return true;
    };
    db.load_player_by_id_async = [this](std::int64_t uid) -> asio::awaitable<std::optional<WireValue>> {
      ++loads;
      auto it = characters.find(uid);
      // An unknown account yields an empty optional, which is how the eviction learns that the
      // owner does not exist.
      if (it == characters.end()) co_return std::nullopt;
      co_return it->second;
    };
    db.save_player_inventory_async = [this](std::string name, WireValue inv) -> asio::awaitable<bool> {
      inventory_writes.emplace_back(name, inv);
      co_return inventory_write_ok;
    };
    return db;
  }
};

// Builds a ground entry. Without z the key is left out altogether, which lets a test cover entries
// that carry no floor.
WireValue ground(std::int64_t x, std::int64_t y, std::optional<std::int64_t> z, const char* name) {
  WireValue e = WireValue::map({{"x", x}, {"y", y}, {"item", WireValue::map({{"name", name}})}});
  if (z) e["z"] = *z;
  return e;
}

// Follows a full eviction: the items on the house's tiles move into one bag, the house record is
// reset in place, and one house save and one inventory write go out.
TEST(EvictionTest, PacksHouseItemsIntoARescueBagForTheOwner) {
  FakeDb db;
  db.characters[7] = WireValue::map({{"username", "Ana"}, {"inventory", WireValue::list({WireValue::map({{"name", "Pedra"}})})}});
  WireValue house = WireValue::map({{"id", 3}, {"name", "Casa Azul"}, {"owner_id", 7}, {"paid_until", 12345},
                                    {"items", WireValue::list({"x"})},
                                    {"permissions", WireValue::map({{"guest", WireValue::list({"Bia"})}})}});
  // "Mesa" has no floor and is still packed, so a missing z counts as 7. The others stay for
  // different reasons: "Fora" is on no listed tile, "Outro andar" is on floor 6 and "Vizinha" is
  // on a tile of house 4.
  WireList loot = {ground(10, 10, std::nullopt, "Mesa"), ground(50, 50, 7, "Fora"), ground(11, 10, 7, "Cadeira"),
                   ground(10, 10, 6, "Outro andar"), ground(12, 10, 7, "Vizinha"), ground(11, 11, 7, "Vaso")};
  TileHouseMap tiles = {{{10, 10, 7}, 3}, {{11, 10, 7}, 3}, {{11, 11, 7}, 3}, {{12, 10, 7}, 4}};
  run(perform_eviction(3, house, loot, tiles, db.ops()));

  std::vector<std::string> left;
  for (const auto& e : loot) left.push_back(get_str(e["item"], "name"));
  EXPECT_EQ(left, (std::vector<std::string>{"Fora", "Outro andar", "Vizinha"}));
  EXPECT_TRUE(house["owner_id"].is_nil());
  EXPECT_EQ(get_int(house, "paid_until", -1), 0);
  EXPECT_EQ(house["items"].size(), 0u);
  // The guest list is kept as a key but emptied, and sub_owner, absent before, is added as a list.
  EXPECT_EQ(house["permissions"]["guest"].size(), 0u);
  EXPECT_TRUE(house["permissions"]["sub_owner"].is_list());
  ASSERT_EQ(db.house_saves.size(), 1u);
  // House 3 is saved with no owner and zero items.
  EXPECT_EQ(db.house_saves[0], std::make_tuple(std::int64_t{3}, std::optional<std::int64_t>{}, std::size_t{0}));
  ASSERT_EQ(db.inventory_writes.size(), 1u);
  EXPECT_EQ(db.inventory_writes[0].first, "Ana");
  const WireList& inv = db.inventory_writes[0].second.as_list();
  ASSERT_EQ(inv.size(), 2u);
  const WireValue& bag = inv[1];
  EXPECT_EQ(get_str(bag, "name"), "Rescue Bag (Casa Azul)");
  EXPECT_EQ(get_str(bag, "type"), "bag");
  EXPECT_EQ(get_int(bag, "capacity"), 9999);
  EXPECT_TRUE(std::regex_match(get_str(bag, "unique_id"), std::regex("[0-9a-f]{16}")));
  std::vector<std::string> packed;
  for (const auto& i : bag["contents"].as_list()) packed.push_back(get_str(i, "name"));
  EXPECT_EQ(packed, (std::vector<std::string>{"Mesa", "Cadeira", "Vaso"}));
}

// First a house with nothing on its tiles, where the owner is not even loaded, then an owner that
// has no character, where the item must stay where it lay.
TEST(EvictionTest, NoItemsNoBagAndUnknownOwnerKeepsThem) {
  FakeDb db;
  WireValue house = WireValue::map({{"name", "Casa"}, {"owner_id", 7}});
  WireList loot = {ground(1, 1, 7, "Longe")};
  TileHouseMap tiles = {{{10, 10, 7}, 3}};
  run(perform_eviction(3, house, loot, tiles, db.ops()));
  EXPECT_EQ(db.loads, 0);
  EXPECT_TRUE(db.inventory_writes.empty());
  EXPECT_EQ(loot.size(), 1u);
  // The reset does not create a permissions map in a house that had none.
  EXPECT_FALSE(house.contains("permissions"));

  WireValue again = WireValue::map({{"name", "Casa"}, {"owner_id", 8}});
  WireList items = {ground(10, 10, 7, "Mesa")};
  ::testing::internal::CaptureStdout();
  run(perform_eviction(3, again, items, tiles, db.ops()));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[RENT ALERT] Dono 8 não encontrado. 1 itens mantidos na casa."), std::string::npos);
  ASSERT_EQ(items.size(), 1u) << "nothing vanishes";
  EXPECT_EQ(get_str(items[0]["item"], "name"), "Mesa");
  EXPECT_TRUE(db.inventory_writes.empty());
}

// Runs the same loot through a write that works, one that answers false and one that throws. Items
// may leave the ground only in the first case; the other two must print the same error.
TEST(EvictionTest, AFailedBagWriteLeavesTheItemsAndAGoldPileKeepsItsAmount) {
  TileHouseMap tiles = {{{10, 10, 7}, 3}, {{11, 10, 7}, 3}};
  // Builds the loot anew for each case, because a successful eviction removes entries from the
  // list it is given.
  auto house_loot = [] {
    return WireList{ground(10, 10, 7, "Mesa"), WireValue::map({{"x", 11}, {"y", 10}, {"z", 7}, {"item", "Gold"}, {"amount", 250}}),
                    ground(40, 40, 7, "Fora")};
  };
  struct Case {
    const char* name;
    bool write_ok;
    bool throws;
    const char* printed;
  } cases[] = {
      {"written", true, false, "[RENT] 2 itens devolvidos para Ana"},
      {"the update matched no row", false, false, "[RENT ERROR] Falha ao devolver 2 itens para Ana; itens mantidos na casa."},
      {"the write threw", false, true, "[RENT ERROR] Falha ao devolver 2 itens para Ana; itens mantidos na casa."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDb db;
    db.characters[7] = WireValue::map({{"username", "Ana"}, {"inventory", WireValue::list()}});
    db.inventory_write_ok = c.write_ok;
    EvictionDb ops = db.ops();
    // Replaces just this callback, so the owner is still found and the failure falls on the last
    // write.
    if (c.throws)
      ops.save_player_inventory_async = [](std::string, WireValue) -> asio::awaitable<bool> {
        throw std::runtime_error("conexão perdida");
        co_return false;
      };
    WireValue house = WireValue::map({{"name", "Casa"}, {"owner_id", 7}});
    WireList loot = house_loot();
    ::testing::internal::CaptureStdout();
    run(perform_eviction(3, house, loot, tiles, ops));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    if (c.write_ok) {
      ASSERT_EQ(loot.size(), 1u);
      const WireValue& bag = db.inventory_writes.at(0).second.as_list().at(0);
      // Second in the bag, as it was second in the loot. The ground entry is a plain "Gold" with
      // amount 250; packed, it becomes a map whose quantity is 250.
      const WireValue& gold = bag["contents"].as_list().at(1);
      EXPECT_EQ(get_str(gold, "name"), "Gold");
      EXPECT_EQ(get_int(gold, "quantity"), 250);
    } else {
      EXPECT_EQ(out.find("devolvidos para"), std::string::npos) << "no success line";
      ASSERT_EQ(loot.size(), 3u);
      // A multiset compares the entries without regard to order, so kept items may come back in
      // another sequence. The -1 marks entries that have no amount, which shows the 250 is still
      // on the pile alone.
      std::multiset<std::tuple<std::int64_t, std::int64_t, std::int64_t>> where;
      for (const auto& e : loot) where.insert({get_int(e, "x"), get_int(e, "y"), get_int(e, "amount", -1)});
      EXPECT_EQ(where, (std::multiset<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
                           {10, 10, -1}, {11, 10, 250}, {40, 40, -1}}));
    }
  }
}

}  // namespace
}  // namespace tharvik::testing
