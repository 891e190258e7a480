// Image tools benchmark, in one run on a 24-megapixel camera-like JPEG, each through the developer
// driver beside what a user would otherwise run:
// - Edit with every setting at zero and with every setting moved, against the two bare vips runs the
//   road makes anyway (decode to the intermediate, encode back to JPEG);
// - "Remove metadata" against exiftool removing everything but the profile and the orientation;
// - the default "Compress" against the bare vips jpegsave line of the same preset;
// - "Crop" (a centred box of 80 %) against the bare vips decode, crop and jpegsave lines, the save with
//   the options the JPEG target saves with (quality 90, optimised coding);
// - "Compress" with the strong preset against the bare decode and vips jpegsave --Q 60 line;
// - the "proxy" query at 2048 against the bare vips thumbnail line it runs.
// Prints, for each, the medians of the wall time and of the processor time (user + system of every
// process of the run) and both ratios, with the load average: on a shared machine the processor
// time is the steadier figure. `--runs N` (default 3), `--only TEXT` (the rows whose name holds it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

namespace {

// Wall and processor seconds of one or more runs added up.
struct Cost {
  double wall = 0, cpu = 0;
  Cost& operator+=(const Cost& o) {
    wall += o.wall;
    cpu += o.cpu;
    return *this;
  }
};

// A failed run ends the benchmark.
Cost cost_of(const std::vector<std::string>& argv) {
  const quorla::bench::Measured m = quorla::bench::measure(argv);
  if (m.code != 0) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    std::fprintf(stderr, "bench_image_tools: %s failed\n", line.c_str());
    std::exit(1);
  }
  return {m.seconds, m.cpu};
}

struct Row {
  std::string name, reference, ours, target;
  double limit = 0;  // largest ratio that meets the target
  std::vector<Cost> bare, mine;
};

void print(const Row& row) {
  std::vector<double> bw, bc, mw, mc;
  for (const auto& c : row.bare) bw.push_back(c.wall), bc.push_back(c.cpu);
  for (const auto& c : row.mine) mw.push_back(c.wall), mc.push_back(c.cpu);
  const double rw = median(mw) / median(bw), rc = median(mc) / median(bc);
  std::printf("%s, median of %zu\n", row.name.c_str(), row.mine.size());
  std::printf("  %-52s wall %6.2f s  cpu %6.2f s\n", row.reference.c_str(), median(bw), median(bc));
  std::printf("  %-52s wall %6.2f s  cpu %6.2f s\n", row.ours.c_str(), median(mw), median(mc));
  std::printf("  ratio: wall %.2f, cpu %.2f (target %s: %s by processor time)\n", rw, rc, row.target.c_str(),
              rc <= row.limit ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];
  }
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
  auto tool_argv = [&](const char* label, const fs::path* params) {
    std::vector<std::string> argv{driver, "--section", "tools"};
    if (params) argv.insert(argv.end(), {"--params", params->string()});
    argv.insert(argv.end(), {label, source.string()});
    return argv;
  };
  auto tool = [&](const char* label, const fs::path* params) {
    const double s = seconds_of(tool_argv(label, params));
    folder.clear_photos(source);
    return s;
  };
  auto tool_cost = [&](const char* label, const fs::path* params) {
    const Cost c = cost_of(tool_argv(label, params));
    folder.clear_photos(source);
    return c;
  };
  auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
  const std::string load_before = quorla::bench::load_average();

  // Edit keeps its own print-out: the cost of the adjustments is its figure.
  std::vector<double> bare, flat, moved;
  Row clean{"Remove metadata of a 24 MP JPEG", "exiftool -all= -tagsfromfile @ -icc_profile -orientation",
            "quorla-convert Remove metadata", "<= 0.5 x exiftool", 0.5, {}, {}};
  Row compress{"Compress (default) of a 24 MP JPEG", "bare vips jpegsave --Q 75 ... --quant-table 3",
               "quorla-convert Compress", "<= 1.10", 1.10, {}, {}};
  Row crop_row{"Crop (80 % box) of a 24 MP JPEG", "bare vips autorot + crop + jpegsave --Q 90 ...", "quorla-convert Crop", "<= 1.10",
               1.10, {}, {}};
  Row strong_row{"Compress \"strong\" of a 24 MP JPEG", "bare vips autorot + jpegsave --Q 60 ...",
                 "quorla-convert Compress strong", "<= 1.10", 1.10, {}, {}};
  Row proxy_row{"Proxy query (2048) of a 24 MP JPEG", "bare vips thumbnail ... 1365 --height 2048",
                "quorla-convert --query proxy", "<= 1.10", 1.10, {}, {}};
  for (int i = 0; i < runs; ++i) {
    if (wanted("Edit of a 24 MP JPEG")) {
      const double decode = seconds_of({"vips", "copy", source.string(), v("x.v")});
      bare.push_back(decode + seconds_of({"vips", "copy", v("x.v"), v("out.jpg")}));
      fs::remove(v("x.v"));
      fs::remove(v("out.jpg"));
      flat.push_back(tool("Edit", &zero));
      moved.push_back(tool("Edit", &all));
    }

    if (wanted(clean.name)) {
      clean.bare.push_back(cost_of({"exiftool", "-q", "-all=", "-tagsfromfile", "@", "-icc_profile", "-orientation", "-o",
                                    v("clean.jpg"), source.string()}));
      fs::remove(v("clean.jpg"));
      clean.mine.push_back(tool_cost("Remove metadata", nullptr));
    }

    if (wanted(compress.name)) {
      compress.bare.push_back(cost_of({"vips", "jpegsave", source.string(), v("c.jpg"), "--Q", "75", "--subsample-mode",
                                       "on", "--optimize-coding", "--trellis-quant", "--overshoot-deringing",
                                       "--quant-table", "3"}));
      fs::remove(v("c.jpg"));
      compress.mine.push_back(tool_cost("Compress", nullptr));
    }

    // The photo is stored turned (orientation 6): the bare lines turn it upright too.
    if (wanted(crop_row.name)) {
      Cost c = cost_of({"vips", "autorot", source.string(), v("x.v")});
      c += cost_of({"vips", "crop", v("x.v"), v("y.v"), "400", "600", "3200", "4800"});
      c += cost_of({"vips", "jpegsave", v("y.v"), v("out.jpg"), "--Q", "90", "--subsample-mode", "on", "--optimize-coding",
                    "--background", "255"});
      crop_row.bare.push_back(c);
      for (const char* name : {"x.v", "y.v", "out.jpg"}) fs::remove(v(name));
      crop_row.mine.push_back(tool_cost("Crop", &crop));
    }

    if (wanted(strong_row.name)) {
      Cost c = cost_of({"vips", "autorot", source.string(), v("x.v")});
      c += cost_of({"vips", "jpegsave", v("x.v"), v("s.jpg"), "--Q", "60", "--subsample-mode", "on", "--optimize-coding",
                    "--trellis-quant", "--overshoot-deringing", "--quant-table", "3"});
      strong_row.bare.push_back(c);
      for (const char* name : {"x.v", "s.jpg"}) fs::remove(v(name));
      strong_row.mine.push_back(tool_cost("Compress", &strong));
    }

    if (wanted(proxy_row.name)) {
      proxy_row.bare.push_back(cost_of({"vips", "thumbnail", source.string(), v("t.jpg") + "[Q=92,strip]", "1365",
                                        "--height", "2048", "--size", "force", "--export-profile", "srgb", "--intent",
                                        "relative"}));
      fs::remove(v("t.jpg"));
      proxy_row.mine.push_back(cost_of({driver, "--query", "proxy", "--params", proxy.string(), source.string()}));
      for (const auto& e : fs::directory_iterator(editor))
        if (e.path() != proxy) fs::remove(e.path());
    }
  }
  std::printf("load average before: %s, after: %s\n", load_before.c_str(), quorla::bench::load_average().c_str());
  if (!bare.empty()) {
    const double b = median(bare), z = median(flat), a = median(moved);
    std::printf("Edit of a 24 MP JPEG, median of %zu\n", bare.size());
    std::printf("  bare vips copy in.jpg x.v + copy x.v out.jpg:  %.2f s\n", b);
    std::printf("  quorla-convert Edit, all settings zero:        %.2f s  (ratio %.2f)\n", z, z / b);
    std::printf("  quorla-convert Edit, all nineteen settings:    %.2f s\n", a);
    std::printf("  cost of the adjustments:                        %.1f ms per megapixel\n", (a - z) * 1000.0 / 24.0);
  }
  for (const Row* row : {&clean, &compress, &crop_row, &strong_row, &proxy_row})
    if (!row->mine.empty()) print(*row);
  return 0;
}
