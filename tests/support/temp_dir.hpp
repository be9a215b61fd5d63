#pragma once
#include <filesystem>
#include <string>

namespace korvel::test {

// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes text to name inside the folder and returns the full path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);

// The permission bits of path (set-id and sticky bits included); 0 when it
// cannot be read, which no checked mode equals.
unsigned modeOf(const std::filesystem::path& path);

}  // namespace korvel::test
