// The game master's forced save and reload from the database on the real game_server and
// MariaDB, with the regular store of every player held off, and the real client training at a
// dummy under the suite's X server.
#include <sstream>

#include <nlohmann/json.hpp>

#include "server_fixture.h"

namespace {

constexpr int PREMIUM_X = 3358, PREMIUM_Y = 2256;  // within reach of the orbcoin merchant
constexpr int DX = CITY_X - 10, DY = CITY_Y + 10;  // the world's training dummy

class GmSaveTraining : public GameServerTest {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DB_USER")) return;
    saved_env_ = server_.extra_env_;
    // No store on its own while these tests run: what reaches the database, a test asked for.
    server_.extra_env_ = {{"THARVIK_SAVE_SECONDS", "3600"}};
    std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
    db_ = "tharvik_gm_" + std::to_string(rng() % 1000000);
    dir_ = fs::temp_directory_path() / ("tharvik-gm-test-" + std::to_string(getpid()));
    write_world(dir_);
    std::ofstream(dir_ / "items.json") << R"({
 "Gold": {"name": "Gold", "type": "currency"},
 "Elmo de Hydra": {"name": "Elmo de Hydra", "type": "armor", "slot": "head", "price": 6000, "price_orbcoins": 1000},
 "Training Wand Sword": {"name": "Training Wand Sword", "type": "training_wand", "weight": 0.5}
})";
    ASSERT_TRUE(sql("", "CREATE DATABASE `" + db_ + "` CHARACTER SET utf8mb4"));
    port_ = free_port();
    server_.start(dir_, db_, port_);
  }
  static void TearDownTestSuite() {
    GameServerTest::TearDownTestSuite();
    server_.extra_env_ = saved_env_;
  }

  static WireValue gm(const char* action, const std::string& target = {}) {
    return WireValue::map({{"cmd", "GM_ACTION"}, {"action", action}, {"target", target}});
  }
  // Returns once the server has handled everything `p` sent before.
  static void sync(Peer& p) {
    std::ostringstream ping;
    ping << "PING_" << ++pings_ << ".5";
    p.send(WireValue(ping.str()));
    EXPECT_TRUE(p.recv_until([&](const WireValue& m) { return get_str(m, "type") == "PONG"; }));
  }
  static std::string db_cell(const std::string& nick, const std::string& column) {
    auto r = rows(db_, "SELECT " + column + " FROM players WHERE username='" + nick + "'");
    return r.empty() ? std::string("?") : r[0][0];
  }
  static std::size_t log_count(const std::string& s) {
    std::string log = server_.log_text();
    std::size_t n = 0;
    for (std::size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1)) ++n;
    return n;
  }

  static inline std::vector<std::pair<std::string, std::string>> saved_env_;
  static inline int pings_ = 0;
};

TEST_F(GmSaveTraining, TheForcedSaveStoresEveryOnlinePlayerAtOnceFromRankFive) {
  std::string dora = account("Dora"), caio = account("Caio"), pia = account("Pia"), rui = account("Rui");
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=5 WHERE username='Dora'"));
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=4 WHERE username='Caio'"));
  ASSERT_TRUE(sql(db_, "UPDATE players SET x=" + std::to_string(CITY_X + 2) + " WHERE username='Pia'"));
  ASSERT_TRUE(sql(db_, "UPDATE players SET x=" + std::to_string(CITY_X + 4) + " WHERE username='Rui'"));
  Peer g5(port_), g4(port_), p(port_), r(port_);
  ASSERT_FALSE(enter(g5, "Dora", dora).empty());
  ASSERT_FALSE(enter(g4, "Caio", caio).empty());
  ASSERT_FALSE(enter(p, "Pia", pia).empty());
  ASSERT_FALSE(enter(r, "Rui", rui).empty());
  // Progress the regular store would only write in an hour: a step north each.
  for (Peer* peer : {&p, &r}) {
    peer->send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "UP"}, {"dx", 0}, {"dy", -1}}));
    ASSERT_TRUE(peer->recv_until([](const WireValue& m) { return get_str(m, "type") == "MOVE_ACK"; }));
  }
  const std::string before = std::to_string(CITY_Y), after = std::to_string(CITY_Y - 1);
  ASSERT_EQ(db_cell("Pia", "y"), before);

  // Rank 4 sees no forced save in its panel, and the server carries none out for it.
  g4.send(gm("TRIGGER_AUTOSAVE"));
  sync(g4);
  EXPECT_FALSE(eventually([&] { return db_cell("Pia", "y") != before || db_cell("Rui", "y") != before; }, 1.5));

  g5.send(gm("TRIGGER_AUTOSAVE"));
  EXPECT_TRUE(eventually([&] { return db_cell("Pia", "y") == after && db_cell("Rui", "y") == after; }))
      << "Pia y=" << db_cell("Pia", "y") << ", Rui y=" << db_cell("Rui", "y");
}

TEST_F(GmSaveTraining, AReloadBringsTheOperatorsVipAndOrbcoinsAndKeepsWhatIsNotStoredYet) {
  std::string gerson = account("Gerson"), lauro = account("Lauro"), olga = account("Olga");
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=3 WHERE username='Gerson'"));
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=2 WHERE username='Lauro'"));
  ASSERT_TRUE(sql(db_, "UPDATE players SET orbcoins=2000, is_vip=0, vip_expires_at=0, inventory='[]', x=" +
                           std::to_string(PREMIUM_X) + ", y=" + std::to_string(PREMIUM_Y) + " WHERE username='Olga'"));
  Peer g(port_), low(port_), o(port_);
  ASSERT_FALSE(enter(g, "Gerson", gerson).empty());
  ASSERT_FALSE(enter(low, "Lauro", lauro).empty());
  std::string oid = enter(o, "Olga", olga);
  ASSERT_FALSE(oid.empty());
  auto olga_where = [&](const std::function<bool(const WireValue&)>& pred, double seconds) {
    return o.state_where([&](const WireValue& m) { return pred(m["players"][oid]); }, seconds);
  };
  auto helmets = [](const WireValue& me) {
    int n = 0;
    for (const auto& it : me["inventory"].as_list()) n += get_str(it, "name") == "Elmo de Hydra";
    return n;
  };

  // Not stored yet: a helmet bought for 1000 of the 2000 orbcoins.
  o.send(WireValue::list({"BUY_ITEM", WireValue::list({"Elmo de Hydra", 1})}));
  ASSERT_TRUE(olga_where([](const WireValue& me) { return get_int(me, "orbcoins") == 1000; }, 5));
  ASSERT_EQ(db_cell("Olga", "orbcoins"), "2000");
  // The operator's change, by hand in the database: VIP status and 500 orbcoins more.
  ASSERT_TRUE(sql(db_, "UPDATE players SET is_vip=1, vip_expires_at=4102444800, orbcoins=orbcoins+500 WHERE username='Olga'"));

  // A rank too low, or a name not in the world, reloads nothing.
  low.send(gm("RELOAD_PLAYER", "Olga"));
  g.send(gm("RELOAD_PLAYER", "Ninguem"));
  sync(low);
  sync(g);
  EXPECT_FALSE(olga_where([](const WireValue& me) { return get_bool(me, "is_vip"); }, 1.0));
  EXPECT_EQ(log_count("recarregado do banco"), 0u);

  // The operator's 500 come on top of what the player holds now: the purchase is neither
  // refunded nor lost, and the reload then stores the whole record.
  g.send(gm("RELOAD_PLAYER", "olga"));
  auto reloaded = olga_where([](const WireValue& me) { return get_bool(me, "is_vip"); }, 5);
  ASSERT_TRUE(reloaded) << server_.log_text();
  const WireValue& me = (*reloaded)["players"][oid];
  EXPECT_EQ(get_int(me, "orbcoins"), 1500);
  EXPECT_EQ(get_int(me, "vip_expires_at"), 4102444800);
  EXPECT_EQ(helmets(me), 1);
  EXPECT_TRUE(eventually([&] { return db_cell("Olga", "orbcoins") == "1500"; })) << db_cell("Olga", "orbcoins");
  EXPECT_NE(db_cell("Olga", "inventory").find("Elmo de Hydra"), std::string::npos);
  EXPECT_EQ(db_cell("Olga", "is_vip"), "1");

  // Again with nothing changed by hand: nothing is added twice. Then the VIP taken away by hand.
  g.send(gm("RELOAD_PLAYER", "Olga"));
  ASSERT_TRUE(eventually([&] { return log_count("recarregado do banco") == 2; }));
  sync(o);
  auto same = o.state_where([](const WireValue&) { return true; });
  ASSERT_TRUE(same);
  EXPECT_EQ(get_int((*same)["players"][oid], "orbcoins"), 1500);
  ASSERT_TRUE(sql(db_, "UPDATE players SET is_vip=0, vip_expires_at=0, orbcoins=orbcoins-200 WHERE username='Olga'"));
  g.send(gm("RELOAD_PLAYER", "Olga"));
  auto revoked = olga_where([](const WireValue& me) { return !get_bool(me, "is_vip"); }, 5);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(get_int((*revoked)["players"][oid], "orbcoins"), 1300);
  EXPECT_EQ(get_int((*revoked)["players"][oid], "vip_expires_at"), 0);
}

// The real client: a player who is not VIP presses the dummy beside it and is refused; the
// operator makes it VIP and a game master reloads it; the press then opens the training
// window, a press on the wand in the inventory places it, AUTO switches training on, the server
// trains, and closing the window switches it off first.
TEST_F(GmSaveTraining, TheRealClientTrainsAtADummyOnceVip) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display, xdotool and ImageMagick";
  std::string token = account("Tiago"), gm_token = account("Gilda");
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=5 WHERE username='Gilda'"));
  ASSERT_TRUE(sql(db_, "UPDATE players SET is_vip=0, proficiencies='{}', x=" + std::to_string(DX) + ", y=" +
                           std::to_string(DY + 1) + ", inventory='[{\"name\": \"Training Wand Sword\", \"type\": "
                           "\"training_wand\", \"unique_id\": \"tw-t\"}]' WHERE username='Tiago'"));
  Peer watcher(port_);
  ASSERT_FALSE(enter(watcher, "Gilda", gm_token).empty());
  std::ofstream(dir_ / "settings.json") << R"({"show_chat_window": false})";
  RealClient client(dir_, port_, "800x600", "Tiago", token);
  ASSERT_GT(client.pid(), 0);
  auto tiago_where = [&](const std::function<bool(const WireValue&)>& pred, double seconds) {
    return watcher.state_where([&](const WireValue& m) {
      const WireValue* p = player_named(m, "Tiago");
      return p && pred(*p);
    }, seconds).has_value();
  };
  if (!tiago_where([](const WireValue&) { return true; }, 15)) {
    client.stop();
    FAIL() << "the client never entered the world:\n" << client.log();
  }
  ASSERT_TRUE(client.find_window()) << client.log();
  const std::string& wid = client.window();
  auto x = [&](const std::string& args) { return client.xdotool(args); };
  auto click = [&](int px, int py) {
    x("mousemove --window " + wid + " " + std::to_string(px) + " " + std::to_string(py) + " sleep 0.15 click 1 sleep 0.15");
  };
  fs::path shots_dir = fs::path(env_or("THARVIK_BUILD_DIR", dir_.c_str())) / "tests" / "server" / "screenshots";
  fs::create_directories(shots_dir);
  auto shot = [&](const std::string& name) {
    fs::path png = shots_dir / (name + ".png");
    return client.shot(png);
  };
  auto shown = [&](const std::string& name, const std::function<bool(const fs::path&)>& ok, fs::path& png) {
    for (int i = 0; i < 30; ++i) {
      png = shot(name);
      if (ok(png)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  // At 800 x 600 the player's tile is the window's centre and the dummy the tile above it; the
  // inventory is at (460, 100) and the training window beside it at (155, 100): its background
  // below the title, the wand slot (285, 170), AUTO (245, 260) and the close button (430, 105).
  auto training_open = [&](const fs::path& png) { return pixels_of(png, 160, 140, 100, 20, "#28282D") > 1000; };
  auto refusal_red = [&](const fs::path& png) { return pixels_of(png, 300, 110, 260, 160, "#FF3232"); };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int red_before = refusal_red(shot("training_before"));

  // Not VIP: "Exclusivo para VIPs!" rises in red over the press, and no window opens.
  click(400, 268);
  fs::path refused;
  EXPECT_TRUE(shown("training_refused", [&](const fs::path& png) { return refusal_red(png) > red_before + 30; }, refused))
      << refused;
  EXPECT_FALSE(training_open(refused)) << refused;

  // The operator makes the player VIP in the database; the game master's reload brings it in.
  ASSERT_TRUE(sql(db_, "UPDATE players SET is_vip=1, vip_expires_at=4102444800 WHERE username='Tiago'"));
  watcher.send(gm("RELOAD_PLAYER", "Tiago"));
  ASSERT_TRUE(tiago_where([](const WireValue& me) { return get_bool(me, "is_vip"); }, 5)) << server_.log_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the refusal has faded

  click(400, 268);
  fs::path window;
  EXPECT_TRUE(shown("training_window", training_open, window)) << window << "\n" << client.log();
  // The wand from the inventory's first slot onto the stand; "Vazio" gives way to its icon.
  click(492, 370);
  fs::path placed;
  EXPECT_TRUE(shown("training_wand_set", [&](const fs::path& png) { return pixels_of(png, 289, 174, 32, 32, "#C8C8C8") > 500; },
                    placed))
      << "no wand on the stand in " << placed << "\n" << client.log();
  click(305, 280);
  EXPECT_TRUE(tiago_where([](const WireValue& me) { return get_bool(me, "training_active"); }, 5))
      << "AUTO did not switch training on\n" << client.log();
  fs::path on;
  EXPECT_TRUE(shown("training_auto_on", [&](const fs::path& png) { return pixels_of(png, 247, 262, 116, 36, "#009600") > 1000; }, on))
      << on;

  // The training hits raise the sword proficiency; the forced save shows it in the database.
  bool trained = eventually([&] {
    watcher.send(gm("TRIGGER_AUTOSAVE"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto prof = nlohmann::json::parse(db_cell("Tiago", "proficiencies"), nullptr, false);
    if (!prof.is_object() || !prof.contains("sword") || !prof["sword"].is_object()) return false;
    return prof["sword"].value("xp", 0.0) + 100 * prof["sword"].value("level", 0.0) > 0;
  }, 15);
  EXPECT_TRUE(trained) << "proficiencies stored: " << db_cell("Tiago", "proficiencies");
  // On the stand the wand is still stored with the player: a crash now would not lose it.
  EXPECT_NE(db_cell("Tiago", "inventory").find("tw-t"), std::string::npos) << db_cell("Tiago", "inventory");
  shot("training_running");

  // Closing the window while training runs switches it off first.
  click(440, 110);
  EXPECT_TRUE(tiago_where([](const WireValue& me) { return !get_bool(me, "training_active"); }, 5)) << client.log();
  fs::path closed;
  EXPECT_TRUE(shown("training_closed", [&](const fs::path& png) { return !training_open(png); }, closed)) << closed;
  client.stop();
  EXPECT_EQ(client.log().find("[NET INIT ERROR]"), std::string::npos) << client.log();
}

}  // namespace
