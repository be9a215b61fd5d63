/*
 * Tests that reading a file returns its exact bytes, that errors tell a missing file from an
 * unreadable one, and that the size limit holds.
 */
#include "platform/read_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvel {
namespace {

TEST(ReadFile, ReturnsTheWholeContentByteForByte) {
  test::TempDir dir;
  std::string large(200000, '\0');
  // As 7 is odd, i * 7 runs through all 256 byte values, nul and line ends included, before it
  // repeats.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  EXPECT_EQ(readFile(dir.write("large", large)).value(), large);
  EXPECT_EQ(readFile(dir.write("empty", "")).value(), "");
}

TEST(ReadFile, ErrorsNameThePathAndTheKind) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "folder");

  auto missing = readFile(dir / "missing.yaml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_NE(missing.error().text().find((dir / "missing.yaml").string()), std::string::npos);

  auto folder = readFile(dir / "folder");
  ASSERT_FALSE(folder);
  // A folder exists, so reporting it as missing would mislead a caller that treats a missing file
  // as normal.
  EXPECT_FALSE(folder.error().is(ErrorKind::NotFound));
  EXPECT_NE(folder.error().text().find("folder"), std::string::npos);
}

TEST(ReadFile, StopsAtTheSizeLimit) {
  test::TempDir dir;
  const auto path = dir.write("text", std::string(100000, 'a'));
  // The limit is inclusive: 100000 bytes pass a limit of 100000 and fail one of 99999.
  EXPECT_EQ(readFile(path, 100000).value().size(), 100000u);
  auto refused = readFile(path, 99999);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::Invalid));
  EXPECT_EQ(refused.error().text(), path.string() + ": file too large (more than 99999 bytes)");
  // A file without end is cut off as well.
  EXPECT_FALSE(readFile("/dev/zero", 1 << 20).has_value());
}

}  // namespace
}  // namespace korvel
