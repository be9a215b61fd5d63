#pragma once
// The Texts of the services: the catalogue of one language, English until
// start-up has read the configured one.
#include <atomic>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "i18n/translator.hpp"

namespace korvel {

class Language : public Texts {
 public:
  Language() { use("en"); }
  void use(std::string_view lang) {
    tr_.store(std::make_shared<const Translator>(NewTranslator(lang)));
  }
  std::shared_ptr<const Translator> tr() const override { return tr_.load(); }

 private:
  std::atomic<std::shared_ptr<const Translator>> tr_;
};

}  // namespace korvel
