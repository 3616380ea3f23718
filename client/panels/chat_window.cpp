/*
 * Draws the chat window and handles its mouse input. A cache sorts the positions of history lines
 * by channel and keeps their wrapped text, so that a frame does not go through the whole history
 * again. On each draw the cache first takes in new lines and then picks the visible ones, both
 * under the history lock; the drawing itself runs without it. Drawing and clicks compute the same
 * rectangles from the screen height, and what clicks change, such as filters, scroll offset and
 * channel, is kept in `ClientUi` for the next draw.
 */
#include "client/panels/chat_window.h"

#include <algorithm>
#include <cmath>

#include "client/engine/game_client.h"
#include "client/presentation/sprites.h"
#include "protocol/records.h"

namespace tharvik {

namespace {

constexpr Color WHITE{255, 255, 255};
constexpr Color GROUP_GREEN{100, 255, 100};
constexpr Color LOG_YELLOW{255, 255, 0};
constexpr Color OUTLINE{100, 100, 100};
// Wrapped forms kept at most; far more than a window shows, so scrolling back and forth
// wraps nothing again.
constexpr std::size_t WRAPPED_KEPT = 4096;

Rect at(const Rect& w, int dx, int dy, int width, int height) { return Rect{w.x + dx, w.y + dy, width, height}; }

// Adds 2 pixels of spacing to the font's height. Without a font the result is 16, which also keeps
// the division by it in `draw_persistent_chat` valid.
int line_height(TTF_Font* font) { return (font ? TTF_FontHeight(font) : 14) + 2; }

void filter_box(Graphics& g, const Rect& box, bool on, Color fill, const char* label, Color label_color) {
  gpu_draw_rect(g.gpu(), WHITE, box, 1);
  if (on) gpu_draw_rect(g.gpu(), fill, Rect{box.x + 2, box.y + 2, 11, 11});
  draw_text(g.canvas, g.fonts.std.get(), label, box.x + box.w + 5, box.y, label_color);
}

}  // namespace

ChatRects chat_rects(int screen_h) {
  // Leaves 10 pixels below the window: at a screen height of 720 it starts at 460 and ends at 710.
  const Rect w{10, screen_h - 260, 320, 250};
  return ChatRects{w, at(w, 5, 5, 15, 15), at(w, 70, 5, 15, 15), at(w, 135, 5, 15, 15), at(w, 5, 220, 260, 25),
                   at(w, 270, 220, 45, 25)};
}

std::vector<std::string> wrap_text_chat(std::string_view text, TTF_Font* font, int width) {
  return wrap_text_by_pixels(text, font, width);
}

ChatLineLook chat_line_look(const WireValue& line) {
  const std::string channel = get_str(line, "channel");
  const std::string text = get_str(line, "text");
  std::string prefix;
  Color color = WHITE;
  if (channel == "group") {
    prefix = "[Groupe] ";
    color = GROUP_GREEN;
  } else if (channel == "log") {
    prefix = "[Log] ";
    // A log line that begins with '-' is red. The test for empty text comes first because front()
    // on an empty string is undefined.
    color = !text.empty() && text.front() == '-' ? Color{255, 0, 0} : LOG_YELLOW;
  }
  const std::string date = get_str(line, "full_date");
  std::string out = prefix;
  // Keeps the last five characters, so a date that ends in "14:05" shows just that; a shorter one
  // is shown whole.
  out += date.size() > 5 ? date.substr(date.size() - 5) : date;
  out += " ";
  out += get_str(line, "username");
  out += ": ";
  out += text;
  return {std::move(out), color};
}

std::string chat_group_key(const WireValue& group_id) {
  if (group_id.is_nil()) return {};
  // Built by appending, which spares gcc 12 a false overlap warning.
  std::string key(1, group_id.is_text() ? 't' : 'v');
  key += group_id.is_text() ? group_id.as_text() : group_id.debug_string();
  return key;
}

// Reads only what was added since the last call, with `seen` marking how far it got, so it relies
// on the history growing at its end. The result tells whether a line outside the "log" channel
// came in.
bool ChatCache::update(const std::vector<WireValue>& history) {
  if (history.size() < seen) *this = ChatCache{};  // another history: start over
  bool from_server = false;
  for (; seen < history.size(); ++seen) {
    const WireValue& line = history[seen];
    const auto i = static_cast<std::uint32_t>(seen);
    const std::string channel = get_str(line, "channel");
    // Positions are appended in rising order, which `visible` needs to merge the lists from their
    // ends. A line of another channel enters no list and is not shown.
    if (channel == "global") global.push_back(i);
    else if (channel == "group") group[chat_group_key(line["group_id"])].push_back(i);
    else if (channel == "log") log.push_back(i);
    if (channel != "log") from_server = true;
  }
  return from_server;
}

// Walks back from the newest message and stops once enough wrapped lines are counted, so the work
// follows the scroll offset and not the length of the history. The returned pointers lead into
// `wrapped` and hold only until the cache is next changed; `colors` gets one entry for each of
// them.
std::vector<const std::string*> ChatCache::visible(const std::vector<WireValue>& history, const ClientUi& ui,
                                                   const WireValue& own_group, TTF_Font* font, int visible_lines,
                                                   std::vector<Color>& colors) {
  // Line breaks depend on the font's glyph widths, so a change of font voids the wrapped forms.
  if (font != wrapped_font) {
    wrapped.clear();
    wrapped_font = font;
  }
  // Must happen before pointers are collected: clearing inside the loop below would leave
  // `backwards` pointing at freed strings. The map may therefore pass the limit during one call.
  if (wrapped.size() > WRAPPED_KEPT) wrapped.clear();
  // The shown lines, newest first: a merge from the ends of the filters' position lists.
  struct Cursor {
    const std::vector<std::uint32_t>* list;
    // Entries not yet taken: the next one is at `left` - 1, and 0 means the list is used up.
    std::size_t left;
  };
  std::vector<Cursor> cursors;
  auto add = [&](const std::vector<std::uint32_t>* l) {
    if (l && !l->empty()) cursors.push_back({l, l->size()});
  };
  if (ui.show_global_msgs) add(&global);
  if (ui.show_group_msgs) {
    auto it = group.find(chat_group_key(own_group));
    if (it != group.end()) add(&it->second);
  }
  if (ui.show_log_msgs) add(&log);

  const std::size_t skip = static_cast<std::size_t>(std::max(0, ui.chat_scroll_offset));
  // With an offset of 3 and 12 visible lines, 15 are counted: the newest 3 are passed over and the
  // next 12 kept.
  const std::size_t want = skip + static_cast<std::size_t>(std::max(0, visible_lines));
  // Wrapped lines from the newest backwards, until the offset and a window's worth are passed.
  std::vector<std::pair<const std::string*, Color>> backwards;
  std::size_t counted = 0;
  while (counted < want) {
    // The highest position at the lists' ends is the newest line left. If global holds 4 and 9 and
    // log holds 7, they are taken as 9, 7, 4.
    Cursor* best = nullptr;
    for (auto& c : cursors)
      if (c.left > 0 && (!best || (*c.list)[c.left - 1] > (*best->list)[best->left - 1])) best = &c;
    if (!best) break;
    const std::uint32_t idx = (*best->list)[--best->left];
    auto it = wrapped.find(idx);
    if (it == wrapped.end()) {
      ChatLineLook look = chat_line_look(history[idx]);
      it = wrapped.emplace(idx, Wrapped{wrap_text_chat(look.text, font, CHAT_WRAP_WIDTH), look.color}).first;
    }
    const auto& lines = it->second.lines;
    // Counts wrapped lines, not messages, and starts at a message's last one, so a long message
    // can be cut at either edge of the window.
    for (auto l = lines.rbegin(); l != lines.rend() && counted < want; ++l, ++counted)
      if (counted >= skip) backwards.emplace_back(&*l, it->second.color);
  }
  std::vector<const std::string*> out;
  colors.clear();
  // Turned round so that the oldest line comes first and is drawn at the top.
  for (auto b = backwards.rbegin(); b != backwards.rend(); ++b) {
    out.push_back(b->first);
    colors.push_back(b->second);
  }
  return out;
}

ChatRects draw_persistent_chat(Graphics& g, ClientUi& ui, const std::vector<WireValue>& history,
                               std::mutex* history_lock, const WireValue& own_group, int screen_h, double now) {
  const ChatRects r = chat_rects(screen_h);
  if (!ui.chat_cache) ui.chat_cache = std::make_shared<ChatCache>();
  ChatCache& cache = *ui.chat_cache;
  TTF_Font* font = g.fonts.std.get();
  GPURenderer& gpu = g.gpu();

  gpu_draw_rect(gpu, Color{20, 20, 20, 200}, r.window);
  gpu_draw_rect(gpu, OUTLINE, r.window, 1);
  filter_box(g, r.cb_global, ui.show_global_msgs, Color{200, 200, 200}, "Global", WHITE);
  filter_box(g, r.cb_group, ui.show_group_msgs, GROUP_GREEN, "Grupo", GROUP_GREEN);
  filter_box(g, r.cb_logs, ui.show_log_msgs, LOG_YELLOW, "Logs", LOG_YELLOW);

  const int lh = line_height(font);
  std::vector<const std::string*> lines;
  std::vector<Color> colors;
  {
    std::unique_lock<std::mutex> lock;
    // New lines are added under this mutex by the logic thread, and a growing vector may move its
    // elements while they are read here. A null lock means that nobody else changes the history.
    if (history_lock) lock = std::unique_lock<std::mutex>(*history_lock);
    // New lines bring the view back to the newest unless it was scrolled well back.
    if (cache.update(history) && ui.chat_scroll_offset < 5) ui.chat_scroll_offset = 0;
    lines = cache.visible(history, ui, own_group, font, CHAT_AREA_HEIGHT / lh, colors);
  }
  // The strings live in the cache, which only this thread touches.
  for (std::size_t i = 0; i < lines.size(); ++i)
    draw_text(g.canvas, font, *lines[i], r.window.x + 5, r.window.y + 25 + static_cast<int>(i) * lh, colors[i]);

  gpu_draw_rect(gpu, ui.is_chat_typing ? Color{50, 50, 50} : Color{0, 0, 0}, r.input);
  gpu_draw_rect(gpu, OUTLINE, r.input, 1);
  const std::string& typed = ui.chat_input_buffer.empty() ? std::string(" ") : ui.chat_input_buffer;
  int text_w = 0;
  if (SDL_Texture* t = get_text_surf(g.canvas, font, typed, WHITE)) {
    auto [tw, th] = texture_size(t);
    // Text wider than the field loses its right end. The source rectangle gets the same width, so
    // the rest is not squeezed.
    text_w = std::min(tw, r.input.w - 4);
    gpu.blit(t, Rect{r.input.x + 2, r.input.y + 5, text_w, th}, Rect{0, 0, text_w, th});
  }
  // The cursor shows in the second half of each second of `now`: drawn at 12.7, hidden at 12.2.
  if (ui.is_chat_typing && now - std::floor(now) > 0.5) {
    const int cx = r.input.x + 2 + text_w;
    gpu_draw_line(gpu, WHITE, {cx, r.input.y + 4}, {cx, r.input.y + r.input.h - 4});
  }

  const bool group = ui.chat_channel_selected == "group";
  const Color label = group ? GROUP_GREEN : WHITE;
  gpu_draw_rect(gpu, group ? Color{0, 100, 0} : Color{50, 50, 50}, r.channel_btn);
  gpu_draw_rect(gpu, label, r.channel_btn, 1);
  if (SDL_Texture* t = get_text_surf(g.canvas, g.fonts.bar.get(), group ? "GRP" : "GLB", label)) {
    auto [tw, th] = texture_size(t);
    gpu.blit_at(t, r.channel_btn.x + (r.channel_btn.w - tw) / 2, r.channel_btn.y + (r.channel_btn.h - th) / 2);
  }
  return r;
}

// Returns true for each press or wheel turn inside the window, even one that changes nothing
// there, and false only when the mouse is outside.
bool chat_window_press(UiContext& ctx, const InputEvent& press) {
  ClientUi& ui = ctx.ui;
  const ChatRects r = chat_rects(ctx.h);
  if (!contains(r.window, ui.mouse_pos)) return false;
  if (press.type == InputEvent::MOUSE_WHEEL) {
    // The offset counts wrapped lines up from the newest, so wheeling down stops at 0.
    if (press.y > 0) ++ui.chat_scroll_offset;
    else if (press.y < 0) ui.chat_scroll_offset = std::max(0, ui.chat_scroll_offset - 1);
    return true;
  }
  if (press.type != InputEvent::MOUSE_DOWN || press.button != SDL_BUTTON_LEFT) return true;
  ui.just_clicked = false;  // the chat acted on it
  const auto m = ui.mouse_pos;
  if (contains(r.cb_global, m)) ui.show_global_msgs = !ui.show_global_msgs;
  else if (contains(r.cb_group, m)) ui.show_group_msgs = !ui.show_group_msgs;
  else if (contains(r.cb_logs, m)) ui.show_log_msgs = !ui.show_log_msgs;
  else if (contains(r.input, m)) ui.is_chat_typing = true;
  else if (contains(r.channel_btn, m)) ui.chat_channel_selected = ui.chat_channel_selected == "group" ? "global" : "group";
  return true;
}

// The rectangles follow from the screen height alone (`chat_rects`), so every press already
// meets the current ones.
void refresh_chat_rects(UiContext&) {}

void run_chat_window(WindowPassContext& ctx) {
  // Stands in when there is no client; it never changes, so it is drawn without a lock.
  static const std::vector<WireValue> NO_HISTORY;
  client::GameClient* c = ctx.services.client;
  const WireValue& group = ctx.state["my_group_id"];
  if (c) draw_persistent_chat(ctx.g, ctx.ui, c->chat_history, &c->chat_mutex, group, ctx.h, ctx.now);
  else draw_persistent_chat(ctx.g, ctx.ui, NO_HISTORY, nullptr, group, ctx.h, ctx.now);
}

}  // namespace tharvik
