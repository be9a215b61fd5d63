#pragma once
// User-visible texts by key from the built-in English and German catalogues.
// A key missing in the chosen language falls back to English, then to the
// key itself. A Translator never changes after it is made, so it can be used
// from any thread.
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "i18n/printf_format.hpp"

namespace korvel {

// Key → text, ordered by key.
using Catalogue = std::map<std::string, std::string, std::less<>>;

// The string members of a flat JSON object. Text that does not parse, or is
// not an object, gives an empty catalogue; members that are not strings are
// left out. Nothing is reported.
Catalogue parseCatalogue(std::string_view json);

// The English catalogue, parsed once on first use (thread-safe).
const Catalogue& englishBaseMap();

class Translator {
 public:
  Translator(std::string lang, Catalogue data) : lang_(std::move(lang)), data_(std::move(data)) {}

  // The language code the translator was made for, as given.
  const std::string& lang() const { return lang_; }

  std::string Tr(std::string_view key) const;

  // Tr, then printf-style formatting with the arguments, but only when there
  // are arguments and the text holds a "%"; otherwise the text is unchanged.
  template <class... Args>
  std::string TrF(std::string_view key, const Args&... args) const {
    return TrFv(key, fmtArgs(args...));
  }
  std::string TrFv(std::string_view key, std::span<const FmtArg> args) const;

  // Every English entry, overwritten by this language's entries.
  Catalogue Map() const;

  const Catalogue& data() const { return data_; }

 private:
  std::string lang_;
  Catalogue data_;
};

// The German catalogue when lang is exactly "de", otherwise the English one.
Translator NewTranslator(std::string_view lang);

// The same lookups where there may be no translator: then the English base
// map answers.
std::string Tr(const Translator* translator, std::string_view key);
std::string TrFv(const Translator* translator, std::string_view key, std::span<const FmtArg> args);
template <class... Args>
std::string TrF(const Translator* translator, std::string_view key, const Args&... args) {
  return TrFv(translator, key, fmtArgs(args...));
}
Catalogue Map(const Translator* translator);

}  // namespace korvel
