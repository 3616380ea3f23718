// The media layer, the window with its drawing kit, the refusal screen, frame pacing and the
// frame capture setting: the pieces the SDL front end is assembled from.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/presentation/sprites.h"
#include "client/presentation/system_functions.h"

namespace tharvik {

// SDL video, TrueType and PNG loading for the life of the object.
class MediaLayer {
 public:
  MediaLayer();
  ~MediaLayer();
  MediaLayer(const MediaLayer&) = delete;
  MediaLayer& operator=(const MediaLayer&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The window, its renderer wrapped in the adapter, and empty caches. Null without a display.
std::unique_ptr<Graphics> create_graphics(bool fullscreen = true, std::string assets_dir = "assets");

// Black window, each line centred in red in the title font, the first 50 px above the centre
// and each next one 30 px lower. Draws only; the caller presents.
void draw_refusal_screen(Graphics& g, const std::vector<std::string>& lines);

// THARVIK_CAPTURE=path.png writes the frame about to be presented after THARVIK_CAPTURE_FRAME
// frames (default 1); THARVIK_CAPTURE_QUIT=1 ends the client once it is written.
struct CaptureSetting {
  std::string path;
  int frame = 1;
  bool quit = false;
  static std::optional<CaptureSetting> from_environment();
};

// Counts presented frames and writes the capture when its frame comes. Call before present.
class FrameCapture {
 public:
  explicit FrameCapture(std::optional<CaptureSetting> s = CaptureSetting::from_environment()) : setting_(s) {}
  // True when this frame was the captured one and the setting asks to quit.
  bool before_present(SDL_Renderer* r);
  bool done() const { return done_; }
  // A capture is asked for and not yet written.
  bool pending() const { return setting_.has_value() && !done_; }

 private:
  std::optional<CaptureSetting> setting_;
  int frames_ = 0;
  bool done_ = false;
};

// Paces a loop at most `fps` turns a second; `wait` returns the time since the previous turn,
// capped at 0.1 s.
class FramePacer {
 public:
  explicit FramePacer(double fps = 60.0) : period_(1.0 / fps) {}
  double wait();

 private:
  using Clock = std::chrono::steady_clock;
  double period_;
  std::optional<Clock::time_point> last_, next_;
};

}  // namespace tharvik
