// Shops, the blacksmith and player trade on the real game_server, with hostile and racing
// commands, a conservation run of random bots and a kill -9 right after an exchange.
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "persistence/database.h"
#include "tests/server/harness.h"

using namespace tharvik;
using namespace tharvik::test_harness;
using json = nlohmann::json;

namespace {

// Where the sample world's NPCs stand (floor 7), and a tile within reach of each.
constexpr int POTIONS_X = 3349, POTIONS_Y = 2308;     // merchant at (3349, 2306)
constexpr int SMITH_X = 3344, SMITH_Y = 2308;         // blacksmith at (3344, 2306)
constexpr int PREMIUM_X = 3358, PREMIUM_Y = 2256;     // orbcoin merchant at (3358, 2254)
constexpr int TOWN_X = 3369, TOWN_Y = 2270;           // no NPC within reach

// Item records by name, used twice: write_world dumps them as the server's items.json, and item()
// copies them for seeded inventories. The amounts the tests expect are worked out from the prices,
// durabilities and repair costs here, so changing one changes those numbers.
const json LIBRARY = {
    {"Gold", {{"name", "Gold"}, {"type", "currency"}}},
    {"Potion de Vida", {{"name", "Potion de Vida"}, {"type", "potion"}, {"effect_type", "hp"}, {"value", 50}, {"price", 25}}},
    {"Comida", {{"name", "Comida"}, {"type", "food"}, {"effect_type", "hp"}, {"value", 20}, {"price", 50}}},
    {"Pedra", {{"name", "Pedra"}, {"type", "misc"}, {"weight", 1}}},
    {"Espada de Madeira", {{"name", "Espada de Madeira"}, {"type", "weapon"}, {"slot", "hand_r"}, {"price", 150},
                           {"max_durability", 60}, {"repair_cost", 15}}},
    {"Espada de Ferro", {{"name", "Espada de Ferro"}, {"type", "weapon"}, {"slot", "hand_r"}, {"price", 200},
                         {"max_durability", 100}, {"repair_cost", 20}}},
    {"Elmo de Hydra", {{"name", "Elmo de Hydra"}, {"type", "armor"}, {"slot", "head"}, {"price", 6000},
                       {"price_orbcoins", 1000}, {"max_durability", 250}, {"repair_cost", 600}}},
    {"Bag", {{"name", "Bag"}, {"type", "bag"}, {"price", 2000}, {"capacity", 10}}},
};

// An item instance as the server makes them, with changes.
json item(const std::string& name, int qty = 1, json changes = json::object()) {
  json it = LIBRARY.at(name);
  it["quantity"] = qty;
  it["repair_cost"] = it.value("repair_cost", 0);
  if (it.value("max_durability", 0) > 0) it["durability"] = it["max_durability"];
  for (auto& [k, v] : changes.items()) it[k] = v;
  return it;
}

// Writes the server's data directory: a floor-7 map of 66 by 65 tiles (x 3335 to 3400, y 2248 to
// 2312), grass but for one lava tile, then the item library and an empty spell list. The tests'
// characters all stand inside this rectangle.
void write_world(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream m(dir / "custom_map.json");
  m << "{";
  bool first = true;
  for (int x = 3335; x <= 3400; ++x)
    for (int y = 2248; y <= 2312; ++y) {
      const bool lava = x == 3364 && y == 2281;  // where a trader steps to die
      m << (first ? "" : ",") << "\"" << x << "," << y << ",7\":"
        << (lava ? "{\"base\":\"lava\",\"physics\":{\"w\":true,\"d\":20,\"s\":0.5}}" : "{\"base\":\"grass\"}");
      first = false;
    }
  m << "}";
  std::ofstream(dir / "items.json") << LIBRARY.dump();
  std::ofstream(dir / "spells.json") << "{}";
}

// Quantities per item name over an inventory list (bag contents included) and equipment.
void count_items(const WireValue& list, std::map<std::string, std::int64_t>& out) {
  if (!list.is_list()) return;
  for (const auto& it : list.as_list()) {
    if (!it.is_map()) continue;
    // A record without a quantity, or with one below 1, still counts as one item. A bag holding 3
    // Comida adds 1 Bag here and 3 Comida through the call below.
    out[get_str(it, "name")] += std::max<std::int64_t>(1, get_int(it, "quantity", 1));
    count_items(it["contents"], out);
  }
}

// One connected character and the last state taken from its connection. The readers below work on
// that copy, so they show nothing newer until sync() or an assignment to state replaces it;
// references from me() and inv() point into it and must not be kept across that.
struct Player {
  std::unique_ptr<Peer> peer;
  std::string id, name;
  WireValue state;
  const WireValue& me() const { return state["players"][id]; }
  const WireValue& inv() const { return me()["inventory"]; }
  std::int64_t gold() const { return get_int(me(), "gold"); }
  std::int64_t count(const std::string& name) const {
    std::map<std::string, std::int64_t> c;
    count_items(inv(), c);
    return c[name];
  }
  void send(const WireValue& v) { peer->send(v); }
};

// Commands travel as [name, argument]; without an argument the second element is a default
// WireValue. duo() packs arguments of two parts, so buying four potions is ["BUY_ITEM",
// ["health_potion", 4]].
WireValue pair_cmd(const char* name, WireValue arg = WireValue()) { return WireValue::list({name, std::move(arg)}); }
WireValue duo(WireValue a, WireValue b) { return WireValue::list({std::move(a), std::move(b)}); }

struct ShopWorld {
  static constexpr const char* name = "shop";
  static void write(const fs::path& dir) { write_world(dir); }
};

// Tests seed characters straight into the database with join(), send commands through their peers
// and call sync() before reading a result, because the checks look at the player's state and not
// at a reply to the command.
class CommerceTest : public ServerSuite<ShopWorld> {
 protected:
  static std::string token_for(const std::string& nick) {
    WireValue r = request(WireValue::map({{"type", "AUTH_ACCOUNT_LAUNCHER"}, {"e", nick + "@loja.local"}, {"p", "senha123"}}));
    return get_str(r, "token");
  }
  // A new character standing at (x, y) with the given purse and inventory, in the world.
  static Player join(const std::string& nick, int x, int y, std::int64_t gold, json inventory = json::array(),
                     std::int64_t orbcoins = 0, const std::string& more_columns = "") {
    // Registration has to come first, as the UPDATE below only changes an existing row. The update
    // in turn comes before enter(), so the position, purse and inventory are in place when the
    // character logs in.
    request(WireValue::map({{"type", "REGISTER_ACCOUNT"}, {"u", nick}, {"e", nick + "@loja.local"}, {"p", "senha123"},
                            {"sv", "Vesper (EUA)"}}));
    std::string inv = inventory.dump();
    std::string escaped;
    // The JSON sits in a single-quoted SQL literal, so quotes and backslashes are doubled; an
    // escape such as \" inside the dump then reaches the column intact.
    for (char c : inv) escaped += c == '\'' ? std::string("''") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    // more_columns is appended as it stands after the last assignment, so it must begin with a
    // comma, as in ", hp=15".
    EXPECT_TRUE(sql(db_, "UPDATE players SET x=" + std::to_string(x) + ", y=" + std::to_string(y) + ", z=7, gold=" +
                             std::to_string(gold) + ", orbcoins=" + std::to_string(orbcoins) + ", inventory='" + escaped +
                             "', equipment='{}'" + more_columns + " WHERE username='" + nick + "'"));
    return enter(nick);
  }
  // Logs in and reads the two opening messages in their order: first the character's id as text,
  // then the first state. The checks are EXPECT and not ASSERT because ASSERT returns without a
  // value, which a function returning a Player cannot do; after a failed login the caller gets a
  // Player with an empty id.
  static Player enter(const std::string& nick) {
    Player p;
    p.name = nick;
    std::string token = token_for(nick);
    p.peer = std::make_unique<Peer>(port_);
    p.peer->send(WireValue::map({{"u", nick}, {"token", token}}));
    auto id = p.peer->recv();
    EXPECT_TRUE(id && id->is_text()) << nick;
    if (id && id->is_text()) p.id = id->as_text();
    if (auto initial = p.peer->recv()) p.state = *initial;
    return p;
  }
  // Waits until the server has handled everything this player sent, then for the next state.
  static const WireValue& sync(Player& p) {
    // The counter is shared by all players, so no two pings carry the same number and an older
    // PONG cannot be taken for this one. The first ping is "PING_1.5"; a half is exact in binary,
    // so the == on the echoed ts holds.
    double ts = static_cast<double>(++pings_) + 0.5;
    std::ostringstream ping;
    ping << "PING_" << ts;
    p.send(WireValue(ping.str()));
    auto pong = p.peer->recv_until([&](const WireValue& m) { return get_str(m, "type") == "PONG" && get_num(m, "ts") == ts; });
    EXPECT_TRUE(pong) << p.name << ": no PONG";
    // Only a state read after the PONG is kept, since earlier ones may predate the commands. When
    // a command touches two players, sync the sender first and the other afterwards, so that the
    // second state already shows the effect.
    if (auto s = p.peer->state_where([](const WireValue&) { return true; })) p.state = *s;
    else ADD_FAILURE() << p.name << ": no state";
    return p.me();
  }
  // Gives -1 when the query yields no value. No expected purse equals that, so loops waiting for
  // an amount simply go on.
  static std::int64_t db_int(const std::string& nick, const std::string& column) {
    auto v = sql_value(db_, "SELECT " + column + " FROM players WHERE username='" + nick + "'");
    return v ? std::atoll(v->c_str()) : -1;
  }
  static std::map<std::string, std::int64_t> db_items(const std::string& nick) {
    std::map<std::string, std::int64_t> c;
    for (const char* col : {"inventory", "equipment"}) {
      auto v = sql_value(db_, std::string("SELECT ") + col + " FROM players WHERE username='" + nick + "'");
      if (!v) continue;
      WireValue w = database::parse_json_text(*v).value_or(WireValue());
      // The inventory is stored as a list but the equipment as a map whose values are the items;
      // these are put in a list so that count_items can take either. Text that does not parse
      // counts as nothing.
      if (w.is_map()) {
        WireList l;
        for (const auto& e : w.as_map()) l.push_back(e.value);
        w = WireValue(std::move(l));
      }
      count_items(w, c);
    }
    return c;
  }
  // Both players in one trade, B having accepted A's invitation.
  static void open_trade(Player& a, Player& b) {
    // The invitation has to be handled before B answers, or the acceptance could find none, as the
    // two connections have no order between them. The last two syncs leave both states showing the
    // trade.
    a.send(pair_cmd("TRADE_INVITE", WireValue(b.name)));
    sync(a);
    b.send(pair_cmd("TRADE_ACCEPT", WireValue("YES")));
    sync(b);
    sync(a);
  }

  static inline int pings_ = 0;
};

TEST_F(CommerceTest, PurchasesArePaidAtTheServersPricesAndFitWhollyOrNotAtAll) {
  // 24 stones in entries of their own plus one stack of 48 potions make 25 entries, the limit that
  // the two "25 entries" cases press against.
  json filler = json::array();
  for (int i = 0; i < 24; ++i) filler.push_back(item("Pedra"));
  json full48 = filler;
  full48.push_back(item("Potion de Vida", 48));
  struct Case {
    const char* what;
    int x, y;
    std::int64_t gold, orbcoins;
    json inventory;
    WireValue command;
    std::int64_t gold_after, orbcoins_after, potions_after;
    std::size_t entries_after;
  };
  auto buy = [](WireValue id, WireValue qty) { return pair_cmd("BUY_ITEM", duo(std::move(id), std::move(qty))); };
  // Potions cost 25 each: four take all 100 gold, five are refused whole. Buying 3 onto a stack of
  // 48 fills it to 50 and opens a second with 1, so 51 potions in 2 entries and 25 gold left. With
  // 25 entries taken there is no room for that second stack and nothing is bought, while 2 potions
  // fit and cost 50. The helmet takes 1000 of 1500 orbcoins and leaves the gold alone.
  const Case cases[] = {
      {"four potions", POTIONS_X, POTIONS_Y, 100, 0, json::array(), buy("health_potion", 4), 0, 0, 4, 1},
      {"too little gold", POTIONS_X, POTIONS_Y, 100, 0, json::array(), buy("health_potion", 5), 100, 0, 0, 0},
      {"zero", POTIONS_X, POTIONS_Y, 100, 0, json::array(), buy("health_potion", 0), 100, 0, 0, 0},
      {"negative", POTIONS_X, POTIONS_Y, 100, 0, json::array(), buy("health_potion", -3), 100, 0, 0, 0},
      {"huge", POTIONS_X, POTIONS_Y, 100, 0, json::array(), buy("health_potion", std::int64_t{1} << 40), 100, 0, 0, 0},
      {"overflowing", POTIONS_X, POTIONS_Y, 100, 0, json::array(), buy("health_potion", INT64_MAX), 100, 0, 0, 0},
      {"quantity as text", POTIONS_X, POTIONS_Y, 100, 0, json::array(), buy("health_potion", "2"), 100, 0, 0, 0},
      {"unknown product", POTIONS_X, POTIONS_Y, 100, 0, json::array(), buy("dragon", 1), 100, 0, 0, 0},
      {"another shop's product", POTIONS_X, POTIONS_Y, 1000, 0, json::array(), buy("iron_helm", 1), 1000, 0, 0, 0},
      {"far from the merchant", TOWN_X, TOWN_Y, 100, 0, json::array(), buy("health_potion", 1), 100, 0, 0, 0},
      {"onto a stack, then a new one", POTIONS_X, POTIONS_Y, 100, 0, json::array({item("Potion de Vida", 48)}),
       buy("health_potion", 3), 25, 0, 51, 2},
      {"25 entries: what does not fit is not bought", POTIONS_X, POTIONS_Y, 100, 0, full48, buy("health_potion", 3), 100, 0, 48, 25},
      {"25 entries: what fits is", POTIONS_X, POTIONS_Y, 100, 0, full48, buy("health_potion", 2), 50, 0, 50, 25},
      {"premium in orbcoins", PREMIUM_X, PREMIUM_Y, 100, 1500, json::array(), buy("Elmo de Hydra", 1), 100, 500, 0, 1},
      {"premium unaffordable", PREMIUM_X, PREMIUM_Y, 100000, 999, json::array(), buy("Elmo de Hydra", 1), 100000, 999, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Player p = join("Comprador" + std::to_string(n++), c.x, c.y, c.gold, c.inventory, c.orbcoins);
    p.send(c.command);
    const WireValue& me = sync(p);
    EXPECT_EQ(get_int(me, "gold"), c.gold_after);
    EXPECT_EQ(get_int(me, "orbcoins"), c.orbcoins_after);
    EXPECT_EQ(p.count("Potion de Vida"), c.potions_after);
    EXPECT_EQ(p.inv().size(), c.entries_after);
    for (const auto& it : p.inv().as_list()) EXPECT_LE(get_int(it, "quantity", 1), 50);
  }
}

TEST_F(CommerceTest, ASaleSellsTheWholeStackAsSeenAtTheLibrarysPrice) {
  // The potions' own record claims a high price: the server pays by its library (25 -> 12 each).
  Player p = join("Vendedor", POTIONS_X, POTIONS_Y, 0,
                  json::array({item("Potion de Vida", 10, {{"price", 100000}}), item("Espada de Ferro", 1, {{"durability", 50}}),
                               item("Bag", 1, {{"unique_id", "00112233aabbccdd"}, {"contents", json::array({item("Comida")})}})}));
  struct Step {
    const char* what;
    WireValue command;
    std::int64_t gold_after;
    std::size_t entries_after;
  };
  auto sell = [](WireValue idx, WireValue qty) { return pair_cmd("SELL_ITEM", duo(std::move(idx), std::move(qty))); };
  // The steps share one player, so indices shift as entries leave. Ten potions bring 10 x 12 = 120
  // gold and move the sword to index 0, where the repeated command asks for 10 of a single item
  // and is refused. The sword brings 50: half of 200, halved again for durability 50 of 100. Then
  // the bag is at index 0 and stays, so the last steps keep 170 gold and 1 entry.
  const Step steps[] = {
      {"part of a stack", sell(0, 4), 0, 3},
      {"the whole stack", sell(0, 10), 120, 2},
      {"the same index again, now another item", sell(0, 10), 120, 2},
      {"a sword at half wear", sell(0, 1), 170, 1},
      {"a bag with something in it", sell(0, 1), 170, 1},
      {"an index past the end", sell(5, 1), 170, 1},
      {"a negative index", sell(-1, 1), 170, 1},
      {"no argument", pair_cmd("SELL_ITEM"), 170, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    p.send(s.command);
    const WireValue& me = sync(p);
    EXPECT_EQ(get_int(me, "gold"), s.gold_after);
    EXPECT_EQ(p.inv().size(), s.entries_after);
  }
  Player far = join("VendedorLonge", TOWN_X, TOWN_Y, 0, json::array({item("Potion de Vida", 10)}));
  far.send(sell(0, 10));
  EXPECT_EQ(get_int(sync(far), "gold"), 0);
  EXPECT_EQ(far.count("Potion de Vida"), 10);
}

TEST_F(CommerceTest, RepairsChargeByWearAndOnlyNextToTheBlacksmith) {
  Player p = join("Ferreiro", SMITH_X, SMITH_Y, 25,
                  json::array({item("Espada de Ferro", 1, {{"durability", 50}}),
                               item("Espada de Madeira", 1, {{"durability", 0}, {"name", "Espada de Madeira (QUEBRADO)"}}),
                               item("Espada de Ferro")}));
  struct Step {
    const char* what;
    int index;
    std::int64_t gold_after;
  };
  // Again one player throughout, starting with 25 gold. Espada de Ferro at 50 of 100 costs half of
  // 20, leaving 15; the broken Espada de Madeira costs its full 15, leaving 0. The two steps
  // between charge nothing because those items are whole.
  const Step steps[] = {
      {"half worn: half the repair cost", 0, 15},
      {"held button: already whole", 0, 15},
      {"never damaged", 2, 15},
      {"broken: the whole repair cost", 1, 0},
      {"past the end", 3, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    p.send(pair_cmd("REPAIR_ITEM", WireValue(s.index)));
    EXPECT_EQ(get_int(sync(p), "gold"), s.gold_after);
  }
  const auto& inv = p.inv().as_list();
  ASSERT_EQ(inv.size(), 3u);
  EXPECT_EQ(get_int(inv[0], "durability"), 100);
  EXPECT_EQ(get_str(inv[1], "name"), "Espada de Madeira");
  EXPECT_EQ(get_int(inv[1], "durability"), 60);

  // Two refusals of the same repair for 10 gold: one player has the money but stands at the potion
  // merchant, the other stands at the blacksmith with 9 gold.
  for (auto [nick, x, y, gold] : {std::tuple{"FerreiroLonge", POTIONS_X, POTIONS_Y, 100}, std::tuple{"FerreiroPobre", SMITH_X, SMITH_Y, 9}}) {
    SCOPED_TRACE(nick);
    Player q = join(nick, x, y, gold, json::array({item("Espada de Ferro", 1, {{"durability", 50}})}));
    q.send(pair_cmd("REPAIR_ITEM", WireValue(0)));
    EXPECT_EQ(get_int(sync(q), "gold"), gold);
    EXPECT_EQ(get_int(q.inv().as_list()[0], "durability"), 50);
  }
}

TEST_F(CommerceTest, ATradeMovesBothOffersOnceAndBothRecordsAreStoredAtOnce) {
  Player a = join("Alda", 3350, 2290, 100, json::array({item("Potion de Vida", 3), item("Espada de Ferro")}));
  Player b = join("Bruno", 3352, 2290, 50, json::array({item("Comida", 2)}));
  a.send(pair_cmd("TRADE_INVITE", WireValue("Bruno")));
  sync(a);
  sync(b);
  EXPECT_EQ(get_str(b.state["trade_invite"], "inviter_name"), "Alda");
  b.send(pair_cmd("TRADE_ACCEPT", WireValue("YES")));
  b.send(pair_cmd("TRADE_ACCEPT", WireValue("YES")));  // the held button: the second finds no invitation
  sync(b);
  EXPECT_FALSE(b.state.contains("trade_invite"));
  ASSERT_TRUE(b.state.contains("trade_data"));
  EXPECT_EQ(get_str(b.state["trade_data"], "partner_name"), "Alda");

  a.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 2)));
  a.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 2)));  // more than the 3 carried: refused
  a.send(pair_cmd("TRADE_SET_GOLD", WireValue(30)));
  a.send(pair_cmd("TRADE_SET_GOLD", WireValue(101)));  // more than carried: refused
  b.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 1)));
  sync(a);
  a.send(pair_cmd("TRADE_TOGGLE_LOCK"));
  sync(a);
  b.send(pair_cmd("TRADE_TOGGLE_LOCK"));
  sync(b);
  // td points into b.state, so it is read before the next sync(b) replaces that state.
  const WireValue& td = b.state["trade_data"];
  EXPECT_EQ(td["their_items"].size(), 1u);
  EXPECT_EQ(get_int(td["their_items"].as_list()[0], "quantity"), 2);
  EXPECT_EQ(get_int(td, "their_gold"), 30);
  EXPECT_TRUE(get_bool(td, "my_locked") && get_bool(td, "their_locked"));

  // A locked offer cannot change; unlocking and changing it unlocks the other side too.
  a.send(pair_cmd("TRADE_SET_GOLD", WireValue(40)));
  sync(a);
  EXPECT_EQ(get_int(a.state["trade_data"], "my_gold"), 30);
  a.send(pair_cmd("TRADE_TOGGLE_LOCK"));
  a.send(pair_cmd("TRADE_SET_GOLD", WireValue(40)));
  sync(a);
  sync(b);
  EXPECT_EQ(get_int(b.state["trade_data"], "their_gold"), 40);
  EXPECT_FALSE(get_bool(b.state["trade_data"], "my_locked"));
  b.send(pair_cmd("TRADE_CONFIRM"));  // not both locked: ignored
  sync(b);
  EXPECT_FALSE(get_bool(b.state["trade_data"], "my_confirm"));

  a.send(pair_cmd("TRADE_TOGGLE_LOCK"));
  b.send(pair_cmd("TRADE_TOGGLE_LOCK"));
  sync(a);
  sync(b);
  // Confirming twice from each side, both sides in the same moment: one exchange.
  a.send(pair_cmd("TRADE_CONFIRM"));
  b.send(pair_cmd("TRADE_CONFIRM"));
  a.send(pair_cmd("TRADE_CONFIRM"));
  b.send(pair_cmd("TRADE_CONFIRM"));
  sync(a);
  sync(b);
  EXPECT_FALSE(a.state.contains("trade_data"));
  EXPECT_FALSE(b.state.contains("trade_data"));
  // 40 gold moved one way: 100 - 40 = 60 and 50 + 40 = 90. Two of A's 3 potions and one of B's 2
  // Comida changed hands; a second exchange would show here as different counts.
  EXPECT_EQ(a.gold(), 60);
  EXPECT_EQ(b.gold(), 90);
  EXPECT_EQ(a.count("Potion de Vida"), 1);
  EXPECT_EQ(b.count("Potion de Vida"), 2);
  EXPECT_EQ(a.count("Comida"), 1);
  EXPECT_EQ(b.count("Comida"), 1);
  EXPECT_EQ(a.count("Espada de Ferro"), 1);

  // Both records reach the database right away, without either player leaving.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // The records may reach the database later than the new states reach the players, so this polls
  // for up to 10 seconds; the checks after the loop then name the value that is wrong.
  while (Clock::now() < deadline && (db_int("Alda", "gold") != 60 || db_int("Bruno", "gold") != 90))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(db_int("Alda", "gold"), 60);
  EXPECT_EQ(db_int("Bruno", "gold"), 90);
  EXPECT_EQ(db_items("Bruno")["Potion de Vida"], 2);
}

TEST_F(CommerceTest, AnOfferThatIsGoneBeforeTheExchangeMovesNothing) {
  struct Case {
    const char* what;
    WireValue spoiler;  // sent by the offering side after it confirmed
  };
  const Case cases[] = {
      {"dropped", pair_cmd("DROP_ITEM", duo(0, 1))},
      {"equipped", pair_cmd("USE_ITEM", WireValue(0))},
      {"sold", pair_cmd("SELL_ITEM", duo(0, 1))},
      {"gold spent", pair_cmd("BUY_ITEM", duo("health_potion", 1))},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string suffix = std::to_string(n++);
    // A stands by the potion merchant because two of the spoilers, selling and buying, need a shop
    // in reach.
    Player a = join("Oferente" + suffix, POTIONS_X, POTIONS_Y, 100, json::array({item("Espada de Ferro")}));
    Player b = join("Parceiro" + suffix, POTIONS_X + 1, POTIONS_Y + 1, 10, json::array({item("Comida", 2)}));
    open_trade(a, b);
    a.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 1)));
    // All 100 gold is offered, so the 25 spent on one potion already leaves the purse short of the
    // offer.
    a.send(pair_cmd("TRADE_SET_GOLD", WireValue(100)));
    b.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 1)));
    sync(a);
    sync(b);
    a.send(pair_cmd("TRADE_TOGGLE_LOCK"));
    b.send(pair_cmd("TRADE_TOGGLE_LOCK"));
    sync(a);
    sync(b);
    a.send(pair_cmd("TRADE_CONFIRM"));
    a.send(c.spoiler);
    // The spoiler must be handled before B confirms, since B's confirmation is the one that would
    // complete the exchange.
    sync(a);
    b.send(pair_cmd("TRADE_CONFIRM"));
    sync(b);
    sync(a);
    // B's side must be untouched in all four cases. Of A only the Comida is checked, because the
    // spoiler itself changes A's sword or gold.
    EXPECT_EQ(b.count("Comida"), 2);
    EXPECT_EQ(b.count("Espada de Ferro"), 0);
    EXPECT_EQ(b.gold(), 10);
    EXPECT_EQ(a.count("Comida"), 0);
    ASSERT_TRUE(b.state.contains("trade_data"));  // the trade stays, unlocked, for a new look
    EXPECT_FALSE(get_bool(b.state["trade_data"], "my_locked"));
    EXPECT_FALSE(get_bool(b.state["trade_data"], "their_locked"));
    // Locking again with an offer that is no longer carried is refused.
    a.send(pair_cmd("TRADE_TOGGLE_LOCK"));
    sync(a);
    EXPECT_FALSE(get_bool(a.state["trade_data"], "my_locked"));
  }
}

TEST_F(CommerceTest, CancellingLeavingWalkingAwayOrDyingEndsTheTradeWithNothingMoved) {
  enum class End { Cancel, Disconnect, WalkAway, Dies };
  struct Case {
    const char* what;
    End end;
  };
  const Case cases[] = {{"cancelled", End::Cancel}, {"partner disconnects", End::Disconnect}, {"walks away", End::WalkAway},
                           {"dies", End::Dies}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string suffix = std::to_string(n++);
    Player a = join("Fica" + suffix, 3360, 2280, 100, json::array({item("Espada de Ferro")}));
    // B stands straight above the lava tile, and 15 hp is low enough for a single step onto it to
    // kill. The other cases leave the hp column alone.
    Player b = join("Sai" + suffix, 3364, 2280, 100, json::array({item("Comida", 2)}), 0,
                    c.end == End::Dies ? ", hp=15" : "");
    open_trade(a, b);
    a.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 1)));
    b.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 2)));
    b.send(pair_cmd("TRADE_SET_GOLD", WireValue(100)));
    sync(a);
    sync(b);
    a.send(pair_cmd("TRADE_TOGGLE_LOCK"));
    b.send(pair_cmd("TRADE_TOGGLE_LOCK"));
    // Only A confirms, so each ending meets a trade that lacks nothing but B's confirmation.
    a.send(pair_cmd("TRADE_CONFIRM"));
    sync(a);
    sync(b);
    ASSERT_TRUE(a.state.contains("trade_data"));
    if (c.end == End::Cancel) {
      b.send(pair_cmd("TRADE_CANCEL"));
      sync(b);
    } else if (c.end == End::Disconnect) {
      b.peer->close();
    } else if (c.end == End::Dies) {
      // One step down onto lava, still within reach.
      b.send(WireValue::map({{"cmd", "MOVE"}, {"seq", 1}, {"dir", "DOWN"}, {"dx", 0}, {"dy", 1}}));
    } else {
      // Two steps east: 6 tiles apart, out of reach.
      for (int seq = 1; seq <= 2; ++seq) {
        b.send(WireValue::map({{"cmd", "MOVE"}, {"seq", seq}, {"dir", "RIGHT"}, {"dx", 1}, {"dy", 0}}));
        b.peer->recv_until([&](const WireValue& m) { return get_str(m, "type") == "MOVE_ACK" && get_int(m, "seq") == seq; });
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
      }
    }
    // The ending reaches A without any command from A, so the test waits for a state with no
    // trade_data instead of syncing.
    auto ended = a.peer->state_where([](const WireValue& m) { return !m.contains("trade_data"); }, 5);
    ASSERT_TRUE(ended);
    a.state = *ended;
    EXPECT_EQ(a.count("Espada de Ferro"), 1);
    EXPECT_EQ(a.count("Comida"), 0);
    EXPECT_EQ(a.gold(), 100);
    if (c.end == End::Dies) {
      EXPECT_TRUE(get_bool(sync(b), "dead"));
      EXPECT_EQ(b.count("Comida"), 2);
    }
    if (c.end == End::Disconnect) {
      // A closed connection brings no more states, so the leaver's goods are read from the
      // database once the server has stored them.
      auto deadline = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < deadline && db_items("Sai" + suffix)["Comida"] != 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(db_items("Sai" + suffix)["Comida"], 2);
      EXPECT_EQ(db_int("Sai" + suffix, "gold"), 100);
    }
  }
}

TEST_F(CommerceTest, InvitationsReachOnlyPlayersInReach) {
  Player a = join("Convida", 3370, 2250, 0);
  Player near = join("Perto", 3372, 2250, 0);
  Player far = join("Longe", 3382, 2250, 0);
  struct Case {
    const char* what;
    WireValue name;
    // Whose state is looked at. For names that match nobody this is a player within reach, who
    // must not receive the invitation either.
    Player* target;
    bool invited;
  };
  // The one valid invitation comes last, as it stays pending on Perto and would make an earlier
  // case look invited. Perto is 2 tiles from Convida, Longe 12.
  const Case cases[] = {
      {"too far", "Longe", &far, false},  {"oneself", "Convida", &a, false}, {"nobody", "Ninguem", &near, false},
      {"not a name", WireValue(7), &near, false}, {"in reach", "Perto", &near, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a.send(pair_cmd("TRADE_INVITE", c.name));
    sync(a);
    sync(*c.target);
    EXPECT_EQ(c.target->state.contains("trade_invite"), c.invited);
  }
  near.send(pair_cmd("TRADE_ACCEPT", WireValue("NO")));
  sync(near);
  EXPECT_FALSE(near.state.contains("trade_invite"));
  far.send(pair_cmd("TRADE_ACCEPT", WireValue("YES")));  // nothing to accept
  sync(far);
  EXPECT_FALSE(far.state.contains("trade_data"));
}

// Bots buy, sell, drop, pick up and trade at random. Every item and coin over the players and
// the ground stays as it was, apart from the shops' exchanges in the server's "[SHOP]" ledger;
// the database then holds the same totals.
TEST_F(CommerceTest, RandomBotsTradingAndShoppingCreateAndLoseNothing) {
  const double seconds = std::atof(env_or("THARVIK_CONSERVATION_SECONDS", "40").c_str());
  const int bots = 4;
  std::vector<Player> ps;
  std::map<std::string, std::int64_t> start_items;
  std::int64_t start_gold = 0;
  for (int i = 0; i < bots; ++i) {
    json inv = json::array({item("Potion de Vida", 5), item("Comida", 3), item("Espada de Madeira"),
                            item("Espada de Ferro", 1, {{"durability", 30 + i}})});
    ps.push_back(join("Robo" + std::to_string(i), POTIONS_X - 2 + i, POTIONS_Y, 400, inv));
    start_gold += 400;
    for (const char* n : {"Potion de Vida", "Comida", "Espada de Madeira", "Espada de Ferro"}) start_items[n] += n[0] == 'P' ? 5 : n[0] == 'C' ? 3 : 1;
  }
  // The world scatters loot at start; what lies in view is part of the totals.
  auto count_ground = [](const WireValue& state, std::map<std::string, std::int64_t>& items, std::int64_t& gold) {
    // An entry whose item is text is a heap of coins with an amount; the others carry an item
    // record, wrapped in a list for count_items.
    for (const auto& e : state["loot"].as_list()) {
      if (e["item"].is_text()) gold += get_int(e, "amount");
      else count_items(WireValue::list({e["item"]}), items);
    }
  };
  sync(ps[0]);
  // One player's view stands for the ground. Adding the other bots' views would count the same
  // loot again.
  count_ground(ps[0].state, start_items, start_gold);
  // The fixed seed repeats the sequence of draws but not the run: what a draw leads to depends on
  // the states that have arrived by then.
  std::mt19937 rng(20261221);
  // max keeps the modulus at 1 or more, so n = 0 gives 0 instead of a division by zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(std::max(1, n))); };
  // Takes all messages already waiting and keeps the last one that is a state; a message without
  // players is skipped.
  auto drain = [&](Player& p) {
    while (auto m = p.peer->poll())
      if (m->contains("players")) p.state = *m;
  };
  // Goes from -1 to one past the last entry: with 4 entries pick(5) gives 0 to 4, and one time in
  // ten 1 is subtracted. Indices that match no entry are thus sent too.
  auto random_index = [&](Player& p) { return static_cast<std::int64_t>(pick(static_cast<int>(p.inv().size()) + 1)) - (pick(10) == 0); };
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    for (auto& p : ps) drain(p);
    Player& p = ps[static_cast<std::size_t>(pick(bots))];
    const WireValue& inv = p.inv();
    std::int64_t idx = random_index(p);
    std::int64_t stack = idx >= 0 && idx < static_cast<std::int64_t>(inv.size()) ? get_int(inv.as_list()[static_cast<std::size_t>(idx)], "quantity", 1) : 1;
    if (p.state.contains("trade_invite") && pick(3) > 0) {
      p.send(pair_cmd("TRADE_ACCEPT", WireValue(pick(4) ? "YES" : "NO")));
    } else if (p.state.contains("trade_data")) {
      switch (pick(9)) {
        case 0: p.send(pair_cmd("TRADE_ADD_ITEM", duo(idx, 1 + pick(static_cast<int>(stack))))); break;
        case 1: p.send(pair_cmd("TRADE_REMOVE_ITEM", duo(pick(3), 1))); break;
        // Draws up to 19 more than the purse holds, so some of these offers must be refused.
        case 2: p.send(pair_cmd("TRADE_SET_GOLD", WireValue(static_cast<std::int64_t>(pick(static_cast<int>(p.gold()) + 20))))); break;
        case 3: case 4: p.send(pair_cmd("TRADE_TOGGLE_LOCK")); break;
        case 5: case 6: case 7: p.send(pair_cmd("TRADE_CONFIRM")); break;
        default:
          if (pick(3) == 0) p.send(pair_cmd("TRADE_CANCEL"));
          else p.send(pair_cmd("SELL_ITEM", duo(idx, stack)));  // selling an offered stack mid-trade
      }
    } else {
      switch (pick(7)) {
        case 0: p.send(pair_cmd("BUY_ITEM", duo("health_potion", 1 + pick(3)))); break;
        // A sale must name the whole stack; one draw in four asks for one more and must be
        // refused.
        case 1: p.send(pair_cmd("SELL_ITEM", duo(idx, pick(4) ? stack : stack + 1))); break;
        case 2: p.send(pair_cmd("DROP_ITEM", duo(idx, 1))); break;
        case 3: p.send(WireValue("PICKUP")); break;
        default: p.send(pair_cmd("TRADE_INVITE", WireValue(ps[static_cast<std::size_t>(pick(bots))].name)));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  for (auto& p : ps) sync(p);
  for (auto& p : ps) sync(p);  // a full round after the last command of every bot

  std::map<std::string, std::int64_t> items;
  std::int64_t gold = 0;
  for (auto& p : ps) {
    count_items(p.inv(), items);
    WireList worn;
    for (const auto& e : p.me()["equipment"].as_map()) worn.push_back(e.value);
    count_items(WireValue(worn), items);
    gold += p.gold();
  }
  count_ground(ps[0].state, items, gold);
  // The shops' ledger: what each bot bought and sold, and for how much.
  std::map<std::string, std::int64_t> expected = start_items;
  std::int64_t expected_gold = start_gold;
  int buys = 0, sells = 0;
  std::istringstream log(server_.log_text());
  for (std::string line; std::getline(log, line);) {
    std::vector<std::string> f;
    std::istringstream fs_(line);
    for (std::string part; std::getline(fs_, part, '\t');) f.push_back(part);
    // A ledger line has six tab-separated fields: tag, player, quantity, item, amount and one more
    // that is not used here. Other lines, and those of characters from other tests, are passed
    // over.
    if (f.size() != 6 || f[1].rfind("Robo", 0) != 0) continue;
    std::int64_t qty = std::atoll(f[2].c_str()), amount = std::atoll(f[4].c_str());
    if (f[0] == "[SHOP] BUY") {
      // Buying 3 potions for 75 raises the expected potions by 3 and lowers the expected gold by
      // 75; a sale does the reverse.
      expected[f[3]] += qty;
      expected_gold -= amount;
      ++buys;
    } else if (f[0] == "[SHOP] SELL") {
      expected[f[3]] -= qty;
      expected_gold += amount;
      ++sells;
    }
  }
  int trades = 0;
  for (std::size_t at = 0; (at = server_.log_text().find("[TRADE] Robo", at)) != std::string::npos; ++at) ++trades;
  std::printf("[TEST] %d compras, %d vendas, %d trocas\n", buys, sells, trades);
  // Without these three checks a run in which nothing happened would pass.
  EXPECT_GT(buys, 0);
  EXPECT_GT(sells, 0);
  EXPECT_GT(trades, 0);
  // operator[] adds a 0 for an item that is gone entirely, so an expected 0 matches. The second
  // loop catches names that were neither there at the start nor in the ledger.
  for (auto& [name, n] : expected) EXPECT_EQ(items[name], n) << name;
  for (auto& [name, n] : items) EXPECT_TRUE(expected.count(name)) << name << " appeared from nothing";
  EXPECT_EQ(gold, expected_gold);

  // Everyone leaves; the database holds the same totals. What a player dropped and nobody took
  // is still stored with that player (a crash then gives it back); other ground loot is not.
  std::map<std::string, std::int64_t> carried;
  std::int64_t carried_gold = 0;
  for (const auto& e : ps[0].state["loot"].as_list())
    if (e.contains("lid") && e["item"].is_map()) count_items(WireValue::list({e["item"]}), carried);
  for (auto& p : ps) {
    count_items(p.inv(), carried);
    WireList worn;
    for (const auto& e : p.me()["equipment"].as_map()) worn.push_back(e.value);
    count_items(WireValue(worn), carried);
    carried_gold += p.gold();
    p.peer->close();
  }
  std::map<std::string, std::int64_t> stored;
  std::int64_t stored_gold = 0;
  auto deadline2 = Clock::now() + std::chrono::seconds(15);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Both sums start afresh on each pass, or the polls would pile up. count_items never adds a 0,
    // so equal holdings give equal maps.
    stored.clear();
    stored_gold = 0;
    for (auto& p : ps) {
      for (auto& [k, v] : db_items(p.name)) stored[k] += v;
      stored_gold += db_int(p.name, "gold");
    }
  } while (Clock::now() < deadline2 && (stored != carried || stored_gold != carried_gold));
  EXPECT_EQ(stored, carried);
  EXPECT_EQ(stored_gold, carried_gold);
}

// kill -9 of the server right after the exchange, at several moments: after a restart each
// traded item and coin belongs to exactly one of the two, and both records tell the same story.
TEST_F(CommerceTest, AServerKilledRightAfterAnExchangeLeavesEverythingWithExactlyOneSide) {
  const int delays_ms[] = {0, 1, 3, 10, 50};
  int n = 0;
  int after_count = 0;
  for (int delay : delays_ms) {
    SCOPED_TRACE("kill after " + std::to_string(delay) + " ms");
    std::string sa = "Antes" + std::to_string(n), sb = "Depois" + std::to_string(n);
    ++n;
    Player a = join(sa, 3370, 2300, 500, json::array({item("Espada de Ferro"), item("Potion de Vida", 7)}));
    Player b = join(sb, 3371, 2300, 80, json::array({item("Comida", 4)}));
    open_trade(a, b);
    a.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 1)));
    a.send(pair_cmd("TRADE_ADD_ITEM", duo(1, 7)));
    a.send(pair_cmd("TRADE_SET_GOLD", WireValue(300)));
    b.send(pair_cmd("TRADE_ADD_ITEM", duo(0, 4)));
    b.send(pair_cmd("TRADE_SET_GOLD", WireValue(80)));
    sync(a);
    sync(b);
    a.send(pair_cmd("TRADE_TOGGLE_LOCK"));
    b.send(pair_cmd("TRADE_TOGGLE_LOCK"));
    a.send(pair_cmd("TRADE_CONFIRM"));
    sync(a);
    sync(b);
    // A's confirmation is already handled, so this one sets off the exchange. No sync follows it:
    // the kill may come before, during or after the storing.
    b.send(pair_cmd("TRADE_CONFIRM"));
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    server_.kill_hard();
    a.peer->close();
    b.peer->close();
    // The server comes back on the same directory, database and port, so the records read below
    // have been through a restart and the next round can join.
    server_.start(dir_, db_, port_);
    auto ia = db_items(sa), ib = db_items(sb);
    std::int64_t ga = db_int(sa, "gold"), gb = db_int(sb, "gold");
    EXPECT_EQ(ga + gb, 580);
    EXPECT_EQ(ia["Espada de Ferro"] + ib["Espada de Ferro"], 1);
    EXPECT_EQ(ia["Potion de Vida"] + ib["Potion de Vida"], 7);
    EXPECT_EQ(ia["Comida"] + ib["Comida"], 4);
    // The two permitted outcomes. Before: A still has 500 gold, the sword and 7 potions, B the 4
    // Comida. After: A has 500 - 300 + 80 = 280 gold and the Comida, B the sword and the potions.
    // A mixture fits neither, even when its sums are right.
    const bool before = ga == 500 && ia["Espada de Ferro"] == 1 && ia["Potion de Vida"] == 7 && ib["Comida"] == 4;
    const bool after = ga == 280 && ib["Espada de Ferro"] == 1 && ib["Potion de Vida"] == 7 && ia["Comida"] == 4;
    EXPECT_TRUE(before || after) << sa << " gold " << ga << ", " << sb << " gold " << gb;
    // Adds 1 when the exchange had been stored. The count is only printed, as it depends on how
    // the kill falls.
    after_count += after;
  }
  std::printf("[TEST] %d of %zu kills after the stored exchange\n", after_count, std::size(delays_ms));
}

}  // namespace
