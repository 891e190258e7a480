// The record reader of delimited text (CSV, TSV): one delimiter byte, the double quote as quote
// character (a doubled quote inside quotes is one quote), no escape or comment character, no
// trimming, records ended by CR LF, LF or CR, lines with no characters skipped, records of any
// length, no header. Reads text already in memory and hands out one record at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/borrowed.h"

namespace quorla {

// One record: its fields' bytes, quotes removed. Storage is reused from record to record.
class CsvRecord {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const& {
    std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(from, ends_[i] - from);
  }
  std::string_view operator[](std::size_t i) const&& = delete;

 private:
  friend class CsvRecordReader;
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

class CsvRecordReader {
 public:
  CsvRecordReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}
  // The reader borrows the text: never from a temporary.
  template <OwningTemporary T>
  CsvRecordReader(T&&, char) = delete;
  // The next record, or false at the end of the text. Malformed quoting never fails: as common
  // readers do, a quote inside an unquoted field is kept and text after a closing quote is appended.
  bool next(CsvRecord& record);

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  char delimiter_;
};

}  // namespace quorla
