// Without its library beside the vips program, every RAW decode gives the reinstall message, and a
// library put back later is not picked up by the running process.
#include <gtest/gtest.h>

#include <unistd.h>

#include "dng_fixture.h"
#include "image/raw.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

TEST(CameraRawMissing, ReinstallMessageUntilRestart) {
  TestHome home;
  const auto vendor = home.root() / "vendor";
  fs::create_directories(vendor / "vips");
  fs::create_directories(vendor / "ffmpeg");
  fs::create_symlink("/usr/bin/vips", vendor / "vips" / "vips");
  fs::create_symlink("/usr/bin/ffmpeg", vendor / "ffmpeg" / "ffmpeg");
  home.set("QUORLA_VENDOR", vendor);
  const auto dng = home.tmp() / "a.dng";
  write_dng(dng, DngSpec{});

  const std::string expected = "Quorla's RAW reader is missing. Reinstall Quorla.\nnot found: " +
                               (vendor / "vips" / "libraw_r.so.20").string();
  auto first = decode_raw_file(dng);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), expected);

  // Put back, it stays unseen: the failed load is kept for the life of the process.
  fs::create_symlink("/usr/lib/x86_64-linux-gnu/libraw_r.so.20", vendor / "vips" / "libraw_r.so.20");
  auto again = open_raw_file(dng);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), expected);
}

}  // namespace
}  // namespace quorla
