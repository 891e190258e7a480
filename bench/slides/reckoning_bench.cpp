// The reckoning of slide pictures against measured runs: `bench_slides_reckoning [CPUS]` (two
// processors, "0,1" unless given) makes its decks at run time with tests/slides/picture_cycle_deck.py
// and converts each through the developer driver (`quorla-convert --no-office PNG|JPG`) pinned to
// those processors, printing the reckoning the run logged ("slide_picture_work": on an idle machine,
// and as slowed by the machine's load) beside the time it took; last, the 1,500 distinct pictures as a
// user runs them. A deck the reckoning refuses is followed by a deck of as many of its slides as it says fit,
// which must be saved within the job's time. First the rates: decks of distinct pictures of a smooth
// and a noisy kind, each picture in a small frame, on one processor, less the same slides showing
// one small picture: what a picture's decoding takes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../bench_run.h"

namespace fs = std::filesystem;

namespace {

using quorla::bench::load_average;
using quorla::bench::measure;
using quorla::bench::Measured;
using quorla::bench::run;
using quorla::bench::RunOptions;

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The run's reckoning, from its log record on standard error.
struct Reckoned {
  double seconds = 0, contention = 1;
  std::uint64_t fitting = 0, slides = 0, decodes = 0;
  // What the run is expected to take on the machine as busy as it was.
  double expected() const { return seconds * contention; }
};
std::optional<Reckoned> reckoning_in(const fs::path& log) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"slide_picture_work\"") == std::string::npos) continue;
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded()) continue;
    return Reckoned{record.value("seconds", 0.0), record.value("contention", 1.0), record.value("fitting", std::uint64_t{0}),
                    record.value("slides", std::uint64_t{0}), record.value("decodes", std::uint64_t{0})};
  }
  return std::nullopt;
}

struct Converted {
  Measured measured;
  std::optional<Reckoned> reckoned;
  std::string answer;  // the result's message
};

}  // namespace

int main(int argc, char** argv) {
  const std::string cpus = argc > 1 ? argv[1] : "0,1";
  const std::string one_cpu = cpus.substr(0, cpus.find(','));
  char tmpl[] = "/tmp/quorla-bench-reckoning-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path art = root / "art", decks = root / "decks", out = root / "out";
  fs::create_directories(art);
  fs::create_directories(decks);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  fs::create_directories(root / "tmp");
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  const std::string deck_script = "python3 '" QUORLA_SOURCE_DIR "/tests/slides/picture_cycle_deck.py' ";
  auto shell = [&](const std::string& command) {
    if (run({"sh", "-c", command}) != 0) {
      std::fprintf(stderr, "bench_slides_reckoning: failed: %s\n", command.c_str());
      std::exit(1);
    }
  };

  // The pictures: a noisy 1920 x 1080 photo (a 3 MB JPEG), 30 large pictures of smooth detail
  // (8000 x 4000 PNGs scaled up from a mandelbrot, 11 to 23 MB), one smooth 4000 x 3000 PNG (a
  // gradient, 0.5 MB), flat colour bars (1920 x 1080 PNG), and smooth and noisy pictures of each
  // kind made by PIL for the rates and the 1,500 pictures shown small.
  const std::string ffmpeg = "ffmpeg -loglevel error -y -f lavfi -i ";
  std::string turning;
  for (int i = 0; i < 30; ++i) {
    const std::string name = (art / fmt::format("large{}.png", i)).string();
    shell(ffmpeg + "mandelbrot=s=1600x800:start_scale=" + std::to_string(3.0 - i * 0.08) +
          " -vf scale=8000:4000:flags=bicubic -frames:v 1 '" + name + "'");
    turning += " '" + name + "'";
  }
  shell("cd '" + art.string() + "' && " + ffmpeg + "mandelbrot=s=1920x1080 -vf noise=alls=30:allf=u -frames:v 1 -q:v 1 -qmin 1 photo.jpg && " +
        ffmpeg + "gradients=s=4000x3000:seed=11 -vf format=rgb24 -frames:v 1 smooth.png && " + ffmpeg +
        "smptehdbars=s=1920x1080 -vf format=rgb24 -frames:v 1 flat.png");
  shell("cd '" + art.string() + "' && /usr/bin/python3 -c 'import numpy as np; from PIL import Image\n"
        "rng = np.random.default_rng(1)\n"
        "def smooth(w, h):\n"
        "    x, y = np.arange(w)[None, :], np.arange(h)[:, None]\n"
        "    a = np.zeros((h, w, 3), np.uint8)\n"
        "    a[..., 0] = (128 + 100 * np.sin(x / (w / 6.0)) * np.cos(y / (h / 4.0))).astype(np.uint8) // 4 * 4\n"
        "    a[..., 1] = (x * 255 // (w - 1)).astype(np.uint8)\n"
        "    a[..., 2] = (y * 255 // (h - 1)).astype(np.uint8)\n"
        "    return a\n"
        "def noisy(w, h):\n"
        "    return np.clip(smooth(w, h).astype(np.int16) + rng.integers(-40, 40, (h, w, 3)), 0, 255).astype(np.uint8)\n"
        "Image.fromarray(smooth(4000, 4000)).save(\"png_smooth_4000.png\")\n"
        "Image.fromarray(noisy(2000, 2000)).save(\"png_noisy_2000.png\")\n"
        "Image.fromarray(smooth(8000, 4000)).save(\"png_smooth_8000.png\")\n"
        "Image.fromarray(noisy(5000, 4000)).save(\"png_noisy_5000.png\")\n"
        "for w, h in ((4000, 3000), (8000, 6000)):\n"
        "    Image.fromarray(smooth(w, h)).save(\"jpg_smooth_%d.jpg\" % w, quality=90)\n"
        "    Image.fromarray(noisy(w, h)).save(\"jpg_noisy_%d.jpg\" % w, quality=90)'");

  // Pinned to `on`; with `on` empty, as a user runs it.
  auto convert = [&](const fs::path& deck, const std::string& kind, const std::string& on) {
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path err = root / "stderr", answer = root / "stdout";
    RunOptions options;
    options.err = err.c_str();
    options.out = answer.c_str();
    std::vector<std::string> argv{driver, "--no-office", "--save-to", out.string(), kind, deck.string()};
    if (!on.empty()) argv.insert(argv.begin(), {"taskset", "-c", on});
    Converted c;
    c.measured = measure(argv, options);
    c.reckoned = reckoning_in(err);
    auto result = nlohmann::json::parse(read_whole(answer), nullptr, false);
    if (!result.is_discarded()) c.answer = result.value("message", "");
    fs::remove_all(out);
    return c;
  };

  // --- The rates, on one processor ---
  std::printf("Rates: one processor (%s), load %s\n", one_cpu.c_str(), load_average().c_str());
  shell(deck_script + "--frame 0.01 '" + (decks / "base.pptx").string() + "' 20 '" + (art / "flat.png").string() + "'");
  const Converted base = convert(decks / "base.pptx", "PNG", one_cpu);
  struct Rate {
    const char* what;
    const char* picture;
    int count;
    const char* frame;
  };
  const Rate rates[] = {
      {"PNG 4000 x 4000, smooth", "png_smooth_4000.png", 20, "0.01"},
      {"PNG 2000 x 2000, noisy", "png_noisy_2000.png", 20, "0.01"},
      {"PNG 8000 x 4000, smooth (large)", "png_smooth_8000.png", 20, "0.01"},
      {"PNG 5000 x 4000, noisy (large)", "png_noisy_5000.png", 8, "0.01"},
      {"JPEG 4000 x 3000, smooth", "jpg_smooth_4000.jpg", 20, "0.01"},
      {"JPEG 4000 x 3000, noisy", "jpg_noisy_4000.jpg", 20, "0.01"},
      {"JPEG 1920 x 1080, the noisy photo", "photo.jpg", 20, "0.01"},
      {"JPEG 8000 x 6000, smooth (large)", "jpg_smooth_8000.jpg", 10, "0.01"},
      {"JPEG 8000 x 6000, noisy (large)", "jpg_noisy_8000.jpg", 10, "0.01"},
      {"JPEG 8000 x 6000, noisy (large), over the whole slide", "jpg_noisy_8000.jpg", 10, "1"},
  };
  for (const Rate& r : rates) {
    const fs::path deck = decks / "rate.pptx";
    shell(deck_script + "--frame " + r.frame + " '" + deck.string() + "' " + std::to_string(r.count) + " distinct:" +
          std::to_string(r.count) + ":'" + (art / r.picture).string() + "'");
    const Converted c = convert(deck, "PNG", one_cpu);
    const double per_picture = (c.measured.cpu - base.measured.cpu * r.count / 20.0) / r.count;
    const double reckoned = c.reckoned ? (c.reckoned->seconds - (base.reckoned ? base.reckoned->seconds * r.count / 20.0 : 0)) / r.count : 0;
    std::printf("  %-56s %4.0f ms a picture (reckoned %4.0f), %.1f MB\n", r.what, per_picture * 1000, reckoned * 1000,
                double(fs::file_size(art / r.picture)) / 1e6);
  }

  // --- The table, on two processors ---
  shell("cd '" + art.string() + "' && " + deck_script + "'" + (decks / "text5000.pptx").string() + "' 5000 && " + deck_script +
        "'" + (decks / "photo500.pptx").string() + "' 500 photo.jpg && " + deck_script + "'" +
        (decks / "turning600.pptx").string() + "' 600" + turning + " && " + deck_script + "--frame 0.01 '" +
        (decks / "distinct1500.pptx").string() + "' 1500 distinct:1500:png_smooth_4000.png && " + deck_script + "'" +
        (decks / "smooth2300.pptx").string() + "' 2300 smooth.png && " + deck_script + "'" +
        (decks / "flat2000.pptx").string() + "' 2000 flat.png");
  struct Deck {
    const char* name;
    const char* what;
    std::string remake;  // picture_cycle_deck.py's arguments after the count, for a deck of fewer slides
  };
  const Deck table[] = {
      {"text5000", "5,000 slides of text", ""},
      {"photo500", "500 slides of a noisy 1920 x 1080 photo (3 MB JPEG)", "photo.jpg"},
      {"turning600", "600 slides turning through 30 large pictures (8000 x 4000 PNGs)", turning},
      {"distinct1500", "1,500 distinct 4000 x 4000 PNGs, each in a frame of 1 % of its slide", "--frame 0.01 distinct:{}:png_smooth_4000.png"},
      {"smooth2300", "2,300 slides under one smooth 4000 x 3000 PNG", "smooth.png"},
      {"flat2000", "2,000 slides of flat colour bars (1920 x 1080 PNG)", "flat.png"},
  };
  std::printf("\nThe reckoning against the runs: processors %s, load %s\n", cpus.c_str(), load_average().c_str());
  // The reckoning of an idle machine, what it expects at the load of the moment (its limit shrinks by
  // as much), the run's time and its processor time, and the time over what was expected. The rates'
  // processor times hold on a busy machine; its times do not, hence the load.
  std::printf("  %-72s %-4s %9s %9s %9s %9s %6s\n", "deck", "kind", "reckoned", "expected", "measured", "processor", "ratio");
  auto row = [](const std::string& what, const std::string& kind, const Converted& c) {
    const double reckoned = c.reckoned ? c.reckoned->seconds : 0, expected = c.reckoned ? c.reckoned->expected() : 0;
    std::printf("  %-72s %-4s %8.1fs %8.1fs %8.1fs %8.1fs %6.2f %s\n", what.c_str(), kind.c_str(), reckoned, expected,
                c.measured.seconds, c.measured.cpu, expected > 0 ? c.measured.seconds / expected : 0.0, c.answer.c_str());
  };
  for (const Deck& d : table) {
    for (const std::string kind : {"PNG", "JPG"}) {
      const Converted c = convert(decks / (std::string(d.name) + ".pptx"), kind, cpus);
      row(d.what, kind, c);
      if (!c.reckoned || c.answer.rfind("This presentation is too long", 0) != 0) continue;
      // Refused: as many of its slides as it says fit are saved within the job's time.
      const std::uint64_t fitting = c.reckoned->fitting;
      const fs::path fewer = decks / "fitting.pptx";
      std::string arguments = fmt::format(fmt::runtime(d.remake), fitting);
      const std::string frame = arguments.rfind("--frame", 0) == 0 ? arguments.substr(0, arguments.find(' ', 8) + 1) : "";
      if (!frame.empty()) arguments = arguments.substr(frame.size());
      shell("cd '" + art.string() + "' && " + deck_script + frame + "'" + fewer.string() + "' " + std::to_string(fitting) + " " + arguments);
      row(fmt::format("  the {} slides that fit", fitting), kind, convert(fewer, kind, cpus));
    }
  }
  // The one command, as a user runs it on this machine as busy as it is.
  const Converted user = convert(decks / "distinct1500.pptx", "PNG", "");
  std::printf("\nquorla-convert --no-office PNG distinct1500.pptx, unpinned, load %s:\n  %.1f s (reckoned %.1f s, %.2f as "
              "busy), %s\n", load_average().c_str(), user.measured.seconds, user.reckoned ? user.reckoned->seconds : 0.0,
              user.reckoned ? user.reckoned->contention : 0.0, user.answer.c_str());
  std::printf("load after: %s\n", load_average().c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
