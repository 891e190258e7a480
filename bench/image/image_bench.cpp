// Image conversion benchmark: a 24-megapixel JPEG to PNG through the developer driver (the whole
// road: job system, decode to the intermediate, encode, placement) against the bare vips copy of
// the same file, in one run. Prints both times and their ratio.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../bench_run.h"

namespace fs = std::filesystem;

using quorla::bench::median;
using quorla::bench::run;
using quorla::bench::seconds_of;

int main() {
  char tmpl[] = "/tmp/quorla-bench-image-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path photos = root / "photos";
  fs::create_directories(photos);
  fs::create_directories(root / "tmp");
  // A private home: the driver's log, scratch folder and temp root stay inside the bench folder.
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);

  // 6000 x 4000, gradients with a little noise: about 6 MB of JPEG, like a camera photo.
  const fs::path source = photos / "big.jpg";
  auto v = [&](const char* name) { return (root / name).string(); };
  if (run({"vips", "xyz", v("xy.v"), "6000", "4000"}) != 0 ||
      run({"vips", "extract_band", v("xy.v"), v("x.v"), "0"}) != 0 ||
      run({"vips", "linear", v("x.v"), v("xl.v"), "0.04", "8"}) != 0 ||
      run({"vips", "gaussnoise", v("n.v"), "6000", "4000", "--mean", "0", "--sigma", "8"}) != 0 ||
      run({"vips", "add", v("xl.v"), v("n.v"), v("s.v")}) != 0 ||
      run({"vips", "cast", v("s.v"), v("r.v"), "uchar"}) != 0 ||
      run({"vips", "extract_band", v("xy.v"), v("y.v"), "1"}) != 0 ||
      run({"vips", "linear", v("y.v"), v("g.v"), "0.06", "0", "--uchar"}) != 0 ||
      run({"vips", "bandjoin", v("r.v") + " " + v("g.v") + " " + v("r.v"), v("rgb.v")}) != 0 ||
      run({"vips", "jpegsave", v("rgb.v"), source.string(), "--Q", "90"}) != 0) {
    std::fprintf(stderr, "bench_image: could not make the 24-megapixel JPEG\n");
    return 1;
  }

  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  std::vector<double> bare, ours;
  for (int i = 0; i < 3; ++i) {
    const fs::path copy = root / fmt::format("bare-{}.png", i);
    bare.push_back(seconds_of({"vips", "copy", source.string(), copy.string()}));
    ours.push_back(seconds_of({driver, "PNG", source.string()}));
    for (const auto& e : fs::directory_iterator(photos))
      if (e.path() != source) fs::remove(e.path());
    fs::remove(copy);
  }
  const double b = median(bare), o = median(ours);
  std::printf("24 MP JPEG -> PNG, median of 3\n");
  std::printf("  bare vips copy:       %.2f s\n", b);
  std::printf("  quorla-convert PNG:   %.2f s\n", o);
  std::printf("  ratio:                %.2f\n", o / b);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
