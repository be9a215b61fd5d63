// What the active setup adds to a logging run: its report's subject tag and
// the duration offered.
#include "setup/setup_report.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using Texts = std::vector<std::string>;

activeSetup setupWith(Texts recipients, std::string subject = "", double hours = 0) {
  activeSetup setup;
  setup.Name = "Board A";
  setup.Def.Mail.Recipients = std::move(recipients);
  setup.Def.Mail.Subject = std::move(subject);
  setup.Def.Logging.Hours = hours;
  return setup;
}

TEST(SetupReport, SubjectTagAndHours) {
  const activeSetup named = setupWith({}, "  DDR4 ", 24);
  const activeSetup unnamed = setupWith({}, "   ");
  EXPECT_EQ(logSubjectTag(named), "DDR4");
  EXPECT_EQ(logSubjectTag(unnamed), "Board A");

  Config config;
  config.Logging.DefaultHours = 2.5;
  EXPECT_EQ(logDefaultHours(config, &named), 24);
  EXPECT_EQ(logDefaultHours(config, &unnamed), 2.5);  // 0 hours: the settings'
  EXPECT_EQ(logDefaultHours(config, nullptr), 2.5);
}

}  // namespace
}  // namespace korvel
