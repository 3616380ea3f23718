#include <gtest/gtest.h>

#include "protocol/records.h"
#include "protocol/server_protocol.h"
#include "protocol/wire_value.h"

using namespace tharvik;

TEST(WireMap, KeepsInsertionOrderAndReplacesInPlace) {
  WireMap m;
  for (int i = 0; i < 40; ++i) m.set("k" + std::to_string(39 - i), i);  // crosses the index size
  m.set("k20", "replaced");
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(m.entry(0).key, "k39");
  EXPECT_EQ(m.entry(19).key, "k20");
  EXPECT_EQ(m.get("k20").as_text(), "replaced");
  for (int i = 0; i < 40; ++i) ASSERT_NE(m.find("k" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(m.find("missing"), nullptr);
  EXPECT_TRUE(m.erase("k39"));
  EXPECT_FALSE(m.erase("k39"));
  EXPECT_EQ(m.entry(0).key, "k38");
  EXPECT_NE(m.find("k0"), nullptr);
}

TEST(WireValue, CopyBehavesAsDeepCopy) {
  WireValue state = WireValue::map({{"players", WireValue::map({{"1", WireValue::map({{"x", 5}})}})}});
  WireValue copy = state;
  EXPECT_TRUE(copy.shares_storage_with(state));
  copy["players"]["1"]["x"] = 9;
  copy["players"]["1"]["extra"] = "novo";
  EXPECT_EQ(get_int(state["players"]["1"], "x"), 5);
  EXPECT_FALSE(state["players"]["1"].contains("extra"));
  EXPECT_EQ(get_int(copy["players"]["1"], "x"), 9);
  EXPECT_FALSE(copy.shares_storage_with(state));
}

// A write to a shared large map copies it with its lookup index: every key must still be found
// in both, whatever shape the source's index had (grown by inserts, shrunk by erases, decoded).
TEST(WireValue, CopyOnWriteOfAnIndexedMapFindsEveryKey) {
  struct Case {
    const char* what;
    int keys;
    int erased;  // the first ones erased before the copy
    bool decoded;
  };
  for (const Case c : {Case{"built", 40, 0, false}, Case{"after erases", 200, 170, false},
                       Case{"just above the index size", 16, 0, false}, Case{"decoded", 60, 0, true}}) {
    WireMap m;
    for (int i = 0; i < c.keys; ++i) m.set("key" + std::to_string(i), i);
    for (int i = 0; i < c.erased; ++i) m.erase("key" + std::to_string(i));
    WireValue state(std::move(m));
    if (c.decoded) state = *server_protocol::deserialize_data(*server_protocol::serialize_data(state));
    WireValue copy = state;
    copy["key" + std::to_string(c.keys - 1)] = "changed";  // the copy on write
    ASSERT_FALSE(copy.shares_storage_with(state)) << c.what;
    for (int i = c.erased; i < c.keys; ++i) {
      const std::string k = "key" + std::to_string(i);
      ASSERT_NE(std::as_const(copy).find(k), nullptr) << c.what << " " << k;
      ASSERT_NE(std::as_const(state).find(k), nullptr) << c.what << " " << k;
      if (i + 1 < c.keys) {
        EXPECT_EQ(get_int(copy, k), i) << c.what;
      }
    }
    EXPECT_EQ(get_int(state, "key" + std::to_string(c.keys - 1)), c.keys - 1) << c.what;
    EXPECT_EQ(std::as_const(copy).find("key0x"), nullptr) << c.what;
    copy["fresh"] = 1;  // grows the copy past its room
    EXPECT_EQ(get_int(copy, "fresh"), 1) << c.what;
    EXPECT_EQ(get_int(copy, "key" + std::to_string(c.erased)), c.erased) << c.what;
  }
}

TEST(WireValue, IntegersNormaliseAndCompare) {
  EXPECT_EQ(WireValue(5u).type(), WireType::Int);
  EXPECT_EQ(WireValue(18446744073709551615ull).type(), WireType::UInt);
  EXPECT_EQ(WireValue(5), WireValue(5ull));
  EXPECT_NE(WireValue(5), WireValue(5.0));
  EXPECT_EQ(WireValue(2.9).as_int(), 2);
  EXPECT_EQ(WireValue(-2.9).as_int(), -2);
}

TEST(Records, DefaultsForAbsentOrMistypedKeys) {
  WireValue rec = WireValue::map({{"x", 3}, {"z", "oops"}, {"dead", true}, {"name", "Lobo"}});
  EXPECT_EQ(get_int(rec, "x", 0), 3);
  EXPECT_EQ(get_int(rec, "z", 7), 7);
  EXPECT_EQ(get_int(rec, "y", 7), 7);
  EXPECT_TRUE(get_bool(rec, "dead"));
  EXPECT_EQ(get_str(rec, "state", "idle"), "idle");
  EXPECT_EQ(get_str(rec, "name"), "Lobo");
  EXPECT_DOUBLE_EQ(get_num(rec, "x"), 3.0);
  EXPECT_TRUE(get_field(rec, "nothing").is_nil());
}
