// quorla-vision: runs face detection or text recognition on one picture file, the way the image
// tools and the PDF text extraction call them, and prints the answer as one JSON line.
//
//   quorla-vision --faces [--side N] FILE     {"faces":[{"x","y","width","height"}, ...]}
//   quorla-vision --text [--lang TAG] FILE    {"words":[{"text","x","y","width","height","line"}, ...]}
//
// A failure prints {"message": "..."}. Exit code 0 on an answer, 1 on a message, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/vision/faces.h"
#include "core/vision/ocr.h"

namespace {

using namespace quorla;

// Turns the arguments into a mode and optional settings, checks that they fit together once all
// are read, then runs one engine and prints its result. Options may therefore come in any order,
// before or after the file. Usage errors end the process on the spot with text on standard error,
// while an engine's failure is still an answer, printed as JSON through the same function as a
// success.
constexpr const char* kUsage =
    "usage: quorla-vision --faces [--side N] FILE\n"
    "       quorla-vision --text [--lang TAG] FILE\n";

// Never returns, so callers need no else: once the checks in main have passed, the file is known
// to be set and can be dereferenced.
[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "quorla-vision: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

// Accepts plain digits only, as std::stoul alone would also take a sign, leading blanks or
// trailing text. Nine digits at most means 999999999 at the highest, which fits 32 bits, so
// neither the conversion nor the cast can overflow. Zero passes.
std::uint32_t parse_side(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    usage_error("--side needs a whole number");
  }
  return static_cast<std::uint32_t>(std::stoul(text));
}

int finish(const nlohmann::json& answer, bool ok) {
  std::string line = dump_json(answer) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  enum class Mode { none, faces, text } mode = Mode::none;
  std::optional<std::string> lang;
  std::optional<std::uint32_t> side;
  std::optional<std::string> file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i past the value, so the loop doesn't read it again as an option. The value is taken
    // as it stands, even if it starts with dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--faces" || arg == "--text") {
      // Also refuses the same flag given twice.
      if (mode != Mode::none) usage_error("--faces or --text, once");
      mode = arg == "--faces" ? Mode::faces : Mode::text;
    } else if (arg == "--lang") {
      lang = value();
    } else if (arg == "--side") {
      side = parse_side(value());
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--" && i + 1 < argc && !file) {
      file = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      usage_error("unknown option " + arg);
    } else if (!file) {
      file = arg;
    } else {
      usage_error("one file only");
    }
  }
  if (mode == Mode::none) usage_error("--faces or --text");
  if (!file) usage_error("no file");
  if (mode == Mode::faces && lang) usage_error("--lang is for --text");
  if (mode == Mode::text && side) usage_error("--side is for --faces");

  if (mode == Mode::faces) {
    // Tests whether a side was given, not its value, so --side 0 still goes to detect_faces.
    auto faces = side ? detect_faces(*file, *side) : detect_faces_default(*file);
    if (!faces) return finish({{"message", faces.error()}}, false);
    // Starts as an array so that a picture with no faces prints [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : *faces) list.push_back({{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}});
    return finish({{"faces", list}}, true);
  }
  auto words = ocr_image(*file, lang);
  if (!words) return finish({{"message", words.error()}}, false);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& w : *words) {
    list.push_back({{"text", w.text}, {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height}, {"line", w.line}});
  }
  return finish({{"words", list}}, true);
}
