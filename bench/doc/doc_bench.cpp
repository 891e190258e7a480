// Documents benchmark, each conversion through the developer driver (the whole road: job system,
// reading into the model, the writer, placement):
// - plain text to TXT and HTML at 100 and 400 MiB, with the wall time and the driver's peak memory.
//   No other tool reads plain text into these formats, so the figure to watch is the ratio between
//   the sizes: a linear road takes about four times as long;
// - LibreOffice-made DOCX, RTF and EPUB files of about 50 pages (headings, lists, tables, pictures)
//   to HTML and MD, beside pandoc on the same file, alternating, three runs each; medians and ratios;
// - a 20 MB generated HTML page to MD and a 20 MB Markdown file to HTML, beside pandoc's
//   `-f html -t gfm` and `-f gfm -t html` of the same files, the same way.
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <tuple>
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

// The shared runner's measure; a failed run ends the benchmark.
Measured measure(const std::vector<std::string>& argv) {
  const Measured m = quorla::bench::measure(argv);
  if (m.code != 0) {
    std::fprintf(stderr, "bench_doc: %s failed\n", fmt::format("{}", fmt::join(argv, " ")).c_str());
    std::exit(1);
  }
  return m;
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

// An HTML page of about 50 printed pages: chapters with headings, paragraphs with emphasis and links,
// bulleted and numbered lists, a table and a picture each.
void write_report_html(const fs::path& path, const std::string& picture_uri) {
  std::ofstream out(path, std::ios::binary);
  out << "<html><head><meta charset=\"utf-8\"><title>Report</title></head><body>";
  const char* words[] = {"quarterly", "figures", "show", "that", "revenue", "rose", "while", "costs", "fell",
                         "across", "every", "region", "and", "the", "board", "expects", "growth", "to", "continue"};
  std::mt19937 rng(9);
  const auto sentence = [&] {
    std::string s;
    for (int w = 0; w < 14; ++w) s += std::string(words[rng() % 19]) + " ";
    return s;
  };
  for (int chapter = 1; chapter <= 25; ++chapter) {
    out << "<h1>Chapter " << chapter << "</h1>";
    for (int section = 1; section <= 2; ++section) {
      out << "<h2>Section " << chapter << "." << section << "</h2>";
      for (int p = 0; p < 4; ++p)
        out << "<p>" << sentence() << "<b>" << sentence() << "</b><a href=\"https://example.com/" << p << "\">link</a> "
            << sentence() << "</p>";
      out << "<ul><li>" << sentence() << "</li><li>" << sentence() << "<ul><li>" << sentence() << "</li></ul></li></ul>";
      out << "<ol><li>" << sentence() << "</li><li>" << sentence() << "</li></ol>";
    }
    out << "<table border=\"1\"><tr><th>Region</th><th>Q1</th><th>Q2</th></tr>";
    for (int r = 0; r < 6; ++r) out << "<tr><td>" << words[r] << "</td><td>" << rng() % 1000 << "</td><td>" << rng() % 1000 << "</td></tr>";
    out << "</table><p><img src=\"" << picture_uri << "\" width=\"200\" height=\"120\"></p>";
  }
  out << "</body></html>";
}

void office_beside_pandoc(const fs::path& work, const std::string& driver) {
  if (std::system(fmt::format("cd '{}' && vips black px.v 200 120 --bands 3 >/dev/null && vips copy px.v chart.png", work.string()).c_str()) != 0)
    return;
  std::string base64;
  if (FILE* p = ::popen(fmt::format("base64 -w0 '{}'", (work / "chart.png").string()).c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) base64.append(buf, n);
    ::pclose(p);
  }
  write_report_html(work / "report.html", "data:image/png;base64," + base64);
  // Pictures must be embedded: an HTML import keeps a linked file as a link.
  struct Office {
    const char* filter;  // LibreOffice's export
    const char* extension;
    const char* pandoc_from;
  };
  for (const Office& office : {Office{"docx:MS Word 2007 XML", "docx", "docx"}, Office{"rtf", "rtf", "rtf"},
                               Office{"epub", "epub", "epub"}}) {
    const std::string convert = fmt::format(
        "cd '{0}' && soffice --headless -env:UserInstallation=file://{0}/profile --infilter='HTML (StarWriter)' "
        "--convert-to '{1}' report.html >/dev/null 2>&1", work.string(), office.filter);
    if (std::system(convert.c_str()) != 0 && std::system(convert.c_str()) != 0) {
      std::fprintf(stderr, "bench_doc: LibreOffice could not make the %s\n", office.extension);
      continue;
    }
    const fs::path file = work / (std::string("report.") + office.extension);
    std::printf("\n%s (%ju bytes) beside pandoc, medians of three\n", office.extension,
                static_cast<std::uintmax_t>(fs::file_size(file)));
    std::printf("%-6s %12s %12s %8s\n", "to", "quorla s", "pandoc s", "ratio");
    for (auto [label, format, extension] : {std::tuple{"HTML", "html", "html"}, {"MD", "gfm", "md"}}) {
      std::vector<double> ours, theirs;
      for (int i = 0; i < 3; ++i) {
        ours.push_back(measure({driver, "--no-office", label, file.string()}).seconds);
        theirs.push_back(measure({"pandoc", "-f", office.pandoc_from, "-t", format, "--extract-media",
                                  (work / "media").string(), file.string(), "-o",
                                  (work / (std::string("pandoc.") + extension)).string()}).seconds);
        for (const auto& e : fs::directory_iterator(work))
          if (e.path().filename().string().starts_with("report") && e.path() != file &&
              e.path().filename() != "report.html")
            fs::remove_all(e.path());
      }
      std::printf("%-6s %12.3f %12.3f %8.2f\n", label, median(ours), median(theirs), median(ours) / median(theirs));
    }
    fs::remove(file);
  }
}

// Fourteen words. The pages below repeat every kind of block and mark the readers walk: headings,
// paragraphs with marks and links, nested lists, quotes, tables, code (and scripts in the HTML).
std::string sentence(std::mt19937& rng) {
  const char* words[] = {"quarterly", "figures", "show", "that", "revenue", "rose", "while", "costs", "fell",
                         "across", "every", "région", "and", "the", "board", "expects", "growth", "to", "continue"};
  std::string s;
  for (int w = 0; w < 14; ++w) s += std::string(words[rng() % 19]) + " ";
  s.pop_back();
  return s;
}

void write_big_html(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 rng(11);
  out << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Big page</title>"
         "<style>p { margin: 0 }</style></head><body>";
  for (int part = 1; out.tellp() < static_cast<std::streamoff>(bytes); ++part) {
    out << "<h2>Part " << part << "</h2>";
    for (int p = 0; p < 5; ++p)
      out << "<p>" << sentence(rng) << " <b>" << sentence(rng) << "</b> <a href=\"https://example.com/" << part
          << "\">link</a> <i>" << sentence(rng) << "</i></p>\n";
    out << "<ul><li>" << sentence(rng) << "</li><li>" << sentence(rng) << "<ol><li>" << sentence(rng)
        << "</li></ol></li></ul><blockquote><p>" << sentence(rng) << "</p></blockquote>"
        << "<table><tr><th>Region</th><th>Q1</th></tr><tr><td>north</td><td>" << rng() % 1000
        << "</td></tr></table><script>var x = " << part << ";</script><pre><code>let y = " << part
        << ";</code></pre>\n";
  }
  out << "</body></html>";
}

void write_big_markdown(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 rng(13);
  out << "---\ntitle: \"Big notes\"\n---\n\n";
  for (int part = 1; out.tellp() < static_cast<std::streamoff>(bytes); ++part) {
    out << "## Part " << part << "\n\n";
    for (int p = 0; p < 5; ++p)
      out << sentence(rng) << " **" << sentence(rng) << "** [link](https://example.com/" << part << ") *"
          << sentence(rng) << "* ~~old~~ x^2^\n\n";
    out << "- " << sentence(rng) << "\n- [x] " << sentence(rng) << "\n  1. " << sentence(rng) << "\n\n> "
        << sentence(rng) << "\n\n| Region | Q1 |\n|---|---|\n| north | " << rng() % 1000 << " |\n\n"
        << "```\nlet y = " << part << ";\n```\n\n";
  }
}

void markup_beside_pandoc(const fs::path& work, const std::string& driver) {
  const fs::path html = work / "page.html";
  const fs::path markdown = work / "notes.md";
  write_big_html(html, 20'000'000);
  write_big_markdown(markdown, 20'000'000);
  std::printf("\nHTML and Markdown (20 MB each) beside pandoc, medians of three\n");
  std::printf("%-10s %12s %12s %8s\n", "road", "quorla s", "pandoc s", "ratio");
  struct Road {
    const char* name;
    fs::path source;
    const char* label;
    const char* from;
    const char* to;
  };
  for (const Road& road : {Road{"HTML>MD", html, "MD", "html", "gfm"}, Road{"MD>HTML", markdown, "HTML", "gfm", "html"}}) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < 3; ++i) {
      ours.push_back(measure({driver, "--no-office", road.label, road.source.string()}).seconds);
      theirs.push_back(measure({"pandoc", "-f", road.from, "-t", road.to, road.source.string(), "-o",
                                (work / "pandoc.out").string()}).seconds);
      for (const auto& e : fs::directory_iterator(work))
        if (e.path() != html && e.path() != markdown && e.path().filename() != "profile") fs::remove_all(e.path());
    }
    std::printf("%-10s %12.3f %12.3f %8.2f\n", road.name, median(ours), median(theirs), median(ours) / median(theirs));
  }
  fs::remove(html);
  fs::remove(markdown);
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
      const Measured r = measure({driver, "--no-office", target, text.string()});
      std::printf("%-6s %-5s %10.2f %12.0f\n", fmt::format("{}M", mib).c_str(), target, r.seconds, r.peak_mb);
      times[k++].push_back(r.seconds);
    }
    for (const auto& e : fs::directory_iterator(work))
      if (e.path() != text) fs::remove(e.path());
    fs::remove(text);
  }
  std::printf("400M / 100M time: TXT %.2f, HTML %.2f (linear: about 4)\n", times[0][1] / times[0][0],
              times[1][1] / times[1][0]);
  office_beside_pandoc(work, driver);
  markup_beside_pandoc(work, driver);
  fs::remove_all(work);
  return 0;
}
