// Image tools benchmark, in one run on a 24-megapixel camera-like JPEG, each through the developer
// driver beside what a user would otherwise run:
// - Edit with every setting at zero and with every setting moved, against the two bare vips runs the
//   road makes anyway (decode to the intermediate, encode back to JPEG);
// - "Remove metadata" against exiftool removing everything but the profile and the orientation;
// - the default "Compress" against the bare vips jpegsave line of the same preset;
// - "Crop" (a centred box of 80 %) against the bare vips decode, crop and jpegsave lines;
// - "Compress" with the strong preset against the bare decode and vips jpegsave --Q 60 line;
// - the "proxy" query at 2048 against the bare vips thumbnail line it runs.
// Prints the medians of three runs and the ratios.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../image_fixture.h"

namespace fs = std::filesystem;

using quorla::bench::BenchFolder;
using quorla::bench::make_camera_jpeg;
using quorla::bench::median;
using quorla::bench::run;
using quorla::bench::seconds_of;

int main() {
  BenchFolder folder("tools");
  const fs::path source = folder.photos / "big.jpg";
  auto v = [&](const char* name) { return folder.scratch(name); };
  // The camera photo with what a camera and a phone add: a profile, EXIF with orientation and GPS, XMP.
  if (!make_camera_jpeg(folder, v("plain.jpg")) ||
      run({"vips", "icc_transform", v("plain.jpg"), source.string() + "[Q=90]", "p3", "--input-profile", "srgb"}) != 0 ||
      run({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", "-Make=Acme", "-Model=Cam 1",
           "-GPSLatitude=48.8582", "-GPSLatitudeRef=N", "-XMP-dc:Title=Bench", "-Comment=bench", source.string()}) != 0) {
    std::fprintf(stderr, "bench_image_tools: could not make the 24-megapixel JPEG\n");
    return 1;
  }
  const fs::path zero = folder.root / "zero.json", all = folder.root / "all.json";
  const fs::path crop = folder.root / "crop.json", strong = folder.root / "strong.json";
  const fs::path editor = folder.root / "editor", proxy = editor / "proxy.json";
  fs::create_directories(editor);
  std::ofstream(zero) << "{}";
  std::ofstream(crop) << R"({"box":{"x":0.1,"y":0.1,"w":0.8,"h":0.8}})";
  std::ofstream(strong) << R"({"preset":"strong"})";
  std::ofstream(proxy) << R"({"max":2048})";
  std::ofstream(all) << R"({"exposure":0.4,"brightness":20,"contrast":30,"highlights":-40,"shadows":50,"whites":10,
    "blacks":-10,"gamma":15,"temperature":-20,"tint":10,"saturation":25,"vibrance":40,"hue":30,"clarity":50,
    "dehaze":30,"sharpen":60,"noise":20,"grain":50,"vignette":-30})";

  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  auto tool = [&](const char* label, const fs::path* params) {
    std::vector<std::string> argv{driver, "--section", "tools"};
    if (params) argv.insert(argv.end(), {"--params", params->string()});
    argv.insert(argv.end(), {label, source.string()});
    const double s = seconds_of(argv);
    folder.clear_photos(source);
    return s;
  };
  std::vector<double> bare, flat, moved, exiftool, cleaned, vips_line, compressed;
  std::vector<double> bare_crop, cropped, bare_strong, strong_runs, bare_thumbnail, proxies;
  for (int i = 0; i < 3; ++i) {
    const double decode = seconds_of({"vips", "copy", source.string(), v("x.v")});
    bare.push_back(decode + seconds_of({"vips", "copy", v("x.v"), v("out.jpg")}));
    fs::remove(v("x.v"));
    fs::remove(v("out.jpg"));
    flat.push_back(tool("Edit", &zero));
    moved.push_back(tool("Edit", &all));

    exiftool.push_back(seconds_of({"exiftool", "-q", "-all=", "-tagsfromfile", "@", "-icc_profile", "-orientation", "-o",
                                   v("clean.jpg"), source.string()}));
    fs::remove(v("clean.jpg"));
    cleaned.push_back(tool("Remove metadata", nullptr));

    vips_line.push_back(seconds_of({"vips", "jpegsave", source.string(), v("c.jpg"), "--Q", "75", "--subsample-mode", "on",
                                    "--optimize-coding", "--trellis-quant", "--overshoot-deringing", "--quant-table", "3"}));
    fs::remove(v("c.jpg"));
    compressed.push_back(tool("Compress", nullptr));

    // The photo is stored turned (orientation 6): the bare lines turn it upright too.
    bare_crop.push_back(seconds_of({"vips", "autorot", source.string(), v("x.v")}) +
                        seconds_of({"vips", "crop", v("x.v"), v("y.v"), "400", "600", "3200", "4800"}) +
                        seconds_of({"vips", "jpegsave", v("y.v"), v("out.jpg")}));
    for (const char* name : {"x.v", "y.v", "out.jpg"}) fs::remove(v(name));
    cropped.push_back(tool("Crop", &crop));

    bare_strong.push_back(seconds_of({"vips", "autorot", source.string(), v("x.v")}) +
                          seconds_of({"vips", "jpegsave", v("x.v"), v("s.jpg"), "--Q", "60", "--subsample-mode", "on",
                                      "--optimize-coding", "--trellis-quant", "--overshoot-deringing", "--quant-table", "3"}));
    for (const char* name : {"x.v", "s.jpg"}) fs::remove(v(name));
    strong_runs.push_back(tool("Compress", &strong));

    bare_thumbnail.push_back(seconds_of({"vips", "thumbnail", source.string(), v("t.jpg") + "[Q=92,strip]", "1365",
                                         "--height", "2048", "--size", "force", "--export-profile", "srgb", "--intent",
                                         "relative"}));
    fs::remove(v("t.jpg"));
    proxies.push_back(seconds_of({driver, "--query", "proxy", "--params", proxy.string(), source.string()}));
    for (const auto& e : fs::directory_iterator(editor))
      if (e.path() != proxy) fs::remove(e.path());
  }
  const double b = median(bare), z = median(flat), a = median(moved);
  std::printf("Edit of a 24 MP JPEG, median of 3\n");
  std::printf("  bare vips copy in.jpg x.v + copy x.v out.jpg:  %.2f s\n", b);
  std::printf("  quorla-convert Edit, all settings zero:        %.2f s  (ratio %.2f)\n", z, z / b);
  std::printf("  quorla-convert Edit, all nineteen settings:    %.2f s\n", a);
  std::printf("  cost of the adjustments:                        %.1f ms per megapixel\n", (a - z) * 1000.0 / 24.0);
  const double e = median(exiftool), r = median(cleaned);
  std::printf("Remove metadata of a 24 MP JPEG, median of 3\n");
  std::printf("  exiftool -all= -tagsfromfile @ -icc_profile -orientation:  %.3f s\n", e);
  std::printf("  quorla-convert Remove metadata:                            %.3f s  (ratio %.2f, target <= 0.5)\n", r,
              r / e);
  const double j = median(vips_line), c = median(compressed);
  std::printf("Compress (default) of a 24 MP JPEG, median of 3\n");
  std::printf("  bare vips jpegsave --Q 75 ... --quant-table 3:  %.2f s\n", j);
  std::printf("  quorla-convert Compress:                        %.2f s  (ratio %.2f, target <= 1.10)\n", c, c / j);
  const double bc = median(bare_crop), qc = median(cropped);
  std::printf("Crop (80 %% box) of a 24 MP JPEG, median of 3\n");
  std::printf("  bare vips autorot + crop + jpegsave:            %.2f s\n", bc);
  std::printf("  quorla-convert Crop:                            %.2f s  (ratio %.2f, target <= 1.10)\n", qc, qc / bc);
  const double bs = median(bare_strong), qs = median(strong_runs);
  std::printf("Compress \"strong\" of a 24 MP JPEG, median of 3\n");
  std::printf("  bare vips autorot + jpegsave --Q 60 ...:        %.2f s\n", bs);
  std::printf("  quorla-convert Compress strong:                 %.2f s  (ratio %.2f, target <= 1.10)\n", qs, qs / bs);
  const double bt = median(bare_thumbnail), qp = median(proxies);
  std::printf("Proxy query (2048) of a 24 MP JPEG, median of 3\n");
  std::printf("  bare vips thumbnail ... 1365 --height 2048:     %.2f s\n", bt);
  std::printf("  quorla-convert --query proxy:                   %.2f s  (ratio %.2f, target <= 1.10)\n", qp, qp / bt);
  return 0;
}
