// The game server under hostile clients, crashes and a failing database: no duplicated items,
// no lost progress, bans that hold, no cheap denial of service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>

#include "server_fixture.h"
#include "persistence/database.h"

namespace {

// A raw idle connection from a given loopback address (no io_context: thousands of them).
int raw_connect(int port, const std::string& from) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<unsigned short>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Totals of every item (by name, quantities summed) and of gold over the given characters.
std::map<std::string, std::int64_t> totals(const std::string& db, const std::string& like) {
  std::map<std::string, std::int64_t> t;
  for (const auto& r : rows(db, "SELECT inventory, gold FROM players WHERE username LIKE '" + like + "'")) {
    t["(gold)"] += std::atoll(r[1].c_str());
    auto inv = tharvik::database::parse_json_text(r[0]);
    if (!inv) continue;
    for (const auto& item : inv->as_list()) t[get_str(item, "name")] += std::max<std::int64_t>(1, get_int(item, "quantity", 1));
  }
  return t;
}

class Hardening : public GameServerTest {
 protected:
  static void SetUpTestSuite() {
    // Everyone is stored every second; launcher requests are limited per address.
    server_.extra_env_ = {{"THARVIK_SAVE_SECONDS", "1"}, {"THARVIK_LOGINS_PER_SECOND", "5"},
                          {"THARVIK_FIRST_MESSAGE_TIMEOUT", "10"}};
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);  // the server inherits it too
    GameServerTest::SetUpTestSuite();
  }
  static std::string player_id_named(const WireValue& state, const std::string& name) {
    for (const auto& e : state["players"].as_map())
      if (get_str(e.value, "username") == name) return std::string(e.key);
    return {};
  }
};

TEST_F(Hardening, OneCharacterIsInTheWorldOnceWhateverSpellingIsTyped) {
  std::string t1 = account("Rafael");
  auto a = std::make_unique<Peer>(port_);
  std::string ida = enter(*a, "Rafael", t1);
  ASSERT_FALSE(ida.empty());
  // Another spelling the database takes for the same row takes the character over, as a second
  // login of the same name does: it is never a second copy.
  for (const char* spelling : {"rafael", "RAFAEL", "Rafaél"}) {
    std::string token = login("Rafael@teste.local", "senha123").token;
    auto b = std::make_unique<Peer>(port_);
    WireValue st;
    std::string idb = enter(*b, spelling, token, &st);
    ASSERT_EQ(idb, ida) << spelling;
    EXPECT_EQ(get_str(st["players"][idb], "username"), "Rafael");
    EXPECT_TRUE(a->closed_by_server(3)) << spelling;
    a = std::move(b);
  }
  // Padding and invisible characters name nobody.
  for (std::string bad : {std::string("Rafael "), std::string("Raf\u200Bael"), std::string(" Rafael"),
                          std::string("Rafael") + std::string(100000, ' ')}) {
    Peer c(port_);
    c.send(WireValue::map({{"u", bad}, {"token", login("Rafael@teste.local", "senha123").token}}));
    auto r = c.recv();
    EXPECT_TRUE(!r || (r->is_text() && r->as_text().rfind("#ERROR#", 0) == 0)) << bad.size();
  }
  // Registration stores the canonical spelling and refuses a name taken under another one.
  WireValue r = register_account("Jose\u0301 Lima", "joselima@teste.local", "senha123");
  ASSERT_EQ(get_str(r, "status"), "OK") << r.debug_string();
  EXPECT_EQ(rows(db_, "SELECT COUNT(*) FROM players WHERE username = 'José Lima' AND CHAR_LENGTH(username) = 9")[0][0], "1");
  EXPECT_EQ(get_str(register_account("jose lima", "outro.jose@teste.local", "senha123"), "status"), "ERROR");
  int n = 0;
  for (const char* bad : {"Ze\u200Bca", "Ze\u202Eca", "Ze\u0085ca", "Ze\u009Bca", "Ze\x1b[1mca"})
    EXPECT_EQ(get_str(register_account(bad, "zeca" + std::to_string(++n) + "@teste.local", "senha123"), "status"), "ERROR")
        << bad;
}

TEST_F(Hardening, AForeignTokenLearnsNothingOfABanAndUnknownWorldsAreNotStored) {
  std::string mine = account("Sergio");
  account("Tania");
  ASSERT_TRUE(sql(db_, "UPDATE players SET is_banned=1, ban_reason='Motivo secreto' WHERE username='Tania'"));
  Peer p(port_);
  p.send(WireValue::map({{"u", "Tania"}, {"token", mine}}));
  auto r = p.recv();
  ASSERT_TRUE(r && r->is_text());
  EXPECT_EQ(r->as_text().rfind("#ERROR#", 0), 0u) << r->as_text();
  EXPECT_EQ(r->as_text().find("secreto"), std::string::npos);

  register_account("Ulisses", "ulisses@teste.local", "senha123");
  WireValue req = WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", "Valeria"}, {"e", "valeria@teste.local"},
                                  {"p", "senha123"}, {"sv", "Mundo Inventado"}});
  ASSERT_EQ(get_str(request(req), "status"), "OK");
  EXPECT_EQ(rows(db_, "SELECT server_name FROM players WHERE username='Valeria'")[0][0], "Vesper (EUA)");
}

TEST_F(Hardening, KicksAndBansCloseTheConnectionAndAreStoredAtOnce) {
  std::string gm_token = account("Wagner");
  std::string target_token = account("Xenia");
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=3 WHERE username='Wagner'"));
  Peer gm(port_), target(port_);
  ASSERT_FALSE(enter(gm, "Wagner", gm_token).empty());
  ASSERT_FALSE(enter(target, "Xenia", target_token).empty());
  // The target's client ignores the KICK message: the server closes the connection anyway.
  gm.send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "BAN_PLAYER"}, {"target", "Xenia"}, {"reason", "Uso de bot"}}));
  EXPECT_TRUE(target.closed_by_server(4));
  bool stored = false;
  for (int i = 0; i < 40 && !stored; ++i) {
    auto r = rows(db_, "SELECT is_banned, ban_reason FROM players WHERE username='Xenia'");
    stored = !r.empty() && r[0][0] == "1" && r[0][1] == "Uso de bot";
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(stored);
  Peer again(port_);
  again.send(WireValue::map({{"u", "Xenia"}, {"token", login("Xenia@teste.local", "senha123").token}}));
  auto r = again.recv();
  ASSERT_TRUE(r && r->is_text());
  EXPECT_EQ(r->as_text().rfind("#BAN#", 0), 0u) << r->as_text();
}

TEST_F(Hardening, ABanWrittenWhileOnlineSurvivesTheNextSaves) {
  std::string token_yara = account("Yara");  // before connecting: an idle connection is closed after 2 s
  Peer p(port_);
  std::string id = enter(p, "Yara", token_yara);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(sql(db_, "UPDATE players SET is_banned=1, ban_reason='Painel web' WHERE username='Yara'"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two rounds of saves
  p.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto r = rows(db_, "SELECT is_banned, ban_reason FROM players WHERE username='Yara'");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0][0], "1");
  EXPECT_EQ(r[0][1], "Painel web");
}

TEST_F(Hardening, AFailedSaveIsKeptAndRetriedUntilItLands) {
  std::string token = account("Zeca");
  {
    Peer p(port_);
    ASSERT_FALSE(enter(p, "Zeca", token).empty());
    // The table goes away: every save fails while the character moves and leaves.
    ASSERT_TRUE(sql(db_, "RENAME TABLE players TO players_away"));
    p.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "UP"}, {"dx", 0}, {"dy", -1}}));
    ASSERT_TRUE(p.recv_until([](const WireValue& m) { return get_str(m, "type") == "MOVE_ACK"; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(sql(db_, "RENAME TABLE players_away TO players"));
  bool landed = false;
  for (int i = 0; i < 50 && !landed; ++i) {
    auto r = rows(db_, "SELECT y FROM players WHERE username='Zeca'");
    landed = !r.empty() && r[0][0] == std::to_string(CITY_Y - 1);
    if (!landed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(landed);
}

TEST_F(Hardening, RegistrationNeverShowsTheDriversTextToAStranger) {
  ASSERT_TRUE(sql(db_, "RENAME TABLE auth_user TO auth_user_away"));
  WireValue r = register_account("Abel", "abel@teste.local", "senha123");
  Login l = login("abel@teste.local", "senha123");
  ASSERT_TRUE(sql(db_, "RENAME TABLE auth_user_away TO auth_user"));
  EXPECT_EQ(get_str(r, "msg"), "Erro no servidor. Tente novamente.") << r.debug_string();
  EXPECT_EQ(l.msg, "Erro no servidor. Tente novamente.");
}

TEST_F(Hardening, FramesAreBoundedBeforeTheyAreDecoded) {
  long rss_before = server_.rss_kib();
  {
    // Headers announcing 50,000,000 bytes: refused at once, nothing reserved.
    std::vector<std::unique_ptr<Peer>> big;
    for (int i = 0; i < 200; ++i) {
      big.push_back(std::make_unique<Peer>(port_, "127.0.3." + std::to_string(1 + i / 50)));
      big.back()->send_raw(std::string("\x02\xfa\xf0\x80\x82", 5));
    }
    for (auto& b : big) EXPECT_TRUE(b->closed_by_server(3));
  }
  EXPECT_LT(server_.rss_kib() - rss_before, 40 * 1024);
  // A launcher request padded past the first-message limit gets no answer.
  {
    Peer p(port_);
    p.send(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", "x@y.z"}, {"p", "x"}, {"pad", std::string(100000, 'a')}}));
    EXPECT_TRUE(p.closed_by_server(3));
  }
  // A handshake name of 17 MB never reaches the log.
  std::uintmax_t log_before = server_.log_size();
  {
    Peer p(port_);
    p.send(WireValue::map({{"u", std::string(17'000'000, 'N')}, {"token", std::string(64, 'a')}}));
    p.closed_by_server(5);
  }
  EXPECT_LT(server_.log_size() - log_before, 10000u);
  // In the world, a 2 MB frame of two million tiny values ends that session undecoded.
  std::string token_bruna = account("Bruna");
  Peer good(port_);
  ASSERT_FALSE(enter(good, "Bruna", token_bruna).empty());
  std::string token_caetano = account("Caetano");
  Peer bad(port_);
  ASSERT_FALSE(enter(bad, "Caetano", token_caetano).empty());
  std::string frame = std::string("\x00\x1e\x84\x85\xdd\x00\x1e\x84\x80", 9) + std::string(2'000'000, '\xc0');
  // (Within the 2 MiB command limit: refused by the memory its values would take decoded.)
  bad.send_raw(frame);
  EXPECT_TRUE(bad.closed_by_server(5));
  EXPECT_TRUE(good.state_where([](const WireValue&) { return true; }, 3));
  // dx = 2^64 - 1 is no step to the left.
  WireValue st;
  good.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "LEFT"}, {"dx", WireValue(~0ull)}, {"dy", 0}}));
  good.send(WireValue("PING_1.5"));
  auto reply = good.recv_until([](const WireValue& m) { return m.contains("type") && get_str(m, "type") != "STATE"; });
  ASSERT_TRUE(reply);
  EXPECT_EQ(get_str(*reply, "type"), "PONG") << reply->debug_string();
}

TEST_F(Hardening, TheClientsLootIndexIsReadInTheListItWasShown) {
  // Dario stands two floors down, out of Elza's sight: his drop comes first in the world's
  // list, while Elza's own drop is the one her client lists.
  std::string dario = account("Dario"), elza = account("Elza");
  ASSERT_TRUE(sql(db_, "UPDATE players SET z=3 WHERE username='Dario'"));
  Peer far(port_), near(port_);
  ASSERT_FALSE(enter(far, "Dario", dario).empty());
  far.send(WireValue::list({"DROP_ITEM", WireValue::list({0, 1})}));
  ASSERT_TRUE(far.state_where([](const WireValue& m) { return m["loot"].size() >= 1; }));
  std::string id = enter(near, "Elza", elza);
  ASSERT_FALSE(id.empty());
  near.send(WireValue::list({"DROP_ITEM", WireValue::list({0, 1})}));
  auto at = [](const WireValue& m, std::int64_t x) {
    const auto& list = m["loot"].as_list();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (get_int(list[i], "x") == x && get_int(list[i], "y") == CITY_Y && get_int(list[i], "z") == 7)
        return static_cast<std::int64_t>(i);
    return std::int64_t{-1};
  };
  auto shown = near.state_where([&](const WireValue& m) { return at(m, CITY_X) >= 0; });
  ASSERT_TRUE(shown);
  std::int64_t idx = at(*shown, CITY_X);
  near.send(WireValue::map({{"cmd", "DRAG_LOOT"}, {"idx", idx}, {"tx", CITY_X + 2}, {"ty", CITY_Y}, {"orig_x", CITY_X}, {"orig_y", CITY_Y}}));
  EXPECT_TRUE(near.state_where([&](const WireValue& m) { return at(m, CITY_X + 2) >= 0; }));
  // An index past the list the client was shown moves and takes nothing.
  for (std::int64_t bad : {std::int64_t{50}, std::int64_t{-1}}) {
    near.send(WireValue::map({{"cmd", "DRAG_LOOT"}, {"idx", bad}, {"tx", CITY_X + 1}, {"ty", CITY_Y}}));
    near.send(WireValue::list({"LOOT_CORPSE", WireValue::list({bad, 0})}));
  }
  auto after = near.state_where([](const WireValue&) { return true; });
  ASSERT_TRUE(after);
  EXPECT_GE(at(*after, CITY_X + 2), 0);
  EXPECT_LT(at(*after, CITY_X + 1), 0);
}

TEST_F(Hardening, ChatIsLimitedPerPlayerAndTheInitialStateCarriesABoundedTail) {
  std::string token_fausto = account("Fausto");
  Peer p(port_);
  ASSERT_FALSE(enter(p, "Fausto", token_fausto).empty());
  for (int i = 0; i < 60; ++i) p.send(WireValue::list({"SEND_CHAT", WireValue::list({"linha " + std::to_string(i), "global"})}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int said = std::atoi(rows(db_, "SELECT COUNT(*) FROM chat_messages WHERE username='Fausto'")[0][0].c_str());
  EXPECT_GE(said, 1);
  EXPECT_LE(said, 26);  // a burst of twenty, then two a second
  // A day with thousands of lines: a new session gets only the newest.
  std::string values;
  for (int i = 0; i < 3000; ++i) values += std::string(i ? "," : "") + "(NOW(), 'Enchente', 'global', 'x" + std::to_string(i) + "')";
  ASSERT_TRUE(sql(db_, "INSERT INTO chat_messages (timestamp, username, channel, message) VALUES " + values));
  std::string token_gilda = account("Gilda");
  Peer q(port_);
  WireValue st;
  ASSERT_FALSE(enter(q, "Gilda", token_gilda, &st).empty());
  const auto& chats = st["new_chats"].as_list();
  EXPECT_LE(chats.size(), 100u);
  ASSERT_FALSE(chats.empty());
  EXPECT_EQ(get_str(chats.back(), "text"), "x2999");
}

TEST_F(Hardening, ALoginCompletesWhileWrongPasswordsAndIdleConnectionsFloodFromOtherAddresses) {
  std::string legit_email = "honesto@teste.local";
  register_account("Honesto", legit_email, "senha-boa");
  register_account("Alvo", "alvo@teste.local", "senha-alvo");
  // 4,000 idle connections from a hundred other addresses.
  std::vector<int> idle;
  for (int i = 0; i < 4000; ++i) {
    int fd = raw_connect(port_, "127.0.1." + std::to_string(1 + i % 100));
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_GE(idle.size(), 3900u);
  // One more address with more than its share is cut at the per-address limit.
  std::vector<int> greedy;
  for (int i = 0; i < 100; ++i)
    if (int fd = raw_connect(port_, "127.0.2.1"); fd >= 0) greedy.push_back(fd);
  int cut = 0;
  for (int i = 0; i < 80 && cut < 36; ++i) {  // the server may still be accepting the others
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cut = 0;
    for (int fd : greedy) {
      char c;
      if (recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0) ++cut;  // closed by the server
    }
  }
  EXPECT_EQ(cut, 36);
  // 400 wrong passwords at once from forty other addresses.
  std::atomic<int> hashed{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 400; ++i)
    attackers.emplace_back([&, i] {
      Peer a(port_, "127.0.0." + std::to_string(2 + i % 40));
      a.send(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", "alvo@teste.local"}, {"p", "errada" + std::to_string(i)}}));
      auto r = a.recv(60);
      if (!r || get_str(*r, "msg") == "Senha incorreta.") ++hashed;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = Clock::now();
  Peer legit(port_);
  legit.send(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", legit_email}, {"p", "senha-boa"}}));
  auto reply = legit.recv(30);
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& t : attackers) t.join();
  for (int fd : idle) close(fd);
  for (int fd : greedy) close(fd);
  ASSERT_TRUE(reply);
  EXPECT_EQ(get_str(*reply, "status"), "OK") << reply->debug_string();
  EXPECT_LT(took, 5.0);  // within the launcher's 5 s wait, even on a loaded machine
  EXPECT_LE(hashed.load(), 40);  // the account backs off and each address waits in turn: few cost a hash
  // Even the right password waits out the back-off.
  EXPECT_NE(login("alvo@teste.local", "senha-alvo").msg.find("Muitas tentativas"), std::string::npos);
  // One address firing request after request is slowed down too.
  int limited = 0;
  for (int i = 0; i < 150; ++i) {
    Peer a(port_, "127.0.4.1");
    a.send(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", "ninguem" + std::to_string(i) + "@teste.local"}, {"p", "x"}}));
    auto r = a.recv(10);
    if (r && get_str(*r, "msg").find("Muitas tentativas") != std::string::npos) ++limited;
  }
  EXPECT_GE(limited, 20);
}

// Bots drop and pick up each other's items while one walks; the server is killed at random
// moments. After every restart each item and coin is where exactly one character has it, and
// the walker lost at most the last few seconds of its steps.
TEST_F(Hardening, AKillAtAnyMomentNeitherDuplicatesNorLosesMoreThanSeconds) {
  const std::vector<std::string> bots = {"Crashbot_A", "Crashbot_B", "Crashbot_C", "Crashbot_D"};
  for (const auto& b : bots) account(b);
  account("Crashbot_W");
  auto before = totals(db_, "Crashbot%");
  ASSERT_GT(before["Potion de Vida"], 0);
  std::mt19937 rng(12345);
  for (int round = 0; round < 3; ++round) {
    std::int64_t start_x = std::atoll(rows(db_, "SELECT x FROM players WHERE username='Crashbot_W'")[0][0].c_str());
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::thread> readers;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::vector<std::pair<Clock::time_point, int>> acks;  // walker's acknowledged steps
    auto read_all = [&](Peer* p, bool walker) {
      while (!stop) {
        auto msg = p->recv(0.5);
        if (!msg) {
          if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        if (walker && get_str(*msg, "type") == "MOVE_ACK") {
          std::lock_guard lock(m);
          acks.emplace_back(Clock::now(), static_cast<int>(acks.size()) + 1);
        }
      }
    };
    for (const auto& b : bots) {
      std::string token = login(b + "@teste.local", "senha123").token;
      peers.push_back(std::make_unique<Peer>(port_));
      ASSERT_FALSE(enter(*peers.back(), b, token).empty()) << b;
    }
    std::string walker_token = login("Crashbot_W@teste.local", "senha123").token;
    auto walker = std::make_unique<Peer>(port_);
    ASSERT_FALSE(enter(*walker, "Crashbot_W", walker_token).empty());
    for (auto& p : peers) readers.emplace_back(read_all, p.get(), false);
    readers.emplace_back(read_all, walker.get(), true);

    auto kill_at = Clock::now() + std::chrono::milliseconds(1500 + rng() % 2000);
    int seq = 0;
    auto next_step = Clock::now();
    while (Clock::now() < kill_at) {
      auto& dropper = peers[rng() % peers.size()];
      dropper->send(WireValue::list({"DROP_ITEM", WireValue::list({0, 1})}));
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
      peers[rng() % peers.size()]->send(WireValue("PICKUP"));
      if (Clock::now() >= next_step) {
        walker->send(WireValue::map({{"cmd", "MOVE"}, {"seq", ++seq}, {"dir", "RIGHT"}, {"dx", 1}, {"dy", 0}}));
        next_step = Clock::now() + std::chrono::milliseconds(700);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    }
    server_.kill_hard();
    auto killed = Clock::now();
    stop = true;
    for (auto& t : readers) t.join();
    peers.clear();
    walker.reset();
    server_.start(dir_, db_, port_);

    EXPECT_EQ(totals(db_, "Crashbot%"), before) << "round " << round;
    std::int64_t stored_x = std::atoll(rows(db_, "SELECT x FROM players WHERE username='Crashbot_W'")[0][0].c_str());
    int acked_early = 0, acked_all = 0;
    for (auto& [when, n] : acks) {
      if (when <= killed - std::chrono::seconds(3)) acked_early = n;
      acked_all = n;
    }
    EXPECT_GE(stored_x, start_x + acked_early) << "round " << round;
    EXPECT_LE(stored_x, start_x + acked_all) << "round " << round;
  }
}

}  // namespace
