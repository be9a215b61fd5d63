// Composing the log report mail for four channels of 2000 points each — four
// charts drawn and encoded, the CSV of the run zipped, the MIME document
// written — against encoding the same four finished charts with libpng alone,
// in the same run. Counter "ratio" = report time / baseline time.
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "i18n/translator.hpp"
#include "mail/chart.hpp"
#include "mail/mime.hpp"
#include "mail/reports.hpp"
#include "record/log_writer.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kChannels = 4;
constexpr int kPoints = 2000;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// A run of 2000 cycles, 5 s apart: the report's input and its CSV file.
struct Run {
  test::TempDir dir;
  mail::LogReport report;

  // Fills the report and the CSV file from one loop, so both hold the same 8000 readings. The run
  // starts 2000 × 5 s = 10000 s before now, about 2.78 hours, which puts its end at the moment of
  // construction.
  Run() {
    const auto start = std::chrono::system_clock::now() - kPoints * 5s;
    report.deviceId = "ACME,PSU-4,SN1,1.0";
    report.start = start;
    report.hours = kPoints * 5.0 / 3600;
    report.end = start + kPoints * 5s;
    report.now = report.end;
    report.logFile = dir.path() / logFileName(start, "Lab2", false);
    auto writer = LogWriter::open(report.logFile);
    if (!writer) throw std::runtime_error(writer.error().text());
    // All channels exist before the first point is added, because the loop below reaches channel
    // ch at index ch - 1.
    for (int ch = 1; ch <= kChannels; ++ch) report.channels.push_back({ch, std::to_string(ch), {}});
    for (int k = 0; k < kPoints; ++k)
      for (int ch = 1; ch <= kChannels; ++ch) {
        // Slow waves give each channel a curve of its own: channel 4 stays within 0.05 V of 13.2
        // V, and every current lies between 0.3 and 0.7 A.
        const double v = 3.3 * ch + 0.05 * std::sin(k / 30.0 + ch);
        const double i = 0.5 + 0.2 * std::cos(k / 45.0 * ch);
        const auto at = start + k * 5s;
        report.channels[std::size_t(ch - 1)].points.push_back({v, i, at});
        if (!(*writer)->Write(report.deviceId, at, ch, v, i)) throw std::runtime_error("write");
      }
    (*writer)->Close();
  }
};

// Encodes finished pixels and draws nothing; returns the summed PNG sizes so that the caller has a
// result to keep alive.
std::size_t libpngOnly(const std::vector<mail::Image>& charts) {
  std::size_t total = 0;
  for (const auto& img : charts) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(img.width());
    image.height = png_uint_32(img.height());
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed, which the string is then allocated
    // to. The row stride is width * 3 because RGB pixels take three bytes and rows have no
    // padding.
    png_image_write_to_memory(&image, nullptr, &size, 0, img.pixels().data(), img.width() * 3,
                              nullptr);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels().data(),
                                   img.width() * 3, nullptr))
      throw std::runtime_error("png");
    total += size;
  }
  return total;
}

void BM_ReportMail(benchmark::State& state) {
  Run run;
  const Translator tr = NewTranslator("en");
  // Drawn once before the loop, so the baseline's time holds encoding but no drawing.
  std::vector<mail::Image> charts;
  for (const auto& ch : run.report.channels)
    charts.push_back(mail::renderChart(ch.points, mail::chartTexts(&tr, ch.channel)));

  double reportSeconds = 0, baselineSeconds = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = Steady::now();
    auto body = mail::buildLogReport(&tr, run.report);
    // The result holds either the mail body or an error text, which ends the benchmark.
    if (!std::holds_alternative<mail::MailBody>(body)) {
      state.SkipWithError(std::get<std::string>(body).c_str());
      return;
    }
    const std::string message = mail::composeMailTo("lab@mail.example", {"a@mail.example"},
                                                    std::get<mail::MailBody>(body), run.report.now);
    // Taken before the baseline runs, so the reported iteration time covers only building and
    // composing the mail.
    const double took = secondsSince(start);
    bytes = message.size();
    start = Steady::now();
    benchmark::DoNotOptimize(libpngOnly(charts));
    baselineSeconds += secondsSince(start);
    reportSeconds += took;
    state.SetIterationTime(took);
  }
  state.counters["mail_bytes"] = double(bytes);
  // Divides sums over all iterations, so a slow iteration weighs more than in an average of single
  // ratios.
  state.counters["ratio"] = reportSeconds / baselineSeconds;
}
BENCHMARK(BM_ReportMail)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel
