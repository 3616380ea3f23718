// Tables, the experience table, the items library and JSON conversion.
#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <sstream>

#include "persistence/db_internal.h"
#include "persistence/sessions.h"

namespace tharvik::database {

using detail::log_line;
using ojson = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// JSON <-> WireValue

namespace {

// Recursive, with no depth limit of its own, while from_json refuses deep values: what is written
// here can be too deep to read back.
ojson to_json(const WireValue& v) {
  switch (v.type()) {
    case WireType::Nil: return nullptr;
    case WireType::Bool: return v.as_bool();
    case WireType::Int: return v.as_int();
    case WireType::UInt: return v.as_uint();
    case WireType::Float: return v.as_double();
    case WireType::Text: return v.as_text();
    // JSON has no byte type. The throw reaches whoever asked for the text; the save functions
    // catch and log it.
    case WireType::Bytes: throw std::runtime_error("bytes cannot be written as JSON");
    case WireType::List: {
      ojson a = ojson::array();
      for (const auto& e : v.as_list()) a.push_back(to_json(e));
      return a;
    }
    case WireType::Map: {
      // An ordered object keeps the map's key order in the text. Should a key occur twice, the
      // later value wins.
      ojson o = ojson::object();
      for (const auto& e : v.as_map()) o[e.key] = to_json(e.value);
      return o;
    }
  }
  return nullptr;
}

// The wire decoder's nesting bound: a deeper column reads as unreadable, like broken JSON,
// rather than running the server out of stack.
constexpr int MAX_JSON_DEPTH = 64;

// Returns nothing when any part is nested too deeply, so the caller never gets a partly converted
// value. `depth` counts the containers around `j`.
std::optional<WireValue> from_json(const ojson& j, int depth = 0) {
  // Only containers are counted: 64 nested arrays sit at depths 0 to 63 and pass, the 65th is
  // refused, and a number inside the 64th is still read.
  if (j.is_structured() && depth >= MAX_JSON_DEPTH) return std::nullopt;
  switch (j.type()) {
    case ojson::value_t::null: return WireValue();
    case ojson::value_t::boolean: return WireValue(j.get<bool>());
    // The parser gives this type to negative numbers and the unsigned one to the rest, so an Int 5
    // that was saved comes back as UInt 5.
    case ojson::value_t::number_integer: return WireValue(static_cast<long long>(j.get<std::int64_t>()));
    case ojson::value_t::number_unsigned: return WireValue(static_cast<unsigned long long>(j.get<std::uint64_t>()));
    case ojson::value_t::number_float: return WireValue(j.get<double>());
    case ojson::value_t::string: return WireValue(j.get<std::string>());
    case ojson::value_t::array: {
      WireList l;
      l.reserve(j.size());
      for (const auto& e : j) {
        auto v = from_json(e, depth + 1);
        // One element that is too deep rejects the whole list, and through the recursion the whole
        // document.
        if (!v) return std::nullopt;
        l.push_back(std::move(*v));
      }
      return WireValue(std::move(l));
    }
    case ojson::value_t::object: {
      WireMap m;
      m.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = from_json(it.value(), depth + 1);
        if (!v) return std::nullopt;
        m.set(it.key(), std::move(*v));
      }
      return WireValue(std::move(m));
    }
    default: return WireValue();
  }
}

}  // namespace

// Throws on a bytes value, and `dump` also throws on text that is not valid UTF-8, so callers need
// a handler.
std::string to_json_text(const WireValue& v) { return to_json(v).dump(); }

std::optional<WireValue> parse_json_text(std::string_view text) {
  // The last argument turns exceptions off; broken text comes back as a discarded value, tested
  // next.
  auto j = ojson::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return from_json(j);
}

namespace detail {

WireValue json_column(const WireValue& stored, bool want_list) {
  auto empty = [&] { return want_list ? WireValue(WireList{}) : WireValue(WireMap{}); };
  // Handles a value that is already a container rather than text: the right kind is returned
  // unchanged, the other kind becomes empty.
  if (stored.is_list()) return want_list ? stored : empty();
  if (stored.is_map()) return want_list ? empty() : stored;
  if (!stored.is_text() || stored.as_text().empty()) return empty();
  auto parsed = parse_json_text(stored.as_text());
  // The top-level kind must match too: the text `{}` read for a list column gives an empty list.
  if (!parsed || (want_list ? !parsed->is_list() : !parsed->is_map())) return empty();
  return std::move(*parsed);
}

}  // namespace detail

// The process's local time as DATETIME text, shifted by the offset: 3600 means an hour from now, a
// negative number the past.
std::string local_time_text(std::int64_t offset_seconds) {
  std::time_t t = std::time(nullptr) + offset_seconds;
  std::tm tm{};
  // The `_r` form writes into our own `tm`; plain `localtime` uses a shared buffer that other
  // threads could overwrite.
  localtime_r(&t, &tm);
  // The format needs 19 characters and a terminator.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Schema

namespace {

// The one value a DDL statement has to carry as a literal (a column default cannot be a bound
// parameter): only host-name or address characters are accepted.
std::string checked_address_literal(const std::string& addr) {
  // The limit of 50 matches the `server_ip VARCHAR(50)` column this default belongs to.
  if (addr.empty() || addr.size() > 50) throw DbError("invalid GAME_SERVER_IP setting");
  for (char c : addr) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '_';
    // Quotes, backslashes and spaces are refused here, so the text cannot end the literal it is
    // placed in.
    if (!ok) throw DbError("invalid GAME_SERVER_IP setting");
  }
  return "'" + addr + "'";
}

// The order matters because of the foreign keys: `auth_user` comes before `players` and `houses`,
// and `houses` before `house_items`. `IF NOT EXISTS` leaves an existing table as it is, so a
// column added here does not appear in an older database; column_or in the player code copes with
// such tables.
std::vector<std::string> table_definitions() {
  // InnoDB is the engine that enforces the foreign keys used below.
  const std::string opts = " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  return {
      "CREATE TABLE IF NOT EXISTS auth_user ("
      " id INT AUTO_INCREMENT PRIMARY KEY,"
      " username VARCHAR(150) NOT NULL UNIQUE,"
      " email VARCHAR(254) NOT NULL UNIQUE,"
      " password VARCHAR(128) NOT NULL,"
      " is_active TINYINT(1) DEFAULT 1,"
      " is_superuser TINYINT(1) DEFAULT 0,"
      " is_staff TINYINT(1) DEFAULT 0,"
      " date_joined DATETIME DEFAULT CURRENT_TIMESTAMP,"
      " last_login DATETIME NULL,"
      " first_name VARCHAR(150) DEFAULT '',"
      " last_name VARCHAR(150) DEFAULT ''"
      ")" + opts,

      "CREATE TABLE IF NOT EXISTS players ("
      " id INT AUTO_INCREMENT PRIMARY KEY,"
      " user_id INT NOT NULL,"
      " username VARCHAR(150) NOT NULL UNIQUE,"
      " skin VARCHAR(50) DEFAULT 'player_m1',"
      " p_class VARCHAR(50) DEFAULT 'Humano',"
      " level INT DEFAULT 1,"
      " exp BIGINT DEFAULT 0,"
      " stat_points INT DEFAULT 0,"
      " x INT DEFAULT 0,"
      " y INT DEFAULT 0,"
      " z INT DEFAULT 7,"
      " direction VARCHAR(20) DEFAULT 'DOWN',"
      " hp INT DEFAULT 100,"
      " max_hp INT DEFAULT 100,"
      " mana INT DEFAULT 0,"
      " max_mana INT DEFAULT 0,"
      " strength INT DEFAULT 1,"
      " intelligence INT DEFAULT 1,"
      " agility INT DEFAULT 1,"
      " vitality INT DEFAULT 1,"
      " stamina INT DEFAULT 100,"
      " gold INT DEFAULT 0,"
      " orbcoins INT DEFAULT 0,"
      " is_vip TINYINT(1) DEFAULT 0,"
      " vip_expires_at BIGINT DEFAULT 0,"
      " xp_multiplier FLOAT DEFAULT 1.0,"
      " gm_rank INT DEFAULT 0,"
      " server_name VARCHAR(50) DEFAULT 'Vesper (EUA)',"
      " server_ip VARCHAR(50) DEFAULT " + checked_address_literal(default_game_server_address()) + ","
      " inventory LONGTEXT,"
      " equipment LONGTEXT,"
      " outfit LONGTEXT,"
      " hotbar LONGTEXT,"
      " learned_spells LONGTEXT,"
      " shadows LONGTEXT,"
      " quests LONGTEXT,"
      " proficiencies LONGTEXT,"
      " title VARCHAR(100),"
      " dead TINYINT(1) DEFAULT 0,"
      " show_mana_bar TINYINT(1) DEFAULT 0,"
      " is_banned TINYINT(1) DEFAULT 0,"
      " ban_reason TEXT,"
      " ban_expires_at DATETIME,"
      " CONSTRAINT fk_user_player FOREIGN KEY (user_id) REFERENCES auth_user(id) ON DELETE CASCADE"
      ")" + opts,

      "CREATE TABLE IF NOT EXISTS levels ("
      " level INT PRIMARY KEY,"
      " exp_req DECIMAL(65, 0)"
      ")" + opts,

      "CREATE TABLE IF NOT EXISTS chat_messages ("
      " id INT AUTO_INCREMENT PRIMARY KEY,"
      " timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,"
      " username VARCHAR(150),"
      " channel VARCHAR(50),"
      " message TEXT,"
      " group_id VARCHAR(100) NULL"
      ")" + opts,

      "CREATE TABLE IF NOT EXISTS houses ("
      " id INT AUTO_INCREMENT PRIMARY KEY,"
      " name VARCHAR(100) NOT NULL UNIQUE,"
      " town VARCHAR(50) DEFAULT 'Main City',"
      " owner_id INT NULL,"
      " rent INT DEFAULT 1000,"
      " buy_price INT DEFAULT 0,"
      " rent_period VARCHAR(20) DEFAULT 'monthly',"
      " paid_until BIGINT DEFAULT 0,"
      " door_x INT,"
      " door_y INT,"
      " door_z INT DEFAULT 7,"
      " door_direction VARCHAR(20) DEFAULT 'HORIZONTAL',"
      " entry_x INT,"
      " entry_y INT,"
      " entry_z INT DEFAULT 7,"
      " tiles_json JSON,"
      " CONSTRAINT fk_house_owner FOREIGN KEY (owner_id) REFERENCES auth_user(id) ON DELETE SET NULL"
      ")" + opts,

      "CREATE TABLE IF NOT EXISTS house_items ("
      " id INT AUTO_INCREMENT PRIMARY KEY,"
      " house_id INT,"
      " x INT,"
      " y INT,"
      " z INT DEFAULT 7,"
      " item_data JSON,"
      " CONSTRAINT fk_house_item FOREIGN KEY (house_id) REFERENCES houses(id) ON DELETE CASCADE"
      ")" + opts,

      "CREATE TABLE IF NOT EXISTS server_status ("
      " id INT PRIMARY KEY,"
      " online_count INT DEFAULT 0,"
      " last_update DATETIME DEFAULT CURRENT_TIMESTAMP"
      ")" + opts,
  };
}

}  // namespace

// Can be run at each start: tables that exist are skipped, and so is the status row.
void create_tables(Connection& conn) {
  for (const auto& ddl : table_definitions()) conn.execute(ddl);
  create_session_tables(conn);
  // On a repeat run `id = id` changes nothing, so the stored count and time survive. The time
  // comes from this process's clock, not the database's.
  conn.execute(
      "INSERT INTO server_status (id, online_count, last_update) VALUES (1, 0, ?)"
      " ON DUPLICATE KEY UPDATE id = id",
      {local_time_text()});
  conn.commit();
}

void init_db(const std::filesystem::path& items_path) {
  {
    // The inner block ends the borrow before the items file is touched.
    PooledConnection conn = get_db_connection();
    create_tables(*conn);
    // A single row is enough to count the table as filled; it does not check that the levels are
    // complete.
    if (!conn->query_one("SELECT level FROM levels LIMIT 1")) {
      create_default_levels(*conn);
      // create_default_levels issues no commit itself and leaves that to its caller.
      conn->commit();
    }
  }
  // An existing items file is never overwritten from here.
  if (!std::filesystem::exists(items_path)) create_default_items_db(items_path);
}

// ---------------------------------------------------------------------------------------------
// Experience table

unsigned __int128 level_exp_requirement(std::int64_t n) {
  // Levels 0 to 4 grow in a straight line, from 200 to 1000. The fill loop starts at 0; an
  // argument below -1 would wrap to a huge unsigned number.
  if (n <= 4) return static_cast<unsigned __int128>(200) * static_cast<unsigned __int128>(n + 1);
  __int128 m = n;
  // For n = 5 this is 125 - 150 + 85 - 12 = 48, so the result is 2400. At n = 1,000,000 the result
  // is about 5 * 10^19, beyond 64 bits, hence the 128-bit arithmetic.
  __int128 v = m * m * m - 6 * m * m + 17 * m - 12;
  return static_cast<unsigned __int128>(50 * v);
}

// The standard library has no portable text conversion for 128-bit integers, so the digits are
// taken off from the right: 2400 is collected as 0, 0, 4, 2 and then reversed.
std::string to_decimal(unsigned __int128 v) {
  // Without this, zero would skip the loop and give an empty string.
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

namespace {

// Inclusive: with level 0 the table holds 1,000,001 rows.
constexpr std::int64_t MAX_LEVEL = 1'000'000;
// Each row binds two values, and MySQL allows at most 65,535 placeholders in a prepared statement,
// so this must stay below 32,768.
constexpr std::int64_t LEVEL_BATCH = 10'000;

// Expects at least one row; with none, the statement would end after VALUES and be invalid SQL.
std::string multi_row_insert(std::int64_t rows) {
  std::string sql = "INSERT INTO levels (level, exp_req) VALUES ";
  // Six characters for each `,(?,?)` avoid regrowing the string.
  sql.reserve(sql.size() + static_cast<std::size_t>(rows) * 6);
  for (std::int64_t i = 0; i < rows; ++i) sql += i ? ",(?,?)" : "(?,?)";
  return sql;
}

}  // namespace

// Expects an empty `levels` table: it uses a plain INSERT, so a level already present would be a
// duplicate key error.
void create_default_levels(Connection& cursor) {
  log_line("[DB] Gerando tabela de XP (DECIMAL para números grandes)...");
  // Prepared once: the server parses the 20,000-placeholder statement a single time.
  Statement full(cursor, multi_row_insert(LEVEL_BATCH));
  Params params;
  params.reserve(2 * LEVEL_BATCH);
  // Starts run 0, 10,000 and so on to 1,000,000, giving 100 full batches and one more for the last
  // level.
  for (std::int64_t start = 0; start <= MAX_LEVEL; start += LEVEL_BATCH) {
    // `end` is exclusive, hence the + 1. In the last round it is 1,000,001, a batch of one row.
    std::int64_t end = std::min(start + LEVEL_BATCH, MAX_LEVEL + 1);
    // Clearing keeps the reserved capacity for the next batch.
    params.clear();
    for (std::int64_t n = start; n < end; ++n) {
      params.emplace_back(n);
      // Bound as decimal text, since the higher values do not fit a 64-bit parameter; the DECIMAL
      // column stores them exactly.
      params.emplace_back(to_decimal(level_exp_requirement(n)));
    }
    // The prepared statement fits exactly LEVEL_BATCH rows, so the short last batch gets a
    // statement of its own size.
    if (end - start == LEVEL_BATCH) full.execute(params);
    else Statement(cursor, multi_row_insert(end - start)).execute(params);
  }
  log_line("[DB] XP concluída.");
}

// Reads the whole table into memory, keyed by level, with nothing cached between calls. Cells
// arrive as text, which lets the requirement be rebuilt at full 128-bit width.
std::unordered_map<std::int64_t, unsigned __int128> get_levels_data() {
  PooledConnection conn = get_db_connection();
  std::unordered_map<std::int64_t, unsigned __int128> out;
  // Room for levels 0 to 1,000,000, so filling the map does not rehash.
  out.reserve(1'000'001);
  Statement(*conn, "SELECT level, exp_req FROM levels").for_each_row({}, [&](const Statement::Cells& cells) {
    if (!cells[0]) return;
    // A NULL requirement stays 0, and the level is still entered.
    unsigned __int128 v = 0;
    if (cells[1])
      for (char c : *cells[1]) {
        // Reading stops at the first character that is not a digit, such as a decimal point.
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
    // The copy into a string gives strtoll the terminated text it needs.
    out[std::strtoll(std::string(*cells[0]).c_str(), nullptr, 10)] = v;
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Items library

WireValue create_default_items_db(const std::filesystem::path& path) {
  ojson data = ojson::object();
  data["Gold"] = {{"name", "Gold"}, {"type", "currency"}, {"image_path", "gold.png"}};
  // Written beside and renamed, so a crash never leaves half a file.
  auto tmp = path;
  // Appended to the full name, so the temporary file lies in the same directory and the rename
  // stays within one file system.
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data.dump(4);
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  // The stream was closed by the end of the block above, so its buffer is written out before the
  // file takes its final name.
  std::filesystem::rename(tmp, path);
  // The value built above is only two containers deep, so the conversion has a result to
  // dereference.
  return *from_json(data);
}

// Creates the default file if there is none. Unlike json_column, it throws on an unreadable,
// broken or too deeply nested file instead of carrying on with an empty library.
WireValue get_all_items_library(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return create_default_items_db(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = ojson::parse(ss.str(), nullptr, false);
  if (j.is_discarded()) throw std::runtime_error("items library " + path.string() + " is not valid JSON");
  auto lib = from_json(j);
  if (!lib) throw std::runtime_error("items library " + path.string() + " is nested too deeply");
  return std::move(*lib);
}

}  // namespace tharvik::database
