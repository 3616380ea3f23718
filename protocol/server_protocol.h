// Frames over TCP: a 4-byte big-endian payload length, then one MessagePack value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/wire_value.h"

namespace tharvik::server_protocol {

inline constexpr std::size_t HEADER_SIZE = 4;
inline constexpr std::uint32_t MAX_PACKET_SIZE = 50'000'000;

// Decoder limits beyond the frame length, so that a small hostile payload cannot make the
// process allocate without bound.
struct DecodeLimits {
  std::size_t max_depth = 64;              // nesting of lists and maps
  std::size_t max_container = 4'000'000;   // entries of one list or map
};

// Payload bytes of one value, or absent (after the printed line) when it cannot be encoded.
std::optional<std::string> serialize_data(const WireValue& value);
// The single value of a payload, or absent (after the printed line).
std::optional<WireValue> deserialize_data(std::span<const std::uint8_t> payload,
                                          const DecodeLimits& limits = {});
std::optional<WireValue> deserialize_data(std::string_view payload, const DecodeLimits& limits = {});

// Header plus payload, ready for one write; absent when encoding fails.
std::optional<std::string> encode_frame(const WireValue& value);

// Stream operations of the network thread. They never throw.
asio::awaitable<bool> send_packet(asio::ip::tcp::socket& socket, const WireValue& value);
asio::awaitable<std::optional<WireValue>> recv_packet(asio::ip::tcp::socket& socket);

// The same exchange over a blocking socket (the launcher's short-lived connections); the
// caller sets its time-outs on the socket.
bool send_packet_blocking(asio::ip::tcp::socket& socket, const WireValue& value);
std::optional<WireValue> recv_packet_blocking(asio::ip::tcp::socket& socket);

}  // namespace tharvik::server_protocol
