// The client's SDL front end: window and drawing kit, the refusal screen and the render loop
// of the main thread (input, newest snapshot, world frame, window passes, present).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "client/engine/front_end.h"
#include "client/engine/headless_front_end.h"
#include "client/presentation/client_audio.h"
#include "client/presentation/keyboard_input.h"
#include "client/presentation/minimap.h"
#include "client/presentation/presentation.h"
#include "client/presentation/window_pass.h"
#include "client/presentation/world_view.h"

namespace tharvik {

class SdlFrontEnd : public client::FrontEnd {
 public:
  SdlFrontEnd();
  ~SdlFrontEnd() override;

  void init_media(client::GameClient&) override;
  void init_audio(client::GameClient&) override;
  void init_fonts(client::GameClient&) override;
  void init_window(client::GameClient&) override;
  void load_sprites(client::GameClient&) override;
  client::AudioControl* audio() override {
    return audio_manager_ ? static_cast<client::AudioControl*>(audio_manager_.get()) : &silent_audio_;
  }
  AudioManager* audio_manager() { return audio_manager_.get(); }

  void show_refusal(const std::vector<std::string>& lines) override;
  void run(client::GameClient& client) override;
  void shutdown() override;

  // The world pass's slots (bound to the windows at construction) and the render loop's
  // pass (by default every window of client/windows in its fixed order).
  WindowSlots& world_frame_slots() { return slots_; }
  WindowSlot& render_loop_windows() { return render_loop_windows_; }

  // One turn of the render loop without its pacing: input, newest snapshot, frame, present.
  // False when nothing was drawn: nothing to draw yet, or a frame that would put on screen
  // exactly what is already there (the frame's logic still ran; only its pixels and present
  // are spared).
  bool render_turn(client::GameClient& client);
  // On by default; off, every turn draws and presents (the whole-frame benchmark times that).
  void set_skip_unchanged_frames(bool on) { skip_unchanged_ = on; }
  // Turns that drew and presented a frame, and turns whose unchanged frame was left on screen.
  std::uint64_t frames_drawn() const { return frames_drawn_; }
  std::uint64_t frames_unchanged() const { return frames_unchanged_; }

  // One frame's drawing (world and window pass), without input or present.
  void draw_frame(client::GameClient& client, double now);

  Graphics* graphics() { return g_.get(); }
  MapPictures& map_pictures() { return map_pictures_; }
  // Whether start-up paints the map pictures (the start-up benchmark turns it off).
  void set_paint_map_pictures(bool on) { paint_map_pictures_ = on; }
  ClientUi& ui() { return ui_; }

  // An unchanged frame is still drawn once this long after the last drawn one.
  static constexpr double UNCHANGED_REDRAW_SECONDS = 1.0;

 private:
  void input_pass(client::GameClient& client);
  UiServices services(client::GameClient& client);
  // The UI's copies of the client's settings and of the open bag go back to the client.
  void write_back(client::GameClient& client);

  client::SilentAudio silent_audio_;  // until the audio manager exists
  std::unique_ptr<AudioManager> audio_manager_;
  std::unique_ptr<MediaLayer> media_;
  Fonts pending_fonts_;  // built before the window exists
  std::unique_ptr<Graphics> g_;
  std::unique_ptr<TileSource> tiles_;
  std::unique_ptr<WorldView> view_;
  ClientUi ui_;
  WindowRects rects_;
  WindowSlots slots_;
  WindowSlot render_loop_windows_;
  std::vector<FloatingText> floating_texts_;
  MerchantPlaces places_{};
  bool settings_read_ = false;
  bool gm_seen_ = false, training_seen_ = false;  // the shared flags as read this frame
  ButtonMap active_btns_;
  FrameCapture capture_;
  MapPictures map_pictures_;
  bool paint_map_pictures_ = true;
  // The list being recorded and the one last drawn (on screen), swapped after each drawn frame.
  FrameList frame_lists_[2];
  int recording_ = 0;
  bool shown_valid_ = false;
  std::uint64_t shown_texture_changes_ = 0;
  double shown_at_ = 0.0;
  bool skip_unchanged_ = true;
  std::uint64_t frames_drawn_ = 0, frames_unchanged_ = 0;
};

}  // namespace tharvik
