/*
 * Holds the process-wide clock and simulation random source and makes random ids. Simulation draws
 * go through sim_rng and can be replaced, whereas random_hex and uuid4 take their bytes from
 * OpenSSL, so a seeded Rng does not make ids repeatable.
 */
#include "sim/runtime.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>

namespace tharvik {

double SystemClock::now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

MersenneRng::MersenneRng() : gen_(std::random_device{}()) {}

double MersenneRng::random() { return std::uniform_real_distribution<double>(0.0, 1.0)(gen_); }

std::int64_t MersenneRng::randint(std::int64_t lo, std::int64_t hi) {
  // An empty or reversed range yields lo without a draw; std::uniform_int_distribution has
  // undefined behaviour when lo exceeds hi.
  if (hi <= lo) return lo;
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(gen_);
}

namespace {
// Built on first use, so code running during static initialisation already finds a clock.
std::shared_ptr<Clock>& clock_slot() {
  static std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
  return c;
}
std::shared_ptr<Rng>& rng_slot() {
  static std::shared_ptr<Rng> r = std::make_shared<MersenneRng>();
  return r;
}

void fill_random(unsigned char* buf, std::size_t n) {
  if (RAND_bytes(buf, static_cast<int>(n)) != 1) {
    // The OpenSSL source only fails when it cannot seed; fall back rather than hand out zeros.
    static std::mt19937_64 fallback(std::random_device{}());
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(fallback());
  }
}

std::string to_hex(const unsigned char* b, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 15]);
  }
  return s;
}
}  // namespace

Clock& sim_clock() { return *clock_slot(); }
Rng& sim_rng() { return *rng_slot(); }
void set_sim_clock(std::shared_ptr<Clock> c) {
  // Replacing the clock can destroy the old one, so a reference kept from sim_clock() must not be
  // used after this call.
  clock_slot() = c ? std::move(c) : std::make_shared<SystemClock>();
}
void set_sim_rng(std::shared_ptr<Rng> r) { rng_slot() = r ? std::move(r) : std::make_shared<MersenneRng>(); }

std::string random_hex(std::size_t nbytes) {
  std::vector<unsigned char> buf(nbytes);
  fill_random(buf.data(), nbytes);
  return to_hex(buf.data(), nbytes);
}

std::string uuid4() {
  unsigned char b[16];
  fill_random(b, 16);
  // Bytes 6 and 8 carry the version and variant: 0xab becomes 0x4b and 0xff becomes 0xbf, so the
  // third group starts with 4 and the fourth with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string h = to_hex(b, 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20, 12);
}

}  // namespace tharvik
