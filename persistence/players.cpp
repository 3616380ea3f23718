// Player records: the mapping between a `players` row and a PlayerRecord.
#include "persistence/db_internal.h"
#include "protocol/records.h"

namespace tharvik::database {

using detail::json_column;
using detail::log_line;

namespace {

// Integer columns: column, record field, save default.
struct IntColumn {
  // Name in the `players` table. It goes into the SQL text as it stands, so it must be a literal
  // from this file.
  const char* column;
  // Key in the record. It is kept apart from the column name so that the two can differ.
  const char* field;
  // Bound when the record has no number under the key. Loading does not use it.
  std::int64_t save_default;
};
// One row here serves the statement's column list, the bound values and the loaded record, so a
// new integer column needs only its entry. Both save loops walk the table in this order, which
// keeps values under their columns.
constexpr IntColumn INT_COLUMNS[] = {
    {"level", "level", 0},         {"exp", "exp", 0},
    {"stat_points", "stat_points", 0},
    {"x", "x", 0},                 {"y", "y", 0},
    {"z", "z", 7},                 {"hp", "hp", 100},
    {"max_hp", "max_hp", 100},     {"mana", "mana", 0},
    {"max_mana", "max_mana", 100}, {"strength", "strength", 1},
    {"intelligence", "intelligence", 1},
    {"agility", "agility", 1},     {"vitality", "vitality", 1},
    {"stamina", "stamina", 100},   {"gold", "gold", 0},
    {"orbcoins", "orbcoins", 0},   {"vip_expires_at", "vip_expires_at", 0},
    {"gm_rank", "gm_rank", 0},
};

// A column stored as JSON text, under the same name in the table and in the record.
struct JsonColumn {
  const char* name;
  // Picks the empty value: true gives `[]`, false gives `{}`, both when saving a missing field and
  // when loading an unusable one.
  bool list;
};
constexpr JsonColumn JSON_COLUMNS[] = {
    {"inventory", true},      {"equipment", false}, {"outfit", false}, {"hotbar", false},
    {"learned_spells", false}, {"shadows", true},   {"quests", false}, {"proficiencies", false},
};

// Read by the saving side only. record_from_row sets its flags one by one, so a new flag needs a
// line there as well.
constexpr const char* FLAG_COLUMNS[] = {"is_vip", "dead", "show_mana_bar", "is_banned"};

// A number as it is in the record (reals stay reals; the server rounds them into INT columns),
// else the save default.
Param number_or(const WireValue& rec, const char* key, std::int64_t fallback) {
  const WireValue* v = rec.find(key);
  if (!v || !v->is_number()) return Param(fallback);
  if (v->is_float()) return Param(v->as_double());
  return Param(v->as_int());
}

// An empty text in the record still counts as text and is kept. The fallback covers a missing key
// or a value of another kind.
Param text_or(const WireValue& rec, const char* key, std::optional<std::string> fallback) {
  const WireValue* v = rec.find(key);
  if (v && v->is_text()) return Param(v->as_text());
  return Param(fallback);
}

Param flag(const WireValue& rec, const char* key) { return Param(get_bool(rec, key, false)); }

// The kind is not checked here: a map under a list column is written as a map, and json_column
// turns it into an empty list on the next load. to_json_text throws on bytes, so building the
// parameters can fail before any SQL runs.
std::string json_field(const WireValue& rec, const char* key, bool list) {
  const WireValue* v = rec.find(key);
  if (!v || v->is_nil()) return list ? "[]" : "{}";
  return to_json_text(*v);
}

struct SaveStatement {
  std::string sql;
  std::vector<std::string> columns;
};

// Built on the first call and shared afterwards; the initialisation of a local static is
// thread-safe. The column order must match save_params value for value, since the marks are bound
// by position.
const SaveStatement& save_statement() {
  static const SaveStatement s = [] {
    SaveStatement st;
    // These eleven are the columns with their own handling in save_params. `p_class` is filled
    // from the record field `class`.
    st.columns = {"user_id", "username", "skin", "p_class", "direction", "xp_multiplier", "server_name",
                  "server_ip", "title", "ban_reason", "ban_expires_at"};
    for (const auto& c : INT_COLUMNS) st.columns.push_back(c.column);
    for (const auto* f : FLAG_COLUMNS) st.columns.push_back(f);
    for (const auto& j : JSON_COLUMNS) st.columns.push_back(j.name);
    std::string cols, marks, updates;
    // `user_id` is never updated, so here it is the stored row's owner: a row of another
    // account keeps every value. A ban is only ever set by a save, never lifted by one; the
    // conditions read VALUES() only, so the order of the assignments does not matter.
    const std::string own = "user_id <=> VALUES(user_id)";
    // One pass builds three lists: 42 columns, 42 marks and 40 assignments. `<=>` is MySQL's
    // null-safe equality, so the owner test gives 0 or 1 even when one side is NULL.
    for (const auto& c : st.columns) {
      if (!cols.empty()) {
        cols += ", ";
        marks += ", ";
      }
      cols += c;
      marks += "?";
      // The owner must stay as stored because each assignment compares against it. The name is the
      // unique key that brought the two rows together, so the stored spelling stays.
      if (c == "user_id" || c == "username") continue;
      if (!updates.empty()) updates += ", ";
      std::string value = "VALUES(" + c + ")";
      // Stored 1 with incoming 0 gives 1; stored 0 with incoming 1 gives 1.
      if (c == "is_banned") value = "GREATEST(is_banned, VALUES(is_banned))";
      // A save whose own ban flag is 0 leaves the stored reason and expiry alone.
      if (c == "ban_reason" || c == "ban_expires_at") value = "IF(VALUES(is_banned) = 1, VALUES(" + c + "), " + c + ")";
      // For `hp` this yields `hp = IF(user_id <=> VALUES(user_id), VALUES(hp), hp)`, so a row with
      // another owner is assigned its own value.
      updates += c + " = IF(" + own + ", " + value + ", " + c + ")";
    }
    st.sql = "INSERT INTO players (" + cols + ") VALUES (" + marks + ") ON DUPLICATE KEY UPDATE " + updates;
    return st;
  }();
  return s;
}

// Every value of the row, taken from the record at once (later changes to it do not count).
Params save_params(const WireValue& p) {
  // The pushes follow save_statement's order: eleven single values, then the integer, flag and
  // JSON tables. Moving one line here without moving its column there would bind values to the
  // wrong columns.
  Params out;
  const WireValue* uid = p.find("user_id");
  // Built in place: g++ 12 at -O2 takes the moved temporaries' unused string member for unset.
  if (uid && uid->is_number()) out.emplace_back(uid->as_int());
  else out.emplace_back();
  // No default is made up for a missing name; the column is declared NOT NULL.
  out.push_back(text_or(p, "username", std::nullopt));
  out.push_back(text_or(p, "skin", "player_m1"));
  out.push_back(text_or(p, "class", "Humano"));
  out.push_back(text_or(p, "direction", "DOWN"));
  out.emplace_back(get_num(p, "xp_multiplier", 1.0));
  out.push_back(text_or(p, "server_name", "Vesper (EUA)"));
  out.push_back(text_or(p, "server_ip", default_game_server_address()));
  out.push_back(text_or(p, "title", std::nullopt));
  out.push_back(text_or(p, "ban_reason", std::nullopt));
  out.push_back(text_or(p, "ban_expires_at", std::nullopt));
  for (const auto& c : INT_COLUMNS) out.push_back(number_or(p, c.field, c.save_default));
  for (const auto* f : FLAG_COLUMNS) out.push_back(flag(p, f));
  for (const auto& j : JSON_COLUMNS) out.push_back(Param(json_field(p, j.name, j.list)));
  return out;
}

// A stored value, or the fallback when the column does not exist in an older table.
WireValue column_or(const WireValue& row, const char* column, WireValue fallback) {
  // Only a missing column takes the fallback. A column that is there but holds NULL is returned as
  // it was read.
  const WireValue* v = row.find(column);
  return v ? *v : fallback;
}

// Turns a whole row into the record the game uses, the counterpart of save_params. Nullable or
// late-added columns get a usable value here.
WireValue record_from_row(const WireValue& row) {
  WireMap r;
  r.set("user_id", row["user_id"]);
  r.set("username", row["username"]);
  r.set("skin", row["skin"]);
  r.set("class", row["p_class"]);
  for (const auto& c : INT_COLUMNS) {
    // A string_view compares the characters; `==` on the bare pointers would compare addresses.
    std::string_view name = c.column;
    if (name == "z") r.set("z", column_or(row, "z", WireValue(7)));
    else if (name == "orbcoins" || name == "vip_expires_at" || name == "gm_rank")
      r.set(c.field, column_or(row, c.column, WireValue(0)));
    else
      r.set(c.field, row[c.column]);
  }
  r.set("direction", row["direction"]);
  r.set("is_vip", WireValue(row["is_vip"].as_int() != 0));
  {
    // Covers both a missing column and a NULL one, which column_or alone would let through.
    const WireValue* xm = row.find("xp_multiplier");
    r.set("xp_multiplier", WireValue(xm && xm->is_number() ? xm->as_double() : 1.0));
  }
  r.set("dead", WireValue(row["dead"].as_int() != 0));
  r.set("show_mana_bar", WireValue(row["show_mana_bar"].as_int() != 0));
  r.set("server_name", column_or(row, "server_name", WireValue("Vesper (EUA)")));
  r.set("server_ip", column_or(row, "server_ip", WireValue(default_game_server_address())));
  // json_column returns the requested kind of container, so readers of these fields need not test
  // for NULL or broken text.
  for (const auto& j : JSON_COLUMNS) r.set(j.name, json_column(row[j.name], j.list));
  r.set("title", row["title"]);
  r.set("is_banned", WireValue(row["is_banned"].as_int() != 0));

  // Kept only while the character is in the world.
  r.set("is_invisible", WireValue(false));
  r.set("is_god", WireValue(false));
  r.set("notifications", WireValue(WireList{}));
  r.set("cooldowns", WireValue(WireMap{}));
  r.set("last_move", WireValue(0));
  r.set("last_attack", WireValue(0));
  r.set("last_regen", WireValue(0));
  r.set("last_env_dmg", WireValue(0));
  r.set("active_effects", WireValue(WireList{}));
  r.set("item_cooldowns", WireValue(WireMap{}));
  r.set("capture_target", WireValue());
  return WireValue(std::move(r));
}

}  // namespace

// An empty result means either a closed pool or no such row. A database error is not caught here
// and reaches the awaiting caller, unlike in load_player_by_id_async. The name is taken by value
// so that it lives in the coroutine frame while the lambda refers to it.
asio::awaitable<std::optional<WireValue>> load_player_async(std::string username) {
  if (!async_pool_open()) co_return std::nullopt;
  co_return co_await with_async_connection([&](Connection& c) -> std::optional<WireValue> {
    auto row = c.query_one("SELECT * FROM players WHERE username = ?", {username});
    if (!row) return std::nullopt;
    return record_from_row(*row);
  });
}

// Reports failure only through the log, since the caller gets no result. With the pool closed it
// returns without a log line.
asio::awaitable<void> save_player_async(WireValue p) {
  if (!async_pool_open()) co_return;
  std::string name = get_str(p, "username");
  std::optional<Params> params;
  std::string error;
  try {
    // Done before a connection is borrowed, so a record that cannot be converted never takes one
    // from the pool.
    params = save_params(p);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (params) {
    try {
      co_await with_async_connection([&](Connection& c) {
        c.begin();
        c.execute(save_statement().sql, *params);
        c.commit();
      });
      co_return;
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  log_line("[DB ASYNC ERROR] Falha ao salvar " + name + ": " + error);
}

// Saves the batch in one transaction. The result is true only after the commit, or at once for an
// empty batch.
asio::awaitable<bool> save_players_async(std::vector<WireValue> records) {
  if (!async_pool_open()) co_return false;
  if (records.empty()) co_return true;
  std::vector<Params> rows;
  std::string error, names;
  try {
    for (const auto& r : records) {
      if (!names.empty()) names += ", ";
      // The name is added before its record is converted, so if the third record fails, the log
      // line lists the first three.
      names += get_str(r, "username");
      rows.push_back(save_params(r));
    }
  } catch (const std::exception& e) {
    log_line("[DB ASYNC ERROR] Falha ao salvar " + names + ": " + e.what());
    co_return false;
  }
  try {
    co_await with_async_connection([&](Connection& c) {
      c.begin();
      // The first failing row throws out of the loop and the commit below is not reached.
      for (const auto& params : rows) c.execute(save_statement().sql, params);
      c.commit();
    });
    co_return true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  log_line("[DB ASYNC ERROR] Falha ao salvar " + names + ": " + error);
  co_return false;
}

// Gives a short record of five fields, not a full one. Do not pass it to save_player_async: the
// absent fields would be written as defaults, such as level 0 and hp 100.
asio::awaitable<std::optional<WireValue>> load_player_by_id_async(std::int64_t user_id) {
  if (!async_pool_open()) co_return std::nullopt;
  try {
    co_return co_await with_async_connection([&](Connection& c) -> std::optional<WireValue> {
      auto row = c.query_one("SELECT * FROM players WHERE user_id = ?", {user_id});
      if (!row) return std::nullopt;
      WireMap r;
      r.set("user_id", (*row)["user_id"]);
      r.set("username", (*row)["username"]);
      r.set("orbcoins", column_or(*row, "orbcoins", WireValue(0)));
      r.set("is_vip", WireValue((*row)["is_vip"].as_int() != 0));
      r.set("inventory", json_column((*row)["inventory"], true));
      return WireValue(std::move(r));
    });
  } catch (const std::exception& e) {
    // After logging, the caller sees the same empty result as for an unknown id.
    log_line(std::string("[DB LOAD BY ID ERROR] ") + e.what());
  }
  co_return std::nullopt;
}

// Returns the rows as queried, under their column names: the class is `p_class`, and `outfit` has
// not gone through json_column. A failed query gives an empty list, as an account without
// characters does.
asio::awaitable<std::vector<WireValue>> get_characters_by_user_id_async(std::int64_t user_id) {
  if (!async_pool_open()) co_return std::vector<WireValue>{};
  try {
    co_return co_await with_async_connection([&](Connection& c) {
      return c.query(
          "SELECT username, p_class, level, skin, outfit, server_name, server_ip FROM players WHERE user_id = ?",
          {user_id});
    });
  } catch (const std::exception& e) {
    log_line(std::string("[DB GET CHARS ERROR] ") + e.what());
  }
  co_return std::vector<WireValue>{};
}

asio::awaitable<bool> save_player_inventory_async(std::string username, WireValue inventory) {
  if (!async_pool_open()) co_return false;
  std::string error;
  try {
    // Inside the try, so an inventory that cannot be written as JSON is logged and returns false
    // like a database error.
    std::string text = inventory.is_nil() ? std::string("[]") : to_json_text(inventory);
    const bool written = co_await with_async_connection([&](Connection& c) {
      // An affected count of zero is reported as character not found.
      return c.execute("UPDATE players SET inventory = ? WHERE username = ?", {text, username}) > 0;
    });
    if (written) co_return true;
    error = "personagem não encontrado";
  } catch (const std::exception& e) {
    error = e.what();
  }
  log_line("[DB ASYNC ERROR] Falha ao salvar inventário de " + username + ": " + error);
  co_return false;
}

}  // namespace tharvik::database
