/*
 * Feeds small JSON files and server data to the client's loaders and checks the prices, settings
 * and spells that result. Each test that needs files writes them to its own temporary directory,
 * loads them into a game client and reads the client's tables back. Where a loader reports a
 * problem on standard output, the output is captured around the call. The cases also fix what
 * survives a bad file: earlier prices stay, mistyped settings take defaults, and the spell library
 * ends up empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "client/engine/data_files.h"
#include "client/engine/headless_front_end.h"
#include "engine_fixture.h"

namespace tharvik::client::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A directory named after the process id and the running test, so parallel test processes do not
// share files. It must be created inside a test body, because the current test's name is read
// here. Leftovers under the same name are removed first.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("tharvik_engine_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::string& text) const {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned. Writing the same name again replaces the content.
    std::ofstream(path / name, std::ios::binary) << text;
    return path / name;
  }
};

TEST(DataFiles, SellPriceRule) {
  EngineFixture f;
  GameClient& c = f.make();
  c.CLIENT_ITEM_PRICES["Espada"] = 100;
  struct Case {
    WireValue item;
    std::int64_t sell;
  };
  // The price is halved, scaled by durability over its maximum, then rounded down. For "Espada",
  // 100 comes from the client's table: 50 whole, and 50 × 30 ÷ 60 = 25 when worn. A price of 7
  // gives 3, and 22 × 7.5 ÷ 22 = 7.5 gives 7. An unknown or negative price gives 0.
  const Case cases[] = {
      {WireValue::map({{"name", "Espada"}}), 50},
      {WireValue::map({{"name", "Espada"}, {"durability", 30}, {"max_durability", 60}}), 25},
      {WireValue::map({{"name", "Espada"}, {"durability", 0}, {"max_durability", 60}}), 0},
      {WireValue::map({{"name", "Pedra"}, {"price", 7}}), 3},
      {WireValue::map({{"name", "Anel"}, {"price", 40}}), 20},
      {WireValue::map({{"name", "Nada"}}), 0},
      {WireValue::map({{"name", "Dívida"}, {"price", -9}}), 0},
      // Exact results stay exact: 22 × 15 ÷ 22 is 15 (22 × (15 ÷ 22) in floating point is 14.99...).
      {WireValue::map({{"name", "Elmo"}, {"price", 44}, {"durability", 15}, {"max_durability", 22}}), 15},
      {WireValue::map({{"name", "Elmo"}, {"price", 44}, {"durability", 15.0}, {"max_durability", 22.0}}), 15},
      {WireValue::map({{"name", "Elmo"}, {"price", 44}, {"durability", 7.5}, {"max_durability", 22}}), 7},
  };
  for (const Case& k : cases) EXPECT_EQ(calculate_sell_price(c, k.item), k.sell) << k.item.debug_string();
}

TEST(DataFiles, ItemPricesFromFileAndFromTheServer) {
  TempDir dir;
  EngineFixture f;
  GameClient& c = f.make();
  // Three shapes of template: one with its own name, one with a second price that goes to the
  // premium table, and one without a price, which gets no entry.
  load_item_prices(c, dir.write("items.json", R"({"sword": {"name": "Espada", "price": 100},
      "orb": {"price": 5, "price_orbcoins": 2}, "rock": {}})"));
  EXPECT_EQ(c.CLIENT_ITEM_PRICES.at("Espada"), 100);
  EXPECT_EQ(c.CLIENT_ITEM_PRICES.at("orb"), 5);  // the name defaults to the key
  EXPECT_EQ(c.CLIENT_PREMIUM_PRICES.at("orb"), 2);
  EXPECT_FALSE(c.CLIENT_ITEM_PRICES.contains("rock"));

  // A broken template stops reading, keeps what came before and says so.
  CaptureStdout();
  load_item_prices(c, dir.write("bad.json", R"({"axe": {"price": 9}, "oops": 3, "late": {"price": 1}})"));
  EXPECT_NE(GetCapturedStdout().find("[CLIENT] Aviso: Não foi possível ler items.json para preços."), std::string::npos);
  EXPECT_EQ(c.CLIENT_ITEM_PRICES.at("axe"), 9);
  EXPECT_FALSE(c.CLIENT_ITEM_PRICES.contains("late"));

  // The server's library replaces the file's prices.
  c.initial_state = WireValue::map({{"ankil_locations", WireValue::list({WireValue::list({3300, 2200})})},
                                    {"items_lib", WireValue::map({{"hp", WireValue::map({{"name", "Poção"}, {"price", 12}})}})}});
  CaptureStdout();
  c.setup_initial_state();
  EXPECT_NE(GetCapturedStdout().find("[CLIENT] Sincronizando 1 itens do servidor..."), std::string::npos);
  // A size of 1 shows that the entries read from files earlier are gone, not merged with the
  // server's.
  EXPECT_EQ(c.CLIENT_ITEM_PRICES.size(), 1u);
  EXPECT_EQ(c.CLIENT_ITEM_PRICES.at("Poção"), 12);
  ASSERT_EQ(f.world.ankil.size(), 1u);
  EXPECT_EQ(f.world.ankil[0], (TilePos{3300, 2200, 7}));  // two numbers stand on floor 7
}

TEST(DataFiles, SettingsLoadDefaultsAndSaveAllSevenKeys) {
  TempDir dir;
  HeadlessFrontEnd front;
  // The front end is declared before the client that receives its pointer, so it is destroyed
  // after it. The test builds both itself because it inspects the audio flags through `front`.
  GameClient c(&front, ClientSettings{}, ManualClock{}.as_clock(), SmallWorld{}.access());
  // Only one key is present, so the checks below show one value read from the file and the others
  // at their defaults.
  fs::path file = dir.write("settings.json", R"({"show_minimap": false})");
  load_local_settings(c, file);
  EXPECT_FALSE(c.show_minimap);
  EXPECT_TRUE(c.show_chat_window);
  EXPECT_FALSE(c.show_curved_hp);
  EXPECT_TRUE(front.audio()->music_enabled());

  // One flag held by the client and one held by the audio are changed, so the saved text must draw
  // on both.
  c.show_curved_mana = true;
  front.audio()->set_music_enabled(false);
  save_local_settings(c, file);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Comparing the whole text fixes the key order, the indent of four spaces and the absence of a
  // final newline.
  EXPECT_EQ(text,
            "{\n    \"show_chat_window\": true,\n    \"show_minimap\": false,\n    \"show_curved_hp\": false,\n"
            "    \"show_curved_mana\": true,\n    \"show_curved_stamina\": false,\n    \"music_enabled\": false,\n"
            "    \"sound_enabled\": true\n}");

  // Music off in the file mutes the music; a mistyped flag reports, takes its default, and
  // the keys after it are still read.
  load_local_settings(c, file);
  // The cast relies on the headless front end's audio being a `SilentAudio`, which exposes the
  // volume.
  EXPECT_EQ(static_cast<SilentAudio*>(front.audio())->music_volume(), 0.0);
  // The flag is set to false beforehand, so the true expected after loading can only be the
  // default being applied, not the old value left alone. The number 0 in the file does not count
  // as false.
  c.show_minimap = false;
  CaptureStdout();
  load_local_settings(c, dir.write("settings.json", R"({"show_chat_window": false, "show_minimap": 0,
      "show_curved_hp": "sim", "show_curved_mana": true, "music_enabled": true, "sound_enabled": false})"));
  // Reading the captured output also ends the capture, so it is kept in a variable for both
  // checks.
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("[CLIENT] Erro ao carregar settings.json: show_minimap"), std::string::npos) << out;
  EXPECT_NE(out.find("[CLIENT] Erro ao carregar settings.json: show_curved_hp"), std::string::npos) << out;
  EXPECT_FALSE(c.show_chat_window);
  EXPECT_TRUE(c.show_minimap);
  EXPECT_FALSE(c.show_curved_hp);
  EXPECT_TRUE(c.show_curved_mana);
  EXPECT_TRUE(front.audio()->music_enabled());
  EXPECT_FALSE(front.audio()->sound_enabled());
}

TEST(DataFiles, SpellLibraryKeepsOrderAndFindsNamesIgnoringCase) {
  TempDir dir;
  EngineFixture f;
  GameClient& c = f.make();
  load_spells_lib(c, dir.write("spells.json", R"({"Bola de Fogo": {"levels": {"1": {"cooldown": 2}}}, "Cura": {}})"));
  ASSERT_EQ(c.SPELLS_LIB.size(), 2u);
  EXPECT_EQ(c.SPELLS_LIB.as_map().entry(0).key, "Bola de Fogo");
  EXPECT_NE(find_spell(c, "bola de fogo"), nullptr);
  EXPECT_EQ(find_spell(c, "Gelo"), nullptr);
  // Case is folded beyond ASCII, as Portuguese names need.
  load_spells_lib(c, dir.write("spells.json", R"({"Cura Ácida": {"a": 1}, "ÇÃO ÉPICA": {"b": 2}, "Bola de Fogo": {}})"));
  // All three spellings must reach the same record, whose "a" is 1. The next name is stored in
  // capitals and looked up in small letters, so folding has to apply to the stored name as well.
  for (const char* name : {"cura ácida", "CURA ÁCIDA", "cUrA áCiDa"}) {
    ASSERT_NE(find_spell(c, name), nullptr) << name;
    EXPECT_EQ(get_int(*find_spell(c, name), "a"), 1) << name;
  }
  EXPECT_NE(find_spell(c, "ção épica"), nullptr);
  EXPECT_EQ(find_spell(c, "cura acida"), nullptr);  // accents still matter
  load_spells_lib(c, dir.write("spells.json", "{ broken"));
  // The three spells loaded before are gone too: a file that cannot be parsed empties the library.
  EXPECT_EQ(c.SPELLS_LIB.size(), 0u);
}

TEST(DataFiles, FilesNestedTooDeeplyAreRefusedLikeBrokenOnes) {
  TempDir dir;
  EngineFixture f;
  GameClient& c = f.make();
  // The brackets balance, so the text is valid JSON and its depth is the only ground for refusing
  // it.
  const std::string deep = "{\"x\": " + std::string(30000, '[') + std::string(30000, ']') + "}";
  load_spells_lib(c, dir.write("spells.json", deep));
  EXPECT_EQ(c.SPELLS_LIB.size(), 0u);
  CaptureStdout();
  load_item_prices(c, dir.write("items.json", R"({"a": {"price": 1}, "b": )" + deep + "}"));
  // An exact comparison: the refusal prints this one warning and nothing else.
  EXPECT_EQ(GetCapturedStdout(), "[CLIENT] Aviso: Não foi possível ler items.json para preços.\n");
  // Ordinary nesting still loads.
  load_spells_lib(c, dir.write("spells.json", R"({"Cura": {"x": [[[[[[[[[[1]]]]]]]]]]}})"));
  EXPECT_EQ(c.SPELLS_LIB.size(), 1u);
}

}  // namespace
}  // namespace tharvik::client::testing
