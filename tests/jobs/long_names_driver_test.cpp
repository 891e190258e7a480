// Results of files whose stems nearly fill a name, through the developer driver: a conversion, a
// tool with a suffix and "Copy to". Every name is cut to the file system's 255 bytes between two
// characters, the suffix, the number and the extension kept; the outputs are read back by Python's
// zipfile and vipsheader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/output.h"
#include "support/driver.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using testing::q;
using testing::read_file;
using testing::run_driver;
using testing::shell;
using testing::TestHome;
using testing::write_file;

std::string repeat(const std::string& piece, std::size_t bytes) {
  std::string s;
  while (s.size() + piece.size() <= bytes) s += piece;
  return s;
}

nlohmann::json long_names_last_line(const testing::DriverRun& r) {
  auto end = r.out.find_last_of('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
  return nlohmann::json::parse(r.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
}

TEST(LongNamesDriver, ConversionToolAndCopyToFitTheNameLimit) {
  TestHome home;
  const fs::path work = home.tmp() / "work";
  fs::create_directories(work);
  // 246 bytes, and the longest stems a three-letter extension leaves room for (251), in ASCII and
  // in two- and three-byte characters.
  const std::vector<std::string> stems = {std::string(246, 'a'), std::string(251, 'b'), repeat("\xC3\xA9", 251),
                                          repeat("\xE6\x97\xA5", 251)};
  for (const auto& stem : stems) {
    SCOPED_TRACE(stem.size());
    write_file(work / (stem + ".csv"), "name,count\nx,1\n");
    for (std::uint64_t n = 1; n <= 2; ++n) {
      auto r = run_driver(home, "XLSX " + q(work / (stem + ".csv")));
      auto end = long_names_last_line(r);
      ASSERT_TRUE(end.value("ok", false)) << r.out << r.err;
      const fs::path out = end.value("detail", "");
      EXPECT_EQ(out, work / numbered_file_name(stem, "", n, ".xlsx"));
      EXPECT_LE(out.filename().string().size(), 255u);
      EXPECT_EQ(shell("/usr/bin/python3 -m zipfile -t " + q(out)).status, 0);
    }

    ASSERT_EQ(shell("vips black " + q(work / (stem + ".png")) + " 64 48").status, 0);
    write_file(home.tmp() / "p.json", "{}");
    auto r = run_driver(home, "--section tools --params p.json Compress " + q(work / (stem + ".png")));
    auto end = long_names_last_line(r);
    ASSERT_TRUE(end.value("ok", false)) << r.out << r.err;
    const fs::path small = work / numbered_file_name(stem, " compressed", 1, ".png");
    EXPECT_EQ(end.value("out", std::string()), small.string());
    EXPECT_TRUE(small.filename().string().ends_with(" compressed.png"));
    EXPECT_EQ(shell("vipsheader -f width " + q(small)).out, "64\n");
  }

  // Copy to: names of 254-byte stems (no extension) that are taken in the chosen folder.
  fs::create_directories(home.tmp() / "dst");
  for (const auto& stem : {std::string(254, 'c'), repeat("\xC3\xA9", 254)}) {
    write_file(work / stem, "ours");
    write_file(home.tmp() / "dst" / stem, "theirs");
    auto r = run_driver(home, "--section actions --save-to dst 'Copy to' " + q(work / stem));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const fs::path copy = home.tmp() / "dst" / numbered_file_name(stem, "", 2, "");
    EXPECT_EQ(copy.filename().string().size(), stem.size() == 254 && stem[0] == 'c' ? 255u : 254u);
    EXPECT_EQ(read_file(copy), "ours") << r.out;
    EXPECT_EQ(read_file(home.tmp() / "dst" / stem), "theirs");
  }
}

}  // namespace
}  // namespace quorla
