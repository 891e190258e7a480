// Shared by the image benchmarks: a private bench folder (the driver's home, log, settings and temp
// root all inside it, removed at the end) and the 24-megapixel camera-like JPEG they work on.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_run.h"

namespace quorla::bench {

class BenchFolder {
 public:
  // `name` makes /tmp/quorla-bench-<name>-XXXXXX.
  explicit BenchFolder(const std::string& name) {
    std::string tmpl = "/tmp/quorla-bench-" + name + "-XXXXXX";
    root = ::mkdtemp(tmpl.data());
    photos = root / "photos";
    std::filesystem::create_directories(photos);
    std::filesystem::create_directories(root / "tmp");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  std::string scratch(const char* name) const { return (root / name).string(); }
  // Removes everything in photos/ but `keep`.
  void clear_photos(const std::filesystem::path& keep) const {
    for (const auto& e : std::filesystem::directory_iterator(photos))
      if (e.path() != keep) std::filesystem::remove(e.path());
  }

  std::filesystem::path root, photos;
};

// 6000 x 4000, gradients with a little noise: about 6 MB of JPEG at quality 90, like a camera
// photo. The intermediates are left in the folder's root (rgb.v is the decoded picture).
inline bool make_camera_jpeg(const BenchFolder& folder, const std::filesystem::path& out) {
  auto v = [&](const char* name) { return folder.scratch(name); };
  return run({"vips", "xyz", v("xy.v"), "6000", "4000"}) == 0 &&
         run({"vips", "extract_band", v("xy.v"), v("x.v"), "0"}) == 0 &&
         run({"vips", "linear", v("x.v"), v("xl.v"), "0.04", "8"}) == 0 &&
         run({"vips", "gaussnoise", v("n.v"), "6000", "4000", "--mean", "0", "--sigma", "8"}) == 0 &&
         run({"vips", "add", v("xl.v"), v("n.v"), v("s.v")}) == 0 &&
         run({"vips", "cast", v("s.v"), v("r.v"), "uchar"}) == 0 &&
         run({"vips", "extract_band", v("xy.v"), v("y.v"), "1"}) == 0 &&
         run({"vips", "linear", v("y.v"), v("g.v"), "0.06", "0", "--uchar"}) == 0 &&
         run({"vips", "bandjoin", v("r.v") + " " + v("g.v") + " " + v("r.v"), v("rgb.v")}) == 0 &&
         run({"vips", "jpegsave", v("rgb.v"), out.string(), "--Q", "90"}) == 0;
}

}  // namespace quorla::bench
