// Reading custom_map.json: the builder that parses the file into the module's tables, and
// the load with its printed outcome.
#include <simdjson.h>
#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "world/json_scan.h"
#include "world/map_internal.h"

namespace tharvik::map_generator {

namespace od = simdjson::ondemand;
using namespace internal;
using namespace json_scan;

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(simdjson::error_code e) { throw LoadError(simdjson::error_message(e)); }

template <class T>
T take(simdjson::simdjson_result<T>&& r) {
  T v;
  if (auto e = std::move(r).get(v)) fail(e);
  return v;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Three whole numbers separated by commas, each with optional blanks around it and an optional
// sign, each within the int range; one pass over the text.
bool parse_key_slow(std::string_view key, Position& p) {
  const char* c = key.data();
  const char* const end = c + key.size();
  int* out[3] = {&p.x, &p.y, &p.z};
  for (int part = 0; part < 3; ++part) {
    while (c < end && is_blank(*c)) ++c;
    bool neg = false;
    if (c < end && (*c == '+' || *c == '-')) neg = *c++ == '-';
    const char* digits = c;
    std::int64_t v = 0;
    while (c < end && *c >= '0' && *c <= '9') {
      v = v * 10 + (*c++ - '0');
      if (v > 2147483648LL) return false;
    }
    if (c == digits) return false;
    if (neg) v = -v;
    if (v > 2147483647LL) return false;
    *out[part] = static_cast<int>(v);
    while (c < end && is_blank(*c)) ++c;
    if (part < 2) {
      if (c == end || *c != ',') return false;
      ++c;
    }
  }
  return c == end;
}

// The common form first: three runs of 1 to 9 digits, the first two followed by a comma, the
// last by the key's end; anything else (blanks, signs, longer numbers) goes to the full reader.
inline bool parse_key(std::string_view key, Position& p) {
  const char* c = key.data();
  const char* const end = c + key.size();
  int v[3];
  for (int part = 0; part < 3; ++part) {
    const char* const digits = c;
    unsigned n = 0;
    while (c < end && static_cast<unsigned>(*c - '0') <= 9) n = n * 10 + static_cast<unsigned>(*c++ - '0');
    if (c == digits || c - digits > 9) return parse_key_slow(key, p);
    v[part] = static_cast<int>(n);
    if (part < 2) {
      if (c == end || *c != ',') return parse_key_slow(key, p);
      ++c;
    }
  }
  if (c != end) return parse_key_slow(key, p);
  p = {v[0], v[1], v[2]};
  return true;
}

// The last key read in full: in a map written row by row only x changes from one key to the
// next, so a key of the same length, with the same text from the first comma on and digits
// before it, is read from its x alone.
struct LastKey {
  alignas(16) char text[16] = {};
  unsigned len = ~0u;      // none yet: no key is this long
  unsigned x_len = 0;
  unsigned x_bytes = 0;    // bit mask of the bytes of x
  unsigned tail_bytes = 0; // bit mask of the bytes from the first comma to the end
  int y = 0, z = 0;
};

// A run of 1 to 8 digits read as one word: `k` has 8 readable bytes.
inline int digits_value(const char* k, unsigned len) {
  std::uint64_t w;
  std::memcpy(&w, k, 8);
  // The digits moved to the top bytes (the first, most significant, lowest), zeros below.
  w = (w << (8 * (8 - len))) & 0x0F0F0F0F0F0F0F0FULL;
  w = w * 10 + (w >> 8);
  w = (((w & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((w >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
  return static_cast<int>(w);
}

#if defined(__SSE2__)
// One bit per byte of v that is a digit.
inline unsigned digit_mask(__m128i v) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
}
#endif

// parse_key for a key in the read window, whose 24 bytes from its start are readable: the
// common form (at most 16 bytes, three runs of 1 to 8 digits, two commas) is read without a
// loop, since the lengths of the numbers change from key to key and a loop's exit would be
// guessed wrong three times a tile. Anything else goes to parse_key. Out of line: in a map
// written row by row it reads one key a row, the others taking the last one's y and z.
[[gnu::noinline]] bool parse_window_key_full(std::string_view key, Position& p, LastKey& last) {
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const std::size_t n = key.size();
  if (n >= 5 && n <= 16) {
    const char* k = key.data();
    const __m128i v = load16(k);
    const unsigned digit = digit_mask(v);
    const unsigned lim = (1u << n) - 1u;
    const unsigned comma = byte_mask(v, ',') & lim;
    const unsigned second = comma & (comma - 1u);
    const unsigned c1 = static_cast<unsigned>(__builtin_ctz(comma | (1u << 16)));
    const unsigned c2 = static_cast<unsigned>(__builtin_ctz(second | (1u << 16)));
    const unsigned len[3] = {c1, c2 - c1 - 1u, static_cast<unsigned>(n) - c2 - 1u};
    if (((digit | comma) & lim) == lim && second && !(second & (second - 1u)) && len[0] - 1u < 8u &&
        len[1] - 1u < 8u && len[2] - 1u < 8u) {
      p = {digits_value(k, len[0]), digits_value(k + c1 + 1u, len[1]), digits_value(k + c2 + 1u, len[2])};
      _mm_store_si128(reinterpret_cast<__m128i*>(last.text), v);
      last.len = static_cast<unsigned>(n);
      last.x_len = c1;
      last.x_bytes = (1u << c1) - 1u;
      last.tail_bytes = lim & ~last.x_bytes;
      last.y = p.y;
      last.z = p.z;
      return true;
    }
  }
#else
  (void)last;
#endif
  return parse_key(key, p);
}

// parse_window_key_full, first trying the last key's y and z: a key of its length with the same
// text from the comma on and digits before it (then the common form, with that y and z).
inline bool parse_window_key(std::string_view key, Position& p, LastKey& last) {
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (key.size() == last.len) {
    const __m128i v = load16(key.data());
    const unsigned digit = digit_mask(v);
    const unsigned same = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(last.text)))));
    if ((digit & last.x_bytes) == last.x_bytes && (same & last.tail_bytes) == last.tail_bytes) {
      p = {digits_value(key.data(), last.x_len), last.y, last.z};
      return true;
    }
  }
#endif
  return parse_window_key_full(key, p, last);
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

inline bool plain_json_text(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Collects members kept as JSON text into one object text, for the tiles read through
// simdjson (the plain scan's tiles write theirs in place: see keep_plain).
struct KeptMembers {
  void add(std::string_view key, std::string_view raw) {
    if (!plain_json_text(key)) {
      std::string k;
      append_json_string(k, key);
      put(len_ == 0 ? '{' : ',', k, raw, false);
      return;
    }
    put(len_ == 0 ? '{' : ',', key, raw, true);
  }
  bool empty() const { return len_ == 0; }
  void clear() { len_ = 0; }
  // The object text, closed; the members stay until cleared.
  std::string_view closed() {
    reserve(len_ + 1);
    buf_[len_] = '}';
    return {buf_.get(), len_ + 1};
  }

 private:
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    const std::size_t cap = std::max<std::size_t>(n, cap_ * 2 + 64);
    auto b = std::make_unique<char[]>(cap);
    if (len_) std::memcpy(b.get(), buf_.get(), len_);
    buf_ = std::move(b);
    cap_ = cap;
  }
  // sep, then the key (quoted here when `quote`), ':' and the raw value.
  void put(char sep, std::string_view key, std::string_view raw, bool quote) {
    reserve(len_ + key.size() + raw.size() + 5);
    char* o = buf_.get() + len_;
    *o++ = sep;
    if (quote) *o++ = '"';
    std::memcpy(o, key.data(), key.size());
    o += key.size();
    if (quote) *o++ = '"';
    *o++ = ':';
    std::memcpy(o, raw.data(), raw.size());
    o += raw.size();
    len_ = static_cast<std::size_t>(o - buf_.get());
  }
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0, cap_ = 0;
};


// -- the file scanner ---------------------------------------------------------------------------
// The map is one large object whose values are small tile objects, most of them repeated
// verbatim. It is read with a scanner of its own rather than simdjson's on-demand walk, whose
// index of every structural character costs four bytes each of fresh memory: the scanner
// checks the outer structure itself, reads plain tile objects itself, and hands anything else
// (escapes, non-ASCII text, nested kept values, exponents) to simdjson as a snippet. Every
// byte is thus checked by one of the two, or is a verbatim repeat of a text already checked.

// The first byte from p on that is no digit (end when all are). Eight bytes a step: the window
// the scanner reads has readable padding past `end`, and bytes from `end` on count as no digit.
inline const char* digits_end(const char* p, const char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (;; p += 8) {
    if (p >= end) return end;
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // A byte is a digit when its high half is 3 and its low half below 10: x is zero there.
    const std::uint64_t x = ((v & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL) |
                            (((v & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0x1010101010101010ULL);
    std::uint64_t stop = (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x) & 0x8080808080808080ULL;
    if (end - p < 8) stop |= std::uint64_t{0x80} << (8 * (end - p));
    if (stop) return p + (__builtin_ctzll(stop) >> 3);
  }
#else
  while (p < end && *p >= '0' && *p <= '9') ++p;
  return p;
#endif
}

// Just past a JSON number starting at p in its plain forms (no exponent, at most 18 digits);
// null for any other text, which the full reader then judges.
inline const char* plain_number_end(const char* p, const char* end, bool& is_int, bool& nonzero) {
  const char* c = p;
  if (c < end && *c == '-') ++c;
  nonzero = false;
  if (c >= end) return nullptr;
  std::ptrdiff_t digits;
  if (*c == '0') {
    ++c, digits = 1;
    if (c < end && *c >= '0' && *c <= '9') return nullptr;
  } else if (*c >= '1' && *c <= '9') {
    const char* e = digits_end(c + 1, end);
    digits = e - c;
    nonzero = true;
    c = e;
  } else {
    return nullptr;
  }
  is_int = true;
  if (c < end && *c == '.') {
    is_int = false;
    const char* f = ++c;
    c = digits_end(c, end);
    if (c == f) return nullptr;
    digits += c - f;
    for (const char* d = f; d < c && !nonzero; ++d) nonzero = *d != '0';
  }
  if (c < end && (*c == 'e' || *c == 'E')) return nullptr;
  if (digits > 18) return nullptr;
  return c;
}

// Just past the literal `word` at p, or null.
inline const char* literal_end(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
  return p + word.size();
}

// skip_ws for the scanner: a tile's members mostly stand one blank or none apart, so the byte
// at p is looked at first. Reading it is safe at `end` too (the padding, or the text after the
// tile object), and a byte above the blanks at `end` still answers `end`.
inline const char* skip_blanks(const char* p, const char* end) {
  if (static_cast<unsigned char>(*p) > ' ') return p;
  if (*p == ' ' && end - p > 1 && static_cast<unsigned char>(p[1]) > ' ') return p + 1;
  return skip_ws(p, end);
}

// The separators of a tile object, as its members are mostly written (`"k": v, "k2"` or
// `"k":v,"k2"`) checked first, the rest through skip_blanks. Bytes at and past `end` may be
// read (see skip_blanks), and an answer past `end` is refused by the caller as `end` is.

// From just past a member's name: its value's first byte, or null without a ':'.
inline const char* value_start(const char* p, const char* end) {
  if (*p == ':') {
    if (static_cast<unsigned char>(p[1]) > ' ') return p + 1;
    if (p[1] == ' ' && static_cast<unsigned char>(p[2]) > ' ') return p + 2;
  }
  p = skip_blanks(p, end);
  if (p >= end || *p != ':') return nullptr;
  return skip_blanks(p + 1, end);
}

// From just past a value in an object or list closed by `close`: the next value's first byte
// after a ',' (more = true), or just past `close` (more = false); null for anything else.
inline const char* after_value(const char* p, const char* end, char close, bool& more) {
  if (*p == ',') {
    more = true;
    if (static_cast<unsigned char>(p[1]) > ' ') return p + 1;
    if (p[1] == ' ' && static_cast<unsigned char>(p[2]) > ' ') return p + 2;
    return skip_blanks(p + 1, end);
  }
  p = skip_blanks(p, end);
  if (p >= end) return nullptr;
  if (*p == close) {
    more = false;
    return p + 1;
  }
  if (*p != ',') return nullptr;
  more = true;
  return skip_blanks(p + 1, end);
}

// plain_string_end for the scanner, whose texts are mostly shorter than 16 bytes: the first 16
// are judged without first masking off those from `end` on (none of them is taken past it).
[[gnu::always_inline]] inline const char* text_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i v = load16(p);
  const unsigned quote = byte_mask(v, '"');
  if (quote) {
    const unsigned at = static_cast<unsigned>(__builtin_ctz(quote));
    if (at < end - p) {
      const unsigned odd =
          byte_mask(v, '\\') | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
      return (odd & ((1u << at) - 1u)) ? nullptr : p + at;
    }
  }
#endif
  return plain_string_end(p, end);
}

// Which member of the format a plain member is, when it has the format's type for it; the
// others are kept as read.
enum class PlainKind : std::uint8_t { kept, base, overlays, safe_zone, is_indoor, physics, mob };

// Whether a member's name is `name` (compared as a few words, without a call).
template <std::size_t N>
inline bool is_name(std::string_view k, const char (&name)[N]) {
  return k.size() == N - 1 && std::memcmp(k.data(), name, N - 1) == 0;
}

// The member of the format a key names, for a text value and for a boolean or number.
inline PlainKind text_kind(std::string_view k) {
  if (is_name(k, "base")) return PlainKind::base;
  if (is_name(k, "mob")) return PlainKind::mob;
  return PlainKind::kept;
}
inline PlainKind flag_kind(std::string_view k) {
  if (is_name(k, "safe_zone")) return PlainKind::safe_zone;
  if (is_name(k, "is_indoor")) return PlainKind::is_indoor;
  return PlainKind::kept;
}

// One member of a tile object in its plain form, as the scanner read it (plain data, filled
// field by field: a tile has a few of them and they are scanned by the million).
struct PlainMember {
  std::string_view key;
  std::string_view raw;  // the value's text; a string's content lies inside its quotes
  od::json_type type;
  PlainKind kind;        // found once here, so that the tile's reading asks no name again
  bool flag;             // a boolean's value, or a number's truth
  std::uint32_t first;   // overlays: their first scanned name; physics: its record
  std::uint32_t count;   // overlays: how many
  std::string_view text() const { return raw.substr(1, raw.size() - 2); }
};

// Reads the tile object opening at p when all of it is in the plain forms: members whose names
// and texts are printable ASCII without escapes; texts, plain numbers, true, false, null;
// "overlays" as a list of texts and "physics" as an object of a boolean "w" and numbers "d"
// and "s". Answers just past its end, or null when the object is anything else (including
// broken), leaving it to the full reader. As the outer scan, it reads up to 16 bytes past
// `end` (the read window's padding, or the window's own text after the object).
struct PlainTileScanner {
  std::vector<PlainMember> members;
  // Overlay names and physics records of the tile, the first `names_n` and `physics_n`: kept
  // as counts, since whether a tile has any changes from tile to tile and a clear() of a
  // vector asks it.
  std::vector<std::string_view> names;
  std::vector<TilePhysics> physics;
  std::size_t names_n = 0, physics_n = 0;

  const char* scan(const char* p, const char* end) {
    members.clear();
    names_n = physics_n = 0;
    p = skip_blanks(p + 1, end);
    if (p < end && *p == '}') return p + 1;
    for (;;) {
      if (p >= end || *p != '"') return nullptr;
      const char* ke = text_end(p + 1, end);
      if (!ke) return nullptr;
      PlainMember& m = members.emplace_back();
      m.key = std::string_view(p + 1, static_cast<std::size_t>(ke - p - 1));
      m.flag = false;
      m.first = m.count = 0;
      p = value_start(ke + 1, end);
      if (!p || p >= end) return nullptr;
      const char* vb = p;
      switch (*p) {
        case '"': {
          const char* se = text_end(p + 1, end);
          if (!se) return nullptr;
          m.type = od::json_type::string;
          m.kind = text_kind(m.key);
          p = se + 1;
          break;
        }
        case 't':
          m.type = od::json_type::boolean;
          m.kind = flag_kind(m.key);
          m.flag = true;
          if (!(p = literal_end(p, end, "true"))) return nullptr;
          break;
        case 'f':
          m.type = od::json_type::boolean;
          m.kind = flag_kind(m.key);
          if (!(p = literal_end(p, end, "false"))) return nullptr;
          break;
        case 'n':
          m.type = od::json_type::null;
          m.kind = PlainKind::kept;
          if (!(p = literal_end(p, end, "null"))) return nullptr;
          break;
        case '[':
          if (!is_name(m.key, "overlays") || !(p = scan_names(p, end, m))) return nullptr;
          m.kind = PlainKind::overlays;
          break;
        case '{':
          if (!is_name(m.key, "physics")) return nullptr;
          m.first = static_cast<std::uint32_t>(physics_n);
          if (physics_n == physics.size()) physics.emplace_back();
          physics[physics_n] = TilePhysics{};
          if (!(p = scan_physics(p, end, physics[physics_n++]))) return nullptr;
          m.type = od::json_type::object;
          m.kind = PlainKind::physics;
          break;
        default: {
          bool is_int;
          p = plain_number_end(p, end, is_int, m.flag);
          if (!p) return nullptr;
          m.type = od::json_type::number;
          m.kind = flag_kind(m.key);
        }
      }
      m.raw = std::string_view(vb, static_cast<std::size_t>(p - vb));
      bool more;
      p = after_value(p, end, '}', more);
      if (!p || !more) return p;
    }
  }

 private:
  const char* scan_names(const char* p, const char* end, PlainMember& m) {
    m.type = od::json_type::array;
    m.first = static_cast<std::uint32_t>(names_n);
    m.count = 0;
    p = skip_blanks(p + 1, end);
    if (p < end && *p == ']') return p + 1;
    for (;;) {
      if (p >= end || *p != '"') return nullptr;
      const char* se = text_end(p + 1, end);
      if (!se) return nullptr;
      if (names_n == names.size()) names.emplace_back();
      names[names_n++] = std::string_view(p + 1, static_cast<std::size_t>(se - p - 1));
      ++m.count;
      bool more;
      p = after_value(se + 1, end, ']', more);
      if (!p || !more) return p;
    }
  }

  static const char* scan_physics(const char* p, const char* end, TilePhysics& ph) {
    p = skip_blanks(p + 1, end);
    if (p < end && *p == '}') return p + 1;
    for (;;) {
      if (p >= end || *p != '"') return nullptr;
      const char* ke = text_end(p + 1, end);
      if (!ke || ke - p != 2) return nullptr;
      const char k = p[1];
      p = value_start(ke + 1, end);
      if (!p || p >= end) return nullptr;
      ph.empty = false;
      if (k == 'w') {
        if (*p == 't') p = literal_end(p, end, "true"), ph.w = true;
        else if (*p == 'f') p = literal_end(p, end, "false"), ph.w = false;
        else return nullptr;
        if (!p) return nullptr;
      } else if (k == 'd' || k == 's') {
        // simdjson reads "-0" as a floating-point number: the full reader decides it.
        if (end - p >= 2 && p[0] == '-' && p[1] == '0') return nullptr;
        bool is_int, nonzero;
        const char* ne = plain_number_end(p, end, is_int, nonzero);
        if (!ne) return nullptr;
        double d = 0;
        if (is_int && ne - p <= 15) {
          // A whole number of at most 15 digits is exact as a double, as from_chars gives it.
          std::int64_t v = 0;
          for (const char* c = *p == '-' ? p + 1 : p; c < ne; ++c) v = v * 10 + (*c - '0');
          d = static_cast<double>(*p == '-' ? -v : v);
        } else if (std::from_chars(p, ne, d).ptr != ne) {
          return nullptr;
        }
        if (k == 'd') ph.d = d, ph.d_is_int = is_int;
        else ph.s = d, ph.s_is_int = is_int;
        p = ne;
      } else {
        return nullptr;
      }
      bool more;
      p = after_value(p, end, '}', more);
      if (!p || !more) return p;
    }
  }
};


// A text of at most 64 bytes as eight words, zeros after its end: compared and hashed without a
// loop or a call, whatever its length (tile objects are mostly that short, of varying lengths).
struct TextBlock {
  static constexpr std::size_t SIZE = 64;
  std::uint64_t w[8];
  static TextBlock of(std::string_view t) {
    TextBlock b{};
    std::memcpy(b.w, t.data(), t.size());
    return b;
  }
  bool operator==(const TextBlock& o) const {
#if defined(__SSE2__)
    __m128i eq = _mm_set1_epi8(-1);
    for (int k = 0; k < 4; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&w[2 * k]));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&o.w[2 * k]));
      eq = _mm_and_si128(eq, _mm_cmpeq_epi8(a, b));
    }
    return _mm_movemask_epi8(eq) == 0xFFFF;
#else
    std::uint64_t d = 0;
    for (int i = 0; i < 8; ++i) d |= w[i] ^ o.w[i];
    return d == 0;
#endif
  }
  // Four independent rounds, then one that joins them.
  std::uint64_t hash(std::size_t n) const {
    const std::uint64_t a = mum(w[0] ^ 0xA0761D6478BD642FULL, w[1] ^ 0xE7037ED1A0B428DBULL);
    const std::uint64_t b = mum(w[2] ^ 0x8EBC6AF09C88C6E3ULL, w[3] ^ 0x589965CC75374CC3ULL);
    const std::uint64_t c = mum(w[4] ^ 0x1D8E4E27C47D124FULL, w[5] ^ 0x243F6A8885A308D3ULL);
    const std::uint64_t d = mum(w[6] ^ 0x13198A2E03707344ULL, w[7] ^ 0xA4093822299F31D0ULL);
    return mum(a ^ c ^ 0x082EFA98EC4E6C89ULL, b ^ d ^ n);
  }
};

// Texts filed by a fast hash of the text. A slot holds the header and the text's length and
// place, so that what a lookup answers comes with the slot; the text itself, read only to
// confirm the match, is fetched alongside rather than before. With BLOCKS, texts of up to
// TextBlock::SIZE bytes are kept as blocks, and their callers hash and compare them as such.
template <class Header, bool BLOCKS = false>
class TextTable {
 public:
  // Finds the header of `text`; without one, `slot` is where insert files it. With BLOCKS,
  // `block` is the text as a block when it is short enough for one.
  bool find(std::string_view text, std::uint64_t hash, Header& out, std::size_t& slot,
            const TextBlock* block = nullptr) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& sl = slots_[i];
      if (sl.at == NONE) {
        slot = i;
        return false;
      }
      if (sl.tag != tag || sl.len != text.size()) continue;
      if (BLOCKS && text.size() <= TextBlock::SIZE) {
        if (blocks_[sl.at] == *block) {
          out = sl.head;
          return true;
        }
        continue;
      }
      if (text.empty() || std::memcmp(texts_.data() + sl.at, text.data(), text.size()) == 0) {
        out = sl.head;
        return true;
      }
    }
  }
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  void insert(std::size_t slot, std::uint64_t hash, std::string_view text, const Header& h,
              const TextBlock* block = nullptr) {
    // The limit as it stood when each text was filed with its header and length.
    if (filed_ + HEAD + text.size() + 4 > 0xFFFFFFF0u) throw LoadError("too much tile text");
    filed_ = (filed_ + HEAD + text.size() + 3) & ~std::size_t{3};
    std::size_t at;
    if (BLOCKS && text.size() <= TextBlock::SIZE) {
      at = blocks_.size();
      blocks_.push_back(*block);
    } else {
      at = texts_.size();
      texts_.insert(texts_.end(), text.begin(), text.end());
    }
    slots_[slot] = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(text.size()),
                    static_cast<std::uint32_t>(at), h};
    ++count_;
  }
  void clear() {
    texts_.clear();
    blocks_.clear();
    slots_.clear();
    count_ = 0;
    filed_ = 0;
  }

 private:
  static constexpr std::size_t HEAD = sizeof(Header) + 4;
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t len = 0;
    std::uint32_t at = NONE;  // text offset, or block index
    Header head{};
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& sl : old) {
      if (sl.at == NONE) continue;
      const std::uint64_t hash = BLOCKS && sl.len <= TextBlock::SIZE ? blocks_[sl.at].hash(sl.len)
                                                                     : hash_text({texts_.data() + sl.at, sl.len});
      std::size_t i = hash & mask;
      while (slots_[i].at != NONE) i = (i + 1) & mask;
      slots_[i] = sl;
    }
  }
  std::vector<char> texts_;
  std::vector<TextBlock> blocks_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t filed_ = 0;
};

// The hash a TextTable with blocks files `text` by; `block` becomes the text as a block when it
// is short enough for one.
inline std::uint64_t block_text_hash(std::string_view text, TextBlock& block) {
  if (text.size() > TextBlock::SIZE) return hash_text(text);
  block = TextBlock::of(text);
  return block.hash(text.size());
}

}  // namespace

struct MapBuilder {
  MapState& s;
  std::vector<std::uint32_t> ids_tmp;
  std::size_t file_size = 0;
  od::document* cur_doc = nullptr;  // the document being read, for the extent of kept values
  KeptMembers kept;                  // reused from tile to tile

  // Reads a value through to check it (on-demand would skip it unread) and answers its JSON
  // text, to be kept as read.
  void check_value(od::value v) {
    switch (take(v.type())) {
      case od::json_type::object:
        for (auto f : take(v.get_object())) {
          od::field fl = take(std::move(f));
          take(fl.unescaped_key());
          check_value(fl.value());
        }
        break;
      case od::json_type::array:
        for (auto e : take(v.get_array())) check_value(take(std::move(e)));
        break;
      case od::json_type::string: take(v.get_string()); break;
      case od::json_type::number: take(v.get_double()); break;
      case od::json_type::boolean: take(v.get_bool()); break;
      case od::json_type::null:
        if (!take(v.is_null())) fail(simdjson::INCORRECT_TYPE);
        break;
    }
  }
  std::string_view raw_of(od::value v) { return raw_of(v, take(v.type())); }
  // The same for a value whose type is known.
  std::string_view raw_of(od::value v, od::json_type t) {
    const std::string_view tok = v.raw_json_token();
    switch (t) {
      case od::json_type::string: take(v.get_string()); return trim_right(tok);
      case od::json_type::number: take(v.get_double()); return trim_right(tok);
      case od::json_type::boolean: take(v.get_bool()); return trim_right(tok);
      default: break;
    }
    check_value(v);
    if (t != od::json_type::object && t != od::json_type::array) return trim_right(tok);
    const char* end = take(cur_doc->current_location());
    return trim_right(std::string_view(tok.data(), static_cast<std::size_t>(end - tok.data())));
  }

  explicit MapBuilder(MapState& st) : s(st) {}

  void reset() {
    s.names.clear();
    s.lists.clear();
    s.physics.clear();
    s.extra_text.release();
    decltype(s.rares)().swap(s.rares);
    s.map_data.entries_.clear();
    s.map_data.entries_.shrink_to_fit();
    s.mob_spawns.clear();
    reset_spawn_points(s.spawn_points);
    s.index.clear();
    s.far_index.clear();
    s.tile_data.clear();
  }

  TilePhysics read_physics(od::object obj, std::string_view& raw_keep, std::string& raw_buf) {
    TilePhysics p;
    bool odd = false;
    KeptMembers rebuilt;  // the whole object, rebuilt only when a member is not of the format
    for (auto field_r : obj) {
      od::field f = take(std::move(field_r));
      std::string_view k = take(f.unescaped_key());
      p.empty = false;
      od::value v = f.value();
      od::json_type t = take(v.type());
      std::string_view tok = trim_right(v.raw_json_token());
      bool canonical = false;
      if (k == "w" && t == od::json_type::boolean) {
        p.w = take(v.get_bool());
        canonical = true;
      } else if ((k == "d" || k == "s") && t == od::json_type::number) {
        od::number n = take(v.get_number());
        const bool is_int = n.get_number_type() != od::number_type::floating_point_number;
        const double d = n.as_double();
        if (k == "d") {
          p.d = d;
          p.d_is_int = is_int;
        } else {
          p.s = d;
          p.s_is_int = is_int;
        }
        canonical = true;
      }
      if (!canonical) {
        odd = true;
        // A numeric "w" still decides walkability, as truthiness would. Anything else is read
        // through (raw_of) so that a broken value is refused rather than kept as its text.
        if (k == "w" && t == od::json_type::number) {
          p.w = take(v.get_double()) != 0.0;
          rebuilt.add(k, tok);
        } else {
          rebuilt.add(k, raw_of(v, t));
        }
      } else {
        rebuilt.add(k, tok);
      }
    }
    if (odd) {
      raw_buf = rebuilt.closed();
      raw_keep = raw_buf;
    }
    return p;
  }

  void read_tile(od::object obj, MapTile& tile) {
    std::uint32_t mob = NONE;
    kept.clear();
    std::string physics_raw;
    for (auto field_r : obj) {
      od::field f = take(std::move(field_r));
      std::string_view k = take(f.unescaped_key());
      od::value v = f.value();
      od::json_type t = take(v.type());
      bool keep = true;
      switch (k.size()) {
        case 4:
          if (k == "base" && t == od::json_type::string) {
            const std::uint32_t id = s.names.intern(take(v.get_string()));
            if (id >= MapTile::NO_BASE) throw LoadError("too many different names");
            tile.set_base(id);
            keep = false;
          }
          break;
        case 8:
          if (k == "overlays" && t == od::json_type::array) {
            od::array arr = take(v.get_array());
            ids_tmp.clear();
            // The texts are the tile's objects; once an element is something else, the whole
            // list is also kept as read.
            std::string odd;
            std::size_t count = 0;
            for (auto el_r : arr) {
              od::value el = take(std::move(el_r));
              od::json_type et = take(el.type());
              if (et != od::json_type::string && odd.empty()) {
                odd.push_back('[');
                for (std::size_t i = 0; i < ids_tmp.size(); ++i) {
                  if (i) odd += ',';
                  append_json_string(odd, s.names.view(ids_tmp[i]));
                }
              }
              if (!odd.empty() && count) odd += ',';
              ++count;
              if (et == od::json_type::string) {
                ids_tmp.push_back(s.names.intern(take(el.get_string())));
                if (!odd.empty()) append_json_string(odd, s.names.view(ids_tmp.back()));
              } else {
                odd += raw_of(el);
              }
            }
            tile.overlays_ = s.lists.intern(ids_tmp, s.names);
            keep = false;
            if (!odd.empty()) {
              odd += ']';
              kept.add(k, odd);
            }
          }
          break;
        case 9:
          if ((t == od::json_type::boolean || t == od::json_type::number) &&
              (k == "safe_zone" || k == "is_indoor")) {
            // A number is kept as read but still counts by its truth, as for "w".
            std::string_view tok = trim_right(v.raw_json_token());
            const bool b = t == od::json_type::boolean ? take(v.get_bool()) : take(v.get_double()) != 0.0;
            if (t == od::json_type::number) kept.add(k, tok);
            if (k == "safe_zone") {
              tile.set_flags((tile.flags() & ~MapTile::SAFE) | MapTile::HAS_SAFE | (b ? 0u + MapTile::SAFE : 0u));
            } else {
              tile.set_flags((tile.flags() & ~MapTile::INDOOR) | MapTile::HAS_INDOOR | (b ? 0u + MapTile::INDOOR : 0u));
            }
            keep = false;
          }
          break;
        case 7:
          if (k == "physics" && t == od::json_type::object) {
            std::string_view raw_keep;
            TilePhysics p = read_physics(take(v.get_object()), raw_keep, physics_raw);
            tile.physics_ = s.physics.intern(p);
            if (!raw_keep.empty()) kept.add(k, raw_keep);
            keep = false;
          }
          break;
        case 3:
          if (k == "mob" && t == od::json_type::string) {
            mob = s.names.intern(take(v.get_string()));
            keep = false;
          }
          break;
        default: break;
      }
      if (keep) kept.add(k, raw_of(v, t));
    }
    finish_tile(tile, mob, kept.empty() ? NONE : file_kept(kept.closed()));
  }

  // Whether a plain member is one of the format's, of its type (the rest is kept as read).
  static bool known(const PlainMember& m) { return m.kind != PlainKind::kept; }
  // Whether its text is kept: a number is kept as read but still counts by its truth, as for "w".
  static bool kept_plain(const PlainMember& m) { return !known(m) || m.type == od::json_type::number; }

  // Tiles whose members of the format are the same give the same tile fields and tile data,
  // whatever else they keep: that part is looked up by its text, and only a new one is read.
  // As for whole texts, the lookup stops when most turn out to be new.
  struct KnownPart {
    std::uint32_t base_flags, overlays, physics, mob, data;
  };
  TextTable<KnownPart> knowns;
  std::string known_text;
  bool use_known_cache = true;
  std::size_t known_seen = 0, known_misses = 0;

  // The tile as the plain scanner read it, by the same rules as read_tile; answers its tile
  // data record.
  std::uint32_t apply_plain(MapTile& tile) {
    // The part's text: the file's own when its members of the format stand together (as
    // nearly always), else built from them with separators no plain text holds.
    const PlainMember* first = nullptr;
    const PlainMember* last = nullptr;
    bool together = true, gap = false;
    // The kept members' text, each with its separator, and that of all of them. Which members
    // are kept changes from tile to tile, so this pass takes no branch on it.
    std::size_t kept_size = 0, all_size = 0;
    for (const PlainMember& m : plain.members) {
      const bool k = known(m);
      const std::size_t size = m.key.size() + m.raw.size() + 4;
      kept_size += kept_plain(m) ? size : 0;
      all_size += size;
      together &= !(k && first && gap);
      first = k && !first ? &m : first;
      last = k ? &m : last;
      gap = k ? gap : first != nullptr;
    }
    std::string_view part;
    if (use_known_cache && first) {
      if (together) {
        const char* b = first->key.data() - 1;  // its opening quote
        part = std::string_view(b, static_cast<std::size_t>(last->raw.data() + last->raw.size() - b));
      } else {
        known_text.clear();
        for (const PlainMember& m : plain.members) {
          if (!known(m)) continue;
          known_text.append(m.key);
          known_text.push_back('\0');
          known_text.append(m.raw);
          known_text.push_back('\0');
        }
        part = known_text;
      }
    }
    const std::uint64_t hash = use_known_cache ? hash_text(part) : 0;
    if (use_known_cache) knowns.prefetch(hash);  // its slot is fetched while the rest is kept
    const std::uint32_t extra = kept_size ? keep_plain(kept_size + 1, all_size) : NONE;
    KnownPart kp{};
    std::size_t slot = 0;
    if (use_known_cache && knowns.find(part, hash, kp, slot)) {
      tile.base_flags_ = kp.base_flags;
      tile.overlays_ = kp.overlays;
      tile.physics_ = kp.physics;
    } else {
      kp.mob = apply_known(tile);
      kp.data = data_for(tile);
      if (use_known_cache) {
        kp.base_flags = tile.base_flags_;
        kp.overlays = tile.overlays_;
        kp.physics = tile.physics_;
        knowns.insert(slot, hash, part, kp);
        ++known_misses;
      }
    }
    if (use_known_cache && ++known_seen % 8192 == 0) {
      if (known_misses * 2 > 8192) {
        use_known_cache = false;
        knowns.clear();
      }
      known_misses = 0;
    }
    finish_tile(tile, kp.mob, extra);
    return kp.data;
  }

  // The members of the format, member by member; answers the creature's name id.
  std::uint32_t apply_known(MapTile& tile) {
    std::uint32_t mob = NONE;
    for (const PlainMember& m : plain.members) {
      switch (m.kind) {
        case PlainKind::kept: break;
        case PlainKind::base: {
          const std::uint32_t id = s.names.intern(m.text());
          if (id >= MapTile::NO_BASE) throw LoadError("too many different names");
          tile.set_base(id);
          break;
        }
        case PlainKind::overlays:
          ids_tmp.clear();
          for (std::uint32_t i = 0; i < m.count; ++i) ids_tmp.push_back(s.names.intern(plain.names[m.first + i]));
          tile.overlays_ = s.lists.intern(ids_tmp, s.names);
          break;
        case PlainKind::safe_zone:
          tile.set_flags((tile.flags() & ~MapTile::SAFE) | MapTile::HAS_SAFE | (m.flag ? 0u + MapTile::SAFE : 0u));
          break;
        case PlainKind::is_indoor:
          tile.set_flags((tile.flags() & ~MapTile::INDOOR) | MapTile::HAS_INDOOR | (m.flag ? 0u + MapTile::INDOOR : 0u));
          break;
        case PlainKind::physics: tile.physics_ = s.physics.intern(plain.physics[m.first]); break;
        case PlainKind::mob: mob = s.names.intern(m.text()); break;
      }
    }
    return mob;
  }

  // Room for a kept text of `len` bytes in extra_text, after its length; `at` is where the
  // length went. `over` more bytes may be written past the text and are then given back.
  char* kept_room(std::size_t len, std::size_t over, std::uint32_t& at) {
    if (s.extra_text.capacity() == 0) {
      // Address space only, as for the entries: a map whose tiles keep members keeps many.
      reserve_huge(s.extra_text, file_size / 3 + 64);
    }
    const std::size_t size = s.extra_text.size();
    if (size + 4 + len >= 0xFFFFFFFFu) throw LoadError("too much kept tile data");
    char* o = s.extra_text.extend(4 + len + over);
    s.extra_text.shrink_by(over);
    const auto len32 = static_cast<std::uint32_t>(len);
    std::memcpy(o, &len32, 4);
    at = static_cast<std::uint32_t>(size);
    return o + 4;
  }
  // Files a kept object text; answers its place.
  std::uint32_t file_kept(std::string_view text) {
    std::uint32_t at;
    std::memcpy(kept_room(text.size(), 0, at), text.data(), text.size());
    return at;
  }
  // Files the kept members of the tile the plain scan read (an object text of `len` bytes; all
  // its members take `all` bytes), written in place; answers its place. Every member is
  // written and only a kept one stays, so that no branch asks which are kept. Keys and values
  // lie in the read window, so 32 bytes of each are copied at once (the window's padding keeps
  // them readable past its end).
  std::uint32_t keep_plain(std::size_t len, std::size_t all) {
    std::uint32_t at;
    char* o = kept_room(len, all + 32, at);
    auto copy = [](char*& w, std::string_view t) {
      std::memcpy(w, t.data(), 32);
      if (t.size() > 32) std::memcpy(w + 32, t.data() + 32, t.size() - 32);
      w += t.size();
    };
    char sep = '{';
    for (const PlainMember& m : plain.members) {
      char* w = o;
      *w++ = sep;
      *w++ = '"';
      copy(w, m.key);
      *w++ = '"';
      *w++ = ':';
      copy(w, m.raw);
      const bool keep = kept_plain(m);
      o = keep ? w : o;
      sep = keep ? ',' : sep;
    }
    *o = '}';
    return at;
  }

  // Files the creature and the kept text (its place in extra_text, or NONE) of a tile just read.
  void finish_tile(MapTile& tile, std::uint32_t mob, std::uint32_t extra) {
    if (mob != NONE || extra != NONE) {
      if (s.rares.capacity() == 0) reserve_huge(s.rares, file_size / 24 + 16);
      tile.rare_ = static_cast<std::uint32_t>(s.rares.size());
      s.rares.push_back({mob, extra});
    }
  }

  void add_spawn(const Position& p, std::string_view mob) {
    s.mob_spawns.push_back({p.x, p.y, p.z, std::string(mob)});
    if (mob.size() >= 4 && mob.substr(mob.size() - 4) == "boss") {
      auto it = s.spawn_points.singles.find(mob);
      if (it == s.spawn_points.singles.end())
        s.spawn_points.singles.emplace(std::string(mob), p);
      else
        it->second = p;
      return;
    }
    auto it = s.spawn_points.lists.find(mob);
    if (it != s.spawn_points.lists.end()) it->second.push_back(p);
  }


  // Painted maps repeat the same few tile objects over and over, so the text of each object
  // is looked up among those already read, and only a new text is read member by member.
  // Equal texts are equal objects, so this changes nothing but the time; when most texts
  // turn out to be new the cache stops.
  bool use_text_cache = true;
  std::size_t tiles_seen = 0, text_misses = 0;
  struct TextHeader {
    MapTile tile;
    std::uint32_t data;  // its tile data record
  };
  TextTable<TextHeader, true> texts;
  std::vector<char> snippet;
  od::parser snippet_parser;
  PlainTileScanner plain;

  // A tile object's text through simdjson, member by member. The snippet is read as deep as it
  // could nest inside the whole file.
  void read_snippet(std::string_view raw, MapTile& tile) {
    if (snippet_parser.capacity() == 0) {
      if (auto e = snippet_parser.allocate(4096, simdjson::DEFAULT_MAX_DEPTH - 1)) fail(e);
    }
    snippet.assign(raw.begin(), raw.end());
    snippet.resize(raw.size() + simdjson::SIMDJSON_PADDING);
    od::document sdoc = take(snippet_parser.iterate(snippet.data(), raw.size(), snippet.size()));
    od::object obj = take(sdoc.get_object());
    cur_doc = &sdoc;
    read_tile(obj, tile);
    const char* rest = nullptr;
    if (!sdoc.current_location().get(rest)) fail(simdjson::TAPE_ERROR);
  }

  // Reads the tile object that fills [p, end) into `tile`; answers its tile data record.
  std::uint32_t read_object(const char* p, const char* end, MapTile& tile) {
    if (plain.scan(p, end) == end) return apply_plain(tile);
    read_snippet(std::string_view(p, static_cast<std::size_t>(end - p)), tile);
    return data_for(tile);
  }

  // The tile and tile data of a tile object's text, read member by member the first time.
  TextHeader tile_from_text(std::string_view raw, std::uint64_t hash, const TextBlock& block) {
    TextHeader h{};
    std::size_t slot;
    if (texts.find(raw, hash, h, slot, &block)) return h;
    ++text_misses;
    h.data = read_object(raw.data(), raw.data() + raw.size(), h.tile);
    texts.insert(slot, hash, raw, h, &block);
    return h;
  }

  // Files a tile at its position; the same position again ("1,2,7" and "1, 2, 7") replaces the
  // earlier tile in its place, as a map assignment would.
  // Answers the entry's index.
  std::uint32_t store(const Position& p, const MapTile& tile, std::uint32_t data) {
    auto& entries = s.map_data.entries_;
    const TileIndex::Cell c = cell_at(p);
    *c.data = data;
    if (*c.entry != NONE) {
      entries[*c.entry].tile = tile;
      replaced_any = true;
      return *c.entry;
    }
    *c.entry = static_cast<std::uint32_t>(entries.size());
    entries.push_back({p, tile});
    return *c.entry;
  }

  // Creatures spawn from the tiles that stand once the file is read: a position written twice
  // gives the later tile's creature (or none) once, in the place the position first took.
  // Each with its position and creature as stored: while no position was written twice these
  // are the ones that stand, and the spawns are made without going back to the entries.
  struct MobEntry {
    std::uint32_t entry, mob;
    Position pos;
  };
  std::vector<MobEntry> mob_entries;  // entries that held a creature, in order
  bool replaced_any = false;
  bool spawns(std::uint32_t mob) const { return mob != NONE && !s.names.view(mob).empty(); }
  void add_spawns() {
    const auto& entries = s.map_data.entries_;
    std::vector<bool> listed(replaced_any ? entries.size() : 0);
    for (const MobEntry& me : mob_entries) {
      if (!replaced_any) {
        add_spawn(me.pos, s.names.view(me.mob));
        continue;
      }
      const std::uint32_t e = me.entry;
      if (listed[e]) continue;
      listed[e] = true;
      const std::uint32_t mob = entries[e].tile.mob_id();
      if (spawns(mob)) add_spawn(entries[e].pos, s.names.view(mob));
    }
  }

  // The file, read a window at a time: the scanner needs only the tile at hand, and a window
  // that stays in the processor's cache is cheaper than the whole file in fresh memory.
  struct Window {
    static constexpr std::size_t PAD = 64;  // readable bytes after the last one (see load16, keep_plain)
    int fd = -1;
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0, len = 0;
    std::uint64_t base = 0;  // file offset of buf[0]
    bool eof = false;

    ~Window() {
      if (fd >= 0) ::close(fd);
    }
    void open(const std::string& path, std::size_t& size) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail(simdjson::IO_ERROR);
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fail(simdjson::IO_ERROR);
      size = static_cast<std::size_t>(st.st_size);
      cap = std::size_t{1} << 20;
      buf = std::make_unique<char[]>(cap + PAD);
      refill(buf.get());
    }
    const char* end() const { return buf.get() + len; }
    std::uint64_t offset(const char* p) const { return base + static_cast<std::uint64_t>(p - buf.get()); }
    // Keeps the bytes from `keep` on, moved to the front, and reads behind them; a window
    // mostly full of kept bytes grows. Answers where the kept bytes now start.
    const char* refill(const char* keep) {
      const auto off = static_cast<std::size_t>(keep - buf.get());
      const std::size_t rest = len - off;
      if (rest * 2 > cap) {
        auto bigger = std::make_unique<char[]>(cap * 2 + PAD);
        std::memcpy(bigger.get(), keep, rest);
        buf = std::move(bigger);
        cap *= 2;
      } else if (off) {
        std::memmove(buf.get(), keep, rest);
      }
      base += off;
      len = rest;
      while (!eof && len < cap) {
        const ssize_t n = ::read(fd, buf.get() + len, cap - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(simdjson::IO_ERROR);
        if (n == 0) eof = true;
        len += static_cast<std::size_t>(n);
      }
      std::memset(buf.get() + len, 0, PAD);
      return buf.get();
    }
  };

  // Syntax errors are found as the scanner meets them, and the tiles before stay stored. Some
  // are of the whole file, though (a string never closed, text that is not UTF-8, a file that is
  // not one object): those are judged as simdjson's first pass over the file judges them, and
  // then no tile of the file is kept.
  void parse_file(const std::string& path) {
    try {
      Window w;
      w.open(path, file_size);
      scan_file(w);
    } catch (const LoadError&) {
      simdjson::padded_string json;
      if (simdjson::padded_string::load(path).get(json)) throw;
      od::parser parser;
      od::document doc;
      if (auto e = parser.iterate(json).get(doc)) {
        discard();
        fail(e);
      }
      od::object root;
      if (doc.get_object().get(root)) {
        discard();
        throw LoadError("the map file is not a JSON object");
      }
      throw;
    }
  }

  // Forgets every tile stored so far.
  void discard() {
    reset();
    mob_entries.clear();
    replaced_any = false;
    derive_keys.clear();
    data_lists.clear();
    derive_index.clear();
    name_class.clear();
    last_data = NONE;
    texts.clear();
    knowns.clear();
  }

  [[noreturn]] static void syntax(const char* what, std::uint64_t at) {
    throw LoadError("bad JSON at byte " + std::to_string(at) + ": " + what);
  }

  // A position key whose text is not plain, unescaped through simdjson; answers just past its
  // closing quote, or null when the window ends first.
  std::string key_buf;
  const char* unescape_key(const char* open, const char* end) {
    const char* close = nullptr;
    for (const char* c = open + 1; c < end; ++c) {
      if (*c == '\\') ++c;
      else if (*c == '"') {
        close = c;
        break;
      }
    }
    if (!close) return nullptr;
    const std::string_view raw(open, static_cast<std::size_t>(close + 1 - open));
    snippet.assign(raw.begin(), raw.end());
    snippet.resize(raw.size() + simdjson::SIMDJSON_PADDING);
    od::parser kp;
    od::document kd = take(kp.iterate(snippet.data(), raw.size(), snippet.size()));
    key_buf = std::string(take(kd.get_string()));
    return close + 1;
  }

  void scan_file(Window& w) {
    // Address space only: pages are touched as entries arrive (a tile takes 12 bytes or more).
    reserve_huge(s.map_data.entries_, file_size / 24 + 16);
    s.index.reserve_tiles(file_size / 24 + 16);
    // A member is read once the window holds all of it: at least this much is there when one
    // starts, and a longer one has the window refilled (and grown) and is read again.
    constexpr std::ptrdiff_t SLACK = 4096;
    LastKey last_key;
    const char* p = w.buf.get();
    const char* end = w.end();
    auto more = [&](const char* keep) {
      if (w.eof) return false;
      const char* moved = w.refill(keep);
      p = moved + (p - keep);
      end = w.end();
      return true;
    };
    // Blanks, then the next byte; false at the end of the file.
    auto next = [&]() {
      for (;;) {
        p = skip_blanks(p, end);
        if (p < end) return true;
        if (!more(p)) return false;
      }
    };
    if (!next() || *p != '{') throw LoadError("the map file is not a JSON object");
    ++p;
    if (!next()) syntax("the map object is not closed", w.offset(p));
    if (*p == '}') {
      ++p;
    } else {
      for (;;) {
        if (end - p < SLACK && !w.eof) more(p);
        const char* const start = p;
        if (*p != '"') syntax("expected a position key", w.offset(p));
        std::string_view key;
        const char* ke = text_end(p + 1, end);
        const bool key_in_window = ke != nullptr;
        if (ke) {
          key = std::string_view(p + 1, static_cast<std::size_t>(ke - p - 1));
          p = ke + 1;
        } else if (const char* after = unescape_key(p, end)) {
          key = key_buf;
          p = after;
        } else {
          if (more(start)) continue;
          syntax("a position key is not closed", w.offset(p));
        }
        // Mostly `"key": {`, taken without a loop: a byte above the blanks is no padding, so the
        // window holds it.
        if (p[0] == ':' && p[1] == ' ' && static_cast<unsigned char>(p[2]) > ' ') {
          p += 2;
        } else {
          p = skip_ws(p, end);
          if (p == end) {
            p = start;
            if (more(start)) continue;
            syntax("the map object is not closed", w.offset(end));
          }
          if (*p != ':') syntax("expected ':' after a position key", w.offset(p));
          p = skip_ws(p + 1, end);
        }
        // Past the first stretches of a map of all different tiles, each is read straight away
        // (the plain scan finds its end too); otherwise its end is found first.
        const bool object = p < end && *p == '{';
        const char* oe = nullptr;
        bool scanned = false;
        TextBlock block;
        bool hashed = false;
        std::uint64_t text_hash = 0;
        if (object && !use_text_cache) scanned = (oe = plain.scan(p, end)) != nullptr;
        if (object && use_text_cache && (oe = short_extent(p, end, block.w))) {
          text_hash = block.hash(static_cast<std::size_t>(oe - p));
          hashed = true;
        }
        if (object && !scanned && !oe) oe = value_extent(p, end);
        if (!oe && !w.eof && (p >= end || *p == '{')) {
          p = start;
          more(start);
          continue;
        }
        // The text's slot is fetched while the key is read.
        if (use_text_cache && oe) {
          if (!hashed) text_hash = block_text_hash(std::string_view(p, static_cast<std::size_t>(oe - p)), block);
          texts.prefetch(text_hash);
        }
        Position pos;
        if (!(key_in_window ? parse_window_key(key, pos, last_key) : parse_key(key, pos))) {
          std::string k(key.substr(0, 60));
          throw LoadError("invalid position key \"" + k + "\" (expected x,y,z as whole numbers)");
        }
        if (p >= end || *p != '{') {
          std::string k(key);
          throw LoadError("the value of \"" + k + "\" is not a tile object");
        }
        if (!oe) throw LoadError("a tile object is not closed");
        std::uint32_t mob, entry;
        if (use_text_cache) {
          const TextHeader ct = tile_from_text(std::string_view(p, static_cast<std::size_t>(oe - p)), text_hash, block);
          entry = store(pos, ct.tile, ct.data);
          mob = mob_of(ct.tile);
          // Checked over each stretch of the file, since a map may change character half-way.
          if (++tiles_seen % 8192 == 0) {
            if (text_misses * 2 > 8192) use_text_cache = false;
            text_misses = 0;
          }
        } else {
          MapTile tile;
          const std::uint32_t data = scanned ? apply_plain(tile) : read_object(p, oe, tile);
          entry = store(pos, tile, data);
          mob = mob_of(tile);
        }
        p = oe;
        if (spawns(mob)) mob_entries.push_back({entry, mob, pos});
        // Mostly `}, "key"` or `},"key"`: the quote, no padding, lies in the window.
        if (p[0] == ',') {
          const char* q = p + 1 + (p[1] == ' ');
          if (*q == '"') {
            p = q;
            continue;
          }
        }
        if (!next()) syntax("the map object is not closed", w.offset(p));
        if (*p == ',') {
          ++p;
          if (!next()) syntax("expected a position key", w.offset(p));
          continue;
        }
        if (*p == '}') {
          ++p;
          break;
        }
        syntax("expected ',' or '}' after a tile", w.offset(p));
      }
    }
    if (next()) throw LoadError("content after the map object");
  }

  std::uint32_t mob_of(const MapTile& t) const { return t.rare_ == NONE ? NONE : s.rares[t.rare_].mob; }

  // -- tile data ------------------------------------------------------------------------------

  struct DeriveKey {
    std::uint32_t base, overlays, physics, flags;
    bool operator==(const DeriveKey&) const = default;
  };
  std::vector<DeriveKey> derive_keys;
  std::vector<std::uint32_t> data_lists;  // overlay list id of each built record
  FlatIndex derive_index;
  std::vector<std::uint8_t> name_class;  // per name id: 0 unknown, bit 1 set, 2 indoor, 4 water

  std::uint8_t classify(std::uint32_t name_id) {
    if (name_class.size() <= name_id) name_class.resize(s.names.size(), 0);
    std::uint8_t& c = name_class[name_id];
    if (!c) {
      std::string lower(s.names.view(name_id));
      for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      auto has = [&](const char* w) { return lower.find(w) != std::string::npos; };
      c = 1;
      if (has("indoor") || has("wood") || has("chez")) c |= 2;
      if (has("water") || has("border") || has("empty")) c |= 4;
    }
    return c;
  }

  TileData derive(const MapTile& t) {
    TileData d;
    std::uint8_t cls = 1;  // "floor": neither indoor nor water
    if (t.base_id() != MapTile::NO_BASE) {
      d.name = s.names.view(t.base_id());
      cls = classify(t.base_id());
    } else {
      d.name = "floor";
    }
    const std::uint32_t f = t.flags();
    d.safe_zone = (f & MapTile::HAS_SAFE) && (f & MapTile::SAFE);
    d.is_indoor = (f & MapTile::HAS_INDOOR) ? (f & MapTile::INDOOR) != 0 : (cls & 2) != 0;
    const TilePhysics* p = t.physics_ == NONE ? nullptr : &s.physics.get(t.physics_);
    if (p && !p->empty) {
      d.walkable = p->w.value_or(true);
      d.damage = p->d.value_or(0.0);
      d.speed = p->s.value_or(1.0);
    } else {
      const bool water = (cls & 4) != 0;
      d.walkable = !water;
      d.speed = 1.0;
      d.damage = 0.0;
    }
    d.collision = !d.walkable;
    return d;
  }

  std::uint32_t add_data(const TileData& d, std::uint32_t list_id) {
    s.tile_data.push_back(d);
    data_lists.push_back(list_id);
    return static_cast<std::uint32_t>(s.tile_data.size() - 1);
  }

  // Equal inputs give equal tile data, so tiles share records by what derives them.
  std::uint32_t data_for(const MapTile& t) {
    const TilePhysics* p = t.physics_ == NONE ? nullptr : &s.physics.get(t.physics_);
    const DeriveKey k{t.base_flags_, t.overlays_, (p && !p->empty) ? t.physics_ : NONE, 0};
    if (last_data != NONE && derive_keys[last_data] == k) return last_data;
    // Four ids: one multiply mixes them well enough for the index.
    const std::uint64_t h = mum((std::uint64_t{k.base} | std::uint64_t{k.overlays} << 32) ^ 0xA0761D6478BD642FULL,
                                (std::uint64_t{k.physics} | std::uint64_t{k.flags} << 32) ^ 0xE7037ED1A0B428DBULL);
    std::uint32_t id = derive_index.find(h, [&](std::uint32_t i) { return derive_keys[i] == k; });
    if (id == NONE) {
      id = add_data(derive(t), t.overlays_);
      derive_keys.resize(id + 1, DeriveKey{NONE, NONE, NONE, 0xFFFFFFFFu});
      derive_keys[id] = k;
      derive_index.insert(h, id);
    }
    last_data = id;
    return id;
  }
  std::uint32_t last_data = NONE;

  [[gnu::always_inline]] TileIndex::Cell cell_at(const Position& p) {
    if (packable(p.x, p.y, p.z)) [[likely]] return s.index.cell(p.x, p.y, p.z);
    return far_cell(p);
  }
  [[gnu::noinline]] TileIndex::Cell far_cell(const Position& p) {
    auto& far = s.far_index[std::make_tuple(p.x, p.y, p.z)];
    return {&far.data, &far.entry};
  }

  // Completes the lookup table once the entries are in (all of them, also after a load error).
  void build_table() {
    auto& entries = s.map_data.entries_;

    // Stair sprites go on top of whatever the tile is, and the stair is always walkable.
    for (const auto& [p, sprite] : STAIRS_VISUALS) {
      const TileIndex::Cell c = cell_at(p);
      const bool in_file = *c.entry != NONE;
      TileData d = in_file ? s.tile_data[*c.data] : default_tile(p.z == 7);
      const std::uint32_t base_list = in_file ? entries[*c.entry].tile.overlays_ : NONE;
      ids_tmp.assign(s.lists.ids(base_list).begin(), s.lists.ids(base_list).end());
      ids_tmp.push_back(s.names.intern(sprite));
      const std::uint32_t list = s.lists.intern(ids_tmp, s.names);
      d.walkable = true;
      d.collision = false;
      *c.data = add_data(d, list);
    }

    // The pools have stopped growing: point every record at its overlay list.
    for (std::size_t i = 0; i < s.tile_data.size(); ++i) s.tile_data[i].overlays = s.lists.view(data_lists[i]);
  }
};

namespace internal {

void reset_into(MapState& s) { MapBuilder(s).reset(); }

void load_into(MapState& s, const std::string& path) {
  std::printf(">>> INICIALIZANDO MAPA VIA JSON (CUSTOM MAP) <<<\n");
  MapBuilder b(s);
  b.reset();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    std::printf("[MAP GENERATOR] Nenhum custom_map.json encontrado. O mundo será um grande oceano!\n");
    b.build_table();
    std::fflush(stdout);
    return;
  }
  try {
    b.parse_file(path);
    b.add_spawns();
    b.build_table();
    std::printf("[MAP GENERATOR] Sucesso! Mapa de %zu blocos carregado instantaneamente.\n", s.map_data.size());
  } catch (const std::exception& e) {
    std::printf("[MAP GENERATOR] Erro ao carregar custom_map.json: %s\n", e.what());
    try {
      b.add_spawns();  // keep what was stored before the error
      b.build_table();
    } catch (const std::exception& e2) {
      std::printf("[MAP GENERATOR] Erro ao carregar custom_map.json: %s\n", e2.what());
    }
  }
  std::fflush(stdout);
}

}  // namespace internal
}  // namespace tharvik::map_generator
