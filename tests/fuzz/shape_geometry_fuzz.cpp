// Fuzz target of shape geometry: the first four bytes give the box (two 16-bit sizes in hundredths
// of a point), the rest is the inside of an spPr (custGeom or prstGeom with its guides and paths).
#include <cstddef>
#include <cstdint>
#include <string>

#include "slides/geometry.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const float width = static_cast<float>(data[0] | (data[1] << 8)) / 100.0f;
  const float height = static_cast<float>(data[2] | (data[3] << 8)) / 100.0f;
  const std::string xml = "<p:sp xmlns:p=\"p\" xmlns:a=\"a\"><p:spPr>" +
                          std::string(reinterpret_cast<const char*>(data) + 4, size - 4) + "</p:spPr></p:sp>";
  auto document = parse_xml_text(xml);
  if (!document.ok()) return 0;
  const XmlElement shape = xml_root_element(**document);
  build_shape_geometry({shape}, width, height);
  for (XmlElement child : collect_element_children(find_child_element(shape, "spPr"))) {
    const AdjustValues adjust = read_preset_adjust_values(child);
    for (auto name : preset_shape_names()) build_preset_shape_path(name, width, height, adjust);
  }
  return 0;
}
