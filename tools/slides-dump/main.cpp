// quorla-slides-dump: what the slides engine sees of a presentation package, or of one colour.
//
//   quorla-slides-dump DECK.pptx
//       {"parts": [normalised names], "rels": {source part ("" for the package): {Id: {"type",
//       "target", "external"}}}}: the relationships of the package and of the source part of every
//       _rels/NAME.rels entry, whether that part exists or not.
//   quorla-slides-dump --colour XML [--theme THEME.xml] [--map k=v,...]
//       {"colour": "#rrggbb", "alpha": a} for one colour element (XML is a file, or the element's text
//       when it starts with "<"); the theme's clrScheme, else the default scheme; the colour map.
//
// One JSON line on standard output; failures print {"error": message} and exit 1; bad usage exits 2.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "slides/colour.h"
#include "slides/number.h"
#include "slides/package.h"

namespace {

using namespace quorla;
using nlohmann::json;

constexpr const char* kUsage =
    "usage: quorla-slides-dump DECK.pptx\n"
    "       quorla-slides-dump --colour XML [--theme THEME.xml] [--map k=v,...]\n";

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "quorla-slides-dump: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

int print(const json& value, int code = 0) {
  std::cout << value.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  return code;
}

int print_error(const std::string& message) { return print(json{{"error", message}}, 1); }

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The source part of a relationship part name ("ppt/slides/_rels/a.xml.rels" -> "ppt/slides/a.xml",
// "_rels/.rels" -> ""), or nothing for any other name.
std::optional<std::string> relationship_source(const std::string& name) {
  constexpr std::string_view kSuffix = ".rels";
  if (name.size() < kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return std::nullopt;
  }
  auto slash = name.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string folder = name.substr(0, slash), file = name.substr(slash + 1);
  std::string parent;
  if (folder == "_rels") {
    parent = "";
  } else if (folder.size() > 6 && folder.compare(folder.size() - 6, 6, "/_rels") == 0) {
    parent = folder.substr(0, folder.size() - 6);
  } else {
    return std::nullopt;
  }
  std::string source_file = file.substr(0, file.size() - kSuffix.size());
  return parent.empty() ? source_file : parent + "/" + source_file;
}

int dump_deck(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return print_error("Could not read the presentation.\n" + path);
  auto package = open_presentation_package(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
  if (!package) return print_error(package.error());

  std::vector<std::string> names;
  for (const auto& [name, index] : package->part_index) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> sources{""};
  for (const auto& name : names) {
    if (auto source = relationship_source(name); source && !source->empty()) sources.push_back(*source);
  }
  json rels = json::object();
  for (const auto& source : sources) {
    json map = json::object();
    for (const auto& [id, rel] : read_part_relationships(*package, source)) {
      map[id] = {{"type", rel.rel_type}, {"target", rel.target}, {"external", rel.is_external}};
    }
    rels[source] = map;
  }
  return print(json{{"parts", names}, {"rels", rels}});
}

int dump_colour(const std::string& xml_arg, const std::optional<std::string>& theme_path, const std::string& map) {
  std::string xml = xml_arg;
  if (xml.empty() || xml.front() != '<') {
    auto text = read_file(xml_arg);
    if (!text) return print_error("Could not read " + xml_arg);
    xml = *text;
  }
  auto element = parse_xml_text(xml);
  if (!element) return print_error("The colour is not XML.\n" + element.error());

  ThemeColours theme = default_theme_colours();
  XmlDocument theme_document;
  if (theme_path) {
    auto text = read_file(*theme_path);
    if (!text) return print_error("Could not read " + *theme_path);
    auto parsed = parse_xml_text(*text);
    if (!parsed) return print_error("The theme is not XML.\n" + parsed.error());
    theme_document = std::move(parsed).value();
    theme.scheme_colours = read_theme_colour_scheme(xml_root_element(*theme_document));
  }
  for (std::size_t start = 0; start < map.size();) {
    auto comma = map.find(',', start);
    std::string pair = map.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto eq = pair.find('=');
    if (eq == std::string::npos) usage_error("--map takes k=v pairs separated by commas");
    theme.colour_map[pair.substr(0, eq)] = pair.substr(eq + 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  auto colour = read_colour_element(xml_root_element(**element), theme, std::nullopt);
  if (!colour) return print_error("This element is not a colour.");
  return print(json{{"colour", format_svg_colour(*colour)},
                    {"alpha", std::stod(format_shortest_float(colour->alpha))}});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) usage_error("a deck or --colour is needed");
  if (args[0] != "--colour") {
    if (args.size() != 1) usage_error("one deck at a time");
    return dump_deck(args[0]);
  }
  if (args.size() < 2) usage_error("--colour needs the element");
  std::optional<std::string> theme;
  std::string map;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--theme" && i + 1 < args.size()) theme = args[++i];
    else if (args[i] == "--map" && i + 1 < args.size()) map = args[++i];
    else usage_error("unknown option " + args[i]);
  }
  return dump_colour(args[1], theme, map);
}
