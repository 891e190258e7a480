// Fuzz target of the presentation package: opening, reading every part as bytes and as text, and the
// relationships of the package and of every part, on whatever bytes arrive.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "slides/package.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto package = open_presentation_package(std::vector<std::uint8_t>(data, data + size));
  if (!package) return 0;
  read_part_relationships(*package, "");
  std::vector<std::string> names;
  for (const auto& [name, index] : package->part_index) names.push_back(name);
  for (const auto& name : names) {
    read_part_text(*package, name);
    read_part_relationships(*package, name);
  }
  package_has_part(*package, "EncryptedPackage");
  return 0;
}
