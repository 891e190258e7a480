// DOCX and EPUB writers through the developer driver beside pandoc, the tool a user would
// otherwise run: a generated plain-text file of a few MB (paragraphs between blank lines, which
// pandoc reads as CommonMark) to DOCX and to EPUB, and the same text as Markdown, alternating,
// three runs each; medians and ratios (target: at most 0.10 x pandoc).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../bench_run.h"

namespace fs = std::filesystem;

namespace {

using quorla::bench::Measured;
using quorla::bench::median;

// Ends the whole benchmark when a command exits with a non-zero code, so main can use the returned
// times without checking them.
Measured measure(const std::vector<std::string>& argv) {
  const Measured m = quorla::bench::measure(argv);
  if (m.code != 0) {
    std::fprintf(stderr, "bench_doc_packages: %s failed\n", fmt::format("{}", fmt::join(argv, " ")).c_str());
    std::exit(1);
  }
  return m;
}

// The fixed seed gives the same words on each run, and both kinds of file draw from the same
// sequence. The size is tested only before a paragraph, so the file ends on a whole one and may
// run slightly past `bytes`.
void write_paragraphs(const fs::path& path, std::uint64_t bytes, bool markdown) {
  const char* words[] = {"the", "quarterly", "report", "shows", "that", "revenue", "rose", "while", "costs",
                         "fell", "across", "every", "région", "and", "growth", "continues", "naïve", "café"};
  std::mt19937 rng(7);
  std::ofstream out(path, std::ios::binary);
  for (int p = 0; out.tellp() < static_cast<std::streamoff>(bytes); ++p) {
    // Paragraph 80, for example, is preceded by "# Chapter 3".
    if (markdown && p % 40 == 0) out << "# Chapter " << p / 40 + 1 << "\n\n";
    for (int line = 0; line < 4; ++line) {
      std::string text;
      while (text.size() < 70) text += std::string(words[rng() % 18]) + " ";
      // The space at the end of the text is cut before the closing mark, since CommonMark does not
      // close bold after a space. The new one after the mark is what the next step turns into the
      // line break.
      if (markdown && line == 1) text = "**" + text.substr(0, text.size() - 1) + "** ";
      text.back() = '\n';
      out << text;
    }
    out << '\n';
  }
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / fmt::format("quorla-bench-doc-packages-{}", ::getpid());
  fs::create_directories(work);
  const std::string driver = std::string(QUORLA_SOURCE_DIR) + "/tools/quorla-convert";
  ::setenv("QUORLA_BUILD_DIR", QUORLA_BINARY_DIR, 1);
  const fs::path text = work / "notes.txt";
  const fs::path markdown = work / "notes.md";
  write_paragraphs(text, 4'000'000, false);
  write_paragraphs(markdown, 4'000'000, true);
  std::printf("%-10s %-5s %10s %10s %8s %10s\n", "input", "to", "quorla s", "pandoc s", "ratio", "peak MiB");
  for (const fs::path& source : {text, markdown}) {
    for (const char* target : {"DOCX", "EPUB"}) {
      std::vector<double> ours, theirs;
      double peak = 0;
      for (int i = 0; i < 3; ++i) {
        const Measured m = measure({driver, "--no-office", target, source.string()});
        ours.push_back(m.seconds);
        // The largest of the driver's three runs, not their median; pandoc's memory is not kept.
        peak = std::max(peak, m.peak_mb);
        // The output name says nothing about the format, so -t has to. Comparing through
        // std::string compares the letters, not the pointers.
        theirs.push_back(measure({"pandoc", "-f", "commonmark", "-t", target == std::string("DOCX") ? "docx" : "epub",
                                  source.string(), "-o", (work / "pandoc.out").string()})
                             .seconds);
        // Clears what either side left in the folder, keeping the two inputs, so the next round
        // starts without earlier results.
        for (const auto& e : fs::directory_iterator(work))
          if (e.path() != text && e.path() != markdown) fs::remove_all(e.path());
      }
      // The ratio divides the two medians: 0.3 s against 3 s prints 0.100.
      std::printf("%-10s %-5s %10.3f %10.3f %8.3f %10.0f\n", source.filename().c_str(), target, median(ours),
                  median(theirs), median(ours) / median(theirs), peak);
    }
  }
  fs::remove_all(work);
  return 0;
}
