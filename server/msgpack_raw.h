// Assembles MessagePack bytes from already-encoded pieces, so a record shared by many
// clients' state messages is encoded once per tick instead of once per client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tharvik::server {

inline void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline void put_map_header(std::string& out, std::size_t n) {
  if (n <= 15) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(0xde));
    put_be(out, n, 2);
  } else {
    out.push_back(static_cast<char>(0xdf));
    put_be(out, n, 4);
  }
}

inline void put_array_header(std::string& out, std::size_t n) {
  if (n <= 15) {
    out.push_back(static_cast<char>(0x90 | n));
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(0xdc));
    put_be(out, n, 2);
  } else {
    out.push_back(static_cast<char>(0xdd));
    put_be(out, n, 4);
  }
}

inline void put_str(std::string& out, std::string_view s) {
  std::size_t n = s.size();
  if (n <= 31) {
    out.push_back(static_cast<char>(0xa0 | n));
  } else if (n <= 0xff) {
    out.push_back(static_cast<char>(0xd9));
    put_be(out, n, 1);
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(0xda));
    put_be(out, n, 2);
  } else {
    out.push_back(static_cast<char>(0xdb));
    put_be(out, n, 4);
  }
  out.append(s);
}

// Fills in the 4-byte big-endian header of a frame written after four placeholder bytes.
inline void set_frame_length(std::string& frame) {
  std::size_t n = frame.size() - 4;
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
}

}  // namespace tharvik::server
