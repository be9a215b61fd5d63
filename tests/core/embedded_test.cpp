#include "platform/embedded.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvel {
namespace {

// Every file under resources/ is built in byte for byte.
TEST(Embedded, CarriesEveryResourceFileUnchanged) {
  const std::filesystem::path root = std::filesystem::path(KORVEL_SOURCE_DIR) / "resources";
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = std::filesystem::relative(entry.path(), root).generic_string();
    auto data = embedded::find(key);
    ASSERT_TRUE(data.has_value()) << key;
    EXPECT_EQ(std::string(*data), test::readFile(entry.path())) << key;
    ++seen;
  }
  EXPECT_GT(seen, 0);
  // Besides resources/ only the built page (under page/) is carried.
  EXPECT_EQ(embedded::list("").size() - embedded::list("page/").size(), static_cast<size_t>(seen));
}

TEST(Embedded, UnknownPathIsAbsentAndListFiltersByPrefix) {
  EXPECT_FALSE(embedded::find("catalogues/xx.json").has_value());
  EXPECT_FALSE(embedded::find("").has_value());
  for (auto key : embedded::list("catalogues/")) EXPECT_TRUE(key.starts_with("catalogues/"));
}

}  // namespace
}  // namespace korvel
