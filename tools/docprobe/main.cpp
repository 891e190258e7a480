// Developer driver of the document reading layer, on real files:
//   quorla-docprobe decode FILE      the text decoded (BOM, UTF-8, else code page 1252) to standard output
//   quorla-docprobe sniff FILE       {"format":..,"width":..,"height":..} or null
//   quorla-docprobe xml FILE         {"root":NAME,"text":TEXT} or {"error":MESSAGE}
//   quorla-docprobe zip FILE ENTRY   the entry's bytes as the package lookup finds them (exit 1: none)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "doc/package.h"
#include "doc/pictures.h"
#include "formats/text_decode.h"
#include "formats/xml_tree.h"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int usage() {
  std::fprintf(stderr, "usage: quorla-docprobe decode|sniff|xml FILE, or zip FILE ENTRY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorla;
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "zip") {
    if (argc != 4) return usage();
    auto zip = ZipArchive::open(argv[2]);
    if (!zip) {
      std::fprintf(stderr, "%s\n", zip.error().c_str());
      return 1;
    }
    auto bytes = read_zip_entry(*zip, argv[3]);
    if (!bytes) return 1;
    std::fwrite(bytes->data(), 1, bytes->size(), stdout);
    return 0;
  }
  if (argc != 3) return usage();
  std::string bytes;
  if (!read_file(argv[2], bytes)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  if (command == "decode") {
    const std::string text = decode_text_bytes(bytes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  nlohmann::json out;
  if (command == "sniff") {
    auto info = sniff_picture(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (info) out = {{"format", info->format}, {"width", info->pixel_width}, {"height", info->pixel_height}};
  } else if (command == "xml") {
    auto tree = parse_xml_tree(decode_text_bytes(bytes));
    if (tree) out = {{"root", tree->name}, {"text", element_text(*tree)}};
    else out = {{"error", tree.error()}};
  } else {
    return usage();
  }
  std::cout << dump_json(out) << "\n";
  return 0;
}
