/*
 * Runs the creature animation and the drawn-position update on small hand-made records and checks
 * the frames and positions they produce. Animation is measured in logic ticks, by stepping a
 * record until its frame number changes. Positions are computed twice at given times, once into
 * the record and once into a separate value, and each check requires both to agree.
 */
#include <gtest/gtest.h>

#include "client/engine/animation.h"
#include "client/engine/game_client.h"
#include "protocol/records.h"

namespace tharvik::client {
namespace {

// Ticks until anim_frame first changes; the number of ticks it took.
int ticks_per_frame(WireValue rec) {
  // The record is taken by value, so the caller's case stays untouched. A frame that never changes
  // within 1000 ticks gives -1, which matches no expected count.
  const std::int64_t start = get_int(rec, "anim_frame");
  for (int i = 1; i <= 1000; ++i) {
    update_creature_animation(rec, LOGIC_STEP);
    if (get_int(rec, "anim_frame") != start) return i;
  }
  return -1;
}

TEST(Animation, FrameRateFollowsTheState) {
  struct Case {
    const char* name;
    WireValue rec;
    int ticks;
  };
  // Counts are whole ticks, so a frame's time is rounded up: 0.1 s at 10 fps ends in the 7th tick,
  // 0.5 s at 2 fps in the 32nd.
  const Case cases[] = {
      {"missing state is idle", WireValue::map(), 16},
      {"attack", WireValue::map({{"state", "attack"}}), 6},
      {"cast", WireValue::map({{"state", "cast"}}), 7},
      {"walk with a 0.4 s step: 10 fps", WireValue::map({{"state", "walk"}, {"move_dur", 0.4}}), 7},
      {"walk with a 4 s step: 2 fps", WireValue::map({{"state", "walk"}, {"move_dur", 4.0}}), 32},
      {"walk without a step length", WireValue::map({{"state", "walk"}}), 8},
      {"unknown state", WireValue::map({{"state", "dance"}}), 16},
  };
  for (const Case& c : cases) EXPECT_EQ(ticks_per_frame(c.rec), c.ticks) << c.name;

  WireValue fresh = WireValue::map();
  update_creature_animation(fresh, LOGIC_STEP);
  EXPECT_EQ(get_str(fresh, "state"), "idle");
  // The fallback of -1 tells a frame number written as 0 from one that is missing.
  EXPECT_EQ(get_int(fresh, "anim_frame", -1), 0);

  // Six ticks are one attack frame, so this steps once from frame 5, and the expected 0 makes 5
  // the strip's last frame.
  WireValue attack = WireValue::map({{"state", "attack"}, {"anim_frame", 5}, {"anim_timer", 0.0}});
  for (int i = 0; i < 6; ++i) update_creature_animation(attack, LOGIC_STEP);
  EXPECT_EQ(get_int(attack, "anim_frame"), 0);  // wraps in its own strip

  WireValue dead = WireValue::map({{"state", "dead"}, {"anim_frame", 3}});
  for (int i = 0; i < 40; ++i) update_creature_animation(dead, LOGIC_STEP);
  EXPECT_EQ(get_int(dead, "anim_frame"), 0);
}

// The drawn position as players have it (in the record) and as creatures have it (kept apart):
// the same steps, and the creature's record never gains one.
struct BothWays {
  WireValue in_record, apart;
  DrawnPosition pos;
  // Members are initialised in declaration order, so `in_record` is built from `rec` before `rec`
  // is moved into `apart`.
  explicit BothWays(WireValue rec) : in_record(rec), apart(std::move(rec)) {}
  std::pair<double, double> at(double now) {
    update_visual_position(in_record, now);
    // Some records arrive with `render_x` already set, so the check is that its presence does not
    // change.
    const bool had_x = apart.contains("render_x");
    update_visual_position(apart, now, pos);
    EXPECT_EQ(apart.contains("render_x"), had_x);
    EXPECT_DOUBLE_EQ(pos.x, get_num(in_record, "render_x"));
    EXPECT_DOUBLE_EQ(pos.y, get_num(in_record, "render_y"));
    EXPECT_EQ(apart["is_moving"], in_record["is_moving"]);
    return {pos.x, pos.y};
  }
  bool moving() const { return get_bool(apart, "is_moving"); }
};

TEST(Animation, DrawnPositionInterpolatesTheStep) {
  const double now = 1000.0;
  // The step began 0.25 s ago and lasts 0.5 s, so it is half done: 10 + 0.5 = 10.5. At `now +
  // 0.25` it is complete and the moving flag must drop.
  BothWays rec(WireValue::map({{"x", 11}, {"y", 10}, {"render_x", 10.0}, {"render_y", 10.0}, {"is_moving", true},
                               {"from_x", 10}, {"from_y", 10}, {"to_x", 11}, {"to_y", 10},
                               {"move_start", now - 0.25}, {"move_dur", 0.5}}));
  EXPECT_DOUBLE_EQ(rec.at(now).first, 10.5);
  EXPECT_TRUE(rec.moving());
  EXPECT_DOUBLE_EQ(rec.at(now + 0.25).first, 11.0);
  EXPECT_FALSE(rec.moving());

  // A step of zero length ends at once on the record's tile, with no start or end fields needed.
  BothWays zero(WireValue::map({{"x", 3}, {"y", 4}, {"render_x", 2.0}, {"render_y", 4.0}, {"is_moving", true}, {"move_dur", 0}}));
  EXPECT_DOUBLE_EQ(zero.at(now).first, 3.0);
  EXPECT_FALSE(zero.moving());

  // Six tiles between the drawn and the real position are too many to glide, so the creature lands
  // on 16 although its step has only begun.
  BothWays jump(WireValue::map({{"x", 16}, {"y", 10}, {"render_x", 10.0}, {"render_y", 10.0}, {"is_moving", true},
                                {"move_start", now}, {"move_dur", 0.5}}));
  EXPECT_DOUBLE_EQ(jump.at(now).first, 16.0);
  EXPECT_FALSE(jump.moving());

  BothWays bare(WireValue::map({{"x", 7}, {"y", 8}}));
  EXPECT_EQ(bare.at(now), (std::pair{7.0, 8.0}));
  EXPECT_TRUE(bare.apart["is_moving"].is_bool());

  // Without a correction target the drawn x might settle on 7; with one, this update must leave it
  // at 6.5.
  BothWays gliding(WireValue::map({{"x", 7}, {"y", 8}, {"render_x", 6.5}, {"render_y", 8.0}, {"correction_target", WireValue::list({8, 8})}}));
  EXPECT_DOUBLE_EQ(gliding.at(now).first, 6.5);
}

}  // namespace
}  // namespace tharvik::client
