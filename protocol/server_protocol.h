// Frames over TCP: a 4-byte big-endian payload length, then one MessagePack value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/wire_value.h"

namespace tharvik::server_protocol {

inline constexpr std::size_t HEADER_SIZE = 4;
inline constexpr std::uint32_t MAX_PACKET_SIZE = 50'000'000;

// Decoder limits beyond the frame length, so that a small hostile payload cannot make the
// process allocate without bound. Memory is what is bounded, not counts: a decoded value may
// take `memory_per_byte` bytes for each payload byte (plus `memory_allowance`), and never more
// than `max_memory`. Messages take 10 to 40 bytes per payload byte (a list of small integers,
// the densest, 40); only payloads built to cost memory, such as millions of empty maps, go past
// 64. So every legal frame up to the length limit is read, and a 1 MB frame costs 65 MB at most.
struct DecodeLimits {
  std::size_t max_depth = 64;  // nesting of lists and maps
  std::size_t memory_per_byte = 64;
  std::size_t memory_allowance = 1u << 20;
  std::size_t max_memory = std::size_t{4} << 30;
};

// Payload bytes of one value, or absent (after the printed line) when it cannot be encoded.
std::optional<std::string> serialize_data(const WireValue& value);
// The single value of a payload, or absent (after the printed line).
std::optional<WireValue> deserialize_data(std::span<const std::uint8_t> payload,
                                          const DecodeLimits& limits = {});
std::optional<WireValue> deserialize_data(std::string_view payload, const DecodeLimits& limits = {});

// Prints the encoding failure line; for conversions done before `serialize_data`.
void report_serialize_error(std::string_view error);

// Header plus payload, ready for one write; absent when encoding fails.
std::optional<std::string> encode_frame(const WireValue& value);

// The pure part of receiving: header, length check and decoding, with no socket. The stream
// operations read into `buffer()` and hand the count to `commit()`, so the same steps run
// over a socket and over a byte buffer (the fuzz target).
class FrameReader {
 public:
  enum class Status { NeedMore, Frame, Refused };

  explicit FrameReader(const DecodeLimits& limits = {}) : limits_(limits) {}
  // Where the next bytes of the current frame go; never more than the frame still needs.
  std::span<std::uint8_t> buffer();
  // Accounts for `n` bytes written into `buffer()`. Frame: `take()` holds the decoded value
  // (absent when decoding failed). Refused: the length exceeded the limit (alert printed);
  // the reader must not be used again, since the stream cannot be resynchronised.
  Status commit(std::size_t n);
  // The value of the completed frame; the reader then starts over with the next header.
  std::optional<WireValue> take();

 private:
  DecodeLimits limits_;
  std::uint8_t header_[HEADER_SIZE] = {};
  std::size_t header_have_ = 0;
  bool in_payload_ = false;
  std::uint32_t length_ = 0;
  std::vector<std::uint8_t> payload_;
  std::size_t payload_have_ = 0;
  std::optional<WireValue> value_;
};

// Stream operations of the network thread. They never throw. One writer at a time per socket:
// a frame is one write, but two writes in flight at once may interleave.
asio::awaitable<bool> send_packet(asio::ip::tcp::socket& socket, const WireValue& value);
asio::awaitable<std::optional<WireValue>> recv_packet(asio::ip::tcp::socket& socket);

// The same exchange over a blocking socket (the launcher's short-lived connections). Socket
// receive time-outs do not bound these (asio waits again after one), so pass `timeout` to
// bound the whole frame: running out counts as an error ("timed out", printed) and gives
// false or absent.
bool send_packet_blocking(asio::ip::tcp::socket& socket, const WireValue& value);
std::optional<WireValue> recv_packet_blocking(asio::ip::tcp::socket& socket);
bool send_packet_blocking(asio::ip::tcp::socket& socket, const WireValue& value,
                          std::chrono::milliseconds timeout);
std::optional<WireValue> recv_packet_blocking(asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout);

}  // namespace tharvik::server_protocol
