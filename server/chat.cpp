// Chat lines: cleaned, stamped and queued for delivery and storage.
#include <algorithm>

#include "protocol/records.h"
#include "server/rules_support.h"
#include "server/sim_glue.h"

namespace tharvik::server::rules {

void handle_chat(Context& ctx, const WireValue& arg) {
  WireValue* p = player_of(ctx);
  if (!p || !arg.is_list() || arg.size() != 2 || !arg.as_list()[0].is_text()) return;
  std::string text = arg.as_list()[0].as_text();
  std::string channel = arg.as_list()[1].is_text() ? arg.as_list()[1].as_text() : "global";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::size_t start = text.find_first_not_of(" \n\r\t");
  if (start == std::string::npos) return;
  text = text.substr(start);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (text.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
    text.resize(cut);
  }
  if (channel != "global" && channel != "group") return;
  auto gid = group_of(ctx.world, ctx.player_id);
  if (channel == "group" && !gid) return notify(*p, "Você não está em um grupo.");
  double now = now_s();
  // A line a second with a burst of five: a free account cannot fill the day's chat.
  auto& [budget, at] = ctx.world.chat_budget.try_emplace(ctx.player_id, 5.0, now).first->second;
  budget = std::min(5.0, budget + (now - at));
  at = now;
  if (budget < 1.0) return notify(*p, "Aguarde para falar de novo.");
  budget -= 1.0;
  (*p)["chat_msg"] = text;
  (*p)["chat_timer"] = now;
  WireValue line = WireValue::map({{"username", get_str(*p, "username")}, {"text", text}, {"channel", channel},
                                   {"full_date", full_date_now()}});
  if (channel == "group") line["group_id"] = *gid;
  pending().chats.push_back(ChatLine{get_str(*p, "username"), text, channel, channel == "group" ? gid : std::nullopt, line});
}

}  // namespace tharvik::server::rules
