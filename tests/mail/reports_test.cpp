// The three mails built from plain inputs, the report's recipients, and the
// zipped log file.
#include "mail/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>
#include <zip.h>

#include <filesystem>

#include "i18n/translator.hpp"
#include "mail/zip_log.hpp"
#include "png_decode.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel::mail {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const TimePoint kStart = TimePoint(std::chrono::seconds(1709647629));  // 2024-03-05 14:07:09 UTC

// Holds the inputs the mail tests share. The expected texts contain local times, so the zone is
// fixed to UTC for the length of a test.
class ReportTest : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so the zone variable is in place when the C library
  // reads it here.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  test::ScopedEnv tz_{"TZ", "UTC"};
  test::TempDir dir_;
  const Translator en_ = NewTranslator("en");

  // A timer that ran to its end: 1.5 hours and 90 minutes agree, and now equals the end. Channel 2
  // has no points and has to vanish from the mail, and the title of channel 3 contains characters
  // that HTML must escape. The log file is really written, so the report finds something to
  // attach.
  LogReport report() const {
    LogReport r;
    r.deviceId = "ACME,PSU-4,SN1,1.0";
    r.start = kStart;
    r.hours = 1.5;
    r.end = kStart + 90min;
    r.now = r.end;
    r.channels = {{1, "1 (VDD1)", {{3.3, 0.2, kStart}, {3.3, 0.21, kStart + 5s}}},
                  {2, "2", {}},
                  {3, "3 (<Q&A>)", {{1.8, 0.1, kStart}}}};
    r.logFile = dir_.write("run.log", "Device,Timestamp,Channel,Voltage,Current\n");
    return r;
  }
};

// Unwraps a report that is expected to succeed. On an error its text is recorded as a failure, and
// std::get then throws, so a test does not go on with a body that does not exist.
MailBody built(const std::variant<MailBody, std::string>& v) {
  if (auto* e = std::get_if<std::string>(&v)) ADD_FAILURE() << *e;
  return std::get<MailBody>(v);
}

TEST_F(ReportTest, LogReportTextsChartsAndAttachment) {
  // The same title appears raw in the plain text and escaped in the HTML, and channel 2 appears in
  // neither.
  const MailBody body = built(buildLogReport(&en_, report()));
  EXPECT_EQ(body.subject, "SCPI Log 2024-03-05 - ACME,PSU-4,SN1,1.0");
  EXPECT_EQ(body.plain,
            "The timer 1.50 hours was completed from 05.03.2024 14:07:09 to 05.03.2024 15:37:09."
            "\n\nChannel 1 (VDD1) - see attachment.\nChannel 3 (<Q&A>) - see attachment.\n");
  EXPECT_EQ(body.html,
            "<html><body><p>The timer <b>1.50</b> hours was completed from <b>05.03.2024 "
            "14:07:09</b> to <b>05.03.2024 15:37:09</b>.</p>"
            "<p>Channel 1 (VDD1):</p><p><img src=\"cid:ch1\" style=\"max-width:100%\"></p>"
            "<p>Channel 3 (&lt;Q&amp;A&gt;):</p><p><img src=\"cid:ch3\" "
            "style=\"max-width:100%\"></p></body></html>");
  ASSERT_EQ(body.charts.size(), 2u);
  // The chart's number is what links it to the HTML: chart 3 is the image shown there as cid:ch3.
  EXPECT_EQ(body.charts[0].ch, 1);
  EXPECT_EQ(body.charts[1].ch, 3);
  // unbase64 gives up on a character outside the alphabet, so this also shows that chart data
  // holds no line breaks at this stage. They are added when the message is composed.
  const auto png = test::unbase64(body.charts[1].data);
  ASSERT_TRUE(png);
  const auto img = test::decodePng(*png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 640);
  EXPECT_TRUE(body.attachment.has_value());
}

TEST_F(ReportTest, SubjectTagsCancelTextAndGerman) {
  LogReport r = report();
  r.demo = true;
  r.setupTag = "Board A";
  r.hours = 2;
  r.end = kStart + 2h;
  r.cancelled = true;
  // The end stays the planned one, two hours after the start. The hours until cancelling are
  // counted from start to now, so 30 minutes read as 0.50.
  r.now = kStart + 30min;
  const MailBody en = built(buildLogReport(&en_, r));
  EXPECT_EQ(en.subject, "[Board A] [DEMO] SCPI Log 2024-03-05 - ACME,PSU-4,SN1,1.0");
  EXPECT_THAT(en.plain, StartsWith("The timer 2 hours was completed from 05.03.2024 14:07:09 to "
                                   "05.03.2024 16:07:09.\n\nTimer was cancelled after 0.50 hours."
                                   "\n\nChannel 1"));
  // One whole hour is written without decimals, in German too.
  r.now = kStart + 1h;
  const Translator de = NewTranslator("de");
  const MailBody german = built(buildLogReport(&de, r));
  EXPECT_EQ(german.subject, "[Board A] [DEMO] SCPI-Log 2024-03-05 - ACME,PSU-4,SN1,1.0");
  EXPECT_THAT(german.plain, HasSubstr("abgebrochen"));
  EXPECT_THAT(german.plain, HasSubstr("nach 1 Stunden"));
}

// When no channel has points the mail still carries one picture, the empty chart of channel 1,
// under that channel's own title. Its data must equal what the renderer gives for an empty list of
// points.
TEST_F(ReportTest, WithoutPointsTheNoDataChartOfChannelOne) {
  LogReport r = report();
  for (auto& ch : r.channels) ch.points.clear();
  const MailBody body = built(buildLogReport(&en_, r));
  ASSERT_EQ(body.charts.size(), 1u);
  EXPECT_EQ(body.charts[0].ch, 1);
  EXPECT_EQ(body.charts[0].data, renderChannelGraph(&en_, 1, {}));
  EXPECT_THAT(body.plain, EndsWith("\n\nChannel 1 (VDD1) - see attachment.\n"));
}

// A path that names nothing and an empty path both mean a report without attachment. Something
// that exists but cannot be read is an error instead: the result then holds the error text and no
// mail body.
TEST_F(ReportTest, GoneLogFileDropsTheAttachmentAndAnUnreadableOneStopsTheReport) {
  LogReport r = report();
  r.logFile = dir_ / "deleted.log";
  EXPECT_FALSE(built(buildLogReport(&en_, r)).attachment.has_value());
  r.logFile.clear();
  EXPECT_FALSE(built(buildLogReport(&en_, r)).attachment.has_value());
  r.logFile = dir_.path();  // a folder cannot be read as a file
  const auto failed = buildLogReport(&en_, r);
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_THAT(std::get<std::string>(failed), StartsWith("Zip error: "));
}

TEST_F(ReportTest, IncompleteConfigurationSendsNothing) {
  // Everything but the recipients is filled in, so the empty list alone has to stop all three
  // mails.
  SMTPConfig smtp{"mail.example", 587, "lab@mail.example", "", "", {}};
  const std::string incomplete = "Email configuration incomplete (server, sender, recipients)";
  EXPECT_EQ(sendTestMail(&en_, smtp, "dev", kStart).text, incomplete);
  EXPECT_EQ(sendWarningMail(&en_, smtp, {}).text, incomplete);
  EXPECT_EQ(sendLogReport(&en_, smtp, {}, report()).text, incomplete);
  // A report can go out on a setup's recipients alone.
  EXPECT_TRUE(configuredFor(smtp, logRecipients(smtp.Recipients, {"x@mail.example"})));
  smtp.Recipients = {"a@mail.example"};
  // With a recipient present the sender is now the only gap. A sender of nothing but a blank
  // counts as missing.
  smtp.Sender = " ";
  EXPECT_EQ(sendTestMail(&en_, smtp, "dev", kStart).text, incomplete);
}

TEST(RecipientsTest, SetupRecipientsAreAddedOnceTrimmedIgnoringCase) {
  EXPECT_THAT(logRecipients({"a@x.example", "b@x.example"},
                            {"  B@X.example ", "c@x.example", "", "C@x.example"}),
              ElementsAre("a@x.example", "b@x.example", "c@x.example"));
  EXPECT_THAT(logRecipients({}, {" only@x.example"}), ElementsAre("only@x.example"));
}

TEST(HoursTextTest, TwoDecimalsUnlessWhole) {
  // 0.001 is not whole and therefore keeps its decimals, even though they read 0.00. The double
  // nearest to 0.005 lies slightly above it and rounds up to 0.01. Large whole values must not
  // switch to exponent notation.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.50"}, {2, "2"}, {0.001, "0.00"}, {0.005, "0.01"}, {100000, "100000"}};
  for (const auto& [h, text] : cases) EXPECT_EQ(hoursText(h), text) << h;
}

TEST_F(ReportTest, TestMailAndWarningMail) {
  const MailBody test = buildTestMail(&en_, "ACME <PSU>", kStart);
  EXPECT_EQ(test.subject, "Test E-Mail SCPI Monitor");
  EXPECT_EQ(test.plain,
            "Test E-Mail SCPI Monitor\r\nDevice: ACME <PSU>\r\nTime: --:--:-- 2024-03-05 "
            "14:07:09\r\n\r\nSMTP configuration and image embedding working.");
  EXPECT_EQ(test.html,
            "<html><body><p><b>Test E-Mail SCPI Monitor</b></p><p>Device: ACME &lt;PSU&gt;</p>"
            "<p>SMTP configuration and image embedding working.</p><p><img src=\"cid:ch1\" "
            "style=\"max-width:100%\"></p></body></html>");
  ASSERT_EQ(test.charts.size(), 1u);
  EXPECT_FALSE(test.attachment.has_value());

  // The action log brings its own leading line break, so the text adds none between the time and
  // OUTP OFF. The HTML is the same text, escaped, inside one pre element.
  const MailBody warning = buildWarningMail(
      &en_, {"Over <current>", "ACME", "1.5", "> 1.2", "Check & fix", "\nOUTP OFF", true, kStart});
  EXPECT_EQ(warning.subject, "[DEMO] ⚠ Warning: Over <current>");
  EXPECT_EQ(warning.plain,
            "Warning: Over <current>\nDevice: ACME\nCurrent value: 1.5\nCondition: > 1.2\n"
            "Message: Check & fix\nTime: 05.03.2024 14:07:09\nOUTP OFF");
  EXPECT_EQ(warning.html,
            "<html><body><pre>Warning: Over &lt;current&gt;\nDevice: ACME\n"
            "Current value: 1.5\nCondition: &gt; 1.2\nMessage: Check &amp; fix\n"
            "Time: 05.03.2024 14:07:09\nOUTP OFF</pre></body></html>");
  EXPECT_TRUE(warning.charts.empty());
}

TEST(ZipLogTest, OneDeflatedEntryNamedLikeTheFile) {
  test::TempDir dir;
  std::string csv = "Device,Timestamp,Channel,Voltage,Current\n";
  // 500 equal lines compress very well, so a result below a quarter of the input can only come
  // from real compression and not from a stored entry.
  for (int i = 0; i < 500; ++i) csv += "\"ACME,PSU\",2024-03-05 14:07:09,1,3.300,0.200\n";
  const auto path = dir.write("2024-03-05_140709_Lab2.log", csv);
  const auto zipped = zipLogFile(path);
  // The result has two layers: the outer one tells failure from success, the inner one whether
  // there was a file to zip at all.
  ASSERT_TRUE(zipped) << zipped.error().text();
  ASSERT_TRUE(zipped->has_value());
  EXPECT_LT((*zipped)->size(), csv.size() / 4);

  zip_error_t err;
  // The 0 leaves the buffer with the caller, so libzip reads from the vector's own memory and
  // zipped has to outlive the archive.
  zip_source_t* src = zip_source_buffer_create((*zipped)->data(), (*zipped)->size(), 0, &err);
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_get_num_entries(archive, 0), 1);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(archive, 0, 0, &st), 0);
  // The entry carries the bare file name, without the folder it was read from.
  EXPECT_STREQ(st.name, "2024-03-05_140709_Lab2.log");
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  std::string back(st.size, '\0');
  zip_file_t* f = zip_fopen_index(archive, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zip_fread(f, back.data(), back.size()), zip_int64_t(back.size()));
  zip_fclose(f);
  zip_close(archive);
  EXPECT_EQ(back, csv);
}

TEST(ZipLogTest, NoFileNoAttachment) {
  test::TempDir dir;
  // Neither path is an error. The result succeeds with an empty inner value, which a report takes
  // as having no attachment.
  for (const auto& path : {std::filesystem::path(), dir / "missing.log"}) {
    const auto zipped = zipLogFile(path);
    ASSERT_TRUE(zipped);
    EXPECT_FALSE(zipped->has_value());
  }
}

}  // namespace
}  // namespace korvel::mail
