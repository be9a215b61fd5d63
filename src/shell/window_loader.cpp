// Loads the desktop window's module from the bytes built into the program
// (see window_plugin.hpp): written to an anonymous in-memory file and opened
// from there, so the program stays one file wherever it is copied.
#include <dlfcn.h>
#include <fmt/core.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "shell/window_plugin.hpp"

// KORVEL_WINDOW_MODULE: the built module's path, given by the build.
asm(".section .rodata\n.balign 16\n"
    ".global korvel_window_module\n.hidden korvel_window_module\nkorvel_window_module:\n"
    ".incbin \"" KORVEL_WINDOW_MODULE
    "\"\n"
    ".global korvel_window_module_end\n.hidden korvel_window_module_end\n"
    "korvel_window_module_end:\n.previous\n");
extern "C" const char korvel_window_module[];
extern "C" const char korvel_window_module_end[];

namespace korvel {
namespace {

Result<WindowEntry> loadModule() {
  const std::string_view bytes(
      korvel_window_module,
      static_cast<std::size_t>(korvel_window_module_end - korvel_window_module));
  const int fd = ::memfd_create("korvel-window", MFD_CLOEXEC);
  if (fd < 0)
    return fail(ErrorKind::IO,
                fmt::format("the window module cannot be unpacked: {}", std::strerror(errno)));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      return fail(ErrorKind::IO,
                  fmt::format("the window module cannot be unpacked: {}", std::strerror(err)));
    }
    written += static_cast<std::size_t>(n);
  }
  // The loader maps the file; the descriptor is not needed afterwards.
  void* module = ::dlopen(fmt::format("/proc/self/fd/{}", fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!module) {
    const char* why = ::dlerror();
    return fail(ErrorKind::NotConnected,
                fmt::format("the window cannot open: {}", why ? why : "the module did not load"));
  }
  // Never closed: GTK keeps threads and handlers that live to the end.
  auto* entry = reinterpret_cast<WindowEntry>(::dlsym(module, kWindowEntry));
  if (!entry) return fail(ErrorKind::Other, "the window module has no entry");
  return entry;
}

}  // namespace

Status runWindow(WindowRun run) {
  auto entry = loadModule();
  if (!entry) return fail(entry.error());
  (*entry)(run);
  return std::move(run.result);
}

}  // namespace korvel
