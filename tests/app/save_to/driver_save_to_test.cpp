// The developer driver's --save-to: the drop (or the apply) goes through the "Save to" flow, whose
// dialog stand-in answers the folder at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

Run run_driver(const TestHome& home, const std::string& args) {
  auto out = home.tmp() / "stdout", err = home.tmp() / "stderr";
  std::string cmd = fmt::format("cd '{}' && QUORLA_BUILD_DIR='{}' '{}/tools/quorla-convert' {} >'{}' 2>'{}'",
                                home.tmp().string(), QUORLA_BINARY_DIR, QUORLA_SOURCE_DIR, args, out.string(),
                                err.string());
  int status = std::system(cmd.c_str());
  Run run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(out), {}};
  std::istringstream in(testing::read_file(err));
  std::string line;
  while (std::getline(in, line)) {
    auto rec = nlohmann::json::parse(line, nullptr, false);
    if (!rec.is_discarded()) run.records.push_back(rec);
  }
  return run;
}

std::vector<nlohmann::json> of(const Run& run, const std::string& ev) {
  std::vector<nlohmann::json> out;
  for (const auto& r : run.records)
    if (r.value("ev", "") == ev) out.push_back(r);
  return out;
}

TEST(ConvertDriverSaveTo, DropAndApplyGoThroughTheSaveToFlow) {
  TestHome home;
  fs::create_directories(home.tmp() / "out dir");
  testing::write_file(home.tmp() / "in" / "x.unknown", "data");
  testing::write_file(home.tmp() / "p.json", "{}");
  const std::string dir = (home.tmp() / "out dir").string();
  // The first pick opens beside the input; the second where the first one went.
  std::string start = (home.tmp() / "in").string();
  for (const char* mode : {"PNG", "--section tools --params p.json Frobnicate"}) {
    auto r = run_driver(home, fmt::format("--save-to 'out dir' {} in/x.unknown", mode));
    EXPECT_EQ(r.code, 1) << mode;
    auto save_to = of(r, "save_to");
    ASSERT_EQ(save_to.size(), 1u) << mode;
    EXPECT_EQ(save_to[0]["picked"], dir);
    EXPECT_EQ(save_to[0]["start"], start);
    start = dir;
    EXPECT_EQ(of(r, "picker").size(), 1u);
    // Picked, so the jobs ran (and failed: no family converts this file).
    ASSERT_EQ(of(r, "job").size(), 1u) << mode;
    auto end = nlohmann::json::parse(r.out);
    EXPECT_EQ(end["ok"], false);
    EXPECT_EQ(end["calm"], false);
    EXPECT_NE(end["message"], "Cancelled, nothing saved");
  }
  // Remembered as the last folder, as a real pick would be.
  EXPECT_NE(testing::read_file(home.config() / "settings.json").find("out dir"), std::string::npos);
}

}  // namespace
}  // namespace quorla
