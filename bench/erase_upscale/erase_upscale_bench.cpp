// The model-driven photo tools' own overhead, in one run, through the developer driver with the tiny
// stand-in models (so the model's share is small and what is measured is ours):
// - Upscale x4 of a 1000 x 800 PNG beside the bare `vips resize 4 --kernel nearest` and pngsave of
//   the same photo (our tiling, resampling and save against the plainest enlargement a user could run);
// - an Erase job on a 3000 x 2000 JPEG with three object dabs, replayed from the step files that an
//   editing session left in the window's cache folder, against the same job computing its steps.
// Prints the medians of three runs, both ratios and the load average (the machine may be shared).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../image_fixture.h"

namespace fs = std::filesystem;

using quorla::bench::BenchFolder;
using quorla::bench::load_average;
using quorla::bench::measure;
using quorla::bench::median;
using quorla::bench::run;

int main() {
  BenchFolder folder("erase-upscale");
  auto v = [&](const char* name) { return folder.scratch(name); };
  const fs::path small = folder.photos / "small.png", photo = folder.photos / "photo.jpg";
  if (run({"vips", "gaussnoise", v("n.v"), "1000", "800", "--sigma", "50", "--mean", "128"}) != 0 ||
      run({"vips", "bandjoin", v("n.v") + " " + v("n.v") + " " + v("n.v"), v("j.v")}) != 0 ||
      run({"vips", "cast", v("j.v"), small.string(), "uchar"}) != 0 ||
      run({"vips", "xyz", v("xy.v"), "3000", "2000"}) != 0 || run({"vips", "extract_band", v("xy.v"), v("x.v"), "0"}) != 0 ||
      run({"vips", "linear", v("x.v"), v("xl.v"), "0.05", "40"}) != 0 ||
      run({"vips", "cast", v("xl.v"), v("g.v"), "uchar"}) != 0 ||
      run({"vips", "bandjoin", v("g.v") + " " + v("g.v") + " " + v("g.v"), v("rgb.v")}) != 0 ||
      run({"vips", "jpegsave", v("rgb.v"), photo.string(), "--Q", "90"}) != 0) {
    std::fprintf(stderr, "bench_erase_upscale: could not make the photos\n");
    return 1;
  }
  const fs::path vendor = folder.root / "vendor", built = fs::path(QUORLA_BINARY_DIR) / "vendor";
  for (const char* part : {"vips", "ffmpeg", "onnxruntime"}) {
    fs::create_directories(vendor);
    fs::create_directory_symlink(built / part, vendor / part);
  }
  const fs::path models = folder.root / "models";
  fs::create_directories(models);
  if (run({"/usr/bin/python3", fs::path(QUORLA_SOURCE_DIR) / "tests/image/onnx/make_models.py", models.string()}) != 0) {
    std::fprintf(stderr, "bench_erase_upscale: could not make the tiny models\n");
    return 1;
  }
  fs::create_directories(vendor / "upscale");
  fs::create_directories(vendor / "inpaint");
  fs::copy_file(models / "x4.onnx", vendor / "upscale" / "realesr-general-x4v3.onnx");
  fs::copy_file(models / "migan.onnx", vendor / "inpaint" / "migan_pipeline_v2.onnx");
  const quorla::bench::RunOptions with_vendor{"/dev/null", {{"QUORLA_VENDOR", vendor.string()}}};
  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";

  // Upscale x4.
  const fs::path upscale_params = folder.root / "upscale.json";
  std::ofstream(upscale_params) << R"({"scale": 4})";
  std::vector<double> ours_up, bare_up, ours_up_mb, bare_up_mb;
  for (int i = 0; i < 3; ++i) {
    const auto b = measure({"vips", "resize", small.string(), v("bare.png"), "4", "--kernel", "nearest"});
    fs::remove(v("bare.png"));
    const auto m = measure({driver, "--section", "tools", "--params", upscale_params.string(), "Upscale", small.string()},
                           with_vendor);
    if (b.code != 0 || m.code != 0 || !fs::exists(folder.photos / "small upscaled.png")) {
      std::fprintf(stderr, "bench_erase_upscale: Upscale failed\n");
      return 1;
    }
    fs::remove(folder.photos / "small upscaled.png");
    bare_up.push_back(b.seconds);
    bare_up_mb.push_back(b.peak_mb);
    ours_up.push_back(m.seconds);
    ours_up_mb.push_back(m.peak_mb);
  }

  // Erase: computed in a fresh cache folder each time, then replayed from the files it left.
  const std::string steps =
      R"({"steps": [{"strokes": [{"r": 0.02, "pts": [0.3, 0.3, 0.35, 0.32]}]},)"
      R"( {"strokes": [{"r": 0.03, "pts": [0.7, 0.6]}]}, {"strokes": [{"r": 0.01, "pts": [0.5, 0.8, 0.6, 0.8]}]}]})";
  std::vector<double> computed, replayed;
  for (int i = 0; i < 3; ++i) {
    const fs::path cache = folder.root / ("cache-" + std::to_string(i));
    fs::create_directories(cache);
    const fs::path params = cache / "p.json";
    std::ofstream(params) << steps;
    for (std::vector<double>* into : {&computed, &replayed}) {
      const auto m = measure({driver, "--section", "tools", "--params", params.string(), "Erase", photo.string()},
                             with_vendor);
      if (m.code != 0 || !fs::exists(folder.photos / "photo erased.jpg")) {
        std::fprintf(stderr, "bench_erase_upscale: Erase failed\n");
        return 1;
      }
      fs::remove(folder.photos / "photo erased.jpg");
      into->push_back(m.seconds);
    }
  }

  std::printf("AI photo tools with tiny stand-in models (medians of 3; load average %s, %u cores)\n",
              load_average().c_str(), std::thread::hardware_concurrency());
  std::printf("  vips resize 4 --kernel nearest + pngsave, 1000 x 800  %7.2f s  %6.0f MB\n", median(bare_up),
              median(bare_up_mb));
  std::printf("  Upscale x4 (driver), 1000 x 800                       %7.2f s  %6.0f MB  (%.2fx)\n", median(ours_up),
              median(ours_up_mb), median(ours_up) / median(bare_up));
  std::printf("  Erase, 3000 x 2000 JPEG, 3 steps computed (driver)    %7.2f s\n", median(computed));
  std::printf("  Erase, the same steps replayed from step files        %7.2f s  (%.2fx of computing)\n",
              median(replayed), median(replayed) / median(computed));
  return 0;
}
