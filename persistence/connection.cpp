// Settings, connections, prepared statements and the two pools.
#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "persistence/db_internal.h"

namespace tharvik::database {

namespace detail {

void log_line(std::string_view line) {
  // One lock for all callers keeps a line and its newline together when several threads write.
  static std::mutex m;
  std::lock_guard lock(m);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace detail

using detail::log_line;

// ---------------------------------------------------------------------------------------------
// Settings

bool load_env_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a file with Windows line endings, which would
    // otherwise end up in the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
    if (line.rfind("export ", 0) == 0) line.erase(0, 7);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    // Splits at the first "=", so further ones belong to the value.
    std::string value = line.substr(eq + 1);
    auto vstart = value.find_first_not_of(" \t");
    value = vstart == std::string::npos ? std::string() : value.substr(vstart);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // Quotes go after the outer blanks, so blanks inside them survive: A = " x " stores x with a
    // blank on each side. A lone quote character is kept because the size must be at least 2.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The 0 passed to setenv below means "do not overwrite": a variable already in the environment
    // wins over the file, and the first of two equal keys in the file wins over the second.
    if (key.empty()) continue;
    ::setenv(key.c_str(), value.c_str(), 0);
  }
  return true;
}

namespace {

// Keeps an unset variable (absent) apart from one set to nothing (empty string), and copies the
// value because a later setenv may invalidate the pointer.
std::optional<std::string> env(const char* key) {
  const char* v = std::getenv(key);
  if (!v) return std::nullopt;
  return std::string(v);
}

void load_dotenv_once() {
  static std::once_flag once;
  // The name is relative, so the working directory at the first call decides which file is read. A
  // missing file is not an error; the environment alone then counts.
  std::call_once(once, [] { load_env_file(".env"); });
}

}  // namespace

// Reads "host:port,host:port" and accepts the list whole or not at all: one bad item makes the
// result absent. "a:3306, b:3307" gives two endpoints in that order, which is also the order in
// which open_connection tries them.
std::optional<std::vector<DbEndpoint>> parse_db_hosts(std::string_view text) {
  std::vector<DbEndpoint> out;
  std::size_t start = 0;
  // With <=, a comma at the end leads to one more, empty item, which has no colon and refuses the
  // list. Empty text fails in the same way.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // The last colon separates the port, so earlier ones remain in the host part.
    auto colon = item.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == item.size()) return std::nullopt;
    std::string port_text(item.substr(colon + 1));
    char* end = nullptr;
    unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
    // strtoul accepts a sign and would wrap a negative number, so signs are refused by hand. The
    // end check refuses trailing text such as "3306x".
    if (!end || *end != '\0' || port == 0 || port > 65535 || port_text[0] == '-' || port_text[0] == '+') return std::nullopt;
    out.push_back({std::string(item.substr(0, colon)), static_cast<unsigned>(port)});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<DbEndpoint> DbSettings::endpoints() const {
  // The list takes precedence over the single host. For a single host without a port, 0 makes the
  // client library use its default.
  if (!hosts.empty()) return hosts;
  if (!host) return {};
  return {DbEndpoint{*host, port.value_or(0)}};
}

// Picks the errors after which running the whole operation again can succeed: a deadlock, where
// the server has rolled the transaction back, and a lost, refused or unready server. Others, such
// as a duplicate key, would fail the same way again.
bool retryable_error(unsigned code) {
  switch (code) {
    case ER_LOCK_DEADLOCK:
    case ER_UNKNOWN_COM_ERROR:
    case ER_SERVER_SHUTDOWN:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
      return true;
    default:
      return false;
  }
}

DbSettings read_settings() {
  load_dotenv_once();
  DbSettings s;
  s.host = env("DB_HOST");
  s.user = env("DB_USER");
  s.pass = env("DB_PASS");
  s.name = env("DB_NAME");
  if (auto p = env("DB_PORT"); p && !p->empty()) {
    char* end = nullptr;
    unsigned long v = std::strtoul(p->c_str(), &end, 10);
    // A port with trailing text or outside 1 to 65535 is passed over and leaves s.port unset.
    if (end && *end == '\0' && v > 0 && v < 65536) s.port = static_cast<unsigned>(v);
  }
  // Bad text is logged and leaves hosts empty, so endpoints() falls back to DB_HOST.
  if (auto h = env("DB_HOSTS"); h && !h->empty()) {
    if (auto list = parse_db_hosts(*h)) {
      s.hosts = std::move(*list);
    } else {
      log_line("[DB ERROR] DB_HOSTS ignorado (use host:porta,host:porta): " + *h);
    }
  }
  return s;
}

std::string default_game_server_address() {
  load_dotenv_once();
  auto v = env("GAME_SERVER_IP");
  // Unset and empty are treated alike: both give the loopback address.
  return v && !v->empty() ? *v : std::string("127.0.0.1");
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::~Connection() {
  // The Connection owns its handle, so dropping one, as open_connection does with a node that
  // fails, also closes it.
  if (handle_) mysql_close(handle_);
}

void Connection::fail(const char* what, unsigned code, const char* message) {
  // The state is recorded before the throw, since the pools consult it when the connection comes
  // back.
  mark_broken_on(code);
  std::string text = message && *message ? message : "unknown error";
  (void)what;
  throw DbError(text, code);
}

namespace {

struct ResCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// fetch asks for each column as text, so numbers are parsed here. Types not listed, such as
// decimals and dates, stay text and keep their exact digits.
WireValue convert_cell(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  // The copy supplies the closing NUL the strto functions need; data is not guaranteed to have one
  // at len.
  std::string text(data, len);
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: {
      // An unsigned 64-bit value can exceed the signed range, where strtoll would stop at its
      // maximum.
      if (f.flags & UNSIGNED_FLAG) return WireValue(static_cast<unsigned long long>(std::strtoull(text.c_str(), nullptr, 10)));
      return WireValue(static_cast<long long>(std::strtoll(text.c_str(), nullptr, 10)));
    }
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return WireValue(std::strtod(text.c_str(), nullptr));
    default:
      return WireValue(std::move(text));
  }
}

}  // namespace

void Connection::mark_broken_on(unsigned code) {
  // Two levels: failed_ is set by every error and makes the pools ping the connection before
  // keeping it; broken_ is set for the codes below and makes ping() answer false without asking
  // the server.
  failed_ = true;
  // A node that is not ready (1047) or shutting down stays so for a while: replace the connection.
  if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
      code == CR_CONNECTION_ERROR || code == ER_UNKNOWN_COM_ERROR || code == ER_SERVER_SHUTDOWN)
    broken_ = true;
}

Statement::Statement(Connection& conn, std::string_view sql) : conn_(conn), stmt_(mysql_stmt_init(conn.handle())) {
  // With no statement handle, raise() takes the error from the connection.
  if (!stmt_) raise();
  if (mysql_stmt_prepare(stmt_, sql.data(), sql.size()) != 0) {
    // The destructor does not run for a throwing constructor.
    try {
      raise();
    } catch (...) {
      // The error text was copied into the exception by raise(), so the handle can be closed now.
      mysql_stmt_close(std::exchange(stmt_, nullptr));
      throw;
    }
  }
}

Statement::~Statement() {
  if (stmt_) mysql_stmt_close(stmt_);
}

void Statement::raise() {
  // A statement keeps its own error, separate from the connection's, so the statement is asked
  // whenever it exists.
  unsigned code = stmt_ ? mysql_stmt_errno(stmt_) : mysql_errno(conn_.handle());
  const char* msg = stmt_ ? mysql_stmt_error(stmt_) : mysql_error(conn_.handle());
  conn_.mark_broken_on(code);
  throw DbError(msg && *msg ? msg : "unknown error", code);
}

void Statement::run(const Params& params) {
  // mysql_stmt_bind_param gets a bare pointer and reads as many entries as the SQL has
  // placeholders; a shorter list would be read past its end.
  if (mysql_stmt_param_count(stmt_) != params.size()) throw DbError("wrong number of parameters for statement");
  // The binds point straight into params without copying, so params must stay unchanged until the
  // statement has executed. The casts only satisfy the C interface, which reads these buffers.
  std::vector<MYSQL_BIND> binds(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto& b = binds[i];
    const auto& v = params[i].value();
    if (std::holds_alternative<std::nullptr_t>(v)) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (auto* iv = std::get_if<std::int64_t>(&v)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<std::int64_t*>(iv);
    } else if (auto* dv = std::get_if<double>(&v)) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = const_cast<double*>(dv);
    } else {
      const auto& str = std::get<std::string>(v);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(str.data());
      b.buffer_length = str.size();
    }
  }
  // A statement without placeholders has nothing to bind.
  if (!binds.empty() && mysql_stmt_bind_param(stmt_, binds.data()) != 0) raise();
  if (mysql_stmt_execute(stmt_) != 0) raise();
}

std::uint64_t Statement::execute(const Params& params) {
  run(params);
  // No result columns means an INSERT, UPDATE or the like. Connections are opened with
  // CLIENT_FOUND_ROWS, so an UPDATE counts the rows it matched, including those that already held
  // the new values.
  if (mysql_stmt_field_count(stmt_) == 0) return mysql_stmt_affected_rows(stmt_);
  std::uint64_t n = 0;
  // The rows are read although only their number is wanted, since an unread result would block the
  // connection's next command.
  fetch([&](const Cells&) { ++n; });
  return n;
}

std::uint64_t Statement::for_each_row(const Params& params, const std::function<void(const Cells&)>& fn) {
  run(params);
  // A statement that returns no columns has still been executed; fn is not called and the count is
  // 0.
  if (mysql_stmt_field_count(stmt_) == 0) return 0;
  return fetch(fn);
}

std::vector<WireValue> Statement::query(const Params& params) {
  std::vector<WireValue> rows;
  for_each_row(params, [&](const Cells& cells) {
    WireMap row;
    row.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // fields_ points into metadata that fetch holds, so it is valid only inside this callback. A
      // NULL cell becomes an empty WireValue.
      const auto& f = static_cast<const MYSQL_FIELD*>(fields_)[i];
      row.set(f.name, cells[i] ? convert_cell(f, cells[i]->data(), cells[i]->size()) : WireValue());
    }
    rows.push_back(WireValue(std::move(row)));
  });
  return rows;
}

// Buffers the whole result on the client and then hands it to fn row by row. The cells are views
// into buffers that the next row overwrites, so fn has to copy what it wants to keep, as query
// does through convert_cell.
std::uint64_t Statement::fetch(const std::function<void(const Cells&)>& fn) {
  my_bool update_max = 1;
  // Must be set before the result is stored; otherwise max_length is not computed and the buffers
  // below would get only their minimum size.
  mysql_stmt_attr_set(stmt_, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  if (mysql_stmt_store_result(stmt_) != 0) raise();
  std::unique_ptr<MYSQL_RES, ResCloser> meta(mysql_stmt_result_metadata(stmt_));
  if (!meta) raise();
  unsigned ncols = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  fields_ = fields;

  std::vector<MYSQL_BIND> out(ncols);
  std::vector<std::vector<char>> buffers(ncols);
  std::vector<unsigned long> lengths(ncols);
  std::vector<my_bool> nulls(ncols), errors(ncols);
  for (unsigned i = 0; i < ncols; ++i) {
    // One byte more than the longest value, and at least 65: a longest value of 10 gives 65 bytes,
    // one of 200 gives 201.
    buffers[i].resize(std::max<unsigned long>(fields[i].max_length, 64) + 1);
    out[i].buffer_type = MYSQL_TYPE_STRING;
    out[i].buffer = buffers[i].data();
    out[i].buffer_length = buffers[i].size();
    // The library writes each row's lengths, null flags and errors through these pointers during
    // the fetch, so the vectors must not be resized after binding.
    out[i].length = &lengths[i];
    out[i].is_null = &nulls[i];
    out[i].error = &errors[i];
  }
  if (mysql_stmt_bind_result(stmt_, out.data()) != 0) raise();
  std::uint64_t count = 0;
  Cells cells(ncols);
  std::vector<std::vector<char>> big(ncols);
  while (true) {
    int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) break;
    // 1 is the error code. A truncated row has another non-zero code and goes on to the length
    // test below.
    if (rc == 1) raise();
    ++count;
    for (unsigned i = 0; i < ncols; ++i) {
      if (nulls[i]) {
        cells[i].reset();
      } else if (lengths[i] >= buffers[i].size()) {
        // A cell longer than the reported maximum: fetch it whole into its own buffer.
        big[i].assign(lengths[i] + 1, '\0');
        MYSQL_BIND b{};
        unsigned long len = 0;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = big[i].data();
        b.buffer_length = big[i].size();
        b.length = &len;
        if (mysql_stmt_fetch_column(stmt_, &b, i, 0) != 0) raise();
        cells[i] = std::string_view(big[i].data(), std::min<unsigned long>(len, big[i].size()));
      } else {
        cells[i] = std::string_view(buffers[i].data(), lengths[i]);
      }
    }
    fn(cells);
  }
  // The metadata is freed on return, so the pointer into it is cleared as well.
  mysql_stmt_free_result(stmt_);
  fields_ = nullptr;
  return count;
}

std::uint64_t Connection::execute(std::string_view sql, const Params& params) {
  // The statement is prepared, run and closed within this line; nothing is kept for the next call
  // with the same SQL.
  return Statement(*this, sql).execute(params);
}

std::vector<WireValue> Connection::query(std::string_view sql, const Params& params) {
  return Statement(*this, sql).query(params);
}

std::optional<WireValue> Connection::query_one(std::string_view sql, const Params& params) {
  // Reads the entire result and keeps the first row, so a query that can match many rows should
  // carry its own LIMIT.
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::uint64_t Connection::last_insert_id() const { return mysql_insert_id(handle_); }

void Connection::begin() {
  if (mysql_query(handle_, "START TRANSACTION") != 0) fail("begin", mysql_errno(handle_), mysql_error(handle_));
  // Set only after the server accepted the transaction, because AsyncPool::release uses this flag
  // to decide whether to roll back.
  in_transaction_ = true;
}

void Connection::commit() {
  in_transaction_ = false;
  if (mysql_commit(handle_) != 0) fail("commit", mysql_errno(handle_), mysql_error(handle_));
}

// Runs while errors are being handled, so it does not throw. A connection already known to be
// broken is not asked, and a lost server is recorded for the pool.
void Connection::rollback() noexcept {
  in_transaction_ = false;
  if (!broken_ && mysql_rollback(handle_) != 0) {
    unsigned code = mysql_errno(handle_);
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST) broken_ = true;
  }
}

void Connection::set_autocommit(bool on) {
  if (mysql_autocommit(handle_, on ? 1 : 0) != 0) fail("autocommit", mysql_errno(handle_), mysql_error(handle_));
}

bool Connection::ping() noexcept {
  // Once broken, a connection stays so, even if the server could be reached again.
  if (broken_) return false;
  // A round trip to the server, so callers in this file make it without holding a pool's lock.
  if (mysql_ping(handle_) != 0) {
    broken_ = true;
    return false;
  }
  return true;
}

namespace {

// A cluster node that is joining or cut off from the majority answers "not ready" to every query;
// a server without the cluster layer has no such status and is always ready.
bool node_ready(MYSQL* h) {
  if (mysql_query(h, "SHOW STATUS LIKE 'wsrep_ready'") != 0) return false;
  std::unique_ptr<MYSQL_RES, ResCloser> res(mysql_store_result(h));
  if (!res) return false;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  // No row means the server does not know this status and counts as ready. Otherwise row[0] is the
  // name and row[1] the value.
  return !row || !row[1] || std::strcmp(row[1], "ON") == 0;
}

}  // namespace

std::unique_ptr<Connection> open_connection(bool autocommit, bool database) {
  DbSettings s = read_settings();
  // All absent settings are collected first, so that one error names them together.
  std::string missing;
  if (!s.host && s.hosts.empty()) missing += " DB_HOST";
  if (!s.user) missing += " DB_USER";
  if (!s.pass) missing += " DB_PASS";
  if (database && !s.name) missing += " DB_NAME";
  if (!missing.empty()) throw DbError("missing database setting(s):" + missing, CR_CONNECTION_ERROR);

  // The client library's global set-up is not thread-safe; the pools' workers connect in parallel.
  static std::once_flag library_once;
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
  // Endpoints are tried in order and the first usable one is returned, so later hosts serve only
  // while the earlier ones fail.
  auto endpoints = s.endpoints();
  std::string errors;
  unsigned last_code = CR_CONNECTION_ERROR;
  for (const auto& ep : endpoints) {
    MYSQL* h = mysql_init(nullptr);
    if (!h) throw DbError("out of memory", CR_OUT_OF_MEMORY);
    // The handle gets an owner before the connection attempt, so each continue and throw below
    // closes it.
    auto conn = std::make_unique<Connection>(h);
    // In seconds. With alternatives a dead node is given up sooner: three unreachable hosts cost
    // about 9 seconds, while a single host gets 10.
    unsigned timeout = endpoints.size() > 1 ? 3 : 10;
    mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // CLIENT_FOUND_ROWS makes affected-row counts mean matched rows, which callers of execute see.
    // Without database no schema is selected.
    if (!mysql_real_connect(h, ep.host.c_str(), s.user->c_str(), s.pass->c_str(), database ? s.name->c_str() : nullptr,
                            ep.port, nullptr, CLIENT_FOUND_ROWS)) {
      if (endpoints.size() == 1) throw DbError(mysql_error(h), mysql_errno(h));
      last_code = mysql_errno(h);
      errors += " " + ep.host + ":" + std::to_string(ep.port) + ": " + mysql_error(h) + ";";
      continue;
    }
    // Tested only when there is another node to turn to; a single server is taken as it is.
    if (endpoints.size() > 1 && !node_ready(h)) {
      errors += " " + ep.host + ":" + std::to_string(ep.port) + ": node not ready;";
      last_code = ER_UNKNOWN_COM_ERROR;
      continue;
    }
    conn->set_autocommit(autocommit);
    return conn;
  }
  // The last node's code goes with the error, so retryable_error can judge whether trying again
  // makes sense.
  throw DbError("no database node answered:" + errors, last_code);
}

// ---------------------------------------------------------------------------------------------
// Synchronous pool

struct PooledConnection::Pool {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> idle;
  // Counts idle and borrowed connections together, as well as slots reserved for one being opened.
  int size = 0;
  bool closed = false;

  void give_back(std::unique_ptr<Connection> c) {
    c->rollback();  // whatever the borrower left uncommitted
    // A failed statement does not have to mean a lost connection: if the server answers, it may be
    // kept. The ping happens before the lock so that a slow server does not hold up other
    // borrowers.
    if (c->failed_since_check() && c->ping()) c->checked();
    std::lock_guard lock(m);
    // The pool was replaced or closed while this connection was out; it is closed when c goes out
    // of scope.
    if (closed) return;
    if (c->broken() || c->failed_since_check()) {
      // The connection is dropped and its slot becomes free, so a waiting borrower may open a new
      // one.
      --size;
    } else {
      idle.push_back(std::move(c));
    }
    cv.notify_one();
  }
};

namespace {

constexpr const char* SYNC_POOL_NAME = "game_pool";
constexpr int SYNC_POOL_SIZE = 5;
std::mutex g_sync_mutex;
std::shared_ptr<PooledConnection::Pool> g_sync_pool;

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}
PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;
PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    // The connection held so far goes back to its pool before the new one takes its place.
    close();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}
PooledConnection::~PooledConnection() { close(); }

void PooledConnection::close() {
  // Moving conn_ out and clearing both members makes a second close(), such as the destructor's
  // after an explicit one, do nothing.
  if (conn_ && pool_) pool_->give_back(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

void init_pool() {
  try {
    auto pool = std::make_shared<PooledConnection::Pool>();
    // All connections are opened before the pool is published. If one fails, those already open
    // are closed and an earlier pool stays in use.
    for (int i = 0; i < SYNC_POOL_SIZE; ++i) pool->idle.push_back(open_connection(false));
    pool->size = SYNC_POOL_SIZE;
    std::shared_ptr<PooledConnection::Pool> old;
    {
      std::lock_guard lock(g_sync_mutex);
      old = std::exchange(g_sync_pool, pool);
    }
    if (old) {
      std::lock_guard lock(old->m);
      // Borrowed connections keep the old pool alive through their shared_ptr; give_back sees this
      // flag and closes them instead of storing them.
      old->closed = true;
      old->idle.clear();
    }
    log_line("[DB SYNC] Pool MySQL iniciado.");
  } catch (const std::exception& e) {
    log_line(std::string("[DB FATAL] Erro ao criar pool sync: ") + e.what());
    throw;
  }
}

void close_pool() {
  std::shared_ptr<PooledConnection::Pool> old;
  {
    std::lock_guard lock(g_sync_mutex);
    old = std::exchange(g_sync_pool, nullptr);
  }
  if (old) {
    std::lock_guard lock(old->m);
    old->closed = true;
    old->idle.clear();
  }
}

PooledConnection get_db_connection() {
  try {
    std::shared_ptr<PooledConnection::Pool> pool;
    {
      std::lock_guard lock(g_sync_mutex);
      pool = g_sync_pool;
    }
    if (!pool) {
      // The first use creates the pool when nobody has called init_pool. The lock is not held here
      // because init_pool takes it itself.
      init_pool();
      std::lock_guard lock(g_sync_mutex);
      pool = g_sync_pool;
    }
    std::unique_ptr<Connection> conn;
    {
      std::unique_lock lock(pool->m);
      // Waits up to 30 seconds for an idle connection, a free slot or the closing of the pool.
      bool ok = pool->cv.wait_for(lock, std::chrono::seconds(30), [&] {
        return pool->closed || !pool->idle.empty() || pool->size < SYNC_POOL_SIZE;
      });
      if (!ok || pool->closed) throw DbError(std::string(SYNC_POOL_NAME) + ": no free connection (pool exhausted)");
      if (!pool->idle.empty()) {
        conn = std::move(pool->idle.back());
        pool->idle.pop_back();
      } else {
        // Reserves the slot under the lock but opens the connection after it, so other threads can
        // go on and the total still stays within SYNC_POOL_SIZE.
        ++pool->size;
      }
    }
    // An idle connection may have lost its server. Its replacement uses the same slot, so size
    // does not change.
    if (!conn || !conn->ping()) {
      try {
        conn = open_connection(false);
      } catch (...) {
        std::lock_guard lock(pool->m);
        // Gives the reserved slot back and wakes one waiter; otherwise each failed opening would
        // shrink the pool for good.
        --pool->size;
        pool->cv.notify_one();
        throw;
      }
    }
    return PooledConnection(std::move(pool), std::move(conn));
  } catch (const std::exception& e) {
    log_line(std::string("[DB ERROR] Conexão falhou: ") + e.what());
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Asynchronous pool

namespace detail {

struct AsyncPool {
  explicit AsyncPool(int minsize, int maxsize) : min(minsize), max(maxsize), threads(maxsize) {}

  int min, max;
  asio::thread_pool threads;  // one worker per connection, so a worker never waits for one
  std::mutex m;
  std::condition_variable cv;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<Idle> idle;
  // Counts idle, leased and currently opening connections, and stays at or below max.
  int created = 0;

  std::unique_ptr<Connection> acquire() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !idle.empty() || created < max; });
    if (!idle.empty()) {
      // Takes the connection returned last, which is the one most likely to be fresh enough to
      // skip the ping.
      Idle e = std::move(idle.back());
      idle.pop_back();
      // Released before the ping, which waits for the server.
      lock.unlock();
      // A connection that sat idle may have lost its server (restart, time-out).
      if (std::chrono::steady_clock::now() - e.since < std::chrono::seconds(1) || e.conn->ping()) return std::move(e.conn);
      lock.lock();
      // The dead connection's slot is given up and taken again below under the same lock, so no
      // other worker can slip in between.
      --created;
    }
    ++created;
    lock.unlock();
    try {
      return open_connection(true);
    } catch (...) {
      lock.lock();
      --created;
      cv.notify_one();
      throw;
    }
  }

  void release(std::unique_ptr<Connection> c) {
    // These connections run with autocommit on, so only a transaction opened with begin() can
    // leave work to undo.
    if (c->in_transaction()) c->rollback();
    // A connection whose last statement failed goes back only if the server still answers it.
    if (c->failed_since_check() && c->ping()) c->checked();
    std::lock_guard lock(m);
    if (c->broken() || c->failed_since_check()) {
      --created;
    } else {
      idle.push_back({std::move(c), std::chrono::steady_clock::now()});
    }
    cv.notify_one();
  }

  void shutdown() {
    // Joining first lets queued and running operations finish and return their leases, so the list
    // is complete when it is cleared. It must not be called from one of the pool's own threads,
    // which would wait for itself.
    threads.join();
    std::lock_guard lock(m);
    idle.clear();
    created = 0;
  }
};

namespace {
std::mutex g_async_mutex;
std::shared_ptr<AsyncPool> g_async_pool;
}  // namespace

// Returns a shared copy, so the pool a caller has obtained outlives a replacement made in the
// meantime.
std::shared_ptr<AsyncPool> current_async_pool() {
  std::lock_guard lock(g_async_mutex);
  return g_async_pool;
}

// Holds at most one connection for an operation and its repeats, and returns it when the operation
// ends, also by an exception. It starts empty, so opening a connection happens inside the retry
// loop and can be repeated too.
struct Lease {
  AsyncPool& pool;
  std::unique_ptr<Connection> conn;
  explicit Lease(AsyncPool& p) : pool(p) {}
  ~Lease() {
    if (conn) pool.release(std::move(conn));
  }
  Connection& get() {
    if (!conn) conn = pool.acquire();
    return *conn;
  }
  // After a failure: a lost connection goes back (and is dropped), the next attempt opens another.
  void after_failure() {
    if (!conn) return;
    conn->rollback();
    // Moving conn out leaves it null, so get() acquires another and the destructor does not
    // release it twice.
    if (conn->broken()) pool.release(std::move(conn));
  }
};

// DB_RETRY_SECONDS, 30 when unset: how long a failing operation is run again before it fails.
std::chrono::milliseconds retry_budget() {
  const char* v = std::getenv("DB_RETRY_SECONDS");
  if (v && *v) {
    char* end = nullptr;
    double secs = std::strtod(v, &end);
    // "1.5" gives 1500 ms. Trailing text, a negative number or more than 3600 falls back to the
    // default. With 0 the first failure is final, because the first pause already passes the
    // deadline.
    if (end && *end == '\0' && secs >= 0 && secs <= 3600) return std::chrono::milliseconds(static_cast<long>(secs * 1000));
  }
  return std::chrono::seconds(30);
}

// Runs `work` whole until it succeeds, fails for good, or the budget is spent.
void run_with_retries(Lease& lease, const std::function<void(Connection&)>& work) {
  auto deadline = std::chrono::steady_clock::now() + retry_budget();
  auto pause = std::chrono::milliseconds(20);
  for (int attempt = 1;; ++attempt) {
    try {
      // work may run several times, so it has to start afresh on each call and not add to results
      // of an earlier one. Exceptions other than DbError are not retried.
      work(lease.get());
      if (attempt > 1) log_line("[DB RETRY] Operação concluída na tentativa " + std::to_string(attempt) + ".");
      return;
    } catch (const DbError& e) {
      // The coming pause is counted in, so the loop does not sleep past the deadline just to fail
      // afterwards.
      if (!retryable_error(e.code()) || std::chrono::steady_clock::now() + pause > deadline) throw;
      if (attempt == 1) log_line(std::string("[DB RETRY] Repetindo a operação: ") + e.what());
      // Rolling back before the pause releases row locks, which matters after a deadlock.
      lease.after_failure();
    }
    std::this_thread::sleep_for(pause);
    // Pauses double up to a limit: 20, 40, 80, 160, 320 and then 500 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(500));
  }
}

// Runs blocking database work on a pool worker while the calling coroutine is suspended. The inner
// coroutine never suspends, so it keeps its worker through all retries and pauses.
asio::awaitable<void> run_on_async_pool(std::function<void(Connection&)> work) {
  auto pool = current_async_pool();
  if (!pool) throw DbError("DB Async Off");
  // The raw pointer is enough for the worker because pool stays in this suspended frame until the
  // work completes; the same holds for the reference to work.
  AsyncPool* raw = pool.get();
  co_await asio::co_spawn(
      raw->threads.get_executor(),
      [raw, &work]() -> asio::awaitable<void> {
        Lease lease(*raw);
        run_with_retries(lease, work);
        co_return;
      },
      asio::use_awaitable);
}

}  // namespace detail

asio::awaitable<void> init_async_pool(int minsize, int maxsize) {
  // The upper bound is settled first because it limits the lower: a request for 20 to 4 becomes 4
  // to 4.
  maxsize = std::clamp(maxsize, 1, 10);
  minsize = std::clamp(minsize, 1, maxsize);
  std::shared_ptr<detail::AsyncPool> pool;
  try {
    pool = std::make_shared<detail::AsyncPool>(minsize, maxsize);
    auto* raw = pool.get();
    co_await asio::co_spawn(
        raw->threads.get_executor(),
        [raw]() -> asio::awaitable<void> {
          std::vector<std::unique_ptr<Connection>> opened;
          // Opened on a worker, so the caller's thread does not wait for the network. The
          // connections enter the pool only when all of them have opened.
          for (int i = 0; i < raw->min; ++i) opened.push_back(open_connection(true));
          std::lock_guard lock(raw->m);
          for (auto& c : opened) raw->idle.push_back({std::move(c), std::chrono::steady_clock::now()});
          raw->created = raw->min;
          co_return;
        },
        asio::use_awaitable);
  } catch (const std::exception& e) {
    log_line(std::string("[DB FATAL] Erro ao criar pool async: ") + e.what());
    // Ends the worker threads of the pool that could not be filled; a pool installed earlier
    // remains in use.
    if (pool) pool->shutdown();
    throw;
  }
  std::shared_ptr<detail::AsyncPool> old;
  {
    std::lock_guard lock(detail::g_async_mutex);
    // Published before the old pool is shut down, so new operations already go to the new one
    // while the old finishes its work.
    old = std::exchange(detail::g_async_pool, pool);
  }
  if (old) old->shutdown();
  log_line("[DB ASYNC] Pool assíncrono iniciado (" + std::to_string(minsize) + " a " + std::to_string(maxsize) +
           " conexões).");
}

asio::awaitable<void> close_async_pool() {
  std::shared_ptr<detail::AsyncPool> pool;
  {
    std::lock_guard lock(detail::g_async_mutex);
    // With the pointer cleared first, later operations fail with "DB Async Off" instead of
    // queueing on a pool that is ending.
    pool = std::exchange(detail::g_async_pool, nullptr);
  }
  if (!pool) co_return;
  // The workers only post their completions back, so waiting here cannot deadlock the caller.
  pool->shutdown();
  log_line("[DB ASYNC] Pool fechado.");
  co_return;
}

// True for this moment only: the pool may close before the caller's next step, so
// run_on_async_pool checks again for itself.
bool async_pool_open() { return detail::current_async_pool() != nullptr; }

}  // namespace tharvik::database
