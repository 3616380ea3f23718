// Two worlds, each its own game_server process, on one account database: a character enters
// only its own world, a login token from either server is accepted once by the other, and bots
// play on both at once.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "harness.h"

namespace {

using namespace tharvik;
using namespace tharvik::test_harness;

constexpr int CITY_X = 3369, CITY_Y = 2260;

void write_world(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream m(dir / "custom_map.json");
  m << "{";
  bool first = true;
  for (int x = CITY_X - 15; x <= CITY_X + 15; ++x)
    for (int y = CITY_Y - 10; y <= CITY_Y + 10; ++y) {
      m << (first ? "" : ",") << "\"" << x << "," << y << ",7\":{\"base\":\"grass\"}";
      first = false;
    }
  m << "}";
  std::ofstream(dir / "items.json") << R"({"Gold": {"name": "Gold", "type": "currency", "image_path": "gold.png"}})";
  std::ofstream(dir / "spells.json") << "{}";
}

class TwoWorlds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DB_USER")) return;
    std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
    db_ = "tharvik_worlds_" + std::to_string(rng() % 1000000);
    ASSERT_TRUE(sql("", "CREATE DATABASE `" + db_ + "` CHARACTER SET utf8mb4"));
    base_ = fs::temp_directory_path() / ("tharvik-worlds-" + std::to_string(getpid()));
    const char* names[2] = {"Vesper (EUA)", "Aurora"};
    const char* addresses[2] = {"127.0.0.1", "127.0.0.2"};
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
    if (!db_.empty()) sql("", "DROP DATABASE IF EXISTS `" + db_ + "`");
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  void SetUp() override {
    if (!std::getenv("DB_USER")) GTEST_SKIP() << "no database settings (run through scripts/test)";
  }

  static WireValue request(int w, const WireValue& req) {
    Peer p(port_[w]);
    EXPECT_TRUE(p.connected());
    p.send(req);
    auto r = p.recv();
    return r ? *r : WireValue();
  }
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

bool refused(const std::string& answer) { return answer.rfind("#ERROR#", 0) == 0; }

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
  const WireValue& summary = get_field(login, "characters").as_list().at(0);
  EXPECT_EQ(get_str(summary, "server_name"), "Aurora");
  EXPECT_EQ(get_str(summary, "server_ip"), "127.0.0.2");

  std::string token = get_str(login, "token");
  std::string first = enter(1, "Bia", token);
  EXPECT_FALSE(refused(first)) << first;
  for (int w : {1, 0}) {
    std::string again = enter(w, "Bia", token);
    EXPECT_TRUE(refused(again)) << "server " << w << " accepted a used token: " << again;
  }
}

TEST_F(TwoWorlds, BotsPlayOnBothWorldsAtOnce) {
  auto bots = [](int w, const char* world, const char* prefix) {
    return std::string(GAME_BOT_BIN) + " --port " + std::to_string(port_[w]) + " --bots 4 --seconds 6 --prefix " +
           prefix + " --world '" + world + "' >/dev/null 2>&1";
  };
  std::string both = "(" + bots(0, "Vesper (EUA)", "vesp") + "; echo $? >'" + (base_ / "rc0").string() + "') & (" +
                     bots(1, "Aurora", "auro") + "; echo $? >'" + (base_ / "rc1").string() + "'); wait";
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (const char* f : {"rc0", "rc1"}) {
    std::ifstream in(base_ / f);
    int rc = -1;
    in >> rc;
    EXPECT_EQ(rc, 0) << f << ": a bot was refused or dropped";
  }
  EXPECT_EQ(sql_value(db_, "SELECT COUNT(*) FROM players WHERE username LIKE 'auro%' AND server_name = 'Aurora'"), "4");
}

}  // namespace
