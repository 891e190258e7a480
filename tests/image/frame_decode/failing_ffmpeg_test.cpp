// An ffmpeg that fails without a word still gives a detail: its exit code.
#include <gtest/gtest.h>

#include <fstream>

#include "image/frame_decode.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

TEST(FailingFfmpeg, SilentFailureGivesTheExitCode) {
  TestHome home;
  const auto vendor = home.root() / "vendor";
  fs::create_directories(vendor / "ffmpeg");
  const auto ffmpeg = vendor / "ffmpeg" / "ffmpeg";
  std::ofstream(ffmpeg) << "#!/bin/sh\nexit 1\n";
  fs::permissions(ffmpeg, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // ffprobe lists the demuxers every file input of ffmpeg is held to.
  fs::create_symlink("/usr/bin/ffprobe", vendor / "ffmpeg" / "ffprobe");
  home.set("QUORLA_VENDOR", vendor);
  const auto bmp = home.tmp() / "a.bmp";
  write_text(bmp, "BM");
  ImageJob job = new_image_job(bmp).value();
  auto frame = decode_with_ffmpeg(bmp, null_progress_sink(), job, nullptr);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "This BMP file could not be read.\nexit code 1");
}

}  // namespace
}  // namespace quorla
