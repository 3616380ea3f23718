// Account requests to the game server over a short-lived blocking connection, and the rules
// that turn their answers and the lobby's records into what the player sees.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire_value.h"

namespace tharvik::launcher {

inline constexpr std::chrono::seconds ACCOUNT_TIMEOUT{5};

// One request, one response. Absent when the answer does not decode; every connection failure
// becomes {status: "ERROR", msg: <failure text>}.
std::optional<WireValue> send_packet_sync(const std::string& host, int port, const WireValue& request,
                                          std::chrono::milliseconds timeout = ACCOUNT_TIMEOUT);

// The text of a failed login or registration answer.
std::string login_error_text(const std::optional<WireValue>& response);
std::string register_error_text(const std::optional<WireValue>& response);
bool is_ok_response(const std::optional<WireValue>& response);

// Some characters other than "@", "@", some others, ".", at least one more, at the start.
bool is_valid_email(std::string_view email);

// "<username> | Lv.<level> <p_class> [<server_name>]"
std::string character_line(const WireValue& summary);
// "<Class> Nv.<level>"
std::string class_caption(const WireValue& summary);
std::string capitalize_word(std::string_view text);

// An art or skin name that stays a plain file name inside the assets folder.
bool is_safe_art_name(std::string_view name);

// Art names of the worn pieces, bottom layer first; `outfit` is a map or its JSON text.
std::vector<std::string> outfit_art_names(const WireValue& outfit);

}  // namespace tharvik::launcher
