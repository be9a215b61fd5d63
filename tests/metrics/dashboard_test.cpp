// The shipped Grafana dashboard queries only what the exposition offers, and
// every panel follows the dashboard's device choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "metrics/families.hpp"
#include "support/temp_dir.hpp"

namespace korvel::metrics {
namespace {

using nlohmann::json;

// Reads the dashboard from the source tree. A file that is not valid JSON makes parse throw, which
// fails the calling test.
json dashboard() {
  const auto path =
      std::filesystem::path(KORVEL_SOURCE_DIR) / "resources/grafana/korvel-dashboard.json";
  return json::parse(test::readFile(path));
}

// The sample names a family puts out: a histogram's buckets, sum and count.
std::set<std::string> exposedNames() {
  std::set<std::string> names;
  // A histogram's bare name is left out of the set, because no sample carries it; a query for it
  // would find nothing.
  for (const FamilyDef* f : kFamilies) {
    const std::string name(f->name);
    if (f->type == "histogram") {
      for (const char* suffix : {"_bucket", "_sum", "_count"}) names.insert(name + suffix);
    } else {
      names.insert(name);
    }
  }
  return names;
}

// Rows can hold panels of their own, so the walk goes down into them. The row itself is collected
// too, which is why callers skip the type "row".
void collectPanels(const json& panels, std::vector<json>& out) {
  for (const json& p : panels) {
    out.push_back(p);
    if (p.contains("panels")) collectPanels(p["panels"], out);
  }
}

TEST(Dashboard, QueriesOnlyExposedMetricsAndFiltersByDevice) {
  const json d = dashboard();
  const std::set<std::string> exposed = exposedNames();
  // The match ends at the first character outside the set, such as the opening brace of a label
  // filter, and so yields the bare metric name.
  const std::regex metric("korvel_[a-z0-9_]+");

  std::vector<json> panels;
  collectPanels(d.at("panels"), panels);
  std::set<std::string> queried;
  int queries = 0;
  for (const json& panel : panels) {
    if (panel.at("type") == "row") continue;
    const std::string title = panel.at("title");
    ASSERT_FALSE(panel.at("targets").empty()) << title;
    for (const json& target : panel.at("targets")) {
      const std::string expr = target.at("expr");
      ++queries;
      // Compared as plain text: the filter has to be written exactly this way, with =~ so that a
      // choice of several devices works.
      EXPECT_NE(expr.find("device=~\"$device\""), std::string::npos) << title << ": " << expr;
      for (std::sregex_iterator it(expr.begin(), expr.end(), metric), end; it != end; ++it) {
        EXPECT_TRUE(exposed.contains(it->str())) << title << " queries " << it->str();
        queried.insert(it->str());
      }
    }
  }
  // Without this, a dashboard with no queries would pass the loop above unchecked.
  EXPECT_GT(queries, 0);

  // Every family has a panel.
  for (const FamilyDef* f : kFamilies) {
    const std::string name(f->name);
    // A histogram counts as shown through any of its samples, for example
    // korvel_cycle_seconds_bucket for korvel_cycle_seconds. The added underscore keeps a name from
    // matching a longer word that merely begins the same way.
    const bool shown = std::ranges::any_of(
        queried, [&](const std::string& q) { return q == name || q.starts_with(name + "_"); });
    EXPECT_TRUE(shown) << name << " has no panel";
  }
}

TEST(Dashboard, AsksForItsDatasourceAndOffersTheDeviceChoice) {
  const json d = dashboard();
  // Grafana asks for the inputs listed here on import and puts the chosen datasource in place of
  // ${DS_PROMETHEUS}, so the name must agree with the uid checked in each panel below.
  ASSERT_EQ(d.at("__inputs").size(), 1u);
  EXPECT_EQ(d["__inputs"][0].at("name"), "DS_PROMETHEUS");
  EXPECT_EQ(d["__inputs"][0].at("pluginId"), "prometheus");

  const json& vars = d.at("templating").at("list");
  const auto device = std::ranges::find_if(vars, [](const json& v) { return v.at("name") == "device"; });
  // The iterator is dereferenced next, so a missing variable has to stop the test here.
  ASSERT_NE(device, vars.end());
  const std::string query = (*device).at("query").at("query");
  EXPECT_NE(query.find("label_values(korvel_connected, device)"), std::string::npos);

  std::vector<json> panels;
  collectPanels(d.at("panels"), panels);
  for (const json& panel : panels) {
    if (panel.at("type") == "row") continue;
    EXPECT_EQ(panel.at("datasource").at("uid"), "${DS_PROMETHEUS}") << panel.at("title");
  }
}

}  // namespace
}  // namespace korvel::metrics
