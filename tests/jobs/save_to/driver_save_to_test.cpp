// The developer driver's --save-to: the drop (or the apply) goes through the "Save to" flow, whose
// dialog stand-in answers the folder at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/driver.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

struct Run {
  int code;
  std::string out;
  std::vector<nlohmann::json> records;
};

Run run_with_records(const TestHome& home, const std::string& args) {
  auto run = testing::run_driver(home, args);
  return {run.code, run.out, testing::json_object_lines(run.err)};
}

std::vector<nlohmann::json> of(const Run& run, const std::string& ev) { return testing::of_kind(run.records, ev); }

TEST(ConvertDriverSaveTo, DropAndApplyGoThroughTheSaveToFlow) {
  TestHome home;
  const fs::path dir = home.tmp() / "out dir";
  fs::create_directories(dir);
  testing::write_file(home.tmp() / "in" / "red.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
                      R"(<rect width="20" height="10" fill="red"/></svg>)");
  testing::write_file(home.tmp() / "p.json", "{}");

  // A drop: the result lands in the chosen folder, not beside its source.
  auto r = run_with_records(home, "--save-to 'out dir' PNG in/red.svg");
  ASSERT_EQ(r.code, 0) << r.out;
  auto end = nlohmann::json::parse(r.out);
  EXPECT_EQ(end["message"], "Saved red.png");
  EXPECT_EQ(end["detail"], (dir / "red.png").string());
  EXPECT_FALSE(fs::exists(home.tmp() / "in" / "red.png"));
  std::string header = testing::run_command(fmt::format("vipsheader '{}'", (dir / "red.png").string()));
  EXPECT_NE(header.find("pngload"), std::string::npos) << header;
  auto save_to = of(r, "save_to");
  ASSERT_EQ(save_to.size(), 1u);
  EXPECT_EQ(save_to[0]["picked"], dir.string());
  EXPECT_EQ(save_to[0]["start"], (home.tmp() / "in").string());  // beside the first input
  EXPECT_EQ(of(r, "picker").size(), 1u);

  // A tool window's apply takes the same road and opens where the last pick went.
  r = run_with_records(home, "--save-to 'out dir' --section tools --params p.json Frobnicate in/red.svg");
  EXPECT_EQ(r.code, 1);
  save_to = of(r, "save_to");
  ASSERT_EQ(save_to.size(), 1u);
  EXPECT_EQ(save_to[0]["start"], dir.string());
  EXPECT_EQ(of(r, "job").at(0)["editor"], 1);
  EXPECT_EQ(nlohmann::json::parse(r.out)["message"], "Frobnicate is not available for SVG files.");
  EXPECT_NE(testing::read_file(home.config() / "settings.json").find("out dir"), std::string::npos);
}

}  // namespace
}  // namespace quorla
