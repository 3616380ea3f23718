// Chat lines: checked, stamped and queued for delivery and storage.
#include <algorithm>
#include <cstdint>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"

namespace tharvik::server::rules {

namespace {

// The client's input line holds at most this many characters.
constexpr std::size_t MAX_CHARS = 80;

// Characters that would let a line hide, reorder or break what others see: C0 and C1
// controls, line separators, bidirectional overrides and marks, zero-width characters.
bool forbidden(std::uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x061C || c == 0x180E || c == 0xFEFF) return true;
  if (c >= 0x200B && c <= 0x200F) return true;
  if (c >= 0x2028 && c <= 0x202E) return true;
  if (c >= 0x2060 && c <= 0x2069) return true;
  return false;
}

enum class LineCheck { Ok, TooLong, Invalid };

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF), no forbidden
// characters, at most MAX_CHARS characters.
LineCheck check_line(const std::string& s) {
  if (s.size() > MAX_CHARS * 4) return LineCheck::TooLong;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    std::size_t n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      n = 4;
    } else {
      return LineCheck::Invalid;
    }
    if (i + n > s.size()) return LineCheck::Invalid;
    for (std::size_t k = 1; k < n; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return LineCheck::Invalid;
      c = (c << 6) | (cb & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
      return LineCheck::Invalid;
    if (forbidden(c)) return LineCheck::Invalid;
    i += n;
    ++chars;
  }
  return chars > MAX_CHARS ? LineCheck::TooLong : LineCheck::Ok;
}

}  // namespace

void handle_chat(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_list() || arg.size() != 2 || !arg.as_list()[0].is_text()) return;
  const std::string& raw = arg.as_list()[0].as_text();
  std::string channel = arg.as_list()[1].is_text() ? arg.as_list()[1].as_text() : "global";
  if (channel != "global" && channel != "group") return;
  switch (check_line(raw)) {
    case LineCheck::TooLong:
      return notify(*p, "Mensagem muito longa.");
    case LineCheck::Invalid:
      return notify(*p, "Mensagem com caracteres inválidos.");
    case LineCheck::Ok:
      break;
  }
  std::size_t start = raw.find_first_not_of(' ');
  if (start == std::string::npos) return;
  std::string text = raw.substr(start, raw.find_last_not_of(' ') - start + 1);
  auto gid = group_of(ctx.world, ctx.player_id);
  if (channel == "group" && !gid) return notify(*p, "Você não está em um grupo.");
  double now = now_s();
  // Two lines a second with a burst of twenty: a free account cannot fill the day's chat.
  auto& [budget, at] = ctx.world.chat_budget.try_emplace(ctx.player_id, 20.0, now).first->second;
  budget = std::min(20.0, budget + 2.0 * (now - at));
  at = now;
  if (budget < 1.0) return notify(*p, "Aguarde para falar de novo.");
  budget -= 1.0;
  if (channel == "global") {
    // The bubble is seen by everyone around, so a group line does not get one.
    (*p)["chat_msg"] = text;
    (*p)["chat_timer"] = now;
  }
  WireValue line = WireValue::map({{"username", get_str(*p, "username")}, {"text", text}, {"channel", channel},
                                   {"full_date", full_date_now()}});
  if (channel == "group") line["group_id"] = *gid;
  pending().chats.push_back(ChatLine{get_str(*p, "username"), text, channel, channel == "group" ? gid : std::nullopt, line});
}

}  // namespace tharvik::server::rules
