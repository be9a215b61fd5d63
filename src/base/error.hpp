#pragma once
// Errors are values. An Error has a kind, its full text and optionally the
// error it wraps, so "is it a time-out?" is answered by walking the chain
// (Error::is), whatever texts were put in front of it on the way up.
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace korvel {

enum class ErrorKind {
  Other,
  NotConnected,  // no connection is open
  Timeout,       // no answer within the time allowed
  IO,            // a read or write failed
  NotFound,      // a file, port, key or device that is not there
  Invalid,       // bad input: syntax, type, range
  Permission,    // the system refused access
  Unreachable,   // the peer cannot be reached: unknown host, no route
};

class Error {
 public:
  Error(ErrorKind kind, std::string text, int sysCode = 0)
      : kind_(kind), text_(std::move(text)), sysCode_(sysCode) {}
  explicit Error(std::string text) : Error(ErrorKind::Other, std::move(text)) {}

  // A new error with the full text given that wraps cause (keeps it
  // reachable for is()).
  static Error wrap(const Error& cause, std::string text, ErrorKind kind = ErrorKind::Other) {
    Error e(kind, std::move(text));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }
  // "<prefix>: <cause text>", wrapping cause.
  static Error prefixed(std::string_view prefix, const Error& cause) {
    return wrap(cause, std::string(prefix) + ": " + cause.text());
  }

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // errno or a library's own code where the error came from the system; 0 otherwise.
  int sysCode() const { return sysCode_; }
  const Error* cause() const { return cause_.get(); }

  // True if this error or any error it wraps has the kind.
  bool is(ErrorKind kind) const {
    for (const Error* e = this; e; e = e->cause())
      if (e->kind_ == kind) return true;
    return false;
  }
  // The system code of the first error in the chain that has one.
  int rootSysCode() const {
    for (const Error* e = this; e; e = e->cause())
      if (e->sysCode_ != 0) return e->sysCode_;
    return 0;
  }

 private:
  ErrorKind kind_;
  std::string text_;
  int sysCode_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
// For operations without a value: has_value() is success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected<Error>(Error(kind, std::move(text)));
}
[[nodiscard]] inline Status ok() {
  return {};
}

// An Error from errno (or the given code), with the system's text after prefix.
Error systemError(std::string_view prefix, int code);

}  // namespace korvel
