// Developer driver: draws every name of the preset shape catalogue at 100 x 60 points with its name
// beneath, into one SVG file for eyeballing (rsvg-convert OUT.svg -o OUT.png).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "slides/geometry.h"

// Draws into a string first and writes the file last, since the SVG header needs the row count.
// Each catalogue name gets a cell of 140 x 100 units, eight to a row. Inside a cell everything is
// drawn from a local origin that the group's translate moves into place.
int main(int argc, char** argv) {
  // The argc test comes first, so argv[1] is read only when it exists. A path that starts with a
  // dash is taken for an option; ./-a.svg gets round that.
  const bool asked = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (argc != 2 || asked || argv[1][0] == '-') {
    std::fprintf(asked ? stdout : stderr, "usage: quorla-preset-gallery OUT.svg\n");
    return asked ? 0 : 2;
  }
  constexpr float kWidth = 100, kHeight = 60, kCellWidth = 140, kCellHeight = 100, kMargin = 20;
  constexpr int kColumns = 8;
  const auto& names = quorla::preset_shape_names();
  // Rounds up so a partly filled last row counts: 17 names give (17 + 7) / 8 = 3 rows.
  const int rows = static_cast<int>((names.size() + kColumns - 1) / kColumns);
  std::string body;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Index 9 lands in column 1, row 1, so at x = 20 + 140 = 160 and y = 20 + 100 = 120.
    const float x = kMargin + static_cast<float>(i % kColumns) * kCellWidth;
    const float y = kMargin + static_cast<float>(i / kColumns) * kCellHeight;
    const auto geometry = quorla::build_preset_shape_path(names[i], kWidth, kHeight, {});
    body += fmt::format(R"svg(<g transform="translate({} {})">)svg", x, y);
    body += fmt::format(R"(<rect width="{}" height="{}" fill="none" stroke="#cccccc" stroke-dasharray="2 2"/>)", kWidth,
                        kHeight);
    for (const auto& path : geometry.paths) {
      body += fmt::format(R"(<path d="{}" fill="{}" stroke="{}" stroke-width="1"/>)", path.d,
                          path.filled ? "#9dc3e6" : "none", path.stroked ? "#1f4e79" : "none");
    }
    body += fmt::format(R"(<text x="{}" y="{}" font-family="sans-serif" font-size="9" text-anchor="middle">{}</text>)",
                        kWidth / 2, kHeight + 16, names[i]);
    body += "</g>";
  }
  const float width = 2 * kMargin + kColumns * kCellWidth, height = 2 * kMargin + static_cast<float>(rows) * kCellHeight;
  std::ofstream out(argv[1], std::ios::binary);
  out << fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" viewBox="0 0 {} {}">)", width,
                     height, width, height)
      << fmt::format(R"(<rect width="{}" height="{}" fill="#ffffff"/>)", width, height) << body << "</svg>\n";
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested next.
  out.close();
  if (!out) {
    std::fprintf(stderr, "quorla-preset-gallery: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
