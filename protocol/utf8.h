// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF), with a
// word-at-a-time path for ASCII, which is nearly every key and name on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tharvik::utf8 {

inline bool valid(const char* data, std::size_t n) {
  // Short ASCII texts (most keys) in one or two overlapping loads.
  if (n >= 4 && n <= 8) {
    std::uint32_t a, b;
    std::memcpy(&a, data, 4);
    std::memcpy(&b, data + n - 4, 4);
    if (((a | b) & 0x80808080u) == 0) return true;
  } else if (n < 4) {
    unsigned bits = 0;
    for (std::size_t i = 0; i < n; ++i) bits |= static_cast<unsigned char>(data[i]);
    if ((bits & 0x80u) == 0) return true;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = s + n;
  while (s < end) {
    if (end - s >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        s += 8;
        continue;
      }
    }
    unsigned char c = *s;
    if (c < 0x80) {
      ++s;
      continue;
    }
    std::size_t left = static_cast<std::size_t>(end - s);
    if (c >= 0xc2 && c <= 0xdf) {
      if (left < 2 || (s[1] & 0xc0) != 0x80) return false;
      s += 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      if (left < 3 || (s[1] & 0xc0) != 0x80 || (s[2] & 0xc0) != 0x80) return false;
      if (c == 0xe0 && s[1] < 0xa0) return false;  // overlong
      if (c == 0xed && s[1] > 0x9f) return false;  // surrogates
      s += 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      if (left < 4 || (s[1] & 0xc0) != 0x80 || (s[2] & 0xc0) != 0x80 || (s[3] & 0xc0) != 0x80)
        return false;
      if (c == 0xf0 && s[1] < 0x90) return false;  // overlong
      if (c == 0xf4 && s[1] > 0x8f) return false;  // above U+10FFFF
      s += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace tharvik::utf8
