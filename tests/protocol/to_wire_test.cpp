/*
 * Checks how C++ values turn into wire values and what is left of them after the codec. One test
 * converts a tuple holding two local types, encodes and decodes the result, and compares the list
 * that comes back with the expected wire forms. The other works at the limits of 64-bit integers,
 * where a 128-bit value that does not fit must make encoding fail with a logged message. The local
 * types cover several ways to describe a value: a field table, a member conversion, stream output
 * and an enum.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "protocol/server_protocol.h"
#include "protocol/to_wire.h"

using namespace tharvik;

namespace {

enum class Mood { Calm = 2 };

struct Point {
  int x, y;
};
// Point has neither a field table nor a to_wire member, so this text is what Mob::spot becomes on
// the wire: {7, 8} gives "Point(7, 8)".
std::ostream& operator<<(std::ostream& os, const Point& p) { return os << "Point(" << p.x << ", " << p.y << ")"; }

struct Mob {
  std::string id = "m1";
  std::string name = "Lobo";
  int x = 4;
  std::optional<std::string> owner_id;
  // std::set sorts its strings, so these arrive as p1, p2 whatever the order written here.
  std::set<std::string> combat_participants{"p2", "p1"};
  std::vector<std::pair<int, int>> path{{1, 2}, {3, 4}};
  std::map<int, double> cooldowns{{5, 1.5}};
  Point spot{7, 8};
  Mood mood = Mood::Calm;
  std::chrono::system_clock::time_point born = std::chrono::system_clock::from_time_t(1700000000);

  // The order of this table is the order of the keys on the wire, which the test compares as a
  // list.
  static constexpr auto wire_fields() {
    return std::make_tuple(wire_field("id", &Mob::id), wire_field("name", &Mob::name), wire_field("x", &Mob::x),
                           wire_field("owner_id", &Mob::owner_id),
                           wire_field("combat_participants", &Mob::combat_participants),
                           wire_field("path", &Mob::path), wire_field("cooldowns", &Mob::cooldowns),
                           wire_field("spot", &Mob::spot), wire_field("mood", &Mob::mood),
                           wire_field("born", &Mob::born));
  }
};

struct Door {
  int x = 1;
  WireValue to_wire() const { return WireValue::map({{"x", x}, {"open", true}}); }
};

}  // namespace

TEST(ToWire, ObjectsSetsAndForeignValuesTakeTheirWireForms) {
  WireValue snapshot = to_wire(std::make_tuple(Mob{}, Door{}));
  // Through the codec and back, as a receiver sees it.
  std::optional<std::string> bytes = server_protocol::serialize_data(snapshot);
  ASSERT_TRUE(bytes);
  std::optional<WireValue> got = server_protocol::deserialize_data(*bytes);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->is_list());
  const WireValue& mob = got->as_list()[0];
  ASSERT_TRUE(mob.is_map());
  std::vector<std::string> keys;
  for (const auto& e : mob.as_map()) keys.push_back(std::string(e.key));
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "x", "owner_id", "combat_participants", "path",
                                            "cooldowns", "spot", "mood", "born"}));
  EXPECT_EQ(mob["x"], WireValue(4));
  EXPECT_TRUE(mob["owner_id"].is_nil());
  EXPECT_EQ(mob["combat_participants"], WireValue::list({"p1", "p2"}));
  EXPECT_EQ(mob["path"], WireValue::list({WireValue::list({1, 2}), WireValue::list({3, 4})}));
  EXPECT_EQ(mob["cooldowns"], WireValue::map({{"5", 1.5}}));
  EXPECT_EQ(mob["spot"], WireValue("Point(7, 8)"));
  EXPECT_EQ(mob["mood"], WireValue(2));
  EXPECT_EQ(mob["born"], WireValue("2023-11-14 22:13:20.000000"));
  EXPECT_EQ(got->as_list()[1], WireValue::map({{"x", 1}, {"open", true}}));
}

TEST(ToWire, IntegerBeyondSixtyFourBitsIsAnEncodingFailure) {
  // 2^64 is one more than the largest unsigned 64-bit value, so this single element makes the
  // whole vector fail to encode.
  __int128 big = static_cast<__int128>(1) << 64;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(server_protocol::serialize_value(std::vector<__int128>{1, big}));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[PROTOCOL] Erro de serialização MsgPack: integer does not fit in 64 bits\n");
  __int128 fits = -(static_cast<__int128>(1) << 63);
  EXPECT_EQ(to_wire(fits), WireValue(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(to_wire(static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max())),
            WireValue(std::numeric_limits<std::uint64_t>::max()));
}
