/*
 * Looks texts up by key, with the free functions holding the logic and the members forwarding to
 * them. Catalogues are read from embedded JSON. One that is absent or does not parse is simply
 * empty, so its lookups fall through to the next step instead of failing.
 */
#include "i18n/translator.hpp"

#include <nlohmann/json.hpp>

#include "platform/embedded.hpp"

namespace korvel {
namespace {

Catalogue embeddedCatalogue(std::string_view path) {
  const auto bytes = embedded::find(path);
  return bytes ? parseCatalogue(*bytes) : Catalogue{};
}

// The result points into the catalogue and is valid only while that entry exists.
const std::string* find(const Catalogue& catalogue, std::string_view key) {
  const auto it = catalogue.find(key);
  return it == catalogue.end() ? nullptr : &it->second;
}

}  // namespace

Catalogue parseCatalogue(std::string_view json) {
  Catalogue catalogue;
  const auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr,
                                         /*allow_exceptions=*/false);
  // With exceptions off, a failed parse gives a discarded value, which is no object either, so
  // this one check covers both cases.
  if (!doc.is_object()) return catalogue;
  for (const auto& [key, value] : doc.items())
    if (value.is_string()) catalogue.emplace(key, value.get<std::string>());
  return catalogue;
}

const Catalogue& englishBaseMap() {
  static const Catalogue english = embeddedCatalogue("catalogues/en.json");
  return english;
}

Translator NewTranslator(std::string_view lang) {
  return Translator(std::string(lang),
                    embeddedCatalogue(lang == "de" ? "catalogues/de.json" : "catalogues/en.json"));
}

std::string Tr(const Translator* translator, std::string_view key) {
  if (translator)
    if (const std::string* text = find(translator->data(), key)) return *text;
  if (const std::string* text = find(englishBaseMap(), key)) return *text;
  return std::string(key);
}

std::string TrFv(const Translator* translator, std::string_view key, std::span<const FmtArg> args) {
  std::string text = Tr(translator, key);
  // Without arguments a text such as "100%" stays as it is; formatPrintf would turn its last
  // character into "%!(NOVERB)".
  if (args.empty() || text.find('%') == std::string::npos) return text;
  return formatPrintf(text, args);
}

Catalogue Map(const Translator* translator) {
  Catalogue merged = englishBaseMap();
  if (translator)
    for (const auto& [key, text] : translator->data()) merged.insert_or_assign(key, text);
  return merged;
}

std::string Translator::Tr(std::string_view key) const {
  // The namespace is needed: a plain Tr would find this member, which hides the free function.
  return korvel::Tr(this, key);
}

std::string Translator::TrFv(std::string_view key, std::span<const FmtArg> args) const {
  return korvel::TrFv(this, key, args);
}

Catalogue Translator::Map() const {
  return korvel::Map(this);
}

}  // namespace korvel
