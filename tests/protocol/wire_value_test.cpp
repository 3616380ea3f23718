#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

namespace {
struct KeyCase {
  std::string key;
  bool bytes;
};
// Short, exactly at the inline limit, one past it, long, non-ASCII and bytes keys; a text key
// and a bytes key of the same bytes are two keys.
std::vector<KeyCase> key_cases() {
  const std::string at_limit(WireKey::INLINE_MAX, 'q');
  return {{"", false},
          {"x", false},
          {at_limit, false},
          {at_limit + "q", false},
          {"total_stamina_drain_of_every_single_step", false},
          {"Poção de Vida", false},  // 15 bytes
          {"Poção de Vida!", false},
          {at_limit, true},
          {at_limit + "q", true},
          {std::string("\xff\x00 raw bytes, past the limit", 27), true}};
}
WireValue map_of_cases(int filler) {
  WireMap m;
  for (int i = 0; i < filler; ++i) m.set("f" + std::to_string(i), i);
  int i = 0;
  for (const KeyCase& c : key_cases()) m.set(c.key, i++, c.bytes);
  return WireValue(std::move(m));
}
}  // namespace

TEST(WireKey, EveryKindOfKeyLooksUpAlikeBuiltDecodedCopiedAndMoved) {
  const std::vector<KeyCase> cases = key_cases();
  for (int filler : {0, 20}) {  // below and above the size where a map keeps an index
    const std::optional<WireValue> decoded = server_protocol::deserialize_data(*server_protocol::serialize_data(map_of_cases(filler)));
    ASSERT_TRUE(decoded);
    WireValue copied = *decoded;
    copied.as_map().set("fresh", -1);  // copy on write of a decoded map
    WireValue moved_from = *server_protocol::deserialize_data(*server_protocol::serialize_data(map_of_cases(filler)));
    WireMap moved = std::move(moved_from.as_map());
    moved_from = WireValue();  // the moved entries now keep the frame's block themselves
    struct Form {
      const char* what;
      const WireMap& map;
    };
    const WireValue built = map_of_cases(filler);
    for (const Form& f : {Form{"built", built.as_map()}, Form{"decoded", decoded->as_map()},
                          Form{"copied", copied.as_map()}, Form{"moved", moved}}) {
      SCOPED_TRACE(std::string(f.what) + " filler " + std::to_string(filler));
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const KeyCase& c = cases[i];
        const WireMap::Entry& e = f.map.entry(static_cast<std::size_t>(filler) + i);
        EXPECT_EQ(e.key, c.key) << i;
        EXPECT_EQ(e.key.size(), c.key.size()) << i;
        EXPECT_EQ(std::string(e.key), c.key) << i;
        EXPECT_EQ(e.bytes_key(), c.bytes) << i;
        const WireValue* v = f.map.find(c.key, c.bytes);
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(v->as_int(-1), static_cast<std::int64_t>(i));
        if (c.key.size() > WireKey::INLINE_MAX && std::string_view(f.what) == "decoded") {
          EXPECT_TRUE(e.key.in_frame_block()) << i;  // no heap block per long decoded key
        }
        if (std::string_view(f.what) == "copied") {
          EXPECT_FALSE(e.key.in_frame_block()) << i;  // a copy pins no frame block
        }
      }
      EXPECT_EQ(f.map.find(std::string(WireKey::INLINE_MAX, 'q') + "qq"), nullptr);
      EXPECT_EQ(f.map.find("x", /*bytes_key=*/true), nullptr);
    }
    EXPECT_EQ(*decoded, built);
    EXPECT_EQ(WireValue(WireMap(moved)), built);
  }
  // Keys compare as their bytes, whatever their storage, and order as text.
  const WireKey a(std::string(40, 'a')), b(std::string(40, 'a')), c("b");
  EXPECT_EQ(a, b);
  EXPECT_LT(a, c);
  EXPECT_EQ("pre_" + c, "pre_b");
  EXPECT_EQ(c + "_post", "b_post");
}

// A decoded map's long keys sit in its frame's blocks: whatever part of the frame is kept,
// copied, edited, moved or taken apart, its keys and texts stay readable after the frame goes.
TEST(WireKey, DecodedKeysAndTextsOutliveTheirFrame) {
  const std::string long_key = "a key well past the inline limit";
  const std::string long_text = "a text well past the short-string size of std::string";
  WireList records;
  for (int i = 0; i < 3000; ++i)  // several blocks' worth
    records.push_back(WireValue::map({{long_key + std::to_string(i), long_text + std::to_string(i)},
                                      {"short", i},
                                      {long_key, WireValue::map({{long_key + "!", i}})}}));
  std::optional<WireValue> frame =
      server_protocol::deserialize_data(*server_protocol::serialize_data(WireValue(std::move(records))));
  ASSERT_TRUE(frame);
  const WireList& list = frame->as_list();
  WireValue kept = list[2999];
  WireValue shared = list[1500];
  WireValue edited = list[10];
  edited.as_map().set(long_key + " added", 1);  // copy on write
  edited.as_map().erase("short");               // moves the later entries down
  WireValue taken_from = list[20];
  WireMap taken = std::move(taken_from.as_map());
  taken_from = WireValue();
  WireKey key_copy = list[30].as_map().entry(0).key;
  WireMap holder = list[40].as_map();
  WireKey key_moved = std::move(holder.entry(0).key);
  WireValue apart = list[50].unshared();
  frame.reset();
  shared = WireValue();

  EXPECT_EQ(get_str(kept, long_key + "2999"), long_text + "2999");
  EXPECT_EQ(get_int(kept[long_key], long_key + "!", -1), 2999);
  EXPECT_EQ(edited.as_map().entry(0).key, long_key + "10");
  EXPECT_EQ(edited.as_map().entry(1).key, long_key);
  EXPECT_EQ(get_int(edited, long_key + " added", -1), 1);
  EXPECT_FALSE(edited.contains("short"));
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken.entry(2).key, long_key);
  EXPECT_EQ(taken.get(long_key + "20").as_text(), long_text + "20");
  EXPECT_EQ(key_copy, long_key + "30");
  EXPECT_EQ(key_moved, long_key + "40");
  EXPECT_EQ(get_str(apart, long_key + "50"), long_text + "50");
  EXPECT_FALSE(apart.as_map().entry(0).key.in_frame_block());
}

// Letting go of a decoded map skips the entries it decoded as holding nothing; whatever is
// written into it afterwards, by any way in, must still be freed (the leak checker tells).
TEST(WireKey, WritesIntoADecodedMapAreFreedWithIt) {
  const std::string long_text = "a text long enough to live on the heap, not in the string";
  using Write = void (*)(WireValue&, const std::string&);
  const std::vector<std::pair<const char*, Write>> writes = {
      {"find", [](WireValue& v, const std::string& t) { *v.as_map().find("n") = t; }},
      {"entry", [](WireValue& v, const std::string& t) { v.as_map().entry(0).value = WireValue::list({t}); }},
      {"iteration", [](WireValue& v, const std::string& t) {
         for (auto& e : v.as_map()) e.value = t;
       }},
      {"operator[]", [](WireValue& v, const std::string& t) { v["n"] = t; }},
      {"set", [](WireValue& v, const std::string& t) { v.as_map().set("n", WireValue::map({{t, t}})); }},
      {"key", [](WireValue& v, const std::string& t) { v.as_map().entry(1).key = t; }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    WireMap m;
    for (int i = 0; i < 70; ++i) m.set(i == 0 ? "n" : "k" + std::to_string(i), i);  // past the 64 marked
    for (int size : {3, 70}) {
      WireMap part;
      for (std::size_t i = 0; i < static_cast<std::size_t>(size); ++i) part.set(m.entry(i).key, m.entry(i).value);
      std::optional<WireValue> v = server_protocol::deserialize_data(*server_protocol::serialize_data(WireValue(part)));
      ASSERT_TRUE(v);
      write(*v, long_text);
      EXPECT_NE(v->debug_string().find(long_text), std::string::npos);
    }
  }
}

// A repeated long key keeps its first place and its last value, as set() would.
TEST(WireKey, RepeatedLongDecodedKeyKeepsFirstPlaceAndLastValue) {
  const std::string k = "repeated key past the inline limit";
  for (int filler : {0, 20}) {
    std::string bytes = "\xde";  // a map with a 16-bit count
    const int n = filler + 3;
    bytes += static_cast<char>(n >> 8);
    bytes += static_cast<char>(n & 0xff);
    auto put_str = [&](const std::string& s) {
      bytes += static_cast<char>(0xd9);
      bytes += static_cast<char>(s.size());
      bytes += s;
    };
    put_str(k);
    bytes += '\x01';
    for (int i = 0; i < filler; ++i) {
      put_str("filler key number " + std::to_string(i));
      bytes += static_cast<char>(i);
    }
    put_str("other");
    bytes += '\x02';
    put_str(k);
    bytes += '\x03';
    std::optional<WireValue> v = server_protocol::deserialize_data(bytes);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), static_cast<std::size_t>(filler + 2));
    EXPECT_EQ(v->as_map().entry(0).key, k);
    EXPECT_EQ(get_int(*v, k), 3);
    EXPECT_EQ(get_int(*v, "other"), 2);
  }
}

// The value on the right lives inside the one assigned to: it must be taken before the old
// contents go.
TEST(WireValue, AssigningAPartOfItselfIsSafe) {
  const std::string text = "a text long enough to live on the heap, not in the string";
  WireValue v = WireValue::map({{"inner", WireValue::map({{"t", text}})}, {"n", 1}});
  v = v["inner"];
  EXPECT_EQ(get_str(v, "t"), text);
  v = std::move(v.as_map()["t"]);
  EXPECT_EQ(v.as_text(), text);
  WireValue l = WireValue::list({WireValue::list({text}), 2});
  l = std::as_const(l).as_list()[0];
  l = std::move(l.as_list()[0]);
  EXPECT_EQ(l.as_text(), text);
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
