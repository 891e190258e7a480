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

#include "../image_fixture.h"

namespace fs = std::filesystem;

using quorla::bench::BenchFolder;
using quorla::bench::make_camera_jpeg;
using quorla::bench::median;
using quorla::bench::seconds_of;

int main() {
  BenchFolder folder("image");
  const fs::path root = folder.root;
  const fs::path source = folder.photos / "big.jpg";
  if (!make_camera_jpeg(folder, source)) {
    std::fprintf(stderr, "bench_image: could not make the 24-megapixel JPEG\n");
    return 1;
  }

  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  std::vector<double> bare, ours;
  for (int i = 0; i < 3; ++i) {
    const fs::path copy = root / fmt::format("bare-{}.png", i);
    bare.push_back(seconds_of({"vips", "copy", source.string(), copy.string()}));
    ours.push_back(seconds_of({driver, "PNG", source.string()}));
    folder.clear_photos(source);
    fs::remove(copy);
  }
  const double b = median(bare), o = median(ours);
  std::printf("24 MP JPEG -> PNG, median of 3\n");
  std::printf("  bare vips copy:       %.2f s\n", b);
  std::printf("  quorla-convert PNG:   %.2f s\n", o);
  std::printf("  ratio:                %.2f\n", o / b);
  return 0;
}
