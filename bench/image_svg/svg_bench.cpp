// SVG costs: the raw complexity scan over the largest text allowed, drawing the largest SVG input
// (16384 x 8192 pixels) and writing a text-heavy drawing as PDF. Each step prints its wall time and
// the process's peak memory so far, so the one-buffer drawing shows in the numbers.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "image/svg.h"
#include "image/svg_check.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

int main() {
  using namespace quorla;

  // 50 MiB in 199,000 elements, most of it path data.
  std::string big = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
  const std::string path = "<path d=\"" + std::string(255, '1') + "\"/>";
  while (big.size() + path.size() + 6 < kSvgMaxBytes) big += path;
  big += "</svg>";
  auto start = Clock::now();
  const bool passed = bool(check_svg_complexity(big));
  fmt::print("complexity scan, {:.1f} MiB: {:.1f} ms ({})\n", big.size() / 1048576.0, ms_since(start),
             passed ? "passes" : "refused");

  std::string drawing = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"1000\">";
  for (int i = 0; i < 200; ++i) {
    drawing += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\" fill=\"#{:06x}\" fill-opacity=\"0.6\"/>", i * 10, i * 5,
                           20 + i % 50, i * 40503 % 0xFFFFFF);
  }
  drawing += "<text x=\"100\" y=\"500\" font-size=\"120\">Large text</text></svg>";
  start = Clock::now();
  auto tree = load_svg_tree(bytes_of(drawing));
  if (!tree) return fmt::print("{}\n", tree.error()), 1;
  const auto [w, h] = std::pair<std::uint32_t, std::uint32_t>{16384, 8192};
  auto image = render_svg_to_pixels(*tree, w, h);
  if (!image) return fmt::print("{}\n", image.error()), 1;
  fmt::print("draw {}x{} ({} bands): {:.0f} ms, peak {} MiB\n", w, h, image->bands, ms_since(start), peak_mib());

  std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"800\">";
  for (int line = 0; line < 60; ++line) {
    text += fmt::format("<text x=\"10\" y=\"{}\" font-size=\"11\" font-family=\"{}\">Line {} of a page of text.</text>",
                        12 + line * 13, line % 2 ? "Arial" : "Times New Roman", line);
  }
  text += "</svg>";
  start = Clock::now();
  auto page = load_svg_tree(bytes_of(text));
  if (!page) return fmt::print("{}\n", page.error()), 1;
  auto pdf = svg_tree_to_pdf(*page);
  if (!pdf) return fmt::print("{}\n", pdf.error()), 1;
  fmt::print("60 lines of text to PDF: {:.0f} ms, {} bytes\n", ms_since(start), pdf->size());
  return 0;
}
