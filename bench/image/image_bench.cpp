// Image conversion benchmark: each target of the image road through the developer driver (the
// running program's path: job system, decoding, encoding, placement), side by side with the bare
// helper command that makes the same file and with ImageMagick's convert, in paired runs on one
// machine. Ours is timed from the drop to the shown result (the driver's --timing line); the
// driver's own start-up is reported apart. Prints one table; `--quick` skips the HEIC row, `--only TEXT` runs
// the rows whose work holds TEXT, `--driver PATH` times another build's driver.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "../image_fixture.h"

namespace fs = std::filesystem;
using namespace quorla::bench;

namespace {

struct Row {
  std::string work;
  std::string label;                // the driver's target label
  fs::path source;
  std::vector<std::string> bare;    // {OUT} stands for the output path
  std::string bare_name;
  std::vector<std::string> magick;  // empty: not run
  std::string target;               // the target, as text
  double limit = 0;                 // ratio limit (0: the tiny file's absolute rule)
  int runs = 5;
};

struct Ours {
  double result_s = 0;   // drop to shown result
  double startup_s = 0;  // the driver's own start-up
};

std::vector<std::string> with_output(std::vector<std::string> argv, const std::string& out) {
  for (auto& a : argv)
    if (auto at = a.find("{OUT}"); at != std::string::npos) a.replace(at, 5, out);
  return argv;
}

Ours run_ours(const std::string& driver, const Row& row, const fs::path& root) {
  const fs::path err = root / "driver.err";
  RunOptions options;
  options.err = err.c_str();
  const Measured m = measure({driver, "--timing", row.label, row.source.string()}, options);
  std::ifstream in(err);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find("\"result_ms\"") != std::string::npos) last = line;
  if (m.code != 0 || last.empty()) {
    std::fprintf(stderr, "bench_image: quorla-convert %s %s failed\n", row.label.c_str(), row.source.c_str());
    std::exit(1);
  }
  const auto timing = nlohmann::json::parse(last);
  return {timing["result_ms"].get<double>() / 1000.0, timing["startup_ms"].get<double>() / 1000.0};
}

// Removes what the runs made next to the sources.
void clear_outputs(const fs::path& photos, const std::set<fs::path>& sources) {
  for (const auto& e : fs::directory_iterator(photos))
    if (!sources.count(e.path())) fs::remove(e.path());
}

// Peak signal-to-noise ratio of a decoded file against the source pixels, through vips.
double psnr(const fs::path& file, const fs::path& reference_v, const fs::path& root) {
  const auto v = [&](const char* n) { return (root / n).string(); };
  if (run({"vips", "copy", file.string(), v("d.v")}) != 0 || run({"vips", "subtract", v("d.v"), reference_v.string(), v("e.v")}) != 0 ||
      run({"vips", "multiply", v("e.v"), v("e.v"), v("s.v")}) != 0)
    return 0;
  const fs::path out = root / "avg.txt";
  RunOptions o;
  std::string cmd = "vips avg " + v("s.v") + " > " + out.string();
  if (std::system(cmd.c_str()) != 0) return 0;
  std::ifstream in(out);
  double mse = 0;
  in >> mse;
  for (const char* n : {"d.v", "e.v", "s.v"}) fs::remove(root / n);
  return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;
  std::string driver = (fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") quick = true;
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];  // the rows whose work contains this text
    else if (arg == "--driver" && i + 1 < argc) driver = fs::absolute(argv[++i]).string();  // another build's, for a before/after table
  }
  BenchFolder folder("image");
  const fs::path root = folder.root, photos = folder.photos;
  const auto v = [&](const char* n) { return folder.scratch(n); };
  const fs::path big = photos / "big.jpg", rot = photos / "rotated.jpg", tiny = photos / "tiny.jpg",
                 icon = photos / "icon.svg";
  if (!make_camera_jpeg(folder, big) ||
      // The same photo as a camera stores it turned: orientation 6 and an sRGB profile.
      run({"vips", "icc_transform", v("rgb.v"), v("p.v"), "srgb", "--input-profile", "srgb"}) != 0 ||
      run({"vips", "jpegsave", v("p.v"), rot.string(), "--Q", "90"}) != 0 ||
      run({"exiftool", "-q", "-n", "-overwrite_original", "-IFD0:Orientation=6", rot.string()}) != 0 ||
      run({"vips", "black", v("t.v"), "16", "16", "--bands", "3"}) != 0 ||
      run({"vips", "jpegsave", v("t.v"), tiny.string()}) != 0) {
    std::fprintf(stderr, "bench_image: could not make the fixtures\n");
    return 1;
  }
  for (const char* n : {"xy.v", "x.v", "xl.v", "n.v", "s.v", "r.v", "y.v", "g.v", "p.v", "t.v"}) fs::remove(root / n);
  {
    std::ofstream svg(icon);
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\" width=\"100\" height=\"100\">"
           "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#2a6\"/><stop offset=\"1\" "
           "stop-color=\"#26a\"/></linearGradient></defs><rect x=\"8\" y=\"8\" width=\"84\" height=\"84\" rx=\"16\" "
           "fill=\"url(#g)\"/><circle cx=\"50\" cy=\"50\" r=\"24\" fill=\"none\" stroke=\"#fff\" stroke-width=\"8\"/>"
           "</svg>";
  }
  const std::set<fs::path> sources = {big, rot, tiny, icon};
  const bool magick = fs::exists("/usr/bin/convert-im6.q16");
  const std::string im = "/usr/bin/convert-im6.q16";

  std::vector<Row> rows = {
      {"24 MP JPEG -> JPG", "JPG", big,
       {"vips", "jpegsave", big.string(), "{OUT}", "--Q", "90", "--subsample-mode", "on", "--optimize-coding"},
       "vips jpegsave", {im, big.string(), "-quality", "90", "{OUT}"}, "<= 1.25", 1.25},
      {"24 MP JPEG -> TIFF", "TIFF", big,
       {"vips", "tiffsave", big.string(), "{OUT}", "--compression", "lzw", "--predictor", "horizontal"},
       "vips tiffsave", {im, big.string(), "-compress", "lzw", "{OUT}"}, "<= 1.25", 1.25},
      {"24 MP JPEG, orientation 6 + sRGB profile -> JPG", "JPG", rot,
       {"vips", "autorot", rot.string(), "{OUT}[Q=90,subsample_mode=on,optimize_coding]"}, "vips autorot",
       {im, rot.string(), "-auto-orient", "-quality", "90", "{OUT}"}, "<= 1.4", 1.4},
      {"24 MP JPEG -> PNG", "PNG", big, {"vips", "pngsave", big.string(), "{OUT}"}, "vips pngsave",
       {im, big.string(), "{OUT}"}, "<= 1.25", 1.25},
      {"24 MP JPEG -> WEBP", "WEBP", big, {"vips", "webpsave", big.string(), "{OUT}", "--Q", "85"}, "vips webpsave",
       {im, big.string(), "-quality", "85", "{OUT}"}, "<= 1.25", 1.25},
      {"24 MP JPEG -> AVIF", "AVIF", big,
       {"vips", "heifsave", big.string(), "{OUT}", "--compression", "av1", "--Q", "60", "--effort", "4", "--bitdepth",
        "8"},
       "vips heifsave", {}, "<= 1.25", 1.25, 3},
      {"16x16 JPEG -> PNG", "PNG", tiny, {"vips", "pngsave", tiny.string(), "{OUT}"}, "vips pngsave",
       {im, tiny.string(), "{OUT}"}, "+0.15 s", 0},
      {"SVG icon -> 1024x1024 PNG", "PNG", icon, {"rsvg-convert", "-w", "1024", "-h", "1024", icon.string(), "-o", "{OUT}"},
       "rsvg-convert", {im, "-density", "983", icon.string(), "{OUT}"}, "<= 1.5", 1.5},
  };

  std::printf("| work | bare command | bare s | ours s (drop to result) | ours / bare | target | driver start-up s | ImageMagick s |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const auto& row : rows) {
    if (!only.empty() && row.work.find(only) == std::string::npos) continue;
    std::vector<double> bare, ours, startup, im_times;
    for (int i = 0; i < row.runs; ++i) {
      const std::string ext = row.label == "JPG" ? "jpg" : row.label == "TIFF" ? "tiff" : row.label == "PNG" ? "png"
                              : row.label == "WEBP" ? "webp" : "avif";
      const std::string out = (root / ("bare." + ext)).string();
      bare.push_back(seconds_of(with_output(row.bare, out)));
      fs::remove(out);
      const Ours o = run_ours(driver, row, root);
      ours.push_back(o.result_s);
      startup.push_back(o.startup_s);
      clear_outputs(photos, sources);
      if (magick && !row.magick.empty()) {
        im_times.push_back(seconds_of(with_output(row.magick, (root / ("im." + ext)).string())));
        fs::remove(root / ("im." + ext));
      }
    }
    const double b = median(bare), o = median(ours);
    const std::string ratio = row.limit > 0 ? fmt::format("{:.2f}", o / b) : fmt::format("+{:.2f} s", o - b);
    std::printf("| %s | %s | %.2f | %.2f | %s | %s | %.2f | %s |\n", row.work.c_str(), row.bare_name.c_str(), b, o,
                ratio.c_str(), row.target.c_str(), median(startup),
                im_times.empty() ? "-" : fmt::format("{:.2f}", median(im_times)).c_str());
    std::fflush(stdout);
  }

  if (!quick) {
    // HEIC: ours at its default quality; heif-enc at the quality whose PSNR comes closest to ours.
    const fs::path reference = root / "reference.v";
    run({"vips", "copy", big.string(), reference.string()});
    std::vector<double> ours;
    double our_psnr = 0;
    std::uintmax_t our_size = 0;
    for (int i = 0; i < 2; ++i) {
      Row row{"", "HEIC", big, {}, "", {}, "", 0};
      ours.push_back(run_ours(driver, row, root).result_s);
      our_size = fs::file_size(photos / "big.heic");
      our_psnr = psnr(photos / "big.heic", reference, root);
      clear_outputs(photos, sources);
    }
    double best_time = 0, best_psnr = 0;
    std::uintmax_t best_size = 0;
    int best_q = 0;
    for (int q : {50, 70, 90}) {
      const fs::path out = root / "enc.heic";
      const double t = seconds_of({"heif-enc", "-q", std::to_string(q), big.string(), "-o", out.string()});
      const double p = psnr(out, reference, root);
      if (best_q == 0 || std::fabs(p - our_psnr) < std::fabs(best_psnr - our_psnr))
        best_q = q, best_time = t, best_psnr = p, best_size = fs::file_size(out);
      fs::remove(out);
    }
    std::printf("\n24 MP JPEG -> HEIC: ours %.2f s (%ju bytes, PSNR %.2f dB); heif-enc -q %d %.2f s (%ju bytes, PSNR "
                "%.2f dB); ours / heif-enc %.2f (target <= 1.5)\n",
                median(ours), our_size, our_psnr, best_q, best_time, best_size, best_psnr, median(ours) / best_time);
  }
  return 0;
}
