// The map file's outer JSON scan, a block of bytes at a time: blanks, plain strings and the
// extent of an object or array. Shared by the loader and the benchmark that checks its baseline
// against the loader's own scan.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>

namespace tharvik::map_generator::json_scan {

inline bool is_json_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline const char* skip_ws(const char* p, const char* end) {
  while (p < end && is_json_ws(*p)) ++p;
  return p;
}

inline unsigned low_bits(std::ptrdiff_t n) { return n >= 16 ? 0xFFFFu : (1u << n) - 1u; }

// Block reads may run up to 63 bytes past `end`: the read window has that much readable padding
// after its last byte, and `end` never lies past it.
#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned byte_mask(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

// The closing quote of a string whose text starts at p, when every byte before it is printable
// ASCII other than a backslash; null otherwise (or when it does not close before end).
inline const char* plain_string_end(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; p < end; p += 16) {
    const __m128i v = load16(p);
    const unsigned lim = low_bits(end - p);
    const unsigned quote = byte_mask(v, '"') & lim;
    // Bytes below 0x20 and from 0x80 up are both below 0x20 as signed bytes.
    const unsigned odd =
        (byte_mask(v, '\\') | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))))) & lim;
    if (quote) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(quote));
      return (odd & ((1u << at) - 1u)) ? nullptr : p + at;
    }
    if (odd) return nullptr;
  }
  return nullptr;
#else
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p;
    if (c < 0x20 || c >= 0x80 || c == '\\') return nullptr;
  }
  return nullptr;
#endif
}

// Just past the bracket that closes the object or array opening at p, counting brackets outside
// strings; null when none closes it before end. Only the extent: the text itself is checked
// when it is read.
inline const char* value_extent_bytes(const char* p, const char* end, int depth, bool in_string) {
  for (; p < end; ++p) {
    const char c = *p;
    if (in_string) {
      if (c == '\\') ++p;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return p + 1;
    }
  }
  return nullptr;
}

// The bytes of a 64-byte block from each quote up to the next: with q the block's unescaped
// quotes, a running parity (a string open at the block's start flips all of it).
inline std::uint64_t inside_quotes(std::uint64_t q) {
  q ^= q << 1;
  q ^= q << 2;
  q ^= q << 4;
  q ^= q << 8;
  q ^= q << 16;
  q ^= q << 32;
  return q;
}

inline const char* value_extent(const char* p, const char* end) {
#if defined(__SSE2__)
  // 64 bytes a step: the quotes give which bytes lie inside strings (a running parity), and
  // only the brackets outside them are counted. A block with a backslash goes byte by byte.
  int depth = 0;
  bool in_string = false;
  for (const char* b = p; b < end; b += 64) {
    std::uint64_t q = 0, bs = 0, open = 0, close = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = load16(b + 16 * k);
      q |= std::uint64_t{byte_mask(v, '"')} << (16 * k);
      bs |= std::uint64_t{byte_mask(v, '\\')} << (16 * k);
      open |= std::uint64_t{byte_mask(v, '{') | byte_mask(v, '[')} << (16 * k);
      close |= std::uint64_t{byte_mask(v, '}') | byte_mask(v, ']')} << (16 * k);
    }
    const std::ptrdiff_t n = end - b;
    const std::uint64_t valid = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    if (bs & valid) return value_extent_bytes(b, end, depth, in_string);
    std::uint64_t inside = inside_quotes(q & valid);
    if (in_string) inside = ~inside;
    std::uint64_t m = (open | close) & valid & ~inside;
    while (m) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(m));
      m &= m - 1;
      if ((open >> i) & 1) {
        ++depth;
      } else if (--depth == 0) {
        return b + i + 1;
      }
    }
    in_string = (inside >> 63) & 1;
  }
  return nullptr;
#else
  return value_extent_bytes(p, end, 0, false);
#endif
}

// value_extent for the common tile object, whose 64 bytes from p hold all of it, no backslash,
// and brackets of its members' values that hold none of their own: its end, found without a
// loop, with its text as eight words, zero past its end. Null for any other object, for
// value_extent to judge.
inline const char* short_extent(const char* p, const char* end, std::uint64_t (&block)[8]) {
#if defined(__SSE2__)
  __m128i v[4];
  std::uint64_t q = 0, bs = 0, open = 0, close = 0;
  for (int k = 0; k < 4; ++k) {
    v[k] = load16(p + 16 * k);
    q |= std::uint64_t{byte_mask(v[k], '"')} << (16 * k);
    bs |= std::uint64_t{byte_mask(v[k], '\\')} << (16 * k);
    // '[' and ']' are '{' and '}' but for one bit, which no other byte shares with them.
    const __m128i folded = _mm_or_si128(v[k], _mm_set1_epi8(0x20));
    open |= std::uint64_t{byte_mask(folded, '{')} << (16 * k);
    close |= std::uint64_t{byte_mask(folded, '}')} << (16 * k);
  }
  const std::ptrdiff_t n = end - p;
  const std::uint64_t valid = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  if (bs & valid) return nullptr;
  const std::uint64_t outside = ~inside_quotes(q & valid) & valid;
  open &= outside & ~std::uint64_t{1};  // the object's own '{' aside
  close &= outside;
  // The brackets after p then come in pairs, an open then its close, until the one that closes
  // p's: the first close with an odd count of brackets up to it, when no open before it has an
  // even count.
  const std::uint64_t odd = inside_quotes(open | close);
  const std::uint64_t closing = close & odd;
  if (!closing) return nullptr;
  const unsigned e = static_cast<unsigned>(__builtin_ctzll(closing));
  if (open & ~odd & ((std::uint64_t{1} << e) - 1)) return nullptr;
  const __m128i len = _mm_set1_epi8(static_cast<char>(e + 1));
  const __m128i at = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int k = 0; k < 4; ++k) {
    const __m128i keep = _mm_cmpgt_epi8(len, _mm_add_epi8(at, _mm_set1_epi8(static_cast<char>(16 * k))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&block[2 * k]), _mm_and_si128(v[k], keep));
  }
  return p + e + 1;
#else
  (void)p, (void)end, (void)block;
  return nullptr;
#endif
}

}  // namespace tharvik::map_generator::json_scan
