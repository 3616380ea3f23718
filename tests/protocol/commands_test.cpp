/*
 * Pins the bytes that client commands put on the wire and what readers get back from sparse
 * records. Built commands are serialized and compared with hand-written MessagePack, while the
 * parsing tests hand built values straight to the parser without going through bytes. The
 * remaining tests classify server messages and read game records with fields left out, so that the
 * fallbacks show. The tests share no state, only the two small helpers that produce byte strings.
 */
#include <gtest/gtest.h>

#include "protocol/commands.h"
#include "protocol/game_records.h"
#include "protocol/server_protocol.h"

using namespace tharvik;
namespace cmd = tharvik::commands;
namespace msg = tharvik::server_messages;

namespace {
// The result is dereferenced unchecked, so callers must pass a value the codec can encode.
std::string wire(const WireValue& v) { return *server_protocol::serialize_data(v); }
// Number bytes come first, then the tail: s({0x92, 0xa8}, "USE_ITEM") gives ten bytes, an
// array-of-two mark, a text-of-eight mark and the eight letters. Giving the marks as numbers keeps
// a following letter such as A from being read as part of a hex escape.
std::string s(std::initializer_list<int> bytes, std::string_view tail = {}) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out.append(tail);
}
}  // namespace

// A pair whose argument is absent still has two elements, the second being nil (0xc0). Text marks
// count bytes, not letters, so "olá" is announced with 0xa4 because á takes two bytes in UTF-8. In
// the tile case 300 becomes 0xcd 0x01 0x2c (0x012c is 300) and -1 fits in the single byte 0xff.
TEST(Commands, PairsAreTwoElementArraysWithNilForAbsentArguments) {
  struct Case {
    const char* name;
    WireValue built;
    std::string bytes;
  } cases[] = {
      {"USE_ITEM 3", cmd::use_item(3), s({0x92, 0xa8}, "USE_ITEM") + s({0x03})},
      {"TOGGLE_MANA nil", cmd::toggle_mana(), s({0x92, 0xab}, "TOGGLE_MANA") + s({0xc0})},
      {"SEND_CHAT pair of texts", cmd::send_chat("olá", cmd::CHANNEL_GROUP),
       s({0x92, 0xa9}, "SEND_CHAT") + s({0x92, 0xa4}, "olá") + s({0xa5}, "group")},
      {"USE_HOTKEY without a target", cmd::use_hotkey("1", std::nullopt),
       s({0x92, 0xaa}, "USE_HOTKEY") + s({0x92, 0xa1}, "1") + s({0xc0})},
      {"USE_HOTKEY with a tile", cmd::use_hotkey("0", std::pair<std::int64_t, std::int64_t>{300, -1}),
       s({0x92, 0xaa}, "USE_HOTKEY") + s({0x92, 0xa1}, "0") + s({0x92, 0xcd, 0x01, 0x2c, 0xff})},
      {"SET_HOTBAR clear", cmd::set_hotbar("9", std::nullopt),
       s({0x92, 0xaa}, "SET_HOTBAR") + s({0x92, 0xa1}, "9") + s({0xc0})},
      {"MOVE_TO_BAG triple", cmd::move_to_bag(2, "00ff00ff00ff00ff", 5),
       s({0x92, 0xab}, "MOVE_TO_BAG") + s({0x93, 0x02, 0xb0}, "00ff00ff00ff00ff") + s({0x05})},
      {"ANSWER_INVITE NO", cmd::answer_invite(false), s({0x92, 0xad}, "ANSWER_INVITE") + s({0xa2}, "NO")},
      {"TRAINING_ACTION remove", cmd::training_remove_wand(),
       s({0x92, 0xaf}, "TRAINING_ACTION") + s({0x81, 0xa6}, "action") + s({0xab}, "REMOVE_WAND")},
      {"MOVE map with cmd first", cmd::move(12, "UP_LEFT", -1, -1),
       s({0x85, 0xa3}, "cmd") + s({0xa4}, "MOVE") + s({0xa3}, "seq") + s({0x0c, 0xa3}, "dir") +
           s({0xa7}, "UP_LEFT") + s({0xa2}, "dx") + s({0xff, 0xa2}, "dy") + s({0xff})},
      {"GM_ACTION with target", cmd::gm_with_target(cmd::gm::TELEPORT_TO, "Ana"),
       s({0x83, 0xa3}, "cmd") + s({0xa9}, "GM_ACTION") + s({0xa6}, "action") + s({0xab}, "TELEPORT_TO") +
           s({0xa6}, "target") + s({0xa3}, "Ana")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing bytes also fixes the key order of the map commands and the width chosen for each
    // integer.
    EXPECT_EQ(wire(c.built), c.bytes);
  }
}

TEST(Commands, PingProbeCarriesTheTimeWithItsFractionAndReadsBack) {
  EXPECT_EQ(cmd::ping_probe(1700000000.25).as_text(), "PING_1700000000.25");
  EXPECT_EQ(cmd::ping_probe(12.0).as_text(), "PING_12.0");
  // The comparison is exact, so the text must carry enough digits to give back the very same
  // double.
  EXPECT_EQ(cmd::parse_ping_probe(cmd::ping_probe(1734650000.123456).as_text()), 1734650000.123456);
  EXPECT_FALSE(cmd::parse_ping_probe("PING"));
  EXPECT_FALSE(cmd::parse_ping_probe("PING_abc"));
}

// The shape alone decides the form: a bare text, a list of exactly two, or a map with a cmd key. A
// list of three, a map without cmd and a number each give no command.
TEST(Commands, ParseTellsTheThreeFormsApart) {
  auto text = cmd::parse_client_command(WireValue(cmd::PICKUP));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->form, cmd::ClientCommand::Form::Text);
  auto pair = cmd::parse_client_command(cmd::drop_item(4, 2));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->name, "DROP_ITEM");
  EXPECT_EQ(pair->argument, WireValue::list({4, 2}));
  auto map = cmd::parse_client_command(cmd::drag_loot(1, 5, 6, 4, 4, 1));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->form, cmd::ClientCommand::Form::Map);
  EXPECT_EQ(map->name, "DRAG_LOOT");
  EXPECT_EQ(get_int(map->argument, "orig_y"), 4);
  EXPECT_FALSE(cmd::parse_client_command(WireValue::list({"A", 1, 2})));
  EXPECT_FALSE(cmd::parse_client_command(WireValue::map({{"type", "x"}})));
  EXPECT_FALSE(cmd::parse_client_command(WireValue(3)));
}

TEST(ServerMessages, TypedStateAndIgnoredMessages) {
  EXPECT_EQ(msg::classify(msg::move_reject(4, 10, 11, "stun")), msg::Kind::Typed);
  EXPECT_EQ(msg::message_type(msg::pong(1.5)), "PONG");
  EXPECT_EQ(msg::classify(WireValue::map({{"players", WireValue::map()}})), msg::Kind::State);
  // An unrecognised type does not hide the players key; without that key the same type falls to
  // Other.
  EXPECT_EQ(msg::classify(WireValue::map({{"type", "UNKNOWN"}, {"players", WireValue::map()}})), msg::Kind::State);
  EXPECT_EQ(msg::classify(WireValue::map({{"type", "UNKNOWN"}})), msg::Kind::Other);
  // Holding the text "players" in a list is not the same as having it as a key.
  EXPECT_EQ(msg::classify(WireValue::list({"players"})), msg::Kind::Other);
  EXPECT_EQ(records::kick_reason(WireValue::map({{"type", "KICK"}})), "Desconhecido");
}

TEST(Records, DocumentedDefaultsAndOpenRecords) {
  WireValue p = WireValue::map({{"username", "Ana"}, {"x", 3}, {"y", 4}, {"agility", 6}, {"custom_aura", "azul"}});
  EXPECT_EQ(records::z(p), 7);
  EXPECT_EQ(records::player::state(p), "idle");
  EXPECT_EQ(records::player::direction(p), "DOWN");
  EXPECT_EQ(records::player::player_class(p), "Humano");
  EXPECT_EQ(records::player::server_name(p), "Vesper (EUA)");
  EXPECT_EQ(records::player::stamina(p), 100);
  EXPECT_EQ(records::player::next_level_exp(p), 100);
  EXPECT_EQ(records::player::strength(p), 1);
  // Only agility is present, so the total falls back to it.
  EXPECT_EQ(records::player::total_agility(p), 6);
  EXPECT_EQ(records::player::max_weight(p), 10);
  EXPECT_FALSE(records::player::well_formed(p));  // no dead, hp, mana

  WireValue m = WireValue::map({{"x", 1}, {"y", 2}, {"name", "Lobo"}});
  EXPECT_EQ(records::mob::state(m), "idle");
  EXPECT_EQ(records::mob::owner_id(m), nullptr);

  WireValue i = WireValue::map({{"name", "Espada"}});
  EXPECT_EQ(records::item::quantity(i), 1);
  EXPECT_EQ(records::item::image_path(i), "item");
  // Without a sprite name of its own, the item is drawn under its name, whereas the image path
  // falls back to a fixed word.
  EXPECT_EQ(records::item::sprite_name(i), "Espada");
  EXPECT_EQ(records::item::capacity(i), 10);
  EXPECT_EQ(records::effect::direction(WireValue::map({{"asset", "fire"}})), "UP");
  EXPECT_EQ(records::door::dir(WireValue::map()), "HORIZONTAL");
  EXPECT_EQ(records::house_offer::name(WireValue::map()), "Casa");
  EXPECT_EQ(records::property::name(WireValue::map()), "Casa Desconhecida");
  EXPECT_EQ(records::property::city(WireValue::map()), "Main City");
  // With no title in the record, the id is turned into one: underscores become spaces, and each
  // word gets a capital first letter and lower case after it.
  EXPECT_EQ(records::quest::progress_title(WireValue::map(), "lobos_da_FLORESTA"), "Lobos Da Floresta");
  EXPECT_EQ(records::quest::definition_description(WireValue::map()), "Sem descrição.");
  // Two coordinates leave the floor at 7, the same default that z gives above; a third element
  // replaces it.
  EXPECT_EQ(records::position_of(WireValue::list({10, 20})), (records::TilePos{10, 20, 7}));
  EXPECT_EQ(records::position_of(WireValue::list({10, 20, 8})), (records::TilePos{10, 20, 8}));

  // Unknown keys survive the wire and a copy that changes a known one.
  WireValue back = *server_protocol::deserialize_data(wire(p));
  WireValue copy = back;
  // The write must stay in the copy: back still reads x as 3 below.
  copy["x"] = 9;
  EXPECT_EQ(get_str(copy, "custom_aura"), "azul");
  EXPECT_EQ(records::x(back), 3);
}
