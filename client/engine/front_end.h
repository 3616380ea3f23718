// What the drawing layer plugs into the engine: the media construction steps, the refusal
// screen, the render loop of the main thread and the closing of window and audio.
#pragma once

#include <string>
#include <vector>

#include "protocol/wire_value.h"

namespace tharvik::client {

class GameClient;

// The audio manager as the engine sees it: settings flags, volume and the per-tick music choice.
// The flags are read by the logic thread and written by the main thread, so implementations
// keep them atomic.
class AudioControl {
 public:
  virtual ~AudioControl() = default;
  virtual bool music_enabled() const = 0;
  virtual bool sound_enabled() const = 0;
  virtual void set_music_enabled(bool on) = 0;
  virtual void set_sound_enabled(bool on) = 0;
  virtual void set_music_volume(double volume) = 0;
  virtual double normal_volume() const { return 0.5; }
  // Logic thread, every tick while the own player is in the state.
  virtual void update_music_state(const WireValue& me, const WireValue& mobs, const WireValue& state) = 0;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Construction hooks, called by GameClient's constructor in this order on the main thread.
  virtual void init_media(GameClient&) {}        // media layer and window icon
  virtual void init_audio(GameClient&) {}        // audio manager; the login music starts
  virtual void init_fonts(GameClient&) {}
  virtual void init_window(GameClient&) {}       // full-screen window, renderer, drawing layer
  virtual void load_sprites(GameClient&) {}      // sprites and the world-map picture
  virtual void load_spell_icons(GameClient&) {}  // after the spell library is read

  // The audio manager, or null when there is none (settings then keep their own flags).
  virtual AudioControl* audio() { return nullptr; }

  // The refusal screen: the lines, held for 5 s, on the main thread.
  virtual void show_refusal(const std::vector<std::string>& lines) = 0;
  // The render loop of the main thread; returns once `running` is false. May throw: the
  // caller reports the error and shuts down.
  virtual void run(GameClient& client) = 0;
  // Closes the window, renderer and audio. Called once, also after a refusal or failure.
  virtual void shutdown() = 0;
};

}  // namespace tharvik::client
