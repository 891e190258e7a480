// Fuzz target of the data family's text readers: decoding by content, subtitle parsing and all
// three writers, and the CSV record reader with the delimiter choice and field typing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/delimited.h"
#include "data/subtitles.h"
#include "data/text.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = decode_text_bytes(std::string(reinterpret_cast<const char*>(data), size));
  SubtitleCues cues = parse_cues(text);
  for (bool from_vtt : {false, true}) {
    write_srt(cues.cues, from_vtt);
    write_vtt(cues.cues, from_vtt);
  }
  write_txt(cues.cues);

  const char delimiter = choose_delimiter(text);
  CsvRecordReader reader(text, delimiter);
  CsvRecord record;
  std::vector<TableCell> row;
  while (reader.next(record)) {
    delimited_record_to_row(record, delimiter, row);
    for (const auto& cell : row) cell_text(cell);
  }
  clean_sheet_name(text);
  clean_file_name(text);
  clean_path_part(text);
  unicode_lower(text);
  return 0;
}
