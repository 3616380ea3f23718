// Character names: the one spelling a name is stored in, and the key it is compared by.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "persistence/database.h"

namespace tharvik::database {

namespace {

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

const icu::Normalizer2* nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

bool valid_utf8(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string back;
  u.toUTF8String(back);
  return back == s;  // invalid sequences come back as U+FFFD
}

}  // namespace

std::optional<std::string> canonical_name(std::string_view raw) {
  // Longer than any allowed name can be in any normal form: refused before any work.
  if (raw.empty() || raw.size() > 200 || !valid_utf8(raw)) return std::nullopt;
  const icu::Normalizer2* n = nfc();
  if (!n) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString u =
      n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))), status);
  if (U_FAILURE(status)) return std::nullopt;
  int32_t count = 0;
  UChar32 prev = 0;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    int8_t type = u_charType(c);
    bool letter = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
                  type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
    bool mark = type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
    bool digit = type == U_DECIMAL_DIGIT_NUMBER;
    if (c == ' ') {
      if (count == 0 || prev == ' ') return std::nullopt;  // no leading or doubled spaces
    } else if (mark) {
      // A combining mark only on a letter (scripts without precomposed forms).
      if (prev == 0 || prev == ' ' || prev == '_' || prev == '-' || u_isdigit(prev)) return std::nullopt;
    } else if (!letter && !digit && c != '_' && c != '-') {
      return std::nullopt;
    }
    if (!mark) ++count;
    prev = c;
  }
  if (prev == ' ' || count < 3 || count > 20) return std::nullopt;
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string name_key(std::string_view name) {
  const icu::Normalizer2* d = nfd();
  const icu::Normalizer2* c = nfc();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  UErrorCode status = U_ZERO_ERROR;
  if (d) u = d->normalize(u, status);
  // The column's collation ignores case and accents (and trailing spaces): so does the key.
  icu::UnicodeString bare;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 ch = u.char32At(i);
    if (u_charType(ch) != U_NON_SPACING_MARK) bare.append(ch);
  }
  while (bare.length() > 0 && bare.charAt(bare.length() - 1) == ' ') bare.truncate(bare.length() - 1);
  bare.foldCase();
  status = U_ZERO_ERROR;
  if (c) bare = c->normalize(bare, status);
  std::string out;
  bare.toUTF8String(out);
  return out;
}

bool same_character(std::string_view a, std::string_view b) { return name_key(a) == name_key(b); }

}  // namespace tharvik::database
