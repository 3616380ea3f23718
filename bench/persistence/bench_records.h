// What the persistence benchmarks share: a coroutine run to its end, and a full character
// record of the size a player of level 80 saves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "protocol/wire_value.h"

namespace tharvik::bench {

// Blocks the calling thread on a private loop until the coroutine ends, then returns its result.
// An exception thrown in the coroutine is stored in the future and comes out of get(), so callers
// can catch it as from a plain call.
template <class T>
inline T run(asio::awaitable<T> a) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return fut.get();
}

inline WireValue full_record(std::int64_t uid, const std::string& name) {
  WireValue items = WireValue::list();
  // Quantities run from 1 to 20. Starting the suffix at 10 keeps it at two digits, 10 to 29, so
  // the ids have equal length and differ within a record; every record repeats the same ones.
  for (int i = 0; i < 20; ++i)
    items.as_list().push_back(WireValue::map({{"name", "Poção de Vida"}, {"type", "potion"}, {"quantity", i + 1},
                                              {"unique_id", "00112233445566" + std::to_string(10 + i)}}));
  // The bag adds a nested list, so the saved inventory is more than one level deep.
  items.as_list().push_back(WireValue::map(
      {{"name", "Mochila"}, {"type", "bag"}, {"contents", WireValue::list({WireValue::map({{"name", "Gold"}, {"quantity", 50}})})}}));
  return WireValue::map({{"user_id", uid}, {"username", name}, {"class", "Mago"}, {"level", 80}, {"exp", 123456789},
                         {"x", 3000}, {"y", 3100}, {"z", 7}, {"hp", 900}, {"max_hp", 900}, {"mana", 500},
                         {"max_mana", 500}, {"gold", 12345}, {"inventory", items},
                         {"equipment", WireValue::map({{"hand_r", WireValue::map({{"name", "Cajado"}})},
                                                       {"chest", WireValue::map({{"name", "Túnica"}})}})},
                         {"hotbar", WireValue::map({{"1", "Poção de Vida"}, {"2", "Bola de Fogo"}})},
                         {"learned_spells", WireValue::map({{"Bola de Fogo", 3}})},
                         {"quests", WireValue::map({{"q1", WireValue::map({{"status", "active"}})}})}});
}

}  // namespace tharvik::bench
