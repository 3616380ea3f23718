// The codec against msgpack-cxx, an independent MessagePack implementation, in both
// directions, plus the payloads it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "protocol/records.h"
#include "protocol/server_protocol.h"

using namespace tharvik;
using server_protocol::deserialize_data;
using server_protocol::serialize_data;

namespace {

// msgpack-cxx's view of a value, turned into ours, written independently of the codec.
WireValue from_msgpack(const msgpack::object& o) {
  switch (o.type) {
    case msgpack::type::NIL: return WireValue();
    case msgpack::type::BOOLEAN: return WireValue(o.via.boolean);
    case msgpack::type::POSITIVE_INTEGER: return WireValue(static_cast<unsigned long long>(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER: return WireValue(static_cast<long long>(o.via.i64));
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: return WireValue(o.via.f64);
    case msgpack::type::STR: return WireValue(std::string(o.via.str.ptr, o.via.str.size));
    case msgpack::type::BIN: return WireValue::bytes(std::string_view(o.via.bin.ptr, o.via.bin.size));
    case msgpack::type::ARRAY: {
      WireList l;
      for (std::uint32_t i = 0; i < o.via.array.size; ++i) l.push_back(from_msgpack(o.via.array.ptr[i]));
      return WireValue(std::move(l));
    }
    case msgpack::type::MAP: {
      WireMap m;
      for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
        const auto& kv = o.via.map.ptr[i];
        bool bin = kv.key.type == msgpack::type::BIN;
        std::string key = bin ? std::string(kv.key.via.bin.ptr, kv.key.via.bin.size)
                              : std::string(kv.key.via.str.ptr, kv.key.via.str.size);
        m.set(key, from_msgpack(kv.val), bin);
      }
      return WireValue(std::move(m));
    }
    default: ADD_FAILURE() << "unexpected msgpack type " << o.type; return WireValue();
  }
}

// Our value packed by msgpack-cxx's own packer.
void pack_with_msgpack(msgpack::sbuffer& buf, const WireValue& v) {
  msgpack::packer<msgpack::sbuffer> pk(buf);
  switch (v.type()) {
    case WireType::Nil: pk.pack_nil(); break;
    case WireType::Bool:
      if (v.as_bool()) pk.pack_true();
      else pk.pack_false();
      break;
    case WireType::Int: pk.pack_int64(v.as_int()); break;
    case WireType::UInt: pk.pack_uint64(v.as_uint()); break;
    case WireType::Float: {
      // msgpack-cxx writes whole-valued doubles (0.0, -0.0, 3.0) as integers; the wire keeps
      // every double a float64, so those are written by hand.
      double d = v.as_double();
      if (std::isfinite(d) && d == std::trunc(d)) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        char raw[9] = {static_cast<char>(0xcb)};
        for (int i = 0; i < 8; ++i) raw[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
        buf.write(raw, 9);
      } else {
        pk.pack_double(d);
      }
      break;
    }
    case WireType::Text:
      pk.pack_str(static_cast<std::uint32_t>(v.as_text().size()));
      pk.pack_str_body(v.as_text().data(), static_cast<std::uint32_t>(v.as_text().size()));
      break;
    case WireType::Bytes: {
      const auto& b = v.as_bytes_value();
      pk.pack_bin(static_cast<std::uint32_t>(b.size()));
      pk.pack_bin_body(reinterpret_cast<const char*>(b.data()), static_cast<std::uint32_t>(b.size()));
      break;
    }
    case WireType::List:
      pk.pack_array(static_cast<std::uint32_t>(v.size()));
      for (const auto& e : v.as_list()) pack_with_msgpack(buf, e);
      break;
    case WireType::Map:
      pk.pack_map(static_cast<std::uint32_t>(v.size()));
      for (const auto& e : v.as_map()) {
        auto n = static_cast<std::uint32_t>(e.key.size());
        if (e.bytes_key()) { pk.pack_bin(n); pk.pack_bin_body(e.key.data(), n); }
        else { pk.pack_str(n); pk.pack_str_body(e.key.data(), n); }
        pack_with_msgpack(buf, e.value);
      }
      break;
  }
}

std::string msgpack_bytes(const WireValue& v) {
  msgpack::sbuffer buf;
  pack_with_msgpack(buf, v);
  return std::string(buf.data(), buf.size());
}

std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) { out += digits[c >> 4]; out += digits[c & 15]; }
  return out;
}

WireValue big_map(int n) {
  WireMap m;
  for (int i = 0; i < n; ++i) m.set("k" + std::to_string(n - i), i * 1000);
  return WireValue(std::move(m));
}

struct Case {
  const char* name;
  WireValue value;
  std::size_t encoded_size;  // the smallest form: pins the width chosen at each boundary
};

std::vector<Case> cases() {
  using L = std::numeric_limits<std::int64_t>;
  return {
      {"0", 0, 1},
      {"127 positive fixint", 127, 1},
      {"128 uint8", 128, 2},
      {"255 uint8", 255, 2},
      {"256 uint16", 256, 3},
      {"65535 uint16", 65535, 3},
      {"65536 uint32", 65536, 5},
      {"2^32-1 uint32", 4294967295LL, 5},
      {"2^32 uint64", 4294967296LL, 9},
      {"INT64_MAX", L::max(), 9},
      {"UINT64_MAX", std::numeric_limits<std::uint64_t>::max(), 9},
      {"-1", -1, 1},
      {"-32 negative fixint", -32, 1},
      {"-33 int8", -33, 2},
      {"-128 int8", -128, 2},
      {"-129 int16", -129, 3},
      {"-32768 int16", -32768, 3},
      {"-32769 int32", -32769, 5},
      {"-2^31 int32", -2147483648LL, 5},
      {"-2^31-1 int64", -2147483649LL, 9},
      {"INT64_MIN", L::min(), 9},
      {"double", 1.5, 9},
      {"double that fits a float is still float64", 0.25, 9},
      {"negative zero", -0.0, 9},
      {"whole-valued double stays float64", 3.0, 9},
      {"infinity", std::numeric_limits<double>::infinity(), 9},
      {"nil", nullptr, 1},
      {"true", true, 1},
      {"false", false, 1},
      {"empty str", "", 1},
      {"Portuguese str", "Formiga do Deserto — ção", 1 + std::string("Formiga do Deserto — ção").size()},
      {"str 31 fixstr", std::string(31, 'a'), 32},
      {"str 32 str8", std::string(32, 'a'), 34},
      {"str 256 str16", std::string(256, 'a'), 259},
      {"str 65536 str32", std::string(65536, 'a'), 65541},
      {"bin is not str", WireValue::bytes("abc"), 5},
      {"bin 256 bin16", WireValue::bytes(std::string(256, '\0')), 259},
      {"bin 65536 bin32", WireValue::bytes(std::string(65536, '\x7f')), 65541},
      {"list 15 fixarray", WireValue(WireList(15, WireValue(1))), 16},
      {"list 16 array16", WireValue(WireList(16, WireValue(1))), 19},
      {"map 15 fixmap keeps order", big_map(15), 0},
      {"map 16 map16 keeps order", big_map(16), 0},
      {"nested maps keep order",
       WireValue::map({{"zeta", WireValue::map({{"b", 1}, {"a", WireValue::list({2, "x", nullptr})}})},
                       {"alpha", WireValue::map({{"y", 1.25}, {"x", -7}})}}),
       0},
  };
}

}  // namespace

TEST(CodecCrossCheck, MatchesMsgpackCxxBothWays) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> ours = serialize_data(c.value);
    ASSERT_TRUE(ours);
    if (c.encoded_size) {
      EXPECT_EQ(ours->size(), c.encoded_size);
    }

    // Our bytes read by msgpack-cxx.
    msgpack::object_handle oh = msgpack::unpack(ours->data(), ours->size());
    EXPECT_EQ(from_msgpack(oh.get()), c.value);

    // msgpack-cxx's bytes read by us; both pick the smallest forms, so the bytes agree too.
    std::string theirs = msgpack_bytes(c.value);
    EXPECT_EQ(hex(*ours), hex(theirs));
    std::optional<WireValue> back = deserialize_data(theirs);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.value);
  }
}

TEST(CodecCrossCheck, DecodedMapsKeepWireOrderAndKeyKinds) {
  WireMap m;
  m.set("spell_c", 1);
  m.set("spell_a", 2);
  m.set("raw", 3, /*bytes_key=*/true);
  m.set("spell_b", 4);
  std::optional<WireValue> back = deserialize_data(msgpack_bytes(WireValue(m)));
  ASSERT_TRUE(back);
  const WireMap& got = back->as_map();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.entry(0).key, "spell_c");
  EXPECT_EQ(got.entry(1).key, "spell_a");
  EXPECT_TRUE(got.entry(2).bytes_key());
  EXPECT_EQ(got.entry(3).key, "spell_b");
}

// {"a": 1, b"a": 2}: a text key and a bytes key of the same bytes are two entries, on the wire,
// in lookups and in edits, below and above the size where a map keeps an index.
TEST(CodecCrossCheck, TextAndBytesKeysAreDifferentKeys) {
  for (int filler : {0, 30}) {
    SCOPED_TRACE(filler);
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> pk(buf);
    pk.pack_map(static_cast<std::uint32_t>(2 + filler));
    for (int i = 0; i < filler; ++i) {
      pk.pack("f" + std::to_string(i));
      pk.pack(i);
    }
    pk.pack("a");
    pk.pack(1);
    pk.pack_bin(1);
    pk.pack_bin_body("a", 1);
    pk.pack(2);
    std::optional<WireValue> back = deserialize_data(std::string_view(buf.data(), buf.size()));
    ASSERT_TRUE(back);
    WireMap& m = back->as_map();
    ASSERT_EQ(m.size(), static_cast<std::size_t>(2 + filler));
    EXPECT_EQ(get_int(*back, "a"), 1);
    ASSERT_TRUE(m.find("a", /*bytes_key=*/true));
    EXPECT_EQ(m.find("a", true)->as_int(), 2);
    m.set("a", 3, /*bytes_key=*/true);
    m.set("a", 4);
    EXPECT_EQ(m.find("a", true)->as_int(), 3);
    EXPECT_EQ(m.find("a")->as_int(), 4);
    EXPECT_TRUE(m.erase("a"));
    EXPECT_FALSE(m.find("a"));
    EXPECT_EQ(m.find("a", true)->as_int(), 3);
    std::optional<WireValue> again = deserialize_data(*serialize_data(*back));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *back);
  }
  WireMap m;
  m.set("k", 1, /*bytes_key=*/true);
  EXPECT_FALSE(m.contains("k"));
}

// Decoded maps are sized once to their announced count; every later edit must still work,
// below and above the size where a map keeps an index.
TEST(CodecCrossCheck, DecodedMapsStayEditableAndIndependent) {
  for (int n : {3, 40}) {
    SCOPED_TRACE(n);
    // n distinct keys, then k1 again: the repeat keeps k1's place and takes the last value.
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> pk(buf);
    pk.pack_map(static_cast<std::uint32_t>(n + 1));
    for (int i = 0; i < n; ++i) {
      pk.pack("key_number_" + std::to_string(i));  // past the short-string size
      pk.pack(i);
    }
    pk.pack("key_number_1");
    pk.pack("again");
    std::optional<WireValue> decoded = deserialize_data(std::string_view(buf.data(), buf.size()));
    ASSERT_TRUE(decoded);
    WireValue v = WireValue::map({{"inner", *decoded}});
    decoded.reset();
    ASSERT_EQ(v["inner"].size(), static_cast<std::size_t>(n));
    EXPECT_EQ(v["inner"].as_map().entry(1).key, "key_number_1");
    EXPECT_EQ(get_str(v["inner"], "key_number_1"), "again");

    WireValue before = v;  // shares storage until one side writes
    WireMap& m = v["inner"].as_map();
    for (int i = n; i < n + 30; ++i) m.set("key_number_" + std::to_string(i), i);  // grows past its room
    EXPECT_TRUE(m.erase("key_number_0"));
    for (int i = 1; i < n + 30; ++i)
      ASSERT_EQ(get_int(v["inner"], "key_number_" + std::to_string(i), -1), i == 1 ? -1 : i) << i;
    EXPECT_EQ(before["inner"].size(), static_cast<std::size_t>(n));
    EXPECT_EQ(get_int(before["inner"], "key_number_0", -1), 0);

    // Moving the map out of its value, then dropping every value that held it.
    WireMap taken = std::move(before["inner"].as_map());
    before = WireValue();
    v = WireValue();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      EXPECT_NE(taken.find("key_number_" + std::to_string(i)), nullptr) << i;
    taken.set("late", 1);
    EXPECT_EQ(taken.entry(static_cast<std::size_t>(n)).key, "late");
  }
}

// A decoded frame's maps and lists share a few large blocks; any part may be kept after the
// rest of the frame is gone, copied, edited and let go of on other threads.
TEST(CodecCrossCheck, PartsOfAFrameOutliveItOnOtherThreads) {
  WireList small;  // enough small maps to fill several blocks
  for (int i = 0; i < 4000; ++i)
    small.push_back(WireValue::map({{"i", i}, {"name", "a name long enough to need its own heap " + std::to_string(i)}}));
  WireMap big;  // large enough for a block of its own
  for (int i = 0; i < 3000; ++i) big.set("k" + std::to_string(i), WireValue::list({i, "x"}));
  std::optional<std::string> bytes = serialize_data(
      WireValue::map({{"small", WireValue(std::move(small))}, {"big", WireValue(std::move(big))}}));
  ASSERT_TRUE(bytes);
  std::optional<WireValue> frame = deserialize_data(*bytes);
  ASSERT_TRUE(frame);
  std::vector<WireValue> kept;
  for (int i : {0, 1999, 3999}) kept.push_back((*frame)["small"].as_list()[static_cast<std::size_t>(i)]);
  WireValue kept_big = (*frame)["big"];
  WireValue kept_entry = (*frame)["big"]["k2999"];
  // A part taken apart from the frame's blocks: equal, and sharing no list or map with it.
  const WireValue& f = *frame;
  const WireValue& line = f["small"].as_list()[7];
  const WireValue apart = WireValue::map({{"line", line}, {"big", f["big"]}}).unshared();
  EXPECT_EQ(apart["line"], line);
  EXPECT_FALSE(apart["line"].shares_storage_with(line));
  EXPECT_FALSE(apart["big"]["k5"].shares_storage_with(f["big"]["k5"]));
  EXPECT_EQ(apart["big"], f["big"]);
  frame.reset();

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = kept, big_copy = kept_big, t]() mutable {
      WireValue mine = copy[static_cast<std::size_t>(t % 3)];
      mine.as_map().set("edited", t);  // copy on write, the shared map untouched
      big_copy.as_map().erase("k0");
    });
  for (auto& th : threads) th.join();

  EXPECT_EQ(get_int(kept[1], "i", -1), 1999);
  EXPECT_EQ(get_str(kept[2], "name"), "a name long enough to need its own heap 3999");
  EXPECT_FALSE(kept[0].contains("edited"));
  ASSERT_EQ(kept_big.size(), 3000u);
  EXPECT_EQ(kept_big["k0"].as_list()[0].as_int(-1), 0);
  EXPECT_EQ(kept_entry.as_list()[0].as_int(-1), 2999);
  // Sole owner now: edited in place, growing past the room the decoder gave it.
  WireMap& m = kept_big.as_map();
  for (int i = 3000; i < 3100; ++i) m.set("k" + std::to_string(i), i);
  EXPECT_EQ(get_int(kept_big, "k3099", -1), 3099);
  EXPECT_EQ(kept_big["k1500"].as_list()[1].as_text(), "x");
  kept_big = WireValue();
  kept.clear();
  EXPECT_EQ(kept_entry.as_list()[1].as_text(), "x");
  EXPECT_EQ(get_str(apart["line"], "name"), "a name long enough to need its own heap 7");
}

TEST(CodecCrossCheck, Float32FromOtherEncodersDecodesAsDouble) {
  msgpack::sbuffer buf;
  msgpack::packer<msgpack::sbuffer>(buf).pack_float(0.5f);
  std::optional<WireValue> v = deserialize_data(std::string_view(buf.data(), buf.size()));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is_float());
  EXPECT_EQ(v->as_double(), 0.5);
}

TEST(CodecRefuses, MalformedPayloadsWithOneLine) {
  auto bytes = [](std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
  };
  // A map with an integer key, as msgpack-cxx writes it.
  msgpack::sbuffer int_key;
  {
    msgpack::packer<msgpack::sbuffer> pk(int_key);
    pk.pack_map(1);
    pk.pack_int(1);
    pk.pack(std::string("x"));
  }
  std::string deep(65, '\x91');
  deep += '\xc0';
  struct Bad {
    const char* name;
    std::string payload;
  } bad[] = {
      {"zero-length payload", ""},
      {"map with integer key", std::string(int_key.data(), int_key.size())},
      {"map with nil key", bytes({0x81, 0xc0, 0x01})},
      {"trailing bytes", bytes({0x01, 0x02})},
      {"trailing bytes after map", bytes({0x80, 0xc0})},
      {"truncated str", bytes({0xa3, 'a', 'b'})},
      {"truncated uint32", bytes({0xce, 0, 0})},
      {"truncated map value", bytes({0x81, 0xa1, 'k'})},
      {"invalid UTF-8 lone continuation", bytes({0xa1, 0x80})},
      {"invalid UTF-8 overlong", bytes({0xa2, 0xc0, 0xaf})},
      {"invalid UTF-8 surrogate", bytes({0xa3, 0xed, 0xa0, 0x80})},
      {"invalid UTF-8 above U+10FFFF", bytes({0xa4, 0xf4, 0x90, 0x80, 0x80})},
      {"invalid UTF-8 in key", bytes({0x81, 0xa1, 0xff, 0xc0})},
      {"array32 claiming 2^32-1 entries in six bytes", bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0xc0})},
      {"map32 claiming 2^32-1 entries", bytes({0xdf, 0xff, 0xff, 0xff, 0xff, 0xa0, 0xc0})},
      {"str32 longer than the payload", bytes({0xdb, 0xff, 0xff, 0xff, 0xff, 'a'})},
      {"bin32 longer than the payload", bytes({0xc6, 0x7f, 0xff, 0xff, 0xff})},
      {"nesting deeper than 64", deep},
      {"extension type", bytes({0xd4, 0x01, 0x00})},
      {"reserved byte", bytes({0xc1})},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    testing::internal::CaptureStdout();
    std::optional<WireValue> v = deserialize_data(b.payload);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(v);
    EXPECT_EQ(out.rfind("[PROTOCOL] Erro de deserialização MsgPack: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

// The text check reads words at a time: a bad byte anywhere, in a text or a key of any length,
// is refused, and a good multi-byte letter anywhere is taken.
TEST(CodecRefuses, InvalidUtf8AtAnyPositionOfATextOrKey) {
  auto str = [](const std::string& s) { return std::string(1, static_cast<char>(0xd9)) + static_cast<char>(s.size()) + s; };
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE("length " + std::to_string(n) + " at " + std::to_string(at));
      std::string bad(n, 'a');
      bad[at] = '\xff';
      testing::internal::CaptureStdout();
      EXPECT_FALSE(deserialize_data(str(bad)));
      EXPECT_FALSE(deserialize_data("\x81" + str(bad) + "\xc0"));
      testing::internal::GetCapturedStdout();
      if (at + 1 < n) {
        std::string good(n, 'a');
        good[at] = '\xc3';
        good[at + 1] = '\xa7';  // ç
        std::optional<WireValue> v = deserialize_data(str(good));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->as_text(), good);
        std::optional<WireValue> m = deserialize_data("\x81" + str(good) + "\xc0");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->as_map().entry(0).key, good);
      }
    }
  }
}

// The decoder bounds the memory a payload may cost, not its counts: legal frames of millions
// of values are read, payloads built to cost memory are refused with the decoding line.
TEST(CodecLimits, MemoryNotCountsBoundsAPayload) {
  auto list_of = [](std::uint32_t n, std::string_view each) {
    std::string out = "\xdd";
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    out.reserve(out.size() + n * each.size());
    for (std::uint32_t i = 0; i < n; ++i) out += each;
    return out;
  };
  server_protocol::DecodeLimits ceiling_8mb;
  ceiling_8mb.max_memory = 8u << 20;
  struct Case {
    const char* name;
    std::uint32_t n;
    const char* each;
    server_protocol::DecodeLimits limits;
    bool read;
  } cases[] = {
      {"1.2 million small integers in one list", 1'200'000, "\x07", {}, true},
      {"300,000 records of three fields (2.1 million values)", 300'000, "\x83\xa1x\x01\xa1y\x02\xa1z\x03", {}, true},
      {"a million empty maps", 1'000'000, "\x80", {}, false},
      {"a million empty lists", 1'000'000, "\x90", {}, false},
      {"small integers past an absolute ceiling", 1'200'000, "\x07", ceiling_8mb, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    std::optional<WireValue> v = deserialize_data(list_of(c.n, c.each), c.limits);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(v->size(), c.n);
    } else {
      EXPECT_EQ(out.rfind("[PROTOCOL] Erro de deserialização MsgPack: ", 0), 0u) << out;
      EXPECT_NE(out.find("memory"), std::string::npos) << out;
    }
  }
}

TEST(CodecRefuses, DepthLimitIsExact) {
  std::string at_limit(64, '\x91');
  at_limit += '\xc0';
  testing::internal::CaptureStdout();
  EXPECT_TRUE(deserialize_data(at_limit));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
