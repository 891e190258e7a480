// Image tools benchmark: Edit of a 24-megapixel JPEG through the developer driver, with every
// setting at zero and with every setting moved, against the two bare vips runs the road makes
// anyway (decode to the intermediate, encode back to JPEG), in one run. Prints the medians, the
// all-zero ratio and the cost of the adjustments per megapixel.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../bench_run.h"

namespace fs = std::filesystem;

using quorla::bench::median;
using quorla::bench::run;
using quorla::bench::seconds_of;

int main() {
  char tmpl[] = "/tmp/quorla-bench-tools-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path photos = root / "photos";
  fs::create_directories(photos);
  fs::create_directories(root / "tmp");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);

  // 6000 x 4000, gradients with a little noise, like a camera photo.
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
    std::fprintf(stderr, "bench_image_tools: could not make the 24-megapixel JPEG\n");
    return 1;
  }
  const fs::path zero = root / "zero.json", all = root / "all.json";
  std::ofstream(zero) << "{}";
  std::ofstream(all) << R"({"exposure":0.4,"brightness":20,"contrast":30,"highlights":-40,"shadows":50,"whites":10,
    "blacks":-10,"gamma":15,"temperature":-20,"tint":10,"saturation":25,"vibrance":40,"hue":30,"clarity":50,
    "dehaze":30,"sharpen":60,"noise":20,"grain":50,"vignette":-30})";

  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  auto edit = [&](const fs::path& params) {
    return seconds_of({driver, "--section", "tools", "--params", params.string(), "Edit", source.string()});
  };
  auto clean = [&] {
    for (const auto& e : fs::directory_iterator(photos))
      if (e.path() != source) fs::remove(e.path());
  };
  std::vector<double> bare, flat, moved;
  for (int i = 0; i < 3; ++i) {
    const double decode = seconds_of({"vips", "copy", source.string(), v("x.v")});
    bare.push_back(decode + seconds_of({"vips", "copy", v("x.v"), v("out.jpg")}));
    fs::remove(v("x.v"));
    fs::remove(v("out.jpg"));
    flat.push_back(edit(zero));
    clean();
    moved.push_back(edit(all));
    clean();
  }
  const double b = median(bare), z = median(flat), a = median(moved);
  std::printf("Edit of a 24 MP JPEG, median of 3\n");
  std::printf("  bare vips copy in.jpg x.v + copy x.v out.jpg:  %.2f s\n", b);
  std::printf("  quorla-convert Edit, all settings zero:        %.2f s  (ratio %.2f)\n", z, z / b);
  std::printf("  quorla-convert Edit, all nineteen settings:    %.2f s\n", a);
  std::printf("  cost of the adjustments:                        %.1f ms per megapixel\n", (a - z) * 1000.0 / 24.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
