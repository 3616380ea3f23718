/*
 * Exchanges one length-prefixed request and reply with the game server, and turns such replies and
 * character records into display text and art names. send_packet_sync drives asynchronous socket
 * operations one at a time through run_bounded, so its caller sees a blocking call that reports
 * trouble as a value. is_ok_response sorts the result, and the two error_text functions turn a
 * failed one into a message by way of failure_text. The remaining functions do no network work and
 * depend only on their arguments.
 */
#include "launcher/launcher_account.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "protocol/records.h"
#include "protocol/server_protocol.h"

namespace tharvik::launcher {

namespace {

WireValue error_map(std::string_view msg) { return WireValue::map({{"status", "ERROR"}, {"msg", msg}}); }

// Runs the pending asynchronous operation for at most `timeout`; on expiry the socket is
// closed, which completes the operation with an error.
void run_bounded(asio::io_context& io, asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  // A context that ran out of work stays stopped, and without the restart the next operation's
  // run_for would return at once.
  io.restart();
  io.run_for(timeout);
  // Not stopped means that the time ran out with the handler still pending.
  if (!io.stopped()) {
    std::error_code ignored;
    socket.close(ignored);
    // Runs the cancelled handler before returning. The handlers capture the caller's locals by
    // reference, so none may stay queued past this call.
    io.run();
  }
}

// The same nesting bound as the wire decoder's: a deeper text from the server is refused
// instead of running the launcher out of stack.
constexpr int MAX_JSON_DEPTH = 64;

WireValue from_json(const nlohmann::json& j, int depth = 0) {
  // Only containers count towards the bound: with the outermost at depth 0, 64 nested levels pass
  // and the 65th throws. outfit_art_names catches this and returns no names.
  if ((j.is_object() || j.is_array()) && depth >= MAX_JSON_DEPTH) {
    throw std::runtime_error("outfit nested too deeply");
  }
  if (j.is_object()) {
    WireValue m = WireValue::map();
    for (const auto& [k, v] : j.items()) m.as_map().set(k, from_json(v, depth + 1));
    return m;
  }
  if (j.is_array()) {
    WireList l;
    for (const auto& v : j) l.push_back(from_json(v, depth + 1));
    return WireValue(std::move(l));
  }
  if (j.is_string()) return WireValue(j.get<std::string>());
  if (j.is_boolean()) return WireValue(j.get<bool>());
  // Must come before the signed test, because is_number_integer is also true for unsigned numbers
  // and values above the int64 range would be converted wrongly.
  if (j.is_number_unsigned()) return WireValue(j.get<std::uint64_t>());
  if (j.is_number_integer()) return WireValue(j.get<std::int64_t>());
  if (j.is_number_float()) return WireValue(j.get<double>());
  return WireValue();
}

}  // namespace

// Works through encode, resolve, connect, write, header and body in that order, returning at the
// first failure. The timeout applies to each socket operation separately, not to the exchange as a
// whole, and name resolution runs outside it.
std::optional<WireValue> send_packet_sync(const std::string& host, int port, const WireValue& request,
                                          std::chrono::milliseconds timeout) {
  auto frame = server_protocol::encode_frame(request);
  if (!frame) return error_map("Erro serialização");

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code ec = asio::error::timed_out;
  try {
    asio::ip::tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return error_map(ec.message());

    ec = asio::error::timed_out;
    asio::async_connect(socket, endpoints, [&](const std::error_code& e, const auto&) { ec = e; });
    run_bounded(io, socket, timeout);
    // Expiry makes run_bounded close the socket, so a closed socket is reported as a timeout and
    // an open one with the system's own message.
    if (ec) return error_map(socket.is_open() ? ec.message() : "timed out");

    ec = asio::error::timed_out;
    asio::async_write(socket, asio::buffer(*frame), [&](const std::error_code& e, std::size_t) { ec = e; });
    run_bounded(io, socket, timeout);
    if (ec) return error_map(socket.is_open() ? ec.message() : "timed out");

    std::array<std::uint8_t, server_protocol::HEADER_SIZE> header{};
    std::size_t got = 0;
    ec = asio::error::timed_out;
    asio::async_read(socket, asio::buffer(header), [&](const std::error_code& e, std::size_t n) {
      ec = e;
      got = n;
    });
    run_bounded(io, socket, timeout);
    // A peer that closes early and an expired wait both read as no answer; other errors keep their
    // own text.
    if (got < header.size()) {
      if (ec == asio::error::eof || !socket.is_open() || ec == asio::error::operation_aborted)
        return error_map("Sem resposta");
      return error_map(ec.message());
    }
    // The length is big-endian: header bytes 00 00 01 02 give 258.
    std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                           (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // Checked before any of the body is read, so an oversized announcement costs no memory. The
    // caller sees the same absent value as for an undecodable answer.
    if (length > server_protocol::MAX_PACKET_SIZE) return std::nullopt;

    // The body arrives in pieces of at most 4096 bytes, until complete or the peer closes.
    std::string body;
    std::array<char, 4096> piece{};
    while (body.size() < length) {
      // Never asks for more than the frame still lacks: for a length of 5000, once 4096 bytes are
      // in, the next read wants at most 904.
      std::size_t want = std::min<std::size_t>(piece.size(), length - body.size());
      std::size_t n = 0;
      ec = asio::error::timed_out;
      socket.async_read_some(asio::buffer(piece.data(), want), [&](const std::error_code& e, std::size_t k) {
        ec = e;
        n = k;
      });
      run_bounded(io, socket, timeout);
      body.append(piece.data(), n);
      // An early close is no error here: whatever arrived goes to deserialize_data, which decides
      // whether it decodes.
      if (ec == asio::error::eof) break;
      if (ec) return error_map(socket.is_open() ? ec.message() : "timed out");
    }
    std::error_code ignored;
    socket.close(ignored);
    return server_protocol::deserialize_data(body);
  } catch (const std::exception& e) {
    return error_map(e.what());
  }
}

// An absent reply, one that is not a map and one with another status all count as failure.
bool is_ok_response(const std::optional<WireValue>& response) {
  return response && response->is_map() && get_str(*response, "status") == "OK";
}

namespace {

// The caller's text is used only when there is no reply at all. A map without a usable msg gets a
// fixed text, and a msg that is not text is shown in its debug form.
std::string failure_text(const std::optional<WireValue>& response, std::string_view absent_text) {
  if (!response) return std::string(absent_text);
  if (response->is_map()) {
    const WireValue* msg = response->find("msg");
    if (!msg || msg->is_nil()) return "Erro desconhecido.";
    return msg->is_text() ? msg->as_text() : msg->debug_string();
  }
  if (response->is_text()) return response->as_text();
  return response->debug_string();
}

}  // namespace

std::string login_error_text(const std::optional<WireValue>& response) {
  return failure_text(response, "Servidor Offline.");
}

std::string register_error_text(const std::optional<WireValue>& response) {
  return failure_text(response, "Erro de conexão.");
}

bool is_valid_email(std::string_view email) {
  std::size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::size_t next_at = email.find('@', at + 1);
  std::size_t end = next_at == std::string_view::npos ? email.size() : next_at;
  // A dot with at least one character between it and the at sign, and one after it.
  for (std::size_t j = at + 2; j + 1 < end; ++j)
    if (email[j] == '.') return true;
  return false;
}

std::string capitalize_word(std::string_view text) {
  std::string s(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast matters because toupper and tolower are undefined for negative char values, which
    // UTF-8 bytes can be.
    unsigned char c = static_cast<unsigned char>(s[i]);
    s[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return s;
}

namespace {

std::string text_of(const WireValue& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_nil()) return "None";
  // Signed and unsigned integers are read through different accessors, so large unsigned values
  // print without turning negative.
  if (v.is_int() && v.type() == WireType::Int) return std::to_string(v.as_int());
  if (v.is_int()) return std::to_string(v.as_uint());
  return v.debug_string();
}

}  // namespace

std::string character_line(const WireValue& summary) {
  const WireValue* server = summary.find("server_name");
  // A server_name that is present but nil is treated like a missing one.
  std::string world = server && !server->is_nil() ? text_of(*server) : "Global";
  return text_of(summary["username"]) + " | Lv." + text_of(summary["level"]) + " " + text_of(summary["p_class"]) +
         " [" + world + "]";
}

std::string class_caption(const WireValue& summary) {
  return capitalize_word(get_str(summary, "p_class")) + " Nv." + std::to_string(get_int(summary, "level", 0));
}

bool is_safe_art_name(std::string_view name) {
  // The explicit length 3 makes the NUL byte part of the forbidden set; without it the literal
  // would end before that byte. Refusing a leading dot rules out "." and "..".
  return !name.empty() && name.front() != '.' && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::vector<std::string> outfit_art_names(const WireValue& outfit) {
  // The array order is the drawing order, feet at the bottom and head on top, and the result keeps
  // it.
  static constexpr std::array<const char*, 6> LAYERS = {"outfit_feet",  "outfit_legs",  "outfit_chest",
                                                        "outfit_left", "outfit_right", "outfit_head"};
  WireValue map = outfit;
  if (outfit.is_text()) {
    try {
      map = from_json(nlohmann::json::parse(outfit.as_text()));
    } catch (const std::exception&) {
      // Malformed or too deeply nested text yields no art instead of an error.
      return {};
    }
  }
  std::vector<std::string> names;
  if (!map.is_map()) return names;
  for (const char* slot : LAYERS) {
    const WireValue& item = map[slot];
    if (!item.is_map()) continue;
    std::string art = get_str(item, "sprite_name");
    // sprite_name wins, and the item's name is only the fallback; an item with neither is skipped.
    if (art.empty()) art = get_str(item, "name");
    if (art.empty()) continue;
    for (char& c : art) {
      // "Iron Helm" becomes "iron_helm".
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (c == ' ') c = '_';
    }
    // Tested on the final spelling, the one that is returned; a refused name drops its layer and
    // the others stay.
    if (is_safe_art_name(art)) names.push_back(art);
  }
  return names;
}

}  // namespace tharvik::launcher
