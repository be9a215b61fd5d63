/*
 * Builds a one-line description from uname at run time and from compiler and library macros fixed
 * at build time.
 */
#include "platform/os_info.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <string_view>

namespace korvel {
namespace {

// Clang is tested first because it defines __GNUC__ as well.
std::string_view compiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "an unknown compiler";
#endif
}

std::string runtimeLibrary() {
#if defined(__GLIBCXX__)
  return fmt::format("libstdc++ {}", __GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
  return fmt::format("libc++ {}", _LIBCPP_VERSION);
#else
  return "an unknown C++ library";
#endif
}

}  // namespace

std::string systemDescription() {
  struct utsname u {};
  std::string system = "unknown system";
  // When uname fails, the placeholder stays and the build details are still reported.
  if (::uname(&u) == 0) system = fmt::format("{} {} ({})", u.sysname, u.release, u.machine);
  return fmt::format("system: {}, built with {}, {}", system, compiler(), runtimeLibrary());
}

}  // namespace korvel
