// Fuzz target of the check of an office suite's PDF: the bytes before the first form feed are our
// reading (one cell a line: "=" begins a sheet, "#" a number as our reader shows it, else a text),
// the rest the PDF's pages, form feed apart; both the sheet check and the document check look.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doc/office_check.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.find('\f');
  const std::string_view ours = bytes.substr(0, split);
  const std::string_view pages = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
  OwnCells cells(64);
  OwnWords words(64);
  words.add(ours);
  for (std::size_t at = 0; at <= ours.size();) {
    std::size_t end = ours.find('\n', at);
    if (end == std::string_view::npos) end = ours.size();
    const std::string_view line = ours.substr(at, end - at);
    if (line.starts_with('=')) cells.begin_sheet(std::string(line.substr(1)));
    else if (line.starts_with('#')) cells.add_number(line.substr(1));
    else cells.add_text(line);
    at = end + 1;
  }
  OwnCells::Search in_cells(cells);
  OwnWords::Search in_words(words);
  for (std::size_t at = 0; at <= pages.size();) {
    std::size_t end = pages.find('\f', at);
    if (end == std::string_view::npos) end = pages.size();
    in_cells.look_in(pages.substr(at, end - at));
    in_words.look_in(pages.substr(at, end - at));
    at = end + 1;
  }
  in_cells.verdict(true);
  in_words.missing(kOfficeCheckNamed);
  return 0;
}
