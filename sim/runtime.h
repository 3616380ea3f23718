// The clock and the random source of the rules library. Both are process-wide and replaceable,
// so tests and benchmarks can run the world deterministically; the defaults are the wall clock
// and a randomly seeded Mersenne Twister.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tharvik {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;  // seconds since the epoch
};

class Rng {
 public:
  virtual ~Rng() = default;
  virtual double random() = 0;                                        // uniform in [0, 1)
  virtual std::int64_t randint(std::int64_t lo, std::int64_t hi) = 0;  // uniform, both ends included
  double uniform(double a, double b) { return a + (b - a) * random(); }
  template <class T>
  const T& choice(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(randint(0, static_cast<std::int64_t>(v.size()) - 1))];
  }
};

class SystemClock : public Clock {
 public:
  double now() override;
};

// A fixed clock for tests and benchmarks; advanced by hand.
class ManualClock : public Clock {
 public:
  explicit ManualClock(double t = 1000000.0) : t_(t) {}
  double now() override { return t_; }
  void set(double t) { t_ = t; }
  void advance(double dt) { t_ += dt; }

 private:
  double t_;
};

class MersenneRng : public Rng {
 public:
  MersenneRng();  // random seed
  explicit MersenneRng(std::uint64_t seed) : gen_(seed) {}
  double random() override;
  std::int64_t randint(std::int64_t lo, std::int64_t hi) override;

 private:
  std::mt19937_64 gen_;
};

Clock& sim_clock();
Rng& sim_rng();
// Replace the process-wide clock or random source; nullptr restores the default.
void set_sim_clock(std::shared_ptr<Clock> c);
void set_sim_rng(std::shared_ptr<Rng> r);
inline double sim_now() { return sim_clock().now(); }

// Lower-case hexadecimal text of n bytes from the cryptographically strong source (OpenSSL).
std::string random_hex(std::size_t nbytes);
// A random version-4 UUID in its text form.
std::string uuid4();

}  // namespace tharvik
