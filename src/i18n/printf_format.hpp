#pragma once
// printf-style formatting over typed arguments. The format may be any text
// (a catalogue entry, a user's input): a directive never reads an argument of
// another kind, so nothing can go wrong at run time. Problems show in the
// result instead, in the style of Go's fmt:
//   "%!d(MISSING)"          no argument left for the directive
//   "%!d(string=abc)"       argument of the wrong kind (also for unknown verbs)
//   "%!(NOVERB)"            a lone "%" at the end
//   "%!(EXTRA int=5, ...)"  arguments that no directive used
//
// Directives: %[flags][width][.precision]verb with flags "-+ #0" and
//   s  text            q  text, double-quoted with escapes
//   d  integer         x X  integer in hex, or the bytes of a text in hex
//   f F e E g G  number (an integer is taken as a number); %g without a
//                precision gives the shortest form that reads back
//   t  truth value     v  any argument in its default form
//   %% a percent sign
// Width and precision of texts count characters (UTF-8 code points).
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace korvel {

class FmtArg {
 public:
  FmtArg(std::string_view text) : value_(std::string(text)) {}
  FmtArg(const std::string& text) : value_(text) {}
  FmtArg(const char* text) : value_(std::string(text ? text : "")) {}
  FmtArg(bool truth) : value_(truth) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FmtArg(T number)
      : value_(static_cast<std::int64_t>(number)) {}
  template <std::floating_point T>
  FmtArg(T number) : value_(static_cast<double>(number)) {}

  using Value = std::variant<std::string, std::int64_t, double, bool>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

std::string formatPrintf(std::string_view format, std::span<const FmtArg> args);

// The arguments of a variadic call as a list for formatPrintf.
template <class... Args>
std::array<FmtArg, sizeof...(Args)> fmtArgs(const Args&... args) {
  return {FmtArg(args)...};
}

template <class... Args>
std::string formatPrintfOf(std::string_view format, const Args&... args) {
  return formatPrintf(format, fmtArgs(args...));
}

}  // namespace korvel
