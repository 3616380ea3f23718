// The chat window: the global, group and log lines behind their filter boxes, wrapped to the
// window's width and scrolled line by line, with the input line and the channel button.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/presentation/keyboard_input.h"
#include "client/windows/ui_context.h"

namespace tharvik {

struct Graphics;

// Where the window's parts lie for a screen of height h.
struct ChatRects {
  Rect window, cb_global, cb_group, cb_logs, input, channel_btn;
};
ChatRects chat_rects(int screen_h);

inline constexpr int CHAT_WRAP_WIDTH = 300;  // the window's width less 20
inline constexpr int CHAT_AREA_HEIGHT = 185;

// Words split at single spaces, joined while the line stays within `width` pixels; a word
// wider than that stands alone on its line.
std::vector<std::string> wrap_text_chat(std::string_view text, TTF_Font* font, int width);

// The text and colour a history line is drawn with.
struct ChatLineLook {
  std::string text;
  Color color;
};
ChatLineLook chat_line_look(const WireValue& line);

// What the window keeps between frames, so that a frame costs the same however long the
// history is: per filter, the positions of its lines in the history (kept up to date with the
// lines appended since the last frame), and the wrapped form of the lines drawn lately.
struct ChatCache {
  std::size_t seen = 0;  // history lines already indexed
  std::vector<std::uint32_t> global, log;
  std::unordered_map<std::string, std::vector<std::uint32_t>> group;  // by group key
  struct Wrapped {
    std::vector<std::string> lines;
    Color color;
  };
  std::unordered_map<std::uint32_t, Wrapped> wrapped;
  TTF_Font* wrapped_font = nullptr;

  // Indexes the new lines; true when a line from the server (not a log line) was among them.
  bool update(const std::vector<WireValue>& history);
  // The wrapped lines drawn for the filters and the scroll offset, top to bottom.
  std::vector<const std::string*> visible(const std::vector<WireValue>& history, const ClientUi& ui,
                                          const WireValue& own_group, TTF_Font* font, int visible_lines,
                                          std::vector<Color>& colors);
};

// The key a group id is compared by; absent (nil) is the "no group" key.
std::string chat_group_key(const WireValue& group_id);

// Draws the window from the history (read while `history_lock` is held, when given) and
// returns where its parts were drawn.
ChatRects draw_persistent_chat(Graphics& g, ClientUi& ui, const std::vector<WireValue>& history,
                               std::mutex* history_lock, const WireValue& own_group, int screen_h, double now);

// Dispatcher, first of all: a press inside the chat window (wheel scrolls a line, a left
// press toggles a filter box, focuses the input or switches the channel). True when the press
// lay inside it (it stops there).
bool chat_window_press(UiContext& ctx, const InputEvent& press);
// Dispatcher, last: the chat window's rectangles are refreshed after every press.
void refresh_chat_rects(UiContext& ctx);

// Render loop pass (row 30): draws the chat; its presses came through the dispatcher.
void run_chat_window(WindowPassContext& ctx);

}  // namespace tharvik
