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

// Runs the quorla-convert tool as a child process and checks where its results go and what it
// logs. run_driver gathers the exit code, standard output and the JSON lines of standard error
// into a Run, from which the helper "of" picks records by their "ev" value. The test makes two
// runs in one TestHome, in a fixed order: the second expects the folder picked in the first.
struct Run {
  int code;
  std::string out;
  std::vector<nlohmann::json> records;
};

Run run_driver(const TestHome& home, const std::string& args) {
  auto out = home.tmp() / "stdout", err = home.tmp() / "stderr";
  // The arguments go in unquoted so that the shell splits them and honours quotes such as 'out
  // dir'. The cd makes relative paths like in/red.svg resolve inside the test's home.
  std::string cmd = fmt::format("cd '{}' && QUORLA_BUILD_DIR='{}' '{}/tools/quorla-convert' {} >'{}' 2>'{}'",
                                home.tmp().string(), QUORLA_BINARY_DIR, QUORLA_SOURCE_DIR, args, out.string(),
                                err.string());
  int status = std::system(cmd.c_str());
  // A child that did not exit normally, for example one killed by a signal, gives -1, which no
  // real exit code equals.
  Run run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(out), {}};
  std::istringstream in(testing::read_file(err));
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a line that is not JSON parses to a discarded value and is skipped, so
    // plain messages may mix with records.
    auto rec = nlohmann::json::parse(line, nullptr, false);
    if (!rec.is_discarded()) run.records.push_back(rec);
  }
  return run;
}

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::vector<nlohmann::json> of(const Run& run, const std::string& ev) {
  std::vector<nlohmann::json> out;
  for (const auto& r : run.records)
    if (r.value("ev", "") == ev) out.push_back(r);
  return out;
}

TEST(ConvertDriverSaveTo, DropAndApplyGoThroughTheSaveToFlow) {
  TestHome home;
  // The blank in the name also tests that the path survives quoting and storing.
  const fs::path dir = home.tmp() / "out dir";
  fs::create_directories(dir);
  testing::write_file(home.tmp() / "in" / "red.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
                      R"(<rect width="20" height="10" fill="red"/></svg>)");
  testing::write_file(home.tmp() / "p.json", "{}");

  // A drop: the result lands in the chosen folder, not beside its source.
  auto r = run_driver(home, "--save-to 'out dir' PNG in/red.svg");
  ASSERT_EQ(r.code, 0) << r.out;
  auto end = nlohmann::json::parse(r.out);
  EXPECT_EQ(end["message"], "Saved red.png");
  EXPECT_EQ(end["detail"], (dir / "red.png").string());
  EXPECT_FALSE(fs::exists(home.tmp() / "in" / "red.png"));
  std::string header = shell_output(fmt::format("vipsheader '{}'", (dir / "red.png").string()));
  // vipsheader names the loader it used, so this proves the content is PNG and not just the
  // suffix.
  EXPECT_NE(header.find("pngload"), std::string::npos) << header;
  auto save_to = of(r, "save_to");
  ASSERT_EQ(save_to.size(), 1u);
  EXPECT_EQ(save_to[0]["picked"], dir.string());
  EXPECT_EQ(save_to[0]["start"], (home.tmp() / "in").string());  // beside the first input
  EXPECT_EQ(of(r, "picker").size(), 1u);

  // A tool window's apply takes the same road and opens where the last pick went.
  r = run_driver(home, "--save-to 'out dir' --section tools --params p.json Frobnicate in/red.svg");
  // The unknown target fails the job, yet the folder was still asked for, as the save_to record
  // below shows.
  EXPECT_EQ(r.code, 1);
  save_to = of(r, "save_to");
  ASSERT_EQ(save_to.size(), 1u);
  EXPECT_EQ(save_to[0]["start"], dir.string());
  EXPECT_EQ(of(r, "job").at(0)["editor"], 1);
  EXPECT_EQ(nlohmann::json::parse(r.out)["message"], "Frobnicate is not available for this file.");
  // The picked folder is kept in the settings file, which outlives each driver process.
  EXPECT_NE(testing::read_file(home.config() / "settings.json").find("out dir"), std::string::npos);
}

}  // namespace
}  // namespace quorla
