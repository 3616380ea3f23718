// The inventory, bag, corpse and character commands against the real game_server: each case
// starts a character with a known record, sends what a window would send (or what a hostile
// client might), and reads the record back from the next state message.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

using namespace tharvik;
using namespace tharvik::test_harness;
using J = nlohmann::ordered_json;

namespace {

// The tile where a new character stands unless its record says otherwise; the corpse test looks
// for its drop here. The test map reaches 10 tiles to either side and 8 up and down.
constexpr int CITY_X = 3369, CITY_Y = 2260;

// Text as a quoted SQL literal.
std::string sql_text(const std::string& s) {
  // Quotes and backslashes get a backslash in front, so a JSON dump with escapes in it arrives in
  // the database unchanged. For example, a'b becomes 'a\'b'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The first state message the server builds after it has handled everything sent so far: a
// probe's answer comes after the commands before it, and the next state after that answer.
std::optional<WireValue> state_after_commands(Peer& peer, double seconds = 10) {
  // The counter is shared by all peers and tests, so no two probes carry the same number and a
  // late answer to an earlier probe cannot be taken for this one. The first probe sends "PING_1.5"
  // and waits for ts 1.5; halves are exact in a double, so comparing with == works.
  static int probes = 0;
  const double ts = ++probes + 0.5;
  peer.send(WireValue("PING_" + std::to_string(probes) + ".5"));
  if (!peer.recv_until([&](const WireValue& m) { return get_str(m, "type") == "PONG" && get_num(m, "ts") == ts; }, seconds))
    return std::nullopt;
  // The search goes on from the answer, so states that arrived before it, which may predate the
  // last commands, are not used.
  return peer.recv_until([](const WireValue& m) { return m.contains("players"); }, seconds);
}

const J& lib() {
  // Item templates by name. The same table is written out as the server's items.json, so the
  // records a test stores and the server's own definitions agree. Changing a bonus, weight or
  // capacity here changes the numbers the tests expect.
  static const J l = {
      {"Gold", {{"name", "Gold"}, {"type", "currency"}}},
      {"Corpse", {{"name", "Corpse"}, {"type", "corpse"}, {"weight", 50.0}}},
      {"Bag", {{"name", "Bag"}, {"type", "bag"}, {"weight", 1.0}, {"capacity", 2}}},
      {"Potion de Vida", {{"name", "Potion de Vida"}, {"type", "potion"}, {"effect_type", "hp"}, {"value", 50}, {"weight", 0.2}}},
      {"Espada de Madeira", {{"name", "Espada de Madeira"}, {"type", "weapon"}, {"slot", "hand_r"}, {"atk_bonus", 3}, {"weight", 2.0}}},
      {"Espada de Ferro", {{"name", "Espada de Ferro"}, {"type", "weapon"}, {"slot", "hand_r"}, {"atk_bonus", 10}, {"weight", 4.0},
                           {"max_durability", 100}, {"durability", 100}}},
      {"Escudo de Madeira", {{"name", "Escudo de Madeira"}, {"type", "shield"}, {"slot", "hand_l"}, {"def_bonus", 2}, {"weight", 3.0}}},
      {"Flecha de Aco", {{"name", "Flecha de Aco"}, {"type", "ammo"}, {"slot", "hand_l"}, {"atk_bonus", 3}, {"weight", 0.5}}},
      {"Runa Vitare Casum", {{"name", "Runa Vitare Casum"}, {"type", "rune"}, {"weight", 0.1}}},
      {"Runa Alter Class", {{"name", "Runa Alter Class"}, {"type", "rune"}, {"weight", 0.1}}},
      {"Comida", {{"name", "Comida"}, {"type", "food"}, {"effect_type", "hp"}, {"value", 20}, {"weight", 0.1}}},
      {"Tunica de Viajante", {{"name", "Tunica de Viajante"}, {"type", "outfit"}, {"slot", "outfit_chest"}, {"weight", 0.5}}},
  };
  return l;
}

// Works on a copy, so the shared template stays as it is. A name missing from the table throws
// instead of giving an empty item.
J item(const std::string& name, int qty = 1) {
  J r = lib().at(name);
  r["quantity"] = qty;
  return r;
}
// Commands name a bag by its unique_id, not by its place in the inventory, so a character with two
// bags needs two different ids.
J bag(const std::string& uid, J contents = J::array()) {
  J b = lib().at("Bag");
  b["unique_id"] = uid;
  b["contents"] = std::move(contents);
  return b;
}
J corpse(J contents) {
  J c = lib().at("Corpse");
  c["contents"] = std::move(contents);
  return c;
}
// "Espada de Madeira" n times, as `summary` writes it.
std::string swords(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + "Espada de Madeira";
  return out;
}
// Twenty-five single swords: a full inventory.
J full_of_swords(J first = J()) {
  // A given first item takes index 0 and leaves room for 24 swords, so the list has 25 entries
  // either way. Tests use this to fill the inventory while one chosen entry stays easy to address.
  J inv = J::array();
  if (!first.is_null()) inv.push_back(first);
  while (inv.size() < 25) inv.push_back(item("Espada de Madeira"));
  return inv;
}

// "Name*qty" entries, bags with their contents in braces.
std::string summary(const WireValue& list) {
  // Entries keep their order, so a comparison also checks where an item ended up. A quantity of 1
  // is left out: a bag with two potions followed by three loose ones reads "Bag{Potion de
  // Vida*2},Potion de Vida*3". An empty bag still shows its braces.
  std::string out;
  for (const auto& it : list.as_list()) {
    if (!out.empty()) out += ",";
    out += get_str(it, "name");
    if (get_int(it, "quantity", 1) != 1) out += "*" + std::to_string(get_int(it, "quantity", 1));
    if (get_str(it, "type") == "bag" || get_str(it, "type") == "corpse") out += "{" + summary(it["contents"]) + "}";
  }
  return out;
}
std::string equipment_summary(const WireValue& eq) {
  // The map sorts the slots by name, so the text does not depend on the order in which the server
  // sends them. Slots whose value is not an item are skipped, which makes an empty slot and a
  // missing one look the same.
  std::map<std::string, std::string> slots;
  for (const auto& e : eq.as_map())
    if (e.value.is_map())
      slots[e.key] = get_str(e.value, "name") +
                     (get_int(e.value, "quantity", 1) != 1 ? "*" + std::to_string(get_int(e.value, "quantity", 1)) : "");
  std::string out;
  for (auto& [k, v] : slots) out += (out.empty() ? "" : ",") + k + "=" + v;
  return out;
}

// Adds every item of a list (bags' and corpses' contents included) into `count`, by name.
void count_items(const WireValue& list, std::map<std::string, std::int64_t>& count, std::int64_t& gold) {
  // A container is counted itself and then its contents are, at any depth. Gold is kept apart
  // because it can also sit in a purse as a plain number, and the two forms must add up to one
  // sum.
  for (const auto& it : list.as_list()) {
    // Worn equipment is passed in as a list too, and an empty slot there may hold no item.
    if (!it.is_map()) continue;
    if (get_str(it, "name") == "Gold") gold += get_int(it, "quantity", 1);
    else count[get_str(it, "name")] += get_int(it, "quantity", 1);
    if (it["contents"].is_list()) count_items(it["contents"], count, gold);
  }
}

struct Character {
  std::unique_ptr<Peer> peer;
  std::string id;
  // The id is the key of the character's own entry in a state message. The record is returned by
  // value, so it outlives the message it came from.
  WireValue me(const WireValue& state) const { return state["players"][id]; }
};

struct ItemsWorld {
  static constexpr const char* name = "items";
  static void write(const fs::path& dir) {
    fs::create_directories(dir);
    {
      std::ofstream m(dir / "custom_map.json");
      // The patch is 21 by 17 tiles of plain grass, so no obstacle gets in the way of a character
      // or a dropped item.
      m << "{";
      bool first = true;
      for (int x = CITY_X - 10; x <= CITY_X + 10; ++x)
        for (int y = CITY_Y - 8; y <= CITY_Y + 8; ++y) {
          m << (first ? "" : ",") << "\"" << x << "," << y << ",7\":{\"base\":\"grass\"}";
          first = false;
        }
      m << "}";
    }
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete when this function returns.
    std::ofstream(dir / "items.json") << lib().dump();
    std::ofstream(dir / "spells.json") << "{}";
  }
};

class ItemCommandsTest : public ServerSuite<ItemsWorld> {
 protected:
  // A new character whose stored record is changed by `set` (SQL assignments) before it
  // enters the world; `state` receives the initial state.
  static Character make(const std::string& set, WireValue* state = nullptr) {
    // The server and the database are shared by the cases of the suite, so each character needs a
    // name of its own: "Inv1", "Inv2" and so on.
    std::string nick = "Inv" + std::to_string(++made_);
    request(WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", nick}, {"e", nick + "@teste.local"}, {"p", "senha123"}, {"sv", "Vesper (EUA)"}}));
    WireValue login = request(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", nick + "@teste.local"}, {"p", "senha123"}}));
    // The order matters. Registering creates the row, the update then changes it, and the
    // character enters afterwards, so the server starts from the changed record and has no older
    // copy in play.
    if (!set.empty()) {
      EXPECT_TRUE(sql(db_, "UPDATE players SET " + set + " WHERE username=" + sql_text(nick)));
    }
    Character c{std::make_unique<Peer>(port_), {}};
    // The server answers the token with two messages in a fixed order: first the character's id as
    // text, then the initial state.
    c.peer->send(WireValue::map({{"u", nick}, {"token", get_str(login, "token")}}));
    auto id = c.peer->recv();
    // A failed entry gives back a character with an empty id. Callers check this before they send
    // anything.
    if (!id || !id->is_text()) {
      ADD_FAILURE() << "could not enter as " << nick;
      return c;
    }
    c.id = id->as_text();
    auto initial = c.peer->recv();
    if (state && initial) *state = *initial;
    return c;
  }
  // Gives bare SQL assignments, so a caller can append more of them, such as ", gold=100".
  static std::string belongings(const J& inv, const J& eq) {
    return "inventory=" + sql_text(inv.dump()) + ", equipment=" + sql_text(eq.dump());
  }

  static inline int made_ = 0;
};

// On the wire a command is a list of its name and one argument; commands that need several values
// pack them into a list of their own.
WireValue command(const char* name, WireValue arg) { return WireValue::list({name, std::move(arg)}); }
WireValue triple(WireValue a, WireValue b, WireValue c) { return WireValue::list({std::move(a), std::move(b), std::move(c)}); }

// Each case gets a new character, sends its commands in one go and reads the record once at the
// end. Where several bad commands share a case, the final record differs if one of them took
// effect, though it does not tell which.
TEST_F(ItemCommandsTest, EachCommandDoesWhatTheWindowPromisesAndHostileArgumentsNothing) {
  const std::string B = "00000000000000b1", B2 = "00000000000000b2";
  struct Case {
    const char* what;
    J inv, eq;
    std::vector<WireValue> commands;
    std::string want_inv, want_eq;
    // -1 means the value is not checked. Without a weapon the power is 7, so the iron sword with
    // its bonus of 10 gives 17.
    double want_attack = -1;  // attack_power after the commands, when it matters
  };
  // The index in a command refers to the list as the commands before it left it. In the arrow case
  // a stack holds 50: 45 carried plus 20 worn fills it with 5 and leaves 15 in the hand. In the
  // drop case 2 of 5 potions go, and the next request for 4 is more than the 3 that are left, so
  // nothing more is dropped.
  const Case cases[] = {
      {"equip a weapon: stats at once", J::array({item("Espada de Ferro"), item("Potion de Vida", 3)}), J::object(),
       {command("USE_ITEM", 0)}, "Potion de Vida*3", "hand_r=Espada de Ferro", 17},
      {"equip swaps the worn weapon back", J::array({item("Espada de Ferro")}), J{{"hand_r", item("Espada de Madeira")}},
       {command("USE_ITEM", 0)}, "Espada de Madeira", "hand_r=Espada de Ferro", 17},
      {"a whole stack of arrows is worn", J::array({item("Flecha de Aco", 30)}), J::object(),
       {command("USE_ITEM", 0)}, "", "hand_l=Flecha de Aco*30"},
      {"a rune takes one from its stack into the first free rune slot", J::array({item("Runa Vitare Casum", 3)}),
       J{{"rune_1", item("Runa Vitare Casum")}}, {command("USE_ITEM", 0)}, "Runa Vitare Casum*2",
       "rune_1=Runa Vitare Casum,rune_2=Runa Vitare Casum"},
      {"an outfit goes to its outfit slot", J::array({item("Tunica de Viajante")}), J::object(), {command("USE_ITEM", 0)},
       "", "outfit_chest=Tunica de Viajante"},
      {"the class rune and a bag are not worn", J::array({item("Runa Alter Class"), bag(B)}), J::object(),
       {command("USE_ITEM", 0), command("USE_ITEM", 1)}, "Runa Alter Class,Bag{}", ""},
      {"use: stale, negative, huge and odd indices", J::array({item("Espada de Ferro")}), J::object(),
       {command("USE_ITEM", 1), command("USE_ITEM", -1), command("USE_ITEM", WireValue(std::int64_t{1} << 62)), command("USE_ITEM", "0"),
        command("USE_ITEM", 0.0), command("USE_ITEM", WireValue::list({0}))},
       "Espada de Ferro", "", 7},
      {"unequip into the inventory", J::array(), J{{"hand_r", item("Espada de Ferro")}, {"rune_3", item("Runa Vitare Casum")}},
       {command("UNEQUIP", "hand_r"), command("UNEQUIP", "rune_3")}, "Espada de Ferro,Runa Vitare Casum", "", 7},
      {"unequip: empty, unknown and hostile slots", J::array(), J{{"hand_r", item("Espada de Ferro")}},
       {command("UNEQUIP", "head"), command("UNEQUIP", "rune_9"), command("UNEQUIP", "inventory"), command("UNEQUIP", 3), command("UNEQUIP", WireValue())},
       "", "hand_r=Espada de Ferro", 17},
      {"unequip with 25 entries is refused", full_of_swords(), J{{"hand_r", item("Espada de Ferro")}},
       {command("UNEQUIP", "hand_r")}, swords(25), "hand_r=Espada de Ferro"},
      {"unequip arrows into a full inventory: what fits joins the stack, the rest stays worn",
       full_of_swords(item("Flecha de Aco", 45)), J{{"hand_l", item("Flecha de Aco", 20)}}, {command("UNEQUIP", "hand_l")},
       "Flecha de Aco*50," + swords(24), "hand_l=Flecha de Aco*15"},
      {"part of a stack into the bag", J::array({bag(B), item("Potion de Vida", 5)}), J::object(),
       {command("MOVE_TO_BAG", triple(1, B, 2))}, "Bag{Potion de Vida*2},Potion de Vida*3", ""},
      {"the whole stack into the bag", J::array({item("Potion de Vida", 5), bag(B)}), J::object(),
       {command("MOVE_TO_BAG", triple(0, B, 5))}, "Bag{Potion de Vida*5}", ""},
      {"a bag into itself or into another bag", J::array({bag(B), bag(B2)}), J::object(),
       {command("MOVE_TO_BAG", triple(0, B, 1)), command("MOVE_TO_BAG", triple(1, B, 1)), command("MOVE_TO_BAG", triple(0, B2, 1))},
       "Bag{},Bag{}", ""},
      {"into a full bag", J::array({bag(B, J::array({item("Comida"), item("Comida")})), item("Espada de Ferro")}), J::object(),
       {command("MOVE_TO_BAG", triple(1, B, 1))}, "Bag{Comida,Comida},Espada de Ferro", ""},
      {"into a bag: bad quantities, ids and indices", J::array({bag(B), item("Potion de Vida", 5)}), J::object(),
       {command("MOVE_TO_BAG", triple(1, B, 0)), command("MOVE_TO_BAG", triple(1, B, 6)), command("MOVE_TO_BAG", triple(1, B, -2)),
        command("MOVE_TO_BAG", triple(1, "ffffffffffffffff", 1)), command("MOVE_TO_BAG", triple(1, "", 1)),
        command("MOVE_TO_BAG", triple(7, B, 1)), command("MOVE_TO_BAG", triple(-1, B, 1)), command("MOVE_TO_BAG", WireValue::list({1, B}))},
       "Bag{},Potion de Vida*5", ""},
      {"out of the bag, onto the stack", J::array({bag(B, J::array({item("Potion de Vida", 4)})), item("Potion de Vida", 10)}),
       J::object(), {command("MOVE_FROM_BAG", triple(0, B, 3))}, "Bag{Potion de Vida},Potion de Vida*13", ""},
      {"out of the bag into a full inventory is refused",
       full_of_swords(bag(B, J::array({item("Espada de Ferro")}))), J::object(), {command("MOVE_FROM_BAG", triple(0, B, 1))},
       "Bag{Espada de Ferro}," + swords(24), ""},
      {"out of the bag: stale index, too many, wrong bag", J::array({bag(B, J::array({item("Potion de Vida", 2)}))}), J::object(),
       {command("MOVE_FROM_BAG", triple(1, B, 1)), command("MOVE_FROM_BAG", triple(0, B, 3)), command("MOVE_FROM_BAG", triple(0, B2, 1)),
        command("MOVE_FROM_BAG", triple(-1, B, 1))},
       "Bag{Potion de Vida*2}", ""},
      {"drop part of a stack; hostile drops nothing", J::array({item("Potion de Vida", 5)}), J::object(),
       {command("DROP_ITEM", WireValue::list({0, 2})), command("DROP_ITEM", WireValue::list({0, 4})), command("DROP_ITEM", WireValue::list({0, 0})),
        command("DROP_ITEM", WireValue::list({1, 1})), command("DROP_ITEM", WireValue::list({0, -3}))},
       "Potion de Vida*3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Character ch = make(belongings(c.inv, c.eq));
    ASSERT_FALSE(ch.id.empty());
    // The commands go out without waiting for answers; the probe that follows marks the point
    // where they have been handled.
    for (const auto& cmd : c.commands) ch.peer->send(cmd);
    auto s = state_after_commands(*ch.peer);
    ASSERT_TRUE(s);
    WireValue me = ch.me(*s);
    EXPECT_EQ(summary(me["inventory"]), c.want_inv);
    EXPECT_EQ(equipment_summary(me["equipment"]), c.want_eq);
    if (c.want_attack >= 0) {
      EXPECT_DOUBLE_EQ(get_num(me, "attack_power"), c.want_attack);
    }
  }
}

TEST_F(ItemCommandsTest, EquipmentAndBagsChangeStatsAndWeightAtOnce) {
  Character ch = make(belongings(J::array({item("Espada de Ferro"), bag("00000000000000c1"), item("Flecha de Aco", 10)}),
                                 J{{"hand_l", item("Escudo de Madeira")}}));
  ASSERT_FALSE(ch.id.empty());
  auto before = state_after_commands(*ch.peer);
  ASSERT_TRUE(before);
  // Weight and defense are read from the server first, so the checks below rest on the change and
  // not on a character's base values.
  double weight = get_num(ch.me(*before), "current_weight"), defense = get_num(ch.me(*before), "defense");
  ch.peer->send(command("USE_ITEM", 0));                                       // sword on
  ch.peer->send(command("UNEQUIP", "hand_l"));                                 // shield off
  auto s = state_after_commands(*ch.peer);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(get_num(ch.me(*s), "attack_power"), 17);
  EXPECT_DOUBLE_EQ(get_num(ch.me(*s), "defense"), defense - 2);
  // Taking things on and off can add the weights in another order, which may change the last
  // digits of a double, hence the small tolerance.
  EXPECT_NEAR(get_num(ch.me(*s), "current_weight"), weight, 1e-9);         // the same things, carried or worn
}

TEST_F(ItemCommandsTest, CorpseContentsGoToTheInventoryAndThePurseOnlyWhileTheyLast) {
  WireValue st;
  J body = corpse(J::array({item("Espada de Ferro"), item("Gold", 30), item("Potion de Vida", 4)}));
  // The purse starts at 100, so the 30 coins from the corpse must show as 130 and not as an item
  // in the inventory.
  Character ch = make(belongings(J::array({body}), J::object()) + ", gold=100", &st);
  ASSERT_FALSE(ch.id.empty());
  // The corpse is the one entry at index 0. Dropping it puts it on the character's tile, where it
  // can then be looted.
  ch.peer->send(command("DROP_ITEM", WireValue::list({0, 1})));
  auto s = state_after_commands(*ch.peer);
  ASSERT_TRUE(s);
  // The corpse's index in the list the player sees, as the loot window finds it.
  auto corpse_index = [&](const WireValue& state) -> std::int64_t {
    // The list is searched from the end, so the newest corpse on the tile is found first. The loop
    // tests i before lowering it, which lets the unsigned index reach 0 without wrapping around.
    // The result is -1 when there is none.
    const WireList& loot = state["loot"].as_list();
    for (std::size_t i = loot.size(); i-- > 0;)
      if (get_str(loot[i]["item"], "name") == "Corpse" && get_int(loot[i], "x") == CITY_X && get_int(loot[i], "y") == CITY_Y)
        return static_cast<std::int64_t>(i);
    return -1;
  };
  std::int64_t ci = corpse_index(*s);
  ASSERT_GE(ci, 0);
  // The wanted values are the full state after the step, and each step builds on what the steps
  // before it left.
  struct Step {
    WireValue arg;
    std::string want_inv, want_corpse;
    std::int64_t want_gold;
  };
  // Taking an entry moves the later ones up. Once the gold at index 1 is gone, the sword is at 0
  // and the potions at 1; when the sword is taken, the potions become index 0, so the same
  // argument fetches them next. A stack comes out whole. The steps in between use bad indices and
  // must change nothing.
  const Step steps[] = {
      {WireValue::list({ci, 1}), "", "Espada de Ferro,Potion de Vida*4", 130},     // gold into the purse
      {WireValue::list({ci, 5}), "", "Espada de Ferro,Potion de Vida*4", 130},     // stale index
      {WireValue::list({ci, -1}), "", "Espada de Ferro,Potion de Vida*4", 130},
      {WireValue::list({ci, "0"}), "", "Espada de Ferro,Potion de Vida*4", 130},
      {WireValue::list({ci + 1000, 0}), "", "Espada de Ferro,Potion de Vida*4", 130},  // no such corpse
      {WireValue::list({ci, 0}), "Espada de Ferro", "Potion de Vida*4", 130},
      {WireValue::list({ci, 0}), "Espada de Ferro,Potion de Vida*4", "", 130},
      {WireValue::list({ci, 0}), "Espada de Ferro,Potion de Vida*4", "", 130},     // empty now
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arg.debug_string());
    ch.peer->send(command("LOOT_CORPSE", step.arg));
    s = state_after_commands(*ch.peer);
    ASSERT_TRUE(s);
    WireValue me = ch.me(*s);
    EXPECT_EQ(summary(me["inventory"]), step.want_inv);
    EXPECT_EQ(get_int(me, "gold"), step.want_gold);
    std::int64_t now_ci = corpse_index(*s);
    // The corpse stays on the ground at the same place in the list even when it has been emptied,
    // so the index found at the start is good for the whole run.
    ASSERT_EQ(now_ci, ci);
    EXPECT_EQ(summary((*s)["loot"].as_list()[static_cast<std::size_t>(ci)]["item"]["contents"]), step.want_corpse);
  }
}

TEST_F(ItemCommandsTest, PointsClassAndManaBarFollowTheRules) {
  struct Case {
    const char* what;
    std::string set;
    std::vector<WireValue> commands;
    std::int64_t want_str, want_vit, want_points;
    std::string want_class;
    std::string want_inv;
  };
  // Takes the attributes as pairs and wraps them in the map the command expects, so a case lists
  // just the fields it sends.
  auto pts = [](std::initializer_list<std::pair<std::string_view, WireValue>> m) {
    return command("DISTRIBUTE_POINTS", WireValue::map(m));
  };
  // A stack of two, so that using one leaves a visible rest: one rune after a change, still two
  // after a refusal.
  const std::string runes = ", inventory=" + sql_text(J::array({item("Runa Alter Class", 2)}).dump());
  // Replaces the stored inventory with an empty list, so the wanted inventory can be compared in
  // full.
  const std::string empty = ", inventory='[]'";
  // Strength and vitality start at 1. Spending 2 and 1 of 5 points gives 3 and 2 with 2 left. A
  // request is taken whole or not at all: 4 and 2 ask for 6 of 5, and nothing is spent. The pair
  // -3 and 4 adds up to just 1 but is refused because of the negative value. In the repeated case
  // the second request for 2 finds 1 point left and fails, and the last one spends it.
  const Case cases[] = {
      {"points spent as confirmed", "stat_points=5" + empty, {pts({{"strength", 2}, {"vitality", 1}, {"agility", 0}, {"intelligence", 0}})},
       3, 2, 2, "Humano", ""},
      {"more points than the player has", "stat_points=5" + empty, {pts({{"strength", 4}, {"vitality", 2}})}, 1, 1, 5, "Humano", ""},
      {"negative, fractional, text, zero and huge points", "stat_points=5" + empty,
       {pts({{"strength", -3}, {"vitality", 4}}), pts({{"strength", 1.5}}), pts({{"strength", "2"}}), pts({{"strength", 0}}),
        pts({{"strength", WireValue(std::int64_t{1} << 62)}}), command("DISTRIBUTE_POINTS", WireValue::list({1, 1}))},
       1, 1, 5, "Humano", ""},
      {"a repeated confirm spends only what is left", "stat_points=3" + empty,
       {pts({{"strength", 2}}), pts({{"strength", 2}}), pts({{"vitality", 1}})}, 3, 2, 0, "Humano", ""},
      {"class change consumes one rune", "stat_points=0" + runes, {command("CHANGE_CLASS", "Mago")}, 1, 1, 0, "Mago",
       "Runa Alter Class"},
      {"no change to the same class, to Humano or to no class", "stat_points=0, p_class='Mago'" + runes,
       {command("CHANGE_CLASS", "Mago"), command("CHANGE_CLASS", "Humano"), command("CHANGE_CLASS", "Deus"), command("CHANGE_CLASS", 1)},
       1, 1, 0, "Mago", "Runa Alter Class*2"},
      {"no change without the rune", "stat_points=0" + empty, {command("CHANGE_CLASS", "Guerreiro")}, 1, 1, 0, "Humano", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Character ch = make(c.set);
    ASSERT_FALSE(ch.id.empty());
    // The starting kit of a new character stays; only the runes are looked at.
    for (const auto& cmd : c.commands) ch.peer->send(cmd);
    auto s = state_after_commands(*ch.peer);
    ASSERT_TRUE(s);
    WireValue me = ch.me(*s);
    EXPECT_EQ(get_int(me, "strength"), c.want_str);
    EXPECT_EQ(get_int(me, "vitality"), c.want_vit);
    EXPECT_EQ(get_int(me, "stat_points"), c.want_points);
    EXPECT_EQ(get_str(me, "class"), c.want_class);
    EXPECT_EQ(summary(me["inventory"]), c.want_inv);
    // The limit must follow the vitality just bought: at level 1 with vitality 2 it is 100 + 20 +
    // 20 = 140, and with vitality 1 it is 130.
    EXPECT_DOUBLE_EQ(get_num(me, "max_hp"), 100 + 20 * get_int(me, "level", 1) + 10 * c.want_vit);
    // Becoming a Mago switches the bar on without a separate command; a Humano does not have it.
    EXPECT_EQ(get_bool(me, "show_mana_bar"), c.want_class == "Mago");
    if (c.want_class == "Mago") {
      EXPECT_DOUBLE_EQ(get_num(me, "max_mana"), 100 + 5 + 10);
    }
  }
  // A Mago begins with the bar shown, so the first toggle must hide it and the second must bring
  // it back.
  Character ch = make("p_class='Mago'" + empty);
  ASSERT_FALSE(ch.id.empty());
  ch.peer->send(command("TOGGLE_MANA", WireValue()));
  auto s = state_after_commands(*ch.peer);
  ASSERT_TRUE(s);
  EXPECT_FALSE(get_bool(ch.me(*s), "show_mana_bar"));
  ch.peer->send(command("TOGGLE_MANA", WireValue()));
  s = state_after_commands(*ch.peer);
  ASSERT_TRUE(s);
  EXPECT_TRUE(get_bool(ch.me(*s), "show_mana_bar"));
}

// A few bots send long random runs of these commands, valid and hostile mixed; at the end every
// item and coin is where someone can see it: carried, worn, in a bag, on the ground or in the corpse.
TEST_F(ItemCommandsTest, RandomCommandsFromSeveralBotsNeitherCreateNorLoseAnything) {
  const int BOTS = 3, COMMANDS = 600;
  std::vector<Character> bots;
  std::vector<std::string> uids;
  for (int b = 0; b < BOTS; ++b) {
    // Each bot's bag has an id of its own, ending in d0, d1 or d2, which lets the random commands
    // below aim at a bag that belongs to another bot.
    std::string uid = "00000000000000d" + std::to_string(b);
    uids.push_back(uid);
    // The order fixes the indices: bag 0, sword 1, shield 2, arrows 3, runes 4, tunic 5. The
    // corpse that the first bot gets is therefore entry 6, which the drop after the loop relies
    // on.
    J inv = J::array({bag(uid, J::array({item("Flecha de Aco", 5)})), item("Espada de Ferro"), item("Escudo de Madeira"),
                      item("Flecha de Aco", 40), item("Runa Vitare Casum", 5), item("Tunica de Viajante")});
    // The gold comes in two entries, 70 and 5, and a rune lies in a bag inside the corpse, so the
    // count has to look into nested containers and add separate entries.
    if (b == 0) inv.push_back(corpse(J::array({item("Gold", 70), item("Espada de Madeira"), item("Flecha de Aco", 12),
                                                item("Gold", 5), bag("00000000000000e0", J::array({item("Runa Vitare Casum")}))})));
    J eq = J{{"hand_r", item("Espada de Madeira")}, {"rune_1", item("Runa Vitare Casum")}};
    // A tile of their own: nothing that earlier cases dropped (potions a bot could drink) lies there.
    bots.push_back(make(belongings(inv, eq) + ", gold=50, stat_points=4, x=" + std::to_string(CITY_X - 5) +
                        ", y=" + std::to_string(CITY_Y - 5)));
    ASSERT_FALSE(bots.back().id.empty());
  }
  bots[0].peer->send(command("DROP_ITEM", WireValue::list({6, 1})));  // the corpse, onto the shared tile

  // Each bot sees only its own belongings; the ground is the same for all of them.
  auto tally = [&](std::map<std::string, std::int64_t>& count, std::vector<WireValue>* records = nullptr) {
    // Adds up what the bots carry, wear and have in their purses, then the ground once. The bots
    // send no further game commands while this runs, so a record read early still fits the ground
    // read from the last bot's state.
    std::int64_t gold = 0;
    std::optional<WireValue> state;
    for (auto& b : bots) {
      state = state_after_commands(*b.peer, 30);
      if (!state) {
        ADD_FAILURE() << "no state after the commands";
        // Leaving here also keeps the code after the loop from reading a state that never came.
        // The sum is incomplete, but the test has already been marked as failed.
        return gold;
      }
      WireValue me = b.me(*state);
      if (records) records->push_back(me);
      gold += get_int(me, "gold");
      count_items(me["inventory"], count, gold);
      // The worn items are put in a list so that the same counting function can handle them.
      WireList worn;
      for (const auto& e : me["equipment"].as_map()) worn.push_back(e.value);
      count_items(WireValue(std::move(worn)), count, gold);
    }
    for (const auto& e : (*state)["loot"].as_list()) {
      // Gold on the ground is a plain text item with an amount beside it, while other items are
      // full records, so it needs a branch of its own.
      if (e["item"].is_text() && e["item"].as_text() == "Gold") gold += get_int(e, "amount");
      else count_items(WireValue::list({e["item"]}), count, gold);
    }
    return gold;
  };
  std::map<std::string, std::int64_t> before;
  std::vector<WireValue> initial;
  std::int64_t gold_before = tally(before, &initial);
  // Checks the counting itself before the run: one iron sword for each of the three bots, and 3 *
  // 50 in the purses plus the 75 in the corpse, 225 coins in all. If the tally missed a place,
  // equal sums at the end would mean little.
  ASSERT_EQ(before["Espada de Ferro"], 3);
  ASSERT_EQ(gold_before, 3 * 50 + 75);

  const char* slots[] = {"hand_r", "hand_l", "rune_1", "rune_2", "outfit_chest", "head", "rune_9", ""};
  // The fixed seed repeats the same choices on the same build, which helps when a failure has to
  // be looked at again. How the server interleaves the three connections still depends on timing.
  std::mt19937 rng(20261221);
  // Both ends are included, so pick(0, 8) can give nine values.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < COMMANDS; ++n) {
    for (int b = 0; b < BOTS; ++b) {
      WireValue cmd;
      std::string uid = uids[static_cast<std::size_t>(pick(0, BOTS - 1))];  // often someone else's bag
      // The ranges go from -1 to past the end of the lists on purpose, so valid and invalid
      // indices and quantities are mixed.
      switch (pick(0, 8)) {
        case 0: cmd = command("USE_ITEM", pick(-1, 8)); break;
        case 1: cmd = command("UNEQUIP", slots[pick(0, 7)]); break;
        // Two times in three the bot uses its own bag. Otherwise it takes the one drawn above,
        // which may still be its own, so about two in nine of these commands name a bag of another
        // bot.
        case 2: cmd = command("MOVE_TO_BAG", triple(pick(-1, 8), pick(0, 2) ? uids[b] : uid, pick(-1, 45))); break;
        case 3: cmd = command("MOVE_FROM_BAG", triple(pick(-1, 3), pick(0, 2) ? uids[b] : uid, pick(-1, 45))); break;
        case 4: cmd = command("LOOT_CORPSE", WireValue::list({pick(-1, 4), pick(-1, 6)})); break;
        case 5: cmd = command("DROP_ITEM", WireValue::list({pick(-1, 8), pick(-1, 45)})); break;
        case 6: cmd = WireValue("PICKUP"); break;
        case 7: cmd = command("DISTRIBUTE_POINTS", WireValue::map({{"strength", pick(-1, 3)}, {"agility", pick(0, 2)}})); break;
        // None of the bots owns a class rune, so both choices must be refused; the check on the
        // class after the run depends on this.
        default: cmd = command("CHANGE_CLASS", pick(0, 1) ? "Mago" : "Humano"); break;
      }
      bots[static_cast<std::size_t>(b)].peer->send(cmd);
    }
    // Keep within the server's command rate (a flood is dropped, not queued) and read what it
    // sent meanwhile, as a client would.
    if (n % 30 != 29) continue;
    // Reached after each 30 rounds, at n = 29, 59 and so on up to 599. The last burst is therefore
    // read as well before the final count.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    // The wait for the answer also makes sure that a bot's burst has been handled before the next
    // one starts.
    for (auto& b : bots) ASSERT_TRUE(state_after_commands(*b.peer, 30));
  }
  std::map<std::string, std::int64_t> after;
  std::vector<WireValue> records;
  std::int64_t gold_after = tally(after, &records);
  // The maps are compared by name and total quantity, so items may change place or owner and
  // stacks may split or join, but none may appear or vanish.
  EXPECT_EQ(after, before);
  EXPECT_EQ(gold_after, gold_before);
  std::int64_t points_left = 0, strength = 0, agility = 0;
  for (const WireValue& me : records) {
    points_left += get_int(me, "stat_points");
    strength += get_int(me, "strength");
    agility += get_int(me, "agility");
    // Checked for each bot, because a negative value in one record could be hidden by the others
    // in the sum below.
    EXPECT_GE(get_int(me, "stat_points"), 0);
    EXPECT_EQ(get_str(me, "class"), "Humano");  // no rune, no change
    for (const auto& it : me["inventory"].as_list()) {
      // Bags are looked into one by one, since a bag inside a bag would leave the counts above
      // unchanged.
      if (get_str(it, "type") != "bag") continue;
      for (const auto& inner : it["contents"].as_list()) EXPECT_NE(get_str(inner, "type"), "bag");
    }
  }
  // Each bot starts with 4 points and with strength and agility at 1, so the three together must
  // still have 18. The random commands name no other attribute, so a spent point has to show up in
  // one of these two.
  EXPECT_EQ(points_left + strength + agility, BOTS * (4 + 1 + 1));  // spent points went into attributes
  // The run did move things, or the sums above prove little: every bot's belongings changed, and
  // equipment changed hands somewhere (a loaded machine may drop a bot's burst, not every one).
  int changed = 0, reequipped = 0;
  for (std::size_t b = 0; b < records.size(); ++b) {
    bool equipment = equipment_summary(records[b]["equipment"]) != equipment_summary(initial[b]["equipment"]);
    // A change in either the inventory or the equipment counts a bot once. The comparison and the
    // || give a bool, which adds 0 or 1.
    changed += summary(records[b]["inventory"]) != summary(initial[b]["inventory"]) || equipment;
    reequipped += equipment;
  }
  EXPECT_EQ(changed, BOTS);
  EXPECT_GE(reequipped, 1);
  EXPECT_TRUE(server_.alive());
}

// The real client in a real window under the suite's X server: xdotool opens the inventory,
// equips a sword, moves one potion of a stack into a bag through the quantity popup, drops and
// loots a corpse and spends two points; the stored record (stored every 2 s) shows each.
TEST_F(ItemCommandsTest, TheRealClientEquipsMovesLootsAndSpendsPoints) {
  // Without a display or the tool the test is skipped, not failed. The command's output is thrown
  // away because its exit status is all that is needed.
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs an X display and xdotool";
  // The name is fixed because the queries below spell it out.
  const std::string nick = "Cliente";
  request(WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", nick}, {"e", "cliente@teste.local"}, {"p", "senha123"}, {"sv", "Vesper (EUA)"}}));
  WireValue login = request(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", "cliente@teste.local"}, {"p", "senha123"}}));
  // The clicks further down depend on this order: sword, bag, potions, corpse. Once the sword is
  // worn, the other three move up to slots 0, 1 and 2.
  J inv = J::array({item("Espada de Ferro"), bag("00000000000000f1"), item("Potion de Vida", 5),
                    corpse(J::array({item("Espada de Madeira"), item("Potion de Vida", 2)}))});
  ASSERT_TRUE(sql(db_, "UPDATE players SET " + belongings(inv, J::object()) + ", stat_points=5, strength=1, x=" + std::to_string(CITY_X + 3) +
                      ", y=" + std::to_string(CITY_Y + 2) + " WHERE username='Cliente'"));  // a tile of its own
  // A second player with a plain connection. Its state messages tell when the client's character
  // has appeared in the world.
  Character watcher = make("");
  ASSERT_FALSE(watcher.id.empty());

  RealClient client(dir_, port_, "1280x720", nick, get_str(login, "token"));
  ASSERT_GT(client.pid(), 0);
  // The stored record, summarised: "class|strength|points|inventory|equipment".
  auto record = [&] {
    // Three separate queries, so a save between them can give a record that is half old and half
    // new. That does no harm: it fails to match and is read again.
    auto inv_text = sql_value(db_, "SELECT inventory FROM players WHERE username='Cliente'");
    auto eq_text = sql_value(db_, "SELECT equipment FROM players WHERE username='Cliente'");
    auto str = sql_value(db_, "SELECT CONCAT(strength, '|', stat_points) FROM players WHERE username='Cliente'");
    // An empty text stands for a record that could not be read and equals none of the wanted ones,
    // so the caller keeps trying until its time is up.
    if (!inv_text || !eq_text || !str) return std::string();
    // Parsing without exceptions marks bad text as discarded instead of ending the test.
    J i = J::parse(*inv_text, nullptr, false), e = J::parse(*eq_text, nullptr, false);
    if (i.is_discarded() || e.is_discarded()) return std::string();
    std::string eqs;
    for (auto& [k, v] : e.items()) eqs += k + "=" + v.value("name", "") + ";";
    std::string invs;
    // A std::function is used because the lambda has to call itself for the contents of bags and
    // corpses.
    std::function<void(const J&)> walk = [&](const J& list) {
      for (const auto& it : list) {
        // Unlike summary above, the quantity is written even when it is 1 and a comma follows each
        // entry, so an empty bag reads "Bag*1{},".
        invs += it.value("name", "") + "*" + std::to_string(it.value("quantity", 1));
        if (it.contains("contents")) {
          invs += "{";
          walk(it["contents"]);
          invs += "}";
        }
        invs += ",";
      }
    };
    walk(i);
    return *str + "|" + invs + "|" + eqs;
  };
  auto wait_record = [&](const std::string& want, const char* step) {
    std::string last;
    // The record is stored with a delay, so it is read again after 200 ms pauses for up to 20
    // seconds. On a timeout the last record, the wanted one and the client's output are reported,
    // and the test goes on to the next step.
    for (auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
      last = record();
      if (last == want) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << step << ": the stored record is\n  " << last << "\nnot\n  " << want << "\nclient output:\n" << client.log();
  };
  ASSERT_TRUE(client.find_window()) << "no client window:\n" << client.log();
  const std::string& win = client.window();
  auto x = [&](const std::string& args) { return client.xdotool(args); };
  // A press held for a moment, as a hand would: the held windows see the button down.
  auto click = [&](int px, int py, int button = 1) {
    // Coordinates are relative to the client's window, so the place of the window on the screen
    // does not matter. The pauses give the client frames in which to see the pointer arrive, the
    // button go down and the button come up.
    x("mousemove --window " + win + " " + std::to_string(px) + " " + std::to_string(py));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    x("mousedown --window " + win + " " + std::to_string(button));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    x("mouseup --window " + win + " " + std::to_string(button));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  };
  auto key = [&](const char* k) {
    x("key --window " + win + " " + k);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  // Starting a real client takes longer than opening a bare connection, hence the 60 seconds.
  auto in_world = watcher.peer->recv_until([&](const WireValue& m) { return player_named(m, nick) != nullptr; }, 60);
  ASSERT_TRUE(in_world) << "the client never entered the world:\n" << client.log();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // its first frames
  // Inventory at (940, 160); item slot k at (952 + 58 k, 410), 40 x 40.
  key("i");
  // The middle of slot 0: 952 + 20 and 410 + 20. The next slots are 58 further right, at 1030 and
  // 1088.
  click(972, 430);
  // Waiting here matters for the next click, too. Once the sword has left the list the bag is in
  // slot 0, and the same point on the screen opens it.
  wait_record("1|5|Bag*1{},Potion de Vida*5,Corpse*1{Espada de Madeira*1,Potion de Vida*2,},|hand_r=Espada de Ferro;", "equip");
  click(972, 430);                 // open the bag
  click(1030, 430);                // the stack: the quantity popup at the mouse
  // The popup opens relative to the mouse, so this point, 35 right of and 55 below the last click,
  // moves with the slot that was clicked.
  click(1065, 485);                // its "1"
  wait_record("1|5|Bag*1{Potion de Vida*1,},Potion de Vida*4,Corpse*1{Espada de Madeira*1,Potion de Vida*2,},|hand_r=Espada de Ferro;",
              "one into the bag");
  click(972, 430);                 // close the bag (its window would cover the corpse's)
  // Button 3 is the right button. The corpse is now the third entry, and 952 + 2 * 58 + 20 gives
  // 1088.
  click(1088, 430, 3);             // drop the corpse at the feet
  // A drop stays stored with its owner until another player takes it, so the stored record
  // keeps the corpse; the loot window below opens only if it lies at the feet.
  key("f");                        // the corpse window at (710, 160)
  // The first entry in the corpse's window, the wooden sword.
  click(740, 220);
  // The sword has moved out of the corpse's braces and stands among the carried items, while the
  // two potions stay inside.
  wait_record("1|5|Bag*1{Potion de Vida*1,},Potion de Vida*4,Espada de Madeira*1,Corpse*1{Potion de Vida*2,},|hand_r=Espada de Ferro;",
              "loot");
  key("Escape");
  key("p");                        // points window at (10, 10): strength's "+" at (190, 88)
  // Two clicks on the "+" mark two points; the click on confirm sends them. Strength then goes
  // from 1 to 3 and the points from 5 to 3.
  click(202, 100);
  click(202, 100);
  click(135, 327);                 // confirm
  wait_record("3|3|Bag*1{Potion de Vida*1,},Potion de Vida*4,Espada de Madeira*1,Corpse*1{Potion de Vida*2,},|hand_r=Espada de Ferro;",
              "points");
}

}  // namespace
