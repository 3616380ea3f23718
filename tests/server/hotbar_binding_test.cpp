// The real client binds hotbar slots the way a player does: the mouse over an item in the
// inventory or a spell in the spell book and a number key; the server stores the binding and
// the same key, with the windows closed, uses what the slot holds.
#include "server_fixture.h"
#include "persistence/database.h"

namespace {

struct HotbarWorld {
  static constexpr const char* name = "hotbar";
  static void write(const fs::path& dir) { write_world(dir); }
};

class HotbarBinding : public ServerSuite<HotbarWorld> {
 protected:
  static void SetUpTestSuite() {
    // Everyone is stored every second, so a binding shows in the database while still playing.
    server_.extra_env_ = {{"THARVIK_SAVE_SECONDS", "1"}};
    ServerSuite<HotbarWorld>::SetUpTestSuite();
  }
};

TEST_F(HotbarBinding, KeysOverAnInventoryItemAndASpellBindSlotsThatTheSameKeysThenUse) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display, xdotool and ImageMagick";
  std::string token = account("Lumi");
  std::string watcher_token = account("Otto");
  // A mage (the spell book opens only with mana), hurt: the server makes max_hp 130 of it.
  ASSERT_TRUE(sql(db_, "UPDATE players SET p_class='Mago', hp=10, hotbar='{}', "
                       "learned_spells='{\"Cura Total\": 1}', inventory='[{\"name\": \"Potion de Vida\", \"type\": \"potion\", "
                       "\"effect_type\": \"hp\", \"value\": 50, \"quantity\": 3}]' WHERE username='Lumi'"));
  // At 800 x 600 the chat window in the lower left covers the first hotbar slots.
  std::ofstream(dir_ / "settings.json") << R"({"show_chat_window": false})";
  RealClient client(dir_, port_, "800x600", "Lumi", token);
  ASSERT_GT(client.pid(), 0);
  Peer watcher(port_);
  ASSERT_FALSE(enter(watcher, "Otto", watcher_token).empty());
  auto hp_of_lumi = [](const WireValue& m) -> double {
    const WireValue* p = player_named(m, "Lumi");
    return p ? get_num(*p, "hp") : -1;
  };
  auto hp_reaches = [&](double hp, double seconds) {
    return watcher.state_where([&](const WireValue& m) { return hp_of_lumi(m) >= hp; }, seconds).has_value();
  };
  ASSERT_TRUE(hp_reaches(1, 30)) << "the client never entered the world:\n" << client.log();
  // The stored record, as the autosave wrote it last.
  auto stored = [&](const char* column) {
    auto r = rows(db_, std::string("SELECT ") + column + " FROM players WHERE username='Lumi'");
    auto v = r.empty() ? std::nullopt : database::parse_json_text(r[0][0]);
    return v ? *v : WireValue();
  };
  auto stored_hotbar = [&](const std::string& slot) { return get_str(stored("hotbar"), slot.c_str()); };
  auto stored_hp = [&] {
    auto r = rows(db_, "SELECT hp FROM players WHERE username='Lumi'");
    return r.empty() ? -1.0 : std::atof(r[0][0].c_str());
  };
  // Health regenerates slowly (under 1 HP a second here): a jump of `by` within a few seconds of
  // a press is the potion or the heal.
  auto hp_jumped = [&](double from, double by) { return stored_hp() >= from + by; };

  ASSERT_TRUE(client.find_window()) << client.log();
  const std::string& wid = client.window();
  auto x = [&](const std::string& args) { return client.xdotool(args); };
  // Kept in the build folder when there is one, to be looked at.
  fs::path shots_dir = std::getenv("THARVIK_BUILD_DIR") ? fs::path(std::getenv("THARVIK_BUILD_DIR")) / "tests/server/screenshots" : dir_;
  fs::create_directories(shots_dir);
  // On a shared X server (THARVIK_TEST_DISPLAY=shared) other clients open their windows at the
  // same place and, with no window manager, the newest lies on top: this one is raised before
  // it is pointed at, pressed or pictured.
  auto shot = [&](const std::string& name) {
    fs::path png = shots_dir / ("hotbar-bind-" + name + ".png");
    x("windowraise " + wid);
    return client.shot(png);
  };
  // With no window manager the focus can be lost (a window closing, another test's window), so
  // the window takes it again in the same xdotool call as the key. A press that never reached
  // the client is pressed again once `reached` has had its time; every press here is one a
  // second arrival could not harm (binding is idempotent; a toggle is pressed again only when its
  // window stayed as it was).
  auto press_until = [&](const std::string& key, const std::function<bool()>& reached, double seconds = 4) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      x("windowraise " + wid + " windowfocus --sync " + wid + " key " + key);
      if (eventually(reached, seconds)) return true;
    }
    return false;
  };
  // The mouse rests over a point for a few frames, so the window under it records its hover
  // before the key arrives.
  auto hover = [&](int px, int py) {
    x("windowraise " + wid + " mousemove --window " + wid + " " + std::to_string(px) + " " + std::to_string(py) + " sleep 0.3");
  };

  // The 800 x 600 window: hotbar slot i at (217 + 37 i, 540), its icon 24 x 24 at (+4, +4);
  // slot "0" is the tenth. Without pictures the potion is a light grey square and the heal
  // spell a (0, 200, 200) one.
  auto slot_pixels = [&](const fs::path& png, int i, const std::string& hex) { return pixels_of(png, 221 + 37 * i, 544, 24, 24, hex); };
  const std::string POTION = "#C8C8C8", SPELL = "#00C8C8";
  fs::path png;
  // The inventory (460, 100, 320, 400), its background (40, 40, 45), its first slot at (472, 350).
  auto inventory_shown = [&] { png = shot("inventory"); return pixels_of(png, 470, 140, 300, 60, "#28282D") > 5000; };
  ASSERT_TRUE(press_until("i", inventory_shown)) << "the inventory never opened: " << png << "\n" << client.log();

  // Slot "3" bound to the potion under the mouse: stored by the server, drawn in the hotbar.
  auto potion_bound = [&] { return stored_hotbar("3") == "Potion de Vida"; };
  bool bound = false;
  for (int attempt = 0; attempt < 5 && !bound; ++attempt) {
    hover(492, 370);
    bound = press_until("3", potion_bound, 4);
  }
  EXPECT_TRUE(bound) << "the server never stored slot 3: " << stored("hotbar").debug_string() << "\n" << client.log();
  EXPECT_TRUE(eventually([&] { png = shot("potion-bound"); return slot_pixels(png, 2, POTION) > 300; }, 10)) << png;
  WireValue carried = stored("inventory");
  EXPECT_TRUE(carried.size() == 1 && get_int(carried.as_list()[0], "quantity") == 3) << "binding used the potion";

  // Inventory closed, the mouse over the world: the same key drinks the potion.
  ASSERT_TRUE(press_until("i", [&] { png = shot("closed"); return pixels_of(png, 470, 140, 300, 60, "#28282D") < 100; }))
      << png;
  hover(400, 250);
  double hp = stored_hp();
  EXPECT_TRUE(press_until("3", [&] { return hp_jumped(hp, 40); })) << "hp " << hp << " -> " << stored_hp() << "\n" << client.log();
  EXPECT_TRUE(eventually([&] {
    auto inv = stored("inventory");
    return inv.size() == 1 && get_int(inv.as_list()[0], "quantity") == 2;
  }, 10)) << stored("inventory").debug_string();

  // The spell book (200, 100, 250, 400), its first spell's row at (210, 140, 225, 40); key "0".
  auto book_shown = [&] { png = shot("spells"); return pixels_of(png, 205, 300, 240, 190, "#28282D") > 20000; };
  ASSERT_TRUE(press_until("k", book_shown)) << "the spell book never opened: " << png << "\n" << client.log();
  auto spell_bound = [&] { return stored_hotbar("0") == "Cura Total"; };
  bound = false;
  for (int attempt = 0; attempt < 5 && !bound; ++attempt) {
    hover(300, 160);
    bound = press_until("0", spell_bound, 4);
  }
  EXPECT_TRUE(bound) << "the server never stored slot 0: " << stored("hotbar").debug_string() << "\n" << client.log();
  fs::path both;
  EXPECT_TRUE(eventually([&] {
    both = shot("both-bound");
    return slot_pixels(both, 9, SPELL) > 300 && slot_pixels(both, 2, POTION) > 300;
  }, 10)) << both;
  EXPECT_EQ(stored_hotbar("3"), "Potion de Vida");

  // The book closed: "0" casts the heal (a quarter of 130), and the slot shows its cooldown.
  ASSERT_TRUE(press_until("k", [&] { png = shot("book-closed"); return pixels_of(png, 205, 300, 240, 190, "#28282D") < 100; }))
      << png;
  hover(400, 250);
  hp = stored_hp();
  EXPECT_TRUE(press_until("0", [&] { return hp_jumped(hp, 25); })) << "hp " << hp << " -> " << stored_hp() << "\n" << client.log();
  // Shaded: black of alpha 180 over the spell's square, (0, 59, 59) give or take the rounding.
  auto shaded = [&](const fs::path& png, int i, const std::string& a, const std::string& b) {
    return slot_pixels(png, i, a) + slot_pixels(png, i, b);
  };
  fs::path cooling;
  EXPECT_TRUE(eventually([&] {
    cooling = shot("cooldown");
    return slot_pixels(cooling, 9, SPELL) == 0 && shaded(cooling, 9, "#003B3B", "#003A3A") > 200;
  }, 10)) << "no cooldown shading in " << cooling;

  // The last two potions drunk through the slot: the binding stays, the slot shows the icon
  // darkened (alpha 150 over the grey) with a red "0".
  auto potions_left = [&] {
    std::int64_t n = 0;
    const WireValue inv = stored("inventory");
    for (const WireValue& item : inv.as_list())
      if (get_str(item, "name") == "Potion de Vida") n += get_int(item, "quantity", 1);
    return n;
  };
  EXPECT_TRUE(press_until("3", [&] { return potions_left() == 1; })) << client.log();
  EXPECT_TRUE(press_until("3", [&] { return potions_left() == 0; })) << client.log();
  fs::path exhausted;
  EXPECT_TRUE(eventually([&] {
    exhausted = shot("exhausted");
    return slot_pixels(exhausted, 2, POTION) == 0 && shaded(exhausted, 2, "#525252", "#535353") > 300 &&
           pixels_of(exhausted, 217 + 37 * 2, 540, 32, 32, "#FF3232") > 0;
  }, 10)) << "no red 0 on the exhausted slot in " << exhausted;
  EXPECT_EQ(stored_hotbar("3"), "Potion de Vida");
  client.stop();
  EXPECT_EQ(client.log().find("[NET INIT ERROR]"), std::string::npos) << client.log();
}

}  // namespace
