#pragma once
// A 4096-byte read buffer over a connection that hands out lines.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "session/connection.hpp"

namespace korvel::session {

class LineReader {
 public:
  static constexpr std::size_t kSize = 4096;
  // No reply of a supply comes near this; a peer that sends more without a
  // line feed (streaming, or noise at a wrong baud rate) would otherwise
  // hold the reader, and the lock of the supply, for as long as it goes on.
  static constexpr std::size_t kMaxLine = 64 * 1024;

  explicit LineReader(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  struct Line {
    std::string text;            // up to and including the line feed; on error what came before
    std::optional<Error> error;  // absent when a whole line was read
  };
  // Reads up to and including the next line feed. Lines may be longer than
  // the buffer, up to kMaxLine bytes; a longer one is an I/O error.
  Line readLine();

  // Whatever sits in the buffer, unread; the buffer is empty afterwards.
  std::string takeBuffered();

 private:
  std::shared_ptr<Connection> conn_;
  std::array<char, kSize> buf_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace korvel::session
