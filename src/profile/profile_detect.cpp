/*
 * Resolves a profile setting and an identification reply to a loaded profile. An explicit setting
 * goes through loadOrCreate and ignores the reply; an automatic one loads the candidates from
 * deviceDir and takes the first that accepts the reply. Load errors of candidates travel as
 * warnings beside the result, while an error of the profile finally chosen stays inside its
 * Result. No state is kept here between calls, so each detection lists the folder again.
 */
#include "profile/profile_detect.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/text.hpp"
#include "i18n/printf_format.hpp"
#include "profile/profile_files.hpp"
#include "profile/profile_paths.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGenericProfile = "config_scpi.yaml";

// A missing profile file named to lie directly in deviceDir is made from the
// generic profile; anything else stays missing.
[[nodiscard]] Result<SCPIConfig> loadOrCreate(std::string_view setting) {
  auto loaded = loadProfile(setting);
  // Only NotFound leads to creation, so after any other load error the file is not overwritten.
  if (loaded || !loaded.error().is(ErrorKind::NotFound)) return loaded;
  const fs::path path = profilePath(setting);
  // profilePath returns a lexically cleaned path, so deviceDir is normalised too before the
  // comparison.
  if (path.parent_path() != deviceDir().lexically_normal() ||
      !isProfileFile(path.filename().string()))
    return loaded;
  if (auto written = writeDefaultSCPIConfig(path); !written) return fail(written.error());
  return LoadSCPIConfig(path);
}

}  // namespace

std::vector<std::string> profileFileNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms report a listing error without throwing; an error midway ends the loop
  // with the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code, so that one entry whose type cannot be read does not end the listing; such
    // an entry is judged by its name.
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    std::string name = it->path().filename().string();
    if (isProfileFile(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = text::toLower(a), lb = text::toLower(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

Result<SCPIConfig> loadProfile(std::string_view setting) {
  return LoadSCPIConfig(profilePath(setting));
}

ProfileCandidates profileCandidates() {
  const fs::path dir = deviceDir();
  ProfileCandidates out;
  for (const std::string& name : profileFileNames(dir)) {
    auto profile = LoadSCPIConfig(dir / name);
    if (profile)
      out.profiles.push_back(std::move(*profile));
    else
      out.errors.push_back(profile.error().text());
  }
  return out;
}

ResolvedProfile resolveProfile(std::string_view setting, std::string_view idnReply) {
  if (!isAutoProfile(setting)) {
    ResolvedProfile out{loadOrCreate(setting)};
    out.matched = out.profile.has_value();
    return out;
  }
  std::vector<std::string> warnings;
  // A blank reply skips detection without a warning.
  if (!text::trim(idnReply).empty()) {
    ProfileCandidates candidates = profileCandidates();
    warnings = std::move(candidates.errors);
    for (SCPIConfig& profile : candidates.profiles) {
      // The first match wins, so the order of the file names decides between two profiles that
      // accept the same reply.
      if (profile.MatchesIDN(idnReply))
        return ResolvedProfile{std::move(profile), true, std::move(warnings)};
    }
    warnings.push_back(
        formatPrintfOf("no profile in %s matches *IDN? %q", deviceDir().string(), idnReply));
  }
  // matched stays false even when the generic profile loads, which marks it as a fallback. Unlike
  // loadOrCreate, this path does not create a missing file.
  return ResolvedProfile{LoadSCPIConfig(deviceDir() / kGenericProfile), false, std::move(warnings)};
}

}  // namespace korvel
