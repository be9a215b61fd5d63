/*
 * Maps the environment to a shell kind: chooseShellKind reads the variables and shellKindSetting
 * decides from plain values.
 */
#include "shell/shell_kind.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <string_view>

namespace korvel {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

Result<ShellKind> shellKindSetting(const char* value, bool displayAvailable) {
  // A string_view must not be built from a null pointer, which getenv gives for an unset variable.
  std::string_view text = value ? value : "";
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Tested after trimming, so a value of blanks counts as unset. The names are case-sensitive:
  // "Window" is an error.
  if (text.empty()) return displayAvailable ? ShellKind::Window : ShellKind::Browser;
  if (text == "window") return ShellKind::Window;
  if (text == "browser") return ShellKind::Browser;
  if (text == "none") return ShellKind::None;
  return fail(ErrorKind::Invalid,
              fmt::format("KORVEL_UI must be window, browser or none, not \"{}\"", text));
}

Result<ShellKind> chooseShellKind() {
  return shellKindSetting(std::getenv("KORVEL_UI"), isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"));
}

}  // namespace korvel
