// Documents and spreadsheets to PDF through the developer driver (--no-office: our typesetting),
// beside LibreOffice's `soffice --headless --convert-to pdf` of the same files in a fresh private
// profile, the tool a user would otherwise run:
// - ten LibreOffice-made DOCX files of about ten pages in one driver run against one soffice run;
// - one of them alone, each side cold (our helper starts, LibreOffice starts with a new profile);
// - the full cell budget (a 10 x 20000 CSV, and the same data as XLSX: 150,000 cells printed, in
//   pieces) with the peak memory of our program and of its typesetting helper;
// - 16,000 words of 300 letters, too long for any line, in one paragraph and one to a line.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../bench_run.h"

namespace fs = std::filesystem;

namespace {

using quorla::bench::load_average;
using quorla::bench::Measured;

Measured measure(const std::vector<std::string>& argv) {
  const Measured m = quorla::bench::measure_with_helpers(argv);
  if (m.code != 0) {
    std::fprintf(stderr, "bench_doc_pdf: %s failed\n", fmt::format("{}", fmt::join(argv, " ")).c_str());
    std::exit(1);
  }
  return m;
}

// About ten printed pages: headings, paragraphs with bold runs and links, lists, a table, a picture.
void write_report_html(const fs::path& path, int seed) {
  const char* words[] = {"quarterly", "figures", "show", "that", "revenue", "rose", "while", "costs", "fell",
                         "across", "every", "region", "and", "the", "board", "expects", "growth", "to", "continue"};
  std::mt19937 rng(seed);
  auto sentence = [&] {
    std::string s;
    for (int w = 0; w < 16; ++w) s += std::string(words[rng() % 19]) + " ";
    return s;
  };
  std::ofstream out(path, std::ios::binary);
  out << "<html><head><meta charset=\"utf-8\"><title>Report " << seed << "</title></head><body>";
  for (int chapter = 1; chapter <= 5; ++chapter) {
    out << "<h1>Chapter " << chapter << "</h1>";
    for (int section = 1; section <= 2; ++section) {
      out << "<h2>Section " << chapter << "." << section << "</h2>";
      for (int p = 0; p < 5; ++p)
        out << "<p>" << sentence() << "<b>" << sentence() << "</b><a href=\"https://example.com/" << p << "\">link</a> "
            << sentence() << sentence() << "</p>";
      out << "<ul><li>" << sentence() << "</li><li>" << sentence() << "</li></ul><ol><li>" << sentence()
          << "</li><li>" << sentence() << "</li></ol>";
    }
    out << "<table border=\"1\"><tr><th>Region</th><th>Q1</th><th>Q2</th></tr>";
    for (int r = 0; r < 12; ++r)
      out << "<tr><td>" << words[r] << "</td><td>" << rng() % 1000 << "</td><td>" << rng() % 1000 << "</td></tr>";
    out << "</table><p><img src=\"chart.png\" width=\"300\" height=\"180\"></p>";
  }
  out << "</body></html>";
}

Measured soffice_pdf(const fs::path& work, const std::vector<fs::path>& files, int round) {
  const fs::path profile = work / fmt::format("profile-{}", round);
  const fs::path out = work / "lo-out";
  std::vector<std::string> argv = {"soffice", "--headless", "-env:UserInstallation=file://" + profile.string(),
                                   "--convert-to", "pdf", "--outdir", out.string()};
  for (const auto& f : files) argv.push_back(f.string());
  const Measured m = measure(argv);
  fs::remove_all(profile);
  fs::remove_all(out);
  return m;
}

Measured driver_pdf(const std::string& driver, const fs::path& work, const std::vector<fs::path>& files) {
  const fs::path out = work / "ours";
  fs::create_directories(out);
  std::vector<std::string> argv = {driver, "--no-office", "--save-to", out.string(), "PDF"};
  for (const auto& f : files) argv.push_back(f.string());
  const Measured m = measure(argv);
  fs::remove_all(out);
  return m;
}

// `pairs` runs of each side, ours first in every pair; each side's median (by time; the peak is
// the largest seen).
template <typename Ours, typename Theirs>
std::pair<Measured, Measured> median_of_pairs(int pairs, Ours ours, Theirs theirs) {
  std::vector<Measured> a, b;
  for (int i = 0; i < pairs; ++i) {
    a.push_back(ours());
    b.push_back(theirs(i));
  }
  auto median = [](std::vector<Measured> v) {
    double peak = 0, helpers = 0;
    for (const auto& m : v) peak = std::max(peak, m.peak_mb), helpers = std::max(helpers, m.helpers_peak_mb);
    std::sort(v.begin(), v.end(), [](const Measured& x, const Measured& y) { return x.seconds < y.seconds; });
    Measured m = v[v.size() / 2];
    m.peak_mb = peak;
    m.helpers_peak_mb = helpers;
    return m;
  };
  return {median(a), median(b)};
}

void row(const char* what, const Measured& ours, const Measured& theirs) {
  std::printf("%-28s %10.2f %10.2f %8.3f %10.0f %10.0f %10.0f\n", what, ours.seconds, theirs.seconds,
              ours.seconds / theirs.seconds, ours.peak_mb, ours.helpers_peak_mb,
              std::max(theirs.peak_mb, theirs.helpers_peak_mb));
}

void row(const char* what, const std::pair<Measured, Measured>& pair) { row(what, pair.first, pair.second); }

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / fmt::format("quorla-bench-doc-pdf-{}", ::getpid());
  fs::create_directories(work);
  const std::string driver = std::string(QUORLA_SOURCE_DIR) + "/tools/quorla-convert";
  ::setenv("QUORLA_BUILD_DIR", QUORLA_BINARY_DIR, 1);

  // The DOCX files, made by LibreOffice from generated pages (the picture embedded by the import).
  if (std::system(fmt::format("cd '{}' && vips black chart.v 300 180 --bands 3 >/dev/null && vips copy chart.v chart.png",
                              work.string()).c_str()) != 0)
    return 1;
  std::vector<fs::path> html, docx;
  for (int i = 1; i <= 10; ++i) {
    html.push_back(work / fmt::format("report{:02}.html", i));
    write_report_html(html.back(), i);
    docx.push_back(work / fmt::format("report{:02}.docx", i));
  }
  std::string make = fmt::format("cd '{0}' && soffice --headless -env:UserInstallation=file://{0}/make-profile "
                                 "--infilter='HTML (StarWriter)' --convert-to 'docx:MS Word 2007 XML'",
                                 work.string());
  for (const auto& h : html) make += " '" + h.filename().string() + "'";
  if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) return 1;
  fs::remove_all(work / "make-profile");

  std::printf("load average before: %s\n", load_average().c_str());
  std::printf("%-28s %10s %10s %8s %10s %10s %10s\n", "case", "quorla s", "soffice s", "ratio", "peak MiB",
              "helper MiB", "soffice MiB");
  // The machine may be shared: the two sides run in interleaved pairs and the medians are compared.
  const auto one = median_of_pairs(3, [&] { return driver_pdf(driver, work, {docx[0]}); },
                                   [&](int round) { return soffice_pdf(work, {docx[0]}, round); });
  row("1 DOCX, cold", one);
  const auto ten = median_of_pairs(3, [&] { return driver_pdf(driver, work, docx); },
                                   [&](int round) { return soffice_pdf(work, docx, 10 + round); });
  row("10 DOCX (~10 pages), 1 run", ten);
  // What each document after the first adds: ours is nearly all the engine's compile and export,
  // one document at a time with its caches cleared in between.
  std::printf("%-28s %10.3f %10.3f\n", "each further DOCX", (ten.first.seconds - one.first.seconds) / 9,
              (ten.second.seconds - one.second.seconds) / 9);
  std::printf("load average after the DOCX cases: %s\n", load_average().c_str());

  // The full cell budget of the sheet road.
  {
    std::ofstream csv(work / "cells.csv");
    csv << "Name,Region,A,B,C,D,E,F,G,H\n";
    for (int r = 1; r < 20000; ++r)
      csv << "item " << r << ",north," << r << "," << r * 2 << "," << r % 97 << "," << r * 3 << ",1.5,2.25," << r % 13
          << ",x\n";
  }
  if (std::system(fmt::format("cd '{0}' && soffice --headless -env:UserInstallation=file://{0}/make-profile "
                              "--convert-to xlsx cells.csv >/dev/null 2>&1", work.string()).c_str()) != 0)
    return 1;
  fs::remove_all(work / "make-profile");
  for (const char* name : {"cells.csv", "cells.xlsx"}) {
    const fs::path f = work / name;
    row(fmt::format("10 x 20000 {}", f.extension().string()).c_str(), driver_pdf(driver, work, {f}),
        soffice_pdf(work, {f}, 2));
  }
  // Words too long for any line: 16,000 words of 300 letters (4.8 million characters, within the
  // typesetting budget), in one paragraph and one word to a line; most are set in pieces a line each.
  {
    std::mt19937 rng(5);
    std::string one, lines;
    for (int w = 0; w < 16000; ++w) {
      std::string word;
      for (int c = 0; c < 300; ++c) word.push_back(char('a' + rng() % 26));
      one += (w ? " " : "") + word;
      lines += word + "\n";
    }
    std::ofstream(work / "long-one.txt") << one << "\n";
    std::ofstream(work / "long-lines.txt") << lines;
  }
  for (const char* name : {"long-one.txt", "long-lines.txt"}) {
    const fs::path f = work / name;
    row(fmt::format("16000 x 300 letters, {}", name + 5).c_str(), driver_pdf(driver, work, {f}),
        soffice_pdf(work, {f}, 3));
  }
  std::printf("(peak MiB: the driver as the system counts it, a helper it stopped and reaped included;\n"
              " helper MiB: the largest process it started, the typesetting"
              " helper; soffice MiB: the largest LibreOffice process)\n");
  fs::remove_all(work);
  return 0;
}
