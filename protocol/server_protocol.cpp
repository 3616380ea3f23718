/*
 * Encodes WireValue trees as MessagePack, decodes them under depth and memory limits, and carries
 * them over TCP as frames of a 4-byte big-endian length and a payload. To send, the value is
 * encoded behind room left for the header, the length is filled in once known, and the frame is
 * written out. To receive, a loop asks FrameReader for a buffer, reads into it and commits the
 * count until a frame is complete, then takes the decoded value. Encoders on one thread share a
 * scratch buffer, while decoding state lives in its own object. Failures print one line to stdout
 * and come back as false or an empty optional; ordinary disconnects print nothing.
 */
#include "protocol/server_protocol.h"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "protocol/utf8.h"

namespace tharvik::server_protocol {

namespace {

// One write per line so that lines of two threads never mix.
void print_line(std::string_view prefix, std::string_view detail) {
  std::string line;
  line.reserve(prefix.size() + detail.size() + 1);
  line.append(prefix).append(detail).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Stdout is block-buffered when it goes to a file or pipe, so without the flush a line could
  // appear much later.
  std::fflush(stdout);
}

// The prefixes end in a space because print_line joins prefix and detail with nothing between
// them.
constexpr std::string_view SERIALIZE_ERROR = "[PROTOCOL] Erro de serialização MsgPack: ";
constexpr std::string_view DESERIALIZE_ERROR = "[PROTOCOL] Erro de deserialização MsgPack: ";
constexpr std::string_view SEND_ERROR = "[PROTOCOL] Erro ao enviar pacote: ";
constexpr std::string_view RECV_ERROR = "[PROTOCOL] Erro crítico na recepção: ";

// A value cannot contain itself (copy on write), but a very deep one would exhaust the stack;
// peers refuse anything past 64 levels anyway.
constexpr std::size_t MAX_ENCODE_DEPTH = 512;

// Thrown out of the write_value recursion and caught in encode. It holds a bare pointer, so the
// text must outlive the throw, as string literals do. It is no std::exception, so the handlers in
// the send functions would not catch it.
struct EncodeError {
  const char* what;
};

// Appends into a per-thread scratch buffer that keeps its size between messages, so a steady
// stream of snapshots encodes without growing, copying or faulting in pages; the result is one
// exact copy out.
class Writer {
 public:
  // The size of buf_ serves as capacity and len_ counts the bytes written, so whatever lies past
  // len_ is left over from earlier messages. The scratch string is one per thread, so two Writers
  // alive on a thread at once would overwrite each other.
  Writer() : buf_(scratch()) {
    if (buf_.size() < 4096) buf_.resize(4096);
    data_ = buf_.data();
    cap_ = buf_.size();
  }
  // Swapping with an empty string gives the block back, which clear() would not do. The result is
  // a separate copy by then, so it is unaffected.
  ~Writer() {
    // A rare huge message should not pin its memory to the thread for good.
    if (buf_.size() > KEEP_AT_MOST) std::string().swap(buf_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Claims n bytes and returns where they start; the caller must fill them. The pointer holds only
  // until the next call, because grow may move the buffer.
  char* room(std::size_t n) {
    if (cap_ - len_ < n) grow(n);
    char* p = data_ + len_;
    len_ += n;
    return p;
  }
  void byte(std::uint8_t b) { *room(1) = static_cast<char>(b); }
  // Writes the tag, then the low `bytes` bytes of v with the highest first, filling from the back.
  // For tag 0xcd, v = 300 and 2 bytes, p[2] gets 2c, p[1] gets 01, and the output is cd 01 2c.
  void tag_be(std::uint8_t tag, std::uint64_t v, int bytes) {
    char* p = room(1 + static_cast<std::size_t>(bytes));
    p[0] = static_cast<char>(tag);
    for (int i = bytes; i >= 1; --i) {
      p[i] = static_cast<char>(v & 0xff);
      v >>= 8;
    }
  }
  void raw(const void* data, std::size_t n) {
    // An empty source may have a null pointer, which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(room(n), data, n);
  }
  std::string finish() const { return std::string(data_, len_); }

 private:
  static constexpr std::size_t KEEP_AT_MOST = 8u << 20;
  static std::string& scratch() {
    thread_local std::string s;
    return s;
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    // Doubling keeps many small appends cheap, and the second term covers one large request: with
    // 4096 bytes full and 10000 wanted, the new size is 14096, not 8192. The resize may move the
    // bytes, so data_ and cap_ must be read again.
    buf_.resize(std::max(buf_.size() * 2, len_ + n));
    data_ = buf_.data();
    cap_ = buf_.size();
  }

  std::string& buf_;
  // Copies of buf_'s pointer and size, kept so that room needs no call into the string. They go
  // stale on a resize made anywhere but in grow.
  char* data_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

// Picks the shortest form that holds the number: 127 is the single byte 7f, 200 becomes cc c8, and
// 300 becomes cd 01 2c.
void write_uint(Writer& w, std::uint64_t u) {
  if (u < 0x80) w.byte(static_cast<std::uint8_t>(u));
  else if (u <= 0xff) w.tag_be(0xcc, u, 1);
  else if (u <= 0xffff) w.tag_be(0xcd, u, 2);
  else if (u <= 0xffffffffu) w.tag_be(0xce, u, 4);
  else w.tag_be(0xcf, u, 8);
}

// Non-negative numbers take the unsigned forms, so 5 looks the same on the wire whether it was
// held as Int or UInt. Negative ones keep the low bytes of their two's complement: -5 is the
// single byte fb, and -200 becomes d1 ff 38.
void write_int(Writer& w, std::int64_t i) {
  if (i >= 0) return write_uint(w, static_cast<std::uint64_t>(i));
  auto u = static_cast<std::uint64_t>(i);
  if (i >= -32) w.byte(static_cast<std::uint8_t>(u));
  else if (i >= -128) w.tag_be(0xd0, u & 0xff, 1);
  else if (i >= -32768) w.tag_be(0xd1, u & 0xffff, 2);
  else if (i >= -2147483648LL) w.tag_be(0xd2, u & 0xffffffffu, 4);
  else w.tag_be(0xd3, u, 8);
}

// Writes the length tag for strings, binaries, lists and maps. A zero for `fix` or `t8` means the
// kind has no such form: binaries have no one-byte tag, and lists and maps have no 8-bit length. A
// list of 20 therefore skips both and is written as dc 00 14.
void write_len(Writer& w, std::size_t n, std::uint8_t fix, std::size_t fix_max, std::uint8_t t8,
               std::uint8_t t16, std::uint8_t t32) {
  if (n <= fix_max && fix) w.byte(static_cast<std::uint8_t>(fix | n));
  else if (n <= 0xff && t8) w.tag_be(t8, n, 1);
  else if (n <= 0xffff) w.tag_be(t16, n, 2);
  else if (n <= 0xffffffffu) w.tag_be(t32, n, 4);
  else throw EncodeError{"object too large for MessagePack (more than 2^32-1 entries or bytes)"};
}

// Copies up to 16 bytes with two overlapping loads and stores, inline: most keys and texts are
// that short, and a library call per string costs more than the copy.
inline void copy_short(char* dst, const char* src, std::size_t n) {
  // For n = 11 the first load covers bytes 0 to 7 and the second bytes 3 to 10, so the two
  // together cover the text without reading or writing past either end.
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n > 0) {
    // Three stores cover lengths 1 to 3 without a loop: n = 3 writes indexes 0, 1, 2; n = 2 writes
    // 0, 1, 1; n = 1 writes index 0 three times.
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

void write_str(Writer& w, std::string_view s) {
  std::size_t n = s.size();
  if (n <= 16) {  // a fixstr: tag and bytes in one reservation
    char* p = w.room(1 + n);
    p[0] = static_cast<char>(0xa0 | n);
    copy_short(p + 1, s.data(), n);
    return;
  }
  // Lengths 17 to 31 still get the one-byte tag here. From 32 on a length field follows, so a text
  // of 40 bytes starts with d9 28.
  write_len(w, n, 0xa0, 31, 0xd9, 0xda, 0xdb);
  w.raw(s.data(), n);
}

void write_bin(Writer& w, const void* data, std::size_t n) {
  write_len(w, n, 0, 0, 0xc4, 0xc5, 0xc6);
  w.raw(data, n);
}

// Writes a container's count first and then recurses into its entries in their stored order.
// `depth` is the number of containers around this value; only lists and maps check it, since
// scalars do not recurse.
void write_value(Writer& w, const WireValue& v, std::size_t depth) {
  switch (v.type()) {
    case WireType::Nil: w.byte(0xc0); return;
    case WireType::Bool: w.byte(v.as_bool() ? 0xc3 : 0xc2); return;
    case WireType::Int: write_int(w, v.as_int()); return;
    case WireType::UInt: write_uint(w, v.as_uint()); return;
    case WireType::Float: {
      // Doubles take the 8-byte form even where a float would do. The bits go through an integer
      // so that tag_be can put them in big-endian order on any host.
      double d = v.as_double();
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      w.tag_be(0xcb, bits, 8);
      return;
    }
    case WireType::Text: write_str(w, v.as_text()); return;
    case WireType::Bytes: {
      const WireBytes& b = v.as_bytes_value();
      write_bin(w, b.data(), b.size());
      return;
    }
    case WireType::List: {
      if (depth >= MAX_ENCODE_DEPTH) throw EncodeError{"value nested too deeply"};
      const WireList& l = v.as_list();
      write_len(w, l.size(), 0x90, 15, 0, 0xdc, 0xdd);
      for (const WireValue& e : l) write_value(w, e, depth + 1);
      return;
    }
    case WireType::Map: {
      if (depth >= MAX_ENCODE_DEPTH) throw EncodeError{"value nested too deeply"};
      const WireMap& m = v.as_map();
      write_len(w, m.size(), 0x80, 15, 0, 0xde, 0xdf);
      for (const auto& e : m) {
        std::string_view k = e.key;
        // Bytes keys go out as bin and text keys as str, so two keys with equal bytes but
        // different kinds stay distinct for the peer.
        if (e.bytes_key()) write_bin(w, k.data(), k.size());
        else write_str(w, k);
        write_value(w, e.value, depth + 1);
      }
      return;
    }
  }
}

std::optional<std::string> encode(const WireValue& value, std::size_t header) {
  try {
    Writer w;
    // Leaves the first `header` bytes with whatever the scratch buffer held; the caller has to
    // overwrite them, as encode_frame does with the length.
    if (header) w.room(header);
    write_value(w, value, 0);
    return w.finish();
  } catch (const EncodeError& e) {
    print_line(SERIALIZE_ERROR, e.what);
  } catch (const std::bad_alloc&) {
    print_line(SERIALIZE_ERROR, "out of memory");
  }
  return std::nullopt;
}


// Owns its text, unlike EncodeError, because some messages are put together with numbers in them.
struct DecodeError {
  std::string what;
};

// Reads the payload in one forward pass. Bounds are checked before p_ moves, and memory is charged
// before it is taken. A failure throws, which unwinds the half-built containers, so no partial
// value gets out.
class Decoder {
 public:
  Decoder(const std::uint8_t* p, std::size_t n, const DecodeLimits& limits)
      : p_(p), end_(p + n), limits_(limits) {
    // The budget grows with the payload but stops at max_memory. For 100 bytes at 50 per byte with
    // an allowance of 1000 it is 6000, or max_memory if that is lower. Dividing first finds an
    // overflow without causing one, and the max with 1 avoids dividing by zero.
    std::size_t relative = n > (SIZE_MAX - limits.memory_allowance) / std::max<std::size_t>(limits.memory_per_byte, 1)
                               ? SIZE_MAX
                               : n * limits.memory_per_byte + limits.memory_allowance;
    budget_ = std::min(relative, limits.max_memory);
  }

  // Returns a prvalue throughout, so a value lands straight in the entry or slot it is for.
  WireValue value(std::size_t depth) {
    using B = detail::WireBuilder;
    // Tags that carry their number or length inside themselves are tested first: 0x93 masks to
    // 0x90 and is a list of 3, and 0xfb read as a signed byte is -5. Only 0xc0 to 0xdf are left
    // for the switch.
    std::uint8_t t = byte();
    if (t <= 0x7f) return B::integer(t);
    if (t >= 0xe0) return B::integer(static_cast<std::int8_t>(t));
    if ((t & 0xe0) == 0xa0) return text(t & 0x1f);
    if ((t & 0xf0) == 0x90) return list(t & 0x0f, depth);
    if ((t & 0xf0) == 0x80) return map(t & 0x0f, depth);
    switch (t) {
      case 0xc0: return WireValue();
      case 0xc2: return B::boolean(false);
      case 0xc3: return B::boolean(true);
      case 0xc4: return bytes(be(1));
      case 0xc5: return bytes(be(2));
      case 0xc6: return bytes(be(4));
      case 0xca: {
        auto bits = static_cast<std::uint32_t>(be(4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return B::real(static_cast<double>(f));
      }
      case 0xcb: {
        std::uint64_t bits = be(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return B::real(d);
      }
      case 0xcc: return B::integer(static_cast<std::int64_t>(be(1)));
      case 0xcd: return B::integer(static_cast<std::int64_t>(be(2)));
      case 0xce: return B::integer(static_cast<std::int64_t>(be(4)));
      // Only this width can exceed the signed 64-bit range, so it is stored as unsigned; the
      // narrower unsigned forms fit in int64_t.
      case 0xcf: return WireValue(static_cast<unsigned long long>(be(8)));
      // The cast to the signed type of the same width restores the sign before widening: d1 ff 38
      // reads as 0xff38 and becomes -200.
      case 0xd0: return B::integer(static_cast<std::int8_t>(be(1)));
      case 0xd1: return B::integer(static_cast<std::int16_t>(be(2)));
      case 0xd2: return B::integer(static_cast<std::int32_t>(be(4)));
      case 0xd3: return B::integer(static_cast<std::int64_t>(be(8)));
      case 0xd9: return text(be(1));
      case 0xda: return text(be(2));
      case 0xdb: return text(be(4));
      case 0xdc: return list(be(2), depth);
      case 0xdd: return list(be(4), depth);
      case 0xde: return map(be(2), depth);
      case 0xdf: return map(be(4), depth);
      // fail does not return, so this case cannot fall into the default below it.
      case 0xc1: fail("reserved type byte 0xc1");
      default: fail("extension types are not supported");
    }
  }

  // The same, with the kinds that fill most entries (small integers, doubles, nil, booleans)
  // read in the caller's loop; the rest, and every check, go through `value`.
  [[gnu::always_inline]] WireValue element(std::size_t depth) {
    using B = detail::WireBuilder;
    // The tag is only peeked at here. When no shortcut fits, p_ is still on it and `value` reads
    // it again; at the end of the data, `value` raises the error.
    if (p_ != end_) {
      std::uint8_t t = *p_;
      if (t <= 0x7f) {
        ++p_;
        return B::integer(t);
      }
      // Nine is the tag plus eight bytes. A cut-off double fails this test and goes to `value`,
      // which reports it as incomplete.
      if (t == 0xcb && remaining() >= 9) {
        std::uint64_t w;
        std::memcpy(&w, p_ + 1, 8);
        p_ += 9;
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        double d;
        std::memcpy(&d, &w, sizeof d);
        return B::real(d);
      }
      if (t == 0xc0 || t == 0xc2 || t == 0xc3) {
        ++p_;
        return t == 0xc0 ? WireValue() : B::boolean(t == 0xc3);
      }
    }
    return value(depth);
  }

  bool at_end() const { return p_ == end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  // Static and public so that deserialize_data can refuse trailing bytes through the same
  // exception and handler.
  [[noreturn]] static void fail(std::string what) { throw DecodeError{std::move(what)}; }

 private:
  std::uint8_t byte() {
    if (p_ == end_) fail("incomplete data");
    return *p_++;
  }
  // Reads n big-endian bytes as a number, so 01 2c gives 300. The memcpy calls are needed because
  // p_ may have any alignment.
  std::uint64_t be(int n) {
    if (remaining() < static_cast<std::size_t>(n)) fail("incomplete data");
    std::uint64_t v = 0;
    if constexpr (std::endian::native != std::endian::little) {
      for (int i = 0; i < n; ++i) v = (v << 8) | p_[i];
      p_ += n;
      return v;
    }
    switch (n) {  // every caller asks for 1, 2, 4 or 8 bytes
      case 1: v = *p_; break;
      case 2: { std::uint16_t w; std::memcpy(&w, p_, 2); v = __builtin_bswap16(w); break; }
      case 4: { std::uint32_t w; std::memcpy(&w, p_, 4); v = __builtin_bswap32(w); break; }
      default: { std::uint64_t w; std::memcpy(&w, p_, 8); v = __builtin_bswap64(w); break; }
    }
    p_ += n;
    return v;
  }
  // Compares the length with what remains instead of computing p_ + n, which could run past the
  // buffer. The result points into the payload and is valid only as long as the payload is.
  const char* take(std::uint64_t n) {
    if (n > remaining()) fail("incomplete data");
    const char* s = reinterpret_cast<const char*>(p_);
    p_ += n;
    return s;
  }
  WireValue text(std::uint64_t n) {
    // Length, budget and UTF-8 are checked before the value is built, so a refused text costs no
    // allocation for its contents.
    const char* s = take(n);
    charge_text(n);
    if (!utf8::valid(s, static_cast<std::size_t>(n))) fail("invalid UTF-8 in str");
    return detail::WireBuilder::text(s, static_cast<std::size_t>(n));
  }
  WireValue bytes(std::uint64_t n) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(take(n));
    charge(BLOCK_COST + n);
    return WireValue(WireBytes(s, s + n));
  }
  // Every element takes at least one byte, so a count beyond the remaining bytes is a lie;
  // checking it first keeps a tiny payload from reserving memory for billions of entries.
  void check_count(std::uint64_t n, std::uint64_t min_bytes_each, std::size_t depth) {
    // The +1 counts the container about to be opened: with a limit of 64, the 64th nested level
    // passes and the 65th is refused.
    if (depth + 1 > limits_.max_depth) fail("nesting deeper than the limit");
    // n comes from at most 32 bits, so the product cannot overflow 64 bits.
    if (n * min_bytes_each > remaining()) fail("incomplete data");
  }
  WireValue list(std::uint64_t n, std::size_t depth) {
    check_count(n, 1, depth);
    // Pays for the slots of all n elements at once; the elements then charge only for what they
    // hold outside their slot, which is nothing for numbers.
    charge(BLOCK_COST + n * sizeof(WireValue));
    WireValue out = detail::WireBuilder::start_list(static_cast<std::size_t>(n), arena_);
    WireList& l = detail::WireBuilder::list_of(out);
    for (std::uint64_t i = 0; i < n; ++i) l.push_back(element(depth + 1));
    return out;
  }
  WireValue map(std::uint64_t n, std::size_t depth) {
    // The smallest entry is two bytes: an empty key (a0) and a one-byte value.
    check_count(n, 2, depth);
    // The node, its entries and (from 16 entries) an index of at most 4 slots per entry.
    charge(BLOCK_COST + n * (sizeof(WireMap::Entry) + (n >= 16 ? 4 * sizeof(std::int32_t) : 0)));
    // Room for exactly n entries, which therefore never move while their values are built.
    WireValue out = detail::WireBuilder::start_map(static_cast<std::size_t>(n), arena_);
    WireMap& m = detail::WireBuilder::map_of(out);
    WireKey::Decoded key{nullptr, 0, reinterpret_cast<const char*>(end_), detail::WireBuilder::block_of(out), &arena_};
    // Passed to each append and then to finish_map, so that call has to stay after the loop.
    detail::WireBuilder::KeyCheck check;
    for (std::uint64_t i = 0; i < n; ++i) {
      bool bytes_key = false;
      std::string_view k = map_key(bytes_key);
      key.s = k.data();
      key.n = k.size();
      // The value is given as a callback that reads on from just behind the key. It must run once
      // per entry, or p_ would lose step with the payload.
      detail::WireBuilder::append(m, key, bytes_key, check, [&] { return element(depth + 1); });
    }
    detail::WireBuilder::finish_map(m, check);
    return out;
  }
  std::string_view map_key(bool& bytes_key) {
    // Returns a view into the payload, not a copy. `bytes_key` is set to true for a bin key but
    // not cleared for a str key, so the caller must pass it in as false.
    std::uint8_t t = byte();
    std::uint64_t n;
    if ((t & 0xe0) == 0xa0) n = t & 0x1f;
    else if (t == 0xd9) n = be(1);
    else if (t == 0xda) n = be(2);
    else if (t == 0xdb) n = be(4);
    else if (t >= 0xc4 && t <= 0xc6) {
      bytes_key = true;
      n = be(t == 0xc4 ? 1 : t == 0xc5 ? 2 : 4);
    } else {
      fail("map key must be str or bin");
    }
    const char* s = take(n);
    charge_text(n);
    if (!bytes_key && !utf8::valid(s, static_cast<std::size_t>(n))) fail("invalid UTF-8 in str");
    return {s, static_cast<std::size_t>(n)};
  }

  // A heap block's bookkeeping and the allocator's own share of it.
  static constexpr std::size_t BLOCK_COST = 64;
  // Counts memory the value will take before it is taken; past the budget the payload is refused.
  void charge(std::uint64_t n) {
    // used_ never exceeds budget_, so the subtraction cannot wrap, whereas used_ + n could.
    if (n > budget_ - used_) [[unlikely]] over_budget();
    used_ += static_cast<std::size_t>(n);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void over_budget() const {
    fail("payload would take more memory than its limit (" + std::to_string(budget_) + " bytes)");
  }
  // Short text lives inside its string; longer text takes a block of its own.
  void charge_text(std::uint64_t n) {
    // A text of 15 bytes charges nothing, and one of 16 bytes charges 32.
    if (n > 15) charge(n + 16);
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  // A reference, so the limits passed in must outlive the decoder.
  const DecodeLimits& limits_;
  detail::FrameArena arena_;
  std::size_t budget_ = 0;
  std::size_t used_ = 0;
};

asio::mutable_buffer as_buffer(std::span<std::uint8_t> s) { return asio::buffer(s.data(), s.size()); }

// Recognises the errors that a closed connection or a cancelled operation produces, so these stay
// out of the log. A timeout is not among them, so a missed deadline is printed.
bool silent_error(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
         ec == asio::error::operation_aborted;
}

}  // namespace

std::optional<std::string> serialize_data(const WireValue& value) { return encode(value, 0); }

void report_serialize_error(std::string_view error) { print_line(SERIALIZE_ERROR, error); }

// The payload must hold exactly one value: an empty payload and bytes left over after the value
// both fail. Failure is an empty optional, which is not the same as a decoded nil.
std::optional<WireValue> deserialize_data(std::span<const std::uint8_t> payload, const DecodeLimits& limits) {
  try {
    Decoder d(payload.data(), payload.size(), limits);
    WireValue v = d.value(0);
    if (!d.at_end())
      Decoder::fail("extra data: " + std::to_string(d.remaining()) + " bytes after the value");
    return v;
  } catch (const DecodeError& e) {
    print_line(DESERIALIZE_ERROR, e.what);
  } catch (const std::bad_alloc&) {
    print_line(DESERIALIZE_ERROR, "out of memory");
  }
  return std::nullopt;
}

std::optional<WireValue> deserialize_data(std::string_view payload, const DecodeLimits& limits) {
  return deserialize_data(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
      limits);
}

std::optional<std::string> encode_frame(const WireValue& value) {
  auto frame = encode(value, HEADER_SIZE);
  if (!frame) return std::nullopt;
  std::size_t n = frame->size() - HEADER_SIZE;
  if (n > 0xffffffffu) {
    print_line(SERIALIZE_ERROR, "payload longer than a frame can announce");
    return std::nullopt;
  }
  // Fills the room that encode left, highest byte first, so the payload need not be copied again
  // behind a header. A payload of 300 bytes gets 00 00 01 2c.
  for (int i = 0; i < 4; ++i) (*frame)[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  return frame;
}


// Gives the space for the next bytes: the rest of the header, then the payload. Use the span
// before the next call on the reader, since payload_ may move when it grows. Asking again without
// a commit returns the same space.
std::span<std::uint8_t> FrameReader::buffer() {
  if (!in_payload_) return {header_ + header_have_, HEADER_SIZE - header_have_};
  if (payload_have_ == payload_.size()) {
    // Trust the header only up to 1 MiB and grow with what arrives beyond: a lying header
    // then costs little, and a typical snapshot still lands in one read.
    std::size_t next = std::max<std::size_t>(payload_.size() * 2, 1u << 20);
    // A payload of 3 MiB gets room in steps of 1, 2 and 3 MiB, each taken only when the one before
    // is full; the min keeps the last step from passing the announced length.
    payload_.resize(std::min<std::size_t>(next, length_));
  }
  return {payload_.data() + payload_have_, payload_.size() - payload_have_};
}

// Counts n bytes just placed in the span from buffer(), so n must not exceed that span. Short
// reads are fine: the state stays put until the header or the payload is complete.
FrameReader::Status FrameReader::commit(std::size_t n) {
  if (!in_payload_) {
    header_have_ += n;
    if (header_have_ < HEADER_SIZE) return Status::NeedMore;
    // Widening to 32 bits unsigned comes before the shift, because a byte promoted to int could
    // overflow when shifted by 24.
    length_ = (std::uint32_t{header_[0]} << 24) | (std::uint32_t{header_[1]} << 16) |
              (std::uint32_t{header_[2]} << 8) | std::uint32_t{header_[3]};
    // Checked before any payload memory is taken. After Refused the reader is spent: header_have_
    // stays full, so buffer() would return an empty span, and the caller must stop.
    if (length_ > MAX_PACKET_SIZE) {
      print_line("[PROTOCOL] ALERTA: Pacote excedeu limite de segurança (",
                 std::to_string(length_) + " bytes). Conexão encerrada.");
      return Status::Refused;
    }
    in_payload_ = true;
    payload_.clear();
    payload_have_ = 0;
  } else {
    payload_have_ += n;
  }
  // After a header this usually asks for more. A length of 0 goes straight on: the empty payload
  // does not decode, and Frame is returned with no value.
  if (payload_have_ < length_) return Status::NeedMore;
  // Frame means that the bytes are complete, not that they decoded; value_ is empty if they did
  // not, and take() passes that on.
  value_ = deserialize_data(std::span<const std::uint8_t>(payload_.data(), length_), limits_);
  in_payload_ = false;
  header_have_ = 0;
  return Status::Frame;
}

// The reset is needed because a moved-from optional still counts as holding a value. The payload
// buffer is let go as well, so that a large frame does not keep its memory while the reader waits
// for the next.
std::optional<WireValue> FrameReader::take() {
  std::optional<WireValue> v = std::move(value_);
  value_.reset();
  payload_.clear();
  payload_.shrink_to_fit();
  return v;
}


namespace {

// What one read means for a receive loop: nullopt to read on, else the loop's result (the frame,
// or nullopt after an error or a refused frame).
std::optional<std::optional<WireValue>> after_read(FrameReader& reader, std::size_t n, const std::error_code& ec) {
  // Here the outer optional is filled and the inner one empty, which tells the loop to stop with
  // nothing. Bytes that arrived along with the error are not committed, so a partial frame is
  // dropped.
  if (ec) {
    if (!silent_error(ec)) print_line(RECV_ERROR, ec.message());
    return std::optional<WireValue>{};
  }
  switch (reader.commit(n)) {
    case FrameReader::Status::NeedMore: return std::nullopt;
    case FrameReader::Status::Frame: {
      // A frame holding nil ends a session as a closed connection does: absent, silently.
      std::optional<WireValue> v = reader.take();
      // Returned fresh rather than reset in place: g++ 12 at -O2 then warns of nothing unset.
      if (!v || v->is_nil()) return std::optional<WireValue>{};
      return v;
    }
    case FrameReader::Status::Refused: return std::optional<WireValue>{};
  }
  return std::nullopt;
}

void report_send_error(const std::error_code& ec) {
  if (!silent_error(ec)) print_line(SEND_ERROR, ec.message());
}

}  // namespace

// Both references must stay valid until the coroutine ends. Sends on one socket must not overlap,
// since async_write may need several writes and two frames would mix. False can also mean that
// part of the frame went out.
asio::awaitable<bool> send_packet(asio::ip::tcp::socket& socket, const WireValue& value) {
  try {
    if (!socket.is_open()) co_return false;
    std::optional<std::string> frame = encode_frame(value);
    if (!frame) co_return false;
    std::error_code ec;
    // async_write completes once the kernel has taken every byte, which is the drain.
    co_await asio::async_write(socket, asio::buffer(*frame), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return true;
    report_send_error(ec);
  } catch (const std::exception& e) {
    print_line(SEND_ERROR, e.what());
  }
  co_return false;
}

asio::awaitable<std::optional<WireValue>> recv_packet(asio::ip::tcp::socket& socket) {
  try {
    // A reader per call is enough because reads ask for no more than the current header or payload
    // needs; bytes of the next frame stay in the socket for the next call.
    FrameReader reader;
    for (;;) {
      std::error_code ec;
      // async_read completes only when the whole span is filled or an error occurs, so the header
      // and each payload step arrive in one piece.
      std::size_t n = co_await asio::async_read(socket, as_buffer(reader.buffer()),
                                                asio::redirect_error(asio::use_awaitable, ec));
      if (auto done = after_read(reader, n, ec)) co_return std::move(*done);
    }
  } catch (const std::exception& e) {
    print_line(RECV_ERROR, e.what());
  }
  co_return std::nullopt;
}

// Blocks the thread until the system has taken the whole frame or the write fails; the overload
// with a timeout puts a bound on that wait.
bool send_packet_blocking(asio::ip::tcp::socket& socket, const WireValue& value) {
  try {
    if (!socket.is_open()) return false;
    std::optional<std::string> frame = encode_frame(value);
    if (!frame) return false;
    std::error_code ec;
    asio::write(socket, asio::buffer(*frame), ec);
    if (!ec) return true;
    report_send_error(ec);
  } catch (const std::exception& e) {
    print_line(SEND_ERROR, e.what());
  }
  return false;
}

std::optional<WireValue> recv_packet_blocking(asio::ip::tcp::socket& socket) {
  try {
    FrameReader reader;
    for (;;) {
      std::error_code ec;
      std::size_t n = asio::read(socket, as_buffer(reader.buffer()), ec);
      if (auto done = after_read(reader, n, ec)) return std::move(*done);
    }
  } catch (const std::exception& e) {
    print_line(RECV_ERROR, e.what());
  }
  return std::nullopt;
}

namespace {

// Waits until the socket is ready for `events` or the deadline passes; false with `ec` set
// (timed_out or the poll error) otherwise.
bool wait_ready(asio::ip::tcp::socket& socket, short events, std::chrono::steady_clock::time_point deadline,
                std::error_code& ec) {
  for (;;) {
    // The time left is worked out anew each round, so an interrupted or shortened poll does not
    // extend the deadline. The cast drops fractions, so less than one millisecond counts as
    // expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ec = asio::error::timed_out;
      return false;
    }
    pollfd p{socket.native_handle(), events, 0};
    // The cap keeps the value within int for very long timeouts. If poll returns 0 at the cap, the
    // loop looks at the clock again.
    int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000)));
    // An error or hang-up on the socket also makes poll return above zero; the read or write that
    // follows then reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) {
      ec = std::error_code(errno, std::system_category());
      return false;
    }
  }
}

// Restores the socket's own blocking mode when done.
struct NonBlockingScope {
  // The mode is read before it is changed, which relies on `was` being initialised ahead of the
  // constructor body. A failure to switch throws into the caller's try block, while the destructor
  // swallows its error because throwing there would end the program.
  asio::ip::tcp::socket& socket;
  bool was;
  explicit NonBlockingScope(asio::ip::tcp::socket& s) : socket(s), was(s.non_blocking()) { s.non_blocking(true); }
  ~NonBlockingScope() {
    std::error_code ignored;
    socket.non_blocking(was, ignored);
  }
};

}  // namespace

bool send_packet_blocking(asio::ip::tcp::socket& socket, const WireValue& value, std::chrono::milliseconds timeout) {
  try {
    if (!socket.is_open()) return false;
    std::optional<std::string> frame = encode_frame(value);
    if (!frame) return false;
    // One deadline covers the whole frame, however many writes it takes. If it passes midway, the
    // peer holds part of a frame and would read anything sent later as the rest of it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    NonBlockingScope scope(socket);
    std::size_t done = 0;
    std::error_code ec;
    // The write is tried before the clock is looked at, so a frame that fits in the socket's
    // buffer goes out even with a timeout of zero.
    while (done < frame->size()) {
      std::size_t n = socket.write_some(asio::buffer(frame->data() + done, frame->size() - done), ec);
      done += n;
      if (!ec) continue;
      if (ec != asio::error::would_block && ec != asio::error::try_again) break;
      // Would-block only means wait, so it is cleared; after the loop a set ec then stands for a
      // real failure or the timeout from wait_ready.
      ec.clear();
      if (!wait_ready(socket, POLLOUT, deadline, ec)) break;
    }
    if (!ec) return true;
    report_send_error(ec);
  } catch (const std::exception& e) {
    print_line(SEND_ERROR, e.what());
  }
  return false;
}

std::optional<WireValue> recv_packet_blocking(asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  try {
    // Set once for the whole frame, so a peer that trickles single bytes cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    NonBlockingScope scope(socket);
    FrameReader reader;
    for (;;) {
      std::error_code ec;
      // Takes what is there, perhaps only part of the header; commit keeps count across rounds.
      std::size_t n = socket.read_some(as_buffer(reader.buffer()), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec.clear();
        // On success nothing was read, so the loop starts over with the same buffer. On failure ec
        // holds the timeout or poll error, and after_read below prints it and ends the loop.
        if (wait_ready(socket, POLLIN, deadline, ec)) continue;
      }
      if (auto done = after_read(reader, n, ec)) return std::move(*done);
    }
  } catch (const std::exception& e) {
    print_line(RECV_ERROR, e.what());
  }
  return std::nullopt;
}

}  // namespace tharvik::server_protocol
