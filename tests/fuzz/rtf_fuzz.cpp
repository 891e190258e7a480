// Fuzz target of the RTF reader: the bytes as a whole file, and behind a header with a font table,
// a style sheet and an open picture, so that they reach the destinations past the header test.
#include <cstddef>
#include <cstdint>
#include <string>

#include "doc/picture_budget.h"
#include "doc/rtf_reader.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  reset_picture_budget();
  (void)read_rtf(bytes);
  reset_picture_budget();
  (void)read_rtf("{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset2 Symbol;}{\\f2\\fcharset128 MS Mincho;}}"
                 "{\\stylesheet{\\s1 heading 1;}}\\intbl{\\footnote{\\field{\\*\\fldinst HYPERLINK \"https://x.org\"}"
                 "{\\fldrslt{\\pict\\pngblip " + bytes);
  reset_picture_budget();
  return 0;
}
