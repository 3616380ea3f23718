// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF), with a
// word-at-a-time path for ASCII, which is nearly every key and name on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tharvik::utf8 {

inline bool valid(const char* data, std::size_t n) {
  // ASCII texts (nearly all keys and names) in whole-word loads, the last one overlapping,
  // with no byte loop for the tail.
  if (n >= 8) {
    std::uint64_t acc = 0, w;
    const char* last = data + n - 8;
    for (const char* p = data; p < last; p += 8) {
      std::memcpy(&w, p, 8);
      acc |= w;
    }
    std::memcpy(&w, last, 8);
    if (((acc | w) & 0x8080808080808080ull) == 0) return true;
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, data, 4);
    std::memcpy(&b, data + n - 4, 4);
    if (((a | b) & 0x80808080u) == 0) return true;
  } else {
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

// The simple case fold of one code point for the letters names use: ASCII, Latin-1 Supplement,
// Latin Extended-A, basic Greek and Cyrillic. Others are their own fold.
inline char32_t fold_code_point(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 32;
  if (c >= 0x100 && c <= 0x17f) {
    if (c == 0x130) return 'i';        // İ
    if (c == 0x178) return 0xff;       // Ÿ
    if (c == 0x17f) return 's';        // ſ
    if (c == 0x131 || c == 0x138 || c == 0x149) return c;  // ı, ĸ, ŉ have no pair here
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
    if (odd_upper) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3ab && c != 0x3a2) return c + 32;  // Greek capitals
  if (c >= 0x410 && c <= 0x42f) return c + 32;                 // Cyrillic А..Я
  if (c >= 0x400 && c <= 0x40f) return c + 80;                 // Cyrillic Ѐ..Џ
  return c;
}

// `text` case-folded (see fold_code_point), for comparing names whatever their case. Bytes that
// are not valid UTF-8 are kept as they are.
inline std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      put(fold_code_point(b));
      ++i;
      continue;
    }
    // Only two-byte sequences hold letters that fold here; everything else is copied.
    if (b >= 0xc2 && b <= 0xdf && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
      char32_t c = (char32_t(b & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f);
      put(fold_code_point(c));
      i += 2;
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

}  // namespace tharvik::utf8
