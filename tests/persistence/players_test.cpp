/*
 * Checks how characters are saved and loaded, with rows inspected directly through admin() to see
 * what reached the table. The tests cover full and sparse records, ownership of a name, batches
 * saved as one unit, damaged JSON columns and the narrower account queries. A character row
 * belongs to an auth_user row, so tests that store one first call account() for an id. The name
 * tests tie the module's own comparison of names to the one the database makes, since both decide
 * which character a name means.
 */
#include <gmock/gmock.h>

#include "db_fixture.h"
#include "protocol/records.h"

namespace tharvik::database::testing {
namespace {

using ::testing::HasSubstr;

class Players : public DbTest {
 protected:
  // Inserts the account directly and returns its generated id. The e-mail is derived from the
  // name, so different names never collide on it; the password is a dummy because nothing here
  // logs in.
  std::int64_t account(const std::string& name) {
    auto c = admin();
    c->execute("INSERT INTO auth_user (username, email, password) VALUES (?, ?, 'p')", {name, name + "@x"});
    return static_cast<std::int64_t>(c->last_insert_id());
  }
};

// Many values differ from the save defaults, so a field that is dropped shows up: level is 57 and
// not 0, z is 8 and not 7, max_mana is 410 and not 100. The experience exceeds 32 bits, the name
// holds quotes and a backslash, one bag lies inside another, and the hotbar has a null entry that
// must survive.
WireValue full_record(std::int64_t user_id) {
  WireValue bag = WireValue::map({{"name", "Mochila de Couro"},
                                  {"type", "bag"},
                                  {"unique_id", "a1b2c3d4e5f60718"},
                                  {"capacity", 10},
                                  {"contents", WireValue::list({WireValue::map({{"name", "Poção de Vida"},
                                                                                {"type", "potion"},
                                                                                {"quantity", 7}}),
                                                                WireValue::map({{"name", "Bolsinha"},
                                                                                {"type", "bag"},
                                                                                {"contents", WireValue::list({WireValue::map(
                                                                                                 {{"name", "Gold"},
                                                                                                  {"quantity", 50}})})}})})}});
  return WireValue::map({
      {"user_id", user_id},
      {"username", "João d'Ávila \"o Bravo\" \\"},
      {"skin", "player_f2"},
      {"class", "Necromante"},
      {"title", "Caçador de Dragões"},
      {"level", 57},
      {"exp", 123456789012LL},
      {"stat_points", 3},
      {"x", 2999},
      {"y", 4001},
      {"z", 8},
      {"direction", "UP_LEFT"},
      {"hp", 870},
      {"max_hp", 900},
      {"mana", 340},
      {"max_mana", 410},
      {"strength", 12},
      {"intelligence", 40},
      {"agility", 9},
      {"vitality", 15},
      {"stamina", 750},
      {"gold", 98765},
      {"orbcoins", 42},
      {"is_vip", true},
      {"vip_expires_at", 1893456000},
      {"xp_multiplier", 1.5},
      {"gm_rank", 2},
      {"server_name", "Aurora (BR)"},
      {"server_ip", "10.0.0.7"},
      {"dead", false},
      {"show_mana_bar", true},
      {"is_banned", false},
      {"inventory", WireValue::list({bag, WireValue::map({{"name", "Espada Longa"}, {"durability", 88.5}})})},
      {"equipment", WireValue::map({{"hand_r", WireValue::map({{"name", "Cajado Sombrio"}, {"atk_bonus", 14}})},
                                    {"outfit_head", WireValue::map({{"name", "Capuz"}})}})},
      {"outfit", WireValue::map({{"hair", "longo"}, {"color", WireValue::list({10, 20, 30})}})},
      {"hotbar", WireValue::map({{"1", "Poção de Vida"}, {"2", "Bola de Fogo"}, {"0", nullptr}})},
      {"learned_spells", WireValue::map({{"Bola de Fogo", 3}, {"Drenar Alma", 1}})},
      {"shadows", WireValue::list({WireValue::map({{"name", "Lobo"}, {"level", 4}})})},
      {"quests", WireValue::map({{"q_lobos", WireValue::map({{"status", "active"}, {"progress", 3}})}})},
      {"proficiencies", WireValue::map({{"espada", WireValue::map({{"level", 2}, {"xp", 15.25}})}})},
      // Kept in memory only.
      {"attack_power", 77},
  });
}

// These are the record's names, not always the column names: "class" is stored as p_class. The
// round trip compares only the fields listed here, so a new stored field stays unchecked until it
// is added both here and to full_record.
const char* STORED_FIELDS[] = {"user_id", "username", "skin", "class", "title", "level", "exp", "stat_points", "x", "y",
                               "z", "direction", "hp", "max_hp", "mana", "max_mana", "strength", "intelligence",
                               "agility", "vitality", "stamina", "gold", "orbcoins", "is_vip", "vip_expires_at",
                               "xp_multiplier", "gm_rank", "server_name", "server_ip", "dead", "show_mana_bar",
                               "is_banned", "inventory", "equipment", "outfit", "hotbar", "learned_spells", "shadows",
                               "quests", "proficiencies"};

TEST_F(Players, AFullRecordRoundTripsUnchanged) {
  WireValue rec = full_record(account("dono"));
  run(save_player_async(rec));
  auto loaded = run(load_player_async("João d'Ávila \"o Bravo\" \\"));
  ASSERT_TRUE(loaded);
  for (const char* f : STORED_FIELDS) EXPECT_EQ((*loaded)[f], rec[f]) << f << ": " << (*loaded)[f].debug_string();
  EXPECT_FALSE(loaded->contains("attack_power"));
  // The in-world fields start fresh.
  EXPECT_EQ((*loaded)["is_god"], WireValue(false));
  EXPECT_EQ((*loaded)["cooldowns"], WireValue(WireMap{}));
  EXPECT_EQ((*loaded)["active_effects"], WireValue(WireList{}));
  EXPECT_EQ((*loaded)["last_move"], WireValue(0));

  // Saving what was loaded changes nothing stored, not even a ban set meanwhile: a save never
  // lifts a ban it did not set.
  admin()->execute("UPDATE players SET is_banned = 1, ban_reason = 'antigo', ban_expires_at = '2030-01-01 00:00:00'");
  // Taken after the ban was set behind the record's back. The loaded record still says is_banned
  // is false, so an unchanged row proves that the save left the flag, reason and expiry alone. The
  // loop below walks the columns of the row, which also covers those without an entry in
  // STORED_FIELDS.
  auto before = admin()->query_one("SELECT * FROM players");
  run(save_player_async(*loaded));
  auto after = admin()->query_one("SELECT * FROM players");
  for (const auto& e : before->as_map()) EXPECT_EQ(*after->find(e.key), e.value) << e.key;
  // A record that carries a ban sets it with its reason.
  WireValue banned = *loaded;
  // Here the record itself carries the ban, so its reason replaces 'antigo'.
  banned["is_banned"] = true;
  banned["ban_reason"] = "Uso de bot";
  run(save_player_async(banned));
  auto row = admin()->query_one("SELECT is_banned, ban_reason FROM players");
  EXPECT_EQ((*row)["is_banned"].as_int(), 1);
  EXPECT_EQ((*row)["ban_reason"].as_text(), "Uso de bot");
}

TEST_F(Players, FirstSaveInsertsLaterSavesUpdateAndNeverMoveAccounts) {
  std::int64_t owner = account("dono"), other = account("outro");
  // Only three fields are given; the checks below show what the first save fills in for the rest.
  WireValue rec = WireValue::map({{"user_id", owner}, {"username", "Novato"}, {"gold", 5}});
  run(save_player_async(rec));
  auto row = admin()->query_one("SELECT * FROM players WHERE username = 'Novato'");
  ASSERT_TRUE(row);
  // Save defaults, which differ from the column defaults for level and max_mana.
  EXPECT_EQ((*row)["user_id"].as_int(), owner);
  EXPECT_EQ((*row)["level"].as_int(), 0);
  EXPECT_EQ((*row)["max_mana"].as_int(), 100);
  EXPECT_EQ((*row)["z"].as_int(), 7);
  EXPECT_EQ((*row)["p_class"].as_text(), "Humano");
  EXPECT_EQ((*row)["inventory"].as_text(), "[]");
  EXPECT_EQ((*row)["equipment"].as_text(), "{}");
  EXPECT_EQ((*row)["server_ip"].as_text(), default_game_server_address());

  // The row exists now, so the same call takes the update path.
  rec["gold"] = 6;
  run(save_player_async(rec));
  EXPECT_EQ(admin()->query_one("SELECT gold FROM players")->find("gold")->as_int(), 6);
  // Another account's record of that name, in any spelling the collation equates with it,
  // writes nothing: no caller can save over someone else's character.
  for (const char* spelling : {"Novato", "novato", "NOVATO ", "Nóvato"}) {
    WireValue foreign = WireValue::map({{"user_id", other}, {"username", spelling}, {"gold", 999}});
    run(save_player_async(foreign));
    // A batch holding only a foreign record returns true although it writes nothing. True
    // therefore means that nothing failed, not that each record was stored.
    EXPECT_TRUE(run(save_players_async({foreign})));
  }
  auto rows = admin()->query("SELECT user_id, username, gold FROM players");
  // One row shows that the foreign saves did not insert a second character either, and the name
  // keeps the spelling of its first save.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["user_id"].as_int(), owner);
  EXPECT_EQ(rows[0]["username"].as_text(), "Novato");
  EXPECT_EQ(rows[0]["gold"].as_int(), 6);
}

TEST(CharacterNames, OneCanonicalSpellingAndOneKeyAsTheCollationCompares) {
  struct Case {
    const char* raw;
    const char* canonical;  // nullptr: refused
  };
  // Three characters are the shortest name accepted here ("Ana") and 21 are refused. Characters
  // are what is shown after composing: an e followed by U+0301 comes back as the single letter é.
  const Case cases[] = {
      {"Joana", "Joana"},
      {"Jose\u0301 Silva", "José Silva"},  // NFC
      {"Dark_Elf-2", "Dark_Elf-2"},
      {"Ana", "Ana"},
      {"Al", nullptr},                       // too short
      {"Abcdefghijklmnopqrstu", nullptr},    // 21 characters
      {"Name ", nullptr},
      {" Name", nullptr},
      {"Na  me", nullptr},
      {"Na\u200Bme", nullptr},              // zero-width space
      {"Na\u202Eme", nullptr},              // right-to-left override
      {"Na\u0085me", nullptr},
      {"Na\u009Bme", nullptr},
      {"Na\x1b[31mme", nullptr},
      {"Na\tme", nullptr},
      {"Na.me", nullptr},
      {"\xff\xfeName", nullptr},           // not UTF-8
  };
  for (const auto& c : cases) {
    auto got = canonical_name(c.raw);
    if (!c.canonical) EXPECT_FALSE(got) << c.raw;
    else EXPECT_EQ(got.value_or("(refused)"), c.canonical) << c.raw;
  }
  // Built from pieces because a plain literal would end at the zero byte and be read as "Ana",
  // which is valid.
  EXPECT_FALSE(canonical_name(std::string("Ana") + std::string(1, '\0') + "B"));
  EXPECT_FALSE(canonical_name(std::string(5'000'000, ' ') + "Ana"));
  EXPECT_EQ(name_key("José"), name_key("jose"));
  // A key can be made even from text that canonical_name refuses, such as "NAME " with its
  // trailing space.
  EXPECT_EQ(name_key("Name"), name_key("NAME "));
  // A name that is merely the beginning of another must keep its own key.
  EXPECT_NE(name_key("Joana"), name_key("Joan"));
}

TEST_F(Players, TheKeyAgreesWithTheDatabaseOnWhichNamesAreOneCharacter) {
  std::int64_t owner = account("dono");
  run(save_player_async(WireValue::map({{"user_id", owner}, {"username", "José"}})));
  for (const char* spelling : {"jose", "JOSÉ", "Jose"}) {
    // The load lets the database match the spelling, while same_character uses the module's own
    // comparison. If they disagreed, one stored row could count as two characters in memory. The
    // loaded record carries the stored spelling, not the one asked for.
    auto loaded = run(load_player_async(spelling));
    ASSERT_TRUE(loaded) << spelling;
    EXPECT_EQ(get_str(*loaded, "username"), "José");
    EXPECT_TRUE(same_character(spelling, get_str(*loaded, "username"))) << spelling;
  }
}

TEST_F(Players, SaveFailuresArePrintedAndSwallowed) {
  StdoutCapture out;
  run(save_player_async(WireValue::map({{"username", "SemConta"}})));  // no user_id on first save
  // This record has a valid account, so the raw bytes in outfit are its only fault: the column
  // holds JSON text, and JSON has no form for bytes.
  run(save_player_async(
      WireValue::map({{"user_id", account("b")}, {"username", "Bytes"}, {"outfit", WireValue::bytes("\x01")}})));
  // Reaching this line shows that neither failure came out of run as an exception. Reading the
  // text also ends the capture.
  std::string text = out.text();
  EXPECT_THAT(text, HasSubstr("[DB ASYNC ERROR] Falha ao salvar SemConta: "));
  EXPECT_THAT(text, HasSubstr("[DB ASYNC ERROR] Falha ao salvar Bytes: "));
  EXPECT_TRUE(admin()->query("SELECT id FROM players").empty());
}

TEST_F(Players, SeveralRecordsAreSavedTogetherOrNotAtAll) {
  std::int64_t a = account("a"), b = account("b");
  WireValue ana = WireValue::map({{"user_id", a}, {"username", "Ana"}, {"gold", 10}});
  WireValue bia = WireValue::map({{"user_id", b}, {"username", "Bia"}, {"gold", 20}});
  EXPECT_TRUE(run(save_players_async({ana, bia})));
  // Five gold moves from Ana to Bia, and the total stays 10 + 20 = 5 + 25 = 30. Storing only one
  // half would create or destroy gold, which is why such records are saved in one batch.
  ana["gold"] = 5;
  bia["gold"] = 25;
  // The second row cannot be written (no account on its first save): the first stays as it was.
  StdoutCapture out;
  EXPECT_FALSE(run(save_players_async({ana, bia, WireValue::map({{"username", "SemConta"}})})));
  // One message names the whole batch in the order given, not just the record that failed.
  EXPECT_THAT(out.text(), HasSubstr("[DB ASYNC ERROR] Falha ao salvar Ana, Bia, SemConta: "));
  // The order by name makes row 0 Ana and row 1 Bia.
  auto rows = admin()->query("SELECT username, gold FROM players ORDER BY username");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["gold"].as_int(), 10);
  EXPECT_EQ(rows[1]["gold"].as_int(), 20);
  // The same two records go through once the bad one is gone, so the failed batch leaves nothing
  // behind that blocks them.
  EXPECT_TRUE(run(save_players_async({ana, bia})));
  EXPECT_EQ(admin()->query_one("SELECT gold FROM players WHERE username = 'Bia'")->find("gold")->as_int(), 25);
}

TEST_F(Players, BrokenOrMissingJsonColumnsLoadAsEmpty) {
  std::int64_t uid = account("dono");
  // Each column is unusable in its own way: inventory is NULL, equipment is not JSON, hotbar is
  // empty text, and shadows is valid JSON but an object where a list belongs. The column quests is
  // left out. Each must load as the empty value of its own kind, list or map, and the load as a
  // whole must still succeed.
  admin()->execute(
      "INSERT INTO players (user_id, username, inventory, equipment, hotbar, shadows) VALUES (?, 'Quebrado', NULL,"
      " 'isto não é JSON', '', '{\"errado\": 1}')",
      {uid});
  auto loaded = run(load_player_async("Quebrado"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["inventory"], WireValue(WireList{}));
  EXPECT_EQ((*loaded)["equipment"], WireValue(WireMap{}));
  EXPECT_EQ((*loaded)["hotbar"], WireValue(WireMap{}));
  EXPECT_EQ((*loaded)["shadows"], WireValue(WireList{}));
  EXPECT_EQ((*loaded)["quests"], WireValue(WireMap{}));
  EXPECT_FALSE(run(load_player_async("Ninguém")));
}

TEST_F(Players, AccountQueriesAndTheInventoryOnlyWrite) {
  std::int64_t uid = account("dono"), empty = account("vazio");
  WireValue rec = full_record(uid);
  run(save_player_async(rec));

  auto partial = run(load_player_by_id_async(uid));
  ASSERT_TRUE(partial);
  // A lookup by account id returns a short record of five fields, not the full one that
  // load_player_async gives.
  EXPECT_EQ(partial->size(), 5u);
  EXPECT_EQ((*partial)["username"], rec["username"]);
  EXPECT_EQ((*partial)["orbcoins"], WireValue(42));
  EXPECT_EQ((*partial)["is_vip"], WireValue(true));
  EXPECT_EQ((*partial)["inventory"], rec["inventory"]);
  // An account without characters gives no value here, while the character list further down comes
  // back empty.
  EXPECT_FALSE(run(load_player_by_id_async(empty)));

  auto chars = run(get_characters_by_user_id_async(uid));
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0]["p_class"].as_text(), "Necromante");
  EXPECT_EQ(chars[0]["level"].as_int(), 57);
  EXPECT_EQ(parse_json_text(chars[0]["outfit"].as_text()), rec["outfit"]);  // stays JSON text
  EXPECT_EQ(chars[0].size(), 7u);
  EXPECT_TRUE(run(get_characters_by_user_id_async(empty)).empty());

  // Snapshot of the whole row, so that the inventory write can be shown to touch no other column.
  auto before = admin()->query_one("SELECT * FROM players");
  WireValue inv = (*partial)["inventory"];
  inv.as_list().push_back(WireValue::map({{"type", "bag"}, {"name", "Rescue Bag (Casa 'A')"}}));
  // The result tells whether a character of that name was there to write to. The quotes in the
  // bag's name must arrive as plain text.
  EXPECT_TRUE(run(save_player_inventory_async(get_str(*partial, "username"), inv)));
  EXPECT_FALSE(run(save_player_inventory_async("Ninguém", inv)));
  auto after = admin()->query_one("SELECT * FROM players");
  for (const auto& e : before->as_map()) {
    // The inventory is compared after parsing, so spacing in the stored JSON does not matter. The
    // other columns must be equal as they stand.
    if (e.key == "inventory") EXPECT_EQ(parse_json_text(after->find(e.key)->as_text()), inv);
    else EXPECT_EQ(*after->find(e.key), e.value) << e.key;
  }
}

}  // namespace
}  // namespace tharvik::database::testing
