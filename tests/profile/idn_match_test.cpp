#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "profile/scpi_config.hpp"

namespace korvel {
namespace {

SCPIConfig withPattern(std::string pattern) {
  SCPIConfig c;
  c.Device.IDNMatch = std::move(pattern);
  return c;
}

TEST(MatchesIDN, UnanchoredWithOptionalCaseFolding) {
  struct Case {
    std::string pattern, reply;
    bool want;
  } cases[] = {
      {"(?i)siglent.*,SPD3303X", "Siglent Technologies,SPD3303X-E,SPD3XIDD4R5627,1.01.01.02.07R2",
       true},
      {"(?i)siglent.*,SPD3303X", "", false},
      {"(?i)siglent.*,SPD3303X", "   ", false},
      {"siglent.*,SPD3303X", "Siglent Technologies,SPD3303X", false},  // case matters without (?i)
      {"SPD3303X", "Siglent Technologies,SPD3303X-E", true},           // anywhere in the reply
      {"^SPD", "Siglent Technologies,SPD3303X-E", false},
      {"", "anything", false},
      {"  ", "anything", false},
      {"(?i)(?P<vendor>rigol).*DP1116A", "RIGOL TECHNOLOGIES,DP1116A,DP1A0000,00.01", true},
      {"(?i)(unclosed", "(unclosed", false},  // does not compile: never matches
  };
  for (const auto& tc : cases)
    EXPECT_EQ(withPattern(tc.pattern).MatchesIDN(tc.reply), tc.want)
        << tc.pattern << " vs " << tc.reply;
}

TEST(MatchesIDN, FollowsAPatternChangedOnACopy) {
  // The compiled pattern is shared by copies; a copy whose pattern changes
  // must not keep matching with the old one.
  SCPIConfig a = withPattern("ALPHA");
  ASSERT_TRUE(a.MatchesIDN("ALPHA,1"));
  SCPIConfig b = a;
  b.Device.IDNMatch = "BETA";
  EXPECT_TRUE(b.MatchesIDN("BETA,1"));
  EXPECT_FALSE(b.MatchesIDN("ALPHA,1"));
  EXPECT_TRUE(a.MatchesIDN("ALPHA,1"));
  b = a;
  EXPECT_TRUE(b.MatchesIDN("ALPHA,1"));
}

TEST(MatchesIDN, NestedQuantifierOnLongReplyFinishes) {
  // A pattern that makes backtracking engines run for ages; here it must
  // simply answer.
  const SCPIConfig c = withPattern("^(a+)+$");
  EXPECT_FALSE(c.MatchesIDN(std::string(5000, 'a') + "!"));
  EXPECT_TRUE(c.MatchesIDN(std::string(5000, 'a')));
}

TEST(MatchesIDN, SharedProfileFromManyThreads) {
  const SCPIConfig c = withPattern("(?i)hameg.*,HMP4040");
  std::vector<int> hits(4, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&c, &hits, t] {
        for (int i = 0; i < 200; ++i) hits[t] += c.MatchesIDN("HAMEG,HMP4040,123,HW1") ? 1 : 0;
      });
  }
  for (int h : hits) EXPECT_EQ(h, 200);
}

}  // namespace
}  // namespace korvel
