// The client's sound on SDL_mixer: a streamed background track chosen by region, a looping
// creature layer on its own channel that turns the background down while it plays, and one-shot
// effects. A missing file or a missing audio device is silence, never an error.
#pragma once

#include <SDL2/SDL_mixer.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/engine/front_end.h"

namespace tharvik {

struct ChunkDeleter {
  void operator()(Mix_Chunk* c) const { Mix_FreeChunk(c); }
};
struct MusicDeleter {
  void operator()(Mix_Music* m) const { Mix_FreeMusic(m); }
};
using ChunkPtr = std::unique_ptr<Mix_Chunk, ChunkDeleter>;
using MusicPtr = std::unique_ptr<Mix_Music, MusicDeleter>;

class AudioManager : public client::AudioControl {
 public:
  // Opens the audio device when it is not open yet (44100 Hz, 16-bit stereo, 2048 samples),
  // sets 32 channels and loads the effects. File paths are taken below `root` (the working
  // directory when empty).
  explicit AudioManager(std::filesystem::path root = {});
  ~AudioManager() override;
  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

  // Stops everything and closes the device it opened; later calls do nothing.
  void close();
  bool has_device() const { return open_.load(); }

  // Any thread. Nothing when sounds are off or the effect is not loaded.
  void play_sfx(std::string_view name, double volume = 1.0);
  // Starts a background track with a fade-in, unless it is the current one (then only its
  // priority may rise) or its file is missing (the current one keeps playing).
  void play_music_track(const std::string& path, int priority);

  // Logic thread, every tick: background by region, creature layer, ducking.
  void update_music_state(const WireValue& me, const WireValue& mobs, const WireValue& state) override;

  bool music_enabled() const override { return music_enabled_.load(); }
  bool sound_enabled() const override { return sound_enabled_.load(); }
  // Off sets the stream volume to 0 at once, on to the normal volume.
  void set_music_enabled(bool on) override;
  // Off stops the creature channel at once.
  void set_sound_enabled(bool on) override;
  void set_music_volume(double volume) override;
  double normal_volume() const override { return normal_volume_; }

  // What plays now (tests and diagnostics).
  std::optional<std::string> current_bg_track() const;
  int bg_priority() const;
  std::optional<std::string> current_mob_track() const;
  double music_volume() const;  // the stream's volume, 0 to 1

  static constexpr int mob_channel = 7;
  static constexpr int fade_time_ms = 2000;
  static constexpr double ducking_volume = 0.1;

 private:
  std::filesystem::path file(std::string_view path) const { return root_.empty() ? std::filesystem::path(path) : root_ / path; }
  Mix_Chunk* mob_sound(const std::string& path);  // loaded once per path; null when missing
  void set_stream_volume(double v);
  void release();

  const double normal_volume_ = 0.5;
  std::filesystem::path root_;
  std::atomic<bool> open_{false};
  bool opened_device_ = false, inited_audio_ = false;
  std::atomic<bool> music_enabled_{true}, sound_enabled_{true};

  mutable std::mutex mutex_;  // everything below
  MusicPtr stream_;
  std::optional<std::string> current_bg_track_;
  int bg_priority_ = -1;
  std::optional<std::string> current_mob_track_;
  double stream_volume_ = 0.5;
  std::map<std::string, ChunkPtr, std::less<>> sfx_cache_;
  std::map<std::string, ChunkPtr, std::less<>> mob_sound_cache_;  // null entries: missing files
};

}  // namespace tharvik
