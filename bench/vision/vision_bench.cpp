// Face detection and text recognition benchmark, each beside the tool a user would otherwise run,
// alternating, in one run:
//   quorla-vision --text page.png    against   tesseract page.png -   (an A4 page at 300 dpi)
//   quorla-vision --faces photo.jpg  against   a 20-line OpenCV program (a 24-megapixel JPEG)
// The bare tesseract is timed as it comes and with OMP_THREAD_LIMIT=1 (one thread per recognition,
// as Quorla reads text).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_run.h"

namespace fs = std::filesystem;

namespace {

using quorla::bench::median;
using quorla::bench::run;
using quorla::bench::RunOptions;
using quorla::bench::seconds_of;

// Exit code 124 is `timeout` stopping a run: its time is the cap, and it is said so.
bool g_capped = false;

double capped_seconds_of(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const int code = run(argv);
  if (code == 124) g_capped = true;
  else if (code != 0) {
    std::fprintf(stderr, "bench_vision: %s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main() {
  char tmpl[] = "/tmp/quorla-bench-vision-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  fs::create_directories(root / "tmp");
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  const std::string r = root.string();

  // An A4 page at 300 dpi: 62 lines of 10-point serif text by pango-view on a white 2480 x 3508 page.
  const std::string words =
      "the quick brown fox jumps over lazy dog converter picture document recognition layout engine paper "
      "letter number system people water light house";
  const bool made_page = shell(
      "cd '" + r + "' && /usr/bin/python3 -c \"import random; random.seed(1); w='" + words +
      "'.split(); open('page.txt','w').write('\\n'.join(' '.join(random.choice(w) for _ in range(11)) for _ in range(62)))\""
      " && pango-view -q --dpi 300 --font 'DejaVu Serif 10' --margin 150 --text \"$(cat page.txt)\" -o text.png"
      " && vips embed text.png page.png 0 0 2480 3508 --extend white");
  // A 6000 x 4000 photo with a face: skimage's astronaut enlarged onto a grey background, as JPEG.
  const bool made_photo = shell(
      "cd '" + r + "' && /usr/bin/python3 -c \"import os, shutil, skimage; "
      "shutil.copyfile(os.path.join(os.path.dirname(skimage.__file__), 'data', 'astronaut.png'), 'astronaut.png')\""
      " && vips resize astronaut.png big.v 7.8125 && vips embed big.v photo.v 1000 0 6000 4000 --extend mirror"
      " && vips jpegsave photo.v photo.jpg --Q 90");
  if (!made_page || !made_photo) {
    std::fprintf(stderr, "bench_vision: could not make the page or the photo\n");
    return 1;
  }

  const std::string bin = fs::path(QUORLA_BINARY_DIR) / "bin";
  const std::string vision = bin + "/quorla-vision", plain = bin + "/plain-opencv-faces";
  const std::string page = r + "/page.png", photo = r + "/photo.jpg";
  std::vector<double> ours_text, bare_text, bare_text_one, ours_faces, bare_faces;
  for (int i = 0; i < 3; ++i) {
    // Under load the runtime's spinning threads can make the bare command take many minutes.
    bare_text.push_back(capped_seconds_of({"timeout", "300", "tesseract", page, "-"}));
    bare_text_one.push_back(seconds_of({"tesseract", page, "-"}, RunOptions{"/dev/null", {{"OMP_THREAD_LIMIT", "1"}}}));
    ours_text.push_back(seconds_of({vision, "--text", page}));
    bare_faces.push_back(seconds_of({plain, photo}));
    ours_faces.push_back(seconds_of({vision, "--faces", photo}));
  }
  const double bt = median(bare_text), bt1 = median(bare_text_one), ot = median(ours_text);
  const double bf = median(bare_faces), of = median(ours_faces);
  std::printf("A4 page at 300 dpi (2480 x 3508), median of 3\n");
  std::printf("  tesseract page.png -:                     %.2f s\n", bt);
  std::printf("  OMP_THREAD_LIMIT=1 tesseract page.png -:  %.2f s\n", bt1);
  std::printf("  quorla-vision --text:                     %.2f s\n", ot);
  std::printf("  ratio to tesseract:                       %.2f (%.2f to the one-thread run)%s\n", ot / bt, ot / bt1,
              g_capped ? "; the bare run was stopped at 300 s" : "");
  std::printf("24 MP JPEG (6000 x 4000), median of 3\n");
  std::printf("  OpenCV program (full decode, resize):     %.2f s\n", bf);
  std::printf("  quorla-vision --faces:                    %.2f s\n", of);
  std::printf("  ratio:                                    %.2f\n", of / bf);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
