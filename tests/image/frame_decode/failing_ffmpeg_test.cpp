// An ffmpeg that fails without a word still gives a detail: its exit code.
#include <gtest/gtest.h>

#include <fstream>

#include "image/frame_decode.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// An ffmpeg that fails as `script` says, in a vendor folder of its own; the decode's message.
std::string decode_failure(TestHome& home, const std::string& script) {
  const auto vendor = home.root() / "vendor";
  fs::create_directories(vendor / "ffmpeg");
  const auto ffmpeg = vendor / "ffmpeg" / "ffmpeg";
  std::ofstream(ffmpeg) << "#!/bin/sh\n" << script;
  fs::permissions(ffmpeg, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // ffprobe lists the demuxers every file input of ffmpeg is held to.
  fs::create_symlink("/usr/bin/ffprobe", vendor / "ffmpeg" / "ffprobe");
  home.set("QUORLA_VENDOR", vendor);
  const auto bmp = home.tmp() / "a.bmp";
  write_text(bmp, "BM");
  ImageJob job = new_image_job(bmp).value();
  auto frame = decode_with_ffmpeg(bmp, null_progress_sink(), job, nullptr);
  return frame ? std::string("decoded") : frame.error();
}

TEST(FailingFfmpeg, SilentFailureGivesTheExitCode) {
  TestHome home;
  EXPECT_EQ(decode_failure(home, "exit 1\n"), "This BMP file could not be read.\nexit code 1");
}

// Its reason is kept without the heap address it names, and the scratch file it was writing is not
// shown by its path.
TEST(FailingFfmpeg, ReasonReadsWithoutAddressesOrScratchPaths) {
  TestHome home;
  const std::string script =
      "for last; do :; done\n"
      "echo \"[image2 @ 0x55d0c0ffee00] Could not open file : $last\" >&2\nexit 1\n";
  EXPECT_EQ(decode_failure(home, script), "This BMP file could not be read.\nCould not open file : the new file");
}

}  // namespace
}  // namespace quorla
