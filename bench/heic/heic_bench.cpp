// HEIC encoding benchmark: a 4000 x 3000 photo-like PNG to HEIC through encode_heic (padding, the
// libx265 run over 48 tiles, the container), three times. Prints the wall times, the file size, and
// the peak resident memory of the encoding process and of the largest helper program it ran. The
// encodings run in a child (this program again) so the fixture's vips runs do not count.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/heic_enc.h"

namespace fs = std::filesystem;

namespace {

int run(const std::vector<std::string>& argv, bool quiet = true) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (quiet) std::freopen("/dev/null", "w", stdout);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The measured part: three encodings of `png` in this process.
int encode_three_times(const std::string& png, const fs::path& root) {
  std::vector<double> times;
  std::uintmax_t size = 0;
  for (int i = 0; i < 3; ++i) {
    const fs::path out = root / ("out" + std::to_string(i) + ".heic");
    const auto start = std::chrono::steady_clock::now();
    auto st = quorla::encode_heic(png, std::nullopt, std::nullopt, 85, out, quorla::null_progress_sink());
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!st) {
      std::fprintf(stderr, "bench_heic: %s\n", st.error().c_str());
      return 1;
    }
    size = fs::file_size(out);
  }
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  auto sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("4000x3000 PNG (%ju bytes) to HEIC at quality 85: %.2f s, %.2f s, %.2f s (median %.2f s)\n",
              static_cast<std::uintmax_t>(fs::file_size(png)), times[0], times[1], times[2], sorted[1]);
  std::printf("HEIC file: %ju bytes\n", size);
  std::printf("peak resident memory: encoding process %.0f MB, largest helper %.0f MB\n", self.ru_maxrss / 1024.0,
              children.ru_maxrss / 1024.0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--encode") return encode_three_times(argv[2], argv[3]);
  char tmpl[] = "/tmp/quorla-bench-heic-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  fs::create_directories(root / "tmp");
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  auto v = [&](const char* name) { return (root / name).string(); };

  // Gradients with a little noise in every band, like a camera photo.
  const std::string png = v("photo.png");
  if (run({"vips", "xyz", v("xy.v"), "4000", "3000"}) != 0 ||
      run({"vips", "extract_band", v("xy.v"), v("x.v"), "0"}) != 0 ||
      run({"vips", "extract_band", v("xy.v"), v("y.v"), "1"}) != 0 ||
      run({"vips", "linear", v("x.v"), v("r.v"), "0.06", "0"}) != 0 ||
      run({"vips", "linear", v("y.v"), v("g.v"), "0.08", "0"}) != 0 ||
      run({"vips", "add", v("x.v"), v("y.v"), v("xy2.v")}) != 0 ||
      run({"vips", "linear", v("xy2.v"), v("b.v"), "0.036", "0"}) != 0 ||
      run({"vips", "bandjoin", v("r.v") + " " + v("g.v") + " " + v("b.v"), v("rgb.v")}) != 0 ||
      run({"vips", "gaussnoise", v("n.v"), "4000", "3000", "--mean", "0", "--sigma", "6"}) != 0 ||
      run({"vips", "add", v("rgb.v"), v("n.v"), v("s.v")}) != 0 ||
      run({"vips", "cast", v("s.v"), v("c.v"), "uchar"}) != 0 ||
      run({"vips", "pngsave", v("c.v"), png, "--compression", "1"}) != 0) {
    std::fprintf(stderr, "bench_heic: could not make the 12-megapixel PNG\n");
    return 1;
  }

  const int status = run({fs::read_symlink("/proc/self/exe").string(), "--encode", png, root.string()}, false);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
