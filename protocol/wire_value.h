// The dynamically typed value of the wire format: the full MessagePack data model.
//
// Lists and maps are shared between copies and copied on the first write (copy on write), so
// a copy of a whole world state is cheap and behaves as a deep copy. One rule follows: a
// reference obtained from a mutating accessor (`as_map()`, `as_list()`, `operator[]` on a
// non-const value) must not be kept across a copy of an enclosing value; finish writing
// through it first, or take the copy first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tharvik {

class WireValue;
class WireMap;
using WireList = std::vector<WireValue>;
using WireBytes = std::vector<std::uint8_t>;

enum class WireType : std::uint8_t { Nil, Bool, Int, UInt, Float, Text, Bytes, List, Map };

// A byte-string payload, kept apart from text so that encoding picks "bin", not "str".
struct BytesTag {};

class WireValue {
 public:
  WireValue() = default;
  WireValue(std::nullptr_t) {}
  WireValue(bool b) : v_(b) {}
  WireValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  WireValue(long i) : v_(static_cast<std::int64_t>(i)) {}
  WireValue(long long i) : v_(static_cast<std::int64_t>(i)) {}
  WireValue(unsigned u) : v_(static_cast<std::int64_t>(u)) {}
  WireValue(unsigned long u) { set_unsigned(u); }
  WireValue(unsigned long long u) { set_unsigned(u); }
  WireValue(double d) : v_(d) {}
  WireValue(float d) : v_(static_cast<double>(d)) {}
  WireValue(const char* s) : v_(std::string(s)) {}
  WireValue(std::string s) : v_(std::move(s)) {}
  WireValue(std::string_view s) : v_(std::string(s)) {}
  WireValue(WireBytes b) : v_(std::make_shared<const WireBytes>(std::move(b))) {}
  WireValue(WireList l);
  WireValue(WireMap m);

  static WireValue list(std::initializer_list<WireValue> items = {});
  // Builds a map from key/value pairs in the given order.
  static WireValue map(std::initializer_list<std::pair<std::string_view, WireValue>> items = {});
  static WireValue bytes(std::string_view raw);

  WireType type() const { return static_cast<WireType>(v_.index()); }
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

  // True when both values share the same container storage (tests of copy on write).
  bool shares_storage_with(const WireValue& other) const;

  friend bool operator==(const WireValue& a, const WireValue& b);
  friend bool operator!=(const WireValue& a, const WireValue& b) { return !(a == b); }

  // A short readable form for logs and tests; not a wire format.
  std::string debug_string() const;

 private:
  void set_unsigned(unsigned long long u);
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                               std::shared_ptr<const WireBytes>, std::shared_ptr<WireList>,
                               std::shared_ptr<WireMap>>;
  Storage v_;
};

const WireValue& wire_nil();

// An insertion-ordered map with text or bytes keys. Lookups compare a stored hash first, and
// maps above a few entries keep an open-addressing index, so a lookup costs one probe.
class WireMap {
 public:
  struct Entry {
    std::string key;
    WireValue value;
    std::uint32_t hash = 0;
    bool bytes_key = false;
  };
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  WireMap() = default;
  WireMap(std::initializer_list<std::pair<std::string_view, WireValue>> items);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void clear();

  const WireValue* find(std::string_view key) const;
  WireValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const WireValue& get(std::string_view key) const;  // nil when missing

  WireValue& operator[](std::string_view key);  // inserts nil at the end when missing
  // Inserts at the end, or replaces the value in place keeping the key's position.
  WireValue& set(std::string_view key, WireValue value, bool bytes_key = false);
  bool erase(std::string_view key);
  // Replaces the contents with entries in order, their `hash` already set (the decoder's
  // path: one index build instead of one lookup per entry). A repeated key keeps its first
  // position and its last value, as `set` would.
  void assign_entries(std::vector<Entry>&& entries);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const Entry& entry(std::size_t i) const { return entries_[i]; }
  Entry& entry(std::size_t i) { return entries_[i]; }

  friend bool operator==(const WireMap& a, const WireMap& b);

  static std::uint32_t hash_key(std::string_view key);

 private:
  static constexpr std::size_t INDEX_FROM = 16;
  std::ptrdiff_t locate(std::string_view key, std::uint32_t h) const;
  void index_insert(std::size_t pos);
  bool index_insert_unique(std::size_t pos);
  void rebuild_index();

  std::vector<Entry> entries_;
  std::vector<std::int32_t> index_;  // slot -> entry position, -1 empty; size a power of two
};

}  // namespace tharvik
