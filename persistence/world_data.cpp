// Chat log, houses and the server status row.
#include <cstdio>

#include <algorithm>

#include "persistence/db_internal.h"
#include "protocol/records.h"

namespace tharvik::database {

using detail::log_line;

asio::awaitable<void> save_chat_message_async(std::string username, std::string message, std::string channel,
                                              std::optional<std::string> group_id) {
  if (!async_pool_open()) co_return;
  try {
    co_await with_async_connection([&](Connection& c) {
      // load_daily_chat_async picks today's lines by the first ten characters of local_time_text,
      // so the timestamp must come from the same function.
      c.execute("INSERT INTO chat_messages (timestamp, username, channel, message, group_id) VALUES (?, ?, ?, ?, ?)",
                {local_time_text(), username, channel, message, group_id});
    });
  } catch (const std::exception& e) {
    log_line(std::string("[DB CHAT ASYNC ERROR] ") + e.what());
  }
}

std::optional<std::string> chat_full_date(std::string_view timestamp) {
  std::string text(timestamp);
  int y, mo, d, h, mi, s;
  // All six numbers must be there; text after them, such as a fraction of a second, is ignored.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  // A rough range check: the day is not matched to the month, so 31 February passes, and the
  // seconds are neither tested nor shown.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  char buf[32];
  // Day first, without year or seconds: "2024-03-05 14:07:09" becomes "05/03 14:07".
  std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d", d, mo, h, mi);
  return std::string(buf);
}

asio::awaitable<std::vector<WireValue>> load_daily_chat_async(std::optional<std::string> player_group_id,
                                                              std::size_t max_lines) {
  if (!async_pool_open()) co_return std::vector<WireValue>{};
  std::vector<WireValue> out;
  try {
    std::string today = local_time_text().substr(0, 10);
    // max_lines 0 means no limit. A group line needs an equal group_id; a NULL parameter equals
    // nothing in SQL, so a player without a group gets only global lines.
    auto rows = co_await with_async_connection([&](Connection& c) {
      if (max_lines == 0)
        return c.query(
            "SELECT timestamp, username, channel, message, group_id FROM chat_messages"
            " WHERE CAST(timestamp AS CHAR) LIKE ?"
            " AND (channel = 'global' OR (channel = 'group' AND group_id = ?))"
            " ORDER BY id ASC",
            {today + "%", player_group_id});
      // The newest lines, still oldest first.
      auto newest = c.query(
          "SELECT timestamp, username, channel, message, group_id FROM chat_messages"
          " WHERE CAST(timestamp AS CHAR) LIKE ?"
          " AND (channel = 'global' OR (channel = 'group' AND group_id = ?))"
          " ORDER BY id DESC LIMIT ?",
          {today + "%", player_group_id, static_cast<std::int64_t>(max_lines)});
      // Taking the newest needs descending order: with ids 1 to 200 and a limit of 50 the query
      // gives 200 down to 151, and this turns them into 151 up to 200.
      std::reverse(newest.begin(), newest.end());
      return newest;
    });
    for (const auto& row : rows) {
      auto full = chat_full_date(row["timestamp"].as_text());
      // A row whose timestamp cannot be read is left out, so fewer than max_lines lines may come
      // back.
      if (!full) continue;
      WireMap m;
      m.set("full_date", WireValue(*full));
      m.set("username", row["username"]);
      m.set("channel", row["channel"]);
      m.set("text", row["message"]);
      if (!row["group_id"].is_nil()) m.set("group_id", row["group_id"]);
      out.push_back(WireValue(std::move(m)));
    }
  } catch (const std::exception& e) {
    // The caller gets whatever was collected so far, which is empty when the query itself failed,
    // and cannot tell that from a day without chat.
    log_line(std::string("[DB LOAD CHAT ERROR] ") + e.what());
  }
  co_return out;
}

namespace {

// Covers both a column the row does not have, for which find gives null, and one that holds NULL.
// It returns by value, so the fallback may be a temporary.
WireValue column_or(const WireValue& row, const char* column, WireValue fallback) {
  const WireValue* v = row.find(column);
  return v && !v->is_nil() ? *v : fallback;
}

}  // namespace

asio::awaitable<std::map<std::int64_t, WireValue>> load_all_houses_async() {
  std::map<std::int64_t, WireValue> houses;
  if (!async_pool_open()) co_return houses;
  try {
    co_await with_async_connection([&](Connection& c) {
      for (const auto& row : c.query("SELECT * FROM houses")) {
        WireMap h;
        std::int64_t id = row["id"].as_int();
        h.set("id", WireValue(static_cast<long long>(id)));
        h.set("name", row["name"]);
        h.set("owner_id", row["owner_id"]);
        h.set("rent_price", row["rent"]);
        h.set("buy_price", row["buy_price"]);
        h.set("rent_period", row["rent_period"]);
        h.set("paid_until", row["paid_until"]);
        h.set("door_pos", WireValue::list({row["door_x"], row["door_y"], column_or(row, "door_z", WireValue(7))}));
        h.set("door_direction", column_or(row, "door_direction", WireValue("HORIZONTAL")));
        h.set("entry_pos",
              WireValue::list({row["entry_x"], row["entry_y"], column_or(row, "entry_z", WireValue(7))}));
        // Empty or non-text tiles_json gives an empty list, and so does valid JSON that is not a
        // list; broken JSON throws and ends the whole load.
        WireValue tiles = WireValue(WireList{});
        const WireValue& tj = row["tiles_json"];
        if (tj.is_text() && !tj.as_text().empty()) {
          auto parsed = parse_json_text(tj.as_text());
          if (!parsed) throw std::runtime_error("tiles_json of house " + std::to_string(id) + " is not valid JSON");
          if (parsed->is_list()) tiles = std::move(*parsed);
        }
        h.set("tiles", tiles);
        // Must be a list from the start, as the item loop below appends to it.
        h.set("items", WireValue(WireList{}));
        h.set("permissions", WireValue::map({{"guest", WireValue(WireList{})}, {"sub_owner", WireValue(WireList{})}}));
        // Assigning replaces any entry of the same id, items included, so a second run of the
        // lambda would not double the items.
        houses[id] = WireValue(std::move(h));
      }
      for (const auto& row : c.query("SELECT house_id, x, y, z, item_data FROM house_items ORDER BY id")) {
        // Uses find, not operator[], so that an item without its house is skipped and creates no
        // empty entry. This is why the houses are read first.
        auto it = houses.find(row["house_id"].as_int());
        if (it == houses.end()) continue;
        auto item = parse_json_text(row["item_data"].as_text());
        if (!item) throw std::runtime_error("item_data of a house item is not valid JSON");
        it->second["items"].as_list().push_back(WireValue::map({{"x", row["x"]},
                                                                 {"y", row["y"]},
                                                                 {"z", column_or(row, "z", WireValue(7))},
                                                                 {"item", *item},
                                                                 {"house_id", row["house_id"]}}));
      }
    });
  } catch (const std::exception& e) {
    log_line(std::string("[DB HOUSE ERROR] ") + e.what());
  }
  co_return houses;
}

asio::awaitable<bool> save_house_state_async(std::int64_t house_id, std::optional<std::int64_t> owner_id,
                                             WireList items_list) {
  if (!async_pool_open()) co_return false;
  try {
    // Encode first, so a value JSON cannot hold fails before anything is written.
    std::vector<Params> rows;
    for (const auto& it : items_list) {
      // z falls back to 7, as it does in load_all_houses_async.
      rows.push_back({house_id, get_int(it, "x"), get_int(it, "y"), get_int(it, "z", 7), to_json_text(it["item"])});
    }
    // Built before the lambda: g++ 12 at -O3 takes a braced list's unused string member for unset.
    Params owner_params;
    // The order must follow the placeholders, owner before id; without an owner an empty parameter
    // takes the first place.
    if (owner_id) owner_params.emplace_back(*owner_id);
    else owner_params.emplace_back();
    owner_params.emplace_back(house_id);
    const bool found = co_await with_async_connection([&](Connection& c) {
      c.begin();
      // Runs first because its row count stands for whether the house exists; 0 ends the
      // transaction before any item is touched.
      if (c.execute("UPDATE houses SET owner_id = ? WHERE id = ?", owner_params) == 0) {
        c.rollback();
        return false;
      }
      // The list replaces all stored items, so an empty one clears the house. Deleting and
      // inserting share one transaction, so the old items are not lost unless the commit is
      // reached.
      c.execute("DELETE FROM house_items WHERE house_id = ?", {house_id});
      for (const auto& r : rows) c.execute("INSERT INTO house_items (house_id, x, y, z, item_data) VALUES (?, ?, ?, ?, ?)", r);
      c.commit();
      return true;
    });
    if (!found) log_line("[DB HOUSE SAVE ERROR] Casa " + std::to_string(house_id) + " não existe.");
    co_return found;
  } catch (const std::exception& e) {
    log_line(std::string("[DB HOUSE SAVE ERROR] ") + e.what());
  }
  co_return false;
}

asio::awaitable<bool> save_house_ownership_async(std::int64_t house_id, std::optional<std::int64_t> owner_id,
                                                 std::int64_t paid_until, std::string rent_period) {
  if (!async_pool_open()) co_return false;
  try {
    const bool found = co_await with_async_connection([&](Connection& c) {
      // The items stay as they are, unlike in save_house_state_async. The caller gets false alike
      // for a closed pool, a count of 0 and an error.
      return c.execute("UPDATE houses SET owner_id = ?, paid_until = ?, rent_period = ? WHERE id = ?",
                       {owner_id, paid_until, rent_period, house_id}) > 0;
    });
    if (!found) log_line("[DB HOUSE SAVE ERROR] Casa " + std::to_string(house_id) + " não existe.");
    co_return found;
  } catch (const std::exception& e) {
    log_line(std::string("[DB HOUSE SAVE ERROR] ") + e.what());
  }
  co_return false;
}

void create_seed_house_sync(const std::string& name, const WireValue& tiles, std::int64_t door_x, std::int64_t door_y,
                            std::int64_t entry_x, std::int64_t entry_y, std::int64_t rent) {
  try {
    PooledConnection conn = get_db_connection();
    // On a duplicate key the insert turns into id = id, which changes nothing, so seeding again
    // keeps the stored house. Nil tiles are written as an empty list.
    conn->execute(
        "INSERT INTO houses (name, town, rent, door_x, door_y, door_direction, entry_x, entry_y, tiles_json)"
        " VALUES (?, 'Main City', ?, ?, ?, 'HORIZONTAL', ?, ?, ?) ON DUPLICATE KEY UPDATE id = id",
        {name, rent, door_x, door_y, entry_x, entry_y, to_json_text(tiles.is_nil() ? WireValue(WireList{}) : tiles)});
    conn->commit();
  } catch (const std::exception& e) {
    log_line(std::string("[DB SEED ERROR] ") + e.what());
  }
}

asio::awaitable<void> update_server_count_async(std::int64_t count) {
  if (!async_pool_open()) co_return;
  try {
    co_await with_async_connection([&](Connection& c) {
      // Changes row 1 but does not create it: without that row nothing is stored and nothing is
      // logged, as the count is not looked at.
      c.execute("UPDATE server_status SET online_count = ?, last_update = ? WHERE id = 1", {count, local_time_text()});
    });
  } catch (const std::exception& e) {
    log_line(std::string("[DB STATUS UPDATE ERROR] ") + e.what());
  }
}

}  // namespace tharvik::database
