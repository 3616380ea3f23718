/*
 * Plays the game's sound through SDL_mixer in two layers, a looping background stream and one
 * reserved channel for creature music, with short effects on the remaining channels.
 * update_music_state is the regular driver: it picks both tracks from the player's position,
 * starts or fades them, and lowers the background as a creature gets louder. mutex_ guards the
 * mixer state between calls from different threads, and open_ makes calls do nothing once the
 * device is closed.
 */
#include "client/presentation/client_audio.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "client/engine/log.h"
#include "client/presentation/audio_zones.h"
#include "protocol/records.h"

namespace tharvik {

namespace {

// Turns a 0 to 1 volume into the mixer's 0 to 128 steps: 0.3 gives 38.4, rounded to 38. Values
// outside the range are clamped first.
int mixer_volume(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * MIX_MAX_VOLUME)); }

bool file_exists(const std::filesystem::path& p) {
  // The overload with an error code reports an unreadable path as false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

AudioManager::AudioManager(std::filesystem::path root) : root_(std::move(root)) {
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      client::print_line(std::string("[AUDIO] Sem dispositivo de som (") + SDL_GetError() + "); o jogo segue sem som.");
      return;
    }
    inited_audio_ = true;
  }
  Mix_Init(MIX_INIT_OGG);
  int freq = 0, channels = 0;
  Uint16 format = 0;
  // Zero means no device is open yet. One that is already open is used as it is and not marked as
  // ours, so release() leaves it open.
  if (Mix_QuerySpec(&freq, &format, &channels) == 0) {
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 2048) != 0) {
      client::print_line(std::string("[AUDIO] Sem dispositivo de som (") + Mix_GetError() + "); o jogo segue sem som.");
      // Gives back the audio subsystem if it was started just above.
      release();
      return;
    }
    opened_device_ = true;
  }
  Mix_AllocateChannels(32);
  // Effects take any free channel but never the creature layer's.
  Mix_ReserveChannels(mob_channel + 1);
  for (const audio_zones::NamedFile& sfx : audio_zones::SFX_FILES) {
    const std::filesystem::path f = file(sfx.file);
    // A missing file is passed over, and play_sfx later finds no entry for its name and stays
    // silent.
    if (!file_exists(f)) continue;
    if (Mix_Chunk* c = Mix_LoadWAV(f.string().c_str())) sfx_cache_.emplace(std::string(sfx.key), ChunkPtr(c));
  }
  // Set last, after the device, channels and effects are ready.
  open_ = true;
  client::print_line("[AUDIO] Sistema de som inicializado (Dual Layer Mode).");
}

AudioManager::~AudioManager() { close(); }

void AudioManager::close() {
  std::lock_guard lock(mutex_);
  // The exchange lets just one call through, so the destructor does nothing after an explicit
  // close().
  if (!open_.exchange(false)) return;
  // Playback stops before release() frees the sounds it reads from.
  Mix_HaltChannel(-1);
  Mix_HaltMusic();
  release();
}

// Sounds go before the device that plays them; the device and subsystem only when ours.
void AudioManager::release() {
  stream_.reset();
  sfx_cache_.clear();
  mob_sound_cache_.clear();
  current_bg_track_.reset();
  current_mob_track_.reset();
  if (opened_device_) {
    Mix_CloseAudio();
    Mix_Quit();
    opened_device_ = false;
  }
  if (inited_audio_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    inited_audio_ = false;
  }
}

void AudioManager::play_sfx(std::string_view name, double volume) {
  if (!sound_enabled_) return;
  std::lock_guard lock(mutex_);
  if (!open_) return;
  auto it = sfx_cache_.find(name);
  if (it == sfx_cache_.end()) return;
  // The volume belongs to the shared chunk, so a copy of the same effect that is still sounding
  // changes with it.
  Mix_VolumeChunk(it->second.get(), mixer_volume(volume));
  Mix_PlayChannel(-1, it->second.get(), 0);  // no free channel: the effect is skipped
}

// Call with mutex_ held; it does not lock by itself. stream_volume_ keeps the exact value, which
// update_music_state compares with its target.
void AudioManager::set_stream_volume(double v) {
  stream_volume_ = std::clamp(v, 0.0, 1.0);
  Mix_VolumeMusic(mixer_volume(stream_volume_));
}

void AudioManager::play_music_track(const std::string& path, int priority) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  // The same track plays on without a restart, and its priority can only rise here.
  if (current_bg_track_ == path) {
    bg_priority_ = std::max(bg_priority_, priority);
    return;
  }
  const std::filesystem::path f = file(path);
  // Without the file the current track simply continues.
  if (!file_exists(f)) return;
  MusicPtr next(Mix_LoadMUS(f.string().c_str()));
  if (!next || Mix_FadeInMusic(next.get(), -1, fade_time_ms) != 0) {
    client::print_line(std::string("[AUDIO] Erro musica BG: ") + Mix_GetError());
    return;
  }
  // The old stream was halted by the new one's start, so it can go now.
  stream_ = std::move(next);
  current_bg_track_ = path;
  bg_priority_ = priority;
  // With music off the track still runs, at volume 0, so switching music on has only to raise the
  // volume.
  set_stream_volume(music_enabled_ ? normal_volume_ : 0.0);
}

// Loads on first use, with mutex_ held by the caller. A failed load is stored as null, so a
// missing file is not looked for again on every update.
Mix_Chunk* AudioManager::mob_sound(const std::string& path) {
  auto it = mob_sound_cache_.find(path);
  if (it == mob_sound_cache_.end()) {
    const std::filesystem::path f = file(path);
    ChunkPtr c(file_exists(f) ? Mix_LoadWAV(f.string().c_str()) : nullptr);
    it = mob_sound_cache_.emplace(path, std::move(c)).first;
  }
  return it->second.get();
}

void AudioManager::update_music_state(const WireValue& me, const WireValue& mobs, const WireValue&) {
  if (!open_) return;
  const double px = get_num(me, "x"), py = get_num(me, "y");
  const audio_zones::BackgroundChoice bg = audio_zones::choose_background(px, py);
  // Takes mutex_ itself, so the lock here comes after it. close() may run in between, which is why
  // open_ is tested a second time.
  play_music_track(bg.track, bg.priority);

  const std::optional<audio_zones::MobChoice> choice = audio_zones::choose_mob_music(px, py, mobs);
  std::lock_guard lock(mutex_);
  if (!open_) return;
  double target = normal_volume_;
  if (choice) {
    if (choice->track != current_mob_track_) {
      if (Mix_Chunk* sound = mob_sound(choice->track)) {
        // The fade-in ramps up to the volume the channel has when it starts.
        Mix_Volume(mob_channel, mixer_volume(choice->volume));
        Mix_FadeInChannel(mob_channel, sound, -1, 500);
        current_mob_track_ = choice->track;
      }
    } else if (sound_enabled_ && Mix_Playing(mob_channel) == 0) {
      // Stopped while sounds were off: the same creature starts again once they are back on.
      if (Mix_Chunk* sound = mob_sound(choice->track)) {
        Mix_Volume(mob_channel, mixer_volume(choice->volume));
        Mix_FadeInChannel(mob_channel, sound, -1, 500);
      }
    }
    // Follows the distance on each update while the same creature track goes on.
    Mix_Volume(mob_channel, mixer_volume(choice->volume));
    // Slides between the two levels: a creature volume of 0 leaves the normal volume, 0.5 lands
    // halfway, and 1 reaches ducking_volume.
    target = normal_volume_ - choice->volume * (normal_volume_ - ducking_volume);
  } else if (current_mob_track_) {
    Mix_FadeOutChannel(mob_channel, 1000);
    // Cleared at once, so the fade is ordered a single time and a creature met later counts as a
    // new track.
    current_mob_track_.reset();
  }
  // With sounds off the background is not lowered for a creature nobody hears. The track name is
  // kept, which is what allows the restart above.
  if (!sound_enabled_) {
    Mix_HaltChannel(mob_channel);
    target = normal_volume_;
  }
  // Comes last so that switched-off music overrides any level worked out before.
  if (!music_enabled_) target = 0.0;
  // Differences up to 0.01 are ignored, which spares the mixer tiny changes as the player moves.
  if (std::abs(stream_volume_ - target) > 0.01) set_stream_volume(target);
}

void AudioManager::set_music_enabled(bool on) {
  music_enabled_ = on;
  std::lock_guard lock(mutex_);
  if (open_) set_stream_volume(on ? normal_volume_ : 0.0);
}

void AudioManager::set_sound_enabled(bool on) {
  sound_enabled_ = on;
  std::lock_guard lock(mutex_);
  // Silences the creature layer alone: effects already sounding play out, and play_sfx refuses new
  // ones.
  if (open_ && !on) Mix_HaltChannel(mob_channel);
}

void AudioManager::set_music_volume(double volume) {
  std::lock_guard lock(mutex_);
  if (open_) set_stream_volume(volume);
}

// Returns a copy made under the lock, so the caller's text is unaffected when the track changes
// later.
std::optional<std::string> AudioManager::current_bg_track() const {
  std::lock_guard lock(mutex_);
  return current_bg_track_;
}

int AudioManager::bg_priority() const {
  std::lock_guard lock(mutex_);
  return bg_priority_;
}

std::optional<std::string> AudioManager::current_mob_track() const {
  std::lock_guard lock(mutex_);
  return current_mob_track_;
}

double AudioManager::music_volume() const {
  std::lock_guard lock(mutex_);
  // The 0 to 1 value last set, not the rounded step the mixer was given.
  return stream_volume_;
}

}  // namespace tharvik
