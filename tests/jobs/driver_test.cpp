// The developer driver: one drop through the job system without a window, ending in one JSON line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/driver.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TestHome;

using testing::run_driver;

// Runs the command-line driver in a fresh test home and checks its exit code, its output and its
// log. Input files are written to the home's tmp folder and named on the command line without a
// path. A job that fails exits with 1 and prints its result as one JSON line on standard output,
// with the log records on standard error; bad usage exits with 2 and prints no result.
TEST(ConvertDriver, AFileOfNoKnownKindEndsWithAMessage) {
  TestHome home;
  testing::write_file(home.tmp() / "x.unknown", "data");
  auto r = run_driver(home, "PNG x.unknown");
  EXPECT_EQ(r.code, 1) << r.err;
  // Asserted, not just expected: parse throws if a second JSON value follows the first.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  auto result = nlohmann::json::parse(r.out);
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["calm"], false);
  EXPECT_EQ(result["message"], "Quorla cannot turn this file into PNG.");
  EXPECT_TRUE(result.contains("converted"));
  EXPECT_TRUE(result.contains("stats"));
  // The run's log records, one JSON object per line on standard error.
  EXPECT_NE(r.err.find("\"ev\":\"job\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"ev\":\"jobs_done\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"ev\":\"result\""), std::string::npos) << r.err;
}

TEST(ConvertDriver, AToolWithParametersEndsLikeAToolWindow) {
  TestHome home;
  testing::write_file(home.tmp() / "x.unknown", "data");
  testing::write_file(home.tmp() / "p.json", R"({"level": 3})");
  auto r = run_driver(home, "--section tools --params p.json Frobnicate x.unknown");
  EXPECT_EQ(r.code, 1) << r.err;
  auto end = nlohmann::json::parse(r.out);
  // The whole object is compared, so the "converted" and "stats" fields of a plain conversion must
  // be absent here.
  EXPECT_EQ(end, (nlohmann::json{{"ok", false}, {"calm", false}, {"message", "Frobnicate is not a tool for this file."},
                                 {"detail", ""}, {"out", nullptr}}));
  EXPECT_NE(r.err.find("\"editor\":1"), std::string::npos) << r.err;
}

// Picks the log records of one kind out of the driver's standard error.
std::vector<nlohmann::json> records(const std::string& err, const std::string& ev) {
  return testing::of_kind(testing::json_object_lines(err), ev);
}

TEST(ConvertDriver, SettingsComeFromTheGivenFileWhichStaysAsItWas) {
  TestHome home;
  testing::write_file(home.tmp() / "x.unknown", "data");
  const std::string text = R"({"upscale": 4})";
  testing::write_file(home.tmp() / "mine.json", text);
  auto r = run_driver(home, "--settings mine.json --no-office PNG x.unknown");
  EXPECT_EQ(r.code, 1) << r.err;
  auto loaded = records(r.err, "settings");
  ASSERT_EQ(loaded.size(), 1u) << r.err;
  EXPECT_EQ(loaded[0]["settings"]["upscale"], 4);
  // Compared as text, so even rewriting the same settings in another layout would fail.
  EXPECT_EQ(read_file(home.tmp() / "mine.json"), text);
  EXPECT_FALSE(fs::exists(home.config() / "settings.json"));
}

TEST(ConvertDriver, BadUsageExitsWith2) {
  TestHome home;
  // In order: no arguments, a label without a file, an unknown section, an option missing its
  // value, and an unknown option.
  for (const char* args : {"", "PNG", "--section bogus PNG x", "--params", "--bogus PNG x"}) {
    auto r = run_driver(home, args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_TRUE(r.out.empty()) << args;
    EXPECT_NE(r.err.find("usage: quorla-convert"), std::string::npos) << args;
  }
}

}  // namespace
}  // namespace quorla
