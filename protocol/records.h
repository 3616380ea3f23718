// Typed reads of the open records: an absent or mistyped key takes the documented default,
// and nothing is ever removed, so unknown keys survive every copy and merge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/wire_value.h"

namespace tharvik {

inline std::int64_t get_int(const WireValue& rec, std::string_view key, std::int64_t fallback = 0) {
  const WireValue* v = rec.find(key);
  return v && v->is_number() ? v->as_int(fallback) : fallback;
}

inline double get_num(const WireValue& rec, std::string_view key, double fallback = 0.0) {
  const WireValue* v = rec.find(key);
  return v && v->is_number() ? v->as_double(fallback) : fallback;
}

inline bool get_bool(const WireValue& rec, std::string_view key, bool fallback = false) {
  const WireValue* v = rec.find(key);
  if (!v || v->is_nil()) return fallback;
  if (v->is_bool()) return v->as_bool();
  if (v->is_number()) return v->as_double() != 0.0;
  return fallback;
}

inline std::string get_str(const WireValue& rec, std::string_view key, std::string_view fallback = {}) {
  const WireValue* v = rec.find(key);
  return v && v->is_text() ? v->as_text() : std::string(fallback);
}

// The stored value or a shared nil; containers read through `as_map()` / `as_list()` of it.
inline const WireValue& get_field(const WireValue& rec, std::string_view key) { return rec[key]; }

inline bool has_key(const WireValue& rec, std::string_view key) { return rec.find(key) != nullptr; }

}  // namespace tharvik
