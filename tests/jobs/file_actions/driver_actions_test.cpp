// The developer driver's actions section: a file action run as the menu runs it, its folder
// dialog answered by --save-to, the menu's outcome as the one line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/driver.h"
#include "support/files.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::run_driver;

TEST(ActionsDriver, CopyToAndZipEndWithTheMenusOutcome) {
  testing::TestHome home;
  fs::create_directories(home.tmp() / "src/docs");
  fs::create_directories(home.tmp() / "dst/docs");
  testing::write_file(home.tmp() / "src/a.txt", "alpha");
  testing::write_file(home.tmp() / "src/docs/x.txt", "x");
  testing::write_file(home.tmp() / "dst/a.txt", "taken");

  auto r = run_driver(home, "--section actions --save-to dst 'Copy to' src/a.txt src/docs");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto end = nlohmann::json::parse(r.out);
  EXPECT_EQ(end["message"], "Copied 2 files to dst");
  EXPECT_EQ(end["detail"], (home.tmp() / "dst").string());
  EXPECT_EQ(testing::read_file(home.tmp() / "dst/a (2).txt"), "alpha");
  EXPECT_EQ(testing::shell("diff -r " + testing::q(home.tmp() / "src/docs") + " " + testing::q(home.tmp() / "dst/docs (2)")).status, 0);
  auto transfers = testing::of_kind(testing::json_object_lines(r.err), "transfer");
  EXPECT_EQ(transfers.size(), 2u) << r.err;

  r = run_driver(home, "--section actions Zip src/a.txt");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  end = nlohmann::json::parse(r.out);
  EXPECT_EQ(end["message"], "Zipped a.txt into a.zip");
  EXPECT_EQ(testing::shell("/usr/bin/python3 -m zipfile -t " + testing::q(home.tmp() / "src/a.zip")).status, 0);

  // Without --save-to nothing answers the dialog; Copy path needs the program's desktop.
  r = run_driver(home, "--section actions 'Move to' src/a.txt");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(nlohmann::json::parse(r.out)["message"], "Could not open the folder picker.");
  EXPECT_TRUE(fs::exists(home.tmp() / "src/a.txt"));
}

}  // namespace
}  // namespace quorla
