// Turning other C++ values into WireValue before they are sent, by three rules applied again
// to whatever they produce: a set becomes a list of its members; an object with named fields
// becomes a map from each field name to its value; anything else becomes its text form.
//
// An object exposes its fields in one of two ways:
//   WireValue to_wire() const;                          // builds the map itself
//   static constexpr auto wire_fields() {               // or lists its fields
//     return std::make_tuple(wire_field("x", &Mob::x), wire_field("name", &Mob::name));
//   }
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <limits>
#include <map>
#include <optional>
#include <ranges>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/server_protocol.h"
#include "protocol/wire_value.h"

namespace tharvik {

// A value that cannot become a wire value (an integer beyond 64 bits).
struct WireConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ties a field's wire name to a pointer to member, so one table serves every object of the class.
// The name is only a view: its text must outlive the table, as a string literal does.
template <class C, class M>
struct WireField {
  std::string_view name;
  M C::*member;
};
template <class C, class M>
constexpr WireField<C, M> wire_field(std::string_view name, M C::*member) {
  return {name, member};
}

template <class T>
WireValue to_wire(const T& v);

namespace wire_detail {

template <class T>
concept HasToWire = requires(const T& t) {
  { t.to_wire() } -> std::convertible_to<WireValue>;
};
template <class T>
concept HasWireFields = requires { T::wire_fields(); };
template <class T>
concept MapLike = requires { typename T::key_type; typename T::mapped_type; } && std::ranges::range<T>;
template <class T>
concept SetLike = requires { typename T::key_type; } && !MapLike<T> && std::ranges::range<T>;
template <class T>
concept TupleLike = requires { std::tuple_size<T>::value; };
template <class T>
concept Printable = requires(std::ostream& os, const T& t) { os << t; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};
template <class T>
struct is_time_point : std::false_type {};
// Only system_clock matches, with any duration: its epoch is what time_text() needs to reach a
// calendar date.
template <class D>
struct is_time_point<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

// Map keys go out as text, so distinct keys can meet: in a map keyed by a variant, the integer 7
// and the text "7" both give "7", and the later one replaces the earlier value.
template <class K>
std::string key_text(const K& k) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    return std::string(std::string_view(k));
  } else {
    WireValue w = to_wire(k);
    if (w.is_text()) return w.as_text();
    // as_int() casts a UInt, which would turn 18446744073709551615 into "-1", so unsigned values
    // are printed before that branch.
    if (w.type() == WireType::UInt) return std::to_string(w.as_uint());
    if (w.is_int()) return std::to_string(w.as_int());
    // Keys with no plain text take the debug form, such as "true" for a bool or "nil" for an empty
    // optional.
    return w.debug_string();
  }
}

// "YYYY-MM-DD HH:MM:SS.ffffff" in UTC.
template <class TP>
std::string time_text(const TP& tp) {
  using namespace std::chrono;
  auto us = time_point_cast<microseconds>(tp);
  // Rounds down, not toward zero, so the fraction stays positive before 1970: -0.5 s splits into
  // second -1 and 500000 microseconds, printed as 23:59:59.500000.
  auto secs = floor<seconds>(us);
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::ostringstream os;
  os << std::put_time(&tm, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(6) << std::setfill('0')
     << (us - secs).count();
  return os.str();
}

}  // namespace wire_detail

// The first branch that fits decides, so order carries meaning: narrow types stand before the
// wider tests they would also pass. A new type goes ahead of every branch that already accepts it.
template <class T>
WireValue to_wire(const T& v) {
  using U = std::remove_cvref_t<T>;
  using namespace wire_detail;
  if constexpr (std::is_same_v<U, WireValue>) {
    return v;
  } else if constexpr (std::is_same_v<U, WireList> || std::is_same_v<U, WireMap> ||
                       std::is_same_v<U, WireBytes>) {
    return WireValue(v);
  } else if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t> ||
                       std::is_same_v<U, std::monostate>) {
    return WireValue();
  } else if constexpr (std::is_same_v<U, bool>) {
    return WireValue(v);
  } else if constexpr (std::is_same_v<U, char>) {
    // A char is integral too and would otherwise be sent as a number: 'A' goes out as "A", not 65.
    return WireValue(std::string(1, v));
  } else if constexpr (std::is_same_v<U, unsigned __int128>) {
    if (v <= std::numeric_limits<std::uint64_t>::max()) return WireValue(static_cast<unsigned long long>(v));
    throw WireConversionError("integer does not fit in 64 bits");
  } else if constexpr (std::is_same_v<U, __int128>) {
    // Accepts -9223372036854775808 up to 18446744073709551615, the joint range of the signed and
    // unsigned 64-bit forms; the cast to unsigned runs only once v is known not to be negative.
    if (v >= 0 && static_cast<unsigned __int128>(v) <= std::numeric_limits<std::uint64_t>::max())
      return WireValue(static_cast<unsigned long long>(v));
    if (v < 0 && v >= static_cast<__int128>(std::numeric_limits<std::int64_t>::min()))
      return WireValue(static_cast<long long>(v));
    throw WireConversionError("integer does not fit in 64 bits");
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (std::is_signed_v<U>) return WireValue(static_cast<long long>(v));
    else return WireValue(static_cast<unsigned long long>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    return WireValue(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    // Ahead of the range branch, since std::string is a range as well and would become a list of
    // one-letter texts.
    return WireValue(std::string_view(v));
  } else if constexpr (is_optional<U>::value) {
    return v ? to_wire(*v) : WireValue();
  } else if constexpr (is_variant<U>::value) {
    return std::visit([](const auto& x) { return to_wire(x); }, v);
  } else if constexpr (HasToWire<U>) {
    return v.to_wire();
  } else if constexpr (HasWireFields<U>) {
    WireMap m;
    // The comma fold runs left to right, so the map keeps the order of wire_fields().
    std::apply([&](const auto&... f) { (m.set(f.name, to_wire(v.*(f.member))), ...); }, U::wire_fields());
    return WireValue(std::move(m));
  } else if constexpr (MapLike<U>) {
    WireMap m;
    m.reserve(std::size(v));
    for (const auto& [k, x] : v) m.set(key_text(k), to_wire(x));
    return WireValue(std::move(m));
  } else if constexpr (SetLike<U> || std::ranges::range<U>) {
    WireList l;
    if constexpr (std::ranges::sized_range<const U>) l.reserve(std::ranges::size(v));
    for (const auto& x : v) l.push_back(to_wire(x));
    return WireValue(std::move(l));
  } else if constexpr (TupleLike<U>) {
    WireList l;
    std::apply([&](const auto&... x) { (l.push_back(to_wire(x)), ...); }, v);
    return WireValue(std::move(l));
  } else if constexpr (is_time_point<U>::value) {
    // Comes before the stream test, because C++20 also gives system clock times an operator<<.
    return WireValue(time_text(v));
  } else if constexpr (Printable<U>) {
    std::ostringstream os;
    os << v;
    return WireValue(os.str());
  } else if constexpr (std::is_enum_v<U>) {
    // Reached by an enum without operator<<; one that can be streamed has been sent as text above.
    return to_wire(static_cast<std::underlying_type_t<U>>(v));
  } else {
    // Depends on U, so it fires only when a type reaches this branch and not whenever the template
    // is parsed.
    static_assert(sizeof(U) == 0, "no wire form: give the type to_wire() or wire_fields(), or operator<<");
  }
}

namespace server_protocol {

// Converts by the rules above, then encodes; a value that cannot be converted is an encoding
// failure like any other (printed line, absent).
template <class T>
std::optional<std::string> serialize_value(const T& v) {
  // Catches anything derived from std::exception, so an object's own to_wire() may throw too.
  // Failures inside serialize_data() come back as an absent result, already printed.
  try {
    return serialize_data(to_wire(v));
  } catch (const std::exception& e) {
    report_serialize_error(e.what());
    return std::nullopt;
  }
}

}  // namespace server_protocol

}  // namespace tharvik
