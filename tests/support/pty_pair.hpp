#pragma once
// Two pseudo-terminals joined by socat: what is written to one can be read
// from the other, like two serial ports joined by a null-modem cable.
#include <sys/types.h>

#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace korvel::test {

class PtyPair {
 public:
  // True when socat can be found on PATH.
  static bool available();

  // Starts socat and waits (bounded) until both ends exist; throws
  // std::runtime_error when that fails.
  PtyPair();
  ~PtyPair();  // ends the socat it started
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // Device paths of the two ends.
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }

  // Cuts the cable: ends socat, so both ends hang up as an unplugged device would.
  void hangUp();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string first_;
  std::string second_;
};

}  // namespace korvel::test
