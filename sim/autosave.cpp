/*
 * Saves player records on a timer and clears out a house whose owner loses it. Both work through
 * callables passed in; player saves fall back to the database module when it is built. The
 * coroutines hold references to the server's live records, which must outlive them and which other
 * work may change at each co_await. Hence the worker saves copies taken before its first save, and
 * an eviction finishes clearing the house and the ground before it first waits.
 */
#include "sim/autosave.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <vector>

#include "protocol/records.h"
#include "sim/runtime.h"

#ifdef THARVIK_HAVE_PERSISTENCE
#include "persistence/database.h"
#endif

namespace tharvik {

namespace {
// Gives an empty function when persistence is not built, so callers test it before calling.
std::function<asio::awaitable<void>(WireValue)> default_save() {
#ifdef THARVIK_HAVE_PERSISTENCE
  return [](WireValue rec) -> asio::awaitable<void> { co_await database::save_player_async(std::move(rec)); };
#else
  return nullptr;
#endif
}

// Runs one awaitable to its end on a private loop (the blocking form of a save).
void run_blocking(std::function<asio::awaitable<void>(WireValue)> save, const WireValue& rec) {
  // The coroutine may use the callable's captures, so save is held by value until the loop has
  // finished.
  asio::io_context io;
  auto done = asio::co_spawn(io, save(rec), asio::use_future);
  io.run();
  // run() returns once the save has ended; get() then rethrows whatever the save threw.
  done.get();
}

asio::awaitable<void> wait_for(double seconds) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  // A floating-point number of seconds does not convert to the clock's integer ticks without a
  // cast; fractions such as 0.05 s survive it.
  t.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
  co_await t.async_wait(asio::use_awaitable);
}

// Cancelling a waiting coroutine surfaces as this error from its pending operation.
bool is_cancel(const std::system_error& e) { return e.code() == asio::error::operation_aborted; }
}  // namespace

asio::awaitable<void> autosave_worker(void* /*global_lock*/, WireMap& players, AutosaveOptions options) {
  auto save = options.save_player ? options.save_player : default_save();
  std::printf("[SYSTEM] Autosave worker (Async) iniciado.\n");
  for (;;) {
    // A failure is noted here and dealt with after the handlers, since co_await is not allowed
    // inside a catch block.
    bool failed = false;
    std::string error;
    try {
      co_await wait_for(options.interval_seconds);
      std::printf("[SYSTEM] Iniciando Autosave...\n");
      // Copies, because players may join or leave while a save is suspended, which could
      // invalidate a walk over the live map.
      std::vector<WireValue> copies;
      for (const auto& e : players)
        if (e.value.is_map() && e.value.contains("username")) copies.push_back(e.value);
      int count = 0;
      try {
        for (auto& rec : copies) {
          if (save) co_await save(std::move(rec));
          ++count;
        }
      } catch (const std::system_error& e) {
        // Cancellation has to reach the outer handler, which ends the worker; swallowed here, the
        // loop would go on.
        if (is_cancel(e)) throw;
        std::printf("[SYSTEM] Erro no Autosave Interno: %s\n", e.what());
        // A failed save ends the cycle and reports 0. With five records and the third failing, two
        // are stored, the last two are not tried, and the next attempt comes after the normal
        // interval, not the retry wait.
        count = 0;
      } catch (const std::exception& e) {
        std::printf("[SYSTEM] Erro no Autosave Interno: %s\n", e.what());
        count = 0;
      }
      if (count > 0) std::printf("[SYSTEM] Autosave concluído: %d jogadores salvos.\n", count);
      // Runs after a failed save too, with 0. An exception from it lands in the outer handlers and
      // leads to the retry wait.
      if (options.on_cycle) options.on_cycle(count);
    } catch (const std::system_error& e) {
      if (is_cancel(e)) {
        std::printf("[SYSTEM] Autosave worker cancelado.\n");
        co_return;
      }
      failed = true;
      error = e.what();
    } catch (const std::exception& e) {
      failed = true;
      error = e.what();
    }
    if (failed) {
      std::printf("[SYSTEM] Erro no loop do Autosave: %s\n", error.c_str());
      try {
        co_await wait_for(options.retry_seconds);
      } catch (const std::system_error&) {
        std::printf("[SYSTEM] Autosave worker cancelado.\n");
        co_return;
      }
    }
  }
}

// Uses the blocking callable if one is given, otherwise wraps the coroutine save in run_blocking.
// Live records are passed without copying, as this loop never suspends. An exception stops the
// pass and is printed, and the count reached so far is returned: a failure on the third record
// gives 2.
int autosave_worker_step(WireMap& players, const AutosaveOptions& options) {
  int count = 0;
  try {
    auto blocking = options.save_player_blocking;
    if (!blocking) {
      auto save = options.save_player ? options.save_player : default_save();
      if (save) blocking = [save](const WireValue& rec) { run_blocking(save, rec); };
    }
    for (const auto& e : players) {
      if (!e.value.is_map() || !e.value.contains("username")) continue;
      if (blocking) blocking(e.value);
      ++count;
    }
    if (count > 0) std::printf("[SYSTEM] Autosave Async Step: %d jogadores salvos.\n", count);
  } catch (const std::exception& e) {
    std::printf("[SYSTEM] Erro no Autosave Async Step: %s\n", e.what());
  }
  return count;
}

// Without persistence the three members stay empty; perform_eviction tests each one before calling
// it.
EvictionDb database_eviction_ops() {
  EvictionDb db;
#ifdef THARVIK_HAVE_PERSISTENCE
  db.save_house_state_async = [](std::int64_t id, std::optional<std::int64_t> owner, WireList items) {
    return database::save_house_state_async(id, owner, std::move(items));
  };
  db.load_player_by_id_async = [](std::int64_t user_id) { return database::load_player_by_id_async(user_id); };
  db.save_player_inventory_async = [](std::string username, WireValue inv) {
    return database::save_player_inventory_async(std::move(username), std::move(inv));
  };
#endif
  return db;
}

namespace {

// What a ground entry becomes in the bag: its item, or for a gold pile a "Gold" item holding
// the pile's amount (the entry's bare text would lose it).
WireValue bag_item(const WireValue& entry) {
  const WireValue& item = entry["item"];
  // A pile with amount 250 becomes one currency item of quantity 250, and without an amount the
  // quantity is 1. Other entries give up just their item; the position stays behind.
  if (item.is_text() && item.as_text() == "Gold")
    return WireValue::map({{"name", "Gold"}, {"type", "currency"}, {"image_path", "gold"},
                           {"quantity", get_int(entry, "amount", 1)}});
  return item;
}

}  // namespace

// The bag's own weight adds to that of its contents in recalculate_stats: items weighing 3 and 4
// make it count 17. The capacity is a fixed number that is not compared with the contents here,
// and the random unique_id tells bags from the same house apart.
WireValue make_rescue_bag(const std::string& house_name, WireList contents) {
  return WireValue::map({{"type", "bag"},
                         {"name", "Rescue Bag (" + house_name + ")"},
                         {"unique_id", random_hex(8)},
                         {"image_path", "bag"},
                         {"contents", WireValue(std::move(contents))},
                         {"capacity", 9999},
                         {"weight", 10.0}});
}

asio::awaitable<void> perform_eviction(std::int64_t house_id, WireValue& house_data, WireList& loot_items_list,
                                       const TileHouseMap& tile_to_house_map, const EvictionDb& db_module) {
  std::string house_name = get_str(house_data, "name");
  std::printf("[RENT] Despejando casa %s (ID: %lld)...\n", house_name.c_str(), static_cast<long long>(house_id));
  const WireValue& owner_v = static_cast<const WireValue&>(house_data)["owner_id"];
  // The id may be stored as a number or as text, and is read before owner_id is cleared below. A
  // missing id, or text that cannot be parsed, leaves no owner.
  std::optional<std::int64_t> owner;
  if (owner_v.is_int()) owner = owner_v.as_int();
  else if (owner_v.is_text() && !owner_v.as_text().empty()) {
    try {
      owner = std::stoll(owner_v.as_text());
    } catch (...) {
    }
  }

  WireList collected;
  std::vector<std::size_t> taken;
  WireList taken_entries;  // the ground entries as they were, for putting them back
  for (std::size_t i = 0; i < loot_items_list.size(); ++i) {
    const WireValue& e = loot_items_list[i];
    if (!e.is_map()) continue;
    // An entry without z is looked up at z 7. Entries on tiles of other houses, or of none, are
    // left alone.
    auto it = tile_to_house_map.find(TileKey{get_int(e, "x"), get_int(e, "y"), get_int(e, "z", 7)});
    if (it == tile_to_house_map.end() || it->second != house_id) continue;
    collected.push_back(bag_item(e));
    taken_entries.push_back(e);
    taken.push_back(i);
  }
  // Erased from the back so the earlier indexes stay valid: with 1 and 4 taken, erasing 1 first
  // would shift 4 to 3.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it)
    loot_items_list.erase(loot_items_list.begin() + static_cast<std::ptrdiff_t>(*it));

  house_data["owner_id"] = WireValue();
  house_data["paid_until"] = 0;
  house_data["items"] = WireValue(WireList{});
  if (house_data.contains("permissions"))
    house_data["permissions"] = WireValue::map({{"guest", WireValue::list()}, {"sub_owner", WireValue::list()}});
  // Nothing of the live records is read past this point: the waits below may let others run.
  // Only a failure writes to the ground list again, putting back what it took.
  auto put_back = [&] {
    for (auto& e : taken_entries) loot_items_list.push_back(std::move(e));
  };

  try {
    // A failed or missing store is printed, and the eviction still goes on to the bag.
    bool stored = false;
    if (db_module.save_house_state_async) stored = co_await db_module.save_house_state_async(house_id, std::nullopt, {});
    if (!stored) std::printf("[RENT ERROR] Casa %s (ID: %lld) não foi gravada sem dono.\n", house_name.c_str(),
                             static_cast<long long>(house_id));
  } catch (const std::exception& e) {
    std::printf("[RENT ERROR] %s\n", e.what());
  }

  if (collected.empty() || !owner) {
    if (!owner) put_back();  // no one to hand them to: they stay in the house
    co_return;
  }
  // Counted now because the next line moves the list away, and the messages below need the number.
  std::size_t n = collected.size();
  WireValue bag = make_rescue_bag(house_name, std::move(collected));
  std::optional<WireValue> character;
  try {
    if (db_module.load_player_by_id_async) character = co_await db_module.load_player_by_id_async(*owner);
  } catch (const std::exception& e) {
    std::printf("[RENT ERROR] %s\n", e.what());
    character.reset();
  }
  if (!character) {
    // put_back moves the saved entries out, so each path calls it at most once and then returns.
    // They rejoin at the end of the list, with their own coordinates unchanged.
    put_back();
    std::printf("[RENT ALERT] Dono %lld não encontrado. %zu itens mantidos na casa.\n", static_cast<long long>(*owner), n);
    co_return;
  }
  std::string username = get_str(*character, "username");
  // The whole inventory is written back, so the bag is added to what the character already had.
  // The slot limit of add_item_to_inventory is not applied: a full inventory still gets the bag.
  WireValue inventory = (*character)["inventory"];
  if (!inventory.is_list()) inventory = WireValue(WireList{});
  inventory.as_list().push_back(std::move(bag));
  bool written = false;
  try {
    if (db_module.save_player_inventory_async)
      written = co_await db_module.save_player_inventory_async(username, std::move(inventory));
  } catch (const std::exception& e) {
    std::printf("[RENT ERROR] %s\n", e.what());
  }
  if (!written) {
    put_back();
    std::printf("[RENT ERROR] Falha ao devolver %zu itens para %s; itens mantidos na casa.\n", n, username.c_str());
    co_return;
  }
  std::printf("[RENT] %zu itens devolvidos para %s\n", n, username.c_str());
}

}  // namespace tharvik
