#pragma once
// The setup folder and the example setups the program carries. Each shipped
// file is offered once: the ledger ".mitgeliefert" in the folder remembers
// what was offered, so a file the user deleted is not created again.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace korvel {

inline constexpr std::string_view kSetupLedger = ".mitgeliefert";

// The folder "profiles" in the program folder.
std::filesystem::path setupDir();

struct SeedResult {
  std::vector<std::string> created;  // file names written, in the order written
  std::optional<Error> error;        // what ended the seeding early
};

// Creates setupDir when missing and writes every shipped setup not offered
// before and not present (0644); existing files are never overwritten. The
// ledger is rewritten when a name was added to it.
SeedResult ensureSetups();

}  // namespace korvel
