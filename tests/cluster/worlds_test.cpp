// Two worlds, each its own game_server process, on one account database: a character enters
// only its own world, a login token from either server is accepted once by the other, and bots
// play on both at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "harness.h"

namespace {

using namespace tharvik;
using namespace tharvik::test_harness;

constexpr int CITY_X = 3369, CITY_Y = 2260;

// Writes the data folder a server starts from: 31 by 21 grass tiles around the city, with keys
// from "3354,2250,7" on, a single item and no spells. The streams are closed by the time it
// returns, so a server started afterwards reads whole files.
void write_world(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream m(dir / "custom_map.json");
  m << "{";
  bool first = true;
  for (int x = CITY_X - 15; x <= CITY_X + 15; ++x)
    for (int y = CITY_Y - 10; y <= CITY_Y + 10; ++y) {
      // The comma goes before every tile but the first, because JSON allows none after the last.
      m << (first ? "" : ",") << "\"" << x << "," << y << ",7\":{\"base\":\"grass\"}";
      first = false;
    }
  m << "}";
  std::ofstream(dir / "items.json") << R"({"Gold": {"name": "Gold", "type": "currency", "image_path": "gold.png"}})";
  std::ofstream(dir / "spells.json") << "{}";
}

// Both servers share one database but have their own world name, address, folder and port.
// OneWorldOnTwoServers inherits the suite set-up as well, so these two servers also run, on a new
// database, beside the ones its tests start.
class TwoWorlds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DB_USER")) return;
    std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
    // A random name keeps runs on the same database server apart.
    db_ = "tharvik_worlds_" + std::to_string(rng() % 1000000);
    ASSERT_TRUE(sql("", "CREATE DATABASE `" + db_ + "` CHARACTER SET utf8mb4"));
    base_ = fs::temp_directory_path() / ("tharvik-worlds-" + std::to_string(getpid()));
    const char* names[2] = {"Vesper (EUA)", "Aurora"};
    const char* addresses[2] = {"127.0.0.1", "127.0.0.2"};
    ::setenv("THARVIK_WORLDS", "Vesper (EUA),Aurora", 1);
    // The world name and address are set just before each start, because a server takes the
    // environment it is started with. They are removed after the loop so that servers started
    // later do not inherit them.
    for (int i = 0; i < 2; ++i) {
      fs::path dir = base_ / ("w" + std::to_string(i));
      write_world(dir);
      ::setenv("THARVIK_WORLD_NAME", names[i], 1);
      ::setenv("THARVIK_PUBLIC_ADDRESS", addresses[i], 1);
      port_[i] = free_port();
      server_[i].start(dir, db_, port_[i]);
    }
    ::unsetenv("THARVIK_WORLD_NAME");
    ::unsetenv("THARVIK_PUBLIC_ADDRESS");
  }
  static void TearDownTestSuite() {
    for (int i = 0; i < 2; ++i) {
      if (::testing::UnitTest::GetInstance()->failed_test_count() > 0)
        std::printf("---- game_server %d log ----\n%s\n", i, server_[i].log_text().c_str());
      server_[i].stop();
    }
    // Dropped only after both servers have stopped, so that neither is still using it.
    if (!db_.empty()) sql("", "DROP DATABASE IF EXISTS `" + db_ + "`");
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  void SetUp() override {
    if (!std::getenv("DB_USER")) GTEST_SKIP() << "no database settings (run through scripts/test)";
  }

  // One connection for each message. Without an answer the result is a default-built value, so
  // callers check the status they expect.
  static WireValue request(int w, const WireValue& req) {
    Peer p(port_[w]);
    EXPECT_TRUE(p.connected());
    p.send(req);
    auto r = p.recv();
    return r ? *r : WireValue();
  }
  // `w` is the server asked and `world` the one the character will belong to; they may differ, as
  // with Bia, registered at server 0 for Aurora.
  static void register_at(int w, const std::string& nick, const std::string& world) {
    WireValue r = request(w, WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", nick}, {"e", nick + "@teste.local"},
                                             {"p", "senha123"}, {"sv", world}}));
    EXPECT_EQ(get_str(r, "status"), "OK") << r.debug_string();
  }
  static WireValue login_at(int w, const std::string& nick) {
    return request(w, WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", nick + "@teste.local"}, {"p", "senha123"}}));
  }
  // The handshake's first answer: the player id, or the refusal text.
  static std::string enter(int w, const std::string& nick, const std::string& token) {
    // The connection closes on return, so the session ends with the call while its token stays
    // spent.
    Peer p(port_[w]);
    p.send(WireValue::map({{"u", nick}, {"token", token}}));
    auto r = p.recv();
    return r && r->is_text() ? r->as_text() : std::string("(no answer)");
  }

  static inline Server server_[2];
  static inline int port_[2] = {0, 0};
  static inline std::string db_;
  static inline fs::path base_;
};

// The search may match at position 0 only, so the mark elsewhere in an answer does not count.
bool refused(const std::string& answer) { return answer.rfind("#ERROR#", 0) == 0; }

// The second entry fetches a new token, because the first one has already been presented. The
// refusal must also name the character's own world, so that the player learns where to go.
TEST_F(TwoWorlds, ACharacterEntersOnlyItsOwnWorld) {
  register_at(0, "Ana", "Vesper (EUA)");
  std::string token = get_str(login_at(0, "Ana"), "token");
  std::string there = enter(1, "Ana", token);
  EXPECT_TRUE(refused(there)) << there;
  EXPECT_NE(there.find("Vesper (EUA)"), std::string::npos) << there;
  std::string home = enter(0, "Ana", get_str(login_at(0, "Ana"), "token"));
  EXPECT_FALSE(refused(home)) << home;
}

TEST_F(TwoWorlds, ATokenFromOneServerIsAcceptedOnceByTheOther) {
  // Both servers have reported their worlds by now (they do every few seconds).
  std::this_thread::sleep_for(std::chrono::seconds(4));
  // Registered through the first server for the second world: the second world's address.
  register_at(0, "Bia", "Aurora");
  WireValue login = login_at(0, "Bia");
  ASSERT_EQ(get_str(login, "status"), "OK") << login.debug_string();
  ASSERT_TRUE(get_field(login, "characters").is_list());
  // A reference into `login`, which has to stay alive while it is used.
  const WireValue& summary = get_field(login, "characters").as_list().at(0);
  EXPECT_EQ(get_str(summary, "server_name"), "Aurora");
  // Only the second server was started with this address, so the first must have learned it from
  // the other's report.
  EXPECT_EQ(get_str(summary, "server_ip"), "127.0.0.2");

  std::string token = get_str(login, "token");
  std::string first = enter(1, "Bia", token);
  EXPECT_FALSE(refused(first)) << first;
  // The server that accepted the token is tried first, then the one that issued it.
  for (int w : {1, 0}) {
    std::string again = enter(w, "Bia", token);
    EXPECT_TRUE(refused(again)) << "server " << w << " accepted a used token: " << again;
  }
}

// Two servers of the same world: a character is in at most one of them at a time.
class OneWorldOnTwoServers : public TwoWorlds {
 protected:
  void SetUp() override {
    TwoWorlds::SetUp();
    // A skip in the base's SetUp returns only from that function, so without this check the
    // servers would start anyway.
    if (IsSkipped()) return;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // No periodic stores: only the handover can bring a change made on one server to the other.
    ::setenv("THARVIK_SAVE_SECONDS", "600", 1);
    for (int i = 0; i < 2; ++i) {
      // Each test gets folders of its own, named by the first 12 characters of its name, such as
      // "DropsOnTheGr0". Tests added here must differ within those characters.
      fs::path dir = base_ / (std::string(info->name()).substr(0, 12) + std::to_string(i));
      write_world(dir);
      port[i] = free_port();
      // A session's connection opens before its token is fetched (a password hash, slow on a
      // loaded machine): the first message may come later than the harness's 2 s.
      server[i].extra_env_ = {{"THARVIK_FIRST_MESSAGE_TIMEOUT", "15"}};
      // The same database for both, and no world name set: these servers are expected to take the
      // characters of "Vesper (EUA)".
      server[i].start(dir, db_, port[i]);
    }
    ::unsetenv("THARVIK_SAVE_SECONDS");
  }
  // New servers for each test, since one test kills its own. Only a failed test prints their logs.
  void TearDown() override {
    for (auto& s : server) {
      if (HasFailure()) std::printf("---- game_server log ----\n%s\n", s.log_text().c_str());
      s.stop();
    }
  }
  static std::string token_from(int port, const std::string& nick) {
    Peer p(port);
    p.send(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", nick + "@teste.local"}, {"p", "senha123"}}));
    auto r = p.recv();
    return r ? get_str(*r, "token") : std::string();
  }
  // A session on `peer`: the handshake's answer, then (when admitted) the initial state.
  static std::string handshake(Peer& peer, int port, const std::string& nick, WireValue* state = nullptr) {
    peer.send(WireValue::map({{"u", nick}, {"token", token_from(port, nick)}}));
    // A login that takes a character over is answered only after the other server's save, so this
    // answer gets a longer wait than usual.
    auto r = peer.recv(8);
    std::string answer = r && r->is_text() ? r->as_text() : std::string("(no answer)");
    // A refused session gets no state, so waiting for one would only cost time. With no `state`
    // asked for, the messages stay unread for the caller.
    if (state && !refused(answer))
      if (auto s = peer.state_where([](const WireValue&) { return true; })) *state = *s;
    return answer;
  }
  // Not the base's server_ and port_: register_at reaches those, while the sessions in these tests
  // go to these two.
  Server server[2];
  int port[2] = {0, 0};
};

// The character's x follows the handovers: x is stored at first, x + 1 arrives on the second
// server, and x + 2 returns to the first.
TEST_F(OneWorldOnTwoServers, ALoginOnTheOtherServerTakesTheCharacterOverAfterItsSaveLands) {
  register_at(0, "Caio", "Vesper (EUA)");
  Peer a(port[0]);
  WireValue state;
  std::string id = handshake(a, port[0], "Caio", &state);
  ASSERT_FALSE(refused(id)) << id;
  std::int64_t x = get_int(state["players"][id], "x");
  a.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "RIGHT"}, {"dx", 1}, {"dy", 0}}));
  // The acknowledgement shows that the server has applied the move before the database is read.
  ASSERT_TRUE(a.recv_until([](const WireValue& m) { return get_str(m, "type") == "MOVE_ACK"; }));
  // The old position is still stored, so the x + 1 seen later can only come from the save made at
  // the handover.
  ASSERT_EQ(sql_value(db_, "SELECT x FROM players WHERE username = 'Caio'"), std::to_string(x)) << "not stored yet";

  Peer b(port[1]);
  // The time also covers the login that fetches the token, not just the wait for the other server.
  auto t0 = Clock::now();
  WireValue there;
  std::string id_b = handshake(b, port[1], "Caio", &there);
  double waited = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_FALSE(refused(id_b)) << id_b;
  EXPECT_LT(waited, 5.0) << "within the client's wait";
  EXPECT_EQ(get_int(there["players"][id_b], "x"), x + 1) << "the first server's save landed before the load";
  EXPECT_TRUE(a.recv_until([](const WireValue& m) { return get_str(m, "type") == "KICK"; })) << "the first session ends";

  // A third login, back on the first server, takes it back the same way; leaving lets go.
  b.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "RIGHT"}, {"dx", 1}, {"dy", 0}}));
  ASSERT_TRUE(b.recv_until([](const WireValue& m) { return get_str(m, "type") == "MOVE_ACK"; }));
  // The first server held this character at x + 1 before, so x + 2 shows that it loads the row
  // again instead of using what it had.
  Peer again(port[0]);
  WireValue back;
  std::string id_again = handshake(again, port[0], "Caio", &back);
  ASSERT_FALSE(refused(id_again)) << id_again;
  EXPECT_EQ(get_int(back["players"][id_again], "x"), x + 2);
  again.close();
  // The server notices the closed connection in its own time, so the claim is polled for up to 10
  // s. The check after the loop turns a time-out into a failure.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline && sql_value(db_, "SELECT COUNT(*) FROM character_claims WHERE username = 'Caio'") != "0")
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sql_value(db_, "SELECT COUNT(*) FROM character_claims WHERE username = 'Caio'"), "0") << "left: no claim";
  // Read without a further wait: once the claim is gone, the position must already be stored.
  EXPECT_EQ(sql_value(db_, "SELECT x FROM players WHERE username = 'Caio'"), std::to_string(x + 2));
}

// What a character dropped on one server is stored with it until someone takes it: moving to
// the other server, it goes along instead of also staying on the first server's ground.
TEST_F(OneWorldOnTwoServers, DropsOnTheGroundGoAlongInsteadOfStayingBehind) {
  register_at(0, "Eli", "Vesper (EUA)");
  register_at(0, "Fabi", "Vesper (EUA)");
  // Written straight into the row before the first login, so the server loads the sword with the
  // character.
  ASSERT_TRUE(sql(db_, R"(UPDATE players SET inventory = '[{"name": "Espada", "type": "weapon"}]' WHERE username = 'Eli')"));
  // Counts swords in both kinds of list: an inventory entry is the item itself, while one on the
  // ground may hold it under "item". The value has to be a list, which is why the conditions on
  // "loot" check that first.
  auto swords = [](const WireValue& list) {
    int n = 0;
    for (const auto& e : list.as_list()) {
      const WireValue& item = e.is_map() && e.contains("item") ? e["item"] : e;
      if (item.is_map() && get_str(item, "name") == "Espada") ++n;
    }
    return n;
  };
  // The watcher stays on the first server, because Eli's session there ends with the handover and
  // could not show what is left on the ground.
  Peer a(port[0]), watcher(port[0]);
  ASSERT_FALSE(refused(handshake(a, port[0], "Eli")));
  ASSERT_FALSE(refused(handshake(watcher, port[0], "Fabi")));
  a.send(WireValue::list({"DROP_ITEM", WireValue::list({0, 1})}));
  // The drop has to be seen before Eli logs in elsewhere; otherwise the handover could come first
  // and prove nothing.
  ASSERT_TRUE(watcher.state_where([&](const WireValue& m) { return m["loot"].is_list() && swords(m["loot"]) == 1; }))
      << "the sword lies where Eli stands";

  Peer b(port[1]);
  WireValue there;
  std::string id_b = handshake(b, port[1], "Eli", &there);
  ASSERT_FALSE(refused(id_b)) << id_b;
  // Exactly one: 0 would be a lost sword and 2 a copied one.
  EXPECT_EQ(swords(there["players"][id_b]["inventory"]), 1) << "the sword came along";
  EXPECT_TRUE(watcher.state_where([&](const WireValue& m) { return m["loot"].is_list() && swords(m["loot"]) == 0; }))
      << "and left the first server's ground";
}

// The server dies while it still holds Dora's claim. A claim let go on the way out would admit her
// at once, and the first expectation would fail.
TEST_F(OneWorldOnTwoServers, AKilledServersClaimLapses) {
  register_at(0, "Dora", "Vesper (EUA)");
  Peer a(port[0]);
  std::string id = handshake(a, port[0], "Dora");
  ASSERT_FALSE(refused(id)) << id;
  server[0].kill_hard();
  // While the dead server still looks alive, the character is not taken from it...
  Peer first(port[1]);
  std::string answer = handshake(first, port[1], "Dora");
  // The text is checked too, so that a refusal for some other reason does not pass.
  EXPECT_TRUE(refused(answer) && answer.find("em uso") != std::string::npos) << answer;
  // ...but once it has not been seen for a while, it is.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  // Every try opens a new connection and fetches a new token, so nothing from a refused attempt is
  // used again. The loop has no pause of its own; each login sets its pace.
  while (refused(answer) && Clock::now() < deadline) {
    Peer p(port[1]);
    answer = handshake(p, port[1], "Dora");
  }
  EXPECT_FALSE(refused(answer)) << answer;
}

TEST_F(TwoWorlds, BotsPlayOnBothWorldsAtOnce) {
  // The world stands in single quotes because the space and parentheses in "Vesper (EUA)" would
  // mean something to the shell.
  auto bots = [](int w, const char* world, const char* prefix) {
    return std::string(GAME_BOT_BIN) + " --port " + std::to_string(port_[w]) + " --bots 4 --seconds 6 --prefix " +
           prefix + " --world '" + world + "' >/dev/null 2>&1";
  };
  std::string both = "(" + bots(0, "Vesper (EUA)", "vesp") + "; echo $? >'" + (base_ / "rc0").string() + "') & (" +
                     bots(1, "Aurora", "auro") + "; echo $? >'" + (base_ / "rc1").string() + "'); wait";
  // Both groups run at once and each writes its exit code to its own file. The final `wait`
  // succeeds whatever the bots returned, so this checks only that the shell ran; the files hold
  // the results.
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (const char* f : {"rc0", "rc1"}) {
    std::ifstream in(base_ / f);
    // A missing or empty file leaves this at -1, so a group that never finished counts as failed.
    int rc = -1;
    in >> rc;
    EXPECT_EQ(rc, 0) << f << ": a bot was refused or dropped";
  }
  EXPECT_EQ(sql_value(db_, "SELECT COUNT(*) FROM players WHERE username LIKE 'auro%' AND server_name = 'Aurora'"), "4");
}

}  // namespace

namespace {

// The same two worlds on a three-node cluster, one node killed and restarted while bots play.
TEST(TwoWorldsOnACluster, BotsKeepPlayingAndLoggingInWhileANodeIsKilledAndRestarted) {
  if (!fs::exists("/usr/lib/galera/libgalera_smm.so")) GTEST_SKIP() << "galera-4 is not installed";
  // Everything the cluster and the servers write goes under this folder, and the process id keeps
  // runs apart.
  fs::path base = fs::temp_directory_path() / ("tharvik-worlds-cluster-" + std::to_string(getpid()));
  fs::create_directories(base);
  std::string env = "THARVIK_CLUSTER_DIR='" + (base / "db").string() + "' THARVIK_ENV_FILE='" + (base / ".env").string() + "' ";
  std::string cluster = env + "'" THARVIK_SOURCE_DIR "/scripts/cluster' ";
  std::string log = " >>'" + (base / "cluster.log").string() + "' 2>&1";
  // Stopped however the test ends, a failed start included.
  struct StopCluster {
    // Built before the start is checked, so its destructor also runs when that assertion returns
    // early.
    std::string command;
    ~StopCluster() { std::system(command.c_str()); }
  } stop_cluster{cluster + "stop" + log};
  ASSERT_EQ(std::system((cluster + "start" + log).c_str()), 0) << "see " << base;
  // The cluster's .env is loaded over this process's own settings, so the old ones are kept here
  // and put back at the end.
  std::map<std::string, std::string> saved;
  for (const char* k : {"DB_HOST", "DB_PORT", "DB_HOSTS", "DB_USER", "DB_PASS", "DB_NAME"})
    if (const char* v = std::getenv(k)) saved[k] = v;
  {
    std::ifstream in(base / ".env");
    std::string line;
    while (std::getline(in, line))
      if (auto eq = line.find('='); eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  Server servers[2];
  int ports[2];
  // The bots' command lines use these names again, so each group asks for the world its server was
  // started with.
  const char* names[2] = {"Vesper (EUA)", "Aurora"};
  ::setenv("THARVIK_WORLDS", "Vesper (EUA),Aurora", 1);
  for (int i = 0; i < 2; ++i) {
    fs::path dir = base / ("w" + std::to_string(i));
    write_world(dir);
    ::setenv("THARVIK_WORLD_NAME", names[i], 1);
    ports[i] = free_port();
    servers[i].start(dir, "tharvik", ports[i]);
  }
  ::unsetenv("THARVIK_WORLD_NAME");
  // Each group writes its output and its exit code to files named by its prefix, so the four
  // groups do not overwrite one another.
  auto bots = [&](int w, const std::string& prefix, int seconds) {
    return std::string(GAME_BOT_BIN) + " --port " + std::to_string(ports[w]) + " --bots 4 --seconds " +
           std::to_string(seconds) + " --prefix " + prefix + " --world '" + names[w] + "' >'" +
           (base / (prefix + ".log")).string() + "' 2>&1; echo $? >'" + (base / (prefix + ".rc")).string() + "'";
  };
  // First bots play through the whole outage; the second ones log in while the node is down.
  std::string run = "(" + bots(0, "vesp", 14) + ") & (" + bots(1, "auro", 14) + ") & sleep 3; " + cluster + "kill 1" +
                    log + "; sleep 1; (" + bots(0, "vesq", 5) + ") & (" + bots(1, "aurp", 5) + ") & sleep 2; " + cluster +
                    "start-node 1" + log + "; wait";
  // The 14 s groups start first, node 1 is killed after 3 s, the 5 s groups join a second later,
  // and the node is started again about 2 s after that. The last `wait` returns when every group
  // has written its exit code.
  std::system(run.c_str());
  {
    // The bots' success means little unless the node really went down and came back, so the log
    // must show both.
    std::ifstream l(base / "cluster.log");
    std::string text((std::istreambuf_iterator<char>(l)), std::istreambuf_iterator<char>());
    auto killed = text.find("node 1 killed");
    EXPECT_NE(killed, std::string::npos) << text;
    // Searched from the kill onwards, because an earlier message about the first start must not
    // count as the restart.
    EXPECT_NE(text.find("node 1 running", killed == std::string::npos ? 0 : killed), std::string::npos) << text;
  }
  for (const char* p : {"vesp", "auro", "vesq", "aurp"}) {
    std::ifstream in(base / (std::string(p) + ".rc"));
    int rc = -1;
    in >> rc;
    std::ifstream l(base / (std::string(p) + ".log"));
    std::string text((std::istreambuf_iterator<char>(l)), std::istreambuf_iterator<char>());
    // The group's own output goes into the message, since its folder is removed at the end.
    EXPECT_EQ(rc, 0) << p << ": a bot was refused, dropped or unanswered:\n" << text;
  }
  for (auto& s : servers) s.stop();  // every character saved on the way out
  std::string counts;
  if (FILE* f = ::popen((cluster + "count \"SELECT COUNT(*) FROM players\"").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) counts += buf;
    ::pclose(f);
  }
  // Four groups of four bots make 16 characters, and each line is a node's number and its count.
  EXPECT_EQ(counts, "1 16\n2 16\n3 16\n") << "every node, the restarted one too, holds every character";
  if (::testing::Test::HasFailure()) {
    for (auto& s : servers) std::printf("---- game_server log ----\n%s\n", s.log_text().c_str());
    // The restarted node's own account of its restart.
    std::ifstream in(base / "db" / "n1" / "error.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log can hold an earlier start as well, so the last one is looked for; if there is none,
    // the whole log is printed.
    const auto from = text.rfind("starting as process");
    std::printf("---- node 1 error.log since its restart ----\n%s\n", text.substr(from == std::string::npos ? 0 : from).c_str());
  }
  // The nodes' files are in this folder and the command's own log is redirected into it, so the
  // stop has to come before the removal.
  std::system(stop_cluster.command.c_str());  // before its folder goes
  // A setting that was absent before is removed, so later tests do not look for a cluster that is
  // gone.
  for (const char* k : {"DB_HOST", "DB_PORT", "DB_HOSTS", "DB_USER", "DB_PASS", "DB_NAME"}) {
    if (auto it = saved.find(k); it != saved.end()) ::setenv(k, it->second.c_str(), 1);
    else ::unsetenv(k);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
