#pragma once
// The CSV file of a logging run: one line per channel and cycle, each line
// handed to the system as soon as it is written, the file forced to disk at
// most every 5 s. A crash of the program loses no written line; a crash of
// the system at most the last 5 s.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

inline constexpr std::string_view kLogHeader = "Device,Timestamp,Channel,Voltage,Current";

class LogWriter {
 public:
  // Creates or truncates path and writes the header (trimmed; empty means
  // kLogHeader), read as one CSV record so that quoted names work.
  [[nodiscard]] static Result<std::unique_ptr<LogWriter>> open(const std::filesystem::path& path,
                                                               std::string_view header = {});
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // One row; voltage and current as "%.3f".
  [[nodiscard]] Status Write(std::string_view device, std::chrono::system_clock::time_point time,
                             int channel, double voltage, double current);
  // One row with the two texts as they are. After Close nothing is written
  // and nothing fails. A failed write leaves no part of its line behind.
  [[nodiscard]] Status writeRow(std::string_view device, std::chrono::system_clock::time_point time,
                                int channel, std::string_view voltage, std::string_view current);
  // Forces the file to disk.
  [[nodiscard]] Status Flush();
  // Forces the file to disk and closes it; later calls do nothing.
  void Close();

 private:
  LogWriter(int fd, std::filesystem::path path, off_t size);
  Status append(const std::string& line);

  std::mutex mu;
  int fd_;  // -1 once closed
  std::filesystem::path path_;
  off_t size_;  // bytes of whole lines in the file
  std::chrono::steady_clock::time_point lastSync;
};

// "%.3f" of the value when the reply held a number; otherwise the reply as
// received, "ERR" for an empty one.
std::string logValueText(bool ok, double value, std::string_view raw);

// Every character but ASCII letters, digits, "-" and "_" becomes one "_";
// an empty result is "nobody".
std::string sanitizeFilename(std::string_view text);

// "2025-03-14_093005_Lab2.log" from the local start time and the nickname,
// "…_DEMO_Lab2.log" in demo mode.
std::string logFileName(std::chrono::system_clock::time_point start, std::string_view nickname,
                        bool demo);

}  // namespace korvel
