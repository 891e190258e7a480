// Remove background benchmark, in one run on a 12-megapixel photo (4000 x 3000 JPEG, a light box on
// a noisy gradient) through the developer driver with the tiny stand-in model, beside the bare
// `vips copy photo.jpg out.png` a user would otherwise run to get a PNG. The model's share comes
// from the tool's own "bg timing: " lines, so the time outside the model runs is reported apart.
// The driver runs once on all processors and once on two (the refinement's target is set for two).
// Prints the medians of three runs and the load average (the machine may be shared).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

namespace {

// "1.5s", "812.4ms", "250µs", "80ns" in seconds.
double parse_elapsed(const std::string& text) {
  std::size_t used = 0;
  const double value = std::stod(text, &used);
  const std::string unit = text.substr(used);
  if (unit == "s") return value;
  if (unit == "ms") return value / 1e3;
  if (unit == "ns") return value / 1e9;
  return value / 1e6;
}

struct Timing {
  double inference = 0;               // all model runs
  std::map<std::string, double> at;   // "decoded", "cut", "encoded": since the tool started
  double refine = 0, model_ready = 0;
};

Timing read_timing(const fs::path& err) {
  Timing t;
  std::ifstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("bg timing: ")) continue;
    const std::string rest = line.substr(11);
    const auto last = rest.rfind(' ');
    const std::string value = rest.substr(last + 1);
    if (rest.starts_with("inference ")) t.inference += parse_elapsed(value);
    else if (rest.starts_with("refine ")) t.refine = parse_elapsed(value);
    else if (rest.starts_with("model ready ")) t.model_ready = parse_elapsed(value);
    else if (const auto at = rest.find(" at "); at != std::string::npos) t.at[rest.substr(0, at)] = parse_elapsed(value);
  }
  return t;
}

}  // namespace

int main() {
  BenchFolder folder("cutout");
  auto v = [&](const char* name) { return folder.scratch(name); };
  const fs::path photo = folder.photos / "photo.jpg";
  if (run({"vips", "xyz", v("xy.v"), "4000", "3000"}) != 0 || run({"vips", "extract_band", v("xy.v"), v("x.v"), "0"}) != 0 ||
      run({"vips", "linear", v("x.v"), v("xl.v"), "0.02", "20"}) != 0 ||
      run({"vips", "gaussnoise", v("n.v"), "4000", "3000", "--mean", "0", "--sigma", "10"}) != 0 ||
      run({"vips", "add", v("xl.v"), v("n.v"), v("s.v")}) != 0 || run({"vips", "cast", v("s.v"), v("r.v"), "uchar"}) != 0 ||
      run({"vips", "bandjoin", v("r.v") + " " + v("r.v") + " " + v("r.v"), v("rgb.v")}) != 0 ||
      run({"vips", "draw_rect", v("rgb.v"), "230", "1300", "900", "1400", "1300", "--fill"}) != 0 ||
      run({"vips", "jpegsave", v("rgb.v"), photo.string(), "--Q", "90"}) != 0) {
    std::fprintf(stderr, "bench_cutout: could not make the 12-megapixel photo\n");
    return 1;
  }
  // A vendor folder of its own: the build's helpers and runtime, and the tiny model as u2netp.onnx.
  const fs::path vendor = folder.root / "vendor", built = fs::path(QUORLA_BINARY_DIR) / "vendor";
  fs::create_directories(vendor / "bgremove");
  for (const char* part : {"vips", "ffmpeg", "onnxruntime"}) fs::create_directory_symlink(built / part, vendor / part);
  const fs::path models = folder.root / "models";
  fs::create_directories(models);
  if (run({"/usr/bin/python3", fs::path(QUORLA_SOURCE_DIR) / "tests/image/onnx/make_models.py", models.string()}) != 0) {
    std::fprintf(stderr, "bench_cutout: could not make the tiny model\n");
    return 1;
  }
  fs::copy_file(models / "u2netp.onnx", vendor / "bgremove" / "u2netp.onnx");

  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  const std::string err = v("timing.txt");
  // Each case's figures; the second runs the driver on two processors (taskset), the machine the
  // refinement's target is set for.
  struct Case {
    std::vector<std::string> prefix;
    std::vector<double> ours, outside, inference, refine, cut, ours_mb;
  };
  std::vector<Case> cases{{{}}, {{"taskset", "-c", "0,1"}}};
  std::vector<double> bare, bare_mb;
  for (int i = 0; i < 3; ++i) {
    const auto b = measure({"vips", "copy", photo.string(), v("out.png")});
    fs::remove(v("out.png"));
    bare.push_back(b.seconds);
    bare_mb.push_back(b.peak_mb);
    for (Case& c : cases) {
      std::vector<std::string> argv = c.prefix;
      argv.insert(argv.end(), {driver, "--section", "tools", "Remove background", photo.string()});
      const auto m = measure(argv, {err.c_str(), {{"QUORLA_VENDOR", vendor.string()}, {"QUORLA_BG_TIMING", ""}}});
      if (m.code != 0 || !fs::exists(folder.photos / "photo (no background).png")) {
        std::fprintf(stderr, "bench_cutout: Remove background failed\n");
        return 1;
      }
      folder.clear_photos(photo);
      const Timing t = read_timing(err);
      c.ours.push_back(m.seconds);
      c.ours_mb.push_back(m.peak_mb);
      c.inference.push_back(t.inference);
      c.outside.push_back(m.seconds - t.inference);
      c.refine.push_back(t.refine);
      c.cut.push_back(t.at.count("cut") && t.at.count("decoded") ? t.at.at("cut") - t.at.at("decoded") - t.inference - t.model_ready
                                                                 : 0);
    }
  }
  std::printf("Remove background, 4000 x 3000 JPEG, tiny model (medians of 3; load average %s, %u cores)\n",
              load_average().c_str(), std::thread::hardware_concurrency());
  std::printf("  vips copy photo.jpg out.png     %7.2f s  %6.0f MB\n", median(bare), median(bare_mb));
  for (const Case& c : cases) {
    std::printf("  Remove background (driver%s)%s %7.2f s  %6.0f MB\n", c.prefix.empty() ? "" : ", 2 cores",
                c.prefix.empty() ? "         " : "", median(c.ours), median(c.ours_mb));
    std::printf("    model runs                    %7.2f s\n", median(c.inference));
    std::printf("    outside the model runs        %7.2f s  (%.1fx the bare copy)\n", median(c.outside),
                median(c.outside) / median(bare));
    std::printf("    refinement                    %7.2f s\n", median(c.refine));
    std::printf("    refinement + colour estimate  %7.2f s\n", median(c.cut));
  }
  return 0;
}
