// Office-to-PDF benchmark: a DOCX and a PPTX dropped on "PDF" through the developer driver (job
// system, private profile from the seed, LibreOffice, placement) against the bare
// `soffice --headless --convert-to pdf` of the same files (the user's own warm profile), alternating,
// in one run. Both sides start warm: one untimed run each first. Prints the medians and the ratios.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_run.h"

namespace fs = std::filesystem;

using quorla::bench::median;
using quorla::bench::run;
using quorla::bench::seconds_of;

int main() {
  char tmpl[] = "/tmp/quorla-bench-office-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const std::string r = root.string();
  fs::create_directories(root / "docs");
  fs::create_directories(root / "bare");
  fs::create_directories(root / "tmp");
  ::setenv("HOME", r.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);

  // A 12-page report from text, and a 12-slide deck from a flat presentation.
  std::string deck =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.presentation\"><office:body><office:presentation>";
  for (int i = 1; i <= 12; ++i) {
    deck += "<draw:page draw:name=\"s" + std::to_string(i) +
            "\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\" svg:height=\"10cm\"><draw:text-box>";
    for (int p = 0; p < 6; ++p) deck += "<text:p>Slide " + std::to_string(i) + ", point " + std::to_string(p) + "</text:p>";
    deck += "</draw:text-box></draw:frame></draw:page>";
  }
  deck += "</office:presentation></office:body></office:document>";
  if (FILE* f = std::fopen((root / "deck.fodp").c_str(), "w")) {
    std::fputs(deck.c_str(), f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen((root / "report.txt").c_str(), "w")) {
    for (int i = 0; i < 600; ++i)
      std::fprintf(f, "Paragraph %d of the harbour report, with the tide tables and the ships that came in.\n\n", i);
    std::fclose(f);
  }
  const std::string docs = (root / "docs").string();
  if (run({"soffice", "--headless", "--convert-to", "docx", "--outdir", docs, r + "/report.txt"}) != 0 ||
      run({"soffice", "--headless", "--convert-to", "pptx", "--outdir", docs, r + "/deck.fodp"}) != 0) {
    std::fprintf(stderr, "bench_office: could not make the documents\n");
    return 1;
  }

  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  std::printf("Office to PDF, median of 3 after one warm-up run each\n");
  for (const char* name : {"report.docx", "deck.pptx"}) {
    const std::string source = docs + "/" + name;
    const fs::path pdf = fs::path(docs) / (fs::path(name).stem().string() + ".pdf");
    std::vector<double> bare, ours;
    for (int i = 0; i <= 3; ++i) {
      const double b = seconds_of({"soffice", "--headless", "--convert-to", "pdf", "--outdir", r + "/bare", source});
      const double o = seconds_of({driver, "PDF", source});
      fs::remove(pdf);
      if (i == 0) continue;
      bare.push_back(b);
      ours.push_back(o);
    }
    const double b = median(bare), o = median(ours);
    std::printf("  %-12s bare soffice %.2f s   quorla-convert PDF %.2f s   ratio %.2f\n", name, b, o, o / b);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
