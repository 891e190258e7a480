// Fuzz target of cutting a slide's SVG into layers around its stand-in pictures: the input is the
// SVG text, hrefs "S" and "SS" are stand-ins. Every layer must be a whole document again (its tags
// balanced as far as the cutter reads them), and the output stays within its bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "slides/svg_layers.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto layers = split_slide_layers(text, [](std::string_view href) -> std::optional<std::uint32_t> {
    if (href == "S") return 0;
    if (href == "SS") return 1;
    return std::nullopt;
  });
  (void)parse_svg_transform(text.substr(0, 256));
  if (!layers) return 0;
  std::size_t total = 0;
  for (const auto& layer : *layers) {
    const std::string& doc = layer.picture ? layer.picture->coverage_svg : layer.svg;
    if (doc.substr(0, 4) != "<svg" || doc.size() < 6 || doc.substr(doc.size() - 6) != "</svg>") __builtin_trap();
    total += doc.size();
  }
  if (total > 2 * size + (1u << 20)) __builtin_trap();
  return 0;
}
