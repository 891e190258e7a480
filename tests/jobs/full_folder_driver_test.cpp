// Converting into a folder with no room left, through the developer driver and "Save to": whatever
// ran out of room (a helper that wrote nothing, a helper that failed writing, our own writer), the
// user reads "There is not enough free space in {folder}." and nothing is left there. The full
// folder is a small tmpfs, which only root can mount: without it the test is skipped.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/driver.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::q;
using testing::run_driver;
using testing::shell;
using testing::TestHome;

// A 256 KiB tmpfs at `at`, filled to the last byte; unmounted (lazily) when the test ends.
class FullFolder {
 public:
  explicit FullFolder(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    if (::geteuid() != 0) {
      why_ = "mounting a small file system needs root (CI runs as root)";
      return;
    }
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0777") != 0) {
      why_ = std::string("tmpfs could not be mounted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    std::ofstream fill(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), block.size())) {
    }
  }
  ~FullFolder() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& why_not() const { return why_; }
  bool ready() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

nlohmann::json last_line(const testing::DriverRun& r) {
  auto end = r.out.find_last_of('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
  return nlohmann::json::parse(r.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
}

TEST(FullFolderDriver, SaysThereIsNoRoomWhateverRanOutOfIt) {
  TestHome home;
  const fs::path full = home.tmp() / "full";
  FullFolder folder(full);
  if (!folder.ready()) GTEST_SKIP() << folder.why_not();
  ASSERT_EQ(shell("cd " + q(home.tmp()) + " && ffmpeg -v error -f lavfi -i sine=d=1 tone.wav && vips black img.png 300 200 && "
                  "/usr/bin/python3 -c \"import zipfile; zipfile.ZipFile('a.zip', 'w').writestr('big.bin', bytes(300000))\" && "
                  "seq 1 20000 | sed 's/$/,row/' > t.csv")
                .status,
            0);
  const struct {
    const char* args;
    const char* what;
  } drops[] = {
      {"MP3 tone.wav", "ffmpeg writes an empty file and ends well"},
      {"JPG img.png", "vips fails writing"},
      {"--section tools Extract a.zip", "our own writer fails"},
      {"XLSX t.csv", "a library's writer fails with a code of its own"},
  };
  for (const auto& d : drops) {
    auto r = run_driver(home, std::string("--save-to full ") + d.args);
    auto end = last_line(r);
    EXPECT_EQ(end.value("ok", true), false) << d.what << r.out;
    EXPECT_EQ(end.value("message", ""), "There is not enough free space in " + full.string() + ".") << d.what << r.out;
    EXPECT_EQ(end.value("detail", ""), "No space left on device (os error 28)") << d.what;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(full)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"filler"});
}

}  // namespace
}  // namespace quorla
