// The dynamically typed value of the wire format: the full MessagePack data model.
//
// Lists and maps are shared between copies and copied on the first write (copy on write), so
// a copy of a whole world state is cheap and behaves as a deep copy. One rule follows: a
// reference obtained from a mutating accessor (`as_map()`, `as_list()`, `operator[]` on a
// non-const value) must not be kept across a copy of an enclosing value; finish writing
// through it first, or take the copy first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <vector>

namespace tharvik {

class WireValue;
class WireMap;
namespace detail {
struct MapNode;
struct WireBuilder;
struct Chunk;
class FrameArena;
void release_chunk(Chunk* c) noexcept;

// A pointer dressed as an iterator, so that std::string copies short keys and texts with an
// inline loop rather than a library call per string (the pointer overload calls memcpy).
struct ByteIterator {
  using iterator_category = std::random_access_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p;
  reference operator*() const { return *p; }
  ByteIterator& operator++() {
    ++p;
    return *this;
  }
  ByteIterator operator++(int) { return ByteIterator{p++}; }
  difference_type operator-(const ByteIterator& o) const { return p - o.p; }
  bool operator==(const ByteIterator& o) const { return p == o.p; }
};
inline std::string wire_string(const char* s, std::size_t n) {
  if (n > 15) return std::string(s, n);
  return std::string(ByteIterator{s}, ByteIterator{s + n});
}

// An owning, atomically counted pointer to a shared map: the map, its entries and its index
// live in one allocation (see MapNode), which a shared_ptr plus vectors would split in three.
class MapRef {
 public:
  explicit MapRef(MapNode* n) noexcept : n_(n) {}
  MapRef(const MapRef& o) noexcept;
  MapRef(MapRef&& o) noexcept : n_(o.n_) { o.n_ = nullptr; }
  MapRef& operator=(const MapRef& o) noexcept;
  MapRef& operator=(MapRef&& o) noexcept;
  ~MapRef();
  MapNode* node() const { return n_; }
  WireMap* get() const;
  long use_count() const;

 private:
  MapNode* n_;
};
}  // namespace detail
// A map key: up to 15 bytes inline, a longer one on the heap or, in a decoded map, in the
// frame's block beside the map, which the map's node keeps alive. 16 bytes, no allocation for
// the short keys that are nearly all of them. Reads as a std::string_view.
class WireKey {
 public:
  static constexpr std::size_t INLINE_MAX = 15;

  WireKey() noexcept { raw_[15] = 0; }
  explicit WireKey(std::string_view s) { init_owned(s.data(), s.size()); }
  WireKey(const WireKey& o) {
    if (o.is_inline()) std::memcpy(raw_, o.raw_, sizeof raw_);
    else init_owned(o.ptr(), o.len());
  }
  WireKey(WireKey&& o) noexcept { take(o); }
  WireKey& operator=(const WireKey& o) {
    if (this != &o) {
      WireKey copy(o);
      release();
      take(copy);
    }
    return *this;
  }
  WireKey& operator=(WireKey&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  WireKey& operator=(std::string_view s) { return *this = WireKey(s); }
  ~WireKey() { release(); }

  // The decoder's: a key's bytes in the payload (readable up to `end`), and the block of the
  // map's node, beside which a long key is placed when the block has room.
  struct Decoded {
    const char* s;
    std::size_t n;
    const char* end;
    detail::Chunk* block;
    detail::FrameArena* arena;
  };
  explicit WireKey(const Decoded& d);

  std::string_view view() const noexcept {
    unsigned char t = tag();
    if (t <= INLINE_MAX) return {raw_, t};
    return {ptr(), len()};
  }
  operator std::string_view() const noexcept { return view(); }
  explicit operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return is_inline() ? raw_ : ptr(); }
  std::size_t size() const noexcept { return is_inline() ? tag() : len(); }
  bool empty() const noexcept { return size() == 0; }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  // True when the bytes sit in a decoded frame's block (tests).
  bool in_frame_block() const noexcept { return tag() == NODE || tag() == CHUNK; }

  friend bool operator==(const WireKey& a, const WireKey& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const WireKey& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const WireKey& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const WireKey& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const WireKey& a, const WireKey& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const WireKey& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend auto operator<=>(const WireKey& a, const std::string& b) noexcept { return a.view() <=> std::string_view(b); }
  friend auto operator<=>(const WireKey& a, const char* b) noexcept { return a.view() <=> std::string_view(b); }
  friend std::string operator+(std::string a, const WireKey& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const WireKey& a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    return std::move(s.append(a.view()).append(b));
  }
  friend std::string operator+(const char* a, const WireKey& b) { return std::string(a) + b; }
  friend std::ostream& operator<<(std::ostream& o, const WireKey& k);

 private:
  friend struct detail::WireBuilder;
  // The last byte: a short key's length, or the kind of a long key's storage. NODE bytes sit in
  // the block of the map's own node, which outlives its entries, so they take no reference;
  // moved out of that node they become CHUNK bytes, which hold one. Both have the block's
  // address in the 8 bytes before them.
  static constexpr unsigned char NODE = 16, HEAP = 17, CHUNK = 18;

  unsigned char tag() const noexcept { return static_cast<unsigned char>(raw_[15]); }
  bool is_inline() const noexcept { return tag() <= INLINE_MAX; }
  const char* ptr() const noexcept {
    const char* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  std::uint32_t len() const noexcept {
    std::uint32_t n;
    std::memcpy(&n, raw_ + 8, sizeof n);
    return n;
  }
  void set_long(const char* p, std::size_t n, unsigned char kind) noexcept {
    std::memcpy(raw_, &p, sizeof p);
    auto n32 = static_cast<std::uint32_t>(n);
    std::memcpy(raw_ + 8, &n32, sizeof n32);
    raw_[15] = static_cast<char>(kind);
  }
  void init_owned(const char* s, std::size_t n) {
    if (n <= INLINE_MAX) {
      if (n) std::memcpy(raw_, s, n);
      raw_[15] = static_cast<char>(n);
      return;
    }
    if (n > UINT32_MAX) throw std::bad_array_new_length();  // a bad_alloc, as for a map too large
    char* p = static_cast<char*>(::operator new(n));
    std::memcpy(p, s, n);
    set_long(p, n, HEAP);
  }
  static detail::Chunk* block_of(const char* p) noexcept {
    detail::Chunk* c;
    std::memcpy(&c, p - sizeof c, sizeof c);
    return c;
  }
  void take(WireKey& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    if (tag() == NODE) {
      add_block_ref(block_of(ptr()));
      raw_[15] = static_cast<char>(CHUNK);
    } else if (tag() > INLINE_MAX) {
      o.raw_[15] = 0;
    }
  }
  static void add_block_ref(detail::Chunk* c) noexcept;
  void release() noexcept {
    if (tag() > NODE) release_long();
  }
  void release_long() noexcept {
    if (tag() == HEAP) ::operator delete(const_cast<char*>(ptr()));
    else detail::release_chunk(block_of(ptr()));
  }

  alignas(8) char raw_[16];
};

using WireList = std::vector<WireValue>;
using WireBytes = std::vector<std::uint8_t>;

enum class WireType : std::uint8_t { Nil, Bool, Int, UInt, Float, Text, Bytes, List, Map };

// A byte-string payload, kept apart from text so that encoding picks "bin", not "str".
struct BytesTag {};

class WireValue {
 public:
  WireValue() noexcept {}
  WireValue(const WireValue& o) { copy_from(o); }
  WireValue(WireValue&& o) noexcept { move_from(o); }
  // Through a temporary, so that assigning a part of this value (v = v["x"]) is safe.
  WireValue& operator=(const WireValue& o) {
    if (this != &o) {
      WireValue tmp(o);
      reset();
      move_from(tmp);
    }
    return *this;
  }
  WireValue& operator=(WireValue&& o) noexcept {
    if (this != &o) {
      WireValue tmp(std::move(o));
      reset();
      move_from(tmp);
    }
    return *this;
  }
  ~WireValue() { reset(); }
  WireValue(std::nullptr_t) noexcept {}
  WireValue(bool b) noexcept { emplace<bool>(b); }
  WireValue(int i) noexcept { emplace<std::int64_t>(i); }
  WireValue(long i) noexcept { emplace<std::int64_t>(i); }
  WireValue(long long i) noexcept { emplace<std::int64_t>(i); }
  WireValue(unsigned u) noexcept { emplace<std::int64_t>(u); }
  WireValue(unsigned long u) noexcept { set_unsigned(u); }
  WireValue(unsigned long long u) noexcept { set_unsigned(u); }
  WireValue(double d) noexcept { emplace<double>(d); }
  WireValue(float d) noexcept { emplace<double>(static_cast<double>(d)); }
  WireValue(const char* s) { emplace<std::string>(s); }
  WireValue(std::string s) { emplace<std::string>(std::move(s)); }
  WireValue(std::string_view s) { emplace<std::string>(s); }
  WireValue(WireBytes b) { emplace<BytesRef>(std::make_shared<const WireBytes>(std::move(b))); }
  WireValue(WireList l);
  WireValue(WireMap m);

  static WireValue list(std::initializer_list<WireValue> items = {});
  // Builds a map from key/value pairs in the given order.
  static WireValue map(std::initializer_list<std::pair<std::string_view, WireValue>> items = {});
  static WireValue bytes(std::string_view raw);

  WireType type() const { return type_; }
  bool is_nil() const { return type() == WireType::Nil; }
  bool is_bool() const { return type() == WireType::Bool; }
  bool is_int() const { return type() == WireType::Int || type() == WireType::UInt; }
  bool is_float() const { return type() == WireType::Float; }
  bool is_number() const { return is_int() || is_float(); }
  bool is_text() const { return type() == WireType::Text; }
  bool is_bytes() const { return type() == WireType::Bytes; }
  bool is_list() const { return type() == WireType::List; }
  bool is_map() const { return type() == WireType::Map; }

  // Typed reads; each answers the fallback when the value is of another kind.
  bool as_bool(bool fallback = false) const;
  std::int64_t as_int(std::int64_t fallback = 0) const;     // floats truncate toward zero
  std::uint64_t as_uint(std::uint64_t fallback = 0) const;  // negative gives the fallback
  double as_double(double fallback = 0.0) const;            // integers convert
  const std::string& as_text() const;                       // empty text unless text
  const WireBytes& as_bytes_value() const;                  // empty unless bytes

  // Read-only views of containers; an empty container unless of that kind.
  const WireList& as_list() const;
  const WireMap& as_map() const;
  // Mutable access; turns the value into an empty container of that kind when it is not one,
  // and unshares it first (see the rule at the top of this file).
  WireList& as_list();
  WireMap& as_map();

  // Map shortcuts. The const lookup answers a shared nil when the key or the map is absent.
  const WireValue& operator[](std::string_view key) const;
  WireValue& operator[](std::string_view key);  // inserts nil when missing
  const WireValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const;  // entries of a list or map, else 0

  // A copy that shares no list or map with this value. A decoded frame's maps and lists sit in
  // blocks they share, and a kept part keeps its block; take this for a small part of a frame
  // that is kept long after it (a chat line in the history).
  WireValue unshared() const;

  // True when both values share the same container storage (tests of copy on write).
  bool shares_storage_with(const WireValue& other) const;

  friend bool operator==(const WireValue& a, const WireValue& b);
  friend bool operator!=(const WireValue& a, const WireValue& b) { return !(a == b); }

  // A short readable form for logs and tests; not a wire format.
  std::string debug_string() const;

 private:
  using BytesRef = std::shared_ptr<const WireBytes>;
  using ListRef = std::shared_ptr<WireList>;
  template <class T>
  static constexpr WireType kind_of() {
    if constexpr (std::is_same_v<T, bool>) return WireType::Bool;
    else if constexpr (std::is_same_v<T, std::int64_t>) return WireType::Int;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return WireType::UInt;
    else if constexpr (std::is_same_v<T, double>) return WireType::Float;
    else if constexpr (std::is_same_v<T, std::string>) return WireType::Text;
    else if constexpr (std::is_same_v<T, BytesRef>) return WireType::Bytes;
    else if constexpr (std::is_same_v<T, ListRef>) return WireType::List;
    else {
      static_assert(std::is_same_v<T, detail::MapRef>);
      return WireType::Map;
    }
  }
  template <class T>
  T* get_if() noexcept {
    return type_ == kind_of<T>() ? std::launder(reinterpret_cast<T*>(buf_)) : nullptr;
  }
  template <class T>
  const T* get_if() const noexcept {
    return type_ == kind_of<T>() ? std::launder(reinterpret_cast<const T*>(buf_)) : nullptr;
  }
  template <class T>
  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(buf_)); }
  template <class T>
  const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(buf_)); }
  template <class T, class... A>
  WireValue(std::in_place_type_t<T>, A&&... a) {
    emplace<T>(std::forward<A>(a)...);
  }
  // Only on a value holding nothing (just built, or just reset).
  template <class T, class... A>
  T& emplace(A&&... a) {
    T* p = ::new (static_cast<void*>(buf_)) T(std::forward<A>(a)...);
    type_ = kind_of<T>();
    return *p;
  }
  void reset() noexcept {
    switch (type_) {
      case WireType::Text: std::destroy_at(&get<std::string>()); break;
      case WireType::Bytes: std::destroy_at(&get<BytesRef>()); break;
      case WireType::List: std::destroy_at(&get<ListRef>()); break;
      case WireType::Map: std::destroy_at(&get<detail::MapRef>()); break;
      default: break;
    }
    type_ = WireType::Nil;
  }
  void copy_from(const WireValue& o) {
    switch (o.type_) {
      case WireType::Text: emplace<std::string>(o.get<std::string>()); return;
      case WireType::Bytes: emplace<BytesRef>(o.get<BytesRef>()); return;
      case WireType::List: emplace<ListRef>(o.get<ListRef>()); return;
      case WireType::Map: emplace<detail::MapRef>(o.get<detail::MapRef>()); return;
      default:
        std::memcpy(buf_, o.buf_, 8);
        type_ = o.type_;
    }
  }
  // Leaves `o` nil.
  void move_from(WireValue& o) noexcept {
    if (o.type_ == WireType::Text) {
      emplace<std::string>(std::move(o.get<std::string>()));
      std::destroy_at(&o.get<std::string>());
    } else {
      // The shared pointers and the map reference move as their bytes do.
      std::memcpy(buf_, o.buf_, sizeof buf_);
      type_ = o.type_;
    }
    o.type_ = WireType::Nil;
  }
  void set_unsigned(unsigned long long u) noexcept {
    if (u <= static_cast<unsigned long long>(INT64_MAX)) emplace<std::int64_t>(static_cast<std::int64_t>(u));
    else emplace<std::uint64_t>(u);
  }

  alignas(8) unsigned char buf_[32];
  WireType type_ = WireType::Nil;
  // Room the layout leaves, lent to the map entry holding this value for its key's kind and
  // hash. They belong to the entry: copies and moves of the value leave them.
  bool entry_bytes_key_ = false;
  std::uint32_t entry_hash_ = 0;
  friend class WireMap;
  friend struct detail::WireBuilder;
};

const WireValue& wire_nil();

// An insertion-ordered map with text or bytes keys. A text key and a bytes key of the same
// bytes are two keys; the plain lookups are for text keys. Lookups compare a stored hash first,
// and maps above a few entries keep an open-addressing index, so a lookup costs one probe.
class WireMap {
 public:
  // The key's kind and hash sit in room the value's layout leaves (see WireValue): 56 bytes
  // an entry instead of 64.
  struct Entry {
    WireKey key;
    WireValue value;

    Entry(std::string_view k, WireValue v, bool bytes, std::uint32_t h) : key(k), value(std::move(v)) {
      set_key_info(bytes, h);
    }
    // The decoder's way: the key placed beside the map in its frame block when long (see
    // WireBuilder::append), the value built in place from `make()` (no move of the value).
    template <class Make>
    Entry(const WireKey::Decoded& k, bool bytes, std::uint32_t h, Make&& make)
        : key(k), value(std::forward<Make>(make)()) {
      set_key_info(bytes, h);
    }
    Entry(const Entry& o) : key(o.key), value(o.value) { set_key_info(o.bytes_key(), o.hash()); }
    Entry(Entry&& o) noexcept : key(std::move(o.key)), value(std::move(o.value)) {
      set_key_info(o.bytes_key(), o.hash());
    }
    Entry& operator=(const Entry& o) {
      key = o.key;
      value = o.value;
      set_key_info(o.bytes_key(), o.hash());
      return *this;
    }
    Entry& operator=(Entry&& o) noexcept {
      key = std::move(o.key);
      value = std::move(o.value);
      set_key_info(o.bytes_key(), o.hash());
      return *this;
    }

    bool bytes_key() const { return value.entry_bytes_key_; }
    std::uint32_t hash() const { return value.entry_hash_; }

   private:
    void set_key_info(bool bytes, std::uint32_t h) {
      value.entry_bytes_key_ = bytes;
      value.entry_hash_ = h;
    }
  };
  using const_iterator = const Entry*;
  using iterator = Entry*;

  WireMap() = default;
  WireMap(std::initializer_list<std::pair<std::string_view, WireValue>> items);
  WireMap(const WireMap& o);
  WireMap(WireMap&& o);
  WireMap& operator=(const WireMap& o);
  WireMap& operator=(WireMap&& o);
  ~WireMap();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reserve(std::size_t n);
  void clear();

  const WireValue* find(std::string_view key) const { return find(key, false); }
  WireValue* find(std::string_view key) { return find(key, false); }
  const WireValue* find(std::string_view key, bool bytes_key) const;
  WireValue* find(std::string_view key, bool bytes_key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const WireValue& get(std::string_view key) const;  // nil when missing

  WireValue& operator[](std::string_view key);  // inserts nil at the end when missing
  // Inserts at the end, or replaces the value in place keeping the key's position.
  WireValue& set(std::string_view key, WireValue value, bool bytes_key = false);
  bool erase(std::string_view key, bool bytes_key = false);
  // Replaces the contents with entries in order, their `hash` already set: one index build
  // instead of one lookup per entry. A repeated key keeps its first position and its last
  // value, as `set` would.
  void assign_entries(std::vector<Entry>&& entries);

  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  iterator begin() {
    touch();
    return data_;
  }
  iterator end() {
    touch();
    return data_ + size_;
  }
  const Entry& entry(std::size_t i) const { return data_[i]; }
  Entry& entry(std::size_t i) {
    touch();
    return data_[i];
  }

  friend bool operator==(const WireMap& a, const WireMap& b);

  // The stored hash of a key; a bytes key hashes apart from the text key of the same bytes.
  static std::uint32_t hash_key(std::string_view key, bool bytes_key = false);

 private:
  friend struct detail::WireBuilder;
  static constexpr std::size_t INDEX_FROM = 16;
  static std::size_t index_slots_for(std::size_t n);
  std::ptrdiff_t locate(std::string_view key, std::uint32_t h, bool bytes_key) const;
  void index_insert(std::size_t pos);
  bool index_insert_unique(std::size_t pos);
  // Indexes entry `pos` of hash `h`; false, leaving it out, when an earlier entry has its key.
  bool index_insert_unique(std::size_t pos, std::uint32_t h) {
    const Entry& e = data_[pos];
    std::size_t mask = slots_ - 1;
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      std::int32_t at = index_[slot];
      if (at < 0) {
        index_[slot] = static_cast<std::int32_t>(pos);
        return true;
      }
      const Entry& o = data_[static_cast<std::size_t>(at)];
      if (o.hash() == h && o.bytes_key() == e.bytes_key() && o.key == e.key) return false;
    }
  }
  // Rebuilds the map through set() when a key came twice, for set()'s rule.
  void settle_repeated_keys();
  void rebuild_index();
  void drop_index();
  void grow_to(std::size_t cap);
  void steal(WireMap& o);
  void release_storage() noexcept;
  void destroy_entries() noexcept;
  // Builds the index of entries placed in order and settles repeated keys as set() would.
  void finish_decoded(std::int32_t* inline_index);
  // Every way to change an entry passes here first: from then on all entries are destroyed.
  void touch() noexcept { owners_ = ~std::uint64_t{0}; }

  // Entries and index either come from the heap (owned here) or sit inline after this map in
  // its MapNode, sized once by the decoder; inline storage is never freed or handed on.
  Entry* data_ = nullptr;
  std::int32_t* index_ = nullptr;  // slot -> entry position, -1 empty; a power of two of slots
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
  std::uint32_t slots_ = 0;
  bool heap_data_ = false;
  bool heap_index_ = false;
  // Of a decoded map not changed since: bit i set when entry i holds storage to free (a
  // container, a long text or bytes, a key of its own), so that letting go of a frame reads
  // only those entries and the ones past 64. All ones for any other map.
  std::uint64_t owners_ = ~std::uint64_t{0};
};

namespace detail {
// A block that the maps of one decoded frame are carved from, freed when the last map placed
// in it goes. `refs` counts those maps, plus one while the decoder still carves from it. A map
// kept past its frame holds its own block only, never the whole frame.
struct Chunk {
  std::atomic<long> refs{1};
};
void release_chunk(Chunk* c) noexcept;

// The decoder's allocator for one frame: bump allocation from the current block, a fresh block
// when it runs out, and a block of its own for a map too large to share one.
class FrameArena {
 public:
  FrameArena() = default;
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;
  ~FrameArena() {
    if (cur_) release_chunk(cur_);
  }
  // Room for `n` bytes (8-aligned); `owner` is the block that now counts one more user.
  void* allocate(std::size_t n, Chunk*& owner) {
    n = (n + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - next_) < n) return refill(n, owner);
    void* p = next_;
    next_ += n;
    // Nobody else can see this block yet (it is still being carved), so no atomic update.
    cur_->refs.store(cur_->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    owner = cur_;
    return p;
  }
  // Room for `n` bytes in block `c` if it is the one being carved and has the room, taking no
  // reference (for what the holder of one already keeps alive); null otherwise.
  void* allocate_beside(Chunk* c, std::size_t n) {
    n = (n + 7) & ~std::size_t{7};
    if (c != cur_ || static_cast<std::size_t>(end_ - next_) < n) return nullptr;
    void* p = next_;
    next_ += n;
    return p;
  }

  // What a kept part holds is bounded: a map under 16 KiB keeps at most its 64 KiB block
  // alive, a larger one has a block of its own. (Smaller blocks measured 10% slower on a
  // snapshot: more blocks, and a frame's maps further apart.)
  static constexpr std::size_t CHUNK_BYTES = 64u << 10;
  static constexpr std::size_t OWN_CHUNK_FROM = CHUNK_BYTES / 4;

 private:
  void* refill(std::size_t n, Chunk*& owner);
  Chunk* cur_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

struct MapNode {
  std::atomic<long> refs{1};
  Chunk* chunk = nullptr;  // null: a heap block of its own
  WireMap map;
};

inline MapRef::MapRef(const MapRef& o) noexcept : n_(o.n_) {
  if (n_) n_->refs.fetch_add(1, std::memory_order_relaxed);
}
void destroy_map_node(MapNode* n) noexcept;
inline void release_map_node(MapNode* n) noexcept {
  // A sole owner (seen with acquire, so earlier releases by other threads are ordered before)
  // needs no atomic write: nobody else can take a new reference.
  if (n->refs.load(std::memory_order_acquire) == 1 || n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    destroy_map_node(n);
}
inline MapRef::~MapRef() {
  if (n_) release_map_node(n_);
}
inline MapRef& MapRef::operator=(const MapRef& o) noexcept {
  if (o.n_) o.n_->refs.fetch_add(1, std::memory_order_relaxed);
  MapNode* old = n_;
  n_ = o.n_;
  if (old) release_map_node(old);
  return *this;
}
inline MapRef& MapRef::operator=(MapRef&& o) noexcept {
  if (this != &o) {
    MapNode* old = n_;
    n_ = o.n_;
    o.n_ = nullptr;
    if (old) release_map_node(old);
  }
  return *this;
}
inline WireMap* MapRef::get() const { return n_ ? &n_->map : nullptr; }
inline long MapRef::use_count() const { return n_ ? n_->refs.load(std::memory_order_relaxed) : 0; }

// The decoder's way in: values built where they will stay, and each map allocated once with
// room for exactly the entries (and index) its header announced.
struct WireBuilder {
  // A map value with room for `n` entries, and its map (of a value from start_map only).
  static WireValue start_map(std::size_t n, FrameArena& arena);
  static WireMap& map_of(WireValue& v) { return v.get<MapRef>().node()->map; }
  static Chunk* block_of(WireValue& v) { return v.get<MapRef>().node()->chunk; }
  // What a map being decoded has seen of its keys: a repeated key is settled once at the end.
  struct KeyCheck {
    std::uint64_t seen[4] = {0, 0, 0, 0};  // a 256-bit filter of hashes, for maps without an index
    bool repeated = false;
  };
  // Appends an entry to a map from start_map; never more than the announced count, so earlier
  // entries stay where they are. The entry goes into the index (or the filter) at once, while
  // its hash is at hand. `make` builds the value straight into the entry; it may throw, leaving
  // the map as it was.
  template <class Make>
  static void append(WireMap& m, const WireKey::Decoded& key, bool bytes_key, KeyCheck& check, Make&& make) {
    std::uint32_t h = WireMap::hash_key(std::string_view(key.s, key.n), bytes_key);
    std::size_t pos = m.size_;
    WireMap::Entry* e = ::new (static_cast<void*>(m.data_ + pos)) WireMap::Entry(key, bytes_key, h, std::forward<Make>(make));
    if (pos < 64 && owns_storage(*e)) m.owners_ |= std::uint64_t{1} << pos;
    ++m.size_;
    if (check.repeated) return;
    if (m.slots_) {
      check.repeated = !m.index_insert_unique(pos, h);
      return;
    }
    std::uint32_t bit = h >> 24;
    std::uint64_t mask = std::uint64_t{1} << (bit & 63);
    if (check.seen[bit >> 6] & mask) {
      // Only a filter hit needs a scan of the earlier keys.
      for (std::size_t j = 0; j < pos; ++j) {
        const WireMap::Entry& o = m.data_[j];
        if (o.hash() == h && o.bytes_key() == bytes_key && o.key == e->key) {
          check.repeated = true;
          return;
        }
      }
    }
    check.seen[bit >> 6] |= mask;
  }
  static bool owns_storage(const WireMap::Entry& e) {
    if (e.key.tag() > WireKey::NODE) return true;
    const WireValue& v = e.value;
    switch (v.type_) {
      case WireType::Text: {
        // Text kept inside the string itself frees nothing.
        const std::string& s = v.get<std::string>();
        const char* d = s.data();
        const char* at = reinterpret_cast<const char*>(&s);
        return !(d >= at && d < at + sizeof s);
      }
      case WireType::Bytes:
      case WireType::List:
      case WireType::Map: return true;
      default: return false;
    }
  }
  static void finish_map(WireMap& m, const KeyCheck& check) {
    if (check.repeated) [[unlikely]] m.settle_repeated_keys();
  }
  static WireValue start_list(std::size_t n, FrameArena& arena);
  static WireList& list_of(WireValue& v) { return *v.get<WireValue::ListRef>(); }
  // Values made where they are returned to (no variant reset, no move).
  static WireValue text(const char* s, std::size_t n) {
    if (n > 15) return WireValue(std::in_place_type<std::string>, s, n);
    return WireValue(std::in_place_type<std::string>, ByteIterator{s}, ByteIterator{s + n});
  }
  static WireValue integer(std::int64_t i) { return WireValue(std::in_place_type<std::int64_t>, i); }
  static WireValue real(double d) { return WireValue(std::in_place_type<double>, d); }
  static WireValue boolean(bool b) { return WireValue(std::in_place_type<bool>, b); }
  // A node holding a copy of `src`, entries and index inline (the copy-on-write path).
  static MapNode* copy_node(const WireMap& src);
  static MapNode* new_node(std::size_t cap, FrameArena* arena = nullptr);
};
}  // namespace detail

inline WireKey::WireKey(const Decoded& d) {
  if (d.n <= INLINE_MAX) {
    // One 16-byte copy where the payload has the bytes; those past the key are never read.
    if (d.end - d.s >= 16) std::memcpy(raw_, d.s, 16);
    else if (d.n) std::memcpy(raw_, d.s, d.n);
    raw_[15] = static_cast<char>(d.n);
    return;
  }
  if (d.block && d.n <= UINT32_MAX) {
    if (void* mem = d.arena->allocate_beside(d.block, sizeof(detail::Chunk*) + d.n)) {
      std::memcpy(mem, &d.block, sizeof d.block);
      char* p = static_cast<char*>(mem) + sizeof d.block;
      std::memcpy(p, d.s, d.n);
      set_long(p, d.n, NODE);
      return;
    }
  }
  init_owned(d.s, d.n);
}

namespace detail {
inline std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint64_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 31);
}
}  // namespace detail

inline std::uint32_t WireMap::hash_key(std::string_view key, bool bytes_key) {
  // Whole-word loads only (a short tail is read as two overlapping words, never byte by
  // byte, which would stall the load that follows), a multiply-xorshift mix, and a final fold
  // that spreads every bit into the low bits the index masks with.
  const char* p = key.data();
  std::size_t n = key.size();
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (n * 0xff51afd7ed558ccdull);
  if (n > 8) {
    const char* last = p + n - 8;
    for (; p < last; p += 8) h = detail::mix(h, detail::load64(p));
    h = detail::mix(h, detail::load64(last));
  } else {
    // One word and one multiply: most keys are this short, and the multiply's latency is
    // most of a key's cost. The fold below brings the high half's mixing down.
    std::uint64_t w = 0;
    if (n >= 4) {
      w = (detail::load32(p) << 32) | detail::load32(p + n - 4);
    } else if (n > 0) {
      auto b = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
      w = (b(0) << 16) | (b(n >> 1) << 8) | b(n - 1);
    }
    h = (h ^ w) * 0x94d049bb133111ebull;
  }
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h) ^ (bytes_key ? 0x9e3779b9u : 0u);
}


}  // namespace tharvik
