// The client clock: seconds since the epoch as a double. Injected so tests drive time.
#pragma once

#include <functional>

namespace tharvik::client {

using Clock = std::function<double()>;

double wall_clock_now();

// A clock a test sets and advances by hand.
struct ManualClock {
  double now = 1'000'000.0;
  Clock as_clock() {
    return [this] { return now; };
  }
};

}  // namespace tharvik::client
