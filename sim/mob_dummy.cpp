/*
 * Builds a practice target that hits do not wear down: take_damage discards the amount and update
 * refills any shortfall. to_wire lists its fields by hand, so a field added to the class reaches
 * the wire only if it is set there or sits in extra_fields.
 */
#include "sim/mob_dummy.h"

#include <atomic>

namespace tharvik {

namespace {
std::atomic<std::uint64_t> next_dummy_id{1};
}

TrainingDummy::TrainingDummy(std::int64_t x_, std::int64_t y_, const std::string& orientation) : Mob(x_, y_) {
  // The counter is atomic, so dummies built on different threads still get distinct ids, starting
  // at "1".
  id = std::to_string(next_dummy_id++);
  type = "training_dummy_" + orientation;
  name = "Boneco de Treino";
  render_x = static_cast<double>(x_);
  render_y = static_cast<double>(y_);
  hp = max_hp = 10000;
  damage = 0;
  attack_range = 0.0;
  level = 1;
  can_be_shadow = false;
}

void TrainingDummy::update(int, int, const TileLookup&, WireMap&, MobMap&, const NeighbourIndex*) {
  if (hp < max_hp) hp = max_hp;
}

std::int64_t TrainingDummy::take_damage(std::int64_t, std::optional<std::string>) { return 0; }

WireValue TrainingDummy::to_wire() const {
  WireMap m;
  m.set("id", id);
  m.set("type", type);
  m.set("name", name);
  m.set("x", x);
  m.set("y", y);
  m.set("z", floor());
  m.set("render_x", render_x);
  m.set("render_y", render_y);
  m.set("hp", hp);
  m.set("max_hp", max_hp);
  m.set("damage", damage);
  m.set("attack_range", attack_range.value_or(0.0));
  m.set("level", level);
  m.set("dead", dead);
  m.set("state", state);
  m.set("direction", direction);
  m.set("is_moving", is_moving);
  m.set("anim_frame", anim_frame);
  m.set("is_shadow", is_shadow);
  m.set("can_be_shadow", can_be_shadow);
  // Extra fields only fill gaps; a key already written above keeps its value.
  for (const auto& e : extra_fields)
    if (!m.contains(e.key)) m.set(e.key, e.value);
  return WireValue(std::move(m));
}

}  // namespace tharvik
