/*
 * Holds the storage behind wire values. Lists and maps live in counted blocks that values can
 * share, and the writing accessors copy a block first when another value holds it too. A map keeps
 * its entries in insertion order in one array, plus, from INDEX_FROM entries on, a hash index of
 * positions; either may sit inline behind the map's node or on the heap, and heap_data_ and
 * heap_index_ tell which to free. Maps changed after decoding must go through touch(), because
 * destroying an untouched decoded map skips entries that owners_ does not mark.
 */
#include "protocol/wire_value.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <ostream>

namespace tharvik {

namespace {
// Getters return references, so a wrong type or a missing key needs an object that outlives the
// call; these are shared by all such answers and stay unchanged.
const std::string EMPTY_TEXT;
const WireBytes EMPTY_BYTES;
const WireList EMPTY_LIST;
const WireMap EMPTY_MAP;
const WireValue NIL_VALUE;
}  // namespace

const WireValue& wire_nil() { return NIL_VALUE; }

std::ostream& operator<<(std::ostream& o, const WireKey& k) { return o << k.view(); }

void WireKey::add_block_ref(detail::Chunk* c) noexcept { c->refs.fetch_add(1, std::memory_order_relaxed); }

WireValue::WireValue(WireList l) { emplace<ListRef>(std::make_shared<WireList>(std::move(l))); }
// The node gets no inline room: the entries stay in the arrays of m. It is held by ref before the
// move, so that a throw there frees it.
WireValue::WireValue(WireMap m) {
  detail::MapNode* n = detail::WireBuilder::new_node(0);
  detail::MapRef ref(n);
  n->map = std::move(m);
  emplace<detail::MapRef>(std::move(ref));
}

WireValue WireValue::list(std::initializer_list<WireValue> items) { return WireValue(WireList(items)); }

WireValue WireValue::map(std::initializer_list<std::pair<std::string_view, WireValue>> items) {
  return WireValue(WireMap(items));
}

WireValue WireValue::bytes(std::string_view raw) {
  return WireValue(WireBytes(raw.begin(), raw.end()));
}

bool WireValue::as_bool(bool fallback) const {
  if (auto* b = get_if<bool>()) return *b;
  return fallback;
}

std::int64_t WireValue::as_int(std::int64_t fallback) const {
  switch (type()) {
    case WireType::Int: return get<std::int64_t>();
    case WireType::UInt: return static_cast<std::int64_t>(get<std::uint64_t>());
    case WireType::Bool: return get<bool>() ? 1 : 0;
    case WireType::Float: {
      double d = get<double>();
      // Casting a double outside the 64-bit range is undefined, so the bounds sit just inside 2^63
      // (about 9.22e18). Within them the fraction is cut: -2.7 gives -2.
      if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return fallback;
      return static_cast<std::int64_t>(d);
    }
    default: return fallback;
  }
}

// Stricter than as_int(): a Bool or Float gives the fallback, and so does a negative Int, which a
// cast would turn into a huge number.
std::uint64_t WireValue::as_uint(std::uint64_t fallback) const {
  if (type() == WireType::UInt) return get<std::uint64_t>();
  if (type() == WireType::Int) {
    auto i = get<std::int64_t>();
    return i < 0 ? fallback : static_cast<std::uint64_t>(i);
  }
  return fallback;
}

double WireValue::as_double(double fallback) const {
  switch (type()) {
    case WireType::Float: return get<double>();
    case WireType::Int: return static_cast<double>(get<std::int64_t>());
    case WireType::UInt: return static_cast<double>(get<std::uint64_t>());
    case WireType::Bool: return get<bool>() ? 1.0 : 0.0;
    default: return fallback;
  }
}

const std::string& WireValue::as_text() const {
  if (auto* s = get_if<std::string>()) return *s;
  return EMPTY_TEXT;
}

const WireBytes& WireValue::as_bytes_value() const {
  if (auto* b = get_if<BytesRef>()) return **b;
  return EMPTY_BYTES;
}

const WireList& WireValue::as_list() const {
  if (auto* l = get_if<ListRef>()) return **l;
  return EMPTY_LIST;
}

const WireMap& WireValue::as_map() const {
  if (auto* m = get_if<detail::MapRef>())
    if (const WireMap* p = m->get()) return *p;
  return EMPTY_MAP;
}

// Turns a value of another kind into an empty list, dropping what it held. The reference is meant
// for use at once: if this value is copied meanwhile, writes through the old reference would reach
// the copy as well, because only this call checks for sharing.
WireList& WireValue::as_list() {
  auto* l = get_if<ListRef>();
  if (!l) {
    ListRef fresh = std::make_shared<WireList>();
    reset();
    emplace<ListRef>(std::move(fresh));
    l = get_if<ListRef>();
  } else if (l->use_count() > 1) {
    *l = std::make_shared<WireList>(**l);
  } else {
    // Sole owner now: order the last reads of threads that let go of it before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return **l;
}

WireMap& WireValue::as_map() {
  auto* m = get_if<detail::MapRef>();
  if (!m || !m->node()) {
    detail::MapRef fresh(detail::WireBuilder::new_node(0));
    reset();
    m = &emplace<detail::MapRef>(std::move(fresh));
  } else if (m->use_count() > 1) {
    *m = detail::MapRef(detail::WireBuilder::copy_node(*m->get()));
  } else {
    // Sole owner now: order the last reads of threads that let go of it before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *m->get();
}

const WireValue& WireValue::operator[](std::string_view key) const {
  const WireValue* v = find(key);
  return v ? *v : NIL_VALUE;
}

// Writes even when used to read: a missing key is added as nil, and a value that is not a map
// becomes one. find() and the const form look without changing anything.
WireValue& WireValue::operator[](std::string_view key) { return as_map()[key]; }

const WireValue* WireValue::find(std::string_view key) const {
  auto* m = get_if<detail::MapRef>();
  return m && m->node() ? m->get()->find(key) : nullptr;
}

std::size_t WireValue::size() const {
  if (auto* l = get_if<ListRef>()) return (*l)->size();
  if (auto* m = get_if<detail::MapRef>()) return m->node() ? m->get()->size() : 0;
  return 0;
}

// Rebuilds lists and maps at each level, so writes through a reference into the result cannot
// reach the source's containers. It recurses once per nesting level; other kinds are returned as a
// plain copy.
WireValue WireValue::unshared() const {
  if (is_map()) {
    const WireMap& src = as_map();
    WireMap m;
    m.reserve(src.size());
    for (const auto& e : src) m.set(e.key, e.value.unshared(), e.bytes_key());
    return WireValue(std::move(m));
  }
  if (is_list()) {
    WireList l;
    l.reserve(size());
    for (const auto& e : as_list()) l.push_back(e.unshared());
    return WireValue(std::move(l));
  }
  return *this;
}

bool WireValue::shares_storage_with(const WireValue& other) const {
  if (auto* l = get_if<ListRef>())
    if (auto* o = other.get_if<ListRef>()) return *l == *o;
  if (auto* m = get_if<detail::MapRef>())
    if (auto* o = other.get_if<detail::MapRef>()) return m->node() == o->node();
  return false;
}

bool operator==(const WireValue& a, const WireValue& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case WireType::Nil: return true;
    case WireType::Bool: return a.get<bool>() == b.get<bool>();
    case WireType::Int: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case WireType::UInt: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case WireType::Float: {
      double x = a.get<double>(), y = b.get<double>();
      // NaN counts as equal to NaN, so a value equals itself. The shared-storage shortcut below
      // depends on that: otherwise a list holding NaN would equal its shared copy but not a
      // rebuilt one.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case WireType::Text: return a.get<std::string>() == b.get<std::string>();
    case WireType::Bytes: return a.as_bytes_value() == b.as_bytes_value();
    case WireType::List:
      return a.shares_storage_with(b) || a.as_list() == b.as_list();
    case WireType::Map:
      return a.shares_storage_with(b) || a.as_map() == b.as_map();
  }
  return false;
}

namespace {
// Meant for reading, with no escaping of quotes in texts. key_text() in to_wire.h uses it for keys
// such as bools and doubles, so a change of this format also changes what is sent.
void append_debug(std::string& out, const WireValue& v) {
  char buf[64];
  switch (v.type()) {
    case WireType::Nil: out += "nil"; break;
    case WireType::Bool: out += v.as_bool() ? "true" : "false"; break;
    case WireType::Int: out += std::to_string(v.as_int()); break;
    case WireType::UInt: out += std::to_string(v.as_uint()); break;
    // Seventeen significant digits identify a double exactly: 0.1 prints as 0.10000000000000001.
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
        out += e.bytes_key() ? "b\"" : "\"";
        out += e.key.view();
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

// ---- storage

namespace {
using Entry = WireMap::Entry;

// Sizes and positions are kept in 32 bits (entry positions in the index even in 31).
constexpr std::size_t MAX_ENTRIES = std::numeric_limits<std::int32_t>::max() / 2;

Entry* alloc_entries(std::size_t n) {
  if (n > MAX_ENTRIES) throw std::bad_array_new_length();  // a bad_alloc, as std::vector would give
  return static_cast<Entry*>(::operator new(n * sizeof(Entry)));
}
std::int32_t* alloc_index(std::size_t n) {
  return static_cast<std::int32_t*>(::operator new(n * sizeof(std::int32_t)));
}

// A node is the map header followed by its inline entries, then its inline index.
constexpr std::size_t ENTRIES_AT = (sizeof(detail::MapNode) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
static_assert(alignof(detail::MapNode) <= 8 && alignof(Entry) <= 8);  // the arena aligns to 8
static_assert(sizeof(Entry) % alignof(std::int32_t) == 0);
static_assert(sizeof(WireKey) == 16);
static_assert(sizeof(Entry) == sizeof(WireKey) + sizeof(WireValue), "the key's kind and hash take no room");

}  // namespace

namespace detail {

// A block's header, padded so that what follows it is aligned for any map node.
constexpr std::size_t CHUNK_HEADER = (sizeof(Chunk) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                     alignof(std::max_align_t);

void release_chunk(Chunk* c) noexcept {
  // As for map nodes: a sole holder (seen with acquire) needs no atomic write.
  if (c->refs.load(std::memory_order_acquire) == 1 || c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    c->~Chunk();
    ::operator delete(static_cast<void*>(c));
  }
}

void* FrameArena::refill(std::size_t n, Chunk*& owner) {
  if (n >= OWN_CHUNK_FROM) {
    // A large map takes a block of its own and leaves the current one to the small maps.
    void* mem = ::operator new(CHUNK_HEADER + n);
    owner = ::new (mem) Chunk;
    return static_cast<char*>(mem) + CHUNK_HEADER;
  }
  // The new block is allocated first, so a failure leaves the arena usable. Only the arena's own
  // reference to the old block goes here; maps placed in it keep it alive.
  void* mem = ::operator new(CHUNK_HEADER + CHUNK_BYTES);
  auto* c = ::new (mem) Chunk;
  if (cur_) release_chunk(cur_);
  cur_ = c;
  next_ = static_cast<char*>(mem) + CHUNK_HEADER;
  end_ = next_ + CHUNK_BYTES;
  return allocate(n, owner);
}

void destroy_map_node(MapNode* n) noexcept {
  // Read before the destructor runs, since the field is part of the node. Null means the node has
  // a heap allocation of its own.
  Chunk* c = n->chunk;
  n->~MapNode();
  if (c) release_chunk(c);
  else ::operator delete(static_cast<void*>(n));
}

// One allocation holds the node, room for cap entries and, from INDEX_FROM on, the index slots.
// Nothing beyond the node is constructed and the index is not attached: start_map() and
// copy_node() do that. With cap 0 the map has no inline room and grows on the heap.
MapNode* WireBuilder::new_node(std::size_t cap, FrameArena* arena) {
  if (cap > MAX_ENTRIES) throw std::bad_array_new_length();  // a bad_alloc, as std::vector would give
  std::size_t slots = cap >= WireMap::INDEX_FROM ? WireMap::index_slots_for(cap) : 0;
  std::size_t bytes = ENTRIES_AT + cap * sizeof(Entry) + slots * sizeof(std::int32_t);
  Chunk* chunk = nullptr;
  void* mem = arena ? arena->allocate(bytes, chunk) : ::operator new(bytes);
  auto* n = ::new (mem) MapNode;
  n->chunk = chunk;
  if (cap) n->map.data_ = reinterpret_cast<Entry*>(static_cast<char*>(mem) + ENTRIES_AT);
  n->map.cap_ = static_cast<std::uint32_t>(cap);
  return n;
}

WireValue WireBuilder::start_map(std::size_t n, FrameArena& arena) {
  MapNode* node = new_node(n, &arena);
  WireMap& m = node->map;
  // Nothing is marked yet, so whoever appends an entry that owns memory must mark it or have the
  // map touched; an unmarked one among the first 64 is skipped on destruction.
  m.owners_ = 0;
  if (n >= WireMap::INDEX_FROM) {
    // The index sits inline after the entries and is filled as they are appended.
    m.index_ = reinterpret_cast<std::int32_t*>(m.data_ + m.cap_);
    m.slots_ = static_cast<std::uint32_t>(WireMap::index_slots_for(n));
    // Bytes of 0xff make every 32-bit slot -1, the mark of an empty slot.
    std::memset(m.index_, 0xff, m.slots_ * sizeof(std::int32_t));
  }
  return WireValue(std::in_place_type<MapRef>, node);
}


namespace {
// Places a list's shared block (its count and the vector itself) in the frame's arena. The
// block's chunk sits in the word before the block, so freeing needs nothing but the pointer.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  FrameArena* arena;
  explicit ArenaAllocator(FrameArena& a) : arena(&a) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& o) : arena(o.arena) {}
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 8);
    Chunk* chunk = nullptr;
    auto* p = static_cast<Chunk**>(arena->allocate(sizeof(Chunk*) + n * sizeof(T), chunk));
    *p = chunk;
    return reinterpret_cast<T*>(p + 1);
  }
  // Works from the stored pointer alone and leaves arena unread, so a list can be freed after its
  // arena is gone.
  void deallocate(T* p, std::size_t) noexcept { release_chunk(reinterpret_cast<Chunk**>(p)[-1]); }
  template <class U>
  bool operator==(const ArenaAllocator<U>& o) const { return arena == o.arena; }
};
}  // namespace

WireValue WireBuilder::start_list(std::size_t n, FrameArena& arena) {
  auto l = std::allocate_shared<WireList>(ArenaAllocator<WireList>(arena));
  l->reserve(n);
  return WireValue(std::in_place_type<std::shared_ptr<WireList>>, std::move(l));
}

// Copies for as_map() when a map is shared: entries land in inline room of exactly the source's
// size, so adding a key afterwards moves them to the heap.
MapNode* WireBuilder::copy_node(const WireMap& src) {
  MapNode* n = new_node(src.size_);
  WireMap& m = n->map;
  try {
    for (; m.size_ < src.size_; ++m.size_) ::new (static_cast<void*>(m.data_ + m.size_)) Entry(src.data_[m.size_]);
  } catch (...) {
    destroy_map_node(n);
    throw;
  }
  if (m.size_ >= WireMap::INDEX_FROM) {
    m.index_ = reinterpret_cast<std::int32_t*>(m.data_ + m.cap_);
    m.slots_ = static_cast<std::uint32_t>(WireMap::index_slots_for(m.size_));
    // The entries sit at the same positions as in the source: an index of the same size is
    // taken as it is (a record copied on write keeps its size).
    if (src.index_ && src.slots_ == m.slots_) {
      std::copy_n(src.index_, m.slots_, m.index_);
    } else {
      std::fill_n(m.index_, m.slots_, -1);
      for (std::size_t i = 0; i < m.size_; ++i) m.index_insert(i);
    }
  }
  return n;
}

}  // namespace detail

// Gives a power of two, at least 32 and at least twice n. Masking a hash needs the first, and the
// empty half ends every search for an absent key. For n = 16 the result is 32; for 17 it is 64, as
// 32 < 34.
std::size_t WireMap::index_slots_for(std::size_t n) {
  std::size_t cap = 32;
  while (cap < n * 2) cap <<= 1;
  return cap;
}

WireMap::WireMap(std::initializer_list<std::pair<std::string_view, WireValue>> items) {
  reserve(items.size());
  for (const auto& [k, v] : items) set(k, v);
}

WireMap::WireMap(const WireMap& o) {
  if (o.size_) {
    data_ = alloc_entries(o.size_);
    heap_data_ = true;
    cap_ = o.size_;
    try {
      for (; size_ < o.size_; ++size_) ::new (static_cast<void*>(data_ + size_)) Entry(o.data_[size_]);
      if (o.slots_) {
        index_ = alloc_index(o.slots_);
        heap_index_ = true;
        slots_ = o.slots_;
        std::memcpy(index_, o.index_, slots_ * sizeof(std::int32_t));
      }
    } catch (...) {
      release_storage();
      throw;
    }
  }
}

// Can allocate and throw, because entries stored inline in a node have to move to the heap.
WireMap::WireMap(WireMap&& o) { steal(o); }

WireMap& WireMap::operator=(const WireMap& o) {
  if (this != &o) {
    // Copied first, so a failure leaves this map intact, and o may even sit inside one of its
    // values. The copy is all on the heap, so steal() then passes pointers and allocates nothing.
    WireMap copy(o);
    release_storage();
    steal(copy);
  }
  return *this;
}

WireMap& WireMap::operator=(WireMap&& o) {
  if (this != &o) {
    // Taken first: `o` may live inside one of our own values.
    WireMap taken(std::move(o));
    release_storage();
    steal(taken);
  }
  return *this;
}

WireMap::~WireMap() { release_storage(); }

namespace {
inline void destroy_entry(Entry* e) noexcept {
  e->key.~WireKey();
  // Scalars own nothing; skipping their destructor saves a dispatch per entry, and naming
  // the kind lets each destructor below be inlined for it instead of dispatched.
  switch (e->value.type()) {
    case WireType::Text: std::destroy_at(&e->value); break;
    case WireType::Map: std::destroy_at(&e->value); break;
    case WireType::List: std::destroy_at(&e->value); break;
    case WireType::Bytes: std::destroy_at(&e->value); break;
    default: break;
  }
}
}  // namespace

void WireMap::destroy_entries() noexcept {
  Entry* e = data_;
  Entry* end = data_ + size_;
  if (owners_ != ~std::uint64_t{0}) {
    // A decoded map as it came: the marked entries among the first 64, then the rest. The
    // others hold only scalars, short texts and keys in the frame's block.
    for (std::uint64_t m = owners_; m; m &= m - 1) destroy_entry(e + std::countr_zero(m));
    // With 70 entries, the marks decide about the first 64 and entries 64 to 69 are destroyed
    // regardless; with 40, the marks settle all of them.
    e = size_ > 64 ? e + 64 : end;
  }
  for (; e != end; ++e) destroy_entry(e);
  size_ = 0;
  touch();
}

// Inline arrays are only forgotten, as their memory goes with the node. The map ends empty with no
// room, the state steal() requires of its target; on a map still holding arrays, steal() would
// lose them.
void WireMap::release_storage() noexcept {
  destroy_entries();
  if (heap_data_) ::operator delete(static_cast<void*>(data_));
  if (heap_index_) ::operator delete(static_cast<void*>(index_));
  data_ = nullptr;
  index_ = nullptr;
  size_ = cap_ = slots_ = 0;
  heap_data_ = heap_index_ = false;
}

// Takes the contents of `o` into this empty map. Heap storage changes hands; inline storage
// stays with its node, so its entries are moved out one by one (and `o` keeps the room).
void WireMap::steal(WireMap& o) {
  o.touch();
  touch();
  bool move_data = !o.heap_data_ && o.data_ && o.size_;
  bool copy_index = !o.heap_index_ && o.index_;
  // Both allocations first, so that a failure leaves `o` as it was.
  std::int32_t* ni = copy_index ? alloc_index(o.slots_) : o.index_;
  Entry* nd = o.data_;
  if (move_data) {
    try {
      nd = alloc_entries(o.size_);
    } catch (...) {
      if (copy_index) ::operator delete(static_cast<void*>(ni));
      throw;
    }
  }
  if (copy_index) std::memcpy(ni, o.index_, o.slots_ * sizeof(std::int32_t));
  index_ = ni;
  slots_ = o.slots_;
  heap_index_ = o.heap_index_ || copy_index;
  o.index_ = nullptr;
  o.slots_ = 0;
  o.heap_index_ = false;
  if (o.heap_data_ || !o.data_) {
    data_ = o.data_;
    size_ = o.size_;
    cap_ = o.cap_;
    heap_data_ = o.heap_data_;
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
    o.heap_data_ = false;
  } else {
    if (move_data) {
      std::uninitialized_move_n(o.data_, o.size_, nd);
      std::destroy_n(o.data_, o.size_);
      data_ = nd;
      heap_data_ = true;
      cap_ = size_ = o.size_;
    }
    o.size_ = 0;
  }
}

void WireMap::reserve(std::size_t n) {
  if (n > cap_) grow_to(n);
}

// Needs cap of at least size_. The index stays as it is, because it holds positions rather than
// addresses, but pointers to entries and values become invalid.
void WireMap::grow_to(std::size_t cap) {
  touch();
  Entry* nd = alloc_entries(cap);
  std::uninitialized_move_n(data_, size_, nd);
  std::destroy_n(data_, size_);
  if (heap_data_) ::operator delete(static_cast<void*>(data_));
  data_ = nd;
  cap_ = static_cast<std::uint32_t>(cap);
  heap_data_ = true;
}

void WireMap::clear() {
  destroy_entries();
  drop_index();
}

void WireMap::drop_index() {
  if (heap_index_) ::operator delete(static_cast<void*>(index_));
  index_ = nullptr;
  slots_ = 0;
  heap_index_ = false;
}

// h must come from hash_key() with the same key and kind. Without an index this is a scan; with
// one it steps from slot h & mask to the next until it meets the key or an empty slot. With 32
// slots and h = 37 it starts at slot 5, and after slot 31 it goes on at 0.
std::ptrdiff_t WireMap::locate(std::string_view key, std::uint32_t h, bool bytes_key) const {
  if (!slots_) {
    for (std::size_t i = 0; i < size_; ++i)
      if (data_[i].hash() == h && data_[i].bytes_key() == bytes_key && data_[i].key == key)
        return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
  std::size_t mask = slots_ - 1;
  for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
    std::int32_t pos = index_[slot];
    if (pos < 0) return -1;
    const Entry& e = data_[static_cast<std::size_t>(pos)];
    if (e.hash() == h && e.bytes_key() == bytes_key && e.key == key) return pos;
  }
}

const WireValue* WireMap::find(std::string_view key, bool bytes_key) const {
  auto pos = locate(key, hash_key(key, bytes_key), bytes_key);
  return pos < 0 ? nullptr : &data_[static_cast<std::size_t>(pos)].value;
}

WireValue* WireMap::find(std::string_view key, bool bytes_key) {
  touch();
  auto pos = locate(key, hash_key(key, bytes_key), bytes_key);
  return pos < 0 ? nullptr : &data_[static_cast<std::size_t>(pos)].value;
}

const WireValue& WireMap::get(std::string_view key) const {
  const WireValue* v = find(key);
  return v ? *v : NIL_VALUE;
}

// For a key known to be new and an index with an empty slot: it compares no keys, and a full index
// would make it loop forever.
void WireMap::index_insert(std::size_t pos) {
  std::size_t mask = slots_ - 1;
  for (std::size_t slot = data_[pos].hash() & mask;; slot = (slot + 1) & mask) {
    if (index_[slot] < 0) {
      index_[slot] = static_cast<std::int32_t>(pos);
      return;
    }
  }
}

void WireMap::rebuild_index() {
  if (size_ < INDEX_FROM) {
    drop_index();
    return;
  }
  std::size_t cap = index_slots_for(size_);
  if (slots_ < cap) {
    std::int32_t* ni = alloc_index(cap);
    drop_index();
    index_ = ni;
    slots_ = static_cast<std::uint32_t>(cap);
    heap_index_ = true;
  }
  std::fill_n(index_, slots_, -1);
  for (std::size_t i = 0; i < size_; ++i) index_insert(i);
}

// A known key keeps its position and has its value replaced; a new one goes to the end. The
// returned reference holds until the map next grows, erases or is cleared.
WireValue& WireMap::set(std::string_view key, WireValue value, bool bytes_key) {
  touch();
  std::uint32_t h = hash_key(key, bytes_key);
  auto pos = locate(key, h, bytes_key);
  if (pos >= 0) {
    Entry& e = data_[static_cast<std::size_t>(pos)];
    e.value = std::move(value);
    return e.value;
  }
  if (size_ == cap_) grow_to(std::max<std::size_t>(4, std::size_t{cap_} * 2));
  ::new (static_cast<void*>(data_ + size_)) Entry(key, std::move(value), bytes_key, h);
  ++size_;
  // Keeps the index at most half full. With 32 slots the 16th entry is simply inserted, while the
  // 17th (34 > 32) leads to a rebuild with 64.
  if (slots_ && std::size_t{size_} * 2 <= slots_)
    index_insert(size_ - 1);
  else if (size_ >= INDEX_FROM)
    rebuild_index();
  return data_[size_ - 1].value;
}

WireValue& WireMap::operator[](std::string_view key) {
  touch();
  if (WireValue* v = find(key)) return *v;
  return set(key, WireValue());
}

bool WireMap::erase(std::string_view key, bool bytes_key) {
  touch();
  auto pos = locate(key, hash_key(key, bytes_key), bytes_key);
  if (pos < 0) return false;
  // Later entries shift down by one to keep their order. Their positions in the index are then
  // stale, hence the full rebuild, which makes an erase cost time in proportion to the map's size.
  std::move(data_ + pos + 1, data_ + size_, data_ + pos);
  std::destroy_at(data_ + size_ - 1);
  --size_;
  rebuild_index();
  return true;
}

bool WireMap::index_insert_unique(std::size_t pos) {
  const Entry& e = data_[pos];
  std::size_t mask = slots_ - 1;
  for (std::size_t slot = e.hash() & mask;; slot = (slot + 1) & mask) {
    std::int32_t at = index_[slot];
    if (at < 0) {
      index_[slot] = static_cast<std::int32_t>(pos);
      return true;
    }
    const Entry& o = data_[static_cast<std::size_t>(at)];
    if (o.hash() == e.hash() && o.bytes_key() == e.bytes_key() && o.key == e.key) return false;
  }
}

// Run once entries have been put in place without set(): builds the index and finds repeated keys.
// inline_index, if given, needs index_slots_for(size_) slots and stays owned by the node, so
// heap_index_ is false for it.
void WireMap::finish_decoded(std::int32_t* inline_index) {
  bool unique = true;
  if (size_ < INDEX_FROM) {
    // A 256-bit filter of the hashes seen so far; only a hit needs a scan of earlier keys.
    std::uint64_t seen[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < size_ && unique; ++i) {
      // The top eight hash bits choose one of 256 flags: 200 falls in word 3, bit 8. Two keys can
      // share a flag, so a hit proves nothing until the keys are compared.
      std::uint32_t bit = data_[i].hash() >> 24;
      std::uint64_t mask = std::uint64_t{1} << (bit & 63);
      if (seen[bit >> 6] & mask) {
        for (std::size_t j = 0; j < i; ++j)
          if (data_[j].hash() == data_[i].hash() && data_[j].bytes_key() == data_[i].bytes_key() &&
              data_[j].key == data_[i].key) {
            unique = false;
            break;
          }
      }
      seen[bit >> 6] |= mask;
    }
  } else {
    std::size_t cap = index_slots_for(size_);
    drop_index();
    index_ = inline_index ? inline_index : alloc_index(cap);
    heap_index_ = !inline_index;
    slots_ = static_cast<std::uint32_t>(cap);
    std::fill_n(index_, slots_, -1);
    for (std::size_t i = 0; i < size_ && unique; ++i) unique = index_insert_unique(i);
  }
  if (!unique) settle_repeated_keys();
}

// Under that rule the last value wins at the first position: a=1, b=2, a=3 ends as a=3, b=2.
void WireMap::settle_repeated_keys() {
  // Rare: a peer repeated a key. Rebuild through set() for its rule; it never needs more room.
  std::vector<Entry> all(std::make_move_iterator(begin()), std::make_move_iterator(end()));
  clear();
  for (Entry& e : all) set(e.key, std::move(e.value), e.bytes_key());
}

void WireMap::assign_entries(std::vector<Entry>&& entries) {
  release_storage();
  if (!entries.empty()) {
    data_ = alloc_entries(entries.size());
    heap_data_ = true;
    cap_ = static_cast<std::uint32_t>(entries.size());
    std::uninitialized_move(entries.begin(), entries.end(), data_);
    // Raised only after all entries are built, so a throw on the way does not leave it counting
    // raw memory.
    size_ = cap_;
    entries.clear();
  }
  finish_decoded(nullptr);
}

// Order counts: the same pairs inserted in a different order compare unequal.
bool operator==(const WireMap& a, const WireMap& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    const auto& x = a.data_[i];
    const auto& y = b.data_[i];
    if (x.bytes_key() != y.bytes_key() || x.key != y.key || !(x.value == y.value)) return false;
  }
  return true;
}

}  // namespace tharvik
