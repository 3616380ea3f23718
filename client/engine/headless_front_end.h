// A front end without window or sound: the frame loop runs and picks up the newest published
// snapshot at most 60 times a second, so the threads and hand-offs are the real ones.
#pragma once

#include <atomic>
#include <cstdint>

#include "client/engine/front_end.h"

namespace tharvik::client {

// Keeps the audio flags of the settings file without playing anything.
class SilentAudio : public AudioControl {
 public:
  bool music_enabled() const override { return music_.load(); }
  bool sound_enabled() const override { return sound_.load(); }
  void set_music_enabled(bool on) override { music_ = on; }
  void set_sound_enabled(bool on) override { sound_ = on; }
  void set_music_volume(double volume) override { volume_ = volume; }
  double music_volume() const { return volume_.load(); }
  void update_music_state(const WireValue&, const WireValue&, const WireValue&) override {}

 private:
  std::atomic<bool> music_{true};
  std::atomic<bool> sound_{true};
  std::atomic<double> volume_{0.5};
};

class HeadlessFrontEnd : public FrontEnd {
 public:
  // `refusal_hold` is how long the refusal stays "shown" (5 s in the game).
  explicit HeadlessFrontEnd(double refusal_hold = 5.0) : refusal_hold_(refusal_hold) {}

  AudioControl* audio() override { return &audio_; }
  // Prints each line (there is nothing to draw on) and holds for the refusal time.
  void show_refusal(const std::vector<std::string>& lines) override;
  void run(GameClient& client) override;
  void shutdown() override {}

  std::uint64_t frames() const { return frames_.load(); }
  std::uint64_t snapshots_taken() const { return snapshots_.load(); }

 private:
  double refusal_hold_;
  SilentAudio audio_;
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> snapshots_{0};
};

}  // namespace tharvik::client
