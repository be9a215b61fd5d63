// What the active setup adds to a logging run's report: the recipients, the
// subject's prefix and the duration offered.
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

TEST(SetupReport, ExtraRecipientsFollowTheConfiguredOnesOnce) {
  const activeSetup setup = setupWith({"b@x.org", "  B@X.ORG ", "c@x.org", "", "C@x.org"});
  EXPECT_EQ(logRecipients({"a@x.org", "b@x.org"}, &setup),
            (Texts{"a@x.org", "b@x.org", "c@x.org"}));
  // The setup's recipients alone make a list.
  EXPECT_EQ(logRecipients({}, &setup), (Texts{"b@x.org", "c@x.org"}));
  // The configured list stays as it stands, its own duplicates included.
  EXPECT_EQ(logRecipients({"a@x.org", "A@x.org"}, nullptr), (Texts{"a@x.org", "A@x.org"}));
}

TEST(SetupReport, SubjectPrefixAndHours) {
  const activeSetup named = setupWith({}, "  DDR4 ", 24);
  const activeSetup unnamed = setupWith({}, "   ");
  EXPECT_EQ(logSubjectPrefix(&named), "[DDR4] ");
  EXPECT_EQ(logSubjectPrefix(&unnamed), "[Board A] ");
  EXPECT_EQ(logSubjectPrefix(nullptr), "");

  Config config;
  config.Logging.DefaultHours = 2.5;
  EXPECT_EQ(logDefaultHours(config, &named), 24);
  EXPECT_EQ(logDefaultHours(config, &unnamed), 2.5);  // 0 hours: the settings'
  EXPECT_EQ(logDefaultHours(config, nullptr), 2.5);
}

}  // namespace
}  // namespace korvel
