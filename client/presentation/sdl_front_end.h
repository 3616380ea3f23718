// The client's SDL front end: window and drawing kit, the refusal screen and the render loop
// of the main thread (input, newest snapshot, world frame, window passes, present).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "client/engine/front_end.h"
#include "client/engine/headless_front_end.h"
#include "client/presentation/keyboard_input.h"
#include "client/presentation/presentation.h"
#include "client/presentation/window_pass.h"
#include "client/presentation/world_view.h"

namespace tharvik {

class SdlFrontEnd : public client::FrontEnd {
 public:
  SdlFrontEnd();
  ~SdlFrontEnd() override;

  void init_media(client::GameClient&) override;
  void init_fonts(client::GameClient&) override;
  void init_window(client::GameClient&) override;
  void load_sprites(client::GameClient&) override;
  client::AudioControl* audio() override { return &audio_; }

  void show_refusal(const std::vector<std::string>& lines) override;
  void run(client::GameClient& client) override;
  void shutdown() override;

  // The world pass's slots (bound to the windows at construction) and the render loop's
  // pass (by default every window of client/windows in its fixed order).
  WindowSlots& world_frame_slots() { return slots_; }
  WindowSlot& render_loop_windows() { return render_loop_windows_; }

  // One frame's drawing (world and window pass), without input or present.
  void draw_frame(client::GameClient& client, double now);

  Graphics* graphics() { return g_.get(); }
  ClientUi& ui() { return ui_; }

 private:
  void input_pass(client::GameClient& client);
  UiServices services(client::GameClient& client);

  client::SilentAudio audio_;  // music and sounds come with the audio work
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
  ButtonMap active_btns_;
  FrameCapture capture_;
};

}  // namespace tharvik
