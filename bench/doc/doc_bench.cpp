// Documents benchmark: plain text through the developer driver (the whole road: job system,
// reading into the model, the writer, placement) to TXT and HTML, at 100 and 400 MiB, with the wall
// time and the driver's peak memory. No other tool reads plain text into these formats, so the
// figure to watch is the ratio between the sizes: a linear road takes about four times as long.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs the command with its output thrown away; the time and the child's peak resident size.
Run measure(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_doc: %s failed\n", fmt::format("{}", fmt::join(argv, " ")).c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
}

// Paragraphs of words in lines of about 70 characters, a blank line between paragraphs, now and
// then a form feed, until `bytes` are written.
void write_text(const fs::path& path, std::uint64_t bytes) {
  const char* words[] = {"the", "quarterly", "report", "shows", "that", "revenue", "rose", "while", "costs",
                         "fell", "across", "every", "région", "and", "growth", "continues", "naïve", "café"};
  std::mt19937 rng(5);
  std::ofstream out(path, std::ios::binary);
  std::string buf;
  std::uint64_t written = 0;
  int lines = 0;
  while (written < bytes) {
    buf.clear();
    for (int i = 0; i < 1000; ++i) {
      std::string line;
      while (line.size() < 70) {
        line += words[rng() % (sizeof words / sizeof *words)];
        line += ' ';
      }
      line.back() = '\n';
      buf += line;
      if (++lines % 6 == 0) buf += lines % 600 == 0 ? "\f\n" : "\n";
    }
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    written += buf.size();
  }
  out.close();
  fs::resize_file(path, bytes);  // the entry's limit is 400 MiB exactly
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / fmt::format("quorla-bench-doc-{}", ::getpid());
  fs::create_directories(work);
  const std::string driver = std::string(QUORLA_SOURCE_DIR) + "/tools/quorla-convert";
  ::setenv("QUORLA_BUILD_DIR", QUORLA_BINARY_DIR, 1);
  std::printf("%-6s %-5s %10s %12s\n", "size", "to", "seconds", "peak MiB");
  std::vector<double> times[2];
  for (std::uint64_t mib : {100, 400}) {
    const fs::path text = work / fmt::format("text-{}.txt", mib);
    write_text(text, mib << 20);
    int k = 0;
    for (const char* target : {"TXT", "HTML"}) {
      const Run r = measure({driver, "--no-office", target, text.string()});
      std::printf("%-6s %-5s %10.2f %12.0f\n", fmt::format("{}M", mib).c_str(), target, r.seconds, r.peak_kib / 1024.0);
      times[k++].push_back(r.seconds);
    }
    for (const auto& e : fs::directory_iterator(work))
      if (e.path() != text) fs::remove(e.path());
    fs::remove(text);
  }
  std::printf("400M / 100M time: TXT %.2f, HTML %.2f (linear: about 4)\n", times[0][1] / times[0][0],
              times[1][1] / times[1][0]);
  fs::remove_all(work);
  return 0;
}
