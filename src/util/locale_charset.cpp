#include "util/locale_charset.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string_view>

namespace util {

namespace {

// "UTF-8", "utf8", "Utf_8" alike.
bool namesUtf8(std::string_view codeset) {
  constexpr std::string_view utf8 = "utf8";
  std::size_t matched = 0;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (matched == utf8.size() || lower != utf8[matched]) return false;
    ++matched;
  }
  return matched == utf8.size();
}

// The codeset part of language_TERRITORY.codeset@modifier, or "".
std::string statedCodeset(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return "";
  return name.substr(dot + 1, name.find('@', dot) - dot - 1);
}

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

Charset CharsetOfLocale(const std::string& lcAll, const std::string& lcCtype, const std::string& lang) {
  const std::string& name = !lcAll.empty() ? lcAll : !lcCtype.empty() ? lcCtype : lang;
  // A locale object of its own: the process's locale stays "C", which
  // every other text of the program (and of the libraries) relies on. ""
  // would have the C library read the environment again.
  locale_t chosen = ::newlocale(LC_CTYPE_MASK, name.empty() ? "C" : name.c_str(), static_cast<locale_t>(nullptr));
  if (chosen == static_cast<locale_t>(nullptr)) {
    return namesUtf8(statedCodeset(name)) ? Charset::Utf8 : Charset::EightBit;
  }
  const bool utf8 = namesUtf8(::nl_langinfo_l(CODESET, chosen));
  ::freelocale(chosen);
  return utf8 ? Charset::Utf8 : Charset::EightBit;
}

Charset LocaleCharset() {
  static const Charset charset =
      CharsetOfLocale(environmentValue("LC_ALL"), environmentValue("LC_CTYPE"), environmentValue("LANG"));
  return charset;
}

}  // namespace util
