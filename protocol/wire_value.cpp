#include "protocol/wire_value.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tharvik {

namespace {
const std::string EMPTY_TEXT;
const WireBytes EMPTY_BYTES;
const WireList EMPTY_LIST;
const WireMap EMPTY_MAP;
const WireValue NIL_VALUE;
}  // namespace

const WireValue& wire_nil() { return NIL_VALUE; }

WireValue::WireValue(WireList l) : v_(std::make_shared<WireList>(std::move(l))) {}
WireValue::WireValue(WireMap m) : v_(std::make_shared<WireMap>(std::move(m))) {}

void WireValue::set_unsigned(unsigned long long u) {
  if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
    v_ = static_cast<std::int64_t>(u);
  else
    v_ = static_cast<std::uint64_t>(u);
}

WireValue WireValue::list(std::initializer_list<WireValue> items) { return WireValue(WireList(items)); }

WireValue WireValue::map(std::initializer_list<std::pair<std::string_view, WireValue>> items) {
  return WireValue(WireMap(items));
}

WireValue WireValue::bytes(std::string_view raw) {
  return WireValue(WireBytes(raw.begin(), raw.end()));
}

bool WireValue::as_bool(bool fallback) const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return fallback;
}

std::int64_t WireValue::as_int(std::int64_t fallback) const {
  switch (type()) {
    case WireType::Int: return std::get<std::int64_t>(v_);
    case WireType::UInt: return static_cast<std::int64_t>(std::get<std::uint64_t>(v_));
    case WireType::Bool: return std::get<bool>(v_) ? 1 : 0;
    case WireType::Float: {
      double d = std::get<double>(v_);
      if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return fallback;
      return static_cast<std::int64_t>(d);
    }
    default: return fallback;
  }
}

std::uint64_t WireValue::as_uint(std::uint64_t fallback) const {
  if (type() == WireType::UInt) return std::get<std::uint64_t>(v_);
  if (type() == WireType::Int) {
    auto i = std::get<std::int64_t>(v_);
    return i < 0 ? fallback : static_cast<std::uint64_t>(i);
  }
  return fallback;
}

double WireValue::as_double(double fallback) const {
  switch (type()) {
    case WireType::Float: return std::get<double>(v_);
    case WireType::Int: return static_cast<double>(std::get<std::int64_t>(v_));
    case WireType::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
    case WireType::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    default: return fallback;
  }
}

const std::string& WireValue::as_text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return EMPTY_TEXT;
}

const WireBytes& WireValue::as_bytes_value() const {
  if (auto* b = std::get_if<std::shared_ptr<const WireBytes>>(&v_)) return **b;
  return EMPTY_BYTES;
}

const WireList& WireValue::as_list() const {
  if (auto* l = std::get_if<std::shared_ptr<WireList>>(&v_)) return **l;
  return EMPTY_LIST;
}

const WireMap& WireValue::as_map() const {
  if (auto* m = std::get_if<std::shared_ptr<WireMap>>(&v_)) return **m;
  return EMPTY_MAP;
}

WireList& WireValue::as_list() {
  auto* l = std::get_if<std::shared_ptr<WireList>>(&v_);
  if (!l) {
    v_ = std::make_shared<WireList>();
    l = std::get_if<std::shared_ptr<WireList>>(&v_);
  } else if (l->use_count() > 1) {
    *l = std::make_shared<WireList>(**l);
  } else {
    // Sole owner now: order the last reads of threads that let go of it before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return **l;
}

WireMap& WireValue::as_map() {
  auto* m = std::get_if<std::shared_ptr<WireMap>>(&v_);
  if (!m) {
    v_ = std::make_shared<WireMap>();
    m = std::get_if<std::shared_ptr<WireMap>>(&v_);
  } else if (m->use_count() > 1) {
    *m = std::make_shared<WireMap>(**m);
  } else {
    // Sole owner now: order the last reads of threads that let go of it before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return **m;
}

const WireValue& WireValue::operator[](std::string_view key) const {
  const WireValue* v = find(key);
  return v ? *v : NIL_VALUE;
}

WireValue& WireValue::operator[](std::string_view key) { return as_map()[key]; }

const WireValue* WireValue::find(std::string_view key) const {
  auto* m = std::get_if<std::shared_ptr<WireMap>>(&v_);
  return m ? (*m)->find(key) : nullptr;
}

std::size_t WireValue::size() const {
  if (auto* l = std::get_if<std::shared_ptr<WireList>>(&v_)) return (*l)->size();
  if (auto* m = std::get_if<std::shared_ptr<WireMap>>(&v_)) return (*m)->size();
  return 0;
}

bool WireValue::shares_storage_with(const WireValue& other) const {
  if (auto* l = std::get_if<std::shared_ptr<WireList>>(&v_))
    if (auto* o = std::get_if<std::shared_ptr<WireList>>(&other.v_)) return *l == *o;
  if (auto* m = std::get_if<std::shared_ptr<WireMap>>(&v_))
    if (auto* o = std::get_if<std::shared_ptr<WireMap>>(&other.v_)) return *m == *o;
  return false;
}

bool operator==(const WireValue& a, const WireValue& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case WireType::Nil: return true;
    case WireType::Bool: return std::get<bool>(a.v_) == std::get<bool>(b.v_);
    case WireType::Int: return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
    case WireType::UInt: return std::get<std::uint64_t>(a.v_) == std::get<std::uint64_t>(b.v_);
    case WireType::Float: {
      double x = std::get<double>(a.v_), y = std::get<double>(b.v_);
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case WireType::Text: return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
    case WireType::Bytes: return a.as_bytes_value() == b.as_bytes_value();
    case WireType::List:
      return a.shares_storage_with(b) || a.as_list() == b.as_list();
    case WireType::Map:
      return a.shares_storage_with(b) || a.as_map() == b.as_map();
  }
  return false;
}

namespace {
void append_debug(std::string& out, const WireValue& v) {
  char buf[64];
  switch (v.type()) {
    case WireType::Nil: out += "nil"; break;
    case WireType::Bool: out += v.as_bool() ? "true" : "false"; break;
    case WireType::Int: out += std::to_string(v.as_int()); break;
    case WireType::UInt: out += std::to_string(v.as_uint()); break;
    case WireType::Float: std::snprintf(buf, sizeof buf, "%.17g", v.as_double()); out += buf; break;
    case WireType::Text: out += '"'; out += v.as_text(); out += '"'; break;
    case WireType::Bytes: out += "b<" + std::to_string(v.as_bytes_value().size()) + ">"; break;
    case WireType::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, e);
      }
      out += ']';
      break;
    }
    case WireType::Map: {
      out += '{';
      bool first = true;
      for (const auto& e : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        out += e.bytes_key ? "b\"" : "\"";
        out += e.key;
        out += "\": ";
        append_debug(out, e.value);
      }
      out += '}';
      break;
    }
  }
}
}  // namespace

std::string WireValue::debug_string() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

// ---- WireMap

namespace {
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
}  // namespace

std::uint32_t WireMap::hash_key(std::string_view key) {
  // Whole-word loads only (a short tail is read as two overlapping words, never byte by
  // byte, which would stall the load that follows), a multiply-xorshift mix, and a final fold
  // that spreads every bit into the low bits the index masks with.
  const char* p = key.data();
  std::size_t n = key.size();
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (n * 0xff51afd7ed558ccdull);
  if (n > 8) {
    const char* last = p + n - 8;
    for (; p < last; p += 8) h = mix(h, load64(p));
    h = mix(h, load64(last));
  } else if (n >= 4) {
    h = mix(h, (load32(p) << 32) | load32(p + n - 4));
  } else if (n > 0) {
    auto b = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    h = mix(h, (b(0) << 16) | (b(n >> 1) << 8) | b(n - 1));
  }
  h *= 0x94d049bb133111ebull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

WireMap::WireMap(std::initializer_list<std::pair<std::string_view, WireValue>> items) {
  entries_.reserve(items.size());
  for (const auto& [k, v] : items) set(k, v);
}

void WireMap::clear() {
  entries_.clear();
  index_.clear();
}

std::ptrdiff_t WireMap::locate(std::string_view key, std::uint32_t h) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].hash == h && entries_[i].key == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
  std::size_t mask = index_.size() - 1;
  for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
    std::int32_t pos = index_[slot];
    if (pos < 0) return -1;
    const Entry& e = entries_[static_cast<std::size_t>(pos)];
    if (e.hash == h && e.key == key) return pos;
  }
}

const WireValue* WireMap::find(std::string_view key) const {
  auto pos = locate(key, hash_key(key));
  return pos < 0 ? nullptr : &entries_[static_cast<std::size_t>(pos)].value;
}

WireValue* WireMap::find(std::string_view key) {
  auto pos = locate(key, hash_key(key));
  return pos < 0 ? nullptr : &entries_[static_cast<std::size_t>(pos)].value;
}

const WireValue& WireMap::get(std::string_view key) const {
  const WireValue* v = find(key);
  return v ? *v : NIL_VALUE;
}

void WireMap::index_insert(std::size_t pos) {
  std::size_t mask = index_.size() - 1;
  for (std::size_t slot = entries_[pos].hash & mask;; slot = (slot + 1) & mask) {
    if (index_[slot] < 0) {
      index_[slot] = static_cast<std::int32_t>(pos);
      return;
    }
  }
}

void WireMap::rebuild_index() {
  if (entries_.size() < INDEX_FROM) {
    index_.clear();
    return;
  }
  std::size_t cap = 32;
  while (cap < entries_.size() * 2) cap <<= 1;
  index_.assign(cap, -1);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_insert(i);
}

WireValue& WireMap::set(std::string_view key, WireValue value, bool bytes_key) {
  std::uint32_t h = hash_key(key);
  auto pos = locate(key, h);
  if (pos >= 0) {
    Entry& e = entries_[static_cast<std::size_t>(pos)];
    e.value = std::move(value);
    return e.value;
  }
  entries_.push_back(Entry{std::string(key), std::move(value), h, bytes_key});
  if (!index_.empty() && entries_.size() * 2 <= index_.size())
    index_insert(entries_.size() - 1);
  else if (entries_.size() >= INDEX_FROM)
    rebuild_index();
  return entries_.back().value;
}

WireValue& WireMap::operator[](std::string_view key) {
  if (WireValue* v = find(key)) return *v;
  return set(key, WireValue());
}

bool WireMap::erase(std::string_view key) {
  auto pos = locate(key, hash_key(key));
  if (pos < 0) return false;
  entries_.erase(entries_.begin() + pos);
  rebuild_index();
  return true;
}

bool WireMap::index_insert_unique(std::size_t pos) {
  const Entry& e = entries_[pos];
  std::size_t mask = index_.size() - 1;
  for (std::size_t slot = e.hash & mask;; slot = (slot + 1) & mask) {
    std::int32_t at = index_[slot];
    if (at < 0) {
      index_[slot] = static_cast<std::int32_t>(pos);
      return true;
    }
    const Entry& o = entries_[static_cast<std::size_t>(at)];
    if (o.hash == e.hash && o.key == e.key) return false;
  }
}

void WireMap::assign_entries(std::vector<Entry>&& entries) {
  entries_ = std::move(entries);
  index_.clear();
  bool unique = true;
  if (entries_.size() < INDEX_FROM) {
    for (std::size_t i = 1; i < entries_.size() && unique; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (entries_[j].hash == entries_[i].hash && entries_[j].key == entries_[i].key) {
          unique = false;
          break;
        }
  } else {
    std::size_t cap = 32;
    while (cap < entries_.size() * 2) cap <<= 1;
    index_.assign(cap, -1);
    for (std::size_t i = 0; i < entries_.size() && unique; ++i) unique = index_insert_unique(i);
  }
  if (unique) return;
  // Rare: a peer repeated a key. Rebuild through set() for its rule.
  std::vector<Entry> all = std::move(entries_);
  clear();
  entries_.reserve(all.size());
  for (Entry& e : all) set(e.key, std::move(e.value), e.bytes_key);
}

bool operator==(const WireMap& a, const WireMap& b) {
  if (a.entries_.size() != b.entries_.size()) return false;
  for (std::size_t i = 0; i < a.entries_.size(); ++i) {
    const auto& x = a.entries_[i];
    const auto& y = b.entries_[i];
    if (x.bytes_key != y.bytes_key || x.key != y.key || !(x.value == y.value)) return false;
  }
  return true;
}

}  // namespace tharvik
