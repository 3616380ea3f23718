// The real game_server against a throwaway MariaDB, driven over loopback the way the launcher
// and the client drive it.
#include "server_fixture.h"

namespace {

TEST_F(GameServerTest, RegistrationAndLoginAnswerAsTheLauncherExpects) {
  WireValue r = register_account("Aurelia", "aurelia@teste.local", "segredo'\"\\");
  ASSERT_EQ(get_str(r, "status"), "OK") << r.debug_string();
  EXPECT_NE(get_str(register_account("Outra", "aurelia@teste.local", "x1234"), "msg").find("já cadastrados"),
            std::string::npos);
  EXPECT_EQ(get_str(register_account("Aurelia", "nova@teste.local", "x1234"), "status"), "ERROR");
  EXPECT_EQ(get_str(register_account("a", "curto@teste.local", "x1234"), "status"), "ERROR");

  EXPECT_EQ(login("ninguem@teste.local", "x").msg, "Email não cadastrado.");
  EXPECT_EQ(login("aurelia@teste.local", "errada").msg, "Senha incorreta.");
  Login ok = login("aurelia@teste.local", "segredo'\"\\");
  ASSERT_EQ(ok.status, "OK") << ok.msg;
  EXPECT_EQ(ok.token.size(), 64u);
  ASSERT_EQ(ok.characters.size(), 1u);
  EXPECT_EQ(get_str(ok.characters.as_list()[0], "username"), "Aurelia");
  EXPECT_EQ(get_str(ok.characters.as_list()[0], "server_name"), "Vesper (EUA)");
}

TEST_F(GameServerTest, HandshakeRefusesBadTokensForeignCharactersAndBans) {
  std::string mine = account("Bento");
  std::string other = account("Clara");
  {
    Peer p(port_);
    p.send(WireValue::map({{"u", "Bento"}, {"token", std::string(64, 'a')}}));
    auto r = p.recv();
    ASSERT_TRUE(r && r->is_text());
    EXPECT_EQ(r->as_text().rfind("#ERROR#", 0), 0u);
  }
  {
    Peer p(port_);
    p.send(WireValue::map({{"u", "Clara"}, {"token", mine}}));  // Bento's token, Clara's character
    auto r = p.recv();
    ASSERT_TRUE(r && r->is_text());
    EXPECT_EQ(r->as_text().rfind("#ERROR#", 0), 0u) << r->as_text();
  }
  {
    Peer p(port_);
    p.send(WireValue::map({{"u", "Bento"}, {"token", mine}}));  // the token was spent above
    auto r = p.recv();
    ASSERT_TRUE(r && r->is_text());
    EXPECT_EQ(r->as_text().rfind("#ERROR#", 0), 0u);
  }
  ASSERT_TRUE(sql(db_, "UPDATE players SET is_banned=1, ban_reason='Uso de bot', ban_expires_at=NULL WHERE username='Clara'"));
  Peer p(port_);
  p.send(WireValue::map({{"u", "Clara"}, {"token", other}}));
  auto r = p.recv();
  ASSERT_TRUE(r && r->is_text());
  EXPECT_EQ(r->as_text().rfind("#BAN#", 0), 0u);
  EXPECT_NE(r->as_text().find("Uso de bot"), std::string::npos);
}

TEST_F(GameServerTest, StepsAreAcknowledgedAndEarlyOrBlockedStepsRejected) {
  std::string token_davi = account("Davi");  // before connecting: an idle connection is closed after 2 s
  Peer p(port_);
  WireValue state;
  std::string id = enter(p, "Davi", token_davi, &state);
  ASSERT_FALSE(id.empty());
  const WireValue& me = state["players"][id];
  ASSERT_EQ(get_int(me, "x"), CITY_X);
  ASSERT_EQ(get_int(me, "y"), CITY_Y);
  EXPECT_TRUE(state.contains("items_lib"));

  auto answer = [&](int seq) {
    return p.recv_until([&](const WireValue& m) { return get_int(m, "seq", -1) == seq && m.contains("type"); });
  };
  p.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "RIGHT"}, {"dx", 1}, {"dy", 0}}));
  p.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 2}, {"dir", "RIGHT"}, {"dx", 1}, {"dy", 0}}));
  p.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 3}, {"dir", "RIGHT"}, {"dx", 1}, {"dy", 0}}));
  auto a1 = answer(1), a2 = answer(2), a3 = answer(3);
  ASSERT_TRUE(a1 && a2 && a3);
  EXPECT_EQ(get_str(*a1, "type"), "MOVE_ACK");
  EXPECT_EQ(get_str(*a2, "type"), "MOVE_REJECT");
  EXPECT_EQ(get_str(*a2, "reason"), "cooldown");
  EXPECT_EQ(get_int(*a2, "x"), CITY_X + 1);
  EXPECT_EQ(get_str(*a3, "reason"), "cooldown");
  auto s = p.state_where([&](const WireValue& m) { return get_int(m["players"][id], "move_seq") == 1; });
  ASSERT_TRUE(s);
  EXPECT_EQ(get_int((*s)["players"][id], "x"), CITY_X + 1);  // neither later step was applied

  // Back toward the water: the step after next lands in it and is refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the step time of a new character
  p.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 4}, {"dir", "LEFT"}, {"dx", -1}, {"dy", 0}}));
  auto a4 = answer(4);
  ASSERT_TRUE(a4);
  EXPECT_EQ(get_str(*a4, "type"), "MOVE_ACK");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  p.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 5}, {"dir", "LEFT"}, {"dx", -1}, {"dy", 0}}));
  auto a5 = answer(5);
  ASSERT_TRUE(a5);
  EXPECT_EQ(get_str(*a5, "type"), "MOVE_REJECT");
  EXPECT_NE(get_str(*a5, "reason"), "cooldown");
  EXPECT_EQ(get_int(*a5, "x"), CITY_X);

  p.send(WireValue("PING_1734712345.125"));
  auto pong = p.recv_until([](const WireValue& m) { return get_str(m, "type") == "PONG"; });
  ASSERT_TRUE(pong);
  EXPECT_DOUBLE_EQ(get_num(*pong, "ts"), 1734712345.125);
}

TEST_F(GameServerTest, PlayersSeeEachOtherMoveAndTalk) {
  // Connections open right before they speak: the server drops one that stays silent.
  std::string ta = account("Elisa"), tb = account("Fabio");
  Peer a(port_), b(port_);
  std::string ida = enter(a, "Elisa", ta);
  std::string idb = enter(b, "Fabio", tb);
  ASSERT_FALSE(ida.empty());
  ASSERT_FALSE(idb.empty());
  a.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "DOWN"}, {"dx", 0}, {"dy", 1}}));
  auto seen = b.state_where([&](const WireValue& m) { return get_int(m["players"][ida], "y") == CITY_Y + 1; });
  ASSERT_TRUE(seen);
  EXPECT_FALSE((*seen)["players"][ida].contains("inventory"));  // others' private fields stay private

  a.send(WireValue::list({"SEND_CHAT", WireValue::list({"Olá, \"Fabio\"! ção", "global"})}));
  auto chat = b.state_where([](const WireValue& m) { return m["new_chats"].size() > 0; });
  ASSERT_TRUE(chat);
  const WireValue& line = (*chat)["new_chats"].as_list().back();
  EXPECT_EQ(get_str(line, "username"), "Elisa");
  EXPECT_EQ(get_str(line, "text"), "Olá, \"Fabio\"! ção");
  EXPECT_EQ(get_str(line, "channel"), "global");
}

TEST_F(GameServerTest, GameMasterActionsNeedTheRankAndAKillPaysExperience) {
  std::string token = account("Gaia");
  {
    Peer p(port_);
    WireValue st;
    std::string id = enter(p, "Gaia", token, &st);
    ASSERT_FALSE(id.empty());
    std::size_t items = st["players"][id]["inventory"].size();
    p.send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "GIVE_ITEM"}, {"item_name", "Potion de Mana"}, {"qty", 5}}));
    p.send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "SPAWN_MOB"}, {"mob_name", "rabbit"}}));
    auto s = p.state_where([](const WireValue&) { return true; });
    ASSERT_TRUE(s);
    s = p.state_where([](const WireValue&) { return true; });  // a full round after both commands
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["players"][id]["inventory"].size(), items);
  }
  // A second character, made a game master before it ever enters the world.
  std::string gm_token = account("Hugo");
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=2, strength=400 WHERE username='Hugo'"));
  Peer p(port_);
  std::string id = enter(p, "Hugo", gm_token);
  ASSERT_FALSE(id.empty());
  // A rabbit appears next to the player; attacks go on until one kills it (it may wander
  // off a tile between two of them on a busy machine).
  auto xp_told = [&](const WireValue& m) {
    for (const auto& n : m["players"][id]["notifications"].as_list())
      if (n.as_text().find(" XP") != std::string::npos) return true;
    return false;
  };
  std::optional<WireValue> killed;
  for (int attempt = 0; attempt < 8 && !killed; ++attempt) {
    if (attempt % 3 == 0) p.send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "SPAWN_MOB"}, {"mob_name", "rabbit"}}));
    p.send(WireValue("ATTACK"));
    killed = p.state_where(xp_told, 1.2);
  }
  ASSERT_TRUE(killed) << "no experience after the kill";
  // The step that removes the rabbit drops its loot (or nothing, by chance) and it is gone.
  auto after = p.state_where([&](const WireValue& m) {
    for (const auto& e : m["mobs"].as_map())
      if (get_int(e.value, "x") == CITY_X + 1 && get_int(e.value, "y") == CITY_Y && get_bool(e.value, "dead")) return false;
    return true;
  });
  EXPECT_TRUE(after);
}

TEST_F(GameServerTest, HostileConnectionsDoNotDisturbOthers) {
  std::string token_heitor = account("Heitor");
  Peer good(port_);
  std::string id = enter(good, "Heitor", token_heitor);
  ASSERT_FALSE(id.empty());
  {
    Peer garbage(port_);
    garbage.send_raw(std::string("\x00\x00\x00\x05\xc1\xc1\xc1\xc1\xc1", 9));
    Peer oversize(port_);
    oversize.send_raw(std::string("\xff\xff\xff\xff", 4));
    Peer half(port_);
    half.send_raw(std::string("\x00\x00\x10\x00\x82", 5));  // then silence
    std::vector<std::unique_ptr<Peer>> silent;
    for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<Peer>(port_));
    // A flood of malformed and valid commands from the player itself.
    for (int i = 0; i < 2000; ++i) {
      good.send(WireValue::list({"USE_ITEM", WireValue(i % 3 == 0 ? WireValue("x") : WireValue(i))}));
      if (i % 100 == 0) good.send(WireValue::map({{"cmd", "MOVE"}, {"seq", "bad"}}));
    }
    EXPECT_FALSE(garbage.recv());  // closed without an answer
  }
  auto s = good.state_where([](const WireValue&) { return true; }, 10);
  ASSERT_TRUE(s);
  EXPECT_TRUE(server_.alive());
  std::string token_iara = account("Iara");
  Peer late(port_);
  EXPECT_FALSE(enter(late, "Iara", token_iara).empty());
}

TEST_F(GameServerTest, ProgressIsSavedOnLeavingAndSurvivesARestart) {
  std::string token = account("Joana");
  {
    Peer p(port_);
    std::string id = enter(p, "Joana", token);
    ASSERT_FALSE(id.empty());
    p.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "UP"}, {"dx", 0}, {"dy", -1}}));
    auto ack = p.recv_until([](const WireValue& m) { return get_str(m, "type") == "MOVE_ACK"; });
    ASSERT_TRUE(ack);
  }
  server_.stop();
  server_.start(dir_, db_, port_);
  std::string token_joana = login("Joana@teste.local", "senha123").token;
  Peer p(port_);
  WireValue st;
  std::string id = enter(p, "Joana", token_joana, &st);
  ASSERT_FALSE(id.empty()) << server_.log_text();
  EXPECT_EQ(get_int(st["players"][id], "x"), CITY_X);
  EXPECT_EQ(get_int(st["players"][id], "y"), CITY_Y - 1);
}

// The real client, in a real window under the suite's X server, walking on key presses.
TEST_F(GameServerTest, TheRealClientLogsInAndItsStepsAreAcknowledged) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display and xdotool";
  std::string token = account("Kaio");
  std::string watcher_token = account("Lia");
  RealClient client(dir_, port_, "640x480", "Kaio", token);
  ASSERT_GT(client.pid(), 0);
  Peer watcher(port_);
  std::string wid = enter(watcher, "Lia", watcher_token);
  ASSERT_FALSE(wid.empty());
  auto kaio_x = [](const WireValue& m) -> std::int64_t {
    const WireValue* p = player_named(m, "Kaio");
    return p ? get_int(*p, "x") : -1;
  };
  auto in_world = watcher.state_where([&](const WireValue& m) { return kaio_x(m) == CITY_X; }, 30);
  ASSERT_TRUE(in_world) << "the client never entered the world:\n" << client.log();
  // Hold the Right arrow in the client's window.
  ASSERT_TRUE(client.find_window()) << client.log();
  const std::string& win = client.window();
  EXPECT_TRUE(client.xdotool("keydown --window " + win + " Right sleep 1.6 keyup --window " + win + " Right"));
  auto moved = watcher.state_where([&](const WireValue& m) { return kaio_x(m) >= CITY_X + 2; }, 10);
  client.stop();
  std::string log = client.log();
  EXPECT_TRUE(moved) << "no acknowledged steps seen by another player; client output:\n" << log;
  EXPECT_EQ(log.find("[NET INIT ERROR]"), std::string::npos) << log;
}


// The real client's interface under the suite's X server: xdotool presses use hotbar slots
// (the server answers, the slot shows its cooldown), empty a slot, drop an item through the
// inventory's slot and drag it over the ground (the server moves it).
TEST_F(GameServerTest, TheRealClientsHotbarAndGroundDrag) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display, xdotool and ImageMagick";
  std::string token = account("Hana");
  std::string watcher_token = account("Ivo");
  ASSERT_TRUE(sql(db_, "UPDATE players SET hp=20, max_hp=100, hotbar='{\"1\": \"Cura Total\", \"2\": \"Potion de Vida\"}', "
                       "learned_spells='{\"Cura Total\": 1}', inventory='[{\"name\": \"Potion de Vida\", \"type\": \"potion\", "
                       "\"effect_type\": \"hp\", \"value\": 50, \"quantity\": 3}, {\"name\": \"Comida\", \"type\": \"food\", "
                       "\"quantity\": 1}]' WHERE username='Hana'"));
  // At 800 x 600 the chat window in the lower left covers the first hotbar slots.
  std::ofstream(dir_ / "settings.json") << R"({"show_chat_window": false})";
  RealClient client(dir_, port_, "800x600", "Hana", token);
  ASSERT_GT(client.pid(), 0);
  Peer watcher(port_);
  ASSERT_FALSE(enter(watcher, "Ivo", watcher_token).empty());
  auto hana = [](const WireValue& m) { return player_named(m, "Hana"); };
  auto hp_at_least = [&](double hp) {
    return watcher.state_where([&](const WireValue& m) { return hana(m) && get_num(*hana(m), "hp") >= hp; }, 10).has_value();
  };
  if (!hp_at_least(1)) {
    client.stop();
    FAIL() << "the client never entered the world:\n" << client.log();
  }
  ASSERT_TRUE(client.find_window()) << client.log();
  const std::string& wid = client.window();
  auto x = [&](const std::string& args) { return client.xdotool(args); };
  int shots = 0;
  auto shot = [&]() {
    fs::path png = dir_ / ("hud-" + std::to_string(++shots) + ".png");
    return client.shot(png);
  };
  // The 800 x 600 window: hotbar slot i at (217 + 37 i, 540), its icon 24 x 24 at (+4, +4).
  // Without pictures the heal spell is a (0, 200, 200) square and the potion a light grey one.
  auto slot_pixels = [&](const fs::path& png, int i, const std::string& hex) { return pixels_of(png, 221 + 37 * i, 544, 24, 24, hex); };
  fs::path before;
  EXPECT_TRUE(eventually([&] { before = shot(); return slot_pixels(before, 0, "#00C8C8") > 300; })) << before;
  EXPECT_GT(slot_pixels(before, 1, "#C8C8C8"), 300) << before;

  // Slot 1: the heal (a quarter of 100); the slot then cools down for 10 s.
  x("mousemove --window " + wid + " 100 100");
  x("key --window " + wid + " 1");
  EXPECT_TRUE(hp_at_least(45)) << client.log();
  fs::path cooling;
  EXPECT_TRUE(eventually([&] { cooling = shot(); return slot_pixels(cooling, 0, "#00C8C8") == 0; }))
      << "no cooldown shading in " << cooling;
  // Slot 2: a potion.
  x("key --window " + wid + " 2");
  EXPECT_TRUE(hp_at_least(95)) << client.log();
  // A press on slot 2 empties it: its picture goes.
  x("mousemove --window " + wid + " 270 556 click 1");
  fs::path emptied;
  EXPECT_TRUE(eventually([&] { emptied = shot(); return slot_pixels(emptied, 1, "#C8C8C8") == 0; })) << emptied;

  // The food through the inventory's second slot (550, 370) onto the ground, then dragged three
  // tiles east from the player's tile at the window's centre.
  auto food_at = [&](std::int64_t tx) {
    return watcher.state_where([&](const WireValue& m) {
      for (const WireValue& l : m["loot"].as_list())
        if (l["item"].is_map() && get_str(l["item"], "name") == "Comida" && get_int(l, "x") == tx && get_int(l, "y") == CITY_Y) return true;
      return false;
    }, 10).has_value();
  };
  x("key --window " + wid + " i");
  x("mousemove --window " + wid + " 550 370 click 3");
  EXPECT_TRUE(food_at(CITY_X)) << client.log();
  x("key --window " + wid + " i");
  // Held like a hand holds it: each frame hit-tests the mouse where it is at the frame's start.
  x("mousemove --window " + wid + " 400 300 sleep 0.2 mousedown 1 sleep 0.2");
  x("mousemove --window " + wid + " 450 300 sleep 0.2");
  x("mousemove --window " + wid + " 496 300 sleep 0.2 mouseup 1");
  EXPECT_TRUE(food_at(CITY_X + 3)) << client.log();

  // One of the two potions left: the right press asks how many (the popup at the mouse, its
  // box (20, 20, 30)); "1" drops one.
  x("key --window " + wid + " i");
  x("mousemove --window " + wid + " 492 370 click 3");
  fs::path popup;
  EXPECT_TRUE(eventually([&] { popup = shot(); return pixels_of(popup, 494, 372, 196, 30, "#14141E") > 3000; })) << popup;
  x("mousemove --window " + wid + " 527 425 click 1");
  auto potion_dropped = watcher.state_where([&](const WireValue& m) {
    for (const WireValue& l : m["loot"].as_list())
      if (get_str(l["item"], "name") == "Potion de Vida" && get_int(l["item"], "quantity", 1) == 1 && get_int(l, "x") == CITY_X) return true;
    return false;
  }, 10);
  EXPECT_TRUE(potion_dropped) << client.log();
  client.stop();
  EXPECT_EQ(client.log().find("[NET INIT ERROR]"), std::string::npos) << client.log();
}

// The real client as a necromancer, VIP and game master: the training stand opens beside a
// dummy, the panel teleports to a player and spawns creatures, a kill's soul is absorbed and its
// shadow fights beside its owner. A second VIP trains over the wire; a non-VIP is refused.
TEST_F(GameServerTest, TheRealClientsShadowsTrainingAndGameMasterPanel) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display, xdotool and ImageMagick";
  const int DX = CITY_X - 10, DY = CITY_Y + 10;  // the training dummy
  std::string token = account("Nera"), ivo_token = account("Ivor"), vito_token = account("Vito");
  ASSERT_TRUE(sql(db_, "UPDATE players SET p_class='Necromante', learned_spells='{\"Invocacao Das Sombras\": 1}', "
                       "gm_rank=2, is_vip=1, vip_expires_at=4102444800, strength=400, intelligence=30, vitality=50, "
                       "mana=400, x=" + std::to_string(DX) + ", y=" + std::to_string(DY + 1) + " WHERE username='Nera'"));
  ASSERT_TRUE(sql(db_, "UPDATE players SET is_vip=1, vip_expires_at=4102444800, x=" + std::to_string(DX + 1) +
                       ", y=" + std::to_string(DY) + ", inventory='[{\"name\": \"Training Wand Sword\", \"type\": "
                       "\"training_wand\", \"unique_id\": \"tw-1\"}]' WHERE username='Vito'"));
  Peer ivo(port_), vito(port_);
  std::string ivo_id = enter(ivo, "Ivor", ivo_token);
  ASSERT_FALSE(ivo_id.empty());
  WireValue vito_state;
  std::string vito_id = enter(vito, "Vito", vito_token, &vito_state);
  ASSERT_FALSE(vito_id.empty());
  std::string dummy_id;
  for (const auto& e : vito_state["mobs"].as_map())
    if (get_str(e.value, "type").find("dummy") != std::string::npos && get_int(e.value, "x") == DX) dummy_id = e.key;
  ASSERT_FALSE(dummy_id.empty()) << "no training dummy in the world";

  // Over the wire: a VIP trains beside the dummy; the proficiency of the wand's kind grows.
  vito.send(WireValue::list({"TRAINING_ACTION", WireValue::map({{"action", "SET_WAND"}, {"inv_idx", 0}})}));
  vito.send(WireValue::list({"TRAINING_ACTION", WireValue::map({{"action", "TOGGLE_AUTO"}, {"target_id", dummy_id}})}));
  auto trained = vito.state_where([&](const WireValue& m) {
    const WireValue& me = m["players"][vito_id];
    return get_bool(me, "training_active") && get_num(me["proficiencies"]["sword"], "xp") > 0;
  }, 10);
  EXPECT_TRUE(trained) << "the VIP's training gave no proficiency";
  // A non-VIP far from any dummy: refused, nothing changes.
  ivo.send(WireValue::list({"TRAINING_ACTION", WireValue::map({{"action", "TOGGLE_AUTO"}, {"target_id", dummy_id}})}));
  ivo.send(WireValue("PING_7"));
  ASSERT_TRUE(ivo.recv_until([](const WireValue& m) { return get_str(m, "type") == "PONG"; }));
  auto ivo_now = ivo.state_where([&](const WireValue& m) { return m["players"].contains(ivo_id); });
  ASSERT_TRUE(ivo_now);
  EXPECT_FALSE(get_bool((*ivo_now)["players"][ivo_id], "training_active"));

  RealClient client(dir_, port_, "800x600", "Nera", token);
  ASSERT_GT(client.pid(), 0);
  auto nera_in = [](const WireValue& m) { return player_named(m, "Nera"); };
  if (!vito.state_where([&](const WireValue& m) { return nera_in(m) != nullptr; }, 15)) {
    client.stop();
    FAIL() << "the client never entered the world:\n" << client.log();
  }
  ASSERT_TRUE(client.find_window()) << client.log();
  const std::string& wid = client.window();
  auto x = [&](const std::string& args) { return client.xdotool(args); };
  auto click = [&](int px, int py) { x("mousemove --window " + wid + " " + std::to_string(px) + " " + std::to_string(py) + " sleep 0.15 click 1 sleep 0.15"); };
  auto hold = [&](int px, int py) {
    x("mousemove --window " + wid + " " + std::to_string(px) + " " + std::to_string(py) + " sleep 0.15 mousedown 1 sleep 0.4 mouseup 1 sleep 0.15");
  };
  fs::path shots_dir = fs::path(env_or("THARVIK_BUILD_DIR", dir_.c_str())) / "tests" / "server" / "screenshots";
  fs::create_directories(shots_dir);
  auto shot = [&](const std::string& name) {
    fs::path png = shots_dir / (name + ".png");
    return client.shot(png);
  };

  // The dummy one tile above the player at the window's centre: the training window opens at
  // (155, 100), beside the inventory.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  click(400, 268);
  fs::path training;
  EXPECT_TRUE(eventually([&] { training = shot("training"); return pixels_of(training, 160, 140, 100, 20, "#28282D") > 1000; }))
      << training;
  click(440, 110);  // its close button

  // The game-master panel: search "ivo", choose the row, go there.
  x("key --window " + wid + " ctrl+g");
  fs::path panel;
  EXPECT_TRUE(eventually([&] { panel = shot("gm_panel"); return pixels_of(panel, 25, 50, 750, 2, "#FF3232") > 700; })) << panel;
  click(60, 100);
  for (const char* k : {"i", "v", "o"}) x("key --window " + wid + " " + k);
  click(50, 130);
  click(50, 320);  // "IR ATÉ"
  auto at_city = ivo.state_where([&](const WireValue& m) {
    const WireValue* n = nera_in(m);
    return n && get_int(*n, "x") == CITY_X && get_int(*n, "y") == CITY_Y;
  }, 10);
  EXPECT_TRUE(at_city) << "the teleport did not bring the game master to the player\n" << client.log();
  shot("gm_teleported");
  click(60, 450);  // GOD MODE: the wolves cannot hurt the test's necromancer
  auto wolf_beside = [&](bool shadow) {
    return ivo.state_where([&](const WireValue& m) {
      for (const auto& e : m["mobs"].as_map())
        if (get_str(e.value, "type") == "wolf" && get_bool(e.value, "is_shadow") == shadow && !get_bool(e.value, "dead") &&
            std::abs(get_int(e.value, "x") - CITY_X) <= 2 && std::abs(get_int(e.value, "y") - CITY_Y) <= 2)
          return true;
      return false;
    }, 10);
  };
  click(270, 135);  // "Wolf"
  EXPECT_TRUE(wolf_beside(false)) << "no wolf spawned by the panel\n" << client.log();
  x("key --window " + wid + " ctrl+g");

  // The kill offers the soul; "SIM" held absorbs it; B, then a press on its row summons it.
  fs::path prompt;
  for (int i = 0; i < 10; ++i) {
    x("key --window " + wid + " space sleep 1.1");
    prompt = shot("capture_prompt");
    if (pixels_of(prompt, 275, 340, 250, 2, "#969696") > 200) break;
  }
  EXPECT_GT(pixels_of(prompt, 275, 340, 250, 2, "#969696"), 200) << "no capture prompt in " << prompt << "\n" << client.log();
  hold(320, 420);
  x("key --window " + wid + " b");
  fs::path shadows = shot("shadows_window");
  click(230, 200);
  EXPECT_TRUE(wolf_beside(true)) << "no shadow summoned; see " << shadows << "\n" << client.log();
  shot("shadow_summoned");
  x("key --window " + wid + " b");  // the window closed, the fight is in view

  // A second wolf from the panel: the shadow strikes it while its owner stands still.
  x("key --window " + wid + " ctrl+g");
  click(270, 135);
  x("key --window " + wid + " ctrl+g");
  auto hurt = ivo.state_where([&](const WireValue& m) {
    for (const auto& e : m["mobs"].as_map())
      if (get_str(e.value, "type") == "wolf" && !get_bool(e.value, "is_shadow") &&
          get_num(e.value, "hp") < get_num(e.value, "max_hp"))
        return true;
    return false;
  }, 20);
  EXPECT_TRUE(hurt) << "the shadow never struck the wolf\n" << client.log();
  shot("shadow_fights");
  client.stop();
  EXPECT_EQ(client.log().find("[NET INIT ERROR]"), std::string::npos) << client.log();
}

// The whole way in: the real launcher registers and logs in against this server, lists the
// new character and starts the real client, which enters the world.
TEST_F(GameServerTest, TheLauncherRegistersLogsInAndStartsTheClient) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  // The launcher runs from its own folder: give it one with this world and a client beside it.
  fs::path install = dir_ / "install";
  fs::create_directories(install);
  for (const char* f : {"custom_map.json", "items.json", "spells.json"}) fs::copy_file(dir_ / f, install / f, fs::copy_options::overwrite_existing);
  fs::copy_file(LAUNCHER_BIN, install / "launcher", fs::copy_options::overwrite_existing);
  fs::copy_file(CLIENT_BIN, install / "client", fs::copy_options::overwrite_existing);
  std::ofstream(install / "launcher_settings.json")
      << "{\"UPDATE_SERVER_URL\": \"https://127.0.0.1:9/static/downloads\", \"GAME_SERVER_IP\": \"127.0.0.1\", "
      << "\"GAME_SERVER_PORT\": " << port_ << "}";
  fs::path log = install / "launcher.log", fifo = install / "input";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("THARVIK_LAUNCHER_TEST_LOG", log.c_str(), 1);
    setenv("THARVIK_LAUNCHER_TEST_INPUT", fifo.c_str(), 1);
    setenv("THARVIK_SERVER_PORT", std::to_string(port_).c_str(), 1);  // for the client it starts
    setenv("THARVIK_HEADLESS", "1", 1);
    FILE* f = std::fopen((install / "launcher.out").c_str(), "w");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    std::string exe = (install / "launcher").string();
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  std::ofstream input(fifo);  // opens once the launcher opens its end
  auto say = [&](const std::string& line) {
    input << line << "\n";
    input.flush();
  };
  auto log_has = [&](const std::string& what, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      std::ifstream in(log);
      std::string text(std::istreambuf_iterator<char>(in), {});
      if (text.find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  auto launcher_log = [&]() {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(log_has("SCREEN\tlogin", 30)) << launcher_log();
  say("click\tlink");
  ASSERT_TRUE(log_has("SCREEN\tregister", 10)) << launcher_log();
  say("set\treg_nick\tNadia");
  say("set\treg_email\tnadia@teste.local");
  say("set\treg_pass\tsenha-da-nadia");
  say("set\treg_confirm\tsenha-da-nadia");
  say("click\taction");
  ASSERT_TRUE(log_has("Conta criada! Faça login.", 30)) << launcher_log();
  say("set\tlogin_pass\tsenha-da-nadia");
  say("click\taction");
  ASSERT_TRUE(log_has("SCREEN\tlobby", 30)) << launcher_log();
  EXPECT_TRUE(log_has("Nadia", 5)) << launcher_log();
  std::string watcher_token = account("Otavio");
  Peer watcher(port_);
  ASSERT_FALSE(enter(watcher, "Otavio", watcher_token).empty());
  say("click\taction");
  EXPECT_TRUE(log_has("CLIENT_STARTED", 15)) << launcher_log();
  auto seen = watcher.state_where([](const WireValue& m) { return player_named(m, "Nadia") != nullptr; }, 30);
  EXPECT_TRUE(seen) << "the started client never entered the world";
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::system(("pkill -f '" + (install / "client").string() + "'").c_str());
}

}  // namespace

// The real client with the quest giver and a house: Melissa's wolf hunt taken through her
// dialog, wolves (spawned by a game master) killed with Space, the reward paid on return, then
// a house rented at its door and listed in the properties window. The world gets a quest file
// and one house first (the server reads them when it starts).
TEST_F(GameServerTest, TheRealClientTakesMelissasHuntAndRentsAHouse) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display, xdotool and ImageMagick";
  std::ofstream(dir_ / "quests.json") << R"({"quests": {"daily_wolf_hunt": {"title": "Caça aos Lobos", "type": "daily",
      "description": "Cace 2 lobos.", "rewards": {"gold": 500, "xp": 50, "items": ["Potion de Vida"]},
      "requirements": {"mobs": {"wolf": 2}}}},
    "houses": [{"name": "Casa Teste", "town": "Main City", "rent": 900, "door_x": )"
                                      << CITY_X + 1 << R"(, "door_y": )" << CITY_Y << R"(, "door_z": 7, "entry_x": )"
                                      << CITY_X + 1 << R"(, "entry_y": )" << CITY_Y + 1 << R"(, "entry_z": 7, "tiles": [[)"
                                      << CITY_X + 1 << ", " << CITY_Y + 1 << R"(, 7]]}]})";
  server_.stop();
  server_.start(dir_, db_, port_);
  std::string token = account("Mel");
  std::string gm_token = account("Gema"), gm2_token = account("Gil");
  // Melissa stands at (3405, 2258); the hunter waits two tiles west of her, strong enough to
  // fell a wolf in one blow, with orbcoins for the rent.
  ASSERT_TRUE(sql(db_, "UPDATE players SET x=3403, y=2258, z=7, strength=300, orbcoins=2000 WHERE username='Mel'"));
  ASSERT_TRUE(sql(db_, "UPDATE players SET gm_rank=3 WHERE username IN ('Gema', 'Gil')"));
  RealClient client(dir_, port_, "800x600", "Mel", token);
  ASSERT_GT(client.pid(), 0);
  Peer gm(port_), gm2(port_);
  ASSERT_FALSE(enter(gm, "Gema", gm_token).empty());
  ASSERT_FALSE(enter(gm2, "Gil", gm2_token).empty());
  auto mel = [](const WireValue& m) { return player_named(m, "Mel"); };
  // Mel stands far from the town: the first game master goes to her once she is in.
  bool seen = false;
  for (int i = 0; i < 30 && !seen; ++i) {
    gm.send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "TELEPORT_TO"}, {"target", "Mel"}}));
    seen = gm.state_where([&](const WireValue& m) { return mel(m) != nullptr; }, 1).has_value();
  }
  if (!seen) {
    client.stop();
    FAIL() << "the client never entered the world:\n" << client.log();
  }
  ASSERT_TRUE(client.find_window()) << client.log();
  const std::string& wid = client.window();
  auto x = [&](const std::string& args) { return client.xdotool(args); };
  auto press = [&](int px, int py) {  // a hand's press: held over a few frames
    x("mousemove --window " + wid + " " + std::to_string(px) + " " + std::to_string(py) +
      " sleep 0.2 mousedown 1 sleep 0.15 mouseup 1 sleep 0.3");
  };
  // Kept beside the test binary for looking at afterwards.
  const fs::path shots_dir = fs::absolute("screenshots");
  fs::create_directories(shots_dir);
  int shots = 0;
  auto shot = [&](const char* name) {
    fs::path png = shots_dir / ("quest-" + std::to_string(++shots) + "-" + name + ".png");
    return client.shot(png);
  };
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // Melissa two tiles east of the player, the player at the window's centre: her dialog with
  // the one daily (box (225, 355, 350, 145)), the offer's preview, "ACEITAR".
  press(464, 300);
  fs::path dialog;
  EXPECT_TRUE(eventually([&] {
    dialog = shot("dialog");
    return pixels_of(dialog, 245, 400, 310, 35, "#3C3C3C") + pixels_of(dialog, 245, 400, 310, 35, "#505050") > 5000;
  })) << dialog;
  press(300, 417);
  fs::path preview;
  EXPECT_TRUE(eventually([&] {
    preview = shot("preview");
    return pixels_of(preview, 240, 425, 120, 30, "#3C3C3C") + pixels_of(preview, 240, 425, 120, 30, "#505050") > 2000;
  })) << "ACEITAR in " << preview;
  press(300, 440);

  // Two wolves beside the hunter, one blow each.
  for (int i = 0; i < 2; ++i) {
    gm.send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "TELEPORT_TO"}, {"target", "Mel"}}));
    gm.send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "SPAWN_MOB"}, {"mob_name", "wolf"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int k = 0; k < 3; ++k) {
      x("key --window " + wid + " space");
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
  }
  x("key --window " + wid + " q");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fs::path log_window = shot("mission-log");
  x("key --window " + wid + " q");
  // Back to Melissa: the reward.
  press(464, 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shot("reward");
  x("key --window " + wid + " Escape");

  // The house: pulled to the town centre by the other game master, one step east onto the
  // door brings the offer; "ALUGAR" after the wait, then the properties window.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  gm2.send(WireValue::map({{"cmd", "GM_ACTION"}, {"action", "PULL_PLAYER"}, {"target", "Mel"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  x("keydown --window " + wid + " Right sleep 0.25 keyup --window " + wid + " Right");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  fs::path offer = shot("house-offer");
  EXPECT_GT(pixels_of(offer, 271, 281, 118, 38, "#1E641E") + pixels_of(offer, 271, 281, 118, 38, "#329632"), 2000)
      << "the rent button in " << offer;
  press(330, 300);
  x("key --window " + wid + " l");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  fs::path props = shot("properties");
  // One row (160, 150, 465, 60) in the panel colour.
  EXPECT_GT(pixels_of(props, 165, 152, 200, 5, "#1E1E23"), 500) << props;
  client.stop();
  gm.close();
  gm2.close();
  // Stored on leaving: the hunt paid (500 gold on the starting 100 and more from the wolves'
  // loot is not picked up), the house rented once.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  MYSQL* c = mysql_init(nullptr);
  ASSERT_TRUE(mysql_real_connect(c, env_or("DB_HOST", "127.0.0.1").c_str(), env_or("DB_USER", "").c_str(),
                                 env_or("DB_PASS", "").c_str(), db_.c_str(),
                                 static_cast<unsigned>(std::atoi(env_or("DB_PORT", "3306").c_str())), nullptr, 0));
  auto one = [&](const std::string& q) {
    std::string v;
    if (mysql_query(c, q.c_str()) == 0)
      if (MYSQL_RES* r = mysql_store_result(c)) {
        if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) v = row[0];
        mysql_free_result(r);
      }
    return v;
  };
  EXPECT_EQ(one("SELECT JSON_UNQUOTE(JSON_EXTRACT(quests, '$.daily_wolf_hunt.status')) FROM players WHERE username='Mel'"),
            "rewarded") << client.log();
  EXPECT_EQ(one("SELECT gold FROM players WHERE username='Mel'"), "600");
  EXPECT_EQ(one("SELECT orbcoins FROM players WHERE username='Mel'"), "1100");
  EXPECT_EQ(one("SELECT h.rent_period FROM houses h JOIN players p ON p.user_id = h.owner_id WHERE p.username='Mel'"), "monthly");
  mysql_close(c);
}
